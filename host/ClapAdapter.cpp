// A CLAP plug-in behind AnyPlugin. Parameters keep their plain values in
// CLAP; the index-and-normalised view maps them linearly over the range
// (stepped ones rounded), which is what the VST 2.4 build's parameters are
// too. The host's bypass parameter is left out: bypass is the host's own
// business, not a setting of the plug-in.
#include <clap/clap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/AnyPlugin.h"
#include "host/ClapHost.h"

namespace tessaro::host {
namespace {

// Turns a null C string from the descriptor or a parameter's info into an empty one, so every text
// getter returns printable text.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Indices here are positions in params_, not in the plug-in's own list: with a bypass parameter at
// the plug-in's position 0, index 0 here is the plug-in's position 1. Port layout and 64-bit
// support are read once, at construction.
class ClapAdapter final : public AnyPlugin {
 public:
  ClapAdapter(std::unique_ptr<ClapPlugin> plugin, const HostOptions& options)
      : plugin_(std::move(plugin)), rate_(options.sampleRate), block_(options.blockSize) {
    // Bypass and hidden parameters are dropped, and so is any position whose info the plug-in
    // refuses; the rest keep the plug-in's order.
    for (std::uint32_t i = 0; i < plugin_->ParamCount(); ++i) {
      const std::optional<clap_param_info> info = plugin_->ParamInfo(i);
      if (!info || (info->flags & (CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_HIDDEN)) != 0) continue;
      params_.push_back(*info);
    }
    // Only port 0 each way, the main port, is read; a plug-in without the audio-ports extension
    // keeps 0 in and 0 out, which LoadClap then refuses.
    if (const auto* ports = plugin_->Extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS)) {
      clap_audio_port_info info{};
      if (ports->count(plugin_->Raw(), true) > 0 && ports->get(plugin_->Raw(), 0, true, &info)) {
        inputs_ = static_cast<std::int32_t>(info.channel_count);
      }
      info = {};
      if (ports->count(plugin_->Raw(), false) > 0 && ports->get(plugin_->Raw(), 0, false, &info)) {
        outputs_ = static_cast<std::int32_t>(info.channel_count);
        // 64-bit support is judged from the main output port alone.
        doubles_ = (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0;
      }
    }
  }
  // The editor closes first; Suspend then stops processing and deactivates if running, before the
  // wrapped instance is destroyed with plugin_.
  ~ClapAdapter() override {
    CloseEditor();
    Suspend();
  }

  PluginFormat Format() const override { return PluginFormat::kClap; }

  std::string EffectName() override { return Text(plugin_->Descriptor().name); }
  std::string VendorString() override { return Text(plugin_->Descriptor().vendor); }
  // The CLAP descriptor has no product field, so the name serves for both.
  std::string ProductString() override { return Text(plugin_->Descriptor().name); }
  std::string VersionText() override { return Text(plugin_->Descriptor().version); }
  std::string IdText() override { return Text(plugin_->Descriptor().id); }
  std::vector<std::pair<std::string, std::string>> FormatDetails() override {
    const clap_plugin_descriptor& d = plugin_->Descriptor();
    std::string features;
    // Features are joined with ", ": "audio-effect" and "stereo" give "audio-effect, stereo"; an
    // absent or empty list is reported as "none".
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f)
      features += (features.empty() ? "" : ", ") + std::string(*f);
    char abi[32];
    std::snprintf(abi, sizeof abi, "%u.%u.%u", d.clap_version.major, d.clap_version.minor,
                  d.clap_version.revision);
    return {{"clap version", abi}, {"features", features.empty() ? "none" : features}};
  }

  std::int32_t NumInputs() const override { return inputs_; }
  std::int32_t NumOutputs() const override { return outputs_; }
  std::int32_t Latency() const override { return static_cast<std::int32_t>(plugin_->Latency()); }
  bool CanProcessFloat() const override { return true; }
  bool CanProcessDouble() const override { return doubles_; }
  bool HasState() const override { return plugin_->Extension<clap_plugin_state>(CLAP_EXT_STATE) != nullptr; }
  bool HasEditor() const override {
    const auto* gui = plugin_->Extension<clap_plugin_gui>(CLAP_EXT_GUI);
    return gui != nullptr && gui->is_api_supported(plugin_->Raw(), CLAP_WINDOW_API_X11, false);
  }

