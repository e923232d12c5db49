// Tessaro: a stereo mastering limiter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/IPlugVST.h"
#include "dsp/DelayLine.h"
#include "dsp/FIRHalfband.h"
#include "dsp/IIRHalfband.h"
#include "dsp/TruePeak.h"
#include "editor/Kest_PresetXML.h"
#include "editor/Platform.h"
#include "editor/kestAboutBox.h"
#include "meters/controls/MeterFeed.h"
#include "meters/DisplaySettings.h"
#include "meters/LoudnessFollower.h"
#include "meters/MeterBallistics.h"
#include "meters/ZeroObject.h"
#include "meters/DisplayFeed.h"
#include "plugin/EditorState.h"
#include "plugin/LimiterCore.h"
#include "plugin/Parameters.h"
#include "plugin/StateStores.h"
#include "settings/Kest_Config.h"
#include "settings/PresetLibrary.h"

namespace tessaro {

class FFTWaveSwitcher;
class IXYPad_cairo;
class gFFTFreqDraw;
class rHx4;
class rHx_OverDot;

class Tessaro_v2 : public IPlugVST {
 public:
  static constexpr int kNumPrograms = 20;
  static constexpr int kNumLimiterTypes = 9;
  static constexpr double kStateVersion = 20110.0;
  // States from this version on carry the preset-file fields.
  static constexpr double kPresetFieldsVersion = 20010.0;
  static constexpr std::int32_t kKnobListEnd = static_cast<std::int32_t>(0xFF7BA013);
  static constexpr int kDefaultBlendOperator = 19;  // colour dodge

  // Oversampling families ("Oversample Mode").
  enum OversamplingKind : int { kLinearPhase = 0, kMinimumPhase = 1, kOversamplingOff = 2 };

  explicit Tessaro_v2(audioMasterCallback host);
  ~Tessaro_v2() override;

  // Audio thread, plug-in lock held by the wrapper; never allocates or locks.
  void ProcessBlock(double** inputs, double** outputs, int frames) noexcept override;
  // Any thread; takes the plug-in lock; never allocates: every design a
  // parameter can select is built beforehand.
  void ParameterChanged(int index, int source) override;
  // Host thread (sample rate, block size, processing off); takes the lock; allocates.
  void ResetProcessing() override;
  // After a program became current; takes the lock.
  void ProgramChangedByHost() override;

  // The editor was laid out anew (resized): its availability and displays
  // are set up again.
  void EditorLayoutChanged(int viewMode, double width, double height) override;

  // The per-sample display work runs only while the editor window is open.
  void EditorOpened() override;
  void EditorClosed() override;

  // The sound path takes the requested mode, rate and "ISP Protect": selects
  // and resets the resamplers, sizes the ISP lines, configures the core.
  // Takes the plug-in lock; never allocates at the rate prepared by the last
  // ResetProcessing, so the audio thread runs it at a switch-over's bottom.
  void ConfigureOversampling() noexcept;
  // The part of it for "ISP Protect" alone: the ISP lines and latency.
  void ConfigureIsp() noexcept;
  // Bytes held by the prebuilt resampler and detector designs (coefficients,
  // histories and work buffers), for the record.
  std::size_t PrebuiltDesignBytes() const;

  // Attaches the editor's displays (null detaches); the editor's own feed is
  // attached while its window is open. The meter followers run only while a
  // display is attached and start from silence when one is. Takes the
  // plug-in lock.
  void AttachDisplay(DisplayFeed* display);

  // Any thread; takes the plug-in lock; allocates (the chunk grows).
  bool SaveState(IStateChunk& chunk) override;
  // Any thread but the audio thread; reads the chunk and the preset library
  // it names without the plug-in lock, then takes it to swap the state in.
  int LoadState(const IStateChunk& chunk, int position) override;
  // True when the current sound settings (parameters 0 to 18) occur in the
  // reference state from position on; display settings, the preset-file
  // fields and the internal switches never count as a change.
  bool StateMatches(const IStateChunk& reference, int position) override;
  bool StateMatchesText(const std::string& referenceBase64);

