// tessaro info: loads a plug-in the way a DAW would and prints what it
// declares. Only uses the generic interface of its format (VST 2.4, CLAP or
// VST3), so it describes any plug-in, not just ours.
#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "host/AnyPlugin.h"

namespace tessaro::cli {
namespace {

// Printed on stdout for --help, and on stderr after every usage error via UsageError.
constexpr std::string_view kInfoUsage =
    "usage: tessaro info [--sample-rate HZ] [--block-size FRAMES] PLUGIN\n"
    "\n"
    "Loads PLUGIN, starts it (open, sample rate, block size, resume),\n"
    "processes one block of silence so it can settle its latency, and prints\n"
    "its name, vendor, ID, I/O, latency, what its format declares besides\n"
    "(VST 2.4: flags, category), every parameter and every program.\n"
    "PLUGIN is a VST 2.4 library (X.so), a CLAP plug-in (X.clap) or a VST3\n"
    "bundle (X.vst3, or the library inside it).\n"
    "\n"
    "options:\n"
    "  --sample-rate HZ      sample rate the plug-in is started at (default 44100)\n"
    "  --block-size FRAMES   maximum block size (default 512)\n"
    "  -h, --help            show this help\n";

// Pairs a VST 2.4 flag bit with the word FlagsText prints for it.
struct FlagName {
  std::int32_t bit;
  const char* name;
};

// The order of this table is the order in which names appear in the output.
constexpr FlagName kFlagNames[] = {
    {vst2::effFlagsHasEditor, "has-editor"},
    {vst2::effFlagsCanMono, "can-mono"},
    {vst2::effFlagsCanReplacing, "can-replacing"},
    {vst2::effFlagsProgramChunks, "program-chunks"},
    {vst2::effFlagsIsSynth, "is-synth"},
    {vst2::effFlagsNoSoundInStop, "no-sound-in-stop"},
    {vst2::effFlagsCanDoubleReplacing, "can-double-replacing"},
};

// Names each known flag set in flags and lumps all remaining bits into one hex value, so nothing
// the plug-in sets goes unseen. FlagsText(0) gives "0x00000000 (none)".
std::string FlagsText(std::int32_t flags) {
  // Working on the unsigned value makes a set top bit print as hex rather than as a negative
  // number, and keeps ~bit well defined.
  const auto bits = static_cast<std::uint32_t>(flags);
  std::string names;
  std::uint32_t unnamed = bits;
  for (const FlagName& flag : kFlagNames) {
    const auto bit = static_cast<std::uint32_t>(flag.bit);
    if ((bits & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += flag.name;
    // Clearing each named bit leaves unnamed holding only the bits that have no table entry.
    unnamed &= ~bit;
  }
  // Deprecated or vendor bits are still worth seeing when a plug-in sets them.
  if (unnamed != 0) {
    if (!names.empty()) names += ", ";
    names += fmt::format("other 0x{:X}", unnamed);
  }
  return fmt::format("0x{:08X} ({})", bits, names.empty() ? "none" : names);
}

std::string CategoryText(std::int32_t category) {
  static constexpr const char* kNames[] = {
      "unknown", "effect",      "synth",       "analysis",        "mastering", "spatializer",
      "room-fx", "surround-fx", "restoration", "offline-process", "shell",     "generator",
  };
  // A range-checked index into kNames: 2 gives "2 (synth)", while -1 or 12 give "not a known
  // category" in the parentheses.
  const char* name = category >= 0 && category < static_cast<std::int32_t>(std::size(kNames))
                         ? kNames[category]
                         : "not a known category";
  return fmt::format("{} ({})", category, name);
}

// Plug-in strings land on a terminal; keep control bytes from reaching it.
std::string Printable(std::string text) {
  // Only bytes below 0x20 and 0x7f are replaced, so UTF-8 names pass through. A newline also
  // becomes '?', which keeps each field on its own row.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

bool ParseNumber(const std::string& text, double min, double max, double* out) {
  if (text.empty()) return false;
  // errno is cleared first because strtod only sets it on a range error; a leftover value would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "48k" fails at 'k'. The negated range test also rejects
  // NaN, which compares false to both bounds.
  if (errno != 0 || end != text.c_str() + text.size() || !(value >= min && value <= max)) {
    return false;
  }
  *out = value;
  return true;
}

// Returns kExitUsage, so each caller can return the result directly.
int UsageError(const std::string& message) {
  fmt::print(stderr, "tessaro info: {}\n\n{}", message, kInfoUsage);
  return kExitUsage;
}

// Every column is held as text, so the header row can sit in the same vector and count toward the
// column widths.
struct ParamRow {
  std::string index, name, display, label, automatable;
};

void PrintParameters(host::AnyPlugin& plugin) {
  std::vector<ParamRow> rows;
  rows.push_back({"index", "name", "display", "label", "automatable"});
  for (std::int32_t i = 0; i < plugin.NumParams(); ++i) {
    rows.push_back({std::to_string(i), Printable(plugin.ParamName(i)),
                    Printable(plugin.ParamDisplay(i)), Printable(plugin.ParamLabel(i)),
                    plugin.CanBeAutomated(i) ? "yes" : "no"});
  }
  // Widths are kept for the first four columns only; automatable is the last column and is printed
  // unpadded.
  std::size_t w[4] = {};
  for (const ParamRow& row : rows) {
    w[0] = std::max(w[0], row.index.size());
    w[1] = std::max(w[1], row.name.size());
    w[2] = std::max(w[2], row.display.size());
    w[3] = std::max(w[3], row.label.size());
  }
  fmt::print("\nparameters:\n");
  // A vector holding only the header row means the plug-in reports no parameters.
  if (rows.size() == 1) {
    fmt::print("  (none)\n");
    return;
  }
  for (const ParamRow& row : rows) {
    // The index is right-aligned and the text columns left-aligned, each padded to its widest
    // cell, header included.
    fmt::print("  {:>{}}  {:<{}}  {:<{}}  {:<{}}  {}\n", row.index, w[0], row.name, w[1],
               row.display, w[2], row.label, w[3], row.automatable);
  }
}

void PrintPrograms(host::AnyPlugin& plugin) {
  const std::string indexHeader = "index";
  // The width is that of the largest index or of the header, whichever is longer. std::max with 0
  // keeps zero programs from measuring "-1". With 100000 programs, "99999" is five characters, the
  // same as "index".
  const std::size_t width =
      std::max(indexHeader.size(), std::to_string(std::max(plugin.NumPrograms() - 1, 0)).size());
  fmt::print("\nprograms:\n");
  if (plugin.NumPrograms() <= 0) {
    fmt::print("  (none)\n");
    return;
  }
  fmt::print("  {:>{}}  name\n", indexHeader, width);
  for (std::int32_t i = 0; i < plugin.NumPrograms(); ++i) {
    std::string name;
    // A program whose name call fails still gets a row, marked as unnamed instead of left blank.
    const bool answered = plugin.ProgramNameIndexed(i, &name);
    fmt::print("  {:>{}}  {}\n", i, width, answered ? Printable(name) : "(no name given)");
  }
}

void ProcessOneSilentBlock(host::AnyPlugin& plugin, std::int32_t frames) {
  // Each channel gets its own zero-filled buffer of frames samples, and the buffers outlive the
  // ProcessFloat call.
  const auto length = static_cast<std::size_t>(frames);
  // A broken record may claim any channel count; a plug-in with more than 64
  // is not processed, only described.
  if (plugin.NumInputs() > 64 || plugin.NumOutputs() > 64) return;
  // A negative channel count is clamped to zero channels.
  std::vector<std::vector<float>> inputs(static_cast<std::size_t>(std::max(plugin.NumInputs(), 0)),
                                         std::vector<float>(length, 0.0f));
  std::vector<std::vector<float>> outputs(
      static_cast<std::size_t>(std::max(plugin.NumOutputs(), 0)), std::vector<float>(length, 0.0f));
  // ProcessFloat takes arrays of channel pointers, built here from the owning vectors. The
  // pointers stay valid because those vectors are not resized afterwards.
  std::vector<float*> in, out;
  for (auto& channel : inputs) in.push_back(channel.data());
  for (auto& channel : outputs) out.push_back(channel.data());
  plugin.ProcessFloat(in.data(), out.data(), frames);
}

}  // namespace

int RunInfo(std::span<const std::string> args) {
  host::HostOptions options;
  std::string path;
  // Options and the plug-in path may come in any order. The last --sample-rate or --block-size
  // given wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}", kInfoUsage);
      return kExitOk;
    }
    if (arg == "--sample-rate" || arg == "--block-size") {
      // The value is the next argument, consumed with ++i so the loop does not read it as a path.
      if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
      const std::string& value = args[++i];
      double number = 0.0;
      if (arg == "--sample-rate") {
        // Any rate from 1 Hz to 10 MHz is accepted, fractional rates included.
        if (!ParseNumber(value, 1.0, 1.0e7, &number)) {
          return UsageError("--sample-rate wants a rate in Hz, got '" + value + "'");
        }
        options.sampleRate = number;
      } else {
        // Accepts 1 to 1048576 frames. A fractional value like "512.5" is rejected because it
        // differs from its int truncation.
        if (!ParseNumber(value, 1.0, 1 << 20, &number) || number != static_cast<int>(number)) {
          return UsageError("--block-size wants a whole number of frames, got '" + value + "'");
        }
        options.blockSize = static_cast<std::int32_t>(number);
      }
      continue;
    }
    // A lone "-" is not treated as an option and is taken as the plug-in path.
    if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
    if (!path.empty()) return UsageError("only one plug-in at a time, got '" + arg + "' as well");
    path = arg;
  }
  if (path.empty()) return UsageError("no plug-in given");

  std::string error;
  // Load is called directly, so info takes any plug-in path and never falls back to the default
  // plug-in search.
  std::unique_ptr<host::AnyPlugin> plugin = host::AnyPlugin::Load(path, options, &error);
  if (!plugin) {
    fmt::print(stderr, "tessaro info: {}\n", error);
    return kExitFailure;
  }
  // Started like a DAW would: some plug-ins only settle latency and parameter
  // text once they know the sample rate and are switched on, and some only
  // announce their latency (audioMasterIOChanged) from the first block.
  plugin->Start();
  // The block is processed at the block size the plug-in was started with, so it stays within the
  // maximum the plug-in was told.
  ProcessOneSilentBlock(*plugin, options.blockSize);

  fmt::print("file:            {}\n", path);
  fmt::print("format:          {}\n", host::FormatName(plugin->Format()));
  fmt::print("name:            {}\n", Printable(plugin->EffectName()));
  fmt::print("vendor:          {}\n", Printable(plugin->VendorString()));
  fmt::print("product:         {}\n", Printable(plugin->ProductString()));
  host::Plugin* vst = plugin->Vst2();
  // A non-null Vst2 view selects the VST 2.4 fields. Other formats print their generic equivalents
  // and FormatDetails instead.
  if (vst != nullptr) {
    fmt::print("vendor version:  {}\n", vst->VendorVersion());
    fmt::print("unique id:       {}\n", plugin->IdText());
  } else {
    fmt::print("version:         {}\n", Printable(plugin->VersionText()));
    fmt::print("id:              {}\n", Printable(plugin->IdText()));
  }
  fmt::print("io:              {} in / {} out\n", plugin->NumInputs(), plugin->NumOutputs());
  if (vst != nullptr) fmt::print("flags:           {}\n", FlagsText(vst->Flags()));
  fmt::print("latency:         {} samples at {} Hz\n", plugin->Latency(), options.sampleRate);
  if (vst != nullptr) {
    fmt::print("category:        {}\n", CategoryText(vst->Category()));
    fmt::print("vst version:     {}\n", vst->VstVersion());
  } else {
    fmt::print("processing:      32-bit{}\n", plugin->CanProcessDouble() ? " and 64-bit" : " only");
    fmt::print("state:           {}\n", plugin->HasState() ? "yes" : "no");
    fmt::print("editor:          {}\n", plugin->HasEditor() ? "yes" : "no");
    for (const auto& [label, text] : plugin->FormatDetails()) {
      // Each label plus its colon is padded to 17 columns, lining up with the fixed labels above.
      fmt::print("{:<17}{}\n", label + ":", Printable(text));
    }
  }
  fmt::print("parameters:      {}\n", plugin->NumParams());
  fmt::print("programs:        {}\n", plugin->NumPrograms());
  PrintParameters(*plugin);
  PrintPrograms(*plugin);
  // stdout is flushed before plugin goes out of scope and is destroyed on return.
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace tessaro::cli
