/*
 * Looks up one preset-library entry by plain name or by CATEGORY/NAME and decodes its state into
 * bytes. On failure, error says why: an unreadable file, no match, an ambiguous name or
 * undecodable data. found is set only after every step succeeds.
 */
#include "cli/PresetLookup.h"

#include "core/IStateChunk.h"
#include "settings/PresetLibrary.h"

namespace tessaro::cli {

PresetLookup FindPreset(const std::string& file, const std::string& name) {
  PresetLookup result;
  // The plug-in's own reader, so the command line sees a library exactly as
  // the editor does.
  std::vector<PresetEntry> entries;
  if (!ReadPresetLibrary(file, &entries, &result.error)) return result;

  std::vector<const PresetEntry*> matches;
  for (const PresetEntry& entry : entries) {
    // "Punch" matches an entry of that name in any category, while "Loud/Punch" matches only the
    // one in Loud; an entry with an empty category never matches the slash form.
    if (entry.name == name || (!entry.category.empty() && entry.category + "/" + entry.name == name))
      matches.push_back(&entry);
  }
  if (matches.empty()) {
    result.error = "preset library '" + file + "' has no entry '" + name + "'";
    return result;
  }
  if (matches.size() > 1) {
    std::string where;
    for (const PresetEntry* entry : matches) {
      if (!where.empty()) where += ", ";
      where += "'" + entry->category + "/" + name + "'";
    }
    result.error = "preset '" + name + "' is in more than one category of '" + file +
                   "'; name it with its category: " + where;
    return result;
  }

  const PresetEntry& entry = *matches.front();
  result.category = entry.category;
  result.name = entry.name;
  IStateChunk state;
  if (!PresetDataToState(entry.data, &state)) {
    result.error = "preset '" + name + "' in '" + file + "' holds no valid base64 state";
    return result;
  }
  result.state.assign(state.Data(), state.Data() + state.Size());
  result.found = true;
  return result;
}

}  // namespace tessaro::cli
