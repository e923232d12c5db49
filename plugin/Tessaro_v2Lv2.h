// The plug-in's names in the LV2 world. They are stored in hosts' sessions
// and presets: never change them.
#pragma once

namespace tessaro::lv2 {

inline constexpr char kPluginUri[] = "https://www.kest-audio.com/plugins/tessaro_v2";
// The property the program chunk is stored under in a state.
inline constexpr char kStateKey[] = "https://www.kest-audio.com/plugins/tessaro_v2#programChunk";
// Factory preset n is kPresetUriPrefix followed by n in two digits.
inline constexpr char kPresetUriPrefix[] = "https://www.kest-audio.com/plugins/tessaro_v2/preset/";
// The editor as an X11 UI.
inline constexpr char kUiUri[] = "https://www.kest-audio.com/plugins/tessaro_v2#ui";
inline constexpr char kBundleName[] = "Tessaro_v2.lv2";
inline constexpr char kBinaryName[] = "Tessaro_v2.so";

}  // namespace tessaro::lv2
