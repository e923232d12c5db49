/*
 * Sets up the limiter plug-in: the host configuration, every parameter's range, default, curve and
 * display texts, then the meters, auto gain, limiter type, oversampling and glides, and finally
 * the factory programs, preset library, A/B slots and editor. The construction order matters.
 * Glides start from the freshly defined parameter values. Latency is reported only once the
 * oversampling is configured. Factory programs are created while the parameters still hold their
 * defaults. Destruction detaches the display feed and the editor before the graphics and canvas
 * are released.
 */
#include "plugin/Tessaro_v2.h"

#include <algorithm>
#include <cmath>

#include "meters/DisplayThemes.h"
#include "plugin/SharedDither.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tessaro {
namespace {

IPlugConfig PlugConfig() {
  IPlugConfig c{};
  c.hostParams = kNumHostParams;
  // Every parameter that is not a host parameter counts as internal, so the two counts always add
  // up to kNumParams.
  c.internalParams = kNumParams - kNumHostParams;
  c.programs = Tessaro_v2::kNumPrograms;
  c.ioString = "1-1 2-2";
  c.effectName = "Tessaro_v2";
  c.productName = "Tessaro";
  c.vendorName = "Kest-Audio";
  c.uniqueId = vst2::FourCC('Q', '7', 'm', 'R');
  c.manufacturerId = vst2::FourCC('K', 'S', 'T', 'a');
  c.version = 0x0002010A;
  c.usesChunks = true;
  c.isInstrument = false;
  c.usesMidi = false;
  c.latency = 2048;
  return c;
}

}  // namespace

Tessaro_v2::Tessaro_v2(audioMasterCallback host) : IPlugVST(host, PlugConfig()), config_(EffectName()) {
#if defined(__x86_64__) || defined(__i386__)
  // On x86 the time-stamp counter at construction is offered as the shared dither seed; on other
  // targets constructionTicks_ keeps its default of 0, and that is what is offered.
  constructionTicks_ = __rdtsc();
#endif
  SharedDither::OfferSeed(constructionTicks_);
  // Parameters are defined before anything reads params_, because the knob ranges, glides and
  // factory programs below all take their values from it.
  DefineParameters();
  ApplyDisplayTheme(GetDisplayTheme(DisplayThemeId::kDefault), &display_);
  // The Margin Level knob offers a second, wider range for post production.
  knobs_.emplace_back(kMarginLevel, params_[kMarginLevel], "Mastering");
  knobs_.back().AddValuePoint({-1.0, -10.0, 0.0, 0.75, 0.1, "dB", "Post Production"});

  meters_.Register(&registry_);
  autoGain_.Register(&registry_);
  autoGain_.agRatio.SetLevel(1.0);  // switching the comparison on never mutes
  // The loudness followers and auto gain are configured at the sample rate known during
  // construction.
  for (LoudnessFollower& l : loudness_) l.Configure(SampleRate());
  autoGain_.Configure(SampleRate(), this);
  UpdateMeterBallistics(meters_, meterType_, SampleRate(), factor_, true, this);
  ApplyLimiterType(false);
  // The rate-dependent designs come first, so that ConfigureOversampling can select and reset the
  // resamplers and size the ISP lines for the requested settings.
  PrepareForRate();
  ConfigureOversampling();
  // The gliding values start where the parameters stand.
  for (auto [glide, index] : {std::pair{&trimDb_, kInputTrim},
                              {&amountDb_, kAmount},
                              {&ceilingDb_, kMarginLevel},
                              {&limitCharacter_, kLimitCharacter},
                              {&transientCharacter_, kTransientCharacter}})
    GlideTo(*glide, params_[index].Value());
  // This runs after oversampling and ISP are configured, because the reported latency follows from
  // the requested settings.
  ReportLatency();

  // The first program is saved from the current state while every parameter still holds its
  // defined default, so "Kest-Basic" carries the fresh default state.
  CreateFactoryPrograms();
  // The default library's first preset always holds the fresh default state.
  presets_.OpenDefaultPresetFile(presets_.CurrentStateText());
  // Both slots start from the factory state, not from a stored default.
  ab_.Attach(this);
  ReadConfiguration();
  BuildEditor();
  ApplyControlAvailability();
}

