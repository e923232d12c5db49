/*
 * Builds and reconfigures the follower. The constructor seeds the coefficients for the default
 * times. Configure and ConfigureRms recompute them only when a time or the integer sample rate
 * changes. CopyStateFrom clones another follower's numbers.
 */
#include "meters/VU_Envelope.h"

namespace tessaro {

namespace {

// The integer part of a rate, safe for NaN and absurd values.
long long WholeRate(double rate) {
  // One test catches both NaN and non-positive rates, because any comparison with NaN is false;
  // both give 0.
  if (!(rate > 0.0)) return 0;
  if (rate > 1e15) return 1000000000000000LL;
  return static_cast<long long>(rate);
}

}  // namespace

// These are the Configure formula with kCurveMeter: exp(kCurveMeter / (1 × 44.1)) for the 1 ms
// attack and the RMS window, and exp(kCurveMeter / (300 × 44.1)) for the release.
VU_Envelope::VU_Envelope()
    : releaseCoef_(std::exp(-3.290505939137647e-05)),
      attackCoef_(std::exp(-0.009871517817412941)),
      rmsCoef_(std::exp(-0.009871517817412941)) {
  // Only the peak follower is a reset target, so a registry reset leaves meanSquare as it is.
  SetResetTarget(&value_);
  SetResetGroup(kResetGroupMeters);
}

VU_Envelope::VU_Envelope(ZeroRegistry* registry) : VU_Envelope() { JoinRegistry(registry); }

// Registry membership, reset target and group live in the base and are not copied, so resets still
// zero this object's own value.
void VU_Envelope::CopyStateFrom(const VU_Envelope& other) noexcept {
  owner_ = other.owner_;
  value_ = other.value_;
  releaseCoef_ = other.releaseCoef_;
  attackCoef_ = other.attackCoef_;
  meanSquare_ = other.meanSquare_;
  publishedPeak_ = other.publishedPeak_;
  publishedRms_ = other.publishedRms_;
  rmsCoef_ = other.rmsCoef_;
  floor_ = other.floor_;
  attackMs_ = other.attackMs_;
  releaseMs_ = other.releaseMs_;
  rmsWindowMs_ = other.rmsWindowMs_;
  sampleRate_ = other.sampleRate_;
}

void VU_Envelope::Configure(const void* owner, double attackMs, double releaseMs, double sampleRate,
                            double curve) {
  owner_ = owner;
  // Computed once so that a new rate recomputes both coefficients; 44100.0 against 44100.7 counts
  // as unchanged.
  const bool rateChanged = WholeRate(sampleRate) != WholeRate(sampleRate_);
  if (std::fabs(releaseMs - releaseMs_) > kSameTime || rateChanged) {
    releaseMs_ = releaseMs;
    releaseCoef_ = std::exp(curve / (releaseMs * sampleRate * 0.001));
  }
  // At 44100 Hz the instant threshold is about 2.27e-4, so an attackMs of 0.0001 gets kInstantCoef
  // and 0.001 does not.
  if (std::fabs(attackMs - attackMs_) > kSameTime || rateChanged) {
    attackMs_ = attackMs;
    // Milliseconds against ten sample periods in seconds, on purpose: only
    // the near-zero times of the ballistics (1e-6 ms and below) are instant.
    attackCoef_ = attackMs < (1.0 / sampleRate) * 10.0 ? kInstantCoef
                                                       : std::exp(curve / (attackMs * sampleRate * 0.001));
  }
  // Stored after both tests so that the next call compares against this rate.
  sampleRate_ = sampleRate;
}

void VU_Envelope::ConfigureRms(const void* owner, double windowMs, double sampleRate) {
  owner_ = owner;
  if (std::fabs(windowMs - rmsWindowMs_) > kSameTime || WholeRate(sampleRate) != WholeRate(sampleRate_)) {
    rmsWindowMs_ = windowMs;
    rmsCoef_ = std::exp(kCurveMeter / (windowMs * sampleRate * 0.001));
  }
  sampleRate_ = sampleRate;
}

}  // namespace tessaro
