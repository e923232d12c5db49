/*
 * Keeps a library of presets in an XML file whose <Presets> root holds <preset> elements, each
 * with a category attribute, a name attribute and the state as Base64 text. PresetLibrary mirrors
 * the file in entries_, with current_ as the entry in use and reference_ as the state text it was
 * applied with. Each edit parses the file afresh, changes it, saves it, and then updates entries_
 * directly or reloads it. A state restore runs ReadLibraryForState and then AdoptLibraryForState,
 * which swaps the list under the host's state mutex. FrameDrawn later compares the live state with
 * reference_ to mark the name as modified.
 */
#include "settings/PresetLibrary.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string_view>
#include <system_error>

#include "settings/UserFolder.h"

namespace tessaro {
namespace {

constexpr const char* kRootName = "Presets";
constexpr const char* kElementName = "preset";
constexpr const char* kCategoryAttribute = "category";
// The name attribute has the same text as the element name.
constexpr const char* kNameAttribute = "preset";
constexpr const char* kClipboardTag = "ClipboardPreset:{";

// An empty path, a missing file, or anything other than a regular file counts as not opening,
// which makes callers redirect the path or create the file.
bool Opens(const std::string& path) {
  if (path.empty()) return false;
  // Only plain files: a stored path naming a FIFO or a device would block
  // the plug-in (and with it the host) inside the open.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

// A library file a state names: only a regular ".xml" file of bounded size
// is read. Opened without blocking and checked on the open file, so that a
// FIFO or device put in its place cannot stall the reader.
bool ReadStateLibraryFile(const std::string& path, pugi::xml_document& doc) {
  constexpr std::string_view kExtension = ".xml";
  // The extension test ignores case: "Lib.XML" passes, while "lib.xml.bak" does not.
  if (path.size() < kExtension.size()) return false;
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    const char c = path[path.size() - kExtension.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != kExtension[i]) return false;
  }
#ifdef _WIN32
  // Windows has no FIFOs in the file system; a regular file of bounded size
  // is all that is checked.
  std::error_code error;
  // The path text is taken as UTF-8, so folder names outside ASCII resolve.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > static_cast<std::uintmax_t>(PresetLibrary::kMaxStateLibraryBytes)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the buffer if the file shrank after its size was taken.
  text.resize(static_cast<std::size_t>(in.gcount()));
  const bool ok = true;
#else
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type and size checks then
  // run on this descriptor rather than on the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= PresetLibrary::kMaxStateLibraryBytes;
  if (ok) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (ok && done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a file that shrank meanwhile is read as far as it goes
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
#endif
  // A file that passed every check must still parse.
  return ok && doc.load_buffer(text.data(), text.size());
}

// The element's own value, else that of its first text or CDATA child.
std::string NodeText(const pugi::xml_node& node) {
  // For an element, pugixml's own value is normally empty, so the first text or CDATA child is
  // used. An element with neither gives an empty string.
  if (*node.value()) return node.value();
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
  return {};
}

// Missing attributes read as empty strings, so every element child becomes an entry, whatever its
// name.
std::vector<PresetEntry> ReadEntries(const pugi::xml_node& root) {
  std::vector<PresetEntry> entries;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    entries.push_back({child.attribute(kCategoryAttribute).value(), child.attribute(kNameAttribute).value(),
                       NodeText(child)});
  }
  return entries;
}

// Empty categories are left out, and each remaining one appears once, in byte order.
std::vector<std::string> SortedCategories(const std::vector<PresetEntry>& entries) {
  std::vector<std::string> categories;
  for (const PresetEntry& e : entries)
    if (!e.category.empty()) categories.push_back(e.category);
  std::sort(categories.begin(), categories.end());
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  return categories;
}

// An empty or unparsed document has an unnamed element, so it never counts as a library.
bool IsLibrary(const pugi::xml_document& doc) {
  return std::strcmp(doc.document_element().name(), kRootName) == 0;
}

void AppendPreset(pugi::xml_node root, const std::string& category, const std::string& name,
                  const std::string& data) {
  pugi::xml_node node = root.append_child(kElementName);
  node.append_attribute(kCategoryAttribute).set_value(category.c_str());
  node.append_attribute(kNameAttribute).set_value(name.c_str());
  // Empty data adds no text child, which reads back as empty data.
  if (!data.empty()) node.append_child(pugi::node_pcdata).set_value(data.c_str());
}

// Returns the first element with that name, so later duplicates are never found. No match gives a
// null node, which callers test.
pugi::xml_node FindByName(pugi::xml_node root, const std::string& name) {
  for (pugi::xml_node child : root.children(kElementName))
    if (name == child.attribute(kNameAttribute).value()) return child;
  return {};
}

// The category stays the first attribute even when a hand-written element
// lacked it.
void SetCategory(pugi::xml_node node, const std::string& category) {
  pugi::xml_attribute attribute = node.attribute(kCategoryAttribute);
  if (!attribute) attribute = node.prepend_attribute(kCategoryAttribute);
  attribute.set_value(category.c_str());
}

void SetName(pugi::xml_node node, const std::string& name) {
  pugi::xml_attribute attribute = node.attribute(kNameAttribute);
  if (!attribute) attribute = node.append_attribute(kNameAttribute);
  attribute.set_value(name.c_str());
}

// Replaces the first text or CDATA child in place, keeping its kind. When there is none, a text
// child is appended.
void SetText(pugi::xml_node node, const std::string& text) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      child.set_value(text.c_str());
      return;
    }
  }
  node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// A document of the file in use that is still a library, or false.
