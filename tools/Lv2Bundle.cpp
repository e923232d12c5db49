// Writes the LV2 bundle's Turtle files from the plug-in itself: one instance
// is built the way both libraries' entry point builds it, and its parameter list and
// factory programs become the port descriptions and the presets. Run at
// build time:
//   tessaro_lv2_bundle BUNDLE_DIR SCRATCH_HOME
// SCRATCH_HOME stands in for the user's home and application-data folders,
// so the plug-in's first-start files land there and not in a real home.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/IPlugLV2.h"
#include "plugin/Tessaro_v2.h"
#include "plugin/Tessaro_v2Lv2.h"

namespace {

using tessaro::IParameter;
using tessaro::IPlugBase;

// Answers the version query with 2400, the VST 2.4 number, and 0 to every other request, so the
// instance can run with no real host behind it.
std::intptr_t SilentHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// Each written file starts with the full prefix set, so every file parses on its own whichever
// prefixes it uses.
const char* const kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A Turtle string literal.
std::string Quoted(const std::string& text) {
  // Only double quotes and backslashes get a backslash before them, so the text a"b becomes "a\"b"
  // with its outer quotes; every other character is copied unchanged.
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + '"';
}

// A Turtle decimal (never an exponent form, which reads as a double that
// hosts do not take for a port value): the shortest that reads back alike.
std::string Number(double v) {
  // Tries 1 to 30 fractional digits with %f, which never uses an exponent, and keeps the first
  // text that strtod reads back as v. At least one digit is always written, so 1 becomes 1.0, a
  // Turtle decimal rather than an integer, and 0.5 stops at 0.5. If no length matches, the
  // 30-digit text is kept.
  char text[64];
  for (int digits = 1; digits <= 30; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

std::string PresetId(int slot) {
  // Pads to two digits: slot 3 gives 03 and slot 12 gives 12. The same id names both the preset
  // URI and its file.
  const std::string digits = std::to_string(slot);
  return digits.size() < 2 ? "0" + digits : digits;
}

std::string PresetFile(int slot) { return "preset-" + PresetId(slot) + ".ttl"; }

// The unit ontology's name for a label, or empty.
std::string UnitFor(const char* label) {
  // Only dB, sec and % map to units; any other label leaves the port without one.
  const std::string l = label;
  if (l == "dB") return "units:db";
  if (l == "sec") return "units:s";
  if (l == "%") return "units:pc";
  return {};
}

// Writes the parameter as one blank node whose lv2:index is the parameter index, with its default,
// minimum and maximum as plain decimals.
void ControlPort(std::ostream& out, IPlugBase& plug, int index) {
  const IParameter& p = *plug.GetParam(index);
  const tessaro::IPlugLV2PortKind kind = tessaro::PortKindOf(p);
  out << "[\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << index << " ;\n    lv2:symbol "
      << Quoted(tessaro::PortSymbolOf(plug, index)) << " ;\n    lv2:name " << Quoted(p.Name()) << " ;\n"
      << "    lv2:default " << Number(p.Default()) << " ;\n    lv2:minimum " << Number(p.Min())
      << " ;\n    lv2:maximum " << Number(p.Max());
  // The kind picks the port properties, and parameters that can't be automated also get
  // pprops:notAutomatic; the first property opens the lv2:portProperty list and the rest follow
  // after commas.
  std::vector<std::string> properties;
  switch (kind) {
    case tessaro::IPlugLV2PortKind::kToggle: properties = {"lv2:toggled"}; break;
    case tessaro::IPlugLV2PortKind::kEnumeration: properties = {"lv2:integer", "lv2:enumeration"}; break;
    case tessaro::IPlugLV2PortKind::kInteger: properties = {"lv2:integer"}; break;
    case tessaro::IPlugLV2PortKind::kContinuous: break;
  }
  if (!p.CanAutomate()) properties.push_back("pprops:notAutomatic");
  for (std::size_t i = 0; i < properties.size(); ++i)
    out << (i == 0 ? " ;\n    lv2:portProperty " : " , ") << properties[i];
  // Enumerations list each display text as a scale point with its value. Only continuous ports can
  // get a unit, so integer and toggle ports carry none.
  if (kind == tessaro::IPlugLV2PortKind::kEnumeration) {
    const auto& texts = p.DisplayTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
      out << (i == 0 ? " ;\n    lv2:scalePoint " : " , ") << "[ rdfs:label " << Quoted(texts[i].text)
          << " ; rdf:value " << texts[i].value << " ]";
  } else if (kind == tessaro::IPlugLV2PortKind::kContinuous) {
    if (const std::string unit = UnitFor(p.Label()); !unit.empty()) out << " ;\n    units:unit " << unit;
  }
  out << "\n  ]";
}

// Channel 0 gives the symbol in_l or out_l and the name Input L or Output L; any other channel
// gives the r forms.
void AudioPort(std::ostream& out, std::uint32_t index, bool input, int channel) {
  const char* side = input ? "in" : "out";
  out << "[\n    a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n    lv2:index " << index
      << " ;\n    lv2:symbol \"" << side << "_" << (channel == 0 ? "l" : "r") << "\" ;\n    lv2:name \""
      << (input ? "Input " : "Output ") << (channel == 0 ? "L" : "R") << "\"\n  ]";
}

// Ports are written in this order: controls, audio inputs, audio outputs, then latency. Each port
// before the last is followed by a comma, and the latency port ends the statement with a period.
// The result is the stream's state after writing, so a file that couldn't be opened gives false.
bool WritePlugin(const std::string& path, IPlugBase& plug) {
  const tessaro::IPlugLV2Ports ports = tessaro::IPlugLV2Ports::Of(plug);
  std::ofstream out(path);
  out << kPrefixes << "<" << tessaro::lv2::kPluginUri << ">\n"
      << "  a lv2:Plugin , lv2:LimiterPlugin ;\n"
      << "  doap:name " << Quoted(plug.EffectName()) << " ;\n"
      << "  doap:maintainer [ foaf:name " << Quoted(plug.VendorName()) << " ] ;\n"
      << "  lv2:requiredFeature urid:map ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable , opts:options , log:log ;\n"
      << "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "  lv2:extensionData state:interface ;\n"
      << "  ui:ui <" << tessaro::lv2::kUiUri << "> ;\n"
      << "  lv2:port ";
  for (std::uint32_t i = 0; i < ports.params; ++i) {
    ControlPort(out, plug, static_cast<int>(i));
    out << " , ";
  }
  for (std::uint32_t c = 0; c < ports.inputs; ++c) {
    AudioPort(out, ports.FirstInput() + c, true, static_cast<int>(c));
    out << " , ";
  }
  for (std::uint32_t c = 0; c < ports.outputs; ++c) {
    AudioPort(out, ports.FirstOutput() + c, false, static_cast<int>(c));
    out << " , ";
  }
  // The range holds the longest latency there is: the widest oversampling
  // and the ISP stage at the highest rate a host may set.
  out << "[\n    a lv2:OutputPort , lv2:ControlPort ;\n    lv2:index " << ports.Latency()
      << " ;\n    lv2:symbol \"latency\" ;\n    lv2:name \"Latency\" ;\n"
      << "    lv2:designation lv2:latency ;\n    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
      << "    lv2:minimum 0 ;\n    lv2:maximum 16384 ;\n    units:unit units:frame\n  ] .\n";
  return static_cast<bool>(out);
}

// The program's port values and its chunk, as the VST build hands it out.
bool WritePreset(const std::string& path, AEffect* effect, IPlugBase& plug, int slot) {
  // Selecting the program first makes both the chunk and the parameter values belong to that
  // program; index 1 of effGetChunk asks for a single program's chunk rather than the whole bank.
  // An empty or missing chunk writes no file and reports failure.
  effect->dispatcher(effect, vst2::effSetProgram, 0, slot, nullptr, 0.0f);
  void* data = nullptr;
  const std::intptr_t size = effect->dispatcher(effect, vst2::effGetChunk, 1, 0, &data, 0.0f);
  if (size <= 0 || !data) return false;
  const std::string base64 = tessaro::EncodeBase64(static_cast<const std::uint8_t*>(data), static_cast<int>(size));
  std::ofstream out(path);
  out << kPrefixes << "<" << tessaro::lv2::kPresetUriPrefix << PresetId(slot) << ">\n"
      << "  a pset:Preset ;\n  lv2:appliesTo <" << tessaro::lv2::kPluginUri << "> ;\n"
      << "  rdfs:label " << Quoted(plug.GetProgram(slot)->name) << " ;\n  lv2:port ";
  // Values go through float before Number, so they are written as a float port holds them: 0.1f
  // widened to a double is not 0.1 and takes more digits than 0.1 would.
  const tessaro::IPlugLV2Ports ports = tessaro::IPlugLV2Ports::Of(plug);
  for (std::uint32_t i = 0; i < ports.params; ++i) {
    const int index = static_cast<int>(i);
    out << (i == 0 ? "" : " , ") << "[\n    lv2:symbol " << Quoted(tessaro::PortSymbolOf(plug, index))
        << " ;\n    pset:value " << Number(static_cast<float>(plug.GetParam(index)->Value())) << "\n  ]";
  }
  // The base64 alphabet holds no quote or backslash, so the chunk text goes into the literal
  // without escaping.
  out << " ;\n  state:state [\n    <" << tessaro::lv2::kStateKey << "> \"" << base64
      << "\"^^xsd:base64Binary\n  ] .\n";
  return static_cast<bool>(out);
}

// The plug-in file is named from EffectName exactly as main names it, so the seeAlso reaches it.
// Each preset is listed here with a seeAlso to its own file, so a host that reads only the
// manifest finds them all.
bool WriteManifest(const std::string& path, IPlugBase& plug) {
  std::ofstream out(path);
  out << kPrefixes << "<" << tessaro::lv2::kPluginUri << ">\n  a lv2:Plugin ;\n  lv2:binary <"
      << tessaro::lv2::kBinaryName << "> ;\n  rdfs:seeAlso <" << plug.EffectName() << ".ttl> .\n";
  // The editor, embedded in the host's window; it needs the instance itself.
  out << "\n<" << tessaro::lv2::kUiUri << ">\n  a ui:X11UI ;\n  ui:binary <" << tessaro::lv2::kBinaryName
      << "> ;\n  lv2:requiredFeature ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "  lv2:optionalFeature ui:resize , ui:idleInterface ;\n  lv2:extensionData ui:idleInterface .\n";
  for (int slot = 0; slot < plug.NumPrograms(); ++slot)
    out << "\n<" << tessaro::lv2::kPresetUriPrefix << PresetId(slot) << ">\n  a pset:Preset ;\n  lv2:appliesTo <"
        << tessaro::lv2::kPluginUri << "> ;\n  rdfs:label " << Quoted(plug.GetProgram(slot)->name)
        << " ;\n  rdfs:seeAlso <" << PresetFile(slot) << "> .\n";
  return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 on wrong usage, 1 if any file failed, and 0 when the whole bundle was written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR SCRATCH_HOME\n", argv[0]);
    return 2;
  }
  const std::filesystem::path bundle = argv[1], home = argv[2];
  std::error_code error;
  // Directory errors are not checked here; a folder that couldn't be made shows up later as a file
  // that failed to write.
  std::filesystem::create_directories(bundle, error);
  std::filesystem::create_directories(home / ".config", error);
  // All three variables point into the scratch folder before the instance is built.
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

  // Built as the entry point builds it, programs and all.
  auto* built = new tessaro::Tessaro_v2(&SilentHost);
  built->FillEmptyPrograms("Empty", built->NumPrograms());
  AEffect* effect = built->Effect();
  effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0.0f);
  IPlugBase& plug = *built;
  bool ok = WritePlugin((bundle / (std::string(plug.EffectName()) + ".ttl")).string(), plug);
  // WritePreset comes before && ok, so every preset is tried even after an earlier failure, while
  // the manifest below is skipped once anything has failed.
  for (int slot = 0; slot < plug.NumPrograms(); ++slot)
    ok = WritePreset((bundle / PresetFile(slot)).string(), effect, plug, slot) && ok;
  // Last: the build takes the manifest as the sign that the bundle is whole.
  ok = ok && WriteManifest((bundle / "manifest.ttl").string(), plug);
  effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
  if (!ok) std::fprintf(stderr, "tessaro_lv2_bundle: could not write the bundle in %s\n", bundle.c_str());
  return ok ? 0 : 1;
}
