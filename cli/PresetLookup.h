// Reads one entry of an XML preset library (root "Presets", one "preset"
// element per entry with "category" and "preset" attributes and the state as
// base64 text) with the plug-in's own library reader: what `render --preset`
// needs, an entry found by name and its state decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::cli {

struct PresetLookup {
  bool found = false;
  std::string error;                // why not, when !found
  std::string category, name;       // of the entry found
  std::vector<std::uint8_t> state;  // the decoded plug-in state
};

// name is either the entry's name or "CATEGORY/NAME"; a name used in more
// than one category must be given with its category.
PresetLookup FindPreset(const std::string& file, const std::string& name);

}  // namespace tessaro::cli