bool ParseLibrary(const std::string& path, pugi::xml_document& doc) {
  // Unlike ReadStateLibraryFile, this reads the named file with no type, size or extension check.
  return doc.load_file(path.c_str()) && IsLibrary(doc);
}

}  // namespace

// Resolves a stored path to one under folder unless it is a full path that opens. Traced:
// "/a/x.xml" stays if it opens, otherwise it becomes folder + "x.xml". "C:\p\x.xml" becomes folder
// + "x.xml". "/a\b\x.xml" is cut at its last backslash. "x.xml" becomes folder + "x.xml". An empty
// path gives folder when recreate is set, else an empty path.
std::string NormalisePresetPath(const std::string& path, bool recreate, const std::string& folder) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t backslash = path.find_last_of('\\');
  if (slash != std::string::npos) {
    if (Opens(path)) return path;
    const std::size_t last = backslash != std::string::npos && backslash > slash ? backslash : slash;
    return folder + path.substr(last + 1);
  }
  // '\' is no separator here: such a path was written on Windows.
  if (backslash != std::string::npos) return folder + path.substr(backslash + 1);
  // A bare name never means the host's working directory: a stored state
  // must not make us create files wherever the host happens to run.
  if (path.empty()) return recreate ? folder : path;
  return folder + path;
}

// Keeps only printable ASCII (32 to 126), so line breaks, tabs and every byte of a multi-byte
// character are dropped.
std::string CleanPresetText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126) clean += c;
  }
  return clean;
}

// A text that is too short is refused before the chunk is touched. Success means DecodeBase64
// reported at least one byte written.
bool PresetDataToState(const std::string& data, IStateChunk* state) {
  const std::string clean = CleanPresetText(data);
  const int size = static_cast<int>(clean.size());
  if (size < PresetLibrary::kMinDataLength) return false;
  // As long as the text: the reader must find zeros, not the end, after a
  // state that was stored with padding.
  state->Clear();
  state->Resize(size);
  return DecodeBase64(clean.c_str(), state->Data(), size) > 0;
}

// Joins effectName, the tag, the name, '}' and the data: effect "Fx", name "Warm" and data "QUJD"
// give "FxClipboardPreset:{Warm}QUJD".
std::string FormatClipboardPreset(const std::string& effectName, const std::string& name,
                                  const std::string& data) {
  return effectName + kClipboardTag + name + "}" + data;
}

