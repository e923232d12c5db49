/*
 * Designs windowed-sinc half-band stages and runs them as 2^n resampler cascades. Design builds
 * the taps, splits them into reversed per-phase kernels in both precisions, sizes the doubled
 * history and picks the dot-product kernels; ShareDesign lets a second channel reuse that same
 * design object. DesignCascade designs every stage once for the largest factor, and SelectFactor
 * then chooses how many leading stages run and recomputes the latency. RunUp and RunDown carry
 * values through the active stages in the work buffers, and the pair paths run two channels of one
 * shared design through single pair-kernel calls.
 */
#include "dsp/FIRHalfband.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsp/TruePeak.h"

namespace tessaro {

namespace {

constexpr double kPi = std::numbers::pi;
// Taps below this no longer matter against a unit-sum kernel.
constexpr double kFlush = 0x1p-54;
// A hair under unity, so a full-scale DC input cannot come out above full scale.
constexpr double kGain = 0.99999;

// Non-finite values are zeroed too, so a NaN or infinity from the sinc or the window never reaches
// a tap.
double Flushed(double v) { return (!std::isfinite(v) || std::fabs(v) < kFlush) ? 0.0 : v; }

// What Stage() answers past the last stage. Built when the library loads: as
// a function's static it was built on the first call, which may come from
// the audio thread, and registering its destructor there can allocate.
const FIRHalfbandStage kEmptyStage;

}  // namespace

double FIRBesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;  // (x/2)^m / m!
  // term stays unsquared and gains a factor x/(2m) at each step; only its square is added, nine
  // terms after the leading 1.
  for (int m = 1; m <= 9; ++m) {
    term *= (x / 2.0) / m;
    sum += term * term;
  }
  return sum;
}

double FIRWindowValue(FIRWindow window, int i, int n, double beta) {
  // With fewer than two points there is no span to divide by, so the window is flat.
  if (n < 2) return 1.0;
  const double span = n - 1;
  switch (window) {
    case FIRWindow::kHann:
      return (1.0 - std::cos(2.0 * kPi * i / span)) / 2.0;
    case FIRWindow::kKaiser: {
      // r runs from -1 at i = 0 to +1 at i = n - 1, so Kaiser is 1 at the centre and 1/I0(beta) at
      // both ends.
      const double r = (2.0 * i - span) / span;
      return FIRBesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / FIRBesselI0(beta);
    }
  }
  return 1.0;
}

std::vector<double> DesignFIRHalfbandTaps(double cutoff, int tapRequest, FIRWindow window, double beta,
                                          bool up) {
  // The negated test also turns a NaN cutoff into 0.
  if (!(cutoff >= 0.0)) cutoff = 0.0;
  cutoff = std::min(cutoff, up ? 0.25 : 0.5);
  // A request of 81 becomes 82 and 1 becomes 2, so count is always odd, from 3 to 255, and centre
  // is a whole index: 41 for 83 taps.
  int n = std::clamp(tapRequest, 2, 254);
  n += n & 1;
  const int count = n + 1;
  const double centre = (count - 1) / 2.0;

  std::vector<double> h(static_cast<std::size_t>(count));
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double k = i - centre;
    // At k = 0 the ratio sin(2 pi c k)/k tends to 2 pi c; the missing 1/pi, like any other
    // constant scale, cancels in the normalisation below.
    const double sinc = k == 0.0 ? 2.0 * kPi * cutoff : std::sin(2.0 * kPi * cutoff * k) / k;
    const double v = Flushed(sinc * FIRWindowValue(window, i, count, beta));
    h[static_cast<std::size_t>(i)] = v;
    sum += v;
  }
  // A zero cutoff leaves nothing to normalise; a plain unit centre tap keeps the
  // stage a pure delay rather than a source of NaN.
  if (!(std::fabs(sum) > 0.0)) {
    std::fill(h.begin(), h.end(), 0.0);
    // count / 2 is the centre index, since count is odd.
    h[static_cast<std::size_t>(count / 2)] = 1.0;
    sum = 1.0;
  }
  // Dividing by sum can push tiny taps under kFlush, so they are flushed again, and scale corrects
  // the sum left after flushing.
  double normalised = 0.0;
  for (double& v : h) {
    v = Flushed(v / sum);
    normalised += v;
  }
  // Dividing by normalised / (2 * kGain) makes upsampler taps sum to 1.99998; for a downsampler,
  // dividing by normalised / kGain makes them sum to 0.99999.
  const double scale = normalised / (up ? 2.0 * kGain : kGain);
  for (double& v : h) v /= scale;
  return h;
}

