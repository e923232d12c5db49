// The plug-in state as hosts, presets and undo snapshots store it, and the
// factory programs built in that same layout.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>

#include "meters/DisplayThemes.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

constexpr double kScaleFieldLimit = 3.0;
constexpr double kVersionEpsilon = 2.22045e-13;
constexpr double kNoValueEpsilon = 2.22045e-12;
constexpr int kParamsAppliedOnLoad = kNumHostParams;  // 0..17

// The reactions that re-apply parameters 0 to 20 after a load, in groups:
// the levels and the oversampling in the hold that swaps the values in, then
// the limiter, the meters and the displays, each in a hold of its own when
// the load runs without the lock. While audio runs the levels glide to the
// loaded ones, and a new oversampling, ISP or look-ahead switches over.
constexpr int kLevelReactions[] = {kInputTrim, kAmount, kMarginLevel, kAutoGainCompare, kOversampleMode, kOversampleRate};
constexpr int kLimiterReactions[] = {kIspProtect,         kLimiter, kLimitCharacter,
                                     kTransientCharacter, kBypass,  kAutoLearnTrim, kLimiterType};
constexpr int kMeterReactions[] = {kMarginSetting, kMeterType, kMeterView, kHistory};
constexpr int kDisplayReactions[] = {kDbScale, kMeterViewSpectrum, kShowInputWave, kShowOutputWave};
static_assert(std::size(kLevelReactions) + std::size(kLimiterReactions) + std::size(kMeterReactions) +
                  std::size(kDisplayReactions) ==
              kLimiterType + 1);

}  // namespace

bool Tessaro_v2::SaveState(IStateChunk& chunk) {
  Lock lock(mutex_);
  chunk.PutInt(NumHostParams());
  chunk.PutInt(NumInternalParams());
  for (double v : resize_.values) chunk.PutDouble(v);
  chunk.PutDouble(resize_.scale);
  chunk.PutDouble(DecimalVersion());
  chunk.PutInt(1);
  for (const KnobRanges& knob : knobs_) {
    chunk.PutInt(knob.ParamIndex());
    chunk.PutInt(knob.SelectedPoint());
  }
  chunk.PutInt(kKnobListEnd);
  chunk.PutInt(kKnobListEnd);
  // The history display owns its look once it exists; only the editor's own
  // thread reads it there, every other one reads the copy the editor
  // publishes at each tick.
  if (historyDisplay_ && gui_.graphics && gui_.graphics->ControlsHeldHere()) PublishDisplayLook();
  display_.WriteRecord(chunk);
  chunk.PutInt(blendOperator_);
  chunk.PutDouble(1.0);
  chunk.PutString(presets_.Path());
  chunk.PutInt(presets_.CurrentIndex());
  paramsStart_ = chunk.Size();
  for (int i = 0; i < NumParams(); ++i) {
    chunk.PutDouble(params_[i].Value());
    if (chunk.Empty()) return false;
    if (i == kBypass) param18End_ = chunk.Size();
  }
  return true;
}

int Tessaro_v2::ReadKnobRanges(const IStateChunk& chunk, int position, PreparedState& state) {
  while (position >= 0 && position < chunk.Size()) {
    std::int32_t p = 0, r = 0;
    position = chunk.GetInt(&p, position);
    position = chunk.GetInt(&r, position);
    if (p == kKnobListEnd || r == kKnobListEnd || position < 0) break;
    // The knob list is fixed once the editor is built, so it is read here
    // without the lock.
    for (KnobRanges& knob : knobs_)
      if (knob.ParamIndex() == p) state.knobs.push_back({&knob, r, 0.0});
  }
  return position;
}

