// The audio processing loop: trim and gain, oversampled limiter core, output
// stages, ISP protection, metering, fades, learning and dither.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "core/FloatingPointMode.h"
#include "dsp/DbMath.h"
#include "plugin/SharedDither.h"
#include "plugin/Tessaro_v2.h"
#include "settings/ProcessSettings.h"

namespace tessaro {
namespace {

constexpr double kQuietLevel = 3.16227766016837e-05;  // -90 dBFS
constexpr double kEpsilon = 2.22045e-12;
constexpr double kTiny = 2.22045e-15;
constexpr double kLearnWindow = 0.0008;
// The ISP detector reads as BS.1770 meters do, within a few hundredths of a
// dB either way (their interpolation filters differ in detail): on noise
// bursts, programme and clipped sines up to Nyquist, in every mode, a meter
// read up to 0.08 dB more. The reading is raised by that much, so that "ISP
// Protect" keeps the true peak under the ceiling as those meters measure it.
constexpr double kIspDetectionMargin = 1.009252886;  // +0.08 dB

// No audio interface delivers more than +120 dBFS: a larger or non-finite
// sample from a host is garbage that would otherwise poison every filter and
// delay line for good. Such samples enter as silence; the rest is untouched.
constexpr double kLargestInput = 1e6;

// Frames the loop takes through the core before the ISP stage reads them.
constexpr int kPiece = 64;

inline double Sanitize(double x) noexcept { return std::fabs(x) <= kLargestInput ? x : 0.0; }

inline double Clamp01(double x) noexcept { return std::clamp(x, 0.0, 1.0); }

// Exactly representable in single precision: the block came from a 32-bit source.
inline bool IsSinglePrecision(double s) noexcept {
  return std::isfinite(s) && static_cast<double>(static_cast<float>(s)) == s;
}

double DitherScale(int index) noexcept {
  // scale[i] = 2^(72 - i) * 3.009265538805705e-37: a tenth of the float step.
  static const auto table = [] {
    std::array<double, 53> t{};
    for (int i = 0; i < 53; ++i) t[static_cast<std::size_t>(i)] = std::ldexp(3.009265538805705e-37, 72 - i);
    return t;
  }();
  return table[static_cast<std::size_t>(std::clamp(index, 0, 52))];
}

inline double Dither(double out, double& previous) noexcept {
  // The biased exponent of the single-precision value, less 126, read from
  // its bits: a conversion under flush-to-zero must not turn it into 0.
  const int biased = static_cast<int>((std::bit_cast<std::uint32_t>(static_cast<float>(out)) >> 23) & 0xFF);
  const int e = std::clamp(biased - 126, -42, 10);
  const double r1 = SharedDither::Next();
  const double r2 = SharedDither::Next();
  const double d = (r1 - r2) * DitherScale(10 - e);
  const double result = out + d - previous;
  previous = d;
  return result;
}

// The type row's input colour on a frame: two filters blended in by how
// much stage 3 reduced.
Pair Colour(LimiterCore& core, Pair x) noexcept {
  const double g3 = std::max(core.Stage3(0).reduction(), core.Stage3(1).reduction());
  const double lowAmount = core.LowAmount();
  const double highAmount = core.HighAmount();
  if (std::fabs(lowAmount) > kEpsilon) {
    const Pair m = Splat(Clamp01(std::fabs(10.0 * lowAmount) * g3));
    x = _mm_add_pd(_mm_mul_pd(x, _mm_sub_pd(Splat(1.0), m)), _mm_mul_pd(m, core.LowColour().Process(x)));
  }
  if (std::fabs(highAmount) > kEpsilon) {
    const Pair m = Splat(Clamp01(std::fabs(10.0 * highAmount) * g3));
    x = _mm_add_pd(_mm_mul_pd(x, _mm_sub_pd(Splat(1.0), m)), _mm_mul_pd(m, core.HighColour().Process(x)));
  }
  return x;
}

}  // namespace

void Tessaro_v2::ProcessBlock(double** inputs, double** outputs, int frames) noexcept {
  if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  const ScopedBlockFloatingPointMode fpMode;
  running_ = true;

  const double fs = SampleRate();
  const double learnStep = 0.025 / fs;
  const int fps = displayFeed_ ? displayFeed_->FramesPerSecond() : 0;
  const int guiTickSamples = fps > 0 ? std::max(1, static_cast<int>(fs / fps)) : 0;
  // The ISP stage on a run of frames: the held true peak of what enters its
  // line limits what leaves it. Its input depends only on the core's output,
  // so the loop collects a piece of frames first and the detectors read the
  // whole run at once.
  auto ispStage = [this](const double* in0, const double* in1, int count, double* out0,
                         double* out1) noexcept {
    const double ceil = core_.Ceil();
    double tp0[kPiece], tp1[kPiece];
    ispDetect_[0].ProcessBlock(in0, count, tp0);
    ispDetect_[1].ProcessBlock(in1, count, tp1);
    StagePair stage4(core_.Stage4(0), core_.Stage4(1));
    for (int i = 0; i < count; ++i) {
      const double tp = kIspDetectionMargin * std::max(tp0[i], tp1[i]);
      const double d0 = ispLine_[0].Push(in0[i]);
      const double d1 = ispLine_[1].Push(in1[i]);
      if (tp >= ceil) {
        ispHeld_ = std::max(ispHeld_, tp);
        ispHold_ = IspHoldLength();
      } else if (--ispHold_ < 0) {
        ispHold_ = 0;
        ispHeld_ = 0.0;
      }
      const Pair out = stage4.Step(MakePair(d0, d1), Splat(ispHeld_));
      out0[i] = Left(out);
      out1[i] = Right(out);
    }
    stage4.Store();
  };
  core_.ConfigureLinkTrackers();
  fading_.ConfigureLinkTrackers();
  int quietFrames = 0;
  for (int n = 0; n < frames; ++n)
    if (std::fabs(inputs[0][n]) < kQuietLevel || std::fabs(inputs[1][n]) < kQuietLevel) ++quietFrames;
  const bool quiet = quietFrames > 0.9 * frames;
  const bool floatInput = ProcessSettings::UseFloatDither().load(std::memory_order_relaxed) && !quiet &&
                          IsSinglePrecision(inputs[0][0] + inputs[1][0]);

  const int learnLimit = static_cast<int>(0.6 * static_cast<int>(fs));
  const bool metering = displayFeed_ != nullptr;
  const bool waves = metering && displayFeed_->ShowsWaveforms();
  // Learning moves the trim; its knob shows the move at the editor's tick.
  bool trimLearned = false, learningEnded = false;

  // The block goes in pieces: the core and what precedes the ISP stage over
  // a piece, the ISP stage over the piece, then the meters, the bypass
  // crossfade, learning and dither. The meters read the ISP stage and the
  // trim as they stand at their frame, learning moves the trim the next
  // frame's core reads, and a change under way moves the ceiling the ISP
  // stage holds to: with an editor attached, learning on or a change under
  // way, a piece is one frame.
  // Changes start between blocks: a block that starts with none under way
  // has none.
  const bool changing = Transitioning();
  const int piece = metering || learnOn_ || changing ? 1 : kPiece;
  CoreFrame frame;  // the piece's last frame, the one the meters read
  for (int start = 0; start < frames; start += piece) {
    const int count = std::min(piece, frames - start);
    double ins0[kPiece], ins1[kPiece];    // the sanitised input
    double outs0[kPiece], outs1[kPiece];  // the processed output
    double dry0[kPiece], dry1[kPiece];    // the input, delayed as much
    double dryMix[kPiece];                // the weight of the dry signal
    double ispIn0[kPiece], ispIn1[kPiece];
    for (int i = 0; i < count; ++i) {
      const int n = start + i;
      const double in0 = Sanitize(inputs[0][n]);
      const double in1 = Sanitize(inputs[1][n]);
      ins0[i] = in0;
      ins1[i] = in1;
      if (++sampleCounter_ > 0xFFFFFFF6u) sampleCounter_ = 0;

      // A change under way: the output fading out before a rebuild and in
      // after it, and the values that glide.
      double wetGain = 1.0, dryGain = 1.0, newWeight = 1.0;
      if (changing) StepTransitions(wetGain, dryGain, newWeight);
      const bool crossfading = newWeight < 1.0;
      const double ceil = core_.Ceil();
      const double amount = core_.A();

      // The dry path runs all the time, so that "Bypass" finds it filled.
      dry0[i] = dryGain * bypassLine_[0].Push(in0);
      dry1[i] = dryGain * bypassLine_[1].Push(in1);
      dryMix[i] = bypassMix_.value;
      frame = CoreFrame{};
      if (bypass_ && displayFeed_) displayFeed_->TrailIdle();

      core_.UpdateLinkedThresholds(std::fabs(in0) * trim_ * amount, std::fabs(in1) * trim_ * amount,
                                   threshold_[0], threshold_[1]);
      Pair x = Colour(core_, MakePair(in0, in1));
      if (crossfading) {
        // Both rows hear the same input, its colour moving from the old
        // row's to the new one's.
        const Pair old = Colour(fading_, MakePair(in0, in1));
        x = _mm_add_pd(old, _mm_mul_pd(Splat(newWeight), _mm_sub_pd(x, old)));
      }
      x = _mm_mul_pd(x, Splat(trim_ * amount * core_.P()));
      const double x0 = Left(x), x1 = Right(x);

      core_.BeginFrame(frame, threshold_[0], threshold_[1], trim_);
      CoreFrame fadingFrame;
      double fadingScale = 1.0;
      if (crossfading) {
        fading_.UpdateLinkedThresholds(std::fabs(in0) * trim_ * fading_.A(),
                                       std::fabs(in1) * trim_ * fading_.A(), fadingThreshold_[0],
                                       fadingThreshold_[1]);
        fading_.BeginFrame(fadingFrame, fadingThreshold_[0], fadingThreshold_[1], trim_);
        // The old row's core takes its own "Amount" and pre-gain.
        fadingScale = fading_.A() * fading_.P() / (amount * core_.P());
      }
      // The core over a frame's sub-samples; while two rows crossfade, both
      // cores, their outputs mixed before the downsampler.
      auto stepCores = [&](const double* u0, const double* u1, int count, double* out0,
                           double* out1) noexcept {
        core_.StepBlock(u0, u1, count, frame, out0, out1);
        if (!crossfading) return;
        double v0[LimiterCore::kStepBlock], v1[LimiterCore::kStepBlock];
        double f0[LimiterCore::kStepBlock], f1[LimiterCore::kStepBlock];
        for (int j = 0; j < count; ++j) {
          v0[j] = u0[j] * fadingScale;
          v1[j] = u1[j] * fadingScale;
        }
        fading_.StepBlock(v0, v1, count, fadingFrame, f0, f1);
        for (int j = 0; j < count; ++j) {
          out0[j] = f0[j] + newWeight * (out0[j] - f0[j]);
          out1[j] = f1[j] + newWeight * (out1[j] - f1[j]);
        }
      };
      double y0 = 0.0, y1 = 0.0;
      double sub0[LimiterCore::kStepBlock], sub1[LimiterCore::kStepBlock];  // 16X at most
      const std::size_t grade = lowQuality_ ? 0 : 1;
      if (factor_ > 1 && osKind_ == kLinearPhase) {
        auto& up = firUp_[grade];
        auto& down = firDown_[grade];
        const double* u0 = up[0].Upsample(x0);
        const double* u1 = up[1].Upsample(x1);
        stepCores(u0, u1, factor_, sub0, sub1);
        FIRDownsampler::DownsamplePair(down[0], down[1], sub0, sub1, y0, y1);
      } else if (factor_ > 1 && osKind_ == kMinimumPhase) {
        auto& up = iirUp_[grade];
        auto& down = iirDown_[grade];
        const double* u0 = up[0].Upsample(x0);
        const double* u1 = up[1].Upsample(x1);
        stepCores(u0, u1, factor_, sub0, sub1);
        for (int j = 0; j < factor_; ++j) {
          down[0].Write(sub0[j]);
          down[1].Write(sub1[j]);
        }
        y0 = down[0].Downsample();
        y1 = down[1].Downsample();
      } else if (crossfading) {
        stepCores(&x0, &x1, 1, &y0, &y1);
      } else {
        core_.Step(x0, x1, frame, y0, y1);
      }

      const double lowCutCoef = core_.LowCutCoef();
      if (std::fabs(lowCutCoef) > kEpsilon) {
        lowCutState_[0] = (1.0 - lowCutCoef) * lowCutState_[0] + lowCutCoef * y0;
        lowCutState_[1] = (1.0 - lowCutCoef) * lowCutState_[1] + lowCutCoef * y1;
        y0 -= lowCutState_[0];
        y1 -= lowCutState_[1];
      }

      // Loudness-matched monitoring: it only ever attenuates. In quiet blocks
      // the followers hold, and the held ratio still applies.
      VU_Envelope& agRatio = autoGain_.agRatio;
      if (!quiet) {
        autoGain_.agIn.StepPeak((std::fabs(in0) + std::fabs(in1)) / 2.0);
        autoGain_.agOut.StepPeak((std::fabs(y0) + std::fabs(y1)) / 2.0);
        const double level = autoGain_.agIn.ApplyFloor();
        const double processed = autoGain_.agOut.ApplyFloor();
        agRatio.StepPeak(std::min(level / (processed + kTiny), 1.0));
      }
      const double compared = autoGainMix_.value;
      if (compared >= 1.0) {
        const double r = agRatio.ApplyFloor();
        y0 *= r;
        y1 *= r;
      } else if (compared > 0.0) {
        const double r = 1.0 + compared * (agRatio.ApplyFloor() - 1.0);
        y0 *= r;
        y1 *= r;
      }

      const Pair clipped = SoftClip(MakePair(y0, y1), Splat(ceil));
      y0 = Left(clipped) * wetGain;
      y1 = Right(clipped) * wetGain;
      core_.UpdateLinkTrackers(frame.maxExcess[0], frame.maxExcess[1]);
      if (crossfading) fading_.UpdateLinkTrackers(fadingFrame.maxExcess[0], fadingFrame.maxExcess[1]);
      if (displayFeed_ && !bypass_ && switchover_ == Switchover::kIdle && guiTickSamples > 0 &&
          sampleCounter_ % guiTickSamples == 0) {
        const double x = core_.FollowLC() ? 1.0 - Clamp01(core_.LimitEnvelope().Value()) : 1.0 - core_.LCp();
        const double y = core_.FollowTC() ? Clamp01(core_.TransientEnvelope().Value()) : 1.0 - core_.TC();
        displayFeed_->TrailPoint(x, y, std::max(std::fabs(y0), std::fabs(y1)));
      }
      // The fade before a rebuild goes in ahead of the ISP stage, which then
      // limits its edges like any other.
      ispIn0[i] = y0;
      ispIn1[i] = y1;
      outs0[i] = y0;
      outs1[i] = y1;
    }

    if (ispProtect_) ispStage(ispIn0, ispIn1, count, outs0, outs1);

    for (int i = 0; i < count; ++i) {
      const int n = start + i;
      const double in0 = ins0[i], in1 = ins1[i];
      // The processed and the dry signal, crossfaded while "Bypass" moves;
      // all the way over, the dry input comes out untouched.
      const double mix = dryMix[i];
      double out0 = outs0[i], out1 = outs1[i];
      if (mix >= 1.0) {
        out0 = dry0[i];
        out1 = dry1[i];
      } else if (mix > 0.0) {
        out0 += mix * (dry0[i] - out0);
        out1 += mix * (dry1[i] - out1);
      }
      // Meters, history and their true-peak and loudness followers have no
      // reader but the editor: they run only while it is attached.
      if (metering) Meter(in0, in1, out0, out1, frame, waves);

      // The learned peak follows the raw input, whatever buffers the host
      // passed: it holds within 10 % below its value, decays slowly between
      // 0.06 and that, and rises at once.
      const double pk = std::max(std::fabs(in0), std::fabs(in1));
      if (pk < learnedPeak_) {
        if (pk > 0.06 && pk < 0.9 * learnedPeak_) learnedPeak_ -= learnStep;
      } else {
        learnedPeak_ = pk;
      }

      if (learnOn_ && !bypass_ && learnedPeak_ > 0.1 && !quiet) {
        const double ceil = core_.Ceil();
        double t = trim_;
        if (learnedPeak_ * t >= ceil + kLearnWindow)
          t -= 3e-06;
        else if (learnedPeak_ * t <= ceil - kLearnWindow)
          t += 8e-06;
        else
          ++learnInRange_;
        if (learnInRange_ <= learnLimit) {
          trim_ = t;
          IParameter& trimParam = params_[kInputTrim];
          trimParam.SetClamped(LinToDb(t));
          // The trim glides from here when the user moves it next.
          trimDb_.value = trimDb_.target = trimParam.Value();
          trimDb_.left = 0;
          trimLearned = true;
        } else {
          learnInRange_ = 0;
          learnOn_ = false;
          params_[kAutoLearnTrim].SetClamped(0.0);
          learningEnded = true;
          registry_.ResetAllButGroup(kResetGroupAutoGain);
        }
      }

      // A bypass stays bit-transparent: no dither on the untouched input.
      if (floatInput && !quiet && mix < 1.0) {
        out0 = Dither(out0, ditherPrev_[0]);
        out1 = Dither(out1, ditherPrev_[1]);
      }
      outputs[0][n] = out0;
      outputs[1][n] = out1;
    }
  }
  if (trimLearned) MarkParameterForEditor(kInputTrim);
  if (learningEnded) MarkParameterForEditor(kAutoLearnTrim);
  if (displayFeed_) PublishBlockEnd(quiet);
}

void Tessaro_v2::Meter(double in0, double in1, double out0, double out1, const CoreFrame& frame,
                       bool waves) noexcept {
  const double tpOutL = tpMeter_[0].Process(out0);
  const double tpOutR = tpMeter_[1].Process(out1);
  loudness_[0].Push(out0);
  loudness_[1].Push(out1);
  loudness_[2].Push(in0);
  loudness_[3].Push(in1);
  const double in0Trim = std::fabs(in0) * trim_;
  const double in1Trim = std::fabs(in1) * trim_;

  if (waves) {
    const bool ebu = meterType_ == kMeterEbu;
    const double output =
        ebu ? std::max(loudness_[0].Momentary(), loudness_[1].Momentary()) : std::max(tpOutL, tpOutR);
    const double second = ebu ? std::max(loudness_[0].ShortTerm(), loudness_[1].ShortTerm())
                              : std::max(meters_.outRmsL.PublishedRms(), meters_.outRmsR.PublishedRms());
    const double input =
        ebu ? std::max(loudness_[2].Momentary(), loudness_[3].Momentary()) : std::max(in0Trim, in1Trim);
    displayFeed_->SpectrumSample((out0 + out1) / 2.0);
    displayFeed_->HistoryFrame(
        output, second, input, std::max(meters_.reduceA.ApplyFloor(), meters_.reduceB.ApplyFloor()),
        std::max(core_.Stage4(1).reduction(), core_.Stage4(0).reduction()), std::max(tpOutL, tpOutR));
  }

  MeterEnvelopes& m = meters_;
  m.reduceA.StepPeak(frame.grMax[0]);
  m.reduceB.StepPeak(frame.grMax[1]);
  m.outPeakL.StepPeak(tpOutL);
  m.outPeakR.StepPeak(tpOutR);
  m.reduceC.StepPeak(frame.grMax[0]);
  m.reduceD.StepPeak(frame.grMax[1]);
  m.inA0.StepPeak(in0Trim);
  m.inA1.StepPeak(in1Trim);
  m.inB0.StepPeak(in0Trim);
  m.inB1.StepPeak(in1Trim);
  m.outSlowL.StepPeak(tpOutL);
  m.outSlowR.StepPeak(tpOutR);
  m.outHoldL.StepPeak(tpOutL);
  m.outHoldR.StepPeak(tpOutR);
  m.outRmsL.StepRms(tpOutL);
  m.outRmsR.StepRms(tpOutR);
  m.outKL.StepPeak(tpOutL);
  m.outKR.StepPeak(tpOutR);
  m.inRmsL.StepRms(in0Trim);
  m.inRmsR.StepRms(in1Trim);
  m.inPeakL.StepPeak(in0Trim);
  m.inPeakR.StepPeak(in1Trim);
  m.ispOver.StepPeak(std::max(tpOutL, tpOutR) > 1.0 ? 1.0 : 0.0);
}

void Tessaro_v2::PublishBlockEnd(bool quiet) {
  MeterPublication p{};
  MeterEnvelopes& m = meters_;
  const double ceil = core_.Ceil();
  if (meterType_ == kMeterEbu) {
    for (int c = 0; c < 2; ++c) {
      const double shortTerm = loudness_[static_cast<std::size_t>(c)].ShortTerm();
      const double momentary = loudness_[static_cast<std::size_t>(c)].Momentary();
      p.outReadout[c] = shortTerm;
      p.outMeter[c] = momentary;
      p.outRms[c] = std::min(shortTerm, momentary);
      p.outPeak[c] = std::max(shortTerm, momentary);
    }
  } else {
    p.outReadout[0] = m.outHoldL.ApplyFloor();
    p.outReadout[1] = m.outHoldR.ApplyFloor();
    p.outMeter[0] = m.outPeakL.PublishPeak();
    p.outMeter[1] = m.outPeakR.PublishPeak();
    p.outRms[0] = m.outRmsL.PublishRms();
    p.outRms[1] = m.outRmsR.PublishRms();
    p.outPeak[0] = m.outKL.PublishPeak();
    p.outPeak[1] = m.outKR.PublishPeak();
  }
  p.outBar[0] = m.outSlowL.PublishPeak();
  p.outBar[1] = m.outSlowR.PublishPeak();
  const std::array<VU_Envelope*, 4> view = m.View(meterView_);
  p.reduceMeter[0] = view[0]->PublishPeak();
  p.reduceMeter[1] = view[1]->PublishPeak();
  p.reduceBar[0] = view[2]->PublishPeak();
  p.reduceBar[1] = view[3]->PublishPeak();
  p.viewReadout[0] = p.reduceMeter[0];
  p.viewReadout[1] = p.reduceMeter[1];
  p.inPeak[0] = m.inPeakL.PublishPeak();
  p.inPeak[1] = m.inPeakR.PublishPeak();
  p.inRms[0] = m.inRmsL.PublishRms();
  p.inRms[1] = m.inRmsR.PublishRms();
  if (learnOn_ && (quiet || bypass_))
    p.learnLed = static_cast<double>(std::time(nullptr) % 2);
  else
    p.learnLed = (std::clamp(trim_ * learnedPeak_, ceil - 0.3, ceil + 0.3) - (ceil - 0.3)) / 0.6;
  p.ispIndicator = m.ispOver.PublishPeak();
  displayFeed_->PublishMeters(p);
}

void Tessaro_v2::AttachDisplay(DisplayFeed* display) {
  std::lock_guard<PluginMutex> lock(mutex_);
  // The meters stood still while nothing read them: they start again from
  // silence rather than from a stale level.
  if (display && display != displayFeed_) {
    meters_.ClearAll();
    for (TruePeakDetector& d : tpMeter_) d.Reset();
    for (LoudnessFollower& l : loudness_) l.Reset();
  }
  displayFeed_ = display;
  if (display) {
    core_.BindDistortionEnvelopes(&meters_.distA0, &meters_.distA1, &meters_.distB0, &meters_.distB1);
  } else {
    core_.BindDistortionEnvelopes(nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace tessaro
