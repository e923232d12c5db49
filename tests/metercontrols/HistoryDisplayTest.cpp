/*
 * Drives an FFTWaveSwitcher history display through its public calls and its right-click menu. The
 * fixture adds three curves to the display and routes menus through MenuScript, whose path lists
 * the item index to pick at each level and whose colour answers colour dialogs. The tests cover
 * pausing by double click and where a burst appears in the output history. They also cover the
 * MeterFeed handing frames across only while the display shows, the background transparency
 * toggle, the menu items in each mode, and Settings read back into a second display.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "meters/DisplaySettings.h"
#include "meters/ZeroObject.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/MeterFeed.h"
#include "tests/editor/EditorFixture.h"
#include "tests/metercontrols/MenuScript.h"

namespace tessaro {
namespace {

// Width 988, so a 30 s span at 48 kHz gives about 971.66 samples a column.
constexpr IRect kRect{5, 45, 993, 687};

class HistoryDisplayTest : public ::testing::Test {
 protected:
  HistoryDisplayTest()
      : graphics(&plug, 1280, 720, 30), display(&plug, nullptr, kRect, -1, &registry, {201, 255, 165, 0}, ITextStyle{}) {
    display.SetGraphics(&graphics);
    display.AddCurve(new rHx4(&plug, nullptr, kRect, &registry), "ISP", false);
    display.AddCurve(new rHx4(&plug, nullptr, kRect, &registry), "Reduce", false);
    display.AddCurve(new rHx_OverDot(&plug, nullptr, kRect, &registry), "ISP Over", true);
  }
  // The scripted path must be set before the right click, because the menu is opened and answered
  // within MouseDown; with an empty path the test only reads the labels.
  void Menu(std::vector<int> path) {
    graphics.path = std::move(path);
    IMouseState right;
    right.right = true;
    display.MouseDown(100, 100, right);
  }
  testing::TestPlug plug;
  ZeroRegistry registry;
  testing::MenuScript graphics;
  FFTWaveSwitcher display;
};

TEST_F(HistoryDisplayTest, ADoubleClickPausesEveryCurveAndTheAnalyser) {
  display.DoubleClick(0, 0, {});
  for (const auto& e : display.Curves()) EXPECT_TRUE(e.curve->Paused()) << e.name;
  EXPECT_TRUE(display.Paused());
  // A host value of 1.0 brings the analyser into use, and it is unpaused only by the second double
  // click, so the pause is what blocks its samples.
  display.SetValueFromHost(1.0);
  EXPECT_FALSE(display.FeedsAnalyser()) << "a paused analyser takes no samples";
  const int before = display.Curve(0)->WritePosition();
  // Taken in, 100000 frames would close many columns; the write position must stay where it was.
  for (int n = 0; n < 100000; ++n) display.PushFrame(0.5, 0.5, 0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(display.Curve(0)->WritePosition(), before);
  display.DoubleClick(0, 0, {});
  for (const auto& e : display.Curves()) EXPECT_FALSE(e.curve->Paused()) << e.name;
  EXPECT_TRUE(display.FeedsAnalyser());
}

// A 1 kHz burst half a second before the newest column shows there and
// nowhere else.
TEST_F(HistoryDisplayTest, ABurstShowsInTheHistoryAtItsTime) {
  constexpr double kFs = 48000.0;
  display.SetSampleRate(kFs);
  rHx4& output = *display.Curve(DisplaySettings::kCurveOutput);
  output.SetSpan(30.0);
  const double spc = output.SamplesPerColumn();
  // burst is 4800 samples (100 ms) of a 0.8 sine and after is 24000 samples (500 ms) of silence;
  // the 2 s of silence before them fill the ring around the burst.
  const int burst = static_cast<int>(0.1 * kFs), after = static_cast<int>(0.5 * kFs);
  for (int n = 0; n < 2 * static_cast<int>(kFs); ++n) display.PushFrame(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  for (int n = 0; n < burst; ++n) {
    const double x = 0.8 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kFs);
    // Only the first frame value carries the burst, and the output curve is the one expected to
    // show it.
    display.PushFrame(std::fabs(x), 0.0, 0.0, 0.0, 0.0, 0.0);
  }
  for (int n = 0; n < after; ++n) display.PushFrame(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  // Turns a distance back from the newest sample into a column. For example, 26400 samples back is
  // 27 columns behind the write position, and the ring size is added while that falls below zero.
  auto back = [&](double samples) {
    int column = output.WritePosition() - static_cast<int>(samples / spc);
    while (column < 0) column += output.RingSize();
    return output.Level(column);
  };
  EXPECT_GT(back(after + burst / 2.0), 0.7) << "inside the burst";
  // Three columns before the burst began, only zeros had been pushed, so the level is exactly 0.
  EXPECT_EQ(back(after + burst + 3 * spc), 0.0) << "before it";
  // With a 100 ms release, 50 ms on the follower stands at 0.8·e^(−1) ≈ 0.29.
  EXPECT_GT(back(after - 0.05 * kFs), 0.1) << "50 ms after it, within the 100 ms release";
  // 4800 samples back is 400 ms after the burst, where 0.8·e^(−8) ≈ 0.0003 is left.
  EXPECT_LT(back(0.1 * kFs), 0.01) << "400 ms after it";
}

// The feed passes frames on only while an editor shows the display, so
// the processing loop does the per-sample work for nobody else.
TEST_F(HistoryDisplayTest, TheFeedWorksOnlyWhileTheDisplayIsShown) {
  MeterFeed feed;
  feed.SetHistoryDisplay(&display);
  EXPECT_FALSE(feed.ShowsWaveforms()) << "no editor open";
  feed.SetShowsWaveforms(true);
  EXPECT_TRUE(feed.ShowsWaveforms());
  // One sample a column, so a single delivered frame moves curve 0's write position.
  display.Curve(0)->SetSpan(1e-7);
  const int before = display.Curve(0)->WritePosition();
  feed.HistoryFrame(0.5, 0.25, 0.125, 0.0, 0.0, 0.0);
  EXPECT_EQ(display.Curve(0)->WritePosition(), before) << "the audio thread only writes into the feed";
  feed.Poll();
  EXPECT_NE(display.Curve(0)->WritePosition(), before);
  // The third value of the frame reached the input curve.
  EXPECT_FLOAT_EQ(display.Curve(DisplaySettings::kCurveInput)->Level(0), 0.125f);
  display.SetHidden(true);
  EXPECT_FALSE(feed.ShowsWaveforms()) << "a hidden display takes nothing";
  EXPECT_EQ(feed.Backlog().history, 0u);
  feed.HistoryFrame(0.5, 0.25, 0.125, 0.0, 0.0, 0.0);
  EXPECT_EQ(feed.Backlog().history, 0u) << "nothing is written for a hidden display";
}

TEST_F(HistoryDisplayTest, TransparentToggleReturnsToTheLastOpaqueBackground) {
  // The dialog answers with alpha 128, yet the stored background comes back with alpha 255.
  graphics.colour = {128, 10, 20, 30};
  Menu({6, 1});  // Background... / Change Color
  EXPECT_EQ(display.Background(), (IColour{255, 10, 20, 30})) << "made opaque";
  // Item 0 of the Background submenu toggles transparency; the second toggle restores the last
  // opaque colour rather than a default.
  Menu({6, 0});
  EXPECT_TRUE(display.Background().IsTransparent());
  Menu({6, 0});
  EXPECT_EQ(display.Background(), (IColour{255, 10, 20, 30}));
}

TEST_F(HistoryDisplayTest, TheMenuFollowsTheMode) {
  // The empty label is a separator that still takes an index, which is why Background... is at 6.
  Menu({});
  EXPECT_EQ(graphics.labels,
            (std::vector<std::string>{"FFT<->Waveform", "Input Wave On", "Output Wave On", "Output RMS On", "",
                                      "Set GUI Color", "Background...", "Output Color...", "Input Color...",
                                      "Output RMS Color...", "ISP Color...", "Reduce Color..."}));
  // Index 1 both clears the input-wave flag and hides that curve.
  Menu({1});
  EXPECT_FALSE(display.InputWaveOn());
  EXPECT_TRUE(display.Curve(DisplaySettings::kCurveInput)->IsHidden());
  Menu({0});
  EXPECT_TRUE(display.FftMode());
  Menu({});
  EXPECT_EQ(graphics.labels,
            (std::vector<std::string>{"FFT<->Waveform", "Input Wave On", "Output Wave On", "Output RMS On", "",
                                      "Set GUI Color", "Background...", "Instant...", "Peak...", "Hold...",
                                      "FFT Size...", "FFT Window...", "FFT Frames...", "FFT Octave Gain...",
                                      "FFT Reset"}));
  // In FFT mode index 10 is FFT Size..., and both the frames and the analyser take the chosen
  // size.
  Menu({10, 7});  // 32768
  EXPECT_EQ(display.Frames().Size(), 32768);
  EXPECT_EQ(display.Analyser().Size(), 32768);
  Menu({12, 3});
  EXPECT_EQ(display.Frames().FrameCount(), 5);
  Menu({13, 3});
  EXPECT_DOUBLE_EQ(display.OctaveGainDb(), 3.0);
  // A three-level path reaches a submenu of Peak..., which sets analyser curve 1.
  Menu({8, 4, 8});  // Peak... / Set Decay Speed... / 3 sec
  EXPECT_DOUBLE_EQ(display.Analyser().CurveAt(1).decayMs, 3000.0);
  Menu({8, 5, 4});  // Peak... / Set Octave Smooth... / 1/3
  EXPECT_NEAR(display.Analyser().CurveAt(1).smoothing, 0.3333333, 1e-9);
}

TEST_F(HistoryDisplayTest, SettingsGoIntoTheRecordAndComeBack) {
  // The menu indices below follow the FFT-mode list checked in TheMenuFollowsTheMode.
  display.SetValueFromHost(1.0);
  Menu({11, 2});  // Blackman-Harris
  Menu({12, 8});  // 10 frames
  Menu({7, 0});   // Instant off
  DisplaySettings written = display.Settings();
  EXPECT_EQ(written.curves.size(), 6u);
  EXPECT_EQ(written.window, 2);
  EXPECT_EQ(written.frameCount, 10);
  EXPECT_FALSE(written.analyser[0].on);

  testing::TestPlug otherPlug;
  ZeroRegistry otherRegistry;
  // A second display with its own plug, registry and background colour; its over row is added as a
  // plain rHx4 with false, yet the settings it reports after ApplySettings must still equal the
  // written ones.
  FFTWaveSwitcher other(&otherPlug, nullptr, kRect, -1, &otherRegistry, {255, 1, 2, 3}, ITextStyle{});
  for (const char* name : {"ISP", "Reduce", "ISP Over"})
    other.AddCurve(new rHx4(&otherPlug, nullptr, kRect, &otherRegistry), name, false);
  other.ApplySettings(written, false);
  EXPECT_EQ(other.Settings(), written);

  // A size the engine cannot run gives 4096 with window 5.
  written.fftSize = 3000;
  other.ApplySettings(written, false);
  EXPECT_EQ(other.Frames().Size(), 4096);
  EXPECT_EQ(other.Frames().Window(), 5);
}

}  // namespace
}  // namespace tessaro
