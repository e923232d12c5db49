// The editor's side of the display feed, and the set of meter controls it
// drives.
//
// The data goes one way. The audio thread only writes into records and rings
// this feed owns, allocated at construction: it never calls into a control,
// never waits and never allocates.
// - PublishMeters stores the end-of-block levels in a single-writer
//   sequence-counted record of relaxed atomics.
// - HistoryFrame writes the six per-sample values of the history display
//   into a ring of floats, SpectrumSample the analyser's mono samples into a
//   ring of doubles, TrailPoint the character trail's points into a third
//   ring (a run of bypassed samples, TrailIdle, becomes one entry with a
//   count, written when the run ends or the block does).
// - A ring that is full drops what comes and counts it; the editor then
//   starts afresh from the newest data instead of catching up.
//
// Poll, on every editor timer tick, replays the rings into the controls
// (followers and columns of the history curves, framing, windowing and
// transforms of the analyser, the trail's smoothing), in the audio thread's
// floating-point mode so the numbers come out as they would have there, and
// shows a new publication in the meters. A publication already shown is not
// shown again, so a readout cleared by a click is not refilled from a stale
// copy.
//
// While no editor is open, or the history display is hidden, the audio
// thread's answers (ShowsWaveforms, and whether the analyser wants samples)
// are false, so the processing loop skips the per-sample display work.
// Those answers are atomics here, refreshed by the editor whenever the
// display changes what it wants.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "meters/DisplayFeed.h"
#include "meters/FeedRing.h"

namespace tessaro {

class IControl;
class IMeter;
class IMeterBar;
class IMeterRange;
class ITextVU;
class IXYDisplay;
class FFTWaveSwitcher;
class vuLines;
class ZeroRegistry;

// Pointers to the meter controls of the editor layout; any may be null (a
// test or a reduced layout). The graphics core owns the controls. Every
// operation runs under the editor lock.
struct MeterControls {
  std::array<IMeter*, 2> viewMeter{};        // reduction / input / distortion meters
  std::array<IMeterRange*, 2> inputBand{};   // input RMS..peak, shown in INPUT only
  std::array<IMeterBar*, 2> viewMarker{};    // their slow peak markers
  std::array<IMeter*, 2> outputMeter{};
  std::array<IMeterRange*, 2> outputBand{};  // output RMS..peak
  std::array<IMeterBar*, 2> outputMarker{};
  std::array<ITextVU*, 2> outputReadout{};
  std::array<ITextVU*, 2> viewReadout{};
  vuLines* viewScale = nullptr;
  vuLines* outputScale = nullptr;
  vuLines* historyFine = nullptr;
  vuLines* historyCoarse = nullptr;
  IControl* learnLed = nullptr;
  IControl* ispIndicator = nullptr;
  // Where the Meter View change sends its reset of the readouts.
  ZeroRegistry* registry = nullptr;

  // One publication into the controls: levels to the bars, markers and
  // readouts, the two levels of each band. Values must already be finite.
  void Show(const MeterPublication& p) const;
  // dB Scale: the bottom of every meter, marker, band and scale.
  void SetDbScale(double db) const;
  // Meter Type: the scales' tops follow the type's offset (the view scale
  // only while the view is INPUT); the history scales swap for EBU and both
  // hide while the history display shows the spectrum.
  void SetMeterType(int meterType, int meterView, bool spectrumShown) const;
  // Meter View: reversal, colour and reduction mode of the view meters,
  // markers and readouts; the input bands show in INPUT only; the view
  // scale's top follows; then the fast output peaks and readouts reset.
  void SetMeterView(int meterView, int meterType) const;
};

class MeterFeed final : public DisplayFeed {
 public:
  static constexpr int kDefaultFramesPerSecond = 30;
  // Ring sizes (powers of two). The history and spectrum rings hold 341 ms
  // at 192 kHz, several ticks of the slowest editor (20 fps) plus a large
  // host block; the trail ring holds a point per tick and an idle run per
  // block for far longer.
  static constexpr int kHistoryRingLog2 = 16;
  static constexpr int kSpectrumRingLog2 = 16;
  static constexpr int kTrailRingLog2 = 12;

  // One history frame as the ring holds it, in the order HistoryFrame takes
  // the values. Floats: the curves' followers run in float anyway; the overs
  // value is rounded towards zero, so a level reaching the overs row's
  // threshold still reaches it.
  struct HistoryRecord {
    float output, second, input, reduce, isp, over;
  };
  struct TrailRecord {
    double x, y, level;
    std::uint32_t times;
  };
  // Items the audio thread dropped because a ring was full, ever; or waiting.
  struct RingCounts {
    std::uint64_t history = 0, spectrum = 0, trail = 0;
  };

  explicit MeterFeed(int framesPerSecond = kDefaultFramesPerSecond);
  ~MeterFeed() override;
  MeterFeed(const MeterFeed&) = delete;
  MeterFeed& operator=(const MeterFeed&) = delete;