const std::shared_ptr<const FIRHalfbandStage::Coefficients>& FIRHalfbandStage::NoDesign() {
  // An undesigned stage points here rather than at null, so NumTaps and the other queries read
  // empty vectors and give 0.
  static const std::shared_ptr<const Coefficients> kNone = std::make_shared<const Coefficients>();
  return kNone;
}

void FIRHalfbandStage::Design(double cutoff, int tapRequest, FIRWindow window, double beta, bool up) {
  auto c = std::make_shared<Coefficients>();
  c->cutoff = cutoff;
  c->taps = DesignFIRHalfbandTaps(cutoff, tapRequest, window, beta, up);
  const std::vector<double>& taps = c->taps;
  const int count = static_cast<int>(taps.size());
  // With 83 taps, half is 41 and the window 42; kernel0D[i] is taps[82 - 2i], running from
  // taps[82] down to taps[0], and kernel1D[i] for i >= 1 is taps[83 - 2i], from taps[81] down to
  // taps[1], after its leading zero.
  const int half = count / 2;  // count = 2 * half + 1
  if (up) {
    // Phase 0: taps 0, 2, ..., 2*half against x[m - half .. m]; phase 1: taps
    // 1, 3, ..., 2*half - 1 against x[m - half + 1 .. m], led by a zero.
    const int window = half + 1;
    c->kernel0D.assign(static_cast<std::size_t>(window), 0.0);
    c->kernel1D.assign(static_cast<std::size_t>(window), 0.0);
    for (int i = 0; i < window; ++i) {
      c->kernel0D[static_cast<std::size_t>(i)] = taps[static_cast<std::size_t>(2 * (half - i))];
      if (i > 0) c->kernel1D[static_cast<std::size_t>(i)] = taps[static_cast<std::size_t>(2 * (half - i) + 1)];
    }
  } else {
    // A downsampling stage reads every tap, reversed, so its window is the full tap count.
    c->kernel0D.assign(taps.rbegin(), taps.rend());
  }
  // The float kernels are copies of the double ones; for downsampling both kernel1 vectors stay
  // empty.
  c->kernel0F.assign(c->kernel0D.begin(), c->kernel0D.end());
  c->kernel1F.assign(c->kernel1D.begin(), c->kernel1D.end());
  // coef_ must be in place before SizeHistory, which sizes the history from kernel0D.
  coef_ = std::move(c);
  SizeHistory();
  UseKernel(FIRBestKernel());
  Reset();
}

void FIRHalfbandStage::ShareDesign(const FIRHalfbandStage& other) {
  // The design pointer is shared, not copied, and this is what PairsWith and SharesDesignWith
  // compare.
  coef_ = other.coef_;
  SizeHistory();
  UseKernel(other.kernel_);
  Reset();
}

void FIRHalfbandStage::SizeHistory() {
  // An upsampling stage reads half its taps per phase, a downsampling one all.
  window_ = static_cast<int>(coef_->kernel0D.size());
  // The history is twice the window, so history + pos_ always has window_ values ahead of it
  // without wrapping.
  historyD_.assign(static_cast<std::size_t>(2 * window_), 0.0);
  historyF_.assign(static_cast<std::size_t>(2 * window_), 0.0f);
}

