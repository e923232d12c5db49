// Linear-phase polyphase FIR half-band filters and the 2^n resampler cascades
// built from them. A stage is a windowed-sinc low-pass with an odd number of
// taps, run at its higher rate: the upsampler computes its two output phases
// from the even and the odd taps, the downsampler keeps the full convolution
// at the first sample of every input pair. The "HQ" grade runs in double
// precision, the "LQ" grade and the peak detectors in single precision.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "dsp/FIRKernels.h"

namespace tessaro {

// Window numbers as the designer knows them; only these two are requested.
enum class FIRWindow { kHann = 2, kKaiser = 8 };
enum class FIRPrecision { kDouble, kSingle };

// Zeroth-order modified Bessel function by its first ten series terms,
// 1 + sum_{m=1..9} ((x/2)^m / m!)^2, which is what the Kaiser window uses.
double FIRBesselI0(double x);
// Value i (0 <= i < n) of an n-point window; beta is used by Kaiser only.
double FIRWindowValue(FIRWindow window, int i, int n, double beta);

// Taps of one stage: cutoff as a fraction of the stage's higher rate (up to a
// quarter for upsampling, half for downsampling), a tap request clamped to
// 2..254 and rounded up to even, plus the one centre tap. Upsampler taps sum
// to 2 * 0.99999 (each phase then carries about unit gain), downsampler taps
// to 0.99999. Allocates.
std::vector<double> DesignFIRHalfbandTaps(double cutoff, int tapRequest, FIRWindow window, double beta,
                                          bool up);

// One row of the cascade table: taps of the base-rate stage, window, how fast
// the tap count shrinks in the later stages, Kaiser beta and arithmetic.
struct FIRCascadeGrade {
  int taps;
  FIRWindow window;
  double reduction;
  double beta;
  FIRPrecision precision;
};

inline constexpr FIRCascadeGrade kFIRLinearHqUp{80, FIRWindow::kHann, 0.1, 3.0, FIRPrecision::kDouble};
inline constexpr FIRCascadeGrade kFIRLinearHqDown{128, FIRWindow::kHann, 0.1, 3.0, FIRPrecision::kDouble};
inline constexpr FIRCascadeGrade kFIRLinearLqUp{48, FIRWindow::kKaiser, 0.05, 3.0, FIRPrecision::kSingle};
inline constexpr FIRCascadeGrade kFIRLinearLqDown{64, FIRWindow::kKaiser, 0.05, 3.0, FIRPrecision::kSingle};

// One half-band stage.
// State: coef_ is the design, which the stages of both channels share: the
// taps in design order, and kernel{0,1}{D,F} holding them in the order the
// dot products read them, in double and in single precision: for an
// upsampling stage the even taps (phase 0) and the odd taps (phase 1, led by
// a zero to the same length), for a downsampling stage all taps in kernel0;
// each reversed so that a forward dot product with the oldest-first history
// gives the convolution. history{D,F}_ is this stage's input history of
// length window_ stored twice over (each value at pos and pos + window_) so
// that the last window_ values are always contiguous; pos_ is the next write
// position.
class FIRHalfbandStage {
 public:
  // Set-up (under the plug-in lock); allocates. Clears the state.
  void Design(double cutoff, int tapRequest, FIRWindow window, double beta, bool up);
  // Set-up; allocates the history. Takes the other stage's design, shared,
  // and its kernel family. Clears the state.
  void ShareDesign(const FIRHalfbandStage& other);
  // Set-up; never allocates. Unsupported kernels fall back to the best one.
  void UseKernel(FIRKernelIsa isa) noexcept;
  // Audio thread or set-up; never allocates.
  void Reset() noexcept;

  // One input at the lower rate, two outputs at the higher rate (phase 0
  // first). Audio thread; never allocates.
  void Upsample(double x, double* out) noexcept;
  void Upsample(float x, float* out) noexcept;
  // A pair of inputs at the higher rate, one output aligned with the first of
  // them. Audio thread; never allocates.
  double Downsample(double first, double second) noexcept;
  float Downsample(float first, float second) noexcept;
  // Downsample of two different stages for which left.PairsWith(right) (the
  // left and right channel), both outputs from one pair-kernel call; the
  // same values as each stage's own Downsample. Audio thread; never allocates.
  static void DownsamplePair(FIRHalfbandStage& left, FIRHalfbandStage& right, double first0, double second0,
                             double first1, double second1, double* y0, double* y1) noexcept;
  static void DownsamplePair(FIRHalfbandStage& left, FIRHalfbandStage& right, float first0, float second0,
                             float first1, float second1, float* y0, float* y1) noexcept;
  // Whether DownsamplePair may run this stage with the other: a shared
  // design and the same kernel family.
  bool PairsWith(const FIRHalfbandStage& other) const noexcept {
    return coef_ == other.coef_ && kernel_ == other.kernel_;
  }

