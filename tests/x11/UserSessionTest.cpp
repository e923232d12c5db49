// A user's session with the editor in a host window, driven by real X input:
// a knob dragged is automation the host records and a change the audio
// shows; Undo and the A/B switch bring settings back; the editor closed and
// opened again shows what it showed.
#include <algorithm>
#include <cmath>
#include <vector>

#include "EditorHost.h"
#include "editor/x11/X11Input.h"

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

constexpr int kAmount = 1;
constexpr int kAmountKnobX = 1072, kAmountKnobY = 118;
constexpr int kUndoX = 304, kUndoY = 19;
constexpr int kRedoX = 352, kRedoY = 19;
constexpr int kABSwitchX = 147, kABSwitchY = 18;

// The output level (RMS) of a loud sine through the plug-in.
double OutputRms(host::Plugin& plugin) {
  constexpr int kFrames = 512, kBlocks = 40;
  std::vector<double> left(kFrames), right(kFrames);
  double sum = 0.0;
  int counted = 0;
  for (int b = 0; b < kBlocks; ++b) {
    for (int n = 0; n < kFrames; ++n) left[n] = right[n] = 0.3 * std::sin(0.05 * (b * kFrames + n));
    double* io[] = {left.data(), right.data()};
    plugin.ProcessDouble(io, io, kFrames);
    if (b < kBlocks / 2) continue;  // past the latency and the fades
    for (double v : left) sum += v * v;
    counted += kFrames;
  }
  return std::sqrt(sum / counted);
}

class UserSession : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    plugin_ = LoadTessaro();
    ASSERT_NE(plugin_, nullptr);
  }
  void TearDown() override {
    plugin_.reset();
    if (display_) XCloseDisplay(display_);
  }
  bool Open(HostWindow& host) {
    if (plugin_->Dispatch(vst2::effEditOpen, 0, 0, host.handle()) != 1) return false;
    IdleFor({plugin_.get()}, 300);
    return true;
  }
  void Idle(int ms) { IdleFor({plugin_.get()}, ms); }
  // A vertical drag on the pointer, in steps the editor sees one by one.
  void Drag(int x, int y, int dy) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    Idle(60);
    for (int step = 1; step <= 6; ++step) {
      XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y + dy * step / 6, CurrentTime);
      XFlush(display_);
      Idle(40);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    Idle(150);
  }
  void Press(int x, int y) {
    Click(display_, x, y);
    Idle(200);
  }
  // The editor's pixels in a rectangle of the host window.
  std::vector<std::uint32_t> Pixels(const HostWindow& host, int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display_, host.id(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
  }

  Display* display_ = nullptr;
  std::unique_ptr<host::Plugin> plugin_;
};

TEST_F(UserSession, DragUndoABAndReopen) {
  HostWindow host(display_);
  ASSERT_TRUE(Open(host));
  const double quiet = OutputRms(*plugin_);
  plugin_->ClearRecordedCalls();

  // Up is more: the host is told each step, and the sound is louder.
  Drag(kAmountKnobX, kAmountKnobY, -60);
  const auto automation = CallsOf(*plugin_, vst2::audioMasterAutomate);
  ASSERT_FALSE(automation.empty());
  EXPECT_EQ(automation.front().index, kAmount);
  const float first = plugin_->GetParameter(kAmount);
  EXPECT_GT(first, 0.0f);
  EXPECT_FLOAT_EQ(automation.back().opt, first);
  EXPECT_EQ(CallsOf(*plugin_, vst2::audioMasterBeginEdit).size(), 1u);
  EXPECT_EQ(CallsOf(*plugin_, vst2::audioMasterEndEdit).size(), 1u);
  const double louder = OutputRms(*plugin_);
  EXPECT_GT(louder, quiet * 1.05) << quiet << " -> " << louder;

  // A second gesture, then Undo brings the first one's value back. It starts
  // after the double-click interval: a press at the same spot sooner is a
  // double click, which resets the knob.
  Idle(static_cast<int>(x11::DoubleClickDetector::kMaxIntervalMs));
  Drag(kAmountKnobX, kAmountKnobY, -40);
  ASSERT_GT(plugin_->GetParameter(kAmount), first);
  Press(kUndoX, kUndoY);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), first);

  // B holds the settings the editor started with; A what was left.
  Press(kABSwitchX, kABSwitchY);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), 0.0f);
  Press(kABSwitchX, kABSwitchY);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), first);

  // Closed and opened again, the editor shows the same: the knobs and pad,
  // the top bar with the preset line and the A/B switch.
  Idle(300);
  const auto knobsBefore = Pixels(host, 1000, 45, 145, 600);
  const auto topBefore = Pixels(host, 100, 0, 780, 40);
  ASSERT_FALSE(knobsBefore.empty());
  ASSERT_EQ(plugin_->Dispatch(vst2::effEditClose), 1);
  ASSERT_TRUE(Open(host));
  Idle(300);
  EXPECT_TRUE(Pixels(host, 1000, 45, 145, 600) == knobsBefore);
  EXPECT_TRUE(Pixels(host, 100, 0, 780, 40) == topBefore);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), first);
  EXPECT_EQ(plugin_->Dispatch(vst2::effEditClose), 1);
}

TEST_F(UserSession, UndoAndRedoWalkTheWholeHistoryBothWays) {
  HostWindow host(display_);
  ASSERT_TRUE(Open(host));
  // Three gestures, each after the double-click interval.
  std::vector<float> values = {plugin_->GetParameter(kAmount)};
  for (int i = 0; i < 3; ++i) {
    Idle(static_cast<int>(x11::DoubleClickDetector::kMaxIntervalMs));
    Drag(kAmountKnobX, kAmountKnobY, -30);
    values.push_back(plugin_->GetParameter(kAmount));
    ASSERT_GT(values.back(), values[values.size() - 2]) << i;
  }
  // Clicked as a user clicks, each press steps once; pressing past either
  // end of the history changes nothing.
  for (int back = 2; back >= -1; --back) {
    Press(kUndoX, kUndoY);
    EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), values[static_cast<std::size_t>(std::max(back, 0))])
        << "undo to " << back;
  }
  for (int forth = 1; forth <= 4; ++forth) {
    Press(kRedoX, kRedoY);
    EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), values[static_cast<std::size_t>(std::min(forth, 3))])
        << "redo to " << forth;
  }
  // Back once more, then a new gesture: it replaces what Redo would reach.
  Press(kUndoX, kUndoY);
  ASSERT_FLOAT_EQ(plugin_->GetParameter(kAmount), values[2]);
  Idle(static_cast<int>(x11::DoubleClickDetector::kMaxIntervalMs));
  Drag(kAmountKnobX, kAmountKnobY, 20);
  const float branch = plugin_->GetParameter(kAmount);
  ASSERT_LT(branch, values[2]);
  Press(kRedoX, kRedoY);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), branch);
  Press(kUndoX, kUndoY);
  EXPECT_FLOAT_EQ(plugin_->GetParameter(kAmount), values[2]);
  EXPECT_EQ(plugin_->Dispatch(vst2::effEditClose), 1);
}

}  // namespace
}  // namespace tessaro::testing
