// Event routing and painting of the graphics core: layers, pass-through
// forwarding, capture, undo snapshots and the dirty area.
#include <gtest/gtest.h>

#include <algorithm>

#include "EditorFixture.h"

namespace tessaro::testing {
namespace {

bool Has(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// The probes overlap at 60,60 and the later one, index 1, takes the press and the capture; at
// 10,10 only the first covers the point, so it gets the press.
TEST_F(EditorTest, PressOnOverlappingControlsGoesToTheHighestIndex) {
  AddProbe({0, 0, 100, 100}, "a");
  AddProbe({50, 50, 150, 150}, "b");
  graphics.DispatchMouseDown(60, 60, left);
  EXPECT_EQ(log, std::vector<std::string>{"b down 60,60"});
  EXPECT_EQ(graphics.CaptureIndex(), 1);
  log.clear();
  graphics.DispatchMouseDown(10, 10, left);
  EXPECT_EQ(log, std::vector<std::string>{"a down 10,10"});
}

// Layer decides before index: raised sits on layer 2 and middle on layer 1, although middle was
// added last. Only raised takes presses, and painting runs low, middle, raised.
TEST_F(EditorTest, ARaisedControlTakesEveryPressAndLayersPaintInOrder) {
  ProbeControl* low = AddProbe({0, 0, 400, 300}, "low");
  ProbeControl* raised = AddProbe({100, 100, 200, 200}, "raised");
  ProbeControl* middle = AddProbe({0, 0, 400, 300}, "middle");
  raised->SetLayer(2);
  middle->SetLayer(1);
  graphics.DispatchMouseDown(10, 10, left);  // outside the raised control: nobody
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(graphics.CaptureIndex(), -1);
  graphics.DispatchMouseDown(150, 150, left);
  EXPECT_EQ(log, std::vector<std::string>{"raised down 150,150"});
  log.clear();
  // The draw buffer is created before PaintDirty, which is asserted to succeed here.
  graphics.CreateDrawBuffer();
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  EXPECT_EQ(log, (std::vector<std::string>{"low paint", "middle paint", "raised paint"}));
  (void)low;
}

// The glass is added last and passes through, so the press at 5,5 lands beneath and captures
// there. The drag reports its delta from the press, d3,4 = (8-5, 9-5). The release reaches glass
// first and is then forwarded beneath.
TEST_F(EditorTest, PassThroughControlsForwardToTheControlBeneath) {
  AddProbe({0, 0, 100, 100}, "beneath");
  ProbeControl* glass = AddProbe({0, 0, 100, 100}, "glass");
  glass->SetPassThrough(true);
  graphics.DispatchMouseDown(5, 5, left);
  graphics.DispatchMouseDrag(8, 9, left);
  graphics.DispatchMouseUp(8, 9, left);
  EXPECT_EQ(log, (std::vector<std::string>{"beneath down 5,5", "beneath drag 8,9 d3,4", "glass up 8,9",
                                           "beneath up 8,9"}));
}

// AddBackgroundPanel inserts the panel at index 0 over the whole 400 by 300 editor and shifts the
// probe to index 1. The panel passes through, so a press at 10,10 still reaches the probe.
TEST_F(EditorTest, TheBackgroundPanelIsIndexZeroAndPassesThrough) {
  AddProbe({0, 0, 50, 50}, "first");
  graphics.AddBackgroundPanel({255, 6, 6, 6});
  ASSERT_EQ(graphics.NumControls(), 2);
  EXPECT_TRUE(graphics.GetControl(0)->IsPassThrough());
  EXPECT_EQ(graphics.GetControl(0)->Rect(), (IRect{0, 0, 400, 300}));
  EXPECT_EQ(graphics.GetControl(1)->Index(), 1);  // renumbered
  graphics.DispatchMouseDown(10, 10, left);
  EXPECT_EQ(log, std::vector<std::string>{"first down 10,10"});
}

// A drag is dropped when it repeats the last delivered position. The first drag repeats the press
// point and is dropped; 20,25 arrives with d0,5; the second 20,25 is dropped.
TEST_F(EditorTest, ADragAtTheSamePositionIsNotDelivered) {
  AddProbe({0, 0, 100, 100}, "knob");
  graphics.DispatchMouseDown(20, 20, left);
  graphics.DispatchMouseDrag(20, 20, left);
  graphics.DispatchMouseDrag(20, 25, left);
  graphics.DispatchMouseDrag(20, 25, left);
  EXPECT_EQ(log, (std::vector<std::string>{"knob down 20,20", "knob drag 20,25 d0,5"}));
}

// With no press there is no capture, so the drag is dropped even though the point lies over the
// probe.
TEST_F(EditorTest, ADragWithoutCaptureReachesNobody) {
  AddProbe({0, 0, 100, 100}, "knob");
  graphics.DispatchMouseDrag(20, 25, left);
  EXPECT_TRUE(log.empty());
}

// With no capture the release goes to the highest index under the point, b, and not to a.
TEST_F(EditorTest, AReleaseWithoutCaptureGoesToTheTopLayerControl) {
  AddProbe({0, 0, 100, 100}, "a");
  AddProbe({0, 0, 100, 100}, "b");
  graphics.DispatchMouseUp(30, 30, left);
  EXPECT_EQ(log, std::vector<std::string>{"b up 30,30"});
}

// Bound to kLevel, the probe makes the press record a snapshot and open an edit on parameter 0.
// The drag adds nothing, and the release records a second snapshot and closes the edit.
TEST_F(EditorTest, APressAndReleaseOnABoundControlRecordTheStatesBeforeAndAfter) {
  Recorder undo;
  graphics.AttachUndoRecorder(&undo);
  AddProbe({0, 0, 100, 100}, "knob", kLevel);
  // The press records the state before the gesture (the history keeps one
  // copy of a state), the release the state after it.
  graphics.DispatchMouseDown(10, 10, left);
  EXPECT_TRUE(graphics.PressInProgress());
  EXPECT_EQ(undo.records, 1);
  graphics.DispatchMouseDrag(10, 30, left);
  EXPECT_EQ(undo.records, 1);
  graphics.DispatchMouseUp(10, 30, left);
  EXPECT_EQ(undo.records, 2);
  EXPECT_FALSE(graphics.SnapshotPending());
  EXPECT_FALSE(graphics.PressInProgress());
  EXPECT_EQ(plug.edits, (std::vector<std::string>{"begin 0", "end 0"}));
}

// With no parameter bound, the press and release make neither a snapshot nor an edit.
TEST_F(EditorTest, AReleaseOnAnUnboundControlRecordsNothing) {
  Recorder undo;
  graphics.AttachUndoRecorder(&undo);
  AddProbe({0, 0, 100, 100}, "label");
  graphics.DispatchMouseDown(10, 10, left);
  graphics.DispatchMouseUp(10, 10, left);
  EXPECT_EQ(undo.records, 0);
  EXPECT_TRUE(plug.edits.empty());
}

// The first wheel step records the state before. A later step only leaves a snapshot pending, and
// moving within the knob keeps it pending. Moving onto the other probe sends knob a leave, records
// the state after (2) and clears the pending flag.
TEST_F(EditorTest, WheelChangesAreRecordedWhenThePointerMovesOn) {
  Recorder undo;
  graphics.AttachUndoRecorder(&undo);
  graphics.SetHandleMouseOver(true);
  AddProbe({0, 0, 100, 100}, "knob", kLevel);
  AddProbe({200, 0, 300, 100}, "other");
  EXPECT_TRUE(graphics.DispatchMouseOver(10, 10, {}));
  graphics.DispatchWheel(10, 10, {}, 3);
  EXPECT_EQ(undo.records, 1) << "the state before the first step";
  graphics.DispatchWheel(10, 10, {}, -1);
  EXPECT_TRUE(graphics.SnapshotPending());
  EXPECT_TRUE(graphics.DispatchMouseOver(20, 20, {}));  // still the same control
  EXPECT_EQ(undo.records, 1);
  EXPECT_TRUE(graphics.DispatchMouseOver(250, 10, {}));
  EXPECT_EQ(undo.records, 2);
  EXPECT_FALSE(graphics.SnapshotPending());
  EXPECT_TRUE(Has(log, "knob wheel 3"));
  EXPECT_TRUE(Has(log, "knob leave"));
  EXPECT_EQ(graphics.MouseOverIndex(), 1);
}

// SetRecordsUndo(false) stops every snapshot from the press, the wheel and the interrupted press,
// yet both presses still open and close an edit on parameter 0. That gives four edit entries and
// no records.
TEST_F(EditorTest, AControlThatWalksTheHistoryRecordsNoStep) {
  Recorder undo;
  graphics.AttachUndoRecorder(&undo);
  graphics.SetHandleMouseOver(true);
  AddProbe({0, 0, 100, 100}, "undo", kLevel)->SetRecordsUndo(false);
  AddProbe({200, 0, 300, 100}, "other");
  graphics.DispatchMouseDown(10, 10, left);
  graphics.DispatchMouseUp(10, 10, left);
  EXPECT_TRUE(graphics.DispatchMouseOver(10, 10, {}));
  graphics.DispatchWheel(10, 10, {}, 2);
  EXPECT_TRUE(graphics.DispatchMouseOver(250, 10, {}));
  graphics.DispatchMouseDown(10, 10, left);
  graphics.EndInterruptedPress();
  EXPECT_EQ(undo.records, 0);
  EXPECT_EQ(plug.edits, (std::vector<std::string>{"begin 0", "end 0", "begin 0", "end 0"}));
}

// DispatchMouseOver returns false and delivers nothing until SetHandleMouseOver(true) is called.
TEST_F(EditorTest, MouseOverIsIgnoredUntilSwitchedOn) {
  AddProbe({0, 0, 100, 100}, "a");
  EXPECT_FALSE(graphics.DispatchMouseOver(10, 10, {}));
  EXPECT_TRUE(log.empty());
  graphics.SetHandleMouseOver(true);
  EXPECT_TRUE(graphics.DispatchMouseOver(10, 10, {}));
  EXPECT_EQ(log, std::vector<std::string>{"a over"});
}

// A control with SetDoubleClickAsPress(true) turns a double click into a press, which captures it
// and returns true. The plain control gets a dblclick, no capture, and the call returns false.
TEST_F(EditorTest, DoubleClickAsPressCapturesOtherwiseDoubleClick) {
  ProbeControl* pressy = AddProbe({0, 0, 100, 100}, "pressy");
  pressy->SetDoubleClickAsPress(true);
  AddProbe({200, 0, 300, 100}, "plain");
  EXPECT_TRUE(graphics.DispatchDoubleClick(10, 10, left));
  EXPECT_EQ(graphics.CaptureIndex(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"pressy down 10,10"});
  log.clear();
  EXPECT_FALSE(graphics.DispatchDoubleClick(210, 10, left));
  EXPECT_EQ(graphics.CaptureIndex(), -1);
  EXPECT_EQ(log, std::vector<std::string>{"plain dblclick 210,10"});
}

// Each press falls through the top probe to the one beneath, first while top is greyed and then
// while it is hidden.
TEST_F(EditorTest, GreyedOutAndHiddenControlsTakeNoPress) {
  AddProbe({0, 0, 100, 100}, "beneath");
  ProbeControl* top = AddProbe({0, 0, 100, 100}, "top");
  top->SetGreyed(true);
  graphics.DispatchMouseDown(10, 10, left);
  EXPECT_EQ(log.back(), "beneath down 10,10");
  top->SetGreyed(false);
  top->SetHidden(true);
  graphics.DispatchMouseDown(11, 11, left);
  EXPECT_EQ(log.back(), "beneath down 11,11");
}

// Only the background panel lies under 10,10, and a key there is reported as unhandled.
TEST_F(EditorTest, KeysNeverReachTheBackground) {
  graphics.AddBackgroundPanel({255, 0, 0, 0});
  EXPECT_FALSE(graphics.DispatchKeyDown(10, 10, IGraphics::kKeySpace));
}

// --- dirty area ---

TEST_F(EditorTest, NoDirtyControlLeavesTheAreaEmpty) {
  // Marked clean, the only probe leaves nothing dirty.
  ProbeControl* a = AddProbe({10, 10, 20, 20}, "a");
  a->MarkClean();
  // The area starts non-empty so the test shows CollectDirtyArea clears it when it returns false.
  IRect area{1, 2, 3, 4};
  EXPECT_FALSE(graphics.CollectDirtyArea(area));
  EXPECT_TRUE(area.Empty());
}

TEST_F(EditorTest, TheDirtyAreaIsTheUnionOfDirtyControls) {
  // a {10,20,30,40} and b {50,5,60,25} give left 10, top 5, right 60 and bottom 40. The clean
  // probe at 300,200 is left out.
  AddProbe({10, 20, 30, 40}, "a");
  AddProbe({0, 0, 0, 0}, "empty");  // contributes nothing once the union has area
  ProbeControl* clean = AddProbe({300, 200, 310, 210}, "clean");
  AddProbe({50, 5, 60, 25}, "b");
  clean->MarkClean();
  IRect area;
  EXPECT_TRUE(graphics.CollectDirtyArea(area));
  EXPECT_EQ(area, (IRect{10, 5, 60, 40}));
}

// A resize link with a fixed scale factor that paints nothing, takes no handle control, and whose
// other hooks do nothing.
class FixedScale : public IResizeLink {
 public:
  explicit FixedScale(double f) : f_(f) {}
  double ScaleFactor() const override { return f_; }
  void ApplyPendingResize() override {}
  bool PaintsWholeEditor() const override { return false; }
  void PaintWholeEditor(IGraphics&, const IRect&) override {}
  void SetHandleSelected(bool) override {}
  IControl* TakeHandleControl() override { return nullptr; }

 private:
  double f_;
};

TEST_F(EditorTest, WithAResizeControllerTheDirtyAreaIsScaledOutward) {
  FixedScale scale(1.5);
  graphics.SetResizeLink(&scale);
  ProbeControl* a = AddProbe({0, 0, 1, 1}, "a");
  // The integer rects {0,0,1,1} play no part in the result, which the expected area traces from
  // these fractional rects times 1.5.
  a->SetDRect({10.3, 20.5, 30.1, 40.0});
  ProbeControl* b = AddProbe({0, 0, 1, 1}, "b");
  b->SetDRect({5.0, 30.0, 15.0, 41.0});
  IRect area;
  ASSERT_TRUE(graphics.CollectDirtyArea(area));
  // left trunc(5.0*1.5)=7, top trunc(20.5*1.5)=30, right trunc(30.1*1.5+0.9999999)=46,
  // bottom trunc(41*1.5+0.9999999)=62
  EXPECT_EQ(area, (IRect{7, 30, 46, 62}));
}

// With five probes, -1 and 5 are out of range and return nullptr. Once a resize link is attached,
// indices 2 to 4 are refused as well, while index 1 is still swapped.
TEST_F(EditorTest, ReplaceControlRefusesTheResizeHandlesAndBadIndices) {
  for (int i = 0; i < 5; ++i) AddProbe({0, 0, 10, 10}, "p" + std::to_string(i));
  auto* spare = new ProbeControl(&plug, {0, 0, 10, 10}, "spare", &log);
  EXPECT_EQ(graphics.ReplaceControl(-1, spare), nullptr);
  EXPECT_EQ(graphics.ReplaceControl(5, spare), nullptr);
  FixedScale scale(1.0);
  graphics.SetResizeLink(&scale);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(graphics.ReplaceControl(i, spare), nullptr) << i;
  // The replaced control comes back to the caller, which deletes it below; spare now sits at index
  // 1 with its index updated.
  IControl* old = graphics.ReplaceControl(1, spare);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(graphics.GetControl(1), spare);
  EXPECT_EQ(spare->Index(), 1);
  delete old;
}

// Only the inside and touching probes are painted, hidden and outside are skipped, and the blit
// covers exactly the requested rectangle.
TEST_F(EditorTest, PaintingSkipsControlsOutsideTheRectangleAndHiddenOnes) {
  AddProbe({0, 0, 50, 50}, "inside");
  AddProbe({200, 200, 250, 250}, "outside");
  AddProbe({0, 0, 50, 50}, "hidden")->SetHidden(true);
  AddProbe({50, 50, 60, 60}, "touching");  // the clip's right edge reaches its left
  graphics.CreateDrawBuffer();
  graphics.PaintDirty({0, 0, 50, 50});
  EXPECT_EQ(log, (std::vector<std::string>{"inside paint", "touching paint"}));
  EXPECT_EQ(graphics.LastBlit(), (IRect{0, 0, 50, 50}));
}

// A painted control that still asks for a redraw stays dirty after PaintDirty. The second paint
// over the collected area clears it, so the final collect finds nothing.
TEST_F(EditorTest, APaintedControlWithARedrawRequestPaintsOnceMore) {
  ProbeControl* a = AddProbe({0, 0, 50, 50}, "a");
  graphics.CreateDrawBuffer();
  a->SetValueFromHost(0.3);  // first value: becomes the default, nothing else
  a->SetValueFromHost(0.6);  // a change: dirty and a redraw requested
  graphics.PaintDirty({0, 0, 50, 50});
  IRect area;
  EXPECT_TRUE(graphics.CollectDirtyArea(area));
  graphics.PaintDirty(area);
  EXPECT_FALSE(graphics.CollectDirtyArea(area));
}

// --- parameters in and out ---

TEST_F(EditorTest, ValuesFromThePlugInReachBoundControlsAndAuxiliaryEntries) {
  // pad holds aux entries for kMode, kLevel and kLevel again. A push for kLevel normalises 2.5 of
  // 0..10 to 0.25 and sets the first value as the default too. Only entry 1 is updated, and entry
  // 2 keeps 0.0.
  ProbeControl* level = AddProbe({0, 0, 10, 10}, "level", kLevel);
  ProbeControl* pad = AddProbe({0, 0, 10, 10}, "pad");
  pad->AddAuxParam(kMode);
  pad->AddAuxParam(kLevel);
  pad->AddAuxParam(kLevel);
  graphics.PushParamToControls(kLevel, 2.5, false);  // 2.5 of 0..10
  EXPECT_DOUBLE_EQ(level->Value(), 0.25);
  EXPECT_DOUBLE_EQ(level->DefaultValue(), 0.25);
  EXPECT_DOUBLE_EQ(pad->AuxParams()[1].value, 0.25);
  EXPECT_DOUBLE_EQ(pad->AuxParams()[2].value, 0.0);  // only the first matching entry
}

// The range 2..8 of 0..10 is stored normalised as 0.2..0.8. An entry of 0.95 is clamped to 0.8,
// pushed to the plug-in as 0.8 and reads back there as 8.0.
TEST_F(EditorTest, ClampRangesAreNormalisedAndApplyOnTheNextChange) {
  ProbeControl* level = AddProbe({0, 0, 10, 10}, "level", kLevel);
  graphics.SetParamControlRange(kLevel, 2.0, 8.0);
  EXPECT_DOUBLE_EQ(level->ClampLow(), 0.2);
  EXPECT_DOUBLE_EQ(level->ClampHigh(), 0.8);
  level->SetValueFromEntry(0.95);
  EXPECT_DOUBLE_EQ(level->Value(), 0.8);
  ASSERT_FALSE(plug.pushes.empty());
  EXPECT_DOUBLE_EQ(plug.pushes.back().value, 0.8);
  EXPECT_DOUBLE_EQ(plug.GetParam(kLevel)->Value(), 8.0);
}

TEST_F(EditorTest, ABooleanWithoutTextsAsksForTextAndAnEnumShowsAMenu) {
  ProbeControl* flag = AddProbe({0, 0, 10, 10}, "flag", kFlag);
  IRect r{1, 2, 3, 4};
  graphics.AskUserForValue(flag, plug.GetParam(kFlag), &r);
  ASSERT_EQ(graphics.entries.size(), 1u);
  EXPECT_EQ(graphics.entries[0].text, "0");
  EXPECT_TRUE(graphics.menus.empty());

  ProbeControl* mode = AddProbe({0, 0, 10, 10}, "mode", kMode);
  plug.GetParam(kMode)->Set(1.0);
  graphics.answer = 2;
  graphics.AskUserForValue(mode, plug.GetParam(kMode), &r);
  ASSERT_EQ(graphics.menus.size(), 1u);
  EXPECT_EQ(graphics.menuLabels, (std::vector<std::string>{"Soft", "Hard", "Brick"}));
  EXPECT_EQ(graphics.menuChecked, (std::vector<bool>{false, true, false}));
  EXPECT_DOUBLE_EQ(mode->Value(), 1.0);  // item 2 of 0..2
  EXPECT_DOUBLE_EQ(plug.GetParam(kMode)->Value(), 2.0);

  // A flag with texts gets a menu instead of an entry; answer -1 dismisses it and adds no entry.
  ProbeControl* named = AddProbe({0, 0, 10, 10}, "named", kNamedFlag);
  graphics.answer = -1;
  graphics.AskUserForValue(named, plug.GetParam(kNamedFlag), &r);
  EXPECT_EQ(graphics.menus.size(), 2u);  // a boolean with texts gets a menu
  EXPECT_EQ(graphics.entries.size(), 1u);
}

}  // namespace
}  // namespace tessaro::testing