// Cleaning comes first, so line breaks inside the pasted data vanish. The name runs from the first
// '{' to the first '}', so it cannot hold '}'. "FxClipboardPreset:{Warm}QUJD" with effect "Fx"
// gives the name "Warm" and the data "QUJD". A closing brace before the first opening brace fails.
bool ParseClipboardPreset(const std::string& effectName, const std::string& text, std::string* name,
                          std::string* data) {
  const std::string clean = CleanPresetText(text);
  if (clean.rfind(effectName + kClipboardTag, 0) != 0) return false;
  const std::size_t open = clean.find('{');
  const std::size_t close = clean.find('}');
  if (close == std::string::npos || close < open) return false;
  *name = clean.substr(open + 1, close - open - 1);
  *data = clean.substr(close + 1);
  return true;
}

// Each of the three failures gets its own message: a file that cannot be read, text that is not
// XML (with the parser's description and byte offset), and a document whose root is not <Presets>.
bool ReadPresetLibrary(const std::string& path, std::vector<PresetEntry>* entries, std::string* error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_file(path.c_str());
  if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error) {
    if (error) *error = "cannot read preset library '" + path + "'";
    return false;
  }
  if (!result) {
    if (error)
      *error = "preset library '" + path + "' is not valid XML (" + result.description() + " at byte " +
               std::to_string(result.offset) + ")";
    return false;
  }
  if (!IsLibrary(doc)) {
    if (error)
      *error = "'" + path + "' is not a preset library: its root element is <" + doc.document_element().name() +
               ">, not <" + kRootName + ">";
    return false;
  }
  *entries = ReadEntries(doc.document_element());
  return true;
}

// Lists the categories in sorted order, each with its count and names, then the uncategorised
// presets. Placeholder entries count in the total line but in no group. A library with one preset
// in "Bass" and a placeholder in "Keys" prints "2 entries", then "Bass (1)" with the name, then
// "Keys (0)".
bool DescribePresetLibrary(const std::string& path, std::string* text) {
  std::vector<PresetEntry> entries;
  std::string error;
  if (!ReadPresetLibrary(path, &entries, &error)) {
    *text = error;
    return false;
  }
  const auto group = [&](const std::string& category, const std::string& title) {
    std::vector<std::string> names;
    for (const PresetEntry& e : entries)
      if (e.category == category && e.name != PresetLibrary::kPlaceholderName) names.push_back(e.name);
    std::string out = title + " (" + std::to_string(names.size()) + "):\n";
    for (const std::string& n : names) out += "  " + n + "\n";
    return out;
  };
  *text = path + ": " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry\n" : " entries\n");
  for (const std::string& c : SortedCategories(entries)) *text += group(c, c);
  const bool uncategorised = std::any_of(entries.begin(), entries.end(), [](const PresetEntry& e) {
    return e.category.empty() && e.name != PresetLibrary::kPlaceholderName;
  });
  if (uncategorised) *text += group("", "(no category)");
  return true;
}

PresetLibrary::PresetLibrary(PresetHost& host, std::string effectName)
    : PresetLibrary(host, std::move(effectName), UserFolder()) {}

PresetLibrary::PresetLibrary(PresetHost& host, std::string effectName, std::string folder)
    : host_(host), effectName_(std::move(effectName)), folder_(std::move(folder)) {}

// The default library lives in folder_, named effectName_ followed by "_preset_DEFAULT.xml".
std::string PresetLibrary::DefaultPresetPath() const {
  return folder_ + effectName_ + "_preset_DEFAULT.xml";
}

// Loads the default library, creating it if needed. A non-empty defaultStateText then replaces the
// data of entry 0 through kSaveData. The result is loaded_, which a file that is no library does
// not set.
bool PresetLibrary::OpenDefaultPresetFile(const std::string& defaultStateText) {
  LoadPresetFile(DefaultPresetPath(), true);
  if (!defaultStateText.empty()) UpdatePreset(kSaveData, defaultStateText);
  return loaded_;
}