Tessaro_v2::PreparedState Tessaro_v2::PrepareState(const IStateChunk& chunk, int position) {
  PreparedState state;
  std::int32_t hostCount = 0, internalCount = 0;  // the host count is always 18
  position = chunk.GetInt(&hostCount, position);
  position = chunk.GetInt(&internalCount, position);
  for (double& value : state.resize) {
    double v = 0.0;
    position = chunk.GetDouble(&v, position);
    value = position < 0 ? 0.0 : v;
  }

  // Older states have no scale field and go straight to the version.
  double scale = 1.0;
  const int afterScale = chunk.GetDouble(&scale, position);
  if (afterScale < 0) {
    position = -1;
  } else if (scale >= 0.0 && scale <= kScaleFieldLimit) {
    position = afterScale;
    state.scale = scale;
  }  // else taken as absent: the version follows where the scale would be

  double version = 0.0;
  position = chunk.GetDouble(&version, position);
  if (position < 0 || !(std::fabs(version) > kVersionEpsilon)) return state;
  state.versionFound = true;
  std::int32_t reserved = 0;
  position = chunk.GetInt(&reserved, position);
  position = ReadKnobRanges(chunk, position, state);

  {
    // The record fills in what an older layout lacks from the current settings.
    Lock lock(mutex_);
    state.display = display_;
  }
  position = state.display.ReadRecord(chunk, position, &state.displayInfo);
  if (position < 0) position = -1;
  std::int32_t blend = 0;
  position = chunk.GetInt(&blend, position);
  if (position >= 0) state.blend = blend;

  if (version >= kPresetFieldsVersion) {
    double ignored = 0.0;
    position = chunk.GetDouble(&ignored, position);
    std::string path;
    position = chunk.GetString(&path, position);
    std::int32_t entry = 0;
    position = chunk.GetInt(&entry, position);
    // The library the state was made with, or the default one; read here,
    // never under the lock.
    if (position >= 0) {
      state.library = presets_.ReadLibraryForState(path);
      state.libraryEntry = entry;
    }
  }

  for (int i = 0; i < kParamsAppliedOnLoad && position >= 0; ++i) {
    double v = 0.0;
    position = chunk.GetDouble(&v, position);
    if (position < 0) v = 0.0;
    if (std::fabs(v - kNoValue) <= kNoValueEpsilon || std::isnan(v)) continue;
    state.values[static_cast<std::size_t>(i)] = v;
    for (PreparedState::Knob& knob : state.knobs)
      if (knob.ranges->ParamIndex() == i) knob.value = v;
  }

  // The internal values are not restored, but must be there.
  const std::int64_t internalBytes = static_cast<std::int64_t>(internalCount) * 8;
  if (position >= 0) {
    if (internalCount < 0 || internalCount > NumInternalParams() || position + internalBytes > chunk.Size())
      position = -1;
    else
      position += static_cast<int>(internalBytes);
  }
  state.position = position;
  return state;
}

int Tessaro_v2::ApplyState(PreparedState& state) {
  {
    Lock lock(mutex_);
    loading_ = true;
    for (int i = 0; i < ResizeState::kNumValues; ++i) resize_.SetValueClamped(i, state.resize[static_cast<std::size_t>(i)]);
    if (state.scale) resize_.scale = std::clamp(*state.scale, resize_.minScale, resize_.maxScale);
    if (!state.versionFound) {
      loading_ = false;
      return -1;
    }
    for (const PreparedState::Knob& knob : state.knobs) knob.ranges->WidenToFullRange(params_[knob.ranges->ParamIndex()]);
    display_ = std::move(state.display);
    // The look goes to the history display on the editor's side; marked in
    // this hold, so that the editor's next publication of the look it shows
    // cannot overwrite the loaded one.
    displayHasGuiColour_ = state.displayInfo.hasGuiColour;
    editorWork_.fetch_or(kWorkDisplayLook, std::memory_order_acq_rel);
    if (state.blend) blendOperator_ = *state.blend;
    presets_.AdoptLibraryForState(std::move(state.library), state.libraryEntry);
    for (int i = 0; i < kParamsAppliedOnLoad; ++i) {
      const std::optional<double>& v = state.values[static_cast<std::size_t>(i)];
      if (!v) continue;
      params_[i].SetClamped(*v);
      PushToEditor(i, *v, false);
    }

    // A load ends any learning: switched off before the re-apply, so that its
    // reaction cannot move the trim the state just brought.
    params_[kAutoLearnTrim].Set(0.0);
    learnOn_ = false;
    for (int i : kLevelReactions) ParameterChanged(i, kSourceRestore);
  }
  for (const auto& group : {std::span<const int>(kLimiterReactions), std::span<const int>(kMeterReactions),
                            std::span<const int>(kDisplayReactions)}) {
    GiveWayToAudio();
    Lock lock(mutex_);
    for (int i : group) ParameterChanged(i, kSourceRestore);
  }
  RequestEditorWork(kWorkDisplayLook);
  {
    Lock lock(mutex_);
    PushToEditor(kAutoLearnTrim, 0.0, false);
    for (const PreparedState::Knob& knob : state.knobs) {
      KnobRanges& ranges = *knob.ranges;
      IParameter& param = params_[ranges.ParamIndex()];
      // An unknown range falls back to the first, never leaving the widened one.
      if (!ranges.SelectValuePoint(param, knob.range, knob.value, true)) ranges.SelectValuePoint(param, 0, knob.value, true);
    }
    learnOn_ = false;
    loading_ = false;
  }
  // Outside the lock: a host may answer by reading the state, and the audio
  // thread must not wait for that.
  HostUpdateDisplay();
  return state.position;
}