  void Start() override {
    Open();
    Resume();
  }
  void Open() override {}
  // CLAP takes the rate and the largest block on activation only.
  void SetSampleRate(double rate) override {
    rate_ = rate;
    // While inactive the rate is only stored for the next Resume; while active,
    // SetSampleRate(96000) deactivates and activates again at 96000 with the current block size.
    Restart();
  }
  void SetBlockSize(std::int32_t frames) override {
    block_ = frames;
    Restart();
  }
  void SetDoublePrecision(bool) override {}
  void Resume() override {
    // Does nothing when already active, so repeated Resume calls keep the running activation. A
    // block size below 1 goes in as 1, and processing starts only when activation succeeded;
    // otherwise the process calls stay silent.
    if (plugin_->Active()) return;
    if (plugin_->Activate(rate_, static_cast<std::uint32_t>(std::max(block_, 1)))) plugin_->StartProcessing();
  }
  // Deactivate stops processing first and does nothing when inactive, so Suspend can safely follow
  // another Suspend, as in the destructor.
  void Suspend() override { plugin_->Deactivate(); }

  std::int32_t NumParams() const override { return static_cast<std::int32_t>(params_.size()); }
  std::string ParamName(std::int32_t index) override { return Valid(index) ? Text(Info(index).name) : ""; }
  std::string ParamDisplay(std::int32_t index) override {
    if (!Valid(index)) return "";
    // A value the plug-in will not report falls back to the parameter's default; a value it will
    // not turn into text is printed with %g, so 0.25 shows as "0.25".
    const double value = plugin_->ParamValue(Info(index).id).value_or(Info(index).default_value);
    if (std::optional<std::string> text = plugin_->ValueToText(Info(index).id, value)) return *text;
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    return number;
  }
  // CLAP parameters carry no unit of their own; the display text does.
  std::string ParamLabel(std::int32_t) override { return ""; }
  bool CanBeAutomated(std::int32_t index) override {
    return Valid(index) && (Info(index).flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
  }
  float GetParameter(std::int32_t index) override {
    if (!Valid(index)) return 0.0f;
    const clap_param_info& info = Info(index);
    const double value = plugin_->ParamValue(info.id).value_or(info.default_value);
    // A range whose max is not above its min, or holds NaN, reads as 0. Otherwise the plain value
    // maps linearly: range -24 to 24 at 6 gives 30/48 = 0.625, clamped into 0 to 1 if the plug-in
    // reports a value outside its range.
    if (!(info.max_value > info.min_value)) return 0.0f;
    return static_cast<float>(
        std::clamp((value - info.min_value) / (info.max_value - info.min_value), 0.0, 1.0));
  }
  void SetParameter(std::int32_t index, float normalised) override {
    // NaN and infinities are ignored rather than clamped.
    if (!Valid(index) || !std::isfinite(normalised)) return;
    const clap_param_info& info = Info(index);
    double value = info.min_value +
                   std::clamp(static_cast<double>(normalised), 0.0, 1.0) * (info.max_value - info.min_value);
    // Stepped parameters are rounded, halves away from zero: range 0 to 3 at 0.5 maps to 1.5 and
    // is sent as 2.
    if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0) value = std::round(value);
    SetValue(info.id, value);
  }
  bool String2Parameter(std::int32_t index, const std::string& text) override {
    if (!Valid(index)) return false;
    // The parsed value goes to the plug-in as it came back, without clamping to the range; only a
    // non-finite one is refused.
    const std::optional<double> value = plugin_->TextToValue(Info(index).id, text);
    if (!value || !std::isfinite(*value)) return false;
    SetValue(Info(index).id, *value);
    return true;
  }

  // The CLAP build offers its programs in its editor only; a CLAP host
  // sees none.
  std::int32_t NumPrograms() const override { return 0; }
  std::int32_t Program() override { return 0; }
  void SetProgram(std::int32_t) override {}
  std::string ProgramName() override { return ""; }
  bool ProgramNameIndexed(std::int32_t, std::string* name) override {
    name->clear();
    return false;
  }

  std::vector<std::uint8_t> GetState() override {
    // No state extension, or a failed save, gives an empty vector.
    return plugin_->SaveState().value_or(std::vector<std::uint8_t>{});
  }
  bool SetState(const std::vector<std::uint8_t>& bytes) override {
    const bool loaded = plugin_->LoadState(bytes);
    // A main-thread callback the plug-in asked for while loading runs before this returns, whether
    // or not the load succeeded.
    plugin_->RunMainThreadCallback();
    return loaded;
  }