// A path that does not open is first created as a library, holding all programs when recreate is
// set and one slot otherwise. A file that parses replaces path_ even when it is no library. In
// that case the list becomes a single kErrorEntryName entry holding the first built-in program's
// text, reference_ is cleared, and loaded_ keeps its old value.
bool PresetLibrary::LoadPresetFile(const std::string& path, bool recreate) {
  const std::string file = NormalisePresetPath(path, recreate, folder_);
  if (!Opens(file)) CreatePresetFile(file, recreate);
  pugi::xml_document doc;
  // A file that does not parse is left alone, and so is the library in use:
  // the list shown and the file its edits go to stay the same library.
  if (!doc.load_file(file.c_str())) return false;
  path_ = file;

  // The list and current_ change under the host's state mutex, which AdoptLibraryForState and
  // LoadClipboardText also take.
  std::lock_guard<PluginMutex> lock(host_.StateMutex());
  current_ = 0;
  if (IsLibrary(doc)) {
    entries_ = ReadEntries(doc.document_element());
    reference_ = entries_.empty() ? std::string() : entries_.front().data;
    loaded_ = true;
    return true;
  }
  const auto& programs = host_.BuiltInProgramTexts();
  entries_.assign(1, {"", kErrorEntryName, programs.empty() ? std::string() : programs.front().first});
  reference_.clear();
  return false;
}

// Truncates the file to the skeleton, parses it back as a library, and appends one preset per
// slot. With allPrograms set, every program gets its built-in category and text; otherwise there
// is one uncategorised slot. Slots beyond the built-in list get a name but no data. A skeleton
// that does not parse as <Presets> stops here with false.
bool PresetLibrary::CreatePresetFile(const std::string& path, bool allPrograms) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << kSkeleton;
  }
  pugi::xml_document doc;
  if (!ParseLibrary(path, doc)) return false;
  pugi::xml_node root = doc.document_element();
  const auto& programs = host_.BuiltInProgramTexts();
  const int slots = allPrograms ? host_.ProgramCount() : 1;
  for (int slot = 0; slot < slots; ++slot) {
    const bool listed = slot < static_cast<int>(programs.size());
    const std::string category = allPrograms && listed ? programs[slot].second : std::string();
    AppendPreset(root, category, host_.ProgramName(slot), listed ? programs[slot].first : std::string());
  }
  return doc.save_file(path.c_str());
}

// Returns null when current_ is outside entries_, for instance -1 or an index past a list that a
// reload shortened.
const PresetEntry* PresetLibrary::CurrentEntry() const {
  if (current_ < 0 || current_ >= static_cast<int>(entries_.size())) return nullptr;
  return &entries_[current_];
}

// reference_ follows the entry, or becomes empty when index is out of range.
void PresetLibrary::MakeCurrent(int index) {
  current_ = index;
  const PresetEntry* entry = CurrentEntry();
  reference_ = entry ? entry->data : std::string();
}

std::string PresetLibrary::CurrentStateText() {
  IStateChunk chunk;
  host_.WriteState(chunk);
  return chunk.ToBase64();
}

// A load counts as good when the reader reports an end offset of at least half the chunk size. The
// chunk is as long as the text, while Base64 decodes three bytes per four characters. So a
// 400-character text gives a 400-byte chunk, and a reader that stops before byte 200 fails.
bool PresetLibrary::LoadStateText(const std::string& data) {
  IStateChunk state;
  if (!PresetDataToState(data, &state)) return false;
  // The state reader changes some fields before it can tell a state is
  // broken, so a failed load is undone from a copy.
  IStateChunk before;
  const bool saved = host_.WriteState(before);
  // applying_ makes ReadLibraryForState and AdoptLibraryForState do nothing while ReadState runs,
  // so reading a preset cannot swap the library.
  applying_ = true;
  const int end = host_.ReadState(state);
  const bool ok = end >= 0 && 2LL * end >= state.Size();
  if (!ok && saved) host_.ReadState(before);
  applying_ = false;
  // reference_ becomes the state as written back from the host, not the input text.
  if (ok) reference_ = CurrentStateText();
  return ok;
}