  // The editor-side fields of the state.
  ResizeState& Resize() { return resize_; }
  DisplaySettings& Display() { return display_; }
  // A deque, so that the knob controls may keep pointers into it.
  std::deque<KnobRanges>& Knobs() { return knobs_; }
  int& BlendOperator() { return blendOperator_; }
  PresetLibrary& Presets() { return presets_; }
  bool IsLoading() const { return loading_; }

  // Engine reads for tests and the editor (plug-in lock held or audio thread).
  const LimiterCore& Core() const { return core_; }
  int OversamplingFactor() const { return factor_; }
  int OversamplingLatency() const { return osLatency_; }
  int IspLatency() const { return ispLatency_; }
  bool LearnOn() const { return learnOn_; }
  double LearnedPeak() const { return learnedPeak_; }
  double Trim() const { return trim_; }
  Kest_Config& Config() { return config_; }
  UndoHistory& Undo() { return undo_; }
  ABCompareSlots& ABSlots() { return ab_; }
  kestAboutEntry* AboutBox() const { return aboutBox_; }
  Kest_PresetXML* PresetLine() const { return presetLine_; }

  // What A/B switching keeps: the look of the history display and of the
  // character trail.
  struct DisplayLook {
    DisplaySettings display;
    int blend;
  };
  DisplayLook CurrentDisplayLook();
  void RestoreDisplayLook(const DisplayLook& look);
  // Sets a parameter and shows it, without any reaction.
  void ShowParameter(int index, double value);

  static constexpr int kEditorFrameRate = 30;
  static constexpr int kFrameRateAt16X = 20;
  int ConfiguredFrameRate() const { return configuredFps_; }
  ZeroRegistry& Registry() { return registry_; }
  // The editor built at construction; it lives as long as the plug-in.
  IGraphics* Graphics() const { return gui_.graphics.get(); }
  MeterEnvelopes& Meters() { return meters_; }

  // Where the last SaveState put the parameter values (field 14) and where
  // the value of parameter 18 ended; the modification check compares them.
  int ParamsStart() const { return paramsStart_; }
  int Param18End() const { return param18End_; }

 protected:
  int ResizeParamCount() const override { return ResizeState::kNumValues; }
  double ResizeParamValue(int i) const override { return resize_.values[static_cast<std::size_t>(i)]; }
  void SetResizeParamClamped(int i, double v) override { resize_.SetValueClamped(i, v); }

