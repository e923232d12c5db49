// The engine's reactions to parameter changes, resets, program changes and
// oversampling changes. Every one runs under the plug-in lock, so the
// processing loop never sees a half-updated engine; what the controls show
// follows on the editor's side (see TessaroEditorReactions.cpp).
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/FloatingPointMode.h"
#include "dsp/DbMath.h"
#include "plugin/Tessaro_v2.h"
#include "settings/ProcessSettings.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

// "Oversample Mode" index to (family, low quality).
struct ModeMapping {
  int kind;
  bool lowQuality;
};
constexpr ModeMapping kModes[] = {
    {Tessaro_v2::kOversamplingOff, true}, {Tessaro_v2::kMinimumPhase, true}, {Tessaro_v2::kMinimumPhase, false},
    {Tessaro_v2::kLinearPhase, true},     {Tessaro_v2::kLinearPhase, false},
};

int FactorForRate(int rate) { return rate >= 0 && rate <= 3 ? 2 << rate : 1; }

// Room for the longest oversampling, ISP and look-ahead delays at fs, so
// that a parameter change never has to grow the dry lines.
std::size_t BypassCapacity(double fs, std::size_t atLeast) {
  const double longest = 0.012 * std::clamp(fs, 0.0, 2.0e6) + 1024.0;
  return std::max(static_cast<std::size_t>(longest), atLeast);
}

// A glide's length: long enough that no step is heard, short enough that
// a knob feels direct.
constexpr double kGlideSeconds = 0.02;
// Each half of a switch-over: the output fading out, and in again.
constexpr double kSwitchFadeSeconds = 0.01;
// Two type rows side by side: long enough for the new row's stages to
// settle on the programme before its output stands alone.
constexpr double kCrossfadeSeconds = 0.05;

// Raised-cosine ramp from 0 at k = 0 to 1 at k = n.
double Rise(int k, int n) noexcept { return 0.5 - 0.5 * std::cos(3.141592653589793 * k / n); }

constexpr int kMaxConfiguredFps = 200;
constexpr int kMinConfiguredFps = 20;
constexpr int kDefaultFps = Tessaro_v2::kEditorFrameRate;

}  // namespace

void Tessaro_v2::ParameterChanged(int index, int source) {
  if (!IsValidParam(index)) return;
  // The editor's buttons load and save whole states: they run without this
  // handler's own hold on the lock, so the loads can give way to the audio.
  if (index >= kUndo) {
    EditorButtonChanged(index, source);
    return;
  }
  bool recordType = false;
  {
    Lock lock(mutex_);
    EngineReaction(index);
    // The type selector shows a type automated through "Limiter"; the engine
    // has taken it already, and automation records no undo step (which would
    // also allocate inside the host's parameter call).
    if (index == kLimiter) PushToEditor(kLimiterType, params_[kLimiterType].Value(), false);
    recordType = index == kLimiterType && !loading_ && source == kSourceEditor;
    ReportLatency();
  }
  RequestEditorWork(std::uint64_t{1} << index);
  // A type chosen in the editor is a step of the undo history, recorded
  // without this handler's hold.
  if (recordType) undo_.RecordSnapshot();
}