// The construction order is the one the parameter set has always been built
// in; the indices, not this order, define the state layout.
void Tessaro_v2::DefineParameters() {
  auto& p = params_;
  p[kAmount].DefineDouble("Amount", 0.0, 0.0, 36.0, 0.01, "");
  p[kAmount].SetCurveShape(1.5);
  p[kInputTrim].DefineDouble("Input Trim", 0.0, -12.0, 24.0, 0.1, "dB");
  p[kDbScale].DefineDouble("dB Scale", -24.0, -100.0, -0.5, 1.0, "dB");
  p[kDbScale].SetCurveShape(0.5);
  p[kHistory].DefineDouble("History", 30.0, 0.5, 120.0, 0.5, "sec");
  p[kHistory].SetCurveShape(2.0);
  p[kLimitCharacter].DefineDouble("Limit Character", 50.0, 0.0, 100.0, 0.1, "%");
  p[kMarginLevel].DefineDouble("Margin Level", -0.5, -1.5, 0.0, 0.01, "dB");
  p[kMarginSetting].DefineInt("Margin Setting", 1, 0, 2, "dB");
  p[kMarginSetting].AddDisplayText(0, "-0.1dB");
  p[kMarginSetting].AddDisplayText(1, "-0.5dB");
  p[kMarginSetting].AddDisplayText(2, "-1.0dB");
  p[kTransientCharacter].DefineDouble("Transient Character", 50.0, 0.0, 100.0, 0.1, "%");
  p[kMeterType].DefineInt("Meter Type", 0, 0, 4);
  p[kMeterView].DefineInt("Meter View", 0, 0, 2);
  p[kBypass].DefineBool("Bypass", false);
  p[kAutoGainCompare].DefineBool("Auto Gain Compare", false);
  p[kOversampleMode].DefineInt("Oversample Mode", 0, 0, 4);
  // The counter in the loop's init-statement pairs each text with the values 0 to 4 in order, so
  // value 3 reads "LINEAR LQ".
  for (int i = 0; const char* text : {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"})
    p[kOversampleMode].AddDisplayText(i++, text);
  p[kOversampleRate].DefineInt("Oversample Rate", 0, 0, 3);
  // A rate value r shows as 2^(r+1) times: 0 is "2X" and 3 is "16X".
  for (int i = 0; const char* text : {"2X", "4X", "8X", "16X"}) p[kOversampleRate].AddDisplayText(i++, text);
  p[kIspProtect].DefineBool("ISP Protect", false);
  p[kAutoLearnTrim].DefineBool("Auto Learn-Trim", false);
  // The A/B, undo and redo buttons are kept out of automation.
  p[kABCompare].DefineInt("AB Compare", 0, 0, 1);
  p[kABCompare].SetAutomatable(false);
  p[kABCopy].DefineInt("AB Copy", 0, 0, 1);
  p[kABCopy].SetAutomatable(false);
  p[kUndo].DefineBool("Undo", false);
  p[kUndo].SetAutomatable(false);
  p[kRedo].DefineBool("Redo", false);
  p[kRedo].SetAutomatable(false);
  // Both "Limiter Type" and "Limiter" span 0 to kNumLimiterTypes - 1, that is 0 to 8.
  p[kLimiterType].DefineInt("Limiter Type", 0, 0, kNumLimiterTypes - 1);
  p[kLimiter].DefineInt("Limiter", 0, 0, kNumLimiterTypes - 1);
  p[kMeterViewSpectrum].DefineBool("Meter View", false);
  p[kMeterViewSpectrum].SetAutomatable(false);
  p[kShowInputWave].DefineBool("Show Input Wave", true);
  p[kShowInputWave].SetAutomatable(false);
  p[kShowOutputWave].DefineBool("Show Output Wave", true);
  p[kShowOutputWave].SetAutomatable(false);
  p[kSaveDefaultSetting].DefineBool("Savet Default Setting", false);
  p[kResetDefaultSetting].DefineBool("Reset Default Setting", false);
  p[kEditXmlConfig].DefineBool("Edit XML Config", false);
}

Tessaro_v2::~Tessaro_v2() {
  // Neither the audio thread nor the base may reach the editor while it goes.
  AttachDisplay(nullptr);
  AttachEditor(nullptr);
  gui_.graphics.reset();
  gui_.canvas.reset();
}

}  // namespace tessaro
