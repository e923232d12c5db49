// The history display's side of the parameter reactions: its curves' times,
// floor, mode and overlays follow the meter and display parameters.
#include <cmath>

#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/gFFTFreqDraw.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

constexpr double kInstant = 1e-27;
constexpr double kAnalyserLow = 15.0;
constexpr double kAnalyserHigh = 21000.0;

}  // namespace

void Tessaro_v2::HistoryDisplayReaction(int index) {
  FFTWaveSwitcher* display = historyDisplay_;
  if (!display) return;
  // The parameters, not the engine's copies: the engine may be changing
  // them on another thread.
  const double v = params_[index].Value();
  switch (index) {
    case kHistory:
    case kMeterType: {
      // Longer histories smooth more; EBU levels are already integrated.
      const double seconds = params_[kHistory].Value();
      const double release = static_cast<int>(params_[kMeterType].Value()) == kMeterEbu
                                 ? kInstant
                                 : 750.0 * std::sqrt((seconds - 0.5) * 0.999 / 119.5 + 0.001);
      display->SetMainCurveTimes(kInstant, release);
      break;
    }
    case kDbScale:
      display->SetFloor(v);
      for (rHx4* overlay : {ispCurve_, reduceCurve_, static_cast<rHx4*>(oversRow_)}) overlay->SetRange(v, 0.0);
      break;
    case kMeterView:
      reduceCurve_->SetHidden(static_cast<int>(v) == 0 && params_[kMeterViewSpectrum].Value() != 0.0);
      break;
    case kMeterViewSpectrum: {
      const bool spectrum = v != 0.0;
      display->SetValueFromHost(spectrum ? 1.0 : 0.0);
      freqGrid_->SetHidden(!spectrum);
      if (IGraphics* g = Graphics()) {
        g->HideParamControls(kHistory, spectrum);
        g->HideParamControls(kDbScale, spectrum);
      }
      const bool isp = params_[kIspProtect].Value() != 0.0;
      reduceCurve_->SetHidden(spectrum);
      ispCurve_->SetHidden(spectrum || !isp);
      oversRow_->SetHidden(spectrum || isp);
      EditorSideReaction(kMeterType);
      break;
    }
    case kShowInputWave:
      display->SetVisibility(v != 0.0, FFTWaveSwitcher::kInput);
      break;
    case kShowOutputWave:
      display->SetVisibility(v != 0.0, FFTWaveSwitcher::kOutput);
      break;
    default:
      break;
  }
}

void Tessaro_v2::ResetHistoryDisplay() {
  if (!historyDisplay_) return;
  historyDisplay_->Reset();
  historyDisplay_->SetSampleRate(SampleRate(), kAnalyserLow, kAnalyserHigh);
}

void Tessaro_v2::EditorOpened() {
  // The displays start from now: whatever was pushed before is stale.
  RequestEditorWork(kWorkResetDisplays);
  meterFeed_.SetShowsWaveforms(true);
  // Only an open window has readers for the meters: the audio thread feeds
  // (and runs the meter followers) from here until the window closes.
  AttachDisplay(&meterFeed_);
}

void Tessaro_v2::EditorClosed() {
  AttachDisplay(nullptr);
  meterFeed_.SetShowsWaveforms(false);
}

}  // namespace tessaro
