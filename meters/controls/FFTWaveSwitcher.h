// The large display: a scrolling history of levels (input, output, output
// RMS and the overlays the plug-in adds) or, switched by its parameter, the
// spectrum analyser. It owns the analyser, its frame engine and its curves,
// draws them itself, and keeps every visual setting in the display settings
// record that travels with the plug-in state.
//
// Editor thread only. The audio thread never touches it: it writes into the
// display feed's rings, and the feed's Poll replays that data into
// PushFrame and PushSpectrum on the editor's timer. The feed's answers to the
// audio thread (whether to write history frames, spectrum samples) follow
// the display: it tells its feed whenever they may have changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "editor/IControl.h"
#include "editor/ycairo.h"
#include "meters/DisplaySettings.h"
#include "meters/SpectrumFrames.h"
#include "meters/ZeroObject.h"
#include "meters/controls/HistoryLayers.h"
#include "meters/controls/gFFTAnalyzer.h"
#include "meters/controls/rHx4.h"

namespace tessaro {

class MeterFeed;

class FFTWaveSwitcher : public IControl, public ZeroObject, public ycairo_gui, public ycairo_text {
 public:
  // Setter codes: the three main curves, then analyser records 1, 0 and 2.
  enum Code : int { kAnalyserFeed = 0, kInput = 1, kOutput = 2, kOutputRms = 3, kAnalyser1 = 4, kAnalyser0 = 5,
                    kAnalyser2 = 6 };
  struct Entry {
    rHx4* curve;
    std::string name;
    bool menuHidden;
  };

  FFTWaveSwitcher(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, int paramIdx, ZeroRegistry* registry,
                  const IColour& curveColour, const ITextStyle& style);
  ~FFTWaveSwitcher() override;

  // --- the plug-in's setters (editor set-up and parameter reactions) ---
  void SetCurveColour(int code, const IColour& colour);
  void SetCurveColours(int code, const IColour& start, const IColour& line);
  void SetLine(int code, bool on, double width);
  void SetFill(int code, bool on);
  void SetGlow(int code, bool on);
  void SetVisibility(bool on, int code);
  void SetSampleRate(double fs, double lowHz = -1.0, double highHz = -1.0);
  void Reset();
  void SetFloor(double db);
  void SetTop(double db);
  // Takes the curve; it is drawn after those listed before it.
  void AddCurve(rHx4* curve, std::string name, bool menuHidden);
  void SetMirroredParams(int inputWave, int outputWave);
  // The follower times of the three main curves.
  void SetMainCurveTimes(double attackMs, double releaseMs);

  // The record: what the display shows now, and a record read into it.
  DisplaySettings Settings() const;
  void ApplySettings(const DisplaySettings& settings, bool hasGuiColour);

  // --- the feed's replay of what the audio thread wrote; never allocate ---
  // One frame of the history: the three traces and the three overlays.
  void PushFrame(double output, double second, double input, double reduce, double isp, double over) noexcept;
  // Samples for the analyser, in two runs (see SpectrumFrames::Push).
  void PushSpectrum(const double* first, int firstCount, const double* second, int secondCount) noexcept;
  // Whether the history frames are wanted: the display is shown.
  bool ShowsWaveforms() const noexcept;
  // Whether spectrum samples are wanted: the analyser is shown, fed and running.
  bool FeedsAnalyser() const noexcept;
  // Set by the feed this display takes its data from (null: none); tells it
  // what the display wants.
  void SetFeed(MeterFeed* feed) noexcept;

  // Editor timer: marks the display dirty when a curve closed a column.
  void Poll();

  void SetValueFromHost(double value) override;
  void Paint(IGraphics& graphics) override;
  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) override;
  void MouseUp(int x, int y, const IMouseState& mouse) override;
  void DoubleClick(int x, int y, const IMouseState& mouse) override;
  void SetRect(const IRect& rect) override;
  void SetScale(double factor) override;
  // Hidden, the display takes no pushes.
  void SetHidden(bool hidden) override;

  bool FftMode() const noexcept { return fftMode_; }
  bool Paused() const { return paused_; }
  void SetPaused(bool paused);
  gFFTAnalyzer_cairo& Analyser() { return *analyser_; }
  SpectrumFrames& Frames() { return frames_; }
  const std::vector<Entry>& Curves() const { return curves_; }
  rHx4* Curve(int index) const;
  const IColour& Background() const { return background_; }
  bool InputWaveOn() const { return inputOn_; }
  bool OutputWaveOn() const { return outputOn_; }
  bool OutputRmsOn() const { return rmsOn_; }
  bool AnalyserFeedOn() const { return feedOn_; }
  double OctaveGainDb() const { return octaveGainDb_; }
  HistoryLayers& Layers() { return layers_; }

 private:
  gFFTAnalyzer::Curve* AnalyserCurveFor(int code);
  rHx4* MainCurveFor(int code) const;
  void ApplyVisibility();
  // The plug-in's setters change what several controls show.
  void MarkEditorDirty();
  // Keeps the editor told whether the display hides what lies beneath it.
  void UpdateOpaque();
  void ShowMenu(int x, int y);
  void SetFftSize(int size);
  void InstallGuiColour(const IColour& colour);
  // The feed's answers to the audio thread follow what the display now wants
  // (told from the thread that changed it, so the feed never reads this
  // control's state from another).
  void FeedFlagsChanged() noexcept;
  // The frames start afresh: the feed drops the samples written for the old ones.
  void FramesRestarted();

  MeterFeed* feed_ = nullptr;
  SpectrumFrames frames_;
  std::unique_ptr<gFFTAnalyzer_cairo> analyser_;
  std::vector<Entry> curves_;
  std::vector<std::unique_ptr<rHx4>> owned_;
  bool feedOn_ = true;
  bool fftMode_ = false;
  bool inputOn_ = true, outputOn_ = true, rmsOn_ = true;
  bool paused_ = false;
  int fftSize_ = kDefaultFftSize;
  double fs_ = 44100.0;
  double octaveGainDb_ = 0.0;
  IColour background_;  // all zero: transparent
  IColour lastOpaque_{255, 0, 0, 0};
  IColour guiColour_{255, 35, 32, 32};
  int inputParam_ = -1, outputParam_ = -1;
  double scale_ = 1.0;
  ITextStyle pausedStyle_;
  // The waveform pictures kept between frames, and the curves drawn through them.
  HistoryLayers layers_;
  std::vector<rHx4*> layered_;
};

}  // namespace tessaro
