// The display data going one way: the audio thread writes only into the
// feed's rings, the editor replays them into the history curves, the
// analyser's frames and the character trail on its timer. What the editor
// shows must be what feeding the controls directly from the audio thread
// showed; a stalled editor costs data, never a wait; broken numbers never
// stick.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "core/FloatingPointMode.h"
#include "editor/IGraphicsHeadless.h"
#include "meters/DisplaySettings.h"
#include "meters/ZeroObject.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/IXYDisplay.h"
#include "meters/controls/MeterFeed.h"
#include "meters/controls/rHx4.h"
#include "tests/common/AllocationCounter.h"
#include "tests/editor/EditorFixture.h"

namespace tessaro {
namespace {

constexpr IRect kRect{5, 45, 993, 687};
constexpr IRect kTrailRect{1018, 528, 1124, 634};
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;
constexpr int kTrailTick = 1600;  // 48 kHz at 30 points a second
constexpr int kCurves = 6;

// What the processing loop hands over for one sample.
struct AudioSample {
  double output, second, input, reduce, isp, over, mono;
};

// A mix that moves: a tone under a slow swell, and overs of exactly the
// threshold now and then, beside levels a hair below it.
AudioSample At(long n) {
  const double t = n / kFs;
  const double swell = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
  const double mono = swell * 0.8 * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                      0.1 * std::sin(2.0 * std::numbers::pi * 3000.0 * t);
  double over = 0.5 * std::fabs(mono);
  if (n % 3000 == 17) over = std::nextafter(1.0, 0.0);
  if (n % 3000 == 1517) over = 1.0;
  return {
      1.3 * std::fabs(mono), 0.7 * swell, 1.1 * std::fabs(mono), 1.0 - 0.5 * swell, 0.2 * swell, over, mono};
}

bool Bypassed(long n) { return n / kBlock % 61 == 3; }

// Where the processing loop's data goes: the feed, or the controls directly
// as they took it from the audio thread before.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Sample(const AudioSample& s) = 0;
  virtual void Point(double x, double y, double level) = 0;
  virtual void Idle() = 0;
  virtual void BlockEnd() = 0;
};

class FeedSink final : public Sink {
 public:
  explicit FeedSink(MeterFeed& feed) : feed_(feed) {}
  void Sample(const AudioSample& s) override {
    feed_.SpectrumSample(s.mono);
    feed_.HistoryFrame(s.output, s.second, s.input, s.reduce, s.isp, s.over);
  }
  void Point(double x, double y, double level) override { feed_.TrailPoint(x, y, level); }
  void Idle() override { feed_.TrailIdle(); }
  void BlockEnd() override { feed_.PublishMeters(MeterPublication{}); }

 private:
  MeterFeed& feed_;
};

class DirectSink final : public Sink {
 public:
  DirectSink(FFTWaveSwitcher& display, IXYDisplay& trail) : display_(display), trail_(trail) {}
  void Sample(const AudioSample& s) override {
    if (!history) return;
    if (display_.FeedsAnalyser()) display_.Frames().Push(s.mono);
    display_.PushFrame(s.output, s.second, s.input, s.reduce, s.isp, s.over);
  }
  void Point(double x, double y, double level) override {
    if (trail) trail_.Feed(x, y, level);
  }
  void Idle() override {
    if (trail) trail_.Feed(0.5, 0.5, 0.0);
  }
  void BlockEnd() override {}
  // What this reference takes (a stretch the feed dropped is left out).
  bool history = true, trail = true;

