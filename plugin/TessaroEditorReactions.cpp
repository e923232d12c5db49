// The editor's side of every parameter change, reset, program change and
// layout change: controls shown, hidden or re-pictured, the type selector and
// the pad following the limiter type, the preset line's modification check,
// and the editor's buttons (undo, A/B, the default settings).
#include <algorithm>

#include "editor/IXYPad.h"
#include "editor/Kest_PopupMenu.h"
#include "editor/Kest_Switches.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void MarkAllDirty(IGraphics* g) {
  if (!g) return;
  for (int i = 0; i < g->NumControls(); ++i) g->GetControl(i)->MarkDirty(false);
}

}  // namespace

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
  const bool off = osKind_ == kOversamplingOff;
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
  if (IGraphics* g = Graphics()) {
    Lock lock(mutex_);
    g->HideParamControls(kOversampleRate, osKind_ == kOversamplingOff);
  }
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
      if (pressed) config_.OpenConfigInEditor();
      break;
    default:
      break;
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
  Lock lock(mutex_);
  return {historyDisplay_ ? historyDisplay_->Settings() : display_, blendOperator_};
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