  // Audio thread; never allocates.
  int FramesPerSecond() const noexcept override;
  // Audio thread; never allocates. True while the editor is open and its
  // history display is shown: the per-sample frames are wanted.
  bool ShowsWaveforms() const noexcept override;
  // Audio thread; never allocates: a point for the character trail, and
  // the centre point while bypassed, which lets the trail fade out.
  void TrailPoint(double x, double y, double level) noexcept override;
  void TrailIdle() noexcept override;
  // Audio thread; never allocate: the per-sample values of the history
  // display and the analyser, written while they are wanted.
  void HistoryFrame(double output, double second, double input, double reduce, double isp,
                    double over) noexcept override;
  void SpectrumSample(double sample) noexcept override;
  // Audio thread, once per block; never waits, locks or allocates.
  void PublishMeters(const MeterPublication& values) noexcept override;
  // Any thread: whether SpectrumSample takes samples now.
  bool FeedsAnalyser() const noexcept { return spectrumOn_.load(std::memory_order_relaxed); }

  // Editor thread: the frame rate the editor redraws at (the configuration
  // may choose 20 to 200); out-of-range rates are clamped.
  void SetFramesPerSecond(int framesPerSecond) noexcept;
  // Editor thread: true while the editor window is open, so the per-sample
  // display work costs nothing while nobody looks.
  void SetShowsWaveforms(bool shows) noexcept;
  // Editor thread: the history display the frames and samples go to (null:
  // none). What the rings hold for an earlier one is dropped.
  void SetHistoryDisplay(FFTWaveSwitcher* display) noexcept;
  // Editor thread: the trail the points go to; null drops them.
  void SetTrail(IXYDisplay* trail) noexcept;

  // Editor thread: the controls Poll drives (replaces any earlier set).
  void SetControls(const MeterControls& controls) noexcept { controls_ = controls; }
  const MeterControls& Controls() const noexcept { return controls_; }

  // The thread that changes the history display (the editor's): what it
  // wants now, frames for its waveforms and samples for its analyser. The
  // display calls it itself; never allocates.
  void SetDisplayWants(bool history, bool analyser) noexcept;
  // Any thread: the editor skips the history frames and spectrum samples
  // written so far (a display reset: they belong to what it showed before).
  // Never waits.
  void DiscardPending() noexcept;
  // Any thread: the same for the spectrum samples only (new analysis frames).
  void DiscardPendingSpectrum() noexcept;
  // Any thread: the next Poll resets the history display on the editor
  // thread, with the sample rate (and analyser range, when both are given),
  // and skips what was written before. Never waits.
  void RequestHistoryReset(double sampleRate, double lowHz = -1.0, double highHz = -1.0) noexcept;

  // Editor thread: a consistent copy of the latest publication with every
  // non-finite value replaced by 0. False when nothing was published yet or
  // the writer kept the record busy through every retry (the caller keeps
  // its previous frame). Never allocates.
  bool Latest(MeterPublication& out, std::uint32_t* sequence = nullptr) const noexcept;
  // Editor thread, on every timer tick (the plug-in lock not needed): replays
  // what the rings hold into the controls and shows a publication that
  // arrived since the last poll; true when it did. Never allocates.
  bool Poll();
  // Editor thread: the ring replay of Poll alone.
  void Drain() noexcept;
  // How many publications were written (wraps).
  std::uint32_t Publications() const noexcept { return sequence_.load(std::memory_order_acquire) / 2; }
  // Any thread: what the rings dropped, and what waits in them.
  RingCounts Dropped() const noexcept;
  RingCounts Backlog() const noexcept;
  // How many items each ring holds.
  RingCounts Capacity() const noexcept;

 private:
  static constexpr int kFields = static_cast<int>(sizeof(MeterPublication) / sizeof(double));
  static_assert(sizeof(MeterPublication) == kFields * sizeof(double), "the publication is a record of doubles");
  static_assert(std::atomic<double>::is_always_lock_free, "the feed needs lock-free doubles");

  void FlushIdleRun() noexcept;
  // The answers to the audio thread from what the editor and display want.
  void UpdateAnswers() noexcept;
  void ApplyResetRequest();

  // Even while the record is stable, odd while the audio thread writes it.
  std::atomic<std::uint32_t> sequence_{0};
  // The record, written by the audio thread and read by the editor thread.
  std::array<std::atomic<double>, kFields> fields_{};
  std::atomic<int> framesPerSecond_;
  // Written by the editor side, read by the audio thread.
  std::atomic<bool> historyOn_{false};
  std::atomic<bool> spectrumOn_{false};
  std::atomic<bool> trailOn_{false};
  // The rings: the audio thread writes, the editor thread reads.
  FeedRing<HistoryRecord> history_;
  FeedRing<double> spectrum_;
  FeedRing<TrailRecord> trail_;
  // Audio thread only: bypassed samples not yet written to the trail ring.
  std::uint32_t idleRun_ = 0;
  // A history reset asked for from any thread, done by Poll.
  std::atomic<std::uint32_t> resetRequests_{0};
  std::atomic<double> resetRate_{0.0}, resetLow_{-1.0}, resetHigh_{-1.0};
  // What the editor and the display want, from whichever thread changes them.
  std::atomic<bool> editorOpen_{false};
  std::atomic<bool> displayHistory_{false};
  std::atomic<bool> displayAnalyser_{false};
  std::atomic<bool> trailAttached_{false};
  // Editor thread only.
  std::uint32_t resetsDone_ = 0;
  std::uint32_t shownSequence_ = 0;
  FFTWaveSwitcher* display_ = nullptr;
  IXYDisplay* trailControl_ = nullptr;
  MeterControls controls_;
};

}  // namespace tessaro
