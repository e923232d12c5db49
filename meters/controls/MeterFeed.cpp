#include "meters/controls/MeterFeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/FloatingPointMode.h"
#include "meters/ZeroObject.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/IMeter.h"
#include "meters/controls/ITextVU.h"
#include "meters/controls/IXYDisplay.h"
#include "meters/controls/vuLines.h"

namespace tessaro {
namespace {

constexpr int kMinFramesPerSecond = 20;
constexpr int kMaxFramesPerSecond = 200;
// A block writes the record in well under a microsecond; a reader that hits
// it mid-write this often in a row gives up for this frame.
constexpr int kReadAttempts = 16;

// A float no further from zero than v: a level at or above a threshold that
// floats hold exactly (the overs row's 1.0) stays at or above it.
float TowardsZero(double v) noexcept {
  float f = static_cast<float>(v);
  if (std::fabs(f) > std::fabs(v)) f = std::nextafter(f, 0.0f);
  return f;
}

template <class Control, class Fn>
void Each(const std::array<Control*, 2>& controls, Fn fn) {
  for (Control* c : controls) {
    if (c) fn(*c);
  }
}

}  // namespace

// --- MeterControls ---

void MeterControls::Show(const MeterPublication& p) const {
  for (int c = 0; c < 2; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (viewMeter[i]) viewMeter[i]->SetValueFromHost(p.reduceMeter[c]);
    if (viewMarker[i]) viewMarker[i]->SetValueFromHost(p.reduceBar[c]);
    if (inputBand[i]) inputBand[i]->SetRange(p.inPeak[c], p.inRms[c]);
    if (outputMeter[i]) outputMeter[i]->SetValueFromHost(p.outMeter[c]);
    if (outputMarker[i]) outputMarker[i]->SetValueFromHost(p.outBar[c]);
    if (outputBand[i]) outputBand[i]->SetRange(p.outPeak[c], p.outRms[c]);
    if (outputReadout[i]) outputReadout[i]->SetValueFromHost(p.outReadout[c]);
    if (viewReadout[i]) viewReadout[i]->SetValueFromHost(p.viewReadout[c]);
  }
  if (learnLed) learnLed->SetValueFromHost(std::clamp(p.learnLed, 0.0, 1.0));
  if (ispIndicator) ispIndicator->SetValueFromHost(std::clamp(p.ispIndicator, 0.0, 1.0));
}

void MeterControls::SetDbScale(double db) const {
  for (const auto& meters : {viewMeter, outputMeter}) Each(meters, [db](IMeter& m) { m.SetMinDb(db); });
  for (const auto& markers : {viewMarker, outputMarker}) Each(markers, [db](IMeterBar& m) { m.SetMinDb(db); });
  for (const auto& bands : {inputBand, outputBand}) Each(bands, [db](IMeterRange& b) { b.SetMinDb(db); });
  for (vuLines* scale : {viewScale, outputScale, historyFine, historyCoarse}) {
    if (scale) scale->SetMinDb(db);
  }
}

void MeterControls::SetMeterType(int meterType, int meterView, bool spectrumShown) const {
  const double offset = MeterScaleOffset(meterType);
  if (viewScale) viewScale->SetMaxDb(meterView == kViewInput ? offset : 0.0);
  for (vuLines* scale : {outputScale, historyFine, historyCoarse}) {
    if (scale) scale->SetMaxDb(offset);
  }
  const bool ebu = meterType == kMeterEbu;
  if (historyFine) historyFine->SetHidden(spectrumShown || ebu);
  if (historyCoarse) historyCoarse->SetHidden(spectrumShown || !ebu);
}

void MeterControls::SetMeterView(int meterView, int meterType) const {
  const bool reduction = meterView != kViewInput;
  const IColour colour = ViewMeterColour(meterView);
  Each(viewMeter, [&](IMeter& m) {
    m.SetReversed(reduction);
    m.SetColour(colour);
  });
  Each(viewMarker, [&](IMeterBar& m) { m.SetReversed(reduction); });
  Each(viewReadout, [&](ITextVU& r) { r.SetReductionMode(reduction); });
  Each(inputBand, [&](IMeterRange& b) { b.SetHidden(reduction); });
  if (viewScale) viewScale->SetMaxDb(reduction ? 0.0 : MeterScaleOffset(meterType));
  if (registry) registry->ResetGroup(kResetGroupOutputPeak);
}

// --- MeterFeed ---

MeterFeed::MeterFeed(int framesPerSecond)
    : framesPerSecond_(std::clamp(framesPerSecond, kMinFramesPerSecond, kMaxFramesPerSecond)),
      history_(kHistoryRingLog2),
      spectrum_(kSpectrumRingLog2),
      trail_(kTrailRingLog2) {}

MeterFeed::~MeterFeed() {
  if (display_) display_->SetFeed(nullptr);
}

int MeterFeed::FramesPerSecond() const noexcept { return framesPerSecond_.load(std::memory_order_relaxed); }

bool MeterFeed::ShowsWaveforms() const noexcept { return historyOn_.load(std::memory_order_relaxed); }

void MeterFeed::HistoryFrame(double output, double second, double input, double reduce, double isp,
                             double over) noexcept {
  if (!historyOn_.load(std::memory_order_relaxed)) return;
  history_.Write({static_cast<float>(output), static_cast<float>(second), static_cast<float>(input),
                  static_cast<float>(reduce), static_cast<float>(isp), TowardsZero(over)});
}

void MeterFeed::SpectrumSample(double sample) noexcept {
  if (spectrumOn_.load(std::memory_order_relaxed)) spectrum_.Write(sample);
}

void MeterFeed::TrailPoint(double x, double y, double level) noexcept {
  if (!trailOn_.load(std::memory_order_relaxed)) return;
  FlushIdleRun();
  trail_.Write({x, y, level, 1});
}

void MeterFeed::TrailIdle() noexcept {
  if (trailOn_.load(std::memory_order_relaxed)) ++idleRun_;
}

void MeterFeed::FlushIdleRun() noexcept {
  if (idleRun_ == 0) return;
  if (trailOn_.load(std::memory_order_relaxed)) trail_.Write({0.5, 0.5, 0.0, idleRun_});
  idleRun_ = 0;
}

void MeterFeed::SetFramesPerSecond(int framesPerSecond) noexcept {
  framesPerSecond_.store(std::clamp(framesPerSecond, kMinFramesPerSecond, kMaxFramesPerSecond),
                         std::memory_order_relaxed);
}

void MeterFeed::SetShowsWaveforms(bool shows) noexcept {
  editorOpen_.store(shows, std::memory_order_relaxed);
  UpdateAnswers();
}

void MeterFeed::SetHistoryDisplay(FFTWaveSwitcher* display) noexcept {
  if (display_ && display_ != display) display_->SetFeed(nullptr);
  display_ = display;
  if (display)
    display->SetFeed(this);  // it tells what it wants
  else
    SetDisplayWants(false, false);
  DiscardPending();
}

void MeterFeed::SetTrail(IXYDisplay* trail) noexcept {
  trailControl_ = trail;
  trailAttached_.store(trail != nullptr, std::memory_order_relaxed);
  UpdateAnswers();
}

void MeterFeed::SetDisplayWants(bool history, bool analyser) noexcept {
  displayHistory_.store(history, std::memory_order_relaxed);
  displayAnalyser_.store(analyser, std::memory_order_relaxed);
  UpdateAnswers();
}

void MeterFeed::UpdateAnswers() noexcept {
  const bool open = editorOpen_.load(std::memory_order_relaxed);
  const bool history = open && displayHistory_.load(std::memory_order_relaxed);
  historyOn_.store(history, std::memory_order_relaxed);
  spectrumOn_.store(history && displayAnalyser_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  trailOn_.store(open && trailAttached_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void MeterFeed::DiscardPending() noexcept {
  history_.SkipWritten();
  spectrum_.SkipWritten();
}

void MeterFeed::DiscardPendingSpectrum() noexcept { spectrum_.SkipWritten(); }

void MeterFeed::RequestHistoryReset(double sampleRate, double lowHz, double highHz) noexcept {
  resetRate_.store(sampleRate, std::memory_order_relaxed);
  resetLow_.store(lowHz, std::memory_order_relaxed);
  resetHigh_.store(highHz, std::memory_order_relaxed);
  resetRequests_.fetch_add(1, std::memory_order_release);
  DiscardPending();
}

void MeterFeed::ApplyResetRequest() {
  const std::uint32_t requests = resetRequests_.load(std::memory_order_acquire);
  if (requests == resetsDone_) return;
  resetsDone_ = requests;
  if (!display_) return;
  // Reset drops what the rings hold up to now: it was written for the
  // display as it was.
  display_->Reset();
  display_->SetSampleRate(resetRate_.load(std::memory_order_relaxed),
                          resetLow_.load(std::memory_order_relaxed),
                          resetHigh_.load(std::memory_order_relaxed));
}

MeterFeed::RingCounts MeterFeed::Dropped() const noexcept {
  return {history_.Dropped(), spectrum_.Dropped(), trail_.Dropped()};
}

MeterFeed::RingCounts MeterFeed::Backlog() const noexcept {
  return {history_.Backlog(), spectrum_.Backlog(), trail_.Backlog()};
}

MeterFeed::RingCounts MeterFeed::Capacity() const noexcept {
  return {history_.Capacity(), spectrum_.Capacity(), trail_.Capacity()};
}

void MeterFeed::PublishMeters(const MeterPublication& values) noexcept {
  // The end of a block ends a run of bypassed samples for the trail too.
  FlushIdleRun();
  double raw[kFields];
  std::memcpy(raw, &values, sizeof raw);
  // Single writer: only this thread changes the counter, so a plain
  // load-and-store pair is enough to make it odd for the duration.
  const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  // Release stores (free on x86): a reader that sees any new field also sees
  // the odd count, without a fence the thread sanitizer cannot follow.
  for (int i = 0; i < kFields; ++i) fields_[static_cast<std::size_t>(i)].store(raw[i], std::memory_order_release);
  sequence_.store(s + 2, std::memory_order_release);
}

bool MeterFeed::Latest(MeterPublication& out, std::uint32_t* sequence) const noexcept {
  double raw[kFields];
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before == 0) return false;
    if (before & 1u) continue;
    // Acquire loads keep the second look at the count after every field.
    for (int i = 0; i < kFields; ++i) raw[i] = fields_[static_cast<std::size_t>(i)].load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    // A broken block may publish NaN or infinity; the meters show the floor.
    for (double& v : raw) v = FiniteLevel(v);
    std::memcpy(&out, raw, sizeof raw);
    if (sequence) *sequence = before;
    return true;
  }
  return false;
}

void MeterFeed::Drain() noexcept {
  // The followers and transforms run in the mode the audio thread runs in
  // (denormals flushed), so they come out as they would have there, and a
  // decaying follower never crawls through denormal arithmetic.
  const ScopedBlockFloatingPointMode fpMode;
  {
    const auto points = trail_.Readable();
    if (trailControl_)
      for (std::size_t i = 0; i < points.Size(); ++i) {
        const TrailRecord& r = points[i];
        trailControl_->Feed(r.x, r.y, r.level, r.times);
      }
    trail_.Consume(points.Size());
  }
  {
    const auto frames = history_.Readable();
    if (display_)
      for (std::size_t i = 0; i < frames.Size(); ++i) {
        const HistoryRecord& r = frames[i];
        display_->PushFrame(r.output, r.second, r.input, r.reduce, r.isp, r.over);
      }
    history_.Consume(frames.Size());
  }
  {
    const auto samples = spectrum_.Readable();
    if (display_)
      display_->PushSpectrum(samples.first, static_cast<int>(samples.firstCount), samples.second,
                             static_cast<int>(samples.secondCount));
    spectrum_.Consume(samples.Size());
  }
}

bool MeterFeed::Poll() {
  // Two threads changing what is wanted at once could leave a stale answer
  // behind; it lasts a tick at most.
  UpdateAnswers();
  ApplyResetRequest();
  Drain();
  if (trailControl_ && trailControl_->TakeChanged()) trailControl_->MarkDirty(false);
  if (display_) display_->Poll();
  MeterPublication p;
  std::uint32_t sequence = 0;
  if (!Latest(p, &sequence) || sequence == shownSequence_) return false;
  shownSequence_ = sequence;
  controls_.Show(p);
  return true;
}

}  // namespace tessaro