 private:
  void DefineParameters();
  // Builds the graphics core, its controls and the canvas, and attaches them.
  void BuildEditor();
  void BuildMeters(IGraphics& g);
  void BuildAboutPanel(IGraphics& g, const ITextStyle& style);
  void BuildMeterScales(IGraphics& g, const ITextStyle& style);
  void BuildHistoryDisplay(IGraphics& g, const ITextStyle& s18, const ITextStyle& s24);
  // The history display's reaction to a parameter change, and to a reset;
  // editor lock held.
  void HistoryDisplayReaction(int index);
  void ResetHistoryDisplay();
  // Editor-side work waiting for the editor lock: one bit per parameter whose
  // controls react to a change, and these.
  static constexpr std::uint64_t kWorkLearnStart = std::uint64_t{1} << 40;    // the trim knob's learning move
  static constexpr std::uint64_t kWorkDisplayLook = std::uint64_t{1} << 41;   // a loaded look for the history display
  static constexpr std::uint64_t kWorkResetDisplays = std::uint64_t{1} << 42; // the displays start afresh
  static constexpr std::uint64_t kWorkRepaintAll = std::uint64_t{1} << 43;
  static_assert(kNumParams <= 40, "a bit per parameter below the work bits");
  // Any thread; never waits: the work runs at once where this thread may
  // touch controls (never inside a process call), otherwise at the editor's
  // next tick.
  void RequestEditorWork(std::uint64_t work);
  // Editor lock held: everything requested so far, until nothing is left.
  void RunEditorWork();
  // Editor lock held: the controls' side of a change of parameter index.
  void EditorSideReaction(int index);
  // Editor lock held: the trim knob starts learning from learnStart_.
  void StartLearnMove();
  // Editor lock held: the history display takes the look a load brought, or
  // the state takes the look the user gave the display.
  void ApplyDisplayLook();
  void PublishDisplayLook();
  void BuildReadouts(IGraphics& g, const ITextStyle& style);
  // The editor's side of a parameter change (editor lock held), of the
  // editor's buttons (without this handler's hold), and what several
  // reactions share.
  void EditorReaction(int index);
  void EditorButtonChanged(int index, int source);
  void DefaultSettingDone(int index, const char* message);
  // "Edit Config File": opens the file, or says why it cannot; the button is
  // ready for the next press either way.
  void OpenConfigFile();
  void OversampleModePicture();
  void ApplyControlAvailability();
  void CreateFactoryPrograms();
  void ReadConfiguration();
  // The engine's side of a parameter change; lock held.
  void EngineReaction(int index);
  void ApplyLimiterType(bool loadCharacterDefaults);
  void LimiterTypeApplied();
  void LimiterTypeChosen(int index);
  void OversampleModeChanged(int mode);
  void OversampleRateChanged(int rate);
  void LearnTrimChanged(bool on);
  // Lock held. A change that rebuilds the sound path (oversampling, "ISP
  // Protect", a type of another look-ahead): at once while no audio runs,
  // otherwise at the bottom of a switch-over the audio thread runs.
  void RequestRebuild();
  // Lock held, audio thread or no audio running: the running settings take
  // the requested ones; with `audible`, what changed starts from silence
  // and the output fades in again once it carries the programme.
  void Rebuild(bool audible) noexcept;
  // Every line, filter and hold of the sound path back to silence.
  void ClearSoundPath() noexcept;
  // Lock held: the glide sets out for target, or is there at once while no
  // audio runs.
  struct Glide;
  void GlideTo(Glide& glide, double target) noexcept;
  // Audio thread: one frame of the switch-over, the crossfade of two type
  // rows and the glides.
  // newWeight is the new type row's share while two rows crossfade (1 else).
  void StepTransitions(double& wetGain, double& dryGain, double& newWeight) noexcept;
  bool Transitioning() const noexcept;
  // Every gliding value at its target, in the engine.
  void SnapGlides() noexcept;
  void ApplyGlides(bool all) noexcept;
  // The latency the requested settings give (what the host is told).
  int RequestedLatency() const noexcept;
  int RequestedFactor() const noexcept { return requested_.kind == kOversamplingOff ? 1 : requested_.factor; }
  // Designs what depends on the sample rate (detectors, ISP and look-ahead
  // capacities) when it is set; allocates.
  void PrepareForRate();
  // Sets the latency the host sees when the requested settings move it; the
  // wrapper tells the host once the change is complete.
  void ReportLatency();
  // One frame of the meter followers and the history feed; only while a
  // display is attached. Audio thread.
  void Meter(double in0, double in1, double out0, double out1, const CoreFrame& frame, bool waves) noexcept;
  void PublishBlockEnd(bool quiet);
  // The state as the factory programs of slots 2..14 were stored.
  IStateChunk FactoryState(int slot) const;
  // A state read from a chunk and not yet applied. LoadState reads it
  // without the plug-in lock (the preset library it names included) and
  // holds the lock only to take it over.
  struct PreparedState {
    struct Knob {
      KnobRanges* ranges;
      int range;     // the range chosen in the state
      double value;  // the parameter's value in the state
    };
    int position = -1;  // where the reader ended, -1 on failure
    std::array<double, ResizeState::kNumValues> resize{};
    std::optional<double> scale;
    bool versionFound = false;  // without it nothing after the scale applies
    std::vector<Knob> knobs;
    DisplaySettings display;
    DisplayRecordInfo displayInfo;
    std::optional<std::int32_t> blend;
    PresetLibraryRead library;
    int libraryEntry = 0;
    std::array<std::optional<double>, kNumHostParams> values{};  // empty: left as it is
  };
  PreparedState PrepareState(const IStateChunk& chunk, int position);
  // Takes the plug-in lock; tells the host once the lock is released.
  int ApplyState(PreparedState& state);
  int ReadKnobRanges(const IStateChunk& chunk, int position, PreparedState& state);