void Tessaro_v2::EngineReaction(int index) {
  const double v = params_[index].Value();
  switch (index) {
    case kInputTrim:
      GlideTo(trimDb_, v);
      break;
    case kAmount:
      amountCeiling_ = DbToLin(ceilingDb_.target);
      GlideTo(amountDb_, v);
      break;
    case kMarginLevel:
      registry_.ResetGroup(kResetGroupOutputPeak);
      GlideTo(ceilingDb_, v);
      break;
    case kMeterType: {
      const bool changed = static_cast<int>(v) != meterType_;
      meterType_ = static_cast<int>(v);
      UpdateMeterBallistics(meters_, meterType_, SampleRate(), factor_, changed, this);
      break;
    }
    case kMeterView:
      meterView_ = static_cast<int>(v);
      ParameterChanged(kMeterType, kSourceHost);
      registry_.ResetGroup(kResetGroupOutputPeak);
      break;
    case kAutoGainCompare:
      autoGainCompare_ = v != 0.0;
      GlideTo(autoGainMix_, autoGainCompare_ ? 1.0 : 0.0);
      break;
    case kHistory:
      historySeconds_ = v;
      break;
    case kDbScale:
      dbScale_ = v;
      break;
    case kOversampleMode:
      OversampleModeChanged(static_cast<int>(v));
      break;
    case kOversampleRate:
      OversampleRateChanged(static_cast<int>(v));
      break;
    case kIspProtect:
      if ((v != 0.0) != requested_.isp) {
        requested_.isp = v != 0.0;
        RequestRebuild();
      }
      ParameterChanged(kMeterViewSpectrum, kSourceHost);
      break;
    case kLimiter: {
      // The type arrives without its character defaults: the selector then
      // finds the type unchanged, so automation of 15, 16 and 17 restores as
      // recorded.
      const int type = std::clamp(static_cast<int>(v), 0, kNumLimiterTypes - 1);
      core_.SetTypeIndex(type);
      params_[kLimiterType].SetClamped(type);
      LimiterTypeChosen(type);
      break;
    }
    case kLimitCharacter:
      GlideTo(limitCharacter_, v);
      break;
    case kTransientCharacter:
      GlideTo(transientCharacter_, v);
      break;
    case kBypass:
      // The sound path keeps running while bypassed: switching back finds
      // it in the state the programme left it in.
      bypass_ = v != 0.0;
      GlideTo(bypassMix_, bypass_ ? 1.0 : 0.0);
      UpdateMeterBallistics(meters_, meterType_, SampleRate(), factor_, true, this);
      break;
    case kAutoLearnTrim:
      LearnTrimChanged(v != 0.0);
      break;
    case kLimiterType:
      LimiterTypeChosen(static_cast<int>(v));
      break;
    default:
      // Margin Setting and the display switches have no engine reaction.
      break;
  }
}

void Tessaro_v2::LimiterTypeChosen(int index) {
  const int old = core_.TypeIndex();
  const int type = std::clamp(index, 0, kNumLimiterTypes - 1);
  core_.SetTypeIndex(type);
  params_[kLimiter].SetClamped(type);
  ApplyLimiterType(type != old);
  UpdateMeterBallistics(meters_, meterType_, SampleRate(), factor_, false, this);
}

void Tessaro_v2::ApplyLimiterType(bool loadCharacterDefaults) {
  CharacterDefaults defaults;
  const int lookAhead = LimiterCore::LookAheadSamplesFor(SampleRate(), core_.Type().c0);
  if (running_ && lookAhead != core_.LookAheadSamples()) {
    // Another look-ahead moves the latency: the row comes with a rebuild.
    defaults = core_.DefaultsFor(loadCharacterDefaults, loading_);
    typePending_ = true;
    RequestRebuild();
  } else if (running_) {
    // The same look-ahead: the new row crossfades with the old one. A row
    // waiting for a switch-over (a load passing through other types) is no
    // longer wanted.
    defaults = core_.DefaultsFor(loadCharacterDefaults, loading_);
    typePending_ = false;
    rowPending_ = true;
  } else {
    defaults = core_.ApplyLimiterType(loadCharacterDefaults, loading_);
  }
  if (defaults.load) {
    params_[kLimitCharacter].SetClamped(defaults.limitCharacter);
    params_[kTransientCharacter].SetClamped(defaults.transientCharacter);
    GlideTo(limitCharacter_, params_[kLimitCharacter].Value());
    GlideTo(transientCharacter_, params_[kTransientCharacter].Value());
    PushToEditor(kLimitCharacter, params_[kLimitCharacter].Value(), false);
    PushToEditor(kTransientCharacter, params_[kTransientCharacter].Value(), false);
  }
}

void Tessaro_v2::OversampleModeChanged(int mode) {
  const ModeMapping m = kModes[std::clamp(mode, 0, 4)];
  if (m.kind == requested_.kind && m.lowQuality == requested_.lowQuality) return;
  if (m.kind != kOversamplingOff)
    requested_.factor = FactorForRate(static_cast<int>(params_[kOversampleRate].Value()));
  requested_.kind = m.kind;
  requested_.lowQuality = m.lowQuality;
  RequestRebuild();
}

void Tessaro_v2::OversampleRateChanged(int rate) {
  const int f = FactorForRate(rate);
  if (f == requested_.factor) return;
  requested_.factor = f;
  RequestRebuild();
}

void Tessaro_v2::RequestRebuild() {
  // 16X leaves less of the machine to the editor.
  if (IGraphics* g = Graphics()) g->SetFrameRate(RequestedFactor() >= 16 ? kFrameRateAt16X : configuredFps_);
  if (running_)
    rebuildPending_ = true;
  else
    Rebuild(false);
}

