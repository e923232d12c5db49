// A VST3 plug-in behind AnyPlugin. Values are normalised in VST3 already.
// A value the host sets goes to the edit controller, which shows it, and
// to the processor with the next block, which plays it: the two halves of a
// plug-in that keeps them apart both learn it. The host's bypass and
// program-change parameters are left out of the parameters; the program
// change is how a program is chosen, the unit information how it is named.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/unit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "host/AnyPlugin.h"
#include "host/Vst3Host.h"

namespace tessaro::host {
namespace {

// VST3 strings are UTF-16; ours are UTF-8.
std::string Utf8(const std::int16_t* text, std::size_t capacity) {
  std::string out;
  // Stops at the first zero unit or at capacity, so a field filled to its end with no terminator
  // still stays inside its array.
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // A high surrogate joins the low one after it into one code point: 0xD83D then 0xDE00 give
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no low one after it falls
    // through and is encoded on its own in three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // UTF-8 by range: one byte below 0x80, two below 0x800 (0xE9 becomes 0xC3 0xA9), three below
    // 0x10000 and four above that.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// VST3 char fields need not end in a zero, so the length is capped at the array's size.
std::string Narrow(const char* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != '\0') ++n;
  return std::string(text, n);
}

// The channel count of the first audio bus in the given direction. It is 0 when there is no audio
// bus or the plug-in refuses its info, and LoadVst3 then rejects the plug-in as not stereo.
std::int32_t BusChannels(v3_component** component, std::int32_t direction) {
  if (v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, direction) < 1) return 0;
  v3_bus_info info{};
  if (v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 0, &info) != V3_OK) return 0;
  return info.channel_count;
}

class Vst3Adapter final : public AnyPlugin {
 public:
  Vst3Adapter(std::unique_ptr<Vst3Plugin> plugin, const HostOptions& options)
      : plugin_(std::move(plugin)), rate_(options.sampleRate), block_(options.blockSize) {
    // Walks the controller's parameters once, so positions in params_ become the host's indices.
    // The program-change parameter is kept apart (the last one found wins), and bypass and hidden
    // ones are dropped, so index 0 is the first ordinary parameter.
    for (std::int32_t i = 0; i < plugin_->ParamCount(); ++i) {
      const std::optional<v3_param_info> info = plugin_->ParamInfo(i);
      if (!info) continue;
      if ((info->flags & V3_PARAM_PROGRAM_CHANGE) != 0) {
        programParam_ = info->param_id;
        programSteps_ = info->step_count;
        continue;
      }
      if ((info->flags & (V3_PARAM_IS_BYPASS | V3_PARAM_IS_HIDDEN)) != 0) continue;
      params_.push_back(*info);
    }
    // ReadPrograms needs the programParam_ and programSteps_ set by the loop above.
    ReadPrograms();
    ReadClassInfo();
    // The host processes the main buses in stereo; a plug-in that starts
    // elsewhere is asked for stereo once, as Activate asks again.
    v3_component** component = plugin_->Component();
    inputs_ = BusChannels(component, V3_INPUT);
    outputs_ = BusChannels(component, V3_OUTPUT);
    // The result of set_bus_arrangements is ignored; the counts are read back, and a plug-in that
    // is still not stereo is refused by LoadVst3.
    if (inputs_ != 2 || outputs_ != 2) {
      v3_speaker_arrangement in = V3_SPEAKER_L | V3_SPEAKER_R, out = in;
      v3_cpp_obj(plugin_->Processor())->set_bus_arrangements(plugin_->Processor(), &in, 1, &out, 1);
      inputs_ = BusChannels(component, V3_INPUT);
      outputs_ = BusChannels(component, V3_OUTPUT);
    }
  }
  // The editor is closed before the plug-in is switched off. units_ holds the reference that
  // query_interface took in ReadPrograms, and it is given back here.
  ~Vst3Adapter() override {
    CloseEditor();
    Suspend();
    if (units_) v3_cpp_obj_unref(units_);
  }

