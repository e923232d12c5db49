/*
 * Works out a plug-in's format from its path and loads it behind the common AnyPlugin interface.
 * VST 2.4 files go to Plugin::Load and are wrapped in an adapter that passes each call on to the
 * dispatcher-based Plugin and relays its window size requests. CLAP and VST3 are loaded from an
 * absolute path, and their error text is made to name the file. On Windows those two loaders only
 * report that the format is not hosted.
 */
#include "host/AnyPlugin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace tessaro::host {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// VST 2.4 as it always was: the dispatcher, one call each.
class Vst2Adapter final : public AnyPlugin {
 public:
  explicit Vst2Adapter(std::unique_ptr<Plugin> plugin) : plugin_(std::move(plugin)) {
    // Resize requests reach whatever onSizeWindow handler is set when the request comes, so the
    // handler may be set after loading. With none set, the request is accepted.
    plugin_->onSizeWindow = [this](int width, int height) {
      return onSizeWindow ? onSizeWindow(width, height) : true;
    };
  }
  // The hook captures this, so it is cleared before the adapter is torn down.
  ~Vst2Adapter() override { plugin_->onSizeWindow = nullptr; }

  PluginFormat Format() const override { return PluginFormat::kVst2; }
  Plugin* Vst2() override { return plugin_.get(); }

  std::string EffectName() override { return plugin_->EffectName(); }
  std::string VendorString() override { return plugin_->VendorString(); }
  std::string ProductString() override { return plugin_->ProductString(); }
  std::string VersionText() override { return std::to_string(plugin_->VendorVersion()); }
  std::string IdText() override {
    const std::int32_t id = plugin_->effect()->uniqueID;
    char hex[16];
    // Eight zero-padded hex digits: an id of 255 gives 0x000000FF, which with the terminator is 11
    // bytes.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(id));
    return "'" + FourCCText(id) + "' (" + hex + ")";
  }
  std::vector<std::pair<std::string, std::string>> FormatDetails() override { return {}; }

  std::int32_t NumInputs() const override { return plugin_->NumInputs(); }
  std::int32_t NumOutputs() const override { return plugin_->NumOutputs(); }
  std::int32_t Latency() const override { return plugin_->Latency(); }
  // Capabilities are read from the effect's flags word.
  bool CanProcessFloat() const override { return (plugin_->Flags() & vst2::effFlagsCanReplacing) != 0; }
  bool CanProcessDouble() const override {
    return (plugin_->Flags() & vst2::effFlagsCanDoubleReplacing) != 0;
  }
  bool HasState() const override { return (plugin_->Flags() & vst2::effFlagsProgramChunks) != 0; }
  bool HasEditor() const override { return plugin_->HasEditor(); }

  void Start() override { plugin_->Start(); }
  void Open() override { plugin_->Open(); }
  void SetSampleRate(double rate) override { plugin_->SetSampleRate(rate); }
  void SetBlockSize(std::int32_t frames) override { plugin_->SetBlockSize(frames); }
  // Nothing to switch here: ProcessFloat and ProcessDouble choose the precision on each call.
  void SetDoublePrecision(bool) override {}
  void Resume() override { plugin_->Resume(); }
  void Suspend() override { plugin_->Suspend(); }

  std::int32_t NumParams() const override { return plugin_->NumParams(); }
  std::string ParamName(std::int32_t index) override { return plugin_->ParamName(index); }
  std::string ParamDisplay(std::int32_t index) override { return plugin_->ParamDisplay(index); }
  std::string ParamLabel(std::int32_t index) override { return plugin_->ParamLabel(index); }
  bool CanBeAutomated(std::int32_t index) override { return plugin_->CanBeAutomated(index); }
  float GetParameter(std::int32_t index) override { return plugin_->GetParameter(index); }
  void SetParameter(std::int32_t index, float normalised) override {
    plugin_->SetParameter(index, normalised);
  }
  bool String2Parameter(std::int32_t index, const std::string& text) override {
    return plugin_->String2Parameter(index, text);
  }

  std::int32_t NumPrograms() const override { return plugin_->NumPrograms(); }
  std::int32_t Program() override { return plugin_->Program(); }
  void SetProgram(std::int32_t index) override { plugin_->SetProgram(index); }
  std::string ProgramName() override { return plugin_->ProgramName(); }
  bool ProgramNameIndexed(std::int32_t index, std::string* name) override {
    return plugin_->ProgramNameIndexed(index, name);
  }

