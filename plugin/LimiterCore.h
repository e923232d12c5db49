// The limiter's engine state and its per-sub-sample step: a short look-ahead,
// an optional first compressor, a stereo-linked adaptive clipper, a saturated
// high-ratio stage, the character cross-fades, a stage against the ceiling, a
// clamp and a soft clip. The processing loop owns the oversamplers and calls
// Step once per sub-sample; the parameter reactions call the set-up
// operations under the plug-in lock.
#pragma once

#include <array>
#include <vector>

#include "dsp/DelayLine.h"
#include "dsp/IIRHalfband.h"
#include "dsp/Kest_Filter.h"
#include "dsp/LimiterStage.h"
#include "meters/VU_Envelope.h"

namespace tessaro {

// What Step needs from and gives back to the processing loop for one
// base-rate frame. BeginFrame fills the inputs and zeroes the accumulators.
struct CoreFrame {
  // Inputs, fixed over the frame's sub-samples.
  double threshold[2] = {1.0, 1.0};       // linked clip thresholds T0, T1
  double prevReduction3[2] = {0.0, 0.0};  // 1 - gain of stage 3 as the previous frame left it
  double trim = 1.0;                      // linear input trim
  // Accumulated over the sub-samples; the meters' two only while the
  // distortion followers are bound (an editor is open).
  double maxExcess[2] = {0.0, 0.0};  // largest clip excess, for the link trackers
  double grMax[2] = {0.0, 0.0};      // largest reduction, for the REDUCE meters
  double dist[2] = {0.0, 0.0};       // last distortion amount, held while below threshold
};

// The values a limiter type asks the plug-in to put into its character
// parameters. `load` is false when nothing is to be loaded.
struct CharacterDefaults {
  bool load = false;
  double limitCharacter = 0.0;      // "Limit Character" in %, clamped to 0..100
  double transientCharacter = 0.0;  // "Transient Character" in %, clamped to 0..100
};

// State:
// - stage1_..stage4_: left/right LimiterStages. 1 compresses ahead of the
//   clipper (type's I), 2 limits the saturated clip path, 3 limits the mix
//   against the ceiling, 4 is the ISP brickwall run by the loop at fs.
// - link_: one LinkTracker per channel, the adaptive clip thresholds.
// - type_: index into kLimiterTypes; the row's values copied below.
// - u_ (character amount), link_ weight, la_ (look-ahead ms), lowAmount_,
//   highAmount_, lowFreq_, highFreq_ (input colour), lowCutCoef_ (output
//   low-cut), lcp_ = 1 - "Limit Character"/100, tc_ = "Transient Character"/100,
//   a_ (linear "Amount"), ceil_ (linear ceiling), p_/q_ (pre- and post-gain
//   compensation), g1_ (stage-1 makeup in series mode).
// - l_: look-ahead in base-rate samples; lookAhead_: two delay lines of
//   l_*factor + 1 values (delay l_*factor sub-samples).
// - ring_, ringSum_, ringPos_, inverseRingSize_: the ~1 ms moving mean of the pre-"Amount"
//   level behind the transient detector.
// - limitEnv_, transientEnv_: the character envelopes (published values are
//   the clamped states the step used).
// - f500_/f1250_: stage-2 detector filters at the core rate, designed per
//   channel and run on both channels by f500Pair_/f1250Pair_; lowColour_/
//   highColour_: input colour filters at fs, designed per channel and run
//   on both by lowColourPair_/highColourPair_ (the loop runs them).
// - linkUp_: IIR upsamplers that find inter-sample peaks for the link (the
//   design; linkPair_ runs it on both channels).
// - distA_/distB_: the DISTORT followers of the meters (not owned, may be null).
class LimiterCore {
 public:
  // A copy takes over the whole state, envelopes included; no allocation
  // when the copy was prepared for the same rate (the crossfade between two
  // type rows copies on the audio thread).
  LimiterCore(const LimiterCore&) = default;
  LimiterCore& operator=(const LimiterCore&) = default;

  // Builds the stages and trackers, loads type 0 without its character
  // defaults and configures for fs without oversampling. Allocates.
  explicit LimiterCore(double fs = 44100.0);

  // --- Set-up: parameter reactions, under the plug-in lock; may allocate. ---