  // Queries for inspection; never allocate.
  int NumTaps() const { return static_cast<int>(coef_->taps.size()); }
  // (NumTaps() - 1) / 2: the delay of the stage in samples of its higher rate.
  int HalfLength() const { return (NumTaps() - 1) / 2; }
  const std::vector<double>& Taps() const { return coef_->taps; }
  // Taps of phase 0 (even) or 1 (odd) in design order.
  std::vector<double> Phase(int p) const;
  double Cutoff() const { return coef_->cutoff; }
  FIRKernelIsa Kernel() const { return kernel_; }
  // Whether this stage and the other run the same design object.
  bool SharesDesignWith(const FIRHalfbandStage& other) const noexcept { return coef_ == other.coef_; }
  // Heap bytes of the history, and of the (possibly shared) design.
  std::size_t HistoryBytes() const noexcept;
  std::size_t DesignBytes() const noexcept;

 private:
  // DownsamplePair for one precision: the history, the pair kernel and the
  // coefficients of that precision.
  template <typename T, typename DotPair>
  static void DownsamplePairOf(FIRHalfbandStage& left, FIRHalfbandStage& right,
                               std::vector<T> FIRHalfbandStage::*history, DotPair FIRHalfbandStage::*dot,
                               const std::vector<T>& kernel, T first0, T second0, T first1, T second1, T* y0,
                               T* y1) noexcept;
  template <typename T>
  void Push(std::vector<T>& history, T x) noexcept {
    history[static_cast<std::size_t>(pos_)] = x;
    history[static_cast<std::size_t>(pos_ + window_)] = x;
  }
  void Advance() noexcept {
    if (++pos_ == window_) pos_ = 0;
  }

  struct Coefficients {
    std::vector<double> taps;
    std::vector<double> kernel0D, kernel1D;
    std::vector<float> kernel0F, kernel1F;
    double cutoff = 0.0;
  };
  static const std::shared_ptr<const Coefficients>& NoDesign();
  void SizeHistory();

  std::shared_ptr<const Coefficients> coef_ = NoDesign();
  std::vector<double> historyD_;
  std::vector<float> historyF_;
  int window_ = 0;
  int pos_ = 0;
  FIRKernelIsa kernel_ = FIRKernelIsa::kScalar;
  FIRDotDouble dotD_ = nullptr;
  FIRDotFloat dotF_ = nullptr;
  FIRDotPairDouble dotPairD_ = nullptr;
  FIRDotPairFloat dotPairF_ = nullptr;
};

// What the up- and downsampling cascades share, sized by Design so that
// processing never allocates.
// State: stages_ with stage 0 at the base-rate side (the first stage of
// upsampling, the last of downsampling); active_ stages of them run (the
// first ones); factor_ is 2^active_;
// buffer{0,1}D_ / buffer{0,1}F_ are the work buffers of factor_ values of each
// precision (the single-precision grades run in the float ones and hand
// doubles in and out through the double ones); precision_ is the grade's
// arithmetic; latency_ is this side's latency part.
class FIRResamplerBase {
 public:
  // Queries: any thread, under the same lock as Design; never allocate.
  int Factor() const noexcept { return factor_; }
  // Stages in use; the design may hold more (see SelectFactor).
  int NumStages() const noexcept { return active_; }
  // The largest factor SelectFactor can choose without a new design.
  int DesignedFactor() const noexcept { return 1 << static_cast<int>(stages_.size()); }
  // Stage i counted from the base rate; an index out of range gives an empty stage.
  const FIRHalfbandStage& Stage(int i) const noexcept;
  FIRPrecision Precision() const noexcept { return precision_; }
  // Samples at the base rate of this side's part of the latency; an up/down
  // pair of the same factor reports the pair's latency as the sum of both.
  int LatencySamples() const noexcept { return latency_; }
  // Heap bytes of every designed stage's history and the work buffers, and
  // with designs set, of the stage designs too (count them once for the
  // resamplers that share them).
  std::size_t MemoryBytes(bool designs) const noexcept;
  // Set-up; never allocates. Picks the kernel family of every stage (the
  // design picks the best one); unsupported ones fall back to the best.
  void UseKernel(FIRKernelIsa isa) noexcept;
  // Set-up or a parameter change; never allocates. Runs the first
  // log2(factor) stages only, clamped to the designed ones, and clears the
  // state. Stage i of a cascade does not depend on the factor it was
  // designed for, so one design for the largest factor serves every smaller
  // factor exactly as its own design would.
  void SelectFactor(int factor) noexcept;