 private:
  FFTWaveSwitcher& display_;
  IXYDisplay& trail_;
};

// Samples [from, to) of the processing loop, in its floating-point mode.
void Render(long from, long to, Sink& sink) {
  const ScopedBlockFloatingPointMode fpMode;
  for (long n = from; n < to; ++n) {
    if (Bypassed(n)) {
      sink.Idle();
    } else if (n % kTrailTick == 0) {
      const double t = n / kFs;
      sink.Point(0.5 + 0.4 * std::sin(3.1 * t), 0.5 + 0.4 * std::cos(1.3 * t), 0.5 + 0.4 * std::sin(0.9 * t));
    }
    sink.Sample(At(n));
    if ((n + 1) % kBlock == 0 || n + 1 == to) sink.BlockEnd();
  }
}

// A history display as the layout builds it (Output, Input, Output RMS, then
// the ISP, Reduce and overs overlays) and a trail, in the analyser's mode.
struct Displays {
  Displays(testing::TestPlug& plug, ZeroRegistry& registry, int fftSize = 4096, int frames = 4,
           ycairo_canvas* canvas = nullptr)
      : display(&plug, canvas, kRect, -1, &registry, {201, 255, 165, 0}, ITextStyle{}),
        trail(&plug, canvas, kTrailRect, &blend) {
    display.AddCurve(new rHx4(&plug, canvas, kRect, &registry), "ISP", false);
    display.AddCurve(new rHx4(&plug, canvas, kRect, &registry), "Reduce", false);
    display.AddCurve(new rHx_OverDot(&plug, canvas, kRect, &registry), "ISP Over", true);
    display.SetSampleRate(kFs);
    display.SetMainCurveTimes(1e-27, 300.0);
    // Short columns, so a few seconds wrap the rings of the curves.
    for (const auto& e : display.Curves()) e.curve->SetSpan(1.0);
    DisplaySettings s = display.Settings();
    s.fftSize = fftSize;
    s.frameCount = frames;
    s.fftMode = true;
    display.ApplySettings(s, false);
    trail.SetRamp(IXYDisplay::kDefaultStart, IXYDisplay::kDefaultEnd, 300);
  }
  int blend = 19;
  FFTWaveSwitcher display;
  IXYDisplay_cairo trail;
};

// The feed's displays, seen by the feed as an open editor's.
void Attach(MeterFeed& feed, Displays& d) {
  feed.SetHistoryDisplay(&d.display);
  feed.SetTrail(&d.trail);
  feed.SetShowsWaveforms(true);
}

// Every column of every curve: the followers run in float either way, so
// the curves match exactly; the overs row keeps every dot and misses none.
void ExpectSameHistory(FFTWaveSwitcher& got, FFTWaveSwitcher& want) {
  int overs = 0;
  for (int c = 0; c < kCurves; ++c) {
    SCOPED_TRACE(want.Curves()[static_cast<std::size_t>(c)].name);
    const rHx4& g = *got.Curve(c);
    const rHx4& w = *want.Curve(c);
    ASSERT_EQ(g.RingSize(), w.RingSize());
    EXPECT_EQ(g.WritePosition(), w.WritePosition());
    int mismatches = 0, first = -1;
    for (int column = 0; column < w.RingSize(); ++column) {
      const double a = g.Level(column), b = w.Level(column);
      const bool same =
          c == kCurves - 1 ? (a >= 1.0) == (b >= 1.0) && std::fabs(a - b) <= b * 0x1p-23 : a == b;
      if (!same && mismatches++ == 0) first = column;
      if (c == kCurves - 1) overs += b >= 1.0;
    }
    EXPECT_EQ(mismatches, 0) << "first at column " << first << ": " << g.Level(first) << " for "
                             << w.Level(first);
  }
  EXPECT_GT(overs, 0) << "the overs row shows something";
}

void ExpectSameSpectrum(FFTWaveSwitcher& got, FFTWaveSwitcher& want) {
  ASSERT_EQ(got.Frames().Bins(), want.Frames().Bins());
  std::vector<double> a(static_cast<std::size_t>(got.Frames().Bins())), b(a.size());
  got.Frames().Average(a.data());
  want.Frames().Average(b.data());
  EXPECT_EQ(a, b);
  for (int f = 0; f < want.Frames().FrameCount(); ++f)
    EXPECT_EQ(got.Frames().FramePosition(f), want.Frames().FramePosition(f)) << "frame " << f;
  double peak = 0.0;
  for (double v : b) peak = std::max(peak, v);
  EXPECT_GT(peak, 0.01) << "the analyser has a spectrum to compare";
}

void ExpectSameTrail(const IXYDisplay& got, const IXYDisplay& want) {
  EXPECT_EQ(got.WriteIndex(), want.WriteIndex());
  EXPECT_EQ(got.Activity(), want.Activity());
  for (int i = 0; i < IXYDisplay::kMaxPoints; ++i) {
    ASSERT_EQ(got.X(i), want.X(i)) << i;
    ASSERT_EQ(got.Y(i), want.Y(i)) << i;
  }
}

class FeedReplayTest : public ::testing::Test {
 protected:
  testing::TestPlug plug;
  ZeroRegistry registry;
};

// The audio thread writes blocks as a host would; the editor polls on its
// own thread meanwhile. Under the thread sanitizer this is the race check
// of the whole path.
TEST_F(FeedReplayTest, TheEditorShowsWhatTheDirectPathShowedFromAnotherThread) {
  Displays fed(plug, registry), direct(plug, registry);
  MeterFeed feed;
  Attach(feed, fed);
  ASSERT_TRUE(feed.ShowsWaveforms());
  ASSERT_TRUE(feed.FeedsAnalyser());
  constexpr long kSamples = 180000;  // ends 13 trail points after a bypassed block
  std::atomic<bool> done{false};
  std::thread audio([&] {
    FeedSink sink(feed);
    for (long n = 0; n < kSamples; n += kBlock) {
      Render(n, std::min(n + kBlock, kSamples), sink);
      // The test's own pacing, so that a slow machine still loses nothing
      // (the feed itself never waits).
      while (std::max(feed.Backlog().history, feed.Backlog().spectrum) > feed.Capacity().history / 2)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done.store(true, std::memory_order_release);
  });
  int polls = 0;
  while (!done.load(std::memory_order_acquire)) {
    feed.Poll();
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  audio.join();
  feed.Poll();
  EXPECT_GT(polls, 1);
  EXPECT_EQ(feed.Dropped().history, 0u);
  EXPECT_EQ(feed.Dropped().spectrum, 0u);
  EXPECT_EQ(feed.Dropped().trail, 0u);

  DirectSink reference(direct.display, direct.trail);
  Render(0, kSamples, reference);
  ExpectSameHistory(fed.display, direct.display);
  ExpectSameSpectrum(fed.display, direct.display);
  ExpectSameTrail(fed.trail, direct.trail);
  int moved = 0;
  for (int i = 0; i < IXYDisplay::kMaxPoints; ++i) moved += fed.trail.X(i) != 0.5;
  EXPECT_GT(moved, 10) << "the trail has points to compare";
  EXPECT_GT(fed.trail.Activity(), 0.0);
}

// An editor that stalls (a host that never idles it) costs the data of the
// stall: the audio side drops and counts without waiting, and the editor
// starts again from fresh data, exactly as if the stall had not been fed.
TEST_F(FeedReplayTest, AStalledEditorDropsTheStallAndStartsAfresh) {
  Displays fed(plug, registry), direct(plug, registry);
  MeterFeed feed;
  Attach(feed, fed);
  FeedSink sink(feed);
  DirectSink reference(direct.display, direct.trail);

  constexpr long kBefore = 10000, kStall = 70000, kAfter = 30000;
  Render(0, kBefore, sink);
  feed.Poll();
  Render(0, kBefore, reference);

  Render(kBefore, kBefore + kStall, sink);  // no poll: the rings fill
  const std::uint64_t history = feed.Capacity().history, spectrum = feed.Capacity().spectrum;
  EXPECT_EQ(feed.Dropped().history, kStall - history);
  EXPECT_EQ(feed.Dropped().spectrum, kStall - spectrum);
  for (int i = 0; i < 5000; ++i) feed.TrailPoint(0.9, 0.1, 1.0);
  EXPECT_GT(feed.Dropped().trail, 0u);
  // The audio side still drops (and never waits) until the editor looks.
  Render(kBefore + kStall, kBefore + kStall + 100, sink);
  EXPECT_EQ(feed.Dropped().history, kStall + 100 - history);

  feed.Poll();  // throws the stale backlog away
  EXPECT_EQ(feed.Backlog().history, 0u);
  const long resume = kBefore + kStall + 100;
  Render(resume, resume + kAfter, sink);
  feed.Poll();
  Render(resume, resume + kAfter, reference);

  ExpectSameHistory(fed.display, direct.display);
  ExpectSameSpectrum(fed.display, direct.display);
  ExpectSameTrail(fed.trail, direct.trail);
  EXPECT_EQ(feed.Dropped().history, kStall + 100 - history) << "nothing lost after the restart";
}

// After a long backlog the largest analysis costs one transform per frame in
// a tick, not the dozens the audio thread used to run, and still shows the
// same spectra.
TEST_F(FeedReplayTest, ABacklogCostsOneTransformPerFrame) {
  Displays fed(plug, registry, 32768, 10), direct(plug, registry, 32768, 10);
  MeterFeed feed;
  Attach(feed, fed);
  FeedSink sink(feed);
  const long full = static_cast<long>(feed.Capacity().spectrum);
  Render(0, full, sink);
  EXPECT_EQ(feed.Dropped().spectrum, 0u);
  const std::uint64_t before = fed.display.Frames().Transforms();
  feed.Poll();
  EXPECT_LE(fed.display.Frames().Transforms() - before, 10u);
  DirectSink reference(direct.display, direct.trail);
  Render(0, full, reference);
  EXPECT_GE(direct.display.Frames().Transforms(), 20u) << "the direct path transformed every frame twice";
  ExpectSameSpectrum(fed.display, direct.display);
  ExpectSameHistory(fed.display, direct.display);
}

// The ring holds the overs value as a float no larger than it: a level a
// hair below the threshold stays below it, whatever rounding the writing
// thread runs with.
TEST_F(FeedReplayTest, TheOversRowShowsNoDotForALevelJustBelowTheThreshold) {
  Displays d(plug, registry);
  MeterFeed feed;
  Attach(feed, d);
  rHx4& overs = *d.display.Curve(kCurves - 1);
  overs.SetSpan(1e-7);  // a column per sample
  for (const double level : {std::nextafter(1.0, 0.0), 1.0, 0.5})
    feed.HistoryFrame(0.0, 0.0, 0.0, 0.0, 0.0, level);
  feed.Poll();
  EXPECT_LT(overs.Level(0), 1.0);
  EXPECT_GT(overs.Level(0), 0.9999);
  EXPECT_EQ(overs.Level(1), 1.0);
  EXPECT_EQ(overs.Level(2), 0.5);
}

// What the audio thread asks (ShowsWaveforms, whether the analyser wants
// samples) follows the display at once, and nothing is written that nobody
// would show.
TEST_F(FeedReplayTest, TheAudioThreadsAnswersFollowTheDisplay) {
  Displays d(plug, registry);
  MeterFeed feed;
  FeedSink sink(feed);
  auto writes = [&] {
    const MeterFeed::RingCounts before = feed.Backlog();
    Render(0, 2000, sink);
    const MeterFeed::RingCounts after = feed.Backlog();
    feed.Drain();
    return std::array<bool, 3>{after.history > before.history, after.spectrum > before.spectrum,
                               after.trail > before.trail};
  };
  feed.SetHistoryDisplay(&d.display);
  feed.SetTrail(&d.trail);
  EXPECT_EQ(writes(), (std::array<bool, 3>{false, false, false})) << "no editor open";
  feed.SetShowsWaveforms(true);
  EXPECT_TRUE(feed.ShowsWaveforms());
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, true, true}));
  d.display.SetValueFromHost(0.0);  // the waveforms: no analyser
  EXPECT_FALSE(feed.FeedsAnalyser());
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, false, true}));
  d.display.SetValueFromHost(1.0);
  d.display.SetVisibility(false, FFTWaveSwitcher::kAnalyserFeed);
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, false, true})) << "the analyser's feed switched off";
  d.display.SetVisibility(true, FFTWaveSwitcher::kAnalyserFeed);
  d.display.SetPaused(true);
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, false, true})) << "paused";
  d.display.SetPaused(false);
  d.display.SetHidden(true);
  EXPECT_FALSE(feed.ShowsWaveforms());
  EXPECT_EQ(writes(), (std::array<bool, 3>{false, false, true})) << "a hidden display";
  d.display.SetHidden(false);
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, true, true}));
  feed.SetTrail(nullptr);
  EXPECT_EQ(writes(), (std::array<bool, 3>{true, true, false})) << "no trail";
  feed.SetShowsWaveforms(false);
  EXPECT_EQ(writes(), (std::array<bool, 3>{false, false, false})) << "the editor closed";
}