  // When the sample rate is set; allocates. Sizes the look-ahead lines and
  // the transient window for the longest type at the largest oversampling
  // factor, so that no later Configure or type change at this rate allocates.
  void Prepare(double fs);

  // Selects the type row (clamped to the table) for the next ApplyLimiterType.
  void SetTypeIndex(int index) noexcept;
  // Loads the current row into the engine. When loadCharacterDefaults is set
  // and the plug-in is not loading, the result asks the plug-in to set its
  // two character parameters to the row's defaults (which it moves LCp and
  // TC to, gliding while audio runs). Nothing the audio has built up (lines,
  // windows, envelopes) is cleared, unless the look-ahead changes length.
  CharacterDefaults ApplyLimiterType(bool loadCharacterDefaults, bool loadingFlag);
  // What ApplyLimiterType would ask for, without loading the row.
  CharacterDefaults DefaultsFor(bool loadCharacterDefaults, bool loadingFlag) const noexcept;
  // The look-ahead, in base-rate samples, that a row of look-ahead la ms has at fs.
  static int LookAheadSamplesFor(double fs, double la) noexcept {
    return static_cast<int>(fs * 0.001 * la + 0.5);
  }
  // Rate-dependent parts: link-detection upsamplers, stage 4, stage-2
  // detector filters, then UpdateLowCut, UpdateTimeConstants and
  // UpdateColourFilters. Factor is the oversampling factor (1 when off).
  // Never allocates at the rate given to Prepare.
  void Configure(double fs, int factor);
  // Times of stages 1 to 3, the look-ahead, the character envelopes and the
  // transient window; raises LatencyChanged. Never allocates at the rate
  // given to Prepare.
  void UpdateTimeConstants();
  void UpdateColourFilters();
  void UpdateLowCut() noexcept;
  void UpdateCompensationGains() noexcept;
  // "Amount" in dB: A, the compensation gains, stage 1 and its makeup. Stage
  // 1's threshold follows the ceiling given (the one in force when "Amount"
  // last changed: a later ceiling leaves stage 1 alone), by default the
  // current one. Cheap enough to run once per frame while "Amount" glides.
  void SetAmount(double db) noexcept { SetAmount(db, ceil_); }
  void SetAmount(double db, double stage1Ceiling) noexcept;
  // The linear ceiling: the thresholds of stages 2 to 4 and the
  // compensation gains, nothing else of the row. Cheap enough to run once
  // per frame while "Margin Level" glides.
  void SetCeilingLevel(double linear) noexcept;
  // "Limit Character" in %: LCp and the compensation gains.
  void SetLimitCharacter(double percent) noexcept;
  // "Transient Character" in %.
  void SetTransientCharacter(double percent) noexcept { tc_ = percent / 100.0; }
  // The DISTORT meter followers the step feeds (fast pair a, slow pair b).
  void BindDistortionEnvelopes(VU_Envelope* a0, VU_Envelope* a1, VU_Envelope* b0, VU_Envelope* b1) noexcept;
  // Stages 1 to 3, look-ahead lines, transient window, character envelopes,
  // every filter and the link upsamplers back to silence, the link trackers
  // back to unity; stage 4 keeps its state. Under the plug-in lock; never
  // allocates.
  void Reset() noexcept;
  // The signal the core holds (look-ahead lines, filter and upsampler
  // histories) back to silence; the stages' gains, the trackers and the
  // character envelopes keep what the programme built up. Never allocates.
  void ClearSignal() noexcept;

  // --- Audio thread; none of these allocates. ---