  std::vector<std::uint8_t> GetState() override {
    // Only plug-ins flagged for program chunks have state. Others return empty bytes and SetState
    // fails for them.
    return HasState() ? plugin_->GetChunk(true) : std::vector<std::uint8_t>{};
  }
  bool SetState(const std::vector<std::uint8_t>& bytes) override {
    // A nonzero result from SetChunk counts as success.
    return HasState() && plugin_->SetChunk(bytes, true) != 0;
  }

  void ProcessFloat(float** inputs, float** outputs, std::int32_t frames) override {
    plugin_->ProcessFloat(inputs, outputs, frames);
  }
  void ProcessDouble(double** inputs, double** outputs, std::int32_t frames) override {
    plugin_->ProcessDouble(inputs, outputs, frames);
  }

  bool EditorRect(int* width, int* height) override { return plugin_->EditorRect(width, height); }
  bool OpenEditor(std::uintptr_t parentWindow) override { return plugin_->OpenEditor(parentWindow); }
  void IdleEditor() override { plugin_->IdleEditor(); }
  void CloseEditor() override { plugin_->CloseEditor(); }

 private:
  std::unique_ptr<Plugin> plugin_;
};

}  // namespace

PluginFormat FormatOfPath(const std::string& path) {
  fs::path p(path);
  // "X.vst3/" names the bundle as well as "X.vst3" does.
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  // The extension is lower-cased, so ".CLAP" and ".Vst3" match too.
  const std::string extension = Lower(p.extension().string());
  if (extension == ".clap") return PluginFormat::kClap;
  if (extension == ".vst3") return PluginFormat::kVst3;
  // The library inside a bundle: X.vst3/Contents/<architecture>/X.so.
  const fs::path architecture = p.parent_path();
  const fs::path contents = architecture.parent_path();
  // For "Synth.vst3/Contents/x86_64-linux/Synth.so" the grandparent is "Contents" and its parent
  // ends in .vst3, so the file counts as VST3. Any other file, a plain .so for one, is taken as
  // VST 2.4.
  if (contents.filename() == "Contents" && Lower(contents.parent_path().extension().string()) == ".vst3")
    return PluginFormat::kVst3;
  return PluginFormat::kVst2;
}

const char* FormatName(PluginFormat format) {
  // kVst2 breaks out instead of returning, so any value outside the enum also reads as VST 2.4.
  switch (format) {
    case PluginFormat::kClap:
      return "CLAP";
    case PluginFormat::kVst3:
      return "VST3";
    case PluginFormat::kVst2:
      break;
  }
  return "VST 2.4";
}

std::unique_ptr<AnyPlugin> AnyPlugin::Load(const std::string& path, const HostOptions& options,
                                           std::string* error) {
  const PluginFormat format = FormatOfPath(path);
  // VST 2.4 paths are passed on as given.
  if (format == PluginFormat::kVst2) return LoadVst2(path, options, error);
  // A file or bundle named here is the one meant, not one the loader would
  // find on its library path; a CLAP entry is told where it lives, too.
  std::error_code failed;
  fs::path absolute = fs::absolute(path, failed);
  // If the absolute path cannot be made, the given path is used.
  if (failed) absolute = path;
  std::unique_ptr<AnyPlugin> plugin = format == PluginFormat::kClap
                                          ? LoadClap(absolute.string(), options, error)
                                          : LoadVst3(absolute.string(), options, error);
  // error must not be null. The path is prefixed only when the loader's message names neither form
  // of it: a failure reading "no entry point" for foo.clap becomes "cannot load foo.clap: no entry
  // point".
  if (!plugin && error->find(path) == std::string::npos &&
      error->find(absolute.string()) == std::string::npos)
    *error = "cannot load " + path + ": " + *error;
  return plugin;
}

std::unique_ptr<AnyPlugin> LoadVst2(const std::string& path, const HostOptions& options, std::string* error) {
  std::unique_ptr<Plugin> plugin = Plugin::Load(path, options, error);
  // A failed load returns null, leaving in error whatever Plugin::Load wrote there.
  if (!plugin) return nullptr;
  return std::make_unique<Vst2Adapter>(std::move(plugin));
}

#ifdef _WIN32
// The CLAP and VST3 hosts are Linux-only for now.
std::unique_ptr<AnyPlugin> LoadClap(const std::string& path, const HostOptions&, std::string* error) {
  *error = path + ": CLAP plug-ins are hosted only in the Linux build";
  return nullptr;
}
// Like LoadClap, this fails at once with a message naming the path.
std::unique_ptr<AnyPlugin> LoadVst3(const std::string& path, const HostOptions&, std::string* error) {
  *error = path + ": VST3 plug-ins are hosted only in the Linux build";
  return nullptr;
}
#endif

}  // namespace tessaro::host