bool PresetLibrary::ApplyPreset(int index) {
  bool ok = false;
  if (index >= 0 && index < static_cast<int>(entries_.size())) {
    const std::string data = entries_[index].data;
    ok = LoadStateText(data);
  }
  // Set even on failure, so the modified mark is checked again.
  checkPending_ = true;
  return ok;
}

bool PresetLibrary::SelectPreset(int index) {
  if (!ApplyPreset(index)) return false;
  // current_ moves only when the preset was applied.
  current_ = index;
  return true;
}

// Moves to the next or previous entry not named kPlaceholderName, wrapping round and trying each
// other entry once. Going backwards uses count-1 as the step: with 5 entries and current_ 0, it
// tries 4, 3, 2 and 1. The first candidate's result is returned as is, even if loading it fails.
// With only placeholders elsewhere, the result is false.
bool PresetLibrary::StepPreset(int direction) {
  const int count = static_cast<int>(entries_.size());
  if (count == 0 || direction == 0) return false;
  const int step = direction > 0 ? 1 : count - 1;
  const int start = std::clamp(current_, 0, count - 1);
  for (int k = 1, i = (start + step) % count; k < count; ++k, i = (i + step) % count)
    if (entries_[i].name != kPlaceholderName) return SelectPreset(i);
  return false;
}

// Edits the file element carrying the current entry's name (the first one, if names repeat) and
// the matching entries_ item. A change that would alter nothing returns false before saving.
// kDeleteCategory is the only mode allowed with no current entry.
bool PresetLibrary::UpdatePreset(int mode, const std::string& text) {
  pugi::xml_document doc;
  if (!ParseLibrary(path_, doc)) return false;
  pugi::xml_node root = doc.document_element();
  const PresetEntry* entry = CurrentEntry();
  if (!entry && mode != kDeleteCategory) return false;
  const PresetEntry current = entry ? *entry : PresetEntry{};
  switch (mode) {
    case kMoveToCategory:
      if (text == current.category) return false;
      if (pugi::xml_node node = FindByName(root, current.name)) SetCategory(node, text);
      entries_[current_].category = text;
      return doc.save_file(path_.c_str());
    case kRenamePreset:
      if (text == current.name) return false;
      if (pugi::xml_node node = FindByName(root, current.name)) SetName(node, text);
      entries_[current_].name = text;
      return doc.save_file(path_.c_str());
    case kSaveData:
      if (text == current.data) return false;
      if (pugi::xml_node node = FindByName(root, current.name)) SetText(node, text);
      entries_[current_].data = text;
      reference_ = text;  // the sound now is what the preset holds
      checkPending_ = true;
      return doc.save_file(path_.c_str());
    case kRenameCategory: {
      for (pugi::xml_node node : root.children(kElementName))
        if (current.category == node.attribute(kCategoryAttribute).value()) SetCategory(node, text);
      if (!doc.save_file(path_.c_str())) return false;
      // Renaming keeps the order, so the entry in use and what it was applied
      // with stay as they were.
      const int keep = current_;
      const std::string reference = reference_;
      if (!Reload()) return false;
      if (keep < static_cast<int>(entries_.size())) {
        current_ = keep;
        reference_ = reference;
      }
      return true;
    }
    case kDeleteCategory:
      // Only the first element of the category is removed. DeleteCategory calls this only when
      // entries_ shows no named preset in that category.
      for (pugi::xml_node node : root.children(kElementName)) {
        if (text == node.attribute(kCategoryAttribute).value()) {
          root.remove_child(node);
          break;
        }
      }
      if (!doc.save_file(path_.c_str())) return false;
      return Reload();
    default:
      return false;
  }
}