  // Once per block: trackers towards max(0.95·A, ceil) / ceil with the type's times.
  void ConfigureLinkTrackers() noexcept;
  // Once per frame, while not bypassed, before the core: refreshes a channel's
  // linked threshold only while its level |in|·trim·A is below 80 % of the ceiling.
  void UpdateLinkedThresholds(double level0, double level1, double& t0, double& t1) const noexcept;
  // Once per frame before the first Step: thresholds, trim and the stage-3
  // reductions of the previous frame in, accumulators zeroed.
  void BeginFrame(CoreFrame& frame, double t0, double t1, double trim) const noexcept;
  // One sub-sample pair (after trim, Amount, P and colour) to the soft-clipped
  // pair for the downsampler; accumulates into frame and feeds the DISTORT
  // followers. A non-finite input sample enters as silence.
  void Step(double x0, double x1, CoreFrame& frame, double& y0, double& y1) noexcept;
  // Step over n sub-samples of one frame (the oversampled values of one
  // base-rate frame), with the same results as n calls of Step.
  void StepBlock(const double* x0, const double* x1, int n, CoreFrame& frame, double* y0,
                 double* y1) noexcept;
  // The most sub-samples StepBlock takes in one piece (the largest factor).
  static constexpr int kStepBlock = 16;
  // Set-up: the step's AVX2 build where the processor has it (chosen at
  // construction), or the build for any x86-64; both give the same results.
  void SelectWide(bool on) noexcept;
  bool Wide() const noexcept { return wide_; }
  // Once per frame after the core, with the frame's maxExcess.
  void UpdateLinkTrackers(double maxExcess0, double maxExcess1) noexcept {
    linkTracker_[0].update(maxExcess0);
    linkTracker_[1].update(maxExcess1);
  }

  // --- Reads: any thread under the plug-in lock, or the audio thread. ---
  const LimiterType& Type() const noexcept { return kLimiterTypes[static_cast<std::size_t>(type_)]; }
  int TypeIndex() const noexcept { return type_; }
  const LimiterStage& Stage1(int c) const noexcept { return stage1_[Ch(c)]; }
  const LimiterStage& Stage2(int c) const noexcept { return stage2_[Ch(c)]; }
  const LimiterStage& Stage3(int c) const noexcept { return stage3_[Ch(c)]; }
  // The ISP brickwall pair, run by the loop at fs.
  LimiterStage& Stage4(int c) noexcept { return stage4_[Ch(c)]; }
  const LimiterStage& Stage4(int c) const noexcept { return stage4_[Ch(c)]; }
  const LinkTracker& Tracker(int c) const noexcept { return linkTracker_[Ch(c)]; }
  // Input colour filters at fs, both channels in two lanes; the loop runs
  // them when their amount is not 0.
  BiquadPair& LowColour() noexcept { return lowColourPair_; }
  BiquadPair& HighColour() noexcept { return highColourPair_; }
  // Their designs, per channel.
  const Kest_Filter& LowColourFilter(int c) const noexcept { return lowColour_[Ch(c)]; }
  const Kest_Filter& HighColourFilter(int c) const noexcept { return highColour_[Ch(c)]; }
  const VU_Envelope& LimitEnvelope() const noexcept { return limitEnv_; }
  const VU_Envelope& TransientEnvelope() const noexcept { return transientEnv_; }

  double U() const noexcept { return u_; }
  double Link() const noexcept { return link_; }
  double LookAheadMs() const noexcept { return la_; }
  double LowAmount() const noexcept { return lowAmount_; }
  double HighAmount() const noexcept { return highAmount_; }
  double LowFreq() const noexcept { return lowFreq_; }
  double HighFreq() const noexcept { return highFreq_; }
  double LowCutCoef() const noexcept { return lowCutCoef_; }
  double LCp() const noexcept { return lcp_; }
  double TC() const noexcept { return tc_; }
  double A() const noexcept { return a_; }
  double Ceil() const noexcept { return ceil_; }
  double P() const noexcept { return p_; }
  double Q() const noexcept { return q_; }
  double G1() const noexcept { return g1_; }
  bool FollowLC() const noexcept { return followLC_; }
  bool FollowTC() const noexcept { return followTC_; }
  // Look-ahead in base-rate samples, which is also the latency part it
  // reports (bypassed too: the dry signal is delayed as much, so that a
  // bypass switch moves nothing in time).
  int LookAheadSamples() const noexcept { return l_; }
  int LookAheadLatency() const noexcept { return l_; }
  int LookAheadLength() const noexcept { return static_cast<int>(lookAhead_[0].Length()); }
  int TransientWindow() const noexcept { return static_cast<int>(ring_.size()); }
  double Rate() const noexcept { return fs_; }
  int Factor() const noexcept { return factor_; }
  int LinkDetectFactor() const noexcept { return linkUp_[0].Factor(); }
  // Set by UpdateTimeConstants; the plug-in clears it once it reported the latency.
  bool LatencyChanged() const noexcept { return latencyChanged_; }
  void ClearLatencyChanged() noexcept { latencyChanged_ = false; }