// A reset (the window opened, a new sample rate, a new analysis) happens on
// the editor thread: what the rings held before it is skipped, what comes
// after shows as on a fresh display.
TEST_F(FeedReplayTest, AResetSkipsWhatCameBeforeIt) {
  Displays fed(plug, registry), fresh(plug, registry);
  MeterFeed feed;
  Attach(feed, fed);
  FeedSink sink(feed);
  Render(0, 30000, sink);
  feed.Poll();
  Render(30000, 40000, sink);
  fed.display.Reset();  // as a new analysis resets it
  Render(40000, 70000, sink);
  feed.Poll();
  DirectSink reference(fresh.display, fresh.trail);
  reference.trail = false;
  Render(40000, 70000, reference);
  ExpectSameHistory(fed.display, fresh.display);
  ExpectSameSpectrum(fed.display, fresh.display);

  // Asked for from another thread (the host's, with a new rate): the next
  // poll does it, with the new rate, and skips what was written before.
  Render(70000, 80000, sink);
  const double columnAt48k = fed.display.Curve(0)->SamplesPerColumn();
  std::thread host([&] { feed.RequestHistoryReset(96000.0, 15.0, 21000.0); });
  host.join();
  EXPECT_EQ(fed.display.Curve(0)->SamplesPerColumn(), columnAt48k) << "nothing happens before the poll";
  feed.Poll();
  EXPECT_DOUBLE_EQ(fed.display.Curve(0)->SamplesPerColumn(),
                   96000.0 / kRect.W() / fed.display.Curve(0)->Density());
  for (int c = 0; c < kCurves; ++c) EXPECT_EQ(fed.display.Curve(c)->WritePosition(), 0);
  for (int column = 0; column < fed.display.Curve(0)->RingSize(); ++column)
    ASSERT_EQ(fed.display.Curve(0)->Level(column), 0.0) << "the frames from before the reset are skipped";
}

