#include "core/WrappedEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/IPlugBase.h"
#include "core/IStateChunk.h"

namespace tessaro::wrapped {
namespace {

// The program chunk, not the bank: a format's state is one instance's settings.
constexpr std::int32_t kProgramChunk = 1;

// The unit shown after a value: none while the value is shown by name.
const char* LabelFor(const IParameter& param, double value) {
  const double key = std::trunc(value);
  for (const IParameter::DisplayText& entry : param.DisplayTexts())
    if (static_cast<double>(entry.value) == key && entry.text[0] != '\0') return "";
  return param.Label();
}

// The owner of the effect being built on this thread: the plug-in may call
// its host before the entry point returns the record the owner is kept in.
thread_local void* tConstructing = nullptr;

}  // namespace

AEffect* OpenEffect(AEffect* (*entry)(audioMasterCallback), audioMasterCallback callback, void* owner) {
  struct Building {
    explicit Building(void* owner) { tConstructing = owner; }
    ~Building() { tConstructing = nullptr; }
  };
  AEffect* effect;
  {
    const Building building(owner);
    effect = entry(callback);
  }
  if (!effect) return nullptr;
  effect->user = owner;
  effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0.0f);
  return effect;
}

void* OwnerOf(AEffect* effect) { return effect && effect->user ? effect->user : tConstructing; }

void ValueText(const IParameter& param, double value, char* text, std::size_t capacity) {
  char shown[IPlugBase::kHostTextCapacity];
  param.DisplayTextFor(value, false, shown, sizeof shown, true);
  const char* label = LabelFor(param, value);
  std::snprintf(text, capacity, "%s%s%s", shown, label[0] ? " " : "", label);
}

std::optional<double> ParseValueText(const IParameter& param, const char* text) {
  double v;
  if (!param.DisplayTexts().empty()) {
    const std::optional<int> found = param.TextToValue(text);
    if (!found) return std::nullopt;
    v = *found;
  } else {
    char* end = nullptr;
    v = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    if (param.NegateDisplay()) v = -v;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool IsStepped(const IParameter& param, bool bypass) {
  return bypass || param.GetType() != IParameter::kTypeDouble;
}

double PlainFor(const IParameter& param, bool bypass, double value) {
  if (bypass) return value >= 0.5 ? 1.0 : 0.0;
  double plain = std::clamp(value, param.Min(), param.Max());
  if (IsStepped(param, bypass)) plain = std::round(plain);
  return plain;
}

std::vector<std::uint8_t> ProgramChunk(AEffect* effect) {
  void* data = nullptr;
  const std::intptr_t size = effect->dispatcher(effect, vst2::effGetChunk, kProgramChunk, 0, &data, 0.0f);
  if (size <= 0 || !data) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return {bytes, bytes + size};
}

bool IsOurChunk(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > kMaxStateBytes) return false;
  IStateChunk probe;
  probe.Assign(bytes.data(), static_cast<int>(bytes.size()));
  int position = 0;
  return IPlugBase::VersionFromChunk(probe, position) != 0;
}

namespace {

bool SetChunk(AEffect* effect, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  return effect->dispatcher(effect, vst2::effSetChunk, kProgramChunk,
                            static_cast<std::intptr_t>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()),
                            0.0f) != 0;
}

}  // namespace

bool LoadProgramChunk(AEffect* effect, const std::vector<std::uint8_t>& bytes) {
  // Another plug-in's state (or none) never reaches the reader.
  if (!IsOurChunk(bytes)) return false;
  // The chunk reader applies what it read before it finds a chunk short or
  // broken; such a chunk is undone with the settings held before it.
  const std::vector<std::uint8_t> before = ProgramChunk(effect);
  if (SetChunk(effect, bytes)) return true;
  SetChunk(effect, before);
  return false;
}

std::uint32_t Latency(AEffect* effect) {
  if (!effect) return 0;
  const std::int32_t v = std::atomic_ref<std::int32_t>(effect->initialDelay).load(std::memory_order_acquire);
  return static_cast<std::uint32_t>(std::max(v, 0));
}

bool FixedAnswer(std::int32_t opcode, void* ptr, double sampleRate, int blockSize, std::intptr_t* answer) {
  switch (opcode) {
    case vst2::audioMasterVersion:
      *answer = kVstVersion;
      return true;
    case vst2::audioMasterGetSampleRate:
      *answer = static_cast<std::intptr_t>(sampleRate);
      return true;
    case vst2::audioMasterGetBlockSize:
      *answer = blockSize;
      return true;
    case vst2::audioMasterGetProductString:
    case vst2::audioMasterGetVendorString:
      // The plug-in takes an unknown host's answers, as under LV2.
      if (ptr) static_cast<char*>(ptr)[0] = '\0';
      *answer = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace tessaro::wrapped