void FIRHalfbandStage::UseKernel(FIRKernelIsa isa) noexcept {
  kernel_ = FIRKernelSupported(isa) ? isa : FIRBestKernel();
  dotD_ = FIRDotKernelDouble(kernel_);
  dotF_ = FIRDotKernelFloat(kernel_);
  dotPairD_ = FIRDotPairKernelDouble(kernel_);
  dotPairF_ = FIRDotPairKernelFloat(kernel_);
}

void FIRHalfbandStage::Reset() noexcept {
  std::fill(historyD_.begin(), historyD_.end(), 0.0);
  std::fill(historyF_.begin(), historyF_.end(), 0.0f);
  pos_ = 0;
}

std::size_t FIRHalfbandStage::HistoryBytes() const noexcept {
  return historyD_.capacity() * sizeof(double) + historyF_.capacity() * sizeof(float);
}

std::size_t FIRHalfbandStage::DesignBytes() const noexcept {
  const Coefficients& c = *coef_;
  return sizeof(Coefficients) + (c.taps.capacity() + c.kernel0D.capacity() + c.kernel1D.capacity()) * sizeof(double) +
         (c.kernel0F.capacity() + c.kernel1F.capacity()) * sizeof(float);
}

std::vector<double> FIRHalfbandStage::Phase(int p) const {
  std::vector<double> phase;
  const std::vector<double>& taps = coef_->taps;
  // Only the low bit of p counts: any odd p gives the odd taps.
  for (std::size_t i = static_cast<std::size_t>(p & 1); i < taps.size(); i += 2) phase.push_back(taps[i]);
  return phase;
}

// After a push and an advance, history[pos_ .. pos_ + window_) holds the last
// window_ inputs, oldest first.
void FIRHalfbandStage::Upsample(double x, double* out) noexcept {
  Push(historyD_, x);
  Advance();
  const double* w = historyD_.data() + pos_;
  // Both phases read the same window; kernel1D's leading zero drops the oldest value, so phase 1
  // uses one input fewer.
  dotPairD_(coef_->kernel0D.data(), w, coef_->kernel1D.data(), w, window_, out, out + 1);
}

void FIRHalfbandStage::Upsample(float x, float* out) noexcept {
  Push(historyF_, x);
  Advance();
  const float* w = historyF_.data() + pos_;
  dotPairF_(coef_->kernel0F.data(), w, coef_->kernel1F.data(), w, window_, out, out + 1);
}

double FIRHalfbandStage::Downsample(double first, double second) noexcept {
  Push(historyD_, first);
  Advance();
  const double y = dotD_(coef_->kernel0D.data(), historyD_.data() + pos_, window_);
  // The second input only enters the history; the next call's dot product reads it.
  Push(historyD_, second);
  Advance();
  return y;
}

float FIRHalfbandStage::Downsample(float first, float second) noexcept {
  Push(historyF_, first);
  Advance();
  const float y = dotF_(coef_->kernel0F.data(), historyF_.data() + pos_, window_);
  Push(historyF_, second);
  Advance();
  return y;
}

template <typename T, typename DotPair>
void FIRHalfbandStage::DownsamplePairOf(FIRHalfbandStage& left, FIRHalfbandStage& right,
                                        std::vector<T> FIRHalfbandStage::*history,
                                        DotPair FIRHalfbandStage::*dot, const std::vector<T>& kernel, T first0,
                                        T second0, T first1, T second1, T* y0, T* y1) noexcept {
  left.Push(left.*history, first0);
  left.Advance();
  right.Push(right.*history, first1);
  right.Advance();
  // Both channels use left's kernel and window_, which holds only because PairsWith requires one
  // shared design.
  const T* k = kernel.data();
  (left.*dot)(k, (left.*history).data() + left.pos_, k, (right.*history).data() + right.pos_, left.window_, y0,
              y1);
  left.Push(left.*history, second0);
  left.Advance();
  right.Push(right.*history, second1);
  right.Advance();
}

