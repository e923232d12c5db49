// The editor's side of every parameter change, reset, program change and
// layout change: controls shown, hidden or re-pictured, the type selector and
// the pad following the limiter type, the preset line's modification check,
// and the editor's buttons (undo, A/B, the default settings).
//
// Controls are touched only under the editor lock, never from the audio
// thread. A change made on another thread while the window is open leaves a
// work bit; the editor's timer runs the work before it paints. Where the
// calling thread may touch controls at once (it is the window's thread, or no
// window is open), the work runs at once, as it always did.
#include <algorithm>
#include <bit>

#include "editor/IXYPad.h"
#include "editor/Kest_PopupMenu.h"
#include "editor/Kest_Switches.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

void MarkAllDirty(IGraphics* g) {
  if (!g) return;
  for (int i = 0; i < g->NumControls(); ++i) g->GetControl(i)->MarkDirty(false);
}

}  // namespace

void Tessaro_v2::RequestEditorWork(std::uint64_t work) {
  editorWork_.fetch_or(work, std::memory_order_acq_rel);
  if (ControlAccess access(Graphics()); access) RunEditorWork();
}

void Tessaro_v2::RunEditorWork() {
  // A reaction may ask for more work; the loop below takes it.
  if (runningEditorWork_) return;
  runningEditorWork_ = true;
  // A reaction that throws (no memory) must not leave the editor deaf.
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{runningEditorWork_};
  for (;;) {
    ShowChangedParameters();
    std::uint64_t work = editorWork_.exchange(0, std::memory_order_acq_rel);
    if (!work) break;
    if (work & kWorkDisplayLook) ApplyDisplayLook();
    if (work & kWorkResetDisplays) ResetHistoryDisplay();
    for (std::uint64_t params = work & ((std::uint64_t{1} << kNumParams) - 1); params; params &= params - 1)
      EditorSideReaction(std::countr_zero(params));
    if (work & kWorkLearnStart) StartLearnMove();
    if (work & kWorkRepaintAll) MarkAllDirty(Graphics());
  }
}

void Tessaro_v2::EditorSideReaction(int index) {
  const int meterType = static_cast<int>(params_[kMeterType].Value());
  const int meterView = static_cast<int>(params_[kMeterView].Value());
  switch (index) {
    case kMeterType:
      meterControls_.SetMeterType(meterType, meterView, params_[kMeterViewSpectrum].Value() != 0.0);
      break;
    case kMeterView: {
      // Its reset of the fast output peaks reaches the audio thread's followers.
      Lock lock(mutex_);
      meterControls_.SetMeterView(meterView, meterType);
      break;
    }
    case kDbScale:
      meterControls_.SetDbScale(params_[kDbScale].Value());
      break;
    case kIspProtect:
    case kLimiter:
    case kLimiterType:
      ApplyControlAvailability();
      break;
    default:
      break;
  }
  HistoryDisplayReaction(index);
  EditorReaction(index);
}

void Tessaro_v2::StartLearnMove() {
  // Learning may have ended before the editor came to it.
  if (params_[kAutoLearnTrim].Value() == 0.0) return;
  const double start = learnStart_.load(std::memory_order_relaxed);
  IGraphics* g = Graphics();
  IControl* knob = g && inputTrimKnob_ ? g->GetControl(*inputTrimKnob_) : nullptr;
  if (knob) {
    g->PushParamToControls(kInputTrim, start, false);
    knob->MarkDirty(true);
  } else {
    SetParameterFromEditor(kInputTrim, params_[kInputTrim].NormalisedFor(start));
  }
}

void Tessaro_v2::ApplyDisplayLook() {
  if (!historyDisplay_) return;
  DisplaySettings look;
  bool hasGuiColour = true;
  {
    Lock lock(mutex_);
    look = display_;
    hasGuiColour = displayHasGuiColour_;
  }
  // The display restarts for a new look only: undo steps and presets with
  // the same look keep their history.
  if (!(historyDisplay_->Settings() == look)) historyDisplay_->ApplySettings(look, hasGuiColour);
}

void Tessaro_v2::PublishDisplayLook() {
  if (!historyDisplay_) return;
  const DisplaySettings look = historyDisplay_->Settings();
  Lock lock(mutex_);
  // A look a load brought and the editor has not applied yet wins.
  if (!(editorWork_.load(std::memory_order_acquire) & kWorkDisplayLook) && !(look == display_)) display_ = look;
}

void Tessaro_v2::EditorReaction(int index) {
  IGraphics* g = Graphics();
  switch (index) {
    case kOversampleMode:
      OversampleModePicture();
      break;
    case kBypass:
      MarkAllDirty(g);
      break;
    default:
      break;
  }
  // The sound parameters and the display switches can make the sound differ
  // from the preset's; the spectrum switch and the editor's buttons cannot.
  if (index <= kBypass && index != kMeterViewSpectrum) presets_.RequestModificationCheck();
}