  ResizeState resize_;
  DisplaySettings display_;
  std::deque<KnobRanges> knobs_;
  int blendOperator_ = kDefaultBlendOperator;
  bool loading_ = true;  // set until the first reset and while a state loads
  int paramsStart_ = 0;
  int param18End_ = 0;

  // --- engine ---
  // Values derived from the parameters by ParameterChanged; the loop reads them.
  double trim_ = 1.0;
  int meterType_ = 0;
  int meterView_ = 0;
  bool autoGainCompare_ = false;
  double historySeconds_ = 30.0;
  double dbScale_ = -24.0;
  // The oversampling and ISP settings the sound path runs with; the
  // parameters set requested_, which they take at a rebuild.
  int osKind_ = kOversamplingOff;
  bool lowQuality_ = true;
  int factor_ = 1;
  bool ispProtect_ = false;
  struct PathSettings {
    int kind = kOversamplingOff;
    bool lowQuality = true;
    int factor = 1;
    bool isp = false;
  };
  PathSettings requested_;
  bool bypass_ = false;
  bool learnOn_ = false;
  int learnInRange_ = 0;
  double learnedPeak_ = 0.0;
  int configuredFps_ = 30;

  // --- changes heard as smooth moves ---
  // A value that moves to its target in equal steps, one per frame.
  struct Glide {
    double value = 0.0;
    double target = 0.0;
    double step = 0.0;
    int left = 0;
    void To(double t, int frames) noexcept {
      target = t;
      if (frames <= 0 || t == value) {
        value = t;
        left = 0;
        return;
      }
      step = (t - value) / frames;
      left = frames;
    }
    // One frame on; true while it moved.
    bool Next() noexcept {
      if (left <= 0) return false;
      value = --left == 0 ? target : value + step;
      return true;
    }
    void Snap() noexcept {
      value = target;
      left = 0;
    }
  };
  // The levels and characters glide; "Auto Gain Compare" and "Bypass" glide
  // from 0 (off) to 1 (on) as the weight of the compared or dry signal.
  Glide trimDb_, amountDb_, ceilingDb_, limitCharacter_, transientCharacter_, autoGainMix_, bypassMix_;
  // The ceiling stage 1 follows: the one in force when "Amount" last changed.
  double amountCeiling_ = 1.0;
  // A block went through since the last reset: changes are heard from now on.
  bool running_ = false;
  // A rebuild waits for the output to fade out; the new type row with it
  // when its look-ahead differs.
  bool rebuildPending_ = false;
  bool typePending_ = false;
  // A type row of the same look-ahead crossfades instead: the core as it
  // was (fading_) runs on beside the core with the new row, both on the
  // same input, for crossfadeLeft_ more frames. rowPending_ until the audio
  // thread starts it.
  bool rowPending_ = false;
  int crossfadeLeft_ = 0;
  LimiterCore fading_;
  double fadingThreshold_[2] = {1.0, 1.0};
  enum class Switchover { kIdle, kFadingOut, kDraining, kRising };
  Switchover switchover_ = Switchover::kIdle;
  int switchCount_ = 0;
  int drainFrames_ = 0;
  // Frames after a rebuild from which the processed output (before the ISP
  // stage) and the dry one carry the programme again, and fade in.
  int wetFrom_ = 0;
  int dryFrom_ = 0;
  // Loop state.
  std::uint32_t sampleCounter_ = 0;
  double threshold_[2] = {1.0, 1.0};
  double lowCutState_[2] = {0.0, 0.0};
  double ditherPrev_[2] = {0.0, 0.0};
  double ispHeld_ = 0.0;
  int ispHold_ = 0;
  // How long the ISP stage holds a true peak over the ceiling.
  int IspHoldLength() const noexcept { return static_cast<int>(1.25 * static_cast<double>(ispLine_[0].Length())); }
  int osLatency_ = 0;
  int ispLatency_ = 0;
  std::uint64_t constructionTicks_ = 0;