void FIRHalfbandStage::DownsamplePair(FIRHalfbandStage& left, FIRHalfbandStage& right, double first0,
                                      double second0, double first1, double second1, double* y0,
                                      double* y1) noexcept {
  DownsamplePairOf(left, right, &FIRHalfbandStage::historyD_, &FIRHalfbandStage::dotPairD_, left.coef_->kernel0D,
                   first0, second0, first1, second1, y0, y1);
}

void FIRHalfbandStage::DownsamplePair(FIRHalfbandStage& left, FIRHalfbandStage& right, float first0,
                                      float second0, float first1, float second1, float* y0,
                                      float* y1) noexcept {
  DownsamplePairOf(left, right, &FIRHalfbandStage::historyF_, &FIRHalfbandStage::dotPairF_, left.coef_->kernel0F,
                   first0, second0, first1, second1, y0, y1);
}

void FIRResamplerBase::DesignCascade(const FIRCascadeGrade& grade, int factor, bool up) {
  int count = 0;
  while (count < 5 && (2 << count) <= factor) ++count;
  precision_ = grade.precision;
  stages_.assign(static_cast<std::size_t>(count), FIRHalfbandStage{});
  const int first = std::clamp(grade.taps, 2, 254);
  double cutoff = 0.49 * 0.5;
  int taps = first;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // For the HQ up grade, 80 * 0.1 = 8 is raised to 16, so every stage after the first has 16
      // taps; the cutoff grows 0.245, 0.282, 0.324, and DesignFIRHalfbandTaps caps upsampling
      // cutoffs at 0.25.
      taps = std::min(std::max(16, static_cast<int>(taps * grade.reduction)), first);
      taps += taps & 1;
      cutoff = std::clamp(cutoff * 1.15, 0.05, 0.5);
    }
    stages_[static_cast<std::size_t>(i)].Design(cutoff, taps, grade.window, grade.beta, up);
  }
  // up_ is set before SelectFactor, which reads it to pick the latency formula.
  up_ = up;
  SizeBuffers();
  SelectFactor(1 << count);
}

void FIRResamplerBase::ShareCascade(const FIRResamplerBase& other) {
  stages_.assign(other.stages_.size(), FIRHalfbandStage{});
  for (std::size_t i = 0; i < stages_.size(); ++i) stages_[i].ShareDesign(other.stages_[i]);
  // Precision and direction are copied before SelectFactor, which uses up_, and the other's
  // current factor is taken over.
  precision_ = other.precision_;
  up_ = other.up_;
  SizeBuffers();
  SelectFactor(other.factor_);
}

void FIRResamplerBase::SizeBuffers() {
  // Each work buffer holds the values of the largest designed factor, so any smaller factor fits.
  const std::size_t designed = std::size_t{1} << stages_.size();
  for (auto* b : {&buffer0D_, &buffer1D_}) b->assign(designed, 0.0);
  for (auto* b : {&buffer0F_, &buffer1F_}) b->assign(designed, 0.0f);
}

void FIRResamplerBase::SelectFactor(int factor) noexcept {
  int count = 0;
  while (count < NumDesignedStages() && (2 << count) <= factor) ++count;
  active_ = count;
  factor_ = 1 << count;
  // 1 is passed as the tap count when no stage runs.
  const int baseTaps = count > 0 ? stages_[0].NumTaps() : 1;
  latency_ =
      up_ ? FIRLatencySamples(baseTaps, count, 1, 0, factor_) : FIRLatencySamples(1, 0, baseTaps, count, 1);
  ResetStages();
}

const FIRHalfbandStage& FIRResamplerBase::Stage(int i) const noexcept {
  // Bounds are checked against the running stages, not the designed ones.
  if (i < 0 || i >= NumStages()) return kEmptyStage;
  return stages_[static_cast<std::size_t>(i)];
}