void Tessaro_v2::Rebuild(bool audible) noexcept {
  rebuildPending_ = false;
  const bool ispWasOn = ispProtect_;
  const int lookAheadBefore = core_.LookAheadSamples();
  const bool oversamplingChanged =
      requested_.kind != osKind_ || RequestedFactor() != factor_ ||
      (requested_.kind != kOversamplingOff && requested_.lowQuality != lowQuality_);
  // Only what changed starts afresh: an ISP switch leaves the oversampled
  // path and the limiter running as they were.
  if (!audible || oversamplingChanged)
    ConfigureOversampling();
  else
    ConfigureIsp();
  if (typePending_ || rowPending_) {
    typePending_ = rowPending_ = false;
    core_.ApplyLimiterType(false, true);
  }
  crossfadeLeft_ = 0;
  // What glides arrives at once: the new output fades in anyway.
  SnapGlides();
  const auto dryLength = static_cast<std::size_t>(osLatency_ + ispLatency_ + core_.LookAheadLatency() + 1);
  const bool dryChanged = dryLength != bypassLine_[0].Length();
  for (DelayLine& line : bypassLine_) line.SetLength(dryLength);
  if (!audible) return;
  const bool pathChanged = oversamplingChanged || core_.LookAheadSamples() != lookAheadBefore;
  if (pathChanged) ClearSoundPath();
  if (ispProtect_ && !ispWasOn) {
    // What the line and its detectors held is from before protection went off.
    for (DelayLine& line : ispLine_) line.Clear();
    for (auto& d : ispDetect_) d.Reset();
    ispHeld_ = 0.0;
    ispHold_ = 0;
  }
  // The output fades in once each path carries the programme again: the
  // processed one before the ISP stage after the oversampling and look-ahead
  // delays when they were rebuilt, the dry one after the whole latency when
  // its line took a new length.
  wetFrom_ = pathChanged ? osLatency_ + core_.LookAheadLatency() : 0;
  dryFrom_ = dryChanged ? static_cast<int>(dryLength) - 1 : 0;
  switchover_ = Switchover::kRising;
  switchCount_ = 0;
}

void Tessaro_v2::ClearSoundPath() noexcept {
  ispHeld_ = 0.0;
  ispHold_ = 0;
  // The gains the limiter reached stay: the programme goes on, and the
  // output fading in finds them where they were.
  core_.ClearSignal();
  for (DelayLine& line : ispLine_) line.Clear();
  for (DelayLine& line : bypassLine_) line.Clear();
  for (int g = 0; g < 2; ++g) {
    for (auto& r : firUp_[g]) r.Reset();
    for (auto& r : firDown_[g]) r.Reset();
    for (auto& r : iirUp_[g]) r.Reset();
    for (auto& r : iirDown_[g]) r.Reset();
  }
  for (auto& d : ispDetect_) d.Reset();
  lowCutState_[0] = lowCutState_[1] = 0.0;
}

void Tessaro_v2::GlideTo(Glide& glide, double target) noexcept {
  if (running_) {
    glide.To(target, std::max(1, static_cast<int>(kGlideSeconds * SampleRate())));
  } else {
    glide.To(target, 0);
    ApplyGlides(true);
  }
}

bool Tessaro_v2::Transitioning() const noexcept {
  const bool gliding = trimDb_.left > 0 || amountDb_.left > 0 || ceilingDb_.left > 0 ||
                       limitCharacter_.left > 0 || transientCharacter_.left > 0 || autoGainMix_.left > 0 ||
                       bypassMix_.left > 0;
  return gliding || rebuildPending_ || switchover_ != Switchover::kIdle || rowPending_ || crossfadeLeft_ > 0;
}