// The audio side never allocates, whatever the display shows and however
// full the rings are.
TEST_F(FeedReplayTest, TheAudioSideNeverAllocatesInAnyMode) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  Displays d(plug, registry, 32768, 10);
  MeterFeed feed;
  feed.SetHistoryDisplay(&d.display);
  feed.SetTrail(&d.trail);
  FeedSink sink(feed);
  struct Mode {
    const char* name;
    std::function<void()> set;
  };
  const Mode modes[] = {
      {"closed", [&] { feed.SetShowsWaveforms(false); }},
      {"analyser", [&] { feed.SetShowsWaveforms(true); }},
      {"waveforms", [&] { d.display.SetValueFromHost(0.0); }},
      {"paused", [&] { d.display.SetPaused(true); }},
      {"hidden",
       [&] {
         d.display.SetPaused(false);
         d.display.SetHidden(true);
       }},
      {"analyser again",
       [&] {
         d.display.SetHidden(false);
         d.display.SetValueFromHost(1.0);
       }},
  };
  long n = 0;
  for (const Mode& m : modes) {
    m.set();
    feed.Poll();
    long count = 0;
    {
      alloccount::AllocationScope scope;
      // Past a ring's length without a poll: the rings fill and drop.
      Render(n, n + 70000, sink);
      for (int i = 0; i < 5000; ++i) feed.TrailPoint(0.2, 0.8, 0.5);
      count = scope.Count();
    }
    n += 70000;
    EXPECT_EQ(count, 0) << m.name;
  }
  EXPECT_GT(feed.Dropped().history, 0u);
  EXPECT_GT(feed.Dropped().spectrum, 0u);
  EXPECT_GT(feed.Dropped().trail, 0u);
}