std::size_t FIRResamplerBase::MemoryBytes(bool designs) const noexcept {
  std::size_t bytes = stages_.capacity() * sizeof(FIRHalfbandStage);
  for (const FIRHalfbandStage& stage : stages_) bytes += stage.HistoryBytes() + (designs ? stage.DesignBytes() : 0);
  return bytes + (buffer0D_.capacity() + buffer1D_.capacity()) * sizeof(double) +
         (buffer0F_.capacity() + buffer1F_.capacity()) * sizeof(float);
}

void FIRResamplerBase::UseKernel(FIRKernelIsa isa) noexcept {
  for (FIRHalfbandStage& stage : stages_) stage.UseKernel(isa);
}

void FIRResamplerBase::ResetStages() noexcept {
  for (FIRHalfbandStage& stage : stages_) stage.Reset();
  for (auto* b : {&buffer0D_, &buffer1D_}) std::fill(b->begin(), b->end(), 0.0);
  for (auto* b : {&buffer0F_, &buffer1F_}) std::fill(b->begin(), b->end(), 0.0f);
}

void FIRUpsampler::Design(const FIRCascadeGrade& grade, int factor) { DesignCascade(grade, factor, true); }

void FIRUpsampler::Reset() noexcept { ResetStages(); }

namespace {

// Doubles the buffer at every stage; returns the buffer that holds the result.
template <typename T>
T* RunUp(FIRHalfbandStage* stages, int count, T* in, T* out, T x) noexcept {
  // in holds m values at each step; a stage writes 2m values into out and the two swap, so factor
  // 4 goes 1, 2, 4, and with no stage, in is returned holding x.
  in[0] = x;
  int m = 1;
  for (int s = 0; s < count; ++s) {
    for (int i = 0; i < m; ++i) stages[s].Upsample(in[i], out + 2 * i);
    std::swap(in, out);
    m *= 2;
  }
  return in;
}

// Halves the values at every stage, from the highest rate down to stage 0.
// In place is safe: output i is written after inputs 2i and 2i + 1 were read.
template <typename T>
T RunDown(FIRHalfbandStage* stages, int count, const T* in, T* work, int factor) noexcept {
  const T* src = in;
  int m = factor;
  for (int s = count - 1; s >= 0; --s) {
    // Stage count - 1 runs at the highest rate: for factor 8, stage 2 takes 8 values to 4, stage 1
    // takes 4 to 2 and stage 0 takes 2 to 1.
    for (int i = 0; i < m / 2; ++i) work[i] = stages[s].Downsample(src[2 * i], src[2 * i + 1]);
    m /= 2;
    src = work;
  }
  return src[0];
}

// RunDown for two channels of the same design, every stage's outputs in
// pairs.
template <typename T>
void RunDownPair(FIRHalfbandStage* left, FIRHalfbandStage* right, int count, const T* in0, const T* in1,
                 T* work0, T* work1, int factor, T& y0, T& y1) noexcept {
  const T* src0 = in0;
  const T* src1 = in1;
  int m = factor;
  for (int s = count - 1; s >= 0; --s) {
    for (int i = 0; i < m / 2; ++i)
      FIRHalfbandStage::DownsamplePair(left[s], right[s], src0[2 * i], src0[2 * i + 1], src1[2 * i],
                                       src1[2 * i + 1], work0 + i, work1 + i);
    m /= 2;
    src0 = work0;
    src1 = work1;
  }
  y0 = src0[0];
  y1 = src1[0];
}

}  // namespace