 protected:
  // Stage 0 gets cutoff 0.245 and grade.taps; each next stage gets
  // max(16, previous * reduction) taps (at most grade.taps) and 1.15 times the
  // previous cutoff, kept within 0.05..0.5. A factor that is not a power of two
  // is rounded down to one; below 2 there are no stages.
  void DesignCascade(const FIRCascadeGrade& grade, int factor, bool up);
  // Takes the stages of the other's design, shared; allocates its own state.
  void ShareCascade(const FIRResamplerBase& other);
  void SizeBuffers();
  void ResetStages() noexcept;
  int NumDesignedStages() const noexcept { return static_cast<int>(stages_.size()); }

  std::vector<FIRHalfbandStage> stages_;
  std::vector<double> buffer0D_, buffer1D_;
  std::vector<float> buffer0F_, buffer1F_;
  int active_ = 0;
  int factor_ = 1;
  int latency_ = 0;
  bool up_ = true;
  FIRPrecision precision_ = FIRPrecision::kDouble;
};

// Upsampler by 1, 2, 4, 8 or 16: one base-rate value in, `factor` values out.
class FIRUpsampler : public FIRResamplerBase {
 public:
  FIRUpsampler() { Design(kFIRLinearLqUp, 1); }

  // Set-up (under the plug-in lock); allocates. States start at zero.
  void Design(const FIRCascadeGrade& grade, int factor);
  // Set-up; allocates its own state only: runs the other's design, which the
  // two then share (the other channel's upsampler). States start at zero.
  void ShareDesign(const FIRUpsampler& other) { ShareCascade(other); }
  // Audio thread or set-up; never allocates.
  void Reset() noexcept;

  // Returns Factor() values, oldest first, valid until the next call.
  // Audio thread; never allocates.
  const double* Upsample(double x) noexcept;
  // Largest magnitude among the values Upsample(x) returns: the inter-sample
  // peak estimate for detection. Audio thread; never allocates.
  double UpsamplePeak(double x) noexcept;
};

// Downsampler by 1, 2, 4, 8 or 16: `factor` values in, one base-rate value out.
// Values come either one by one through Write and then Downsample(), or as a
// whole array through Downsample(in).
// State beyond the base: written_ counts the values Write has put into buffer0D_.
class FIRDownsampler : public FIRResamplerBase {
 public:
  FIRDownsampler() { Design(kFIRLinearLqDown, 1); }

  // Set-up (under the plug-in lock); allocates. States start at zero.
  void Design(const FIRCascadeGrade& grade, int factor);
  // Set-up; allocates its own state only: runs the other's design, which the
  // two then share (the other channel's downsampler). States start at zero.
  void ShareDesign(const FIRDownsampler& other) {
    ShareCascade(other);
    written_ = 0;
  }
  // Audio thread or set-up; never allocates. Also drops values written so far.
  void Reset() noexcept;
  // As the base's, and drops values written so far; never allocates.
  void SelectFactor(int factor) noexcept {
    FIRResamplerBase::SelectFactor(factor);
    written_ = 0;
  }

  // Audio thread; never allocates. Writes beyond Factor() values are ignored.
  void Write(double x) noexcept {
    if (written_ < factor_) buffer0D_[static_cast<std::size_t>(written_++)] = x;
  }
  // Consumes the written values (missing ones count as 0) and returns the
  // base-rate value; the write count returns to 0. Audio thread; never allocates.
  double Downsample() noexcept;
  // Consumes Factor() values from `in`, oldest first. Audio thread; never allocates.
  double Downsample(const double* in) noexcept;
  // Downsample(in0) on left and Downsample(in1) on right with identical
  // results, each stage's two outputs from one pair-kernel call when the two
  // share their design (ShareDesign) and kernel family and run the same
  // factor; otherwise each runs alone. Values written with Write stay
  // pending. Audio thread; never allocates.
  static void DownsamplePair(FIRDownsampler& left, FIRDownsampler& right, const double* in0,
                             const double* in1, double& y0, double& y1) noexcept;

 private:
  double Run(const double* in) noexcept;
  bool PairsWith(const FIRDownsampler& other) const noexcept;

  int written_ = 0;
};

}  // namespace tessaro
