// The history display's look inside a program chunk as the plug-in writes it:
// the framework header ('pfft', version), the host and internal parameter
// counts, seven window-size values, the scale, the state version, a reserved
// int, the knob-range list ending in two end markers, then the display's own
// record, the blend operator, a double, the preset-file path (length and
// bytes), the library entry and the parameter values. The bench reads the
// record with the display's own reader and writes it back in the layout it
// was stored in, so a chunk taken from any build stays a chunk that build
// loads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "meters/DisplaySettings.h"

namespace tessaro::bench {

using Bytes = std::vector<std::uint8_t>;

// A byte vector with the two calls the display's record reader and writer take.
class ChunkBytes {
 public:
  ChunkBytes() = default;
  explicit ChunkBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  void PutBytes(const void* data, int size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  int GetBytes(void* dst, int size, int position) const {
    if (position < 0 || size < 0 ||
        static_cast<std::size_t>(position) + static_cast<std::size_t>(size) > bytes_.size())
      return -1;
    std::memcpy(dst, bytes_.data() + position, static_cast<std::size_t>(size));
    return position + size;
  }
  template <typename T>
  int Get(T* v, int position) const {
    return GetBytes(v, sizeof(T), position);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct DisplayRecordSpan {
  int begin = -1;  // where the record starts in the chunk
  int end = -1;    // one past it
  DisplaySettings settings;
  DisplayRecordInfo info;
};

inline constexpr std::int32_t kFrameworkMagic = 0x70666674;
inline constexpr std::int32_t kKnobListEnd = static_cast<std::int32_t>(0xFF7BA013);
inline constexpr int kResizeValues = 7;

// Finds and reads the display record of a program chunk; nothing when the
// chunk is not laid out as above.
inline std::optional<DisplayRecordSpan> FindDisplayRecord(const ChunkBytes& chunk) {
  int at = 0;
  std::int32_t magic = 0, version = 0, hostCount = 0, internalCount = 0;
  at = chunk.Get(&magic, at);
  at = chunk.Get(&version, at);
  if (at < 0 || magic != kFrameworkMagic) return std::nullopt;
  at = chunk.Get(&hostCount, at);
  at = chunk.Get(&internalCount, at);
  for (int i = 0; i < kResizeValues && at >= 0; ++i) {
    double ignored = 0.0;
    at = chunk.Get(&ignored, at);
  }
  // The scale field sits before the version in current states; a value
  // outside the scale's range is the version itself.
  double scale = 0.0;
  if (const int afterScale = chunk.Get(&scale, at); afterScale >= 0 && scale >= 0.0 && scale <= 3.0)
    at = afterScale;
  double stateVersion = 0.0;
  std::int32_t reserved = 0;
  at = chunk.Get(&stateVersion, at);
  at = chunk.Get(&reserved, at);
  if (at < 0 || stateVersion == 0.0) return std::nullopt;
  while (at >= 0) {
    std::int32_t param = 0, range = 0;
    at = chunk.Get(&param, at);
    at = chunk.Get(&range, at);
    if (param == kKnobListEnd || range == kKnobListEnd) break;
  }
  if (at < 0) return std::nullopt;

  DisplayRecordSpan span;
  span.begin = at;
  // Once to learn how many curve entries the record holds, once to keep them.
  DisplaySettings probe;
  if (probe.ReadRecord(chunk, at, &span.info) < 0) return std::nullopt;
  span.settings.curves.resize(static_cast<std::size_t>(std::max(span.info.storedCurves, 0)));
  span.end = span.settings.ReadRecord(chunk, at, &span.info);
  if (span.end < 0) return std::nullopt;
  return span;
}

// The chunk with its record replaced by `settings`, written in the stored
// record's own version; when `spectrumParam` is set, that parameter's stored
// value (the last values of the chunk, one double each) is set to 1.
inline std::optional<Bytes> WithDisplay(const ChunkBytes& chunk, const DisplayRecordSpan& span,
                                        const DisplaySettings& settings, int numParams, int spectrumParam) {
  ChunkBytes record;
  const double version = span.info.version > 0.0 ? span.info.version : DisplaySettings::kRecordVersion;
  if (!settings.WriteRecord(record, version)) return std::nullopt;
  const Bytes& in = chunk.bytes();
  Bytes out(in.begin(), in.begin() + span.begin);
  out.insert(out.end(), record.bytes().begin(), record.bytes().end());
  out.insert(out.end(), in.begin() + span.end, in.end());
  const std::size_t values = static_cast<std::size_t>(numParams) * 8;
  if (spectrumParam >= 0 && out.size() >= values) {
    const double on = 1.0;
    std::memcpy(out.data() + out.size() - values + static_cast<std::size_t>(spectrumParam) * 8, &on, 8);
  }
  return out;
}

}  // namespace tessaro::bench
