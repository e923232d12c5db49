// Inter-sample peak detection and the latency parts of the linear-phase
// oversampling and of the ISP stage.
//
// A detector interpolates its input by a polyphase FIR (a Kaiser-windowed
// sinc cut off at the input's Nyquist frequency) and returns the largest
// magnitude among the sub-samples of each input sample. Its reach in time
// matches that of the BS.1770 meters, a quarter of a millisecond: 12 samples
// below 49 kHz (8 sub-samples each) and 24 above (4 sub-samples each), so it
// sees the peaks those meters see, content up to Nyquist included. Because
// the cutoff sits at Nyquist, a tone just below it and its image just above
// share the unit gain between them, and the phase holding the centre tap
// returns the input sample itself: the reading is never below the sample peak.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/FIRHalfband.h"
#include "dsp/FIRKernels.h"

namespace tessaro {

// Shape of the detector's interpolation at an input rate.
struct TruePeakDesign {
  int factor;       // sub-samples per input sample
  int tapsPerPhase;  // input samples each sub-sample is computed from
  double beta;      // Kaiser window parameter
};
TruePeakDesign TruePeakDesignFor(double fs) noexcept;

// Sub-samples per input sample of the detectors at input rate fs.
inline int TruePeakFactor(double fs) noexcept { return TruePeakDesignFor(fs).factor; }

// Input samples from an input to the detector's reading of it exactly (the
// sub-samples of one call lie between the inputs this many and one more
// samples back).
int TruePeakDelaySamples(double fs) noexcept;

// Latency at the base rate of a linear-phase up/down pair, from the tap counts
// of their base-rate stages and their numbers of stages. Each half-band stage
// delays by half its length; the terms add those delays up, rounded the way
// the reported latency has always been rounded. A side without stages is
// given as 1 tap and 0 stages.
int FIRLatencySamples(int upTaps, int upStages, int downTaps, int downStages, int factor);
int FIRLatencySamples(const FIRUpsampler& up, const FIRDownsampler& down);

// Length of the ISP delay lines (Lisp): one millisecond at fs, the time the
// held peak needs to take the gain down before the peak arrives, plus the
// detector's delay. The lines delay by Lisp - 1, which is the ISP latency part.
int IspDelayLength(double fs, int detectorDelay);
int IspDelayLength(double fs);

// The coefficients of one design, shared by every detector at that rate.
// taps holds tapsPerPhase rows of factor floats: row m gives the weights of
// the input m samples after the oldest one in the window for every
// sub-sample (the oldest sub-sample first), so that each input is multiplied
// into all the sub-samples at once.
struct TruePeakKernel {
  TruePeakDesign design{};
  double rate = 0.0;
  int delay = 0;
  std::vector<float> taps;
};
// Allocates.
std::shared_ptr<const TruePeakKernel> DesignTruePeakKernel(double fs);

// One true-peak detector.
// State: kernel_ the shared coefficients; peak_ the routine that sums them
// for this factor on the processor's vector unit; history_ the last tapsPerPhase
// inputs stored twice over (each at pos_ and pos_ + taps) so that they are
// always contiguous, oldest first from pos_.
class TruePeakDetector {
 public:
  TruePeakDetector() { Design(44100.0); }

  // Set-up; allocates. Designs coefficients of its own for input rate fs.
  void Design(double fs) { Use(DesignTruePeakKernel(fs)); }
  // Set-up; allocates only when the history must grow. Shares a design.
  void Use(std::shared_ptr<const TruePeakKernel> kernel);
  // Audio thread or set-up; never allocates.
  void Reset() noexcept;
  // Largest magnitude among the sub-samples that x completes. Audio thread;
  // never allocates.
  double Process(double x) noexcept {
    const int taps = taps_;
    history_[static_cast<std::size_t>(pos_)] = static_cast<float>(x);
    history_[static_cast<std::size_t>(pos_ + taps)] = static_cast<float>(x);
    if (++pos_ == taps) pos_ = 0;
    return peak_(kernel_->taps.data(), history_.data() + pos_, taps, factor_);
  }
  // Process over n inputs, the readings in peaks[0..n): the same values as n
  // calls of Process. The readings of a block do not wait on each other, so
  // the processor overlaps their sums. Audio thread; never allocates.
  void ProcessBlock(const double* x, int n, double* peaks) noexcept;
  // Set-up: the instruction set the sums run on (the best supported one
  // when `isa` is not); Use picks the best. Every one adds in the same order
  // and reads exactly the same. Never allocates.
  void SelectIsa(FIRKernelIsa isa) noexcept;

  // Queries; never allocate.
  int Factor() const noexcept { return factor_; }
  int TapsPerPhase() const noexcept { return taps_; }
  int DelaySamples() const noexcept { return kernel_->delay; }
  double Rate() const noexcept { return kernel_->rate; }
  const std::shared_ptr<const TruePeakKernel>& Kernel() const noexcept { return kernel_; }
  // Heap bytes of the (shared) coefficients, and of this detector's history.
  std::size_t KernelBytes() const noexcept {
    return sizeof(TruePeakKernel) + kernel_->taps.capacity() * sizeof(float);
  }
  std::size_t HistoryBytes() const noexcept { return history_.capacity() * sizeof(float); }

 private:
  // The sub-sample sums of one input and their largest magnitude, from the
  // kernel and the oldest-first window of `taps` inputs.
  using PeakFn = float (*)(const float* kernel, const float* window, int taps, int factor) noexcept;

  std::shared_ptr<const TruePeakKernel> kernel_;
  PeakFn peak_ = nullptr;
  std::vector<float> history_;
  int taps_ = 1;
  int factor_ = 1;
  int pos_ = 0;
};

}  // namespace tessaro