void Tessaro_v2::StepTransitions(double& wetGain, double& dryGain, double& newWeight) noexcept {
  // The rebuild and the glides' values as the host's thread would make them.
  const ScopedSetupFloatingPointMode setupMode;
  // The switch-over: the output fades out, the ISP line drains, the path is
  // rebuilt, and the output fades in again once the new path carries the
  // programme. The gains of the limiter keep running on the whole input, so
  // the new output comes in at the level the old one left.
  const int fade = std::max(1, static_cast<int>(kSwitchFadeSeconds * SampleRate()));
  if (switchover_ == Switchover::kIdle && rebuildPending_) {
    // Requests that came back to what runs (a load passing through other
    // settings) need no switch-over.
    const bool same = !typePending_ && requested_.isp == ispProtect_ && requested_.kind == osKind_ &&
                      RequestedFactor() == factor_ &&
                      (osKind_ == kOversamplingOff || requested_.lowQuality == lowQuality_);
    if (same) {
      rebuildPending_ = false;
    } else {
      switchover_ = Switchover::kFadingOut;
      switchCount_ = 0;
    }
  }
  if (switchover_ == Switchover::kDraining && switchCount_ >= drainFrames_) Rebuild(true);
  switch (switchover_) {
    case Switchover::kFadingOut:
      wetGain = dryGain = 1.0 - Rise(++switchCount_, fade);
      if (switchCount_ >= fade) {
        switchover_ = Switchover::kDraining;
        switchCount_ = 0;
        // What went into the ISP line before the fade's end leaves it first.
        drainFrames_ = ispProtect_ ? ispLatency_ + 1 : 0;
      }
      break;
    case Switchover::kDraining:
      wetGain = dryGain = 0.0;
      ++switchCount_;
      break;
    case Switchover::kRising: {
      const int k = switchCount_++;
      wetGain = k < wetFrom_ ? 0.0 : Rise(std::min(k - wetFrom_ + 1, fade), fade);
      dryGain = k < dryFrom_ ? 0.0 : Rise(std::min(k - dryFrom_ + 1, fade), fade);
      if (k - std::max(wetFrom_, dryFrom_) + 1 >= fade) switchover_ = Switchover::kIdle;
      break;
    }
    case Switchover::kIdle:
      break;
  }
  // A new type row of the same look-ahead: a copy of the core keeps the old
  // one's sound while the new one takes over. One at a time; a row chosen
  // meanwhile waits for the crossfade's end.
  const int crossfade = std::max(1, static_cast<int>(kCrossfadeSeconds * SampleRate()));
  if (rowPending_ && crossfadeLeft_ == 0 && switchover_ == Switchover::kIdle) {
    rowPending_ = false;
    fading_ = core_;
    fading_.BindDistortionEnvelopes(nullptr, nullptr, nullptr, nullptr);
    fadingThreshold_[0] = threshold_[0];
    fadingThreshold_[1] = threshold_[1];
    core_.ApplyLimiterType(false, true);
    crossfadeLeft_ = crossfade;
  }
  if (crossfadeLeft_ > 0) newWeight = Rise(crossfade - --crossfadeLeft_, crossfade);
  ApplyGlides(false);
}

void Tessaro_v2::SnapGlides() noexcept {
  for (Glide* g : {&trimDb_, &amountDb_, &ceilingDb_, &limitCharacter_, &transientCharacter_, &autoGainMix_,
                   &bypassMix_})
    g->Snap();
  ApplyGlides(true);
}

void Tessaro_v2::ApplyGlides(bool all) noexcept {
  // Running glides take their next step here, once per frame; `all` puts
  // every value into the engine, moved or not.
  if (trimDb_.Next() || all) trim_ = DbToLin(trimDb_.value);
  const bool amount = amountDb_.Next();
  const bool ceiling = ceilingDb_.Next();
  if (amount || all) core_.SetAmount(amountDb_.value, amountCeiling_);
  if (ceiling || all) core_.SetCeilingLevel(DbToLin(ceilingDb_.value));
  if (limitCharacter_.Next() || all) core_.SetLimitCharacter(limitCharacter_.value);
  if (transientCharacter_.Next() || all) core_.SetTransientCharacter(transientCharacter_.value);
  autoGainMix_.Next();
  bypassMix_.Next();
}

int Tessaro_v2::RequestedLatency() const noexcept {
  int os = 0;
  const int g = requested_.lowQuality ? 0 : 1;
  const int factor = RequestedFactor();
  if (factor > 1 && requested_.kind == kMinimumPhase) {
    os = (requested_.lowQuality ? kIIRMinimalLqUp : kIIRMinimalHqUp).latency;
  } else if (factor > 1 && requested_.kind == kLinearPhase) {
    os = firLatency_[static_cast<std::size_t>(g)]
                    [static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(factor)))];
  }
  const int isp = requested_.isp ? IspDelayLength(SampleRate()) - 1 : 0;
  return os + isp + LimiterCore::LookAheadSamplesFor(SampleRate(), core_.Type().c0);
}