// NaN, infinities and absurd sizes from a broken block: nothing crashes,
// and once the burst has passed the displays read as if it had been silence.
TEST_F(FeedReplayTest, BrokenNumbersNeverStickInTheDisplays) {
  HeadlessEditor editor = MakeHeadlessEditor(&plug, 1280, 720, 30);
  Displays fed(plug, registry, 4096, 4, editor.canvas.get()), clean(plug, registry);
  MeterFeed feed;
  Attach(feed, fed);
  editor.graphics->AddBackgroundPanel({255, 0, 0, 0});
  editor.graphics->AddControl(&fed.display);
  editor.graphics->AddControl(&fed.trail);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double broken[] = {nan, inf, -inf, 1e300};
  FeedSink sink(feed);
  DirectSink reference(clean.display, clean.trail);
  constexpr long kBurst = 20000, kLength = 300, kEnd = 60000;
  Render(0, kBurst, sink);
  Render(0, kBurst, reference);
  {
    const ScopedBlockFloatingPointMode fpMode;
    for (long n = kBurst; n < kBurst + kLength; ++n) {
      const double b = broken[n % 4], finite = std::isfinite(b) ? b : 0.0;
      feed.HistoryFrame(b, b, b, b, b, nan);
      feed.SpectrumSample(b);
      clean.display.PushFrame(finite, finite, finite, finite, finite, 0.0);
      clean.display.Frames().Push(finite);
      if (n % 50 == 0) {
        feed.TrailPoint(b, -b, std::isfinite(b) ? 0.5 : b);
        clean.trail.Feed(std::isfinite(b) ? b : 0.5, std::isfinite(b) ? -b : 0.5,
                         std::isfinite(b) ? 0.5 : 0.0);
      }
    }
  }
  feed.Poll();
  plug.AttachEditor(editor.graphics.get());
  editor.graphics->PaintDirty({0, 0, 1280, 720});  // the analyser, straight after the burst
  fed.display.SetValueFromHost(0.0);
  clean.display.SetValueFromHost(0.0);
  editor.graphics->PaintDirty({0, 0, 1280, 720});  // and the waveforms
  fed.display.SetValueFromHost(1.0);
  clean.display.SetValueFromHost(1.0);
  Render(kBurst + kLength, kEnd, sink);
  Render(kBurst + kLength, kEnd, reference);
  feed.Poll();
  editor.graphics->PaintDirty({0, 0, 1280, 720});
  plug.AttachEditor(nullptr);
  // The displays are the test's own: the editor gives them back.
  for (int index : {1, 2}) editor.graphics->ReplaceControl(index, new IPanelControl(&plug, {0, 0, 1, 1}, {}));

  // The history curves took 0 for every broken value (the sizes beyond a
  // float included), the spectrum too once the frames moved on.
  for (int c = 0; c < kCurves; ++c)
    for (int column = 0; column < fed.display.Curve(c)->RingSize(); ++column)
      ASSERT_TRUE(std::isfinite(fed.display.Curve(c)->Level(column))) << c << " " << column;
  ExpectSameHistory(fed.display, clean.display);
  ExpectSameSpectrum(fed.display, clean.display);
  ExpectSameTrail(fed.trail, clean.trail);
  for (int i = 0; i < gFFTAnalyzer::kCurves; ++i)
    for (double v : fed.display.Analyser().CurveAt(i).values)
      ASSERT_TRUE(std::isfinite(v)) << "analyser curve " << i;
}

}  // namespace
}  // namespace tessaro
