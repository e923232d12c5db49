#include "core/IPlugLV2.h"

#include <lv2/instance-access/instance-access.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

// The program chunk, not the bank: an LV2 state is one instance's settings.
constexpr std::int32_t kProgramChunk = 1;
constexpr std::int32_t kVstVersion = 2400;

// The instance being built on this thread: the plug-in may call its host
// before the entry point returns the record the callback could find it by.
thread_local IPlugLV2* tConstructing = nullptr;

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f && *f; ++f)
    if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return *f;
  return nullptr;
}

bool IsToggleText(const std::vector<IParameter::DisplayText>& texts) {
  return texts.size() == 2 && texts[0].value == 0 && texts[1].value == 1 && std::strcmp(texts[0].text, "off") == 0 &&
         std::strcmp(texts[1].text, "on") == 0;
}

}  // namespace

IPlugLV2Ports IPlugLV2Ports::Of(const IPlugBase& plug) {
  IPlugLV2Ports p;
  p.params = static_cast<std::uint32_t>(plug.NumHostParams());
  p.inputs = static_cast<std::uint32_t>(plug.NumInputChannels());
  p.outputs = static_cast<std::uint32_t>(plug.NumOutputChannels());
  return p;
}

IPlugLV2PortKind PortKindOf(const IParameter& param) {
  if (param.GetType() == IParameter::kTypeDouble) return IPlugLV2PortKind::kContinuous;
  if (IsToggleText(param.DisplayTexts()) && param.Min() == 0.0 && param.Max() == 1.0) return IPlugLV2PortKind::kToggle;
  if (!param.DisplayTexts().empty()) return IPlugLV2PortKind::kEnumeration;
  return IPlugLV2PortKind::kInteger;
}