int Tessaro_v2::LoadState(const IStateChunk& chunk, int position) {
  if (position < 0) return position;
  // Loads the editor starts (presets, undo, A/B) are operations too: the
  // host hears of the new state, and reads it, once the load is whole.
  const HostOperation operation(*this);
  PreparedState state = PrepareState(chunk, position);
  return ApplyState(state);
}

bool Tessaro_v2::StateMatches(const IStateChunk& reference, int position) {
  IStateChunk current;
  if (!SaveState(current) || position < 0 || param18End_ <= paramsStart_) return false;
  const std::uint8_t* first = current.Data() + paramsStart_;
  const std::uint8_t* last = current.Data() + param18End_;
  const std::uint8_t* begin = reference.Data() + std::min(position, reference.Size());
  const std::uint8_t* end = reference.Data() + reference.Size();
  return std::search(begin, end, first, last) != end;
}

bool Tessaro_v2::StateMatchesText(const std::string& referenceBase64) {
  return StateMatches(IStateChunk::FromBase64(referenceBase64), 0);
}

IStateChunk Tessaro_v2::FactoryState(int slot) const {
  struct Character {
    int type;
    double limit, transient;
  };
  static constexpr Character kCharacters[] = {
      {1, 0, 60}, {2, 77, 21}, {3, 60, 81}, {4, 24, 24}, {5, 78, 60}, {6, 16, 45}, {7, 55, 80}, {8, 25, 45},
  };
  const Character character = slot >= 2 && slot <= 9 ? kCharacters[slot - 2] : Character{0, 50, 50};

  IStateChunk chunk;
  chunk.PutInt(kNumHostParams);
  chunk.PutInt(kNumParams - kNumHostParams - 1);  // these states hold 27 values
  static constexpr double kOrangeSize[ResizeState::kNumValues] = {0, 1280, 720, 960, 1600, 540, 900};
  for (int i = 0; i < ResizeState::kNumValues; ++i) chunk.PutDouble(slot == 14 ? kOrangeSize[i] : -1.0);
  chunk.PutDouble(20000.0);  // before the scale and preset-file fields existed
  chunk.PutInt(2);
  chunk.PutInt(kMarginLevel);
  chunk.PutInt(0);
  chunk.PutInt(kKnobListEnd);
  chunk.PutInt(kKnobListEnd);
  DisplaySettings display;
  FactoryDisplaySettings(slot, &display);
  display.WriteRecord(chunk, kFactoryDisplayRecordVersion);
  chunk.PutInt(kDefaultBlendOperator);
  const double values[kNumParams - 1] = {
      0, 0, -0.5, 1, 0, 0, 0, 30, -24, 0, 0, 0, 0, 1, 1, static_cast<double>(character.type), character.limit,
      character.transient, 0, 0, static_cast<double>(character.type), 0, 0, 0, 0, 0, 0};
  for (double v : values) chunk.PutDouble(v);
  return chunk;
}

void Tessaro_v2::CreateFactoryPrograms() {
  struct Program {
    int slot;
    const char* name;
  };
  static constexpr Program kPrograms[] = {
      {2, "Traditional"},  {3, "Deep"},       {4, "Aggressive"},  {5, "Smooth"},         {6, "Loud/Punch"},
      {7, "Vintage Bus"},  {8, "Tessaro 2"},  {9, "Clean"},       {10, "Color-Deep"},    {11, "Color-Mute"},
      {12, "Color-Intense"}, {13, "Color-Mono"}, {14, "Color-Orange"},
  };
  constexpr int kFactoryStateSize = 452;  // 440 bytes of state and 12 zero bytes

  FillEmptyPrograms("Default", 1);
  IStateChunk current;
  SaveState(current);
  AddProgramFromBase64("Kest-Basic", current.ToBase64().c_str(), current.Size());
  for (const Program& program : kPrograms)
    AddProgramFromBase64(program.name, FactoryState(program.slot).ToBase64().c_str(), kFactoryStateSize);
}

}  // namespace tessaro