 private:
  static std::size_t Ch(int c) noexcept { return c == 1 ? 1u : 0u; }
  // StepBlock over at most kStepBlock sub-samples: N of them, or `count`
  // when N is 0; Wide where it runs in an AVX2 build.
  template <int N, bool Wide>
  void StepBlockOf(const double* x0, const double* x1, int count, CoreFrame& frame, double* y0,
                   double* y1) noexcept;
  // StepBlockOf built for any x86-64, and for processors with AVX2.
  template <int N>
  void StepNarrow(const double* x0, const double* x1, int count, CoreFrame& frame, double* y0,
                  double* y1) noexcept;
#if defined(__x86_64__)
  template <int N>
  __attribute__((target("avx2"))) void StepWide(const double* x0, const double* x1, int count,
                                                CoreFrame& frame, double* y0, double* y1) noexcept;
#endif
  // StepBlock's meter figures for n sub-samples: the distortion followers
  // and the frame's distortion and largest reduction. Only while bound.
  void FeedDistortionMeters(int n, const Pair* y, const Pair* zs, const Pair* r1s, const Pair* r2s,
                            const Pair* r3s, const double* tcv, const double* lcv, const double* mixA,
                            CoreFrame& frame) noexcept;

  std::array<LimiterStage, 2> stage1_;
  std::array<LimiterStage, 2> stage2_;
  std::array<LimiterStage, 2> stage3_;
  std::array<LimiterStage, 2> stage4_;
  std::array<LinkTracker, 2> linkTracker_;
  int type_ = 0;

  double u_ = 0.55;
  double link_ = 0.5;
  double la_ = 7.0;
  double lowAmount_ = 0.0;
  double highAmount_ = 0.0;
  double lowFreq_ = 60.0;
  double highFreq_ = 6500.0;
  double lowCutCoef_ = 0.0;
  double lcp_ = 0.5;
  double tc_ = 0.5;
  double a_ = 1.0;
  double rootA_ = 1.0;     // sqrt(a_), kept with it
  double inverseA_ = 1.0;  // 1 / a_, kept with it
  double ceil_ = 1.0;
  double p_ = 1.0;
  double q_ = 1.0;
  double g1_ = 1.0;
  double attackMs_ = 5.0;
  double releaseMs_ = 70.0;
  double lowCutChoice_ = 1.0;
  bool followTC_ = true;
  bool followLC_ = true;
  bool clipFirst_ = true;
  int stage1Mode_ = 0;

  double fs_ = 44100.0;
  int factor_ = 1;
  int l_ = 0;
  bool latencyChanged_ = true;

  std::array<DelayLine, 2> lookAhead_;
  std::vector<double> ring_ = std::vector<double>(1, 0.0);
  double ringSum_ = 0.0;
  double inverseRingSize_ = 1.0;
  std::size_t ringPos_ = 0;

  // The character envelopes, copied by value with the core.
  struct Envelope : VU_Envelope {
    Envelope() = default;
    Envelope(const Envelope& other) : VU_Envelope() { CopyStateFrom(other); }
    Envelope& operator=(const Envelope& other) noexcept {
      CopyStateFrom(other);
      return *this;
    }
  };
  Envelope limitEnv_;
  Envelope transientEnv_;
  std::array<Kest_Filter, 2> f500_;
  std::array<Kest_Filter, 2> f1250_;
  OnePolePair f500Pair_;
  OnePolePair f1250Pair_;
  BiquadPair lowColourPair_;
  BiquadPair highColourPair_;
  std::array<Kest_Filter, 2> lowColour_;
  std::array<Kest_Filter, 2> highColour_;
  std::array<IIRUpsampler, 2> linkUp_;
  StereoIIRUpsampler linkPair_;  // runs linkUp_'s design on both channels at once
  std::array<VU_Envelope*, 2> distA_ = {nullptr, nullptr};
  std::array<VU_Envelope*, 2> distB_ = {nullptr, nullptr};
  // The core's step runs its AVX2 build (chosen once, where the processor has it).
  bool wide_ = false;
};

}  // namespace tessaro