void Tessaro_v2::LearnTrimChanged(bool on) {
  if (!on) {
    learnOn_ = false;
    return;
  }
  learnOn_ = true;
  // Learning starts from halfway between the lowest trim and the current one,
  // moved on the trim knob as if the user had, so that the host records it.
  const IParameter& trim = params_[kInputTrim];
  learnStart_.store((trim.Min() + trim.Value()) / 2.0, std::memory_order_relaxed);
  RequestEditorWork(kWorkLearnStart);
  learnInRange_ = 0;
  learnedPeak_ = 0.0;
}

void Tessaro_v2::PrepareForRate() {
  Lock lock(mutex_);
  constexpr int kLargestFactor = 16;
  // The half-band designs do not depend on the rate: built once, for the
  // largest factor, which every smaller one runs a part of.
  if (firUp_[0][0].DesignedFactor() < kLargestFactor) {
    for (int g = 0; g < 2; ++g) {
      const bool lq = g == 0;
      // The right channel runs the left one's FIR coefficients.
      firUp_[g][0].Design(lq ? kFIRLinearLqUp : kFIRLinearHqUp, kLargestFactor);
      firUp_[g][1].ShareDesign(firUp_[g][0]);
      firDown_[g][0].Design(lq ? kFIRLinearLqDown : kFIRLinearHqDown, kLargestFactor);
      firDown_[g][1].ShareDesign(firDown_[g][0]);
      for (int k = 1; k <= 4; ++k) {
        firUp_[g][0].SelectFactor(1 << k);
        firDown_[g][0].SelectFactor(1 << k);
        firLatency_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)] =
            FIRLatencySamples(firUp_[g][0], firDown_[g][0]);
      }
      for (IIRUpsampler& u : iirUp_[g]) u.Design(lq ? kIIRMinimalLqUp : kIIRMinimalHqUp, kLargestFactor);
      for (IIRDownsampler& d : iirDown_[g]) d.Design(lq ? kIIRMinimalLqDown : kIIRMinimalHqDown, kLargestFactor);
    }
  }
  const double fs = SampleRate();
  // The true-peak detectors run at fs whatever the oversampling, as a BS.1770
  // meter does: chosen from the core rate, any oversampling would change what
  // "ISP Protect" lets through.
  if (ispDetect_[0].Rate() != fs) {
    const auto kernel = DesignTruePeakKernel(fs);
    for (TruePeakDetector& d : ispDetect_) d.Use(kernel);
    for (TruePeakDetector& d : tpMeter_) d.Use(kernel);
  }
  const auto ispLength = static_cast<std::size_t>(IspDelayLength(fs));
  for (DelayLine& line : ispLine_)
    if (line.Capacity() < ispLength) line.Reserve(ispLength);
  for (DelayLine& line : bypassLine_)
    if (line.Capacity() < BypassCapacity(fs, 0)) line.Reserve(BypassCapacity(fs, line.Length()));
  core_.Prepare(fs);
  fading_.Prepare(fs);
}

void Tessaro_v2::ConfigureOversampling() noexcept {
  {
    Lock lock(mutex_);
    osKind_ = requested_.kind;
    lowQuality_ = requested_.lowQuality;
    factor_ = requested_.factor;
    if (factor_ < 2 || osKind_ == kOversamplingOff) {
      factor_ = 1;
      osLatency_ = 0;
    }
    const int g = lowQuality_ ? 0 : 1;
    if (factor_ > 1 && osKind_ == kMinimumPhase) {
      for (IIRUpsampler& u : iirUp_[g]) u.SelectFactor(factor_);
      for (IIRDownsampler& d : iirDown_[g]) d.SelectFactor(factor_);
      osLatency_ = (lowQuality_ ? kIIRMinimalLqUp : kIIRMinimalHqUp).latency;
    } else if (factor_ > 1 && osKind_ == kLinearPhase) {
      for (FIRUpsampler& u : firUp_[g]) u.SelectFactor(factor_);
      for (FIRDownsampler& d : firDown_[g]) d.SelectFactor(factor_);
      osLatency_ = FIRLatencySamples(firUp_[g][0], firDown_[g][0]);
    }
  }
  ConfigureIsp();
  core_.Configure(SampleRate(), factor_);
}

void Tessaro_v2::ConfigureIsp() noexcept {
  Lock lock(mutex_);
  ispProtect_ = requested_.isp;
  // The ISP detectors keep their history: it is that of the ISP line, which
  // keeps its contents (both stand still while protection is off), so that
  // nothing leaves the line that the detectors have not seen.
  for (TruePeakDetector& d : tpMeter_) d.Reset();
  if (ispProtect_) {
    const int length = IspDelayLength(SampleRate());
    for (DelayLine& line : ispLine_) line.Resize(static_cast<std::size_t>(length));
    ispLatency_ = length - 1;
  } else {
    ispLatency_ = 0;
  }
}