void Tessaro_v2::OversampleModePicture() {
  IGraphics* g = Graphics();
  if (!g || !oversampleModeSwitch_) return;
  // Off, the list invites to oversample; on, its first entry switches it off.
  const bool off = static_cast<int>(params_[kOversampleMode].Value()) == 0;
  IBitmapStrip* strip = oversamplePictures_[off ? 0 : 1];
  if (auto* modeSwitch = dynamic_cast<Kest_SwitchShowAll*>(g->GetControl(*oversampleModeSwitch_)); modeSwitch && strip)
    modeSwitch->SetStrips(strip);
  g->HideParamControls(kOversampleRate, off);
}

void Tessaro_v2::ApplyControlAvailability() {
  IGraphics* g = Graphics();
  if (!g) return;
  if (xyPad_) xyPad_->SetGreyed(false);
  for (int index : {kMarginLevel, kMeterType, kMeterView, kOversampleMode}) g->HideParamControls(index, false);
  // The margin is chosen on the knob's ranges.
  g->HideParamControls(kMarginSetting, true);
}

void Tessaro_v2::EditorLayoutChanged(int, double, double) {
  ApplyControlAvailability();
  ParameterChanged(kMeterView, kSourceHost);
  ParameterChanged(kMeterViewSpectrum, kSourceHost);
  if (IGraphics* g = Graphics()) g->HideParamControls(kOversampleRate, static_cast<int>(params_[kOversampleMode].Value()) == 0);
  presets_.RequestModificationCheck();
}

void Tessaro_v2::EditorButtonChanged(int index, int source) {
  // Only the editor's own buttons act: hosts are never told of these
  // parameters, and a host's parameter call (perhaps on its audio thread)
  // must not load states, write files or start programs.
  if (source != kSourceEditor) return;
  const double v = params_[index].Value();
  const bool pressed = v != 0.0;
  switch (index) {
    case kUndo:
      if (v > 0.5) undo_.Undo();
      break;
    case kRedo:
      if (v > 0.5) undo_.Redo();
      break;
    case kABCopy:
      ab_.Copy();
      break;
    case kABCompare:
      ab_.Compare(static_cast<int>(v));
      break;
    case kSaveDefaultSetting:
      if (!pressed) break;
      config_.SetString("default_setting", presets_.CurrentStateText());
      config_.SetDouble("default_size", resize_.scale);
      DefaultSettingDone(index, "Saved as the default setting for new instances.");
      break;
    case kResetDefaultSetting:
      if (!pressed) break;
      config_.SetString("default_setting",
                        builtInPrograms_.size() > 1 ? builtInPrograms_[1].first : std::string());
      config_.SetDouble("default_size", 1.0);
      config_.SetBool("UseFloatDither", true);
      config_.SetDouble("tuning_pitch", 440.0);
      config_.SetBool("use_relative_fft_gain", false);
      config_.SetInt("display_fps", kEditorFrameRate);
      configuredFps_ = kEditorFrameRate;
      if (IGraphics* g = Graphics()) g->SetFrameRate(factor_ >= 16 ? kFrameRateAt16X : configuredFps_);
      DefaultSettingDone(index, "The default setting for new instances is the factory one again.");
      break;
    case kEditXmlConfig:
      if (pressed) OpenConfigFile();
      break;
    default:
      break;
  }
}

void Tessaro_v2::OpenConfigFile() {
  std::string why;
  const bool opened = config_.OpenConfigInEditor(&why);
  {
    Lock lock(mutex_);
    params_[kEditXmlConfig].SetClamped(0.0);
    PushToEditor(kEditXmlConfig, 0.0, false);
  }
  if (opened) return;
  // Said where the user looks: the panel closes and a message box explains.
  if (aboutBox_ && aboutBox_->Shown()) aboutBox_->MouseDown(0, 0, IMouseState{});
  if (IGraphics* g = Graphics()) {
    const std::string text = "Cannot open the configuration file: " + why + ".";
    g->ShowAlert(text.c_str(), "Edit Config File", kAlertTypeOk);
  }
}

void Tessaro_v2::DefaultSettingDone(int index, const char* message) {
  // The panel the button sits on closes, as any press on it would.
  if (aboutBox_ && aboutBox_->Shown()) aboutBox_->MouseDown(0, 0, IMouseState{});
  registry_.PostStatusText(message);
  Lock lock(mutex_);
  params_[index].SetClamped(0.0);
  PushToEditor(index, 0.0, false);
}

Tessaro_v2::DisplayLook Tessaro_v2::CurrentDisplayLook() {
  const bool editorHere = gui_.graphics && gui_.graphics->ControlsHeldHere();
  Lock lock(mutex_);
  return {historyDisplay_ && editorHere ? historyDisplay_->Settings() : display_, blendOperator_};
}

void Tessaro_v2::RestoreDisplayLook(const DisplayLook& look) {
  Lock lock(mutex_);
  display_ = look.display;
  blendOperator_ = look.blend;
  if (historyDisplay_) historyDisplay_->ApplySettings(display_, true);
}

void Tessaro_v2::ShowParameter(int index, double value) {
  Lock lock(mutex_);
  params_[index].SetClamped(value);
  PushToEditor(index, params_[index].Value(), false);
}

}  // namespace tessaro