// Runs only while a text entry for a new preset or a new category is open. A new preset takes the
// entered name and the current entry's category. A new category is made as a placeholder entry in
// the entered category. Either one holds the current state, is appended last, and after the reload
// becomes the current entry.
bool PresetLibrary::AddPreset(const std::string& text) {
  if (entryMode_ != kNewPreset && entryMode_ != kNewCategory) return false;
  pugi::xml_document doc;
  if (!ParseLibrary(path_, doc)) return false;
  const PresetEntry* entry = CurrentEntry();
  const bool newPreset = entryMode_ == kNewPreset;
  const std::string category = newPreset ? (entry ? entry->category : std::string()) : text;
  AppendPreset(doc.document_element(), category, newPreset ? text : std::string(kPlaceholderName),
               CurrentStateText());
  if (!doc.save_file(path_.c_str()) || !Reload()) return false;
  MakeCurrent(static_cast<int>(entries_.size()) - 1);
  checkPending_ = true;
  return true;
}

// The file is saved and reloaded even when no preset has that name. A failed save gives false;
// otherwise the result is whether an element was removed, whatever Reload returns.
bool PresetLibrary::DeletePreset(const std::string& name) {
  pugi::xml_document doc;
  if (!ParseLibrary(path_, doc)) return false;
  pugi::xml_node root = doc.document_element();
  const pugi::xml_node node = FindByName(root, name);
  const bool removed = node && root.remove_child(node);
  if (!doc.save_file(path_.c_str())) return false;
  Reload();
  checkPending_ = true;
  return removed;
}

// Placeholders do not count, so a category made by AddPreset and never filled can be deleted.
bool PresetLibrary::DeleteCategory(const std::string& category, std::string* message) {
  const auto presets = std::count_if(entries_.begin(), entries_.end(), [&](const PresetEntry& e) {
    return e.category == category && e.name != kPlaceholderName;
  });
  if (presets == 0) return UpdatePreset(kDeleteCategory, category);
  if (message)
    *message = "Category has " + std::to_string(presets) + " presets.  Must be empty to delete category.";
  return false;
}

// Moves the current default library aside under a timestamped name, then creates a new one holding
// all programs. strftime gives day-month-year hour:minute:second, and the loop strips '-' and ':',
// leaving DDMMYYYY HHMMSS. With no default file, the rename fails and nothing is created.
bool PresetLibrary::RecreateDefaultPresetFile(std::string* message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char formatted[64] = {};
  std::strftime(formatted, sizeof formatted, "%d-%m-%Y %H:%M:%S", &local);
  std::string stamp;
  for (const char* p = formatted; *p; ++p)
    if (*p != ':' && *p != '-') stamp += *p;

  const std::string backup = folder_ + effectName_ + " " + stamp + "_preset_DEFAULT.xml";
  std::error_code error;
  std::filesystem::rename(DefaultPresetPath(), backup, error);
  const bool ok = !error && LoadPresetFile(DefaultPresetPath(), true);
  if (message) *message = ok ? "Presets recreated." : "File error. Rename manually.";
  return ok;
}

// The entered text is cut to kMaxEntryLength characters. The rename modes are passed straight on
// as UpdatePreset modes, so kRenameCategory and kRenamePreset must keep the same values in both
// roles.
bool PresetLibrary::CompleteTextEntry(const std::string& text) {
  const std::string entered = text.substr(0, kMaxEntryLength);
  switch (entryMode_) {
    case kNewPreset:
    case kNewCategory:
      return AddPreset(entered);
    case kRenameCategory:
    case kRenamePreset:
      return UpdatePreset(entryMode_, entered);
    default:
      return false;
  }
}

// The name is empty when no entry is current. The data is the live state, not the stored one.
std::string PresetLibrary::ClipboardText() {
  const PresetEntry* entry = CurrentEntry();
  return FormatClipboardPreset(effectName_, entry ? entry->name : std::string(), CurrentStateText());
}

