// Reading and editing the preset-file field of a state as a host holds it.
// A state ends with the preset file's path (an int32 length and its bytes),
// the library entry (int32) and the 28 parameter values.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tessaro::testing {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStateTail = 4 + 28 * 8;  // entry and parameter values

// Where the path's length field starts; npos when none fits.
inline std::size_t PresetPathField(const Bytes& state) {
  if (state.size() < kStateTail + 4) return std::string::npos;
  const std::size_t end = state.size() - kStateTail;
  for (std::size_t length = 0; length + 4 <= end; ++length) {
    std::int32_t stored = 0;
    std::memcpy(&stored, state.data() + end - length - 4, 4);
    if (stored == static_cast<std::int32_t>(length)) return end - length - 4;
  }
  return std::string::npos;
}

inline std::string PresetPathOf(const Bytes& state) {
  const std::size_t at = PresetPathField(state);
  if (at == std::string::npos) return {};
  return std::string(state.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     state.end() - static_cast<std::ptrdiff_t>(kStateTail));
}

inline Bytes WithPresetPath(const Bytes& state, const std::string& path) {
  const std::size_t at = PresetPathField(state);
  if (at == std::string::npos) return {};
  Bytes out(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(at));
  const auto length = static_cast<std::int32_t>(path.size());
  out.resize(out.size() + 4);
  std::memcpy(out.data() + at, &length, 4);
  out.insert(out.end(), path.begin(), path.end());
  out.insert(out.end(), state.end() - static_cast<std::ptrdiff_t>(kStateTail), state.end());
  return out;
}

// A preset library of `count` entries, each holding `data`, with `padding`
// bytes of blanks before the end.
inline void WriteLibrary(const std::string& path, int count, const std::string& data, std::size_t padding = 0) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\"?>\n<Presets>\n";
  for (int i = 0; i < count; ++i)
    out << "<preset category=\"Test\" preset=\"P" << i << "\">" << data << "</preset>\n";
  out << std::string(padding, ' ') << "</Presets>\n";
}

}  // namespace tessaro::testing