std::string PortSymbolOf(const IPlugBase& plug, int index) {
  auto base = [&plug](int i) {
    std::string s;
    for (const char* c = plug.GetParam(i)->Name(); *c; ++c) {
      const auto u = static_cast<unsigned char>(*c);
      s += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    // A symbol never starts with a digit.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) s.insert(0, "p");
    return s;
  };
  const std::string symbol = base(index);
  for (int i = 0; i < index; ++i)
    if (base(i) == symbol) return symbol + "_" + std::to_string(index);
  return symbol;
}

IPlugLV2::Binding IPlugLV2::Bind(const char* uri, const char* stateKey, VstEntry entry) {
  Binding b{};
  b.descriptor.URI = uri;
  b.descriptor.instantiate = &LV2Instantiate;
  b.descriptor.connect_port = &LV2ConnectPort;
  b.descriptor.activate = &LV2Activate;
  b.descriptor.run = &LV2Run;
  b.descriptor.deactivate = &LV2Deactivate;
  b.descriptor.cleanup = &LV2Cleanup;
  b.descriptor.extension_data = &LV2ExtensionData;
  b.entry = entry;
  b.stateKey = stateKey;
  return b;
}

IPlugLV2::IPlugLV2(const Binding& binding, const LV2_Feature* const* features) : binding_(binding) {
  if (const LV2_Feature* f = FindFeature(features, LV2_URID__map)) map_ = static_cast<LV2_URID_Map*>(f->data);
  if (const LV2_Feature* f = FindFeature(features, LV2_LOG__log)) log_ = static_cast<LV2_Log_Log*>(f->data);
  if (map_) {
    chunkType_ = map_->map(map_->handle, LV2_ATOM__Chunk);
    stateKey_ = map_->map(map_->handle, binding.stateKey);
    logError_ = map_->map(map_->handle, LV2_LOG__Error);
  }
  if (!map_ || !FindFeature(features, LV2_OPTIONS__options)) return;
  // The longest block the host will run decides the scratch buffers; a
  // nominal length is the next best guess, and longer blocks are split.
  const auto* options = static_cast<const LV2_Options_Option*>(FindFeature(features, LV2_OPTIONS__options)->data);
  const LV2_URID intType = map_->map(map_->handle, LV2_ATOM__Int);
  const LV2_URID maxLength = map_->map(map_->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominalLength = map_->map(map_->handle, LV2_BUF_SIZE__nominalBlockLength);
  int nominal = 0, longest = 0;
  for (const LV2_Options_Option* o = options; o && o->key; ++o) {
    if (o->type != intType || o->size != sizeof(std::int32_t) || !o->value) continue;
    const std::int32_t v = *static_cast<const std::int32_t*>(o->value);
    if (o->key == maxLength) longest = v;
    if (o->key == nominalLength) nominal = v;
  }
  if (longest > 0)
    blockSize_ = longest;
  else if (nominal > 0)
    blockSize_ = nominal;
}

IPlugLV2::~IPlugLV2() {
  // effClose deletes the plug-in object.
  if (effect_) effect_->dispatcher(effect_, vst2::effClose, 0, 0, nullptr, 0.0f);
}

void IPlugLV2::Log(const char* text) const {
  if (log_ && logError_)
    log_->printf(log_->handle, logError_, "%s: %s\n", binding_.descriptor.URI, text);
  else
    std::fprintf(stderr, "%s: %s\n", binding_.descriptor.URI, text);
}

IPlugLV2* IPlugLV2::Create(const Binding& binding, double rate, const LV2_Feature* const* features) {
  IPlugLV2* instance = nullptr;
  try {
    instance = new IPlugLV2(binding, features);
    if (!instance->map_) {
      instance->Log("the host offers no " LV2_URID__map ", which this plug-in requires; not instantiated");
    } else if (instance->Start(rate)) {
      return instance;
    } else {
      instance->Log("the plug-in could not be built; not instantiated");
    }
  } catch (...) {
    std::fprintf(stderr, "%s: out of memory; not instantiated\n", binding.descriptor.URI);
  }
  delete instance;
  return nullptr;
}

bool IPlugLV2::Start(double rate) {
  sampleRate_ = rate;
  tConstructing = this;
  effect_ = binding_.entry(&HostCallback);
  tConstructing = nullptr;
  if (!effect_) return false;
  effect_->user = this;
  plug_ = IPlugVST::FromEffect(effect_);
  ports_ = IPlugLV2Ports::Of(*plug_);
  controls_.assign(ports_.params, nullptr);
  audio_.assign(ports_.inputs + ports_.outputs, nullptr);
  // The host's start-up sequence, as a VST host runs it.
  Dispatch(vst2::effOpen);
  Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
  Dispatch(vst2::effSetBlockSize, 0, blockSize_);
  // A port counts as moved once it differs from the value the plug-in starts with.
  seen_.resize(ports_.params);
  for (std::uint32_t i = 0; i < ports_.params; ++i)
    seen_[i] = static_cast<float>(plug_->GetParam(static_cast<int>(i))->Value());
  return true;
}

std::intptr_t IPlugLV2::Dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void IPlugLV2::ConnectPort(std::uint32_t port, void* data) {
  if (port < ports_.params) {
    controls_[port] = static_cast<const float*>(data);
  } else if (port < ports_.Latency()) {
    audio_[port - ports_.FirstInput()] = static_cast<float*>(data);
  } else if (port == ports_.Latency()) {
    latency_ = static_cast<float*>(data);
  }
}

void IPlugLV2::Activate() { Dispatch(vst2::effMainsChanged, 0, 1); }

// Switching off resets the processing, so the next activation starts afresh.
void IPlugLV2::Deactivate() { Dispatch(vst2::effMainsChanged, 0, 0); }

void IPlugLV2::ApplyControlPorts() noexcept {
  for (std::uint32_t i = 0; i < ports_.params; ++i) {
    if (!controls_[i]) continue;
    const float v = *controls_[i];
    if (std::isnan(v) || v == seen_[i]) continue;
    seen_[i] = v;
    const int index = static_cast<int>(i);
    IParameter& param = *plug_->GetParam(index);
    double plain = std::clamp(static_cast<double>(v), param.Min(), param.Max());
    switch (PortKindOf(param)) {
      case IPlugLV2PortKind::kToggle: plain = v > 0.0f ? 1.0 : 0.0; break;
      case IPlugLV2PortKind::kInteger:
      case IPlugLV2PortKind::kEnumeration: plain = std::round(plain); break;
      case IPlugLV2PortKind::kContinuous: break;
    }
    // A port that only follows the plug-in (the UI wrote the editor's own
    // change to it) brings nothing new.
    if (plain == param.Value()) continue;
    try {
      if (IEditorLink* editor = plug_->Editor()) editor->SetParameterFromPlug(index, plain, false);
      param.Set(plain);
      plug_->ParameterChanged(index, kSourceHost);
    } catch (...) {
      // The value is set; a reaction that failed leaves the engine as it was.
    }
  }
}

void IPlugLV2::Run(std::uint32_t frames) noexcept {
  // One hold of the lock for the changes, the block and the latency it ends
  // with, so that a save beside the audio thread sees them together. The
  // port changes leave the controls to the editor's thread.
  const ProcessCallScope audioThread;
  const Lock lock(plug_->Mutex());
  ApplyControlPorts();
  const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(frames, std::numeric_limits<std::int32_t>::max()));
  if (n > 0) effect_->processReplacing(effect_, audio_.data(), audio_.data() + ports_.inputs, n);
  // The plug-in's own figure, under the lock this run holds: initialDelay
  // belongs to the VST host view, which a change made here has not reached.
  if (latency_) *latency_ = static_cast<float>(plug_->Latency());
}

std::vector<std::uint8_t> IPlugLV2::ProgramChunk() {
  void* data = nullptr;
  const std::intptr_t size = Dispatch(vst2::effGetChunk, kProgramChunk, 0, &data);
  if (size <= 0 || !data) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return {bytes, bytes + size};
}

bool IPlugLV2::LoadProgramChunk(const void* data, std::size_t size) {
  if (!data || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  return Dispatch(vst2::effSetChunk, kProgramChunk, static_cast<std::intptr_t>(size), const_cast<void*>(data)) != 0;
}

LV2_State_Status IPlugLV2::Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  const std::vector<std::uint8_t> chunk = ProgramChunk();
  if (chunk.empty()) return LV2_STATE_ERR_UNKNOWN;
  return store(handle, stateKey_, chunk.data(), chunk.size(), chunkType_, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status IPlugLV2::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
  std::size_t size = 0;
  std::uint32_t type = 0, flags = 0;
  const void* data = retrieve(handle, stateKey_, &size, &type, &flags);
  // Without a usable chunk the settings stay as they are: an empty map is
  // no reason to lose a user's work.
  if (!data) return LV2_STATE_ERR_NO_PROPERTY;
  if (type != chunkType_) return LV2_STATE_ERR_BAD_TYPE;
  // The chunk reader applies what it read before it finds a chunk short or
  // broken; such a chunk is undone with the settings held before it.
  const std::vector<std::uint8_t> before = ProgramChunk();
  if (LoadProgramChunk(data, size)) {
    // The restored values become what the ports are compared with: a host
    // sets its ports to the state's values, and a port it leaves elsewhere
    // is a setting of its own that the next run applies.
    const Lock lock(plug_->Mutex());
    for (std::uint32_t i = 0; i < ports_.params; ++i)
      seen_[i] = static_cast<float>(plug_->GetParam(static_cast<int>(i))->Value());
    return LV2_STATE_SUCCESS;
  }
  LoadProgramChunk(before.data(), before.size());
  Log("a stored state was short or damaged; the settings were left as they were");
  return LV2_STATE_ERR_UNKNOWN;
}

std::intptr_t IPlugLV2::Answer(std::int32_t opcode, std::int32_t, void* ptr) {
  switch (opcode) {
    case vst2::audioMasterVersion:
      return kVstVersion;
    case vst2::audioMasterGetSampleRate:
      return static_cast<std::intptr_t>(sampleRate_);
    case vst2::audioMasterGetBlockSize:
      return blockSize_;
    case vst2::audioMasterGetProductString:
    case vst2::audioMasterGetVendorString:
      // No VST host to name: the plug-in takes it for an unknown one.
      if (ptr) static_cast<char*>(ptr)[0] = '\0';
      return 0;
    case vst2::audioMasterIOChanged:
      // The latency port carries the new figure after the next run.
      return 1;
    case vst2::audioMasterAutomate:
      // Passed on by HostCallback when the editor is open as a UI.
    case vst2::audioMasterBeginEdit:
    case vst2::audioMasterEndEdit:
    case vst2::audioMasterUpdateDisplay:
      // Only the editor moves parameters by itself, and this format has none.
      return 0;
    default:
      // Time info, events, windows: an LV2 host offers none of them this way.
      return 0;
  }
}

std::intptr_t IPlugLV2::HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                     void* ptr, float opt) {
  IPlugLV2* instance = effect && effect->user ? static_cast<IPlugLV2*>(effect->user) : tConstructing;
  if (!instance) return 0;
  if (opcode == vst2::audioMasterAutomate) instance->EditorChanged(index, opt);
  if (opcode == vst2::audioMasterSizeWindow && instance->uiOpen_ && instance->ui_.resize &&
      std::this_thread::get_id() == instance->ui_.thread) {
    const LV2UI_Resize* resize = instance->ui_.resize;
    return resize->ui_resize(resize->handle, index, static_cast<int>(value)) == 0 ? 1 : 0;
  }
  return instance->Answer(opcode, index, ptr);
}

// --- the UI ---

void IPlugLV2::EditorChanged(std::int32_t index, float normalised) {
  // Only the UI thread may write to the host, and only ports exist for it:
  // a change made inside run (learning moves the trim) reaches the port as
  // the plug-in's own value, not through the UI.
  if (!uiOpen_ || !ui_.write || std::this_thread::get_id() != ui_.thread) return;
  if (index < 0 || static_cast<std::uint32_t>(index) >= ports_.params) return;
  IParameter* param = plug_->GetParam(index);
  if (!param) return;
  const float value = static_cast<float>(param->FromNormalised(normalised));
  ui_.write(ui_.controller, static_cast<std::uint32_t>(index), sizeof(float), 0, &value);
}

const LV2UI_Descriptor* IPlugLV2::UiDescriptor(const char* uri) {
  static const std::string kUri = uri;
  static const LV2UI_Descriptor descriptor{kUri.c_str(), &UiInstantiate, &UiCleanup, &UiPortEvent, &UiExtensionData};
  return &descriptor;
}

LV2UI_Handle IPlugLV2::UiInstantiate(const LV2UI_Descriptor* descriptor, const char*, const char*,
                                     LV2UI_Write_Function write, LV2UI_Controller controller,
                                     LV2UI_Widget* widget, const LV2_Feature* const* features) {
  const LV2_Feature* access = FindFeature(features, LV2_INSTANCE_ACCESS_URI);
  const LV2_Feature* parent = FindFeature(features, LV2_UI__parent);
  auto* instance = access ? static_cast<IPlugLV2*>(access->data) : nullptr;
  const char* uri = descriptor ? descriptor->URI : "the UI";
  // Without the instance there is nothing to show, and without a parent
  // nowhere to show it: no UI rather than a broken one.
  if (!instance || !parent || !parent->data) {
    std::fprintf(stderr, "%s: the host offers no %s; no UI\n", uri,
                 instance ? LV2_UI__parent : LV2_INSTANCE_ACCESS_URI);
    return nullptr;
  }
  if (instance->uiOpen_) {
    std::fprintf(stderr, "%s: the editor is already open; no second UI\n", uri);
    return nullptr;
  }
  instance->ui_.write = write;
  instance->ui_.controller = controller;
  const LV2_Feature* resize = FindFeature(features, LV2_UI__resize);
  instance->ui_.resize = resize ? static_cast<const LV2UI_Resize*>(resize->data) : nullptr;
  instance->ui_.thread = std::this_thread::get_id();
  if (instance->Dispatch(vst2::effEditOpen, 0, 0, parent->data) != 1) {
    std::fprintf(stderr, "%s: the editor could not open; no UI\n", uri);
    return nullptr;
  }
  instance->uiOpen_ = true;
  IEditorLink* editor = instance->plug_->Editor();
  if (widget) *widget = editor ? editor->WindowHandle() : nullptr;
  if (instance->ui_.resize && editor)
    instance->ui_.resize->ui_resize(instance->ui_.resize->handle, editor->Width(), editor->Height());
  return instance;
}

void IPlugLV2::UiCleanup(LV2UI_Handle ui) {
  auto* instance = static_cast<IPlugLV2*>(ui);
  if (!instance || !instance->uiOpen_) return;
  instance->Dispatch(vst2::effEditClose);
  instance->uiOpen_ = false;
  instance->ui_ = {};
}

void IPlugLV2::UiPortEvent(LV2UI_Handle, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {
  // The plug-in reads its ports at each run and shows what it took itself.
}

int IPlugLV2::UiIdle(LV2UI_Handle ui) {
  auto* instance = static_cast<IPlugLV2*>(ui);
  if (!instance || !instance->uiOpen_) return 1;
  instance->Dispatch(vst2::effEditIdle);
  return 0;
}

const void* IPlugLV2::UiExtensionData(const char* uri) {
  static const LV2UI_Idle_Interface kIdle{&UiIdle};
  return uri && std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

// --- the C side ---

LV2_Handle IPlugLV2::LV2Instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                                    const LV2_Feature* const* features) {
  if (!descriptor) return nullptr;
  return Create(*reinterpret_cast<const Binding*>(descriptor), rate, features);
}

void IPlugLV2::LV2ConnectPort(LV2_Handle instance, std::uint32_t port, void* data) {
  static_cast<IPlugLV2*>(instance)->ConnectPort(port, data);
}
void IPlugLV2::LV2Activate(LV2_Handle instance) { static_cast<IPlugLV2*>(instance)->Activate(); }
void IPlugLV2::LV2Run(LV2_Handle instance, std::uint32_t frames) { static_cast<IPlugLV2*>(instance)->Run(frames); }
void IPlugLV2::LV2Deactivate(LV2_Handle instance) { static_cast<IPlugLV2*>(instance)->Deactivate(); }
void IPlugLV2::LV2Cleanup(LV2_Handle instance) { delete static_cast<IPlugLV2*>(instance); }

LV2_State_Status IPlugLV2::LV2Save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                                   std::uint32_t, const LV2_Feature* const*) {
  if (!instance || !store) return LV2_STATE_ERR_UNKNOWN;
  try {
    return static_cast<IPlugLV2*>(instance)->Save(store, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status IPlugLV2::LV2Restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                      LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*) {
  if (!instance || !retrieve) return LV2_STATE_ERR_UNKNOWN;
  try {
    return static_cast<IPlugLV2*>(instance)->Restore(retrieve, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

const void* IPlugLV2::LV2ExtensionData(const char* uri) {
  static const LV2_State_Interface kState = {&LV2Save, &LV2Restore};
  return uri && std::strcmp(uri, LV2_STATE__interface) == 0 ? &kState : nullptr;
}

}  // namespace tessaro