const double* FIRUpsampler::Upsample(double x) noexcept {
  if (precision_ == FIRPrecision::kDouble)
    return RunUp(stages_.data(), active_, buffer0D_.data(), buffer1D_.data(), x);
  // With no stage in single precision, x is returned unchanged rather than rounded through float.
  if (active_ == 0) {
    buffer0D_[0] = x;
    return buffer0D_.data();
  }
  const float* y = RunUp(stages_.data(), active_, buffer0F_.data(), buffer1F_.data(), static_cast<float>(x));
  // The float result is widened back into buffer0D_, so the caller always gets doubles.
  for (int i = 0; i < factor_; ++i) buffer0D_[static_cast<std::size_t>(i)] = y[i];
  return buffer0D_.data();
}

double FIRUpsampler::UpsamplePeak(double x) noexcept {
  const double* values = Upsample(x);
  double peak = 0.0;
  for (int i = 0; i < factor_; ++i) peak = std::max(peak, std::fabs(values[i]));
  return peak;
}

void FIRDownsampler::Design(const FIRCascadeGrade& grade, int factor) {
  DesignCascade(grade, factor, false);
  // The design reassigns the buffers, so values written before it are dropped.
  written_ = 0;
}

void FIRDownsampler::Reset() noexcept {
  ResetStages();
  written_ = 0;
}

double FIRDownsampler::Downsample() noexcept {
  // Slots past written_ may hold values from an earlier call, so they are zeroed before running.
  std::fill(buffer0D_.begin() + written_, buffer0D_.begin() + factor_, 0.0);
  written_ = 0;
  return Run(buffer0D_.data());
}

double FIRDownsampler::Downsample(const double* in) noexcept { return Run(in); }

bool FIRDownsampler::PairsWith(const FIRDownsampler& other) const noexcept {
  // One downsampler given as both channels runs its two frames one after the other.
  if (&other == this || active_ != other.active_ || precision_ != other.precision_) return false;
  for (int s = 0; s < active_; ++s)
    if (!stages_[static_cast<std::size_t>(s)].PairsWith(other.stages_[static_cast<std::size_t>(s)]))
      return false;
  return true;
}

void FIRDownsampler::DownsamplePair(FIRDownsampler& left, FIRDownsampler& right, const double* in0,
                                    const double* in1, double& y0, double& y1) noexcept {
  // With no stage running, Run just returns each input's first value.
  if (left.active_ == 0 || !left.PairsWith(right)) {
    y0 = left.Run(in0);
    y1 = right.Run(in1);
    return;
  }
  const int factor = left.factor_;
  if (left.precision_ == FIRPrecision::kDouble) {
    // Each channel works in its own buffer1D_, since their histories and outputs differ.
    RunDownPair(left.stages_.data(), right.stages_.data(), left.active_, in0, in1, left.buffer1D_.data(),
                right.buffer1D_.data(), factor, y0, y1);
    return;
  }
  float* f0 = left.buffer0F_.data();
  float* f1 = right.buffer0F_.data();
  // Inputs are narrowed into each channel's buffer0F_ and worked in buffer1F_, as Run does for one
  // channel.
  for (int i = 0; i < factor; ++i) {
    f0[i] = static_cast<float>(in0[i]);
    f1[i] = static_cast<float>(in1[i]);
  }
  float z0 = 0.0f, z1 = 0.0f;
  RunDownPair(left.stages_.data(), right.stages_.data(), left.active_, f0, f1, left.buffer1F_.data(),
              right.buffer1F_.data(), factor, z0, z1);
  y0 = z0;
  y1 = z1;
}

double FIRDownsampler::Run(const double* in) noexcept {
  if (active_ == 0) return in[0];
  if (precision_ == FIRPrecision::kDouble) return RunDown(stages_.data(), active_, in, buffer1D_.data(), factor_);
  // Single precision narrows the inputs into buffer0F_ and widens the result on return.
  for (int i = 0; i < factor_; ++i) buffer0F_[static_cast<std::size_t>(i)] = static_cast<float>(in[i]);
  return RunDown(stages_.data(), active_, buffer0F_.data(), buffer1F_.data(), factor_);
}

}  // namespace tessaro
