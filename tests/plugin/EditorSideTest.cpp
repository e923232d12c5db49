// The plug-in's editor side: the control list the layout builds, the undo
// history and A/B slots over whole states, and the editor's reactions to
// parameter changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "editor/IXYPad.h"
#include "editor/Kest_Fader_NOBitmap.h"
#include "editor/Kest_IKnobControlText.h"
#include "editor/Kest_PopupMenu.h"
#include "editor/Kest_Switches.h"
#include "editor/Kest_TextControls.h"
#include "editor/IPlugGUIResize.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/IMeter.h"
#include "meters/controls/ITextVU.h"
#include "meters/controls/IXYDisplay.h"
#include "meters/controls/gFFTFreqDraw.h"
#include "meters/controls/vuLines.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// A host callback that answers 0 to every request.
std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

// A clock the tests advance by hand, so the undo history's time limits can be reached without
// waiting.
class ManualClock : public ITickClock {
 public:
  std::uint32_t NowMs() const override { return now; }
  std::uint32_t now = 1000;
};

class EditorSide : public ::testing::Test {
 protected:
  // Each test gets a fresh plug-in that is opened, given a 44.1 kHz rate and switched on through
  // the dispatcher. APPDATA points at a per-process temporary folder during construction, so the
  // configuration and library the plug-in reads come from that folder.
  void SetUp() override {
    // A user folder of this test's own: the configuration and library.
    dir_ = fs::path(::testing::TempDir()) / ("tessaro-editorside-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (const char* old = std::getenv("APPDATA")) saved_ = old, hadOld_ = true;
    setenv("APPDATA", dir_.c_str(), 1);
    plug = std::make_unique<Tessaro_v2>(&SilentHost);
    AEffect* e = plug->Effect();
    e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  // The plug-in is destroyed before APPDATA is put back and the folder is removed, so it never
  // outlives its user folder.
  void TearDown() override {
    plug.reset();
    if (hadOld_)
      setenv("APPDATA", saved_.c_str(), 1);
    else
      unsetenv("APPDATA");
    fs::remove_all(dir_);
  }
  // As the host sets a parameter.
  void Set(int index, double value) {
    // The value is clamped into range, then announced with kSourceHost, as a host automation
    // change would be.
    plug->GetParam(index)->SetClamped(value);
    plug->ParameterChanged(index, kSourceHost);
  }
  // As a control of the editor sets it.
  void Press(int index, double value) {
    // The plain value is turned into its normalised form first, because the editor path takes
    // normalised values.
    plug->SetParameterFromEditor(index, plug->GetParam(index)->NormalisedFor(value));
  }
  double Get(int index) const { return plug->GetParam(index)->Value(); }
  IControl* Control(int i) const { return plug->Graphics()->GetControl(i); }
  template <typename T>
  T* ControlAs(int i) const {
    // Gives null when the control is not of type T, so callers must check before use.
    return dynamic_cast<T*>(Control(i));
  }

  std::unique_ptr<Tessaro_v2> plug;
  fs::path dir_;
  std::string saved_;
  bool hadOld_ = false;
};

// Checks the class and bound parameter at fixed positions in the control list, so inserting a
// control anywhere shifts these indices. A param of -1 means the control is bound to no parameter.
TEST_F(EditorSide, ControlListHoldsTheDesignInItsOrder) {
  struct Expected {
    int index;
    const char* what;
    std::function<bool(IControl*)> is;
    int param;
  };
  const auto kind = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [](IControl* c) { return dynamic_cast<T*>(c) != nullptr; };
  };
  const Expected table[] = {
      {1, "background picture", kind((IBitmapControl*)nullptr), -1},
      {2, "view meter", kind((IMeter*)nullptr), -1},
      {3, "input band", kind((IMeterRange*)nullptr), -1},
      {4, "view marker", kind((IMeterBar*)nullptr), -1},
      {13, "output marker", kind((IMeterBar*)nullptr), -1},
      {14, "history display", kind((FFTWaveSwitcher*)nullptr), kMeterViewSpectrum},
      {15, "fine history scale", kind((vuLines_cairo*)nullptr), -1},
      {17, "frequency grid", kind((gFFTFreqDraw_cairo*)nullptr), -1},
      {18, "History fader", kind((Kest_Fader_NOBitmap*)nullptr), kHistory},
      {19, "dB Scale fader", kind((Kest_Fader_NOBitmap*)nullptr), kDbScale},
      {21, "output scale", kind((vuLines_cairo*)nullptr), -1},
      {22, "Bypass", kind((Kest_Switch2*)nullptr), kBypass},
      {27, "Show Output Wave", kind((Kest_Switch2*)nullptr), kShowOutputWave},
      {28, "learn LED", kind((IBitmapControl*)nullptr), -1},
      {30, "Margin Setting", kind((Kest_SwitchShowAll*)nullptr), kMarginSetting},
      {31, "Undo", kind((IContactControl*)nullptr), kUndo},
      {32, "Redo", kind((IContactControl*)nullptr), kRedo},
      {33, "AB Compare", kind((Kest_Switch2*)nullptr), kABCompare},
      {34, "AB Copy", kind((Kest_Switch2*)nullptr), kABCopy},
      {35, "Amount", kind((Kest_IKnobControlText*)nullptr), kAmount},
      {37, "Input Trim", kind((Kest_IKnobControlText*)nullptr), kInputTrim},
      {38, "output readout", kind((ITextVU*)nullptr), -1},
      {42, "XY trail", kind((IXYDisplay_cairo*)nullptr), -1},
      {43, "XY pad", kind((IXYPad_cairo*)nullptr), -1},
      {44, "preset line", kind((Kest_PresetXML*)nullptr), -1},
      {45, "message line", kind((Kest_ITextMSGControl*)nullptr), -1},
      {46, "type selector", kind((Kest_PopupMenu*)nullptr), kLimiterType},
      {47, "handle selector", kind((handleSelector*)nullptr), -1},
      {48, "Oversample Mode", kind((Kest_SwitchShowAll*)nullptr), kOversampleMode},
      {49, "Oversample Rate", kind((Kest_SwitchShowAll*)nullptr), kOversampleRate},
      {50, "ISP Protect", kind((Kest_Switch2*)nullptr), kIspProtect},
      {51, "Meter Type", kind((Kest_SwitchShowAll*)nullptr), kMeterType},
      {52, "Meter View", kind((Kest_Switch2*)nullptr), kMeterView},
      {53, "about panel", kind((kestAboutEntry*)nullptr), -1},
      {54, "Save as Default", kind((IInvisibleSwitchControl*)nullptr), kSaveDefaultSetting},
      {55, "Reset Default", kind((IInvisibleSwitchControl*)nullptr), kResetDefaultSetting},
      {56, "Edit Config File", kind((IInvisibleSwitchControl*)nullptr), kEditXmlConfig},
  };
  for (const Expected& e : table) {
    IControl* c = Control(e.index);
    ASSERT_NE(c, nullptr) << e.what;
    EXPECT_TRUE(e.is(c)) << e.index << " " << e.what << " is " << typeid(*c).name();
    EXPECT_EQ(c->ParamIdx(), e.param) << e.index << " " << e.what;
  }
  // The message line and the preset line share the same rectangle. The handle selector fills the
  // 15 by 15 corner at the bottom right.
  EXPECT_EQ(Control(45)->Rect(), Control(44)->Rect());  // the message line lies over the preset line
  EXPECT_EQ(Control(47)->Rect(), (IRect{1265, 705, 1280, 720}));
  // The resize controller's controls close the list: the two edge handles,
  // then the corner.
  const int count = plug->Graphics()->NumControls();
  // The list holds 60 controls, and the last one must be the resize controller's.
  EXPECT_EQ(count, 60);
  EXPECT_NE(dynamic_cast<IPlugGUIResize*>(Control(count - 1)), nullptr);
  // Availability: the margin switch never shows; rate hidden while off.
  EXPECT_TRUE(Control(30)->IsHidden());
  EXPECT_TRUE(Control(49)->IsHidden());
}

TEST_F(EditorSide, TheDisplayRepaintsWithinItself) {
  // The display changes every frame: its repaints must not pull in the
  // controls beside it (the type selector, the knobs) through the faders
  // and scales that lie on it.
  IGraphics& g = *plug->Graphics();
  // A full paint first, then every control is marked clean, so the dirty area that follows comes
  // only from what this loop marks.
  ASSERT_TRUE(g.PaintDirty({0, 0, g.Width(), g.Height()}));
  for (int i = 0; i < g.NumControls(); ++i) Control(i)->MarkClean();
  // The first pass dirties the display alone. The second also dirties the History fader that lies
  // on it. Either way, the painted regions meeting the display must equal exactly the display's
  // rectangle.
  for (const bool fader : {false, true}) {
    Control(14)->MarkDirty(false);
    if (fader) Control(18)->MarkDirty(false);
    IRect area;
    ASSERT_TRUE(g.CollectDirtyArea(area));
    ASSERT_TRUE(g.PaintDirty(area));
    const IRect display = Control(14)->Rect();
    std::vector<IRect> touching;
    for (const IRect& r : g.PaintedRegions())
      if (r.Intersects(display)) touching.push_back(r);
    EXPECT_EQ(touching, std::vector<IRect>{display}) << fader;
  }
}

// Snapshots are 1, 2 and 3. An undo 100 ms after the last action is allowed, while one 30 ms after
// that is refused. Redo ignores the clock.
TEST_F(EditorSide, UndoAndRedoStepThroughRecordedStates) {
  ManualClock clock;
  UndoHistory history(&clock);
  history.SetPlugin(plug.get());
  Set(kAmount, 1.0);
  history.RecordSnapshot();
  history.RecordSnapshot();  // nothing changed: no step
  // The second snapshot saw the same state, so only one entry exists.
  EXPECT_EQ(history.Count(), 1);
  EXPECT_FALSE(history.Undo());  // the very first change has nothing before it
  Set(kAmount, 2.0);
  history.RecordSnapshot();
  Set(kAmount, 3.0);
  history.RecordSnapshot();

  clock.now += 100;
  EXPECT_TRUE(history.Undo());
  EXPECT_DOUBLE_EQ(Get(kAmount), 2.0);
  clock.now += 30;  // too close to the last
  EXPECT_FALSE(history.Undo());
  EXPECT_DOUBLE_EQ(Get(kAmount), 2.0);
  EXPECT_TRUE(history.Redo());  // never held back by time
  EXPECT_DOUBLE_EQ(Get(kAmount), 3.0);
  EXPECT_FALSE(history.Redo());  // at the newest

  clock.now += 100;
  EXPECT_TRUE(history.Undo());
  clock.now += 100;
  EXPECT_TRUE(history.Undo());
  EXPECT_DOUBLE_EQ(Get(kAmount), 1.0);
  EXPECT_FALSE(history.Undo());  // at the oldest
  // A new change after undoing takes the place Redo would have reached.
  Set(kAmount, 7.0);
  history.RecordSnapshot();
  // After undoing to index 0, the new snapshot replaces the redo entries. Current and Last are
  // both 1, and redo has nowhere to go.
  EXPECT_EQ(history.Current(), 1);
  EXPECT_EQ(history.Last(), 1);
  EXPECT_FALSE(history.Redo());
  clock.now += 100;
  EXPECT_TRUE(history.Undo());
  EXPECT_DOUBLE_EQ(Get(kAmount), 1.0);
}

// Every value point of every knob range must have a name, and no name may contain a control
// character below 0x20.
TEST_F(EditorSide, EveryKnobRangeHasANameAUserCanRead) {
  ASSERT_FALSE(plug->Knobs().empty());
  for (const KnobRanges& knob : plug->Knobs()) {
    ASSERT_TRUE(knob.HasValuePoints());
    for (const ValuePoint& point : knob.Points()) {
      EXPECT_FALSE(point.name.empty()) << knob.ParamIndex();
      EXPECT_TRUE(std::none_of(point.name.begin(), point.name.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
          << knob.ParamIndex() << ": " << point.name;
    }
  }
}

// After 100 snapshots with Amount at 0.25 to 25.0, the count stops at kMaxSnapshots. Current is
// 98, the zero-based index of the newest. One undo reaches the 99th value, 24.75.
TEST_F(EditorSide, TheHundredthSnapshotDropsTheOldest) {
  ManualClock clock;
  UndoHistory history(&clock);
  history.SetPlugin(plug.get());
  for (int i = 1; i <= 100; ++i) {
    Set(kAmount, i * 0.25);
    history.RecordSnapshot();
  }
  EXPECT_EQ(history.Count(), UndoHistory::kMaxSnapshots);
  EXPECT_EQ(history.Current(), 98);
  clock.now += 100;
  EXPECT_TRUE(history.Undo());
  EXPECT_DOUBLE_EQ(Get(kAmount), 99 * 0.25);
  // The oldest left is the second recorded.
  for (int i = 0; i < 200; ++i) {
    clock.now += 100;
    history.Undo();
  }
  EXPECT_DOUBLE_EQ(Get(kAmount), 2 * 0.25);
}

// Only editor presses of the type selector add undo steps. The Undo and Redo buttons move kLimiter
// between the chosen types.
TEST_F(EditorSide, EditorUndoButtonsReachTheHistory) {
  const int before = plug->Undo().Count();
  Press(kLimiterType, 3);  // a type chosen in the editor is a step
  Press(kLimiterType, 5);
  EXPECT_EQ(plug->Undo().Count(), before + 2);
  Press(kUndo, 1.0);
  EXPECT_DOUBLE_EQ(Get(kLimiter), 3.0);
  Press(kUndo, 0.0);  // the momentary button's release does nothing
  Press(kRedo, 1.0);
  EXPECT_DOUBLE_EQ(Get(kLimiter), 5.0);
  // Automation of "Limiter" moves the selector but records nothing, nor does
  // a restored state.
  Set(kLimiter, 2.0);
  EXPECT_EQ(plug->Undo().Count(), before + 2);
  EXPECT_EQ(dynamic_cast<Kest_PopupMenu*>(Control(46))->Selected(), 2);
  IStateChunk state;
  plug->SaveState(state);
  plug->LoadState(state, 0);
  EXPECT_EQ(plug->Undo().Count(), before + 2);
  // A host never reaches the buttons.
  Set(kUndo, 1.0);
  EXPECT_DOUBLE_EQ(Get(kLimiter), 2.0);
}

// A display look is set before switching. B holds the state from construction, where Amount is 0.
// The look, meaning the colours and blend operator, is kept across the switch. AB Copy follows the
// compare side.
TEST_F(EditorSide, ABSwitchingChangesTheSoundAndKeepsTheLook) {
  Set(kAmount, 4.0);
  FFTWaveSwitcher* display = ControlAs<FFTWaveSwitcher>(14);
  ASSERT_NE(display, nullptr);
  Tessaro_v2::DisplayLook look = plug->CurrentDisplayLook();
  look.display.background = {255, 10, 200, 30};
  look.blend = 7;
  plug->RestoreDisplayLook(look);

  Press(kABCompare, 1.0);  // to B: the factory state of construction
  EXPECT_DOUBLE_EQ(Get(kAmount), 0.0);
  EXPECT_DOUBLE_EQ(Get(kABCopy), 1.0);  // copies would go from B to A
  EXPECT_EQ(display->Background(), (IColour{255, 10, 200, 30}));
  EXPECT_EQ(plug->BlendOperator(), 7);
  // Pressing to B while already on B reloads nothing.
  Press(kABCompare, 1.0);  // already B: nothing
  EXPECT_DOUBLE_EQ(Get(kAmount), 0.0);
  Press(kABCompare, 0.0);
  EXPECT_DOUBLE_EQ(Get(kAmount), 4.0);
  EXPECT_DOUBLE_EQ(Get(kABCopy), 0.0);

  // Copy on A: B takes the current state, so switching changes nothing.
  Set(kAmount, 6.0);
  Press(kABCopy, 1.0);
  Press(kABCompare, 1.0);
  EXPECT_DOUBLE_EQ(Get(kAmount), 6.0);
}

// Each case changes one thing and compares the state with the text taken at the start. Display
// colours and the A/B switch must not count as a difference, while Amount and Bypass must.
TEST_F(EditorSide, StateMatchesLooksOnlyAtTheSound) {
  const std::string reference = plug->Presets().CurrentStateText();
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool matches;
  };
  const Case cases[] = {
      {"display colours", [&] {
         Tessaro_v2::DisplayLook look = plug->CurrentDisplayLook();
         look.display.background = {255, 1, 2, 3};
         plug->RestoreDisplayLook(look);
       }, true},
      {"AB Compare", [&] { plug->GetParam(kABCompare)->SetClamped(1.0); }, true},
      {"Amount", [&] { Set(kAmount, 5.0); }, false},
      {"Bypass", [&] { Set(kBypass, 1.0); }, false},
  };
  for (const Case& c : cases) {
    IStateChunk original;
    plug->SaveState(original);
    c.apply();
    EXPECT_EQ(plug->StateMatchesText(reference), c.matches) << c.change;
    // Loading alone does not undo every case. The AB switch is reset by hand, and kBypass is
    // announced again so the bypass change is reverted.
    plug->LoadState(original, 0);
    plug->GetParam(kABCompare)->SetClamped(0.0);
    plug->ParameterChanged(kBypass, kSourceHost);
  }
}

// With the INPUT view on K-14, both the view scale and the output scale reach 14 dB. Switching to
// REDUCE moves only the view scale to 0 dB.
TEST_F(EditorSide, ReactionsFollowTheMeterAndDisplayParameters) {
  auto* viewScale = ControlAs<vuLines>(20);
  auto* outputScale = ControlAs<vuLines>(21);
  auto* fine = ControlAs<vuLines>(15);
  auto* coarse = ControlAs<vuLines>(16);
  ASSERT_TRUE(viewScale && outputScale && fine && coarse);
  Set(kMeterView, 1);  // INPUT
  Set(kMeterType, 2);  // K-14
  EXPECT_DOUBLE_EQ(viewScale->Mapping().maxDb, 14.0);
  EXPECT_DOUBLE_EQ(outputScale->Mapping().maxDb, 14.0);
  Set(kMeterView, 0);  // REDUCE
  EXPECT_DOUBLE_EQ(viewScale->Mapping().maxDb, 0.0);
  EXPECT_DOUBLE_EQ(outputScale->Mapping().maxDb, 14.0);

  // History 30 s: the traces fall with a 373.207 ms release; EBU does not smooth.
  auto* display = ControlAs<FFTWaveSwitcher>(14);
  Set(kHistory, 30.0);
  EXPECT_NEAR(display->Curve(0)->ReleaseMs(), 373.207, 0.001);
  // At 30 s of history, the fine scale is the one shown.
  EXPECT_FALSE(fine->IsHidden());
  EXPECT_TRUE(coarse->IsHidden());
  Set(kMeterType, 4);
  // Meter type 4 leaves an almost zero release and shows the coarse scale instead of the fine one.
  EXPECT_NEAR(display->Curve(0)->ReleaseMs(), 1e-27, 1e-30);
  EXPECT_TRUE(fine->IsHidden());
  EXPECT_FALSE(coarse->IsHidden());
  // The spectrum view hides both history scales.
  Set(kMeterViewSpectrum, 1);
  EXPECT_TRUE(fine->IsHidden());
  EXPECT_TRUE(coarse->IsHidden());
}

TEST_F(EditorSide, OversamplingOffHidesTheRateAndOffersToOversample) {
  auto* mode = ControlAs<Kest_SwitchShowAll>(48);
  ASSERT_NE(mode, nullptr);
  IGraphics& g = *plug->Graphics();
  // Bitmap pointers are compared with the strip the mode switch holds, so this relies on these
  // loads returning those same strips.
  IBitmapStrip* offList = g.LoadBitmap(116, "resources/img/oversample_button.png", 5);
  IBitmapStrip* onList = g.LoadBitmap(125, "resources/img/oversample_buttonOFF.png", 5);
  ASSERT_TRUE(offList && onList);
  ASSERT_NE(offList->bitmap, onList->bitmap);
  // Any mode other than OFF shows the strip loaded from the "OFF" file and reveals the rate
  // switch. OFF shows the other strip and hides the rate switch.
  Set(kOversampleMode, 3);  // LINEAR LQ
  EXPECT_EQ(mode->Strip()->bitmap, onList->bitmap);
  EXPECT_FALSE(Control(49)->IsHidden());
  Set(kOversampleMode, 0);  // OFF
  EXPECT_EQ(mode->Strip()->bitmap, offList->bitmap);
  EXPECT_TRUE(Control(49)->IsHidden());
}

// Turning learning on moves Input Trim halfway from its value down to the -12 dB minimum. For
// example, (6 + -12) / 2 gives -3, 0 gives -6, and -12 stays put. The knob, control 37, must
// follow the new normalised value.
TEST_F(EditorSide, LearningStartsHalfwayDownOnTheTrimKnob) {
  const double cases[][2] = {{6.0, -3.0}, {0.0, -6.0}, {-12.0, -12.0}};
  for (const auto& [trim, start] : cases) {
    Set(kAutoLearnTrim, 0.0);
    Set(kInputTrim, trim);
    Set(kAutoLearnTrim, 1.0);
    EXPECT_NEAR(Get(kInputTrim), start, 1e-9) << trim;
    EXPECT_NEAR(Control(37)->Value(), plug->GetParam(kInputTrim)->Normalised(), 1e-9);
  }
}

// DEEP is found by name, so the order of the type table does not matter. Its characters, 77 and
// 21, show on the pad as 0.77 and 0.21.
TEST_F(EditorSide, ChosenTypeMovesThePadToItsCharacter) {
  auto* pad = ControlAs<IXYPad>(43);
  ASSERT_NE(pad, nullptr);
  int deep = -1;
  for (int i = 0; i < static_cast<int>(kLimiterTypes.size()); ++i)
    if (std::string(kLimiterTypes[static_cast<std::size_t>(i)].name) == "DEEP") deep = i;
  ASSERT_GE(deep, 0);
  Press(kLimiterType, deep);
  EXPECT_DOUBLE_EQ(Get(kLimitCharacter), 77.0);
  EXPECT_DOUBLE_EQ(Get(kTransientCharacter), 21.0);
  EXPECT_NEAR(pad->Horizontal(), 0.77, 1e-9);
  EXPECT_NEAR(pad->Vertical(), 0.21, 1e-9);
}

// The rate only drops while 16X is chosen. Going back to rate 1 restores the frame rate from the
// configuration.
TEST_F(EditorSide, SixteenTimesOversamplingLowersTheEditorRate) {
  IGraphics& g = *plug->Graphics();
  Set(kOversampleMode, 3);
  Set(kOversampleRate, 3);  // 16X
  EXPECT_EQ(g.FrameRate(), Tessaro_v2::kFrameRateAt16X);
  Set(kOversampleRate, 1);
  EXPECT_EQ(g.FrameRate(), plug->ConfiguredFrameRate());
}

// A left click at 30, 20 opens the about panel. Save as Default closes it, returns its own switch
// to 0 and writes the current state to the configuration file.
TEST_F(EditorSide, DefaultSettingButtonsWriteTheConfigurationAndCloseThePanel) {
  kestAboutEntry* about = plug->AboutBox();
  ASSERT_NE(about, nullptr);
  Set(kAmount, 8.0);
  const IMouseState left{true, false, false, false, false};
  plug->Graphics()->DispatchMouseDown(30, 20, left);  // opens the panel
  ASSERT_TRUE(about->Shown());
  Press(kSaveDefaultSetting, 1.0);
  EXPECT_FALSE(about->Shown());
  EXPECT_DOUBLE_EQ(Get(kSaveDefaultSetting), 0.0);
  // Written for the instances to come (this one read its file when built).
  const auto stored = [&] { return Kest_Config::AtPath(plug->Config().ConfigPath()).GetString("default_setting"); };
  const std::string saved = stored();
  EXPECT_TRUE(plug->StateMatchesText(saved));
  // A restore never writes it.
  Set(kAmount, 2.0);
  // The same switch raised with kSourceRestore writes nothing, so the stored text is unchanged.
  plug->GetParam(kSaveDefaultSetting)->SetClamped(1.0);
  plug->ParameterChanged(kSaveDefaultSetting, kSourceRestore);
  EXPECT_EQ(stored(), saved);

  // Reset writes the text of built-in program 1 as the default and returns its switch to 0.
  Press(kResetDefaultSetting, 1.0);
  EXPECT_EQ(stored(), plug->BuiltInPrograms()[1].first);
  EXPECT_DOUBLE_EQ(Get(kResetDefaultSetting), 0.0);
}

}  // namespace
}  // namespace tessaro