std::size_t Tessaro_v2::PrebuiltDesignBytes() const {
  std::size_t bytes = 0;
  for (int g = 0; g < 2; ++g)
    for (int c = 0; c < 2; ++c)
      bytes += firUp_[g][c].MemoryBytes(c == 0) + firDown_[g][c].MemoryBytes(c == 0) +
               iirUp_[g][c].MemoryBytes() + iirDown_[g][c].MemoryBytes();
  bytes += ispDetect_[0].KernelBytes();  // one kernel for all four
  for (const TruePeakDetector& d : ispDetect_) bytes += d.HistoryBytes();
  for (const TruePeakDetector& d : tpMeter_) bytes += d.HistoryBytes();
  return bytes;
}

void Tessaro_v2::ReportLatency() {
  // What the requested settings give, whatever the audio thread still runs:
  // the host is told once, when the request is made.
  const int total = RequestedLatency();
  if (total != Latency()) SetReportedLatency(total);
}

void Tessaro_v2::ResetProcessing() {
  Lock lock(mutex_);
  for (DelayLine& line : bypassLine_) line.Reserve(BypassCapacity(SampleRate(), line.Length()));
  PrepareForRate();
  // Whatever was under way arrives at once: the audio starts afresh.
  running_ = false;
  switchover_ = Switchover::kIdle;
  Rebuild(false);
  UpdateMeterBallistics(meters_, meterType_, SampleRate(), factor_, true, this);
  ClearSoundPath();
  core_.Reset();
  threshold_[0] = threshold_[1] = 1.0;
  for (auto& d : tpMeter_) d.Reset();
  for (LoudnessFollower& l : loudness_) l.Configure(SampleRate());
  autoGain_.Configure(SampleRate(), this);
  core_.UpdateLowCut();
  core_.UpdateColourFilters();
  registry_.ResetAllButGroup(kResetGroupAutoGain);
  ditherPrev_[0] = ditherPrev_[1] = 0.0;
  learnedPeak_ = 0.0;
  learnOn_ = false;
  params_[kAutoLearnTrim].Set(0.0);
  PushToEditor(kAutoLearnTrim, 0.0, false);
  RequestEditorWork(kWorkResetDisplays | kWorkRepaintAll);
  loading_ = false;
  ReportLatency();
  // The slot in use holds the settings as they are now.
  ab_.SaveSlot(ab_.CurrentSlot());
}

void Tessaro_v2::ProgramChangedByHost() {
  { Lock lock(mutex_); }
  SetParameterFromEditor(kAutoLearnTrim, 0.0);
  for (int i = 0; i <= kLimiterType; ++i) ParameterChanged(i, kSourceRestore);
  ab_.SaveSlot(ab_.CurrentSlot());
  // The preset line marks whether the sound still is the library preset's.
  presets_.RequestModificationCheck();
}

void Tessaro_v2::ReadConfiguration() {
  // The default of the stored default setting is the state of program slot 1.
  config_.AddDefault("default_setting", builtInPrograms_.size() > 1 ? builtInPrograms_[1].first : std::string());
  config_.AddDefault("default_size", resize_.scale);
  config_.AddDefault("UseFloatDither", true);
  config_.AddDefault("display_fps", kDefaultFps);
  config_.AddDefault("tuning_pitch", 440.0);
  config_.AddDefault("use_relative_fft_gain", false);
  if (ProcessSettings::TuningPitch().load() == 0.0) {
    const double pitch = config_.GetDouble("tuning_pitch");
    ProcessSettings::TuningPitch().store(std::isfinite(pitch) && pitch > 0.0 ? pitch : 440.0);
  }
  config_.GetBool("use_relative_fft_gain");
  const std::string defaultSetting = config_.GetString("default_setting");
  ProcessSettings::UseFloatDither().store(config_.GetBool("UseFloatDither"));
  const double fps = config_.GetDouble("display_fps");
  if (std::isfinite(fps) && static_cast<int>(fps) != kDefaultFps && fps != kNoValue)
    configuredFps_ = std::clamp(static_cast<int>(fps), kMinConfiguredFps, kMaxConfiguredFps);

  // The user's saved default becomes the starting state.
  LoadState(IStateChunk::FromBase64(defaultSetting), 0);
}

}  // namespace tessaro