  void ProcessFloat(float** inputs, float** outputs, std::int32_t frames) override {
    // An inactive plug-in is not called; outputs_ channels are zeroed for the frames asked.
    if (!plugin_->Active()) return Silence(outputs, frames);
    plugin_->Process(inputs, outputs, static_cast<std::uint32_t>(frames));
  }
  void ProcessDouble(double** inputs, double** outputs, std::int32_t frames) override {
    if (!plugin_->Active()) return Silence(outputs, frames);
    plugin_->ProcessDouble(inputs, outputs, static_cast<std::uint32_t>(frames));
  }

  bool EditorRect(int* width, int* height) override {
    *width = *height = 0;
    if (!CreateEditor()) return false;
    std::uint32_t w = 0, h = 0;
    // A zero width or height counts as no size yet, leaving both outputs at 0.
    if (!plugin_->EditorSize(&w, &h) || w == 0 || h == 0) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
  }
  bool OpenEditor(std::uintptr_t parentWindow) override {
    if (!CreateEditor()) return false;
    // The resize counter is read before the parent is set, so a request made during set_parent or
    // show is reported by the TellResize below, and one made earlier is not.
    resizes_ = plugin_->Requests().resize;
    if (!plugin_->SetEditorParent(static_cast<unsigned long>(parentWindow))) return false;
    if (const auto* gui = plugin_->Extension<clap_plugin_gui>(CLAP_EXT_GUI)) gui->show(plugin_->Raw());
    // A size asked for while opening is the window's before anything paints,
    // as a VST 2.4 editor's would be.
    TellResize();
    return true;
  }
  void IdleEditor() override {
    // The requested main-thread callback runs first, then every registered timer, then a resize
    // report for any request these made.
    plugin_->RunMainThreadCallback();
    plugin_->RunTimers();
    TellResize();
  }
  void CloseEditor() override {
    if (!editor_) return;
    plugin_->DestroyEditor();
    editor_ = false;
  }

 private:
  bool Valid(std::int32_t index) const { return index >= 0 && index < NumParams(); }
  const clap_param_info& Info(std::int32_t index) const { return params_[static_cast<std::size_t>(index)]; }

  // Outside process the plug-in takes a value through params.flush, so a
  // display read straight afterwards shows it. The commands set values on
  // the thread that processes, never during a process call.
  void SetValue(clap_id id, double value) {
    // When the plug-in has the params extension, Flush sends and empties the queue, so the value
    // does not wait for the next process call.
    plugin_->QueueParam(id, value);
    plugin_->Flush();
  }

  void Restart() {
    // Only an active plug-in is restarted; Resume activates with the new rate_ and block_ and
    // starts processing again.
    if (!plugin_->Active()) return;
    plugin_->Deactivate();
    Resume();
  }

  void TellResize() {
    const ClapRequests& asked = plugin_->Requests();
    // Requests are counted, so two between idles are reported once, with the later size. The
    // plug-in already had acceptResize as its answer; onSizeWindow's result is not passed back.
    if (asked.resize == resizes_) return;
    resizes_ = asked.resize;
    if (onSizeWindow) onSizeWindow(static_cast<int>(asked.resizeWidth), static_cast<int>(asked.resizeHeight));
  }

  bool CreateEditor() {
    // A failed creation is tried again on the next call; a success is kept until CloseEditor.
    if (!editor_) editor_ = plugin_->CreateEditor();
    return editor_;
  }

  template <typename Sample>
  void Silence(Sample** outputs, std::int32_t frames) {
    for (std::int32_t c = 0; c < outputs_; ++c) std::fill(outputs[c], outputs[c] + frames, Sample(0));
  }

  std::unique_ptr<ClapPlugin> plugin_;
  double rate_;
  std::int32_t block_;
  std::vector<clap_param_info> params_;
  std::int32_t inputs_ = 0, outputs_ = 0;
  bool doubles_ = false;
  bool editor_ = false;
  int resizes_ = 0;
};

}  // namespace

std::unique_ptr<AnyPlugin> LoadClap(const std::string& path, const HostOptions& options, std::string* error) {
  std::unique_ptr<ClapPlugin> plugin = ClapPlugin::Load(path, error);
  if (!plugin) return nullptr;
  auto adapter = std::make_unique<ClapAdapter>(std::move(plugin), options);
  // The CLAP host hands the plug-in one stereo port each way; anything else
  // would read or write channels that are not there.
  if (adapter->NumInputs() != 2 || adapter->NumOutputs() != 2) {
    *error = path + ": tessaro hosts CLAP plug-ins with a stereo main input and output; this one has " +
             std::to_string(adapter->NumInputs()) + " in / " + std::to_string(adapter->NumOutputs()) + " out";
    return nullptr;
  }
  return adapter;
}

}  // namespace tessaro::host