  PluginFormat Format() const override { return PluginFormat::kVst3; }

  std::string EffectName() override {
    return Narrow(plugin_->ClassInfo().name, sizeof plugin_->ClassInfo().name);
  }
  std::string VendorString() override { return vendor_; }
  std::string ProductString() override { return EffectName(); }
  std::string VersionText() override { return version_; }
  // Two uppercase hex digits per byte of the class id, in order, so a 16-byte id gives 32
  // characters.
  std::string IdText() override {
    std::string hex;
    for (std::uint8_t byte : plugin_->ClassInfo().class_id) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", byte);
      hex += two;
    }
    return hex;
  }
  std::vector<std::pair<std::string, std::string>> FormatDetails() override {
    return {{"sub-categories", subCategories_.empty() ? "none" : subCategories_},
            {"sdk version", sdkVersion_.empty() ? "not given" : sdkVersion_},
            {"controller", plugin_->SingleComponent() ? "the component itself" : "a class of its own"}};
  }

  std::int32_t NumInputs() const override { return inputs_; }
  std::int32_t NumOutputs() const override { return outputs_; }
  std::int32_t Latency() const override { return static_cast<std::int32_t>(plugin_->Latency()); }
  bool CanProcessFloat() const override { return CanProcess(V3_SAMPLE_32); }
  bool CanProcessDouble() const override { return CanProcess(V3_SAMPLE_64); }
  bool HasState() const override { return true; }
  // VST3 declares no editor up front; a plug-in without one makes no view.
  bool HasEditor() const override {
    // A view that already exists answers at once. Otherwise one probe creates and destroys a view,
    // and its answer is cached in hasEditor_ (mutable for this const call), so later calls make no
    // view.
    if (plugin_->View()) return true;
    if (!hasEditor_) {
      hasEditor_ = plugin_->CreateView();
      plugin_->DestroyView();
    }
    return *hasEditor_;
  }

  void Start() override {
    Open();
    Resume();
  }
  void Open() override {}
  // The rate, block size and sample size reach a VST3 plug-in with
  // setupProcessing, before it is switched on.
  void SetSampleRate(double rate) override {
    rate_ = rate;
    // Restart does nothing while the plug-in is inactive; the new value then reaches it at the
    // next Resume.
    Restart();
  }
  void SetBlockSize(std::int32_t frames) override {
    block_ = frames;
    Restart();
  }
  void SetDoublePrecision(bool doubles) override {
    // An unchanged precision skips the restart, so Ready can call this on every block at little
    // cost.
    if (doubles == doubles_) return;
    doubles_ = doubles;
    Restart();
  }
  // Values set while it was off reach the processor with its first block.
  void Resume() override {
    // Pending values are queued first so they travel with the first block after activation. max
    // keeps the block size given to setup at 1 or more when none was set.
    SendPending();
    if (!plugin_->Active())
      plugin_->Activate(rate_, std::max(block_, 1), doubles_ ? V3_SAMPLE_64 : V3_SAMPLE_32);
  }
  void Suspend() override { plugin_->Deactivate(); }

  std::int32_t NumParams() const override { return static_cast<std::int32_t>(params_.size()); }
  std::string ParamName(std::int32_t index) override {
    return Valid(index) ? Utf8(Info(index).title, 128) : "";
  }
  std::string ParamDisplay(std::int32_t index) override {
    if (!Valid(index)) return "";
    // The controller's own text for the current value comes first. Without it, the plain value the
    // controller maps to is printed with %g, which gives at most six significant digits.
    const double normalised = plugin_->Normalised(Info(index).param_id);
    if (std::optional<std::string> text = plugin_->ValueText(Info(index).param_id, normalised)) return *text;
    char number[32];
    std::snprintf(number, sizeof number, "%g", plugin_->ToPlain(Info(index).param_id, normalised));
    return number;
  }
  std::string ParamLabel(std::int32_t index) override {
    return Valid(index) ? Utf8(Info(index).units, 128) : "";
  }
  bool CanBeAutomated(std::int32_t index) override {
    return Valid(index) && (Info(index).flags & V3_PARAM_CAN_AUTOMATE) != 0;
  }
  float GetParameter(std::int32_t index) override {
    return Valid(index) ? static_cast<float>(plugin_->Normalised(Info(index).param_id)) : 0.0f;
  }
  void SetParameter(std::int32_t index, float normalised) override {
    // NaN and infinities are dropped rather than clamped; finite values outside 0 to 1 are
    // clamped.
    if (!Valid(index) || !std::isfinite(normalised)) return;
    SetValue(Info(index).param_id, std::clamp(static_cast<double>(normalised), 0.0, 1.0));
  }
  bool String2Parameter(std::int32_t index, const std::string& text) override {
    if (!Valid(index)) return false;
    // The controller parses the text. A refused or non-finite result leaves the parameter
    // unchanged and returns false.
    const std::optional<double> value = plugin_->TextToNormalised(Info(index).param_id, text);
    if (!value || !std::isfinite(*value)) return false;
    SetValue(Info(index).param_id, std::clamp(*value, 0.0, 1.0));
    return true;
  }

  // A program parameter with step_count n has n + 1 values, one per program: 7 steps give programs
  // 0 to 7.
  std::int32_t NumPrograms() const override { return programParam_ ? programSteps_ + 1 : 0; }
  std::int32_t Program() override {
    if (!programParam_) return 0;
    // The normalised value is scaled by the steps and rounded: with 7 steps, 0.43 gives
    // lround(3.01) = 3.
    return static_cast<std::int32_t>(std::lround(plugin_->Normalised(*programParam_) * programSteps_));
  }
  void SetProgram(std::int32_t index) override {
    if (!programParam_ || index < 0 || index >= NumPrograms()) return;
    // Program i is i / steps normalised, so program 3 of 7 steps is about 0.4286; with 0 steps the
    // single program sits at 0.0.
    SetValue(*programParam_, programSteps_ > 0 ? static_cast<double>(index) / programSteps_ : 0.0);
  }
  std::string ProgramName() override {
    std::string name;
    ProgramNameIndexed(Program(), &name);
    return name;
  }
  bool ProgramNameIndexed(std::int32_t index, std::string* name) override {
    name->clear();
    if (index < 0 || index >= NumPrograms()) return false;
    // programList_ is set only when ReadPrograms found a list with one entry per program, so the
    // index is in range for that list.
    if (programList_) {
      v3_str_128 text{};
      if (v3_cpp_obj(units_)->get_program_name(units_, *programList_, index, text) == V3_OK) {
        *name = Utf8(text, 128);
        return true;
      }
    }
    // Without unit information the program parameter's own text names it.
    if (std::optional<std::string> text = plugin_->ValueText(
            *programParam_, programSteps_ > 0 ? static_cast<double>(index) / programSteps_ : 0.0)) {
      *name = *text;
      return true;
    }
    return false;
  }

  std::vector<std::uint8_t> GetState() override {
    // A refused save gives an empty vector, because this interface returns no optional.
    return plugin_->SaveState().value_or(std::vector<std::uint8_t>{});
  }
  // A state replaces whatever values were on their way.
  bool SetState(const std::vector<std::uint8_t>& bytes) override {
    // Pending values are dropped only when the load succeeds; after a refused state they still go
    // out with the next block.
    const bool loaded = plugin_->LoadState(bytes);
    if (loaded) pending_.clear();
    return loaded;
  }

  void ProcessFloat(float** inputs, float** outputs, std::int32_t frames) override {
    // While inactive, no block reaches the plug-in and the first outputs_ channels are zeroed.
    // Ready may restart the plug-in to change the sample size before the block runs.
    if (!Ready(false)) return Silence(outputs, frames);
    SendPending();
    plugin_->Process(inputs, outputs, frames);
  }
  void ProcessDouble(double** inputs, double** outputs, std::int32_t frames) override {
    if (!Ready(true)) return Silence(outputs, frames);
    SendPending();
    plugin_->ProcessDouble(inputs, outputs, frames);
  }

  bool EditorRect(int* width, int* height) override {
    *width = *height = 0;
    // A view made here is kept, so OpenEditor and HasEditor reuse it.
    if (!plugin_->View() && !plugin_->CreateView()) return false;
    std::int32_t w = 0, h = 0;
    if (!plugin_->ViewSize(&w, &h) || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
  }
  bool OpenEditor(std::uintptr_t parentWindow) override {
    if (!plugin_->View() && !plugin_->CreateView()) return false;
    // The resize count is taken before attaching. A size the plug-in asks for during attached then
    // differs from it, and TellResize passes that size on.
    resizes_ = plugin_->Requests().resize;
    if (!plugin_->AttachView(static_cast<unsigned long>(parentWindow))) return false;
    // A size asked for while attaching is the window's before anything
    // paints, as a VST 2.4 editor's would be.
    TellResize();
    return true;
  }
  void IdleEditor() override {
    // Timers drive the editor, because the run loop watches no file descriptors; a resize asked
    // for in a timer is passed on here.
    plugin_->RunTimers();
    TellResize();
  }
  void CloseEditor() override { plugin_->DestroyView(); }

 private:
  bool Valid(std::int32_t index) const { return index >= 0 && index < NumParams(); }
  const v3_param_info& Info(std::int32_t index) const { return params_[static_cast<std::size_t>(index)]; }

  // Only the count of resize requests is compared, so several requests between two calls report
  // just the latest size to onSizeWindow, when it is set.
  void TellResize() {
    const Vst3Requests& asked = plugin_->Requests();
    if (asked.resize == resizes_) return;
    resizes_ = asked.resize;
    if (onSizeWindow) onSizeWindow(asked.resizeWidth, asked.resizeHeight);
  }

  bool CanProcess(std::int32_t size) const {
    return v3_cpp_obj(plugin_->Processor())->can_process_sample_size(plugin_->Processor(), size) == V3_OK;
  }

  // The processor hears of the value with the next block, once: a search
  // through a parameter's values (as typing a value into it makes) must not
  // reach it as a run of changes.
  void SetValue(v3_param_id id, double normalised) {
    // The controller is told at once, so the editor and the value text show it. The map keeps one
    // value per id, so setting 0.5, then 0.25, then 0.375 before a block queues only 0.375.
    plugin_->SetNormalised(id, normalised);
    pending_[id] = normalised;
  }
  void SendPending() {
    if (pending_.empty()) return;
    // The map's order sends the values in ascending id order.
    for (const auto& [id, normalised] : pending_) plugin_->QueueParam(id, normalised);
    pending_.clear();
  }

  void Restart() {
    // Only an active plug-in is restarted; Resume reactivates it with the current rate, block size
    // and precision.
    if (!plugin_->Active()) return;
    plugin_->Deactivate();
    Resume();
  }

  // Active, and set up for the sample size about to come. A host that
  // switches sizes between blocks restarts the plug-in, as a DAW would.
  bool Ready(bool doubles) {
    // The second check matters because a restart to another precision can fail to reactivate,
    // leaving the plug-in off.
    if (!plugin_->Active()) return false;
    if (doubles != doubles_) SetDoublePrecision(doubles);
    return plugin_->Active();
  }

  template <typename Sample>
  void Silence(Sample** outputs, std::int32_t frames) {
    // Only the first outputs_ channels are cleared, and each caller buffer must hold frames
    // samples.
    for (std::int32_t c = 0; c < outputs_; ++c) std::fill(outputs[c], outputs[c] + frames, Sample(0));
  }

  void ReadPrograms() {
    if (!programParam_) return;
    // The query adds a reference that units_ holds. On failure units_ is reset, so the destructor
    // releases nothing.
    if (v3_cpp_obj_query_interface(plugin_->Controller(), v3_unit_information_iid, &units_) != V3_OK ||
        !units_) {
      units_ = nullptr;
      return;
    }
    v3_unit_information* u = v3_cpp_obj(units_);
    for (std::int32_t i = 0; i < u->get_program_list_count(units_); ++i) {
      v3_program_list_info info{};
      // Only a list with exactly as many programs as the parameter has values is used. If none
      // matches, the parameter's value text names the programs.
      if (u->get_program_list_info(units_, i, &info) == V3_OK && info.programCount == programSteps_ + 1) {
        programList_ = info.id;
        break;
      }
    }
  }

  void ReadClassInfo() {
    v3_plugin_factory** factory = plugin_->Factory();
    if (!factory) return;
    v3_factory_info info{};
    // The factory's vendor is the fallback; a non-empty vendor in the class's own info replaces
    // it.
    if (v3_cpp_obj(factory)->get_factory_info(factory, &info) == V3_OK)
      vendor_ = Narrow(info.vendor, sizeof info.vendor);
    v3_plugin_factory_2** second = nullptr;
    if (v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &second) != V3_OK || !second) return;
    v3_plugin_factory_2* f = v3_cpp_obj(second);
    const std::int32_t classes = v3_cpp_obj(factory)->num_classes(factory);
    for (std::int32_t i = 0; i < classes; ++i) {
      v3_class_info_2 c{};
      if (f->get_class_info_2(second, i, &c) != V3_OK) continue;
      // Only the class this plug-in was made from is read, matched byte by byte on its id.
      if (!std::equal(std::begin(c.class_id), std::end(c.class_id),
                      std::begin(plugin_->ClassInfo().class_id)))
        continue;
      if (c.vendor[0] != '\0') vendor_ = Narrow(c.vendor, sizeof c.vendor);
      version_ = Narrow(c.version, sizeof c.version);
      sdkVersion_ = Narrow(c.sdk_version, sizeof c.sdk_version);
      subCategories_ = Narrow(c.sub_categories, sizeof c.sub_categories);
      break;
    }
    // Gives back the reference that the query for the second factory interface added.
    v3_cpp_obj_unref(second);
  }

  std::unique_ptr<Vst3Plugin> plugin_;
  double rate_;
  std::int32_t block_;
  bool doubles_ = false;
  std::vector<v3_param_info> params_;
  // Values set since the last block, by id, waiting for SendPending.
  std::map<v3_param_id, double> pending_;
  std::optional<v3_param_id> programParam_;
  std::int32_t programSteps_ = 0;
  v3_unit_information** units_ = nullptr;
  // The id in units_ of the program list that matched, if one did.
  std::optional<std::int32_t> programList_;
  std::int32_t inputs_ = 0, outputs_ = 0;
  std::string vendor_, version_, sdkVersion_, subCategories_;
  // The count of resize requests already passed to onSizeWindow.
  int resizes_ = 0;
  // Empty until HasEditor has probed once.
  mutable std::optional<bool> hasEditor_;
};

}  // namespace

std::unique_ptr<AnyPlugin> LoadVst3(const std::string& path, const HostOptions& options, std::string* error) {
  std::unique_ptr<Vst3Plugin> plugin = Vst3Plugin::Load(path, error);
  if (!plugin) return nullptr;
  auto adapter = std::make_unique<Vst3Adapter>(std::move(plugin), options);
  // The adapter asked for stereo in its constructor. A plug-in whose buses still differ is refused
  // here, and the adapter's destructor releases it.
  if (adapter->NumInputs() != 2 || adapter->NumOutputs() != 2) {
    *error = path + ": tessaro hosts VST3 plug-ins with a stereo main input and output; this one has " +
             std::to_string(adapter->NumInputs()) + " in / " + std::to_string(adapter->NumOutputs()) + " out";
    return nullptr;
  }
  return adapter;
}

}  // namespace tessaro::host
