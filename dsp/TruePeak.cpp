#include "dsp/TruePeak.h"

#include <immintrin.h>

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
  SelectIsa(FIRBestKernel());
  Reset();
}

void TruePeakDetector::Reset() noexcept {
  std::fill(history_.begin(), history_.end(), 0.0f);
  pos_ = 0;
}

namespace {

// Any factor, one sub-sample at a time.
float PeakAnyFactor(const float* k, const float* h, int taps, int factor) noexcept {
  float peak = 0.0f;
  for (int j = 0; j < factor; ++j) {
    float acc = 0.0f;
    for (int m = 0; m < taps; ++m) acc += k[m * factor + j] * h[m];
    peak = std::max(peak, std::fabs(acc));
  }
  return peak;
}

// The largest magnitude among four lanes; maxps answers its second operand
// when the first is NaN, so a NaN sum is passed over and the peak, starting
// at 0, never becomes one.
inline float LargestMagnitude(__m128 peak, __m128 sums) noexcept {
  peak = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), sums), peak);
  peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
  peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
  return _mm_cvtss_f32(peak);
}

// F sub-samples (a multiple of 4) in F/4 registers of four lanes: every lane
// sums its products in tap order, as PeakAnyFactor does.
template <int F>
float PeakSSE(const float* k, const float* h, int taps, int) noexcept {
  static_assert(F % 4 == 0);
  constexpr int kVectors = F / 4;
  __m128 acc[kVectors];
  for (__m128& a : acc) a = _mm_setzero_ps();
  for (int m = 0; m < taps; ++m, k += F) {
    const __m128 x = _mm_set1_ps(h[m]);
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(_mm_loadu_ps(k + 4 * v), x));
  }
  __m128 peak = _mm_setzero_ps();
  for (int v = 0; v + 1 < kVectors; ++v) peak = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), acc[v]), peak);
  return LargestMagnitude(peak, acc[kVectors - 1]);
}

// Eight sub-samples in one AVX register. Multiplies and adds stay separate
// and in tap order, so every lane gives PeakAnyFactor's sum exactly.
__attribute__((target("avx2"))) float PeakAVX2x8(const float* k, const float* h, int taps, int) noexcept {
  __m256 acc = _mm256_setzero_ps();
  for (int m = 0; m < taps; ++m, k += 8)
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(k), _mm256_broadcast_ss(h + m)));
  const __m128 low =
      _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), _mm256_castps256_ps128(acc)), _mm_setzero_ps());
  return LargestMagnitude(low, _mm256_extractf128_ps(acc, 1));
}

}  // namespace

void TruePeakDetector::ProcessBlock(const double* x, int n, double* peaks) noexcept {
  constexpr int kPiece = 64;
  constexpr int kLongestWindow = 32;
  const int taps = taps_;
  if (taps > kLongestWindow) {
    for (int i = 0; i < n; ++i) peaks[i] = Process(x[i]);
    return;
  }
  const float* kernel = kernel_->taps.data();
  while (n > 0) {
    const int m = std::min(n, kPiece);
    // The window of every input of the piece, oldest first: the taps - 1
    // inputs before it, then the piece.
    float line[kLongestWindow - 1 + kPiece];
    std::copy_n(history_.data() + pos_ + 1, taps - 1, line);
    for (int i = 0; i < m; ++i) line[taps - 1 + i] = static_cast<float>(x[i]);
    for (int i = 0; i < m; ++i) peaks[i] = peak_(kernel, line + i, taps, factor_);
    // The history as m calls of Process would leave it.
    pos_ = (pos_ + m) % taps;
    for (int r = 0; r < taps; ++r) {
      const int at = (pos_ + r) % taps;
      history_[static_cast<std::size_t>(at)] = line[m - 1 + r];
      history_[static_cast<std::size_t>(at + taps)] = history_[static_cast<std::size_t>(at)];
    }
    x += m;
    peaks += m;
    n -= m;
  }
}

void TruePeakDetector::SelectIsa(FIRKernelIsa isa) noexcept {
  if (!FIRKernelSupported(isa)) isa = FIRBestKernel();
  const bool avx2 = isa == FIRKernelIsa::kAVX2;
  if (isa != FIRKernelIsa::kScalar && factor_ == 8) {
    peak_ = avx2 ? &PeakAVX2x8 : &PeakSSE<8>;
  } else if (isa != FIRKernelIsa::kScalar && factor_ == 4) {
    peak_ = &PeakSSE<4>;  // one register already
  } else {
    peak_ = &PeakAnyFactor;
  }
}

}  // namespace tessaro