  ZeroRegistry registry_;
  LimiterCore core_;
  // Every resampler the oversampling settings can select, designed once for
  // the largest factor and indexed [grade][channel] with grade 0 for "LQ"
  // and 1 for "HQ"; a settings change only selects and resets them.
  template <typename T>
  using PerGrade = std::array<std::array<T, 2>, 2>;
  PerGrade<FIRUpsampler> firUp_;
  PerGrade<FIRDownsampler> firDown_;
  // The linear-phase latency of each grade at factor 2^k, k = 1..4.
  std::array<std::array<int, 5>, 2> firLatency_{};
  PerGrade<IIRUpsampler> iirUp_;
  PerGrade<IIRDownsampler> iirDown_;
  // One design per sample rate, shared by the four detectors.
  std::array<TruePeakDetector, 2> ispDetect_;  // output before the ISP stage
  std::array<TruePeakDetector, 2> tpMeter_;    // output true-peak meters
  std::array<DelayLine, 2> ispLine_;
  // The dry path: the input delayed by the whole latency, so that "Bypass"
  // crossfades between two signals in time with each other.
  std::array<DelayLine, 2> bypassLine_;
  MeterEnvelopes meters_;
  AutoGainEnvelopes autoGain_;
  // Output left, output right, input left, input right.
  std::array<LoudnessFollower, 4> loudness_;
  DisplayFeed* displayFeed_ = nullptr;  // editor displays; null while none is attached
  Kest_Config config_;
  UndoHistory undo_;
  ABCompareSlots ab_;

  // The preset library's view of the plug-in.
  class PresetBridge final : public PresetHost {
   public:
    explicit PresetBridge(Tessaro_v2& plug) : plug_(plug) {}
    bool WriteState(IStateChunk& chunk) override { return plug_.SaveState(chunk); }
    int ReadState(const IStateChunk& chunk) override { return plug_.LoadState(chunk, 0); }
    bool StateMatchesText(const std::string& reference) override { return plug_.StateMatchesText(reference); }
    const std::vector<std::pair<std::string, std::string>>& BuiltInProgramTexts() override {
      return plug_.BuiltInPrograms();
    }
    int ProgramCount() override { return plug_.NumPrograms(); }
    std::string ProgramName(int slot) override {
      const IProgramSlot* p = plug_.GetProgram(slot);
      return p ? p->name : "";
    }
    PluginMutex& StateMutex() override { return plug_.Mutex(); }

   private:
    Tessaro_v2& plug_;
  };
  PresetBridge presetBridge_{*this};
  PresetLibrary presets_{presetBridge_, "Tessaro_v2"};
  std::atomic<std::uint64_t> editorWork_{0};
  // Where learning moves the trim knob first (the engine chose it).
  std::atomic<double> learnStart_{0.0};
  // Whether the look a load brought carries its own editor colour.
  bool displayHasGuiColour_ = true;
  bool runningEditorWork_ = false;  // editor lock held
  // The editor's end of the display feed and the meter controls it drives.
  MeterFeed meterFeed_;
  MeterControls meterControls_;
  EditorParts gui_;
  // Control indices the plug-in reads later (through the controls' own
  // index fields, which stay current when the list is renumbered).
  int* learnLed_ = nullptr;
  int* ispIndicator_ = nullptr;
  int* inputTrimKnob_ = nullptr;
  int* oversampleModeSwitch_ = nullptr;
  // The mode switch's two lists: while off, and while oversampling.
  std::array<IBitmapStrip*, 2> oversamplePictures_{};
  Kest_PresetXML* presetLine_ = nullptr;
  kestAboutEntry* aboutBox_ = nullptr;
  // The history display and what the parameter reactions reach in it.
  FFTWaveSwitcher* historyDisplay_ = nullptr;
  IXYPad_cairo* xyPad_ = nullptr;
  rHx4* ispCurve_ = nullptr;
  rHx4* reduceCurve_ = nullptr;
  rHx_OverDot* oversRow_ = nullptr;
  gFFTFreqDraw* freqGrid_ = nullptr;
};

}  // namespace tessaro
