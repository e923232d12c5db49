#include "dsp/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro {

TruePeakDesign TruePeakDesignFor(double fs) noexcept {
  // The same span of time at every rate: more input samples at the higher
  // rates, fewer sub-samples where the input already resolves the waveform.
  // Beta 5 keeps the transition about as narrow as the meters' own filters;
  // longer filters or a wider window read content near Nyquist differently
  // from them, by up to 0.25 dB either way on noise and clipped sines.
  if (fs < 49000.0) return {8, 12, 5.0};
  return {4, 24, 5.0};
}

int TruePeakDelaySamples(double fs) noexcept { return TruePeakDesignFor(fs).tapsPerPhase / 2 - 1; }

int FIRLatencySamples(int upTaps, int upStages, int downTaps, int downStages, int factor) {
  const int cu = ((upTaps - 1) / 2 - 1) / 2;
  const int d = ((downTaps - 1) / 2 - 1) / 2;
  return cu + cu % 2 + (upStages >= 2 ? upStages : 0) + d + d % 2 + (downStages >= 2 ? downStages : 0) -
         (factor > 15 ? 1 : 0) - (factor > 31 ? 1 : 0);
}

int FIRLatencySamples(const FIRUpsampler& up, const FIRDownsampler& down) {
  const int upTaps = up.NumStages() > 0 ? up.Stage(0).NumTaps() : 1;
  const int downTaps = down.NumStages() > 0 ? down.Stage(0).NumTaps() : 1;
  return FIRLatencySamples(upTaps, up.NumStages(), downTaps, down.NumStages(), up.Factor());
}

int IspDelayLength(double fs, int detectorDelay) {
  return static_cast<int>(std::floor(fs * 0.001 + 0.5)) + detectorDelay;
}

int IspDelayLength(double fs) { return IspDelayLength(fs, TruePeakDelaySamples(fs)); }

std::shared_ptr<const TruePeakKernel> DesignTruePeakKernel(double fs) {
  auto kernel = std::make_shared<TruePeakKernel>();
  const TruePeakDesign d = TruePeakDesignFor(fs);
  kernel->design = d;
  kernel->rate = fs;
  kernel->delay = TruePeakDelaySamples(fs);
  // F * P - 1 taps, symmetric about tap F * P / 2 - 1, which falls on the
  // last sub-sample: that phase is the input delayed by P / 2 - 1 samples,
  // and every other phase lies between it and the sample before.
  const int F = d.factor, P = d.tapsPerPhase;
  const int count = F * P - 1;
  const double centre = (count - 1) / 2.0;
  std::vector<double> h(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double k = (i - centre) / F;  // in input samples
    const double sinc = k == 0.0 ? 1.0 : std::sin(std::numbers::pi * k) / (std::numbers::pi * k);
    h[static_cast<std::size_t>(i)] = sinc * FIRWindowValue(FIRWindow::kKaiser, i, count, d.beta);
  }
  // Each phase on its own to unit gain at DC, so that no sub-sample reads a
  // steady level high or low.
  kernel->taps.assign(static_cast<std::size_t>(F * P), 0.0f);
  for (int j = 0; j < F; ++j) {
    double sum = 0.0;
    for (int i = j; i < count; i += F) sum += h[static_cast<std::size_t>(i)];
    // Tap j + F m of sub-sample j multiplies the input m samples before the
    // newest, which sits at row P - 1 - m of the oldest-first window.
    for (int m = 0, i = j; i < count; ++m, i += F)
      kernel->taps[static_cast<std::size_t>((P - 1 - m) * F + j)] =
          static_cast<float>(h[static_cast<std::size_t>(i)] / sum);
  }
  return kernel;
}

void TruePeakDetector::Use(std::shared_ptr<const TruePeakKernel> kernel) {
  kernel_ = std::move(kernel);
  taps_ = kernel_->design.tapsPerPhase;
  factor_ = kernel_->design.factor;
  history_.resize(static_cast<std::size_t>(2 * taps_));
  Reset();
}

void TruePeakDetector::Reset() noexcept {
  std::fill(history_.begin(), history_.end(), 0.0f);
  pos_ = 0;
}

float TruePeakDetector::PeakAnyFactor(const float* k, const float* h, int taps) const noexcept {
  float peak = 0.0f;
  for (int j = 0; j < factor_; ++j) {
    float acc = 0.0f;
    for (int m = 0; m < taps; ++m) acc += k[m * factor_ + j] * h[m];
    peak = std::max(peak, std::fabs(acc));
  }
  return peak;
}

}  // namespace tessaro