// A valid clipboard preset is added as an in-memory entry only and made current; the file is not
// changed. checkPending_ is set either way.
bool PresetLibrary::LoadClipboardText(const std::string& text) {
  std::string name, data;
  bool ok = ParseClipboardPreset(effectName_, text, &name, &data) && LoadStateText(data);
  if (ok) {
    std::lock_guard<PluginMutex> lock(host_.StateMutex());
    entries_.push_back({"", name, data});
    current_ = static_cast<int>(entries_.size()) - 1;
  }
  checkPending_ = true;
  return ok;
}

// Returns kNone at once while a preset is being applied. Otherwise it reads the named library with
// the checks of ReadStateLibraryFile and never creates it. If that fails, the default library is
// used, created with all programs when it does not open, and the outcome says whether it was
// unreadable, no library or a library. No member changes here; AdoptLibraryForState applies the
// result.
PresetLibraryRead PresetLibrary::ReadLibraryForState(const std::string& path) {
  PresetLibraryRead read;
  if (applying_) return read;
  // A state names a library, it does not ask for one to be made: a project
  // from another machine, or a corrupt chunk, must not leave files behind.
  // A library that is not here, or is no library, gives the default one.
  pugi::xml_document doc;
  const std::string file = NormalisePresetPath(path, false, folder_);
  if (!file.empty() && ReadStateLibraryFile(file, doc) && IsLibrary(doc)) {
    read.outcome = PresetLibraryRead::kLibrary;
    read.path = file;
    read.entries = ReadEntries(doc.document_element());
    return read;
  }
  read.path = NormalisePresetPath(DefaultPresetPath(), true, folder_);
  if (!Opens(read.path)) CreatePresetFile(read.path, true);
  doc.reset();
  if (!ReadStateLibraryFile(read.path, doc)) {
    read.outcome = PresetLibraryRead::kUnreadable;
  } else if (IsLibrary(doc)) {
    read.outcome = PresetLibraryRead::kLibrary;
    read.entries = ReadEntries(doc.document_element());
  } else {
    read.outcome = PresetLibraryRead::kNotALibrary;
  }
  return read;
}

// Does nothing for kNone or while a preset is being applied. Otherwise path_ always takes the read
// path. A library replaces the list and sets loaded_, a file that is no library gives the single
// error entry, and an unreadable file keeps the list. entry then becomes current, with its data as
// reference_.
void PresetLibrary::AdoptLibraryForState(PresetLibraryRead&& read, int entry) {
  if (read.outcome == PresetLibraryRead::kNone || applying_) return;
  std::lock_guard<PluginMutex> lock(host_.StateMutex());
  // As LoadPresetFile leaves it: an unreadable file keeps the list.
  path_ = std::move(read.path);
  if (read.outcome == PresetLibraryRead::kLibrary) {
    entries_ = std::move(read.entries);
    loaded_ = true;
  } else if (read.outcome == PresetLibraryRead::kNotALibrary) {
    const auto& programs = host_.BuiltInProgramTexts();
    entries_.assign(1, {"", kErrorEntryName, programs.empty() ? std::string() : programs.front().first});
  }
  MakeCurrent(entry);
}

// Counts frames only while a check is pending and no mouse button is down. It compares after more
// than four seconds' worth of frames: at 30 frames per second, on the 121st counted frame. The
// counter is reset only when that check runs.
void PresetLibrary::FrameDrawn(bool mouseButtonHeld, int frameRate) {
  if (!checkPending_ || mouseButtonHeld) return;
  if (++frameCounter_ <= 4 * frameRate) return;
  frameCounter_ = 0;
  modified_ = !host_.StateMatchesText(reference_);
  checkPending_ = false;
}

// current_ is clamped for display only, so a stale index shows the nearest entry. '*' marks a live
// state that no longer matches the one applied.
std::string PresetLibrary::DisplayName() const {
  if (!loaded_ || entries_.empty()) return {};
  const int index = std::clamp(current_, 0, static_cast<int>(entries_.size()) - 1);
  return entries_[index].name + (modified_ ? "*" : "");
}

std::vector<std::string> PresetLibrary::Categories() const { return SortedCategories(entries_); }

}  // namespace tessaro
