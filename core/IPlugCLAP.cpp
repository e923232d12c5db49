/*
 * Adapts a VST2-style effect, driven through opcode dispatch, to the CLAP plug-in C interface.
 * Every CLAP callback, in `plugin_` and in the static extension tables, recovers the `IPlugCLAP`
 * from `plugin_data` and forwards to a member. The host calls `Create`, then `init` to open the
 * effect, then `activate` and `start_processing`, and then `process`. Incoming parameter events
 * are applied under the plug-in's mutex. `SendChanges` reports outgoing values: first the editor's
 * queued edits, then any value that differs from what `told_` says the host last heard. Notices
 * about latency, ranges and value text are only flagged off the main thread, and `TellHost`
 * delivers them there, reached from `on_main_thread`, the GUI timer, `Deactivate` or `LoadState`.
 */
#include "core/IPlugCLAP.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/WrappedEffect.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

// The editor's idle pump: its redraw timer runs from here.
constexpr std::uint32_t kGuiTimerMs = 15;

// The host's windows the editor embeds into. A Win32 window runs its own
// redraw timer; an X11 one is pumped by the host's timer.
#ifdef _WIN32
constexpr const char* kGuiApi = CLAP_WINDOW_API_WIN32;
// With this false, `GuiCreate` succeeds even when the host offers no timer extension.
constexpr bool kGuiNeedsHostTimer = false;
void* ParentOf(const clap_window& window) { return window.win32; }
#else
constexpr const char* kGuiApi = CLAP_WINDOW_API_X11;
constexpr bool kGuiNeedsHostTimer = true;
// An X11 window is an integer id, cast to a pointer so that it fits the `ptr` argument of
// `effEditOpen`.
void* ParentOf(const clap_window& window) { return reinterpret_cast<void*>(window.x11); }
#endif

// Returns a zeroed event with its header filled in. `time` 0 places each output event at the start
// of the block, and callers fill in the payload.
template <typename Event>
Event HeaderFor(std::uint16_t type, std::uint32_t flags) {
  Event e{};
  e.header.size = sizeof(Event);
  e.header.time = 0;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = type;
  e.header.flags = flags;
  return e;
}

}  // namespace

// --- the C side ---

IPlugCLAP* IPlugCLAP::From(const clap_plugin* plugin) {
  // Yields null for a null plugin or null `plugin_data`, so every trampoline checks its result
  // before calling a member.
  return plugin && plugin->plugin_data ? static_cast<IPlugCLAP*>(plugin->plugin_data) : nullptr;
}

// Refuses a host that lacks any of the listed functions or has an incompatible CLAP version. The
// host receives the embedded `plugin_`, whose `plugin_data` points back to the instance, and
// releases it through `destroy`. A constructor that throws also yields null.
const clap_plugin* IPlugCLAP::Create(const Binding& binding, const clap_host* host) {
  if (!host || !host->get_extension || !host->request_callback || !host->request_restart ||
      !host->request_process || !clap_version_is_compatible(host->clap_version))
    return nullptr;
  try {
    auto* instance = new IPlugCLAP(binding, host);
    return &instance->plugin_;
  } catch (...) {
    return nullptr;
  }
}

// Only wires up the trampolines; no effect is opened until `init`.
IPlugCLAP::IPlugCLAP(const Binding& binding, const clap_host* host) : binding_(binding), host_(host) {
  plugin_.desc = &binding.descriptor;
  plugin_.plugin_data = this;
  plugin_.init = [](const clap_plugin* p) {
    IPlugCLAP* self = From(p);
    return self && self->Init();
  };
  // Deleting runs the destructor, which closes the editor, deactivates and closes the effect.
  plugin_.destroy = [](const clap_plugin* p) { delete From(p); };
  plugin_.activate = [](const clap_plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    IPlugCLAP* self = From(p);
    return self && self->Activate(rate, minFrames, maxFrames);
  };
  plugin_.deactivate = [](const clap_plugin* p) {
    if (IPlugCLAP* self = From(p)) self->Deactivate();
  };
  plugin_.start_processing = [](const clap_plugin* p) {
    IPlugCLAP* self = From(p);
    // Processing cannot start before activation.
    if (!self || !self->active_) return false;
    // Release pairs with the acquire loads in `Process` and `QueueEdit`.
    self->processing_.store(true, std::memory_order_release);
    return true;
  };
  plugin_.stop_processing = [](const clap_plugin* p) {
    if (IPlugCLAP* self = From(p)) self->processing_.store(false, std::memory_order_release);
  };
  // Clearing the engine's histories means redesigning it, which allocates;
  // the audio thread cannot. The next deactivation starts it afresh.
  plugin_.reset = [](const clap_plugin*) {};
  plugin_.process = [](const clap_plugin* p, const clap_process* process) {
    IPlugCLAP* self = From(p);
    return self ? self->Process(process) : CLAP_PROCESS_ERROR;
  };
  plugin_.get_extension = &Extension;
  plugin_.on_main_thread = [](const clap_plugin* p) {
    if (IPlugCLAP* self = From(p)) self->OnMainThread();
  };
}

// The editor and the mains go off before `effClose`, because both dispatch to the effect that
// `effClose` deletes.
IPlugCLAP::~IPlugCLAP() {
  if (guiCreated_) GuiDestroy();
  if (active_) Deactivate();
  // effClose deletes the plug-in object.
  if (effect_) effect_->dispatcher(effect_, vst2::effClose, 0, 0, nullptr, 0.0f);
}

template <typename T>
const T* IPlugCLAP::HostExtension(const char* id) const {
  return static_cast<const T*>(host_->get_extension(host_, id));
}

// Requires `effect_` to be open; callers check this first.
std::intptr_t IPlugCLAP::Dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                  float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// --- lifecycle ---

bool IPlugCLAP::Init() {
  // A second `init` is refused because the effect is already open.
  if (effect_) return false;
  // The thread that calls `init` is recorded as the main thread.
  mainThread_ = std::this_thread::get_id();
  hostParams_ = HostExtension<clap_host_params>(CLAP_EXT_PARAMS);
  hostLatency_ = HostExtension<clap_host_latency>(CLAP_EXT_LATENCY);
  hostGui_ = HostExtension<clap_host_gui>(CLAP_EXT_GUI);
  hostTimer_ = HostExtension<clap_host_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  // A host extension without its functions is as good as none.
  if (hostParams_ && (!hostParams_->rescan || !hostParams_->request_flush)) hostParams_ = nullptr;
  if (hostLatency_ && !hostLatency_->changed) hostLatency_ = nullptr;
  if (hostGui_ && !hostGui_->request_resize) hostGui_ = nullptr;
  if (hostTimer_ && (!hostTimer_->register_timer || !hostTimer_->unregister_timer)) hostTimer_ = nullptr;
  // `this` goes to the effect as its owner; `HostCallback` finds the instance again through it.
  try {
    effect_ = wrapped::OpenEffect(binding_.entry, &HostCallback, this);
    if (!effect_) return false;
    plug_ = IPlugVST::FromEffect(effect_);
    // Sized for every plug-in parameter, not just the exposed ones, and seeded with current
    // values, so the first `SendChanges` reports nothing that merely existed at startup.
    told_.resize(static_cast<std::size_t>(plug_->NumParams()));
    for (int i = 0; i < plug_->NumParams(); ++i) told_[static_cast<std::size_t>(i)] = plug_->HostViewValue(i);
    toldLatency_ = LatencyNow();
    // Snapshots the ranges that `RangesMoved` later compares against.
    NoteRanges();
    return true;
  } catch (...) {
    return false;
  }
}

// `minFrames` is ignored. The block size is `maxFrames` capped at `kMaxBlockSize`; for example, a
// host maximum of 512 below the cap gives 512.
bool IPlugCLAP::Activate(double rate, std::uint32_t, std::uint32_t maxFrames) {
  if (!effect_ || active_ || !std::isfinite(rate) || rate <= 0.0 || maxFrames == 0) return false;
  try {
    sampleRate_ = rate;
    blockSize_ = static_cast<int>(std::min<std::uint32_t>(maxFrames, IPlugVST::kMaxBlockSize));
    Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    Dispatch(vst2::effSetBlockSize, 0, blockSize_);
    // `effMainsChanged` with 1 switches the effect on.
    Dispatch(vst2::effMainsChanged, 0, 1);
  } catch (...) {
    return false;
  }
  // The host reads the latency after activation; the values it knows are
  // the ones it set or rescanned.
  toldLatency_ = LatencyNow();
  latencyPending_.store(false);
  {
    // Reseeds `told_` with plain values under the mutex, so `SendChanges` reports only changes
    // made after activation.
    const Lock lock(plug_->Mutex());
    for (int i = 0; i < plug_->NumParams(); ++i)
      told_[static_cast<std::size_t>(i)] = plug_->GetParam(i)->Value();
  }
  active_ = true;
  return true;
}

// Switching off resets the processing, so the next activation starts afresh.
void IPlugCLAP::Deactivate() {
  // Does nothing when inactive, which lets the destructor call it unconditionally.
  if (!active_) return;
  // Processing is cleared first, so a `process` call that arrives late returns an error instead of
  // rendering into a switched-off effect.
  processing_.store(false, std::memory_order_release);
  Dispatch(vst2::effMainsChanged, 0, 0);
  active_ = false;
  // The restart asked for ranges that moved while active: now the host may
  // read them again.
  if (rangesPending_) TellHost();
}

// Keeps one entry of {min, max, default} per CLAP position; a position whose info fails stays all
// zeros.
void IPlugCLAP::NoteRanges() {
  ranges_.assign(ParamCount(), {});
  for (std::uint32_t i = 0; i < ParamCount(); ++i) {
    clap_param_info info{};
    if (GetInfo(i, &info)) ranges_[i] = {info.min_value, info.max_value, info.default_value};
  }
}

// Compares position by position, bounded by both the current count and the snapshot size.
bool IPlugCLAP::RangesMoved() {
  for (std::uint32_t i = 0; i < ParamCount() && i < ranges_.size(); ++i) {
    clap_param_info info{};
    if (GetInfo(i, &info) && ranges_[i] != std::array<double, 3>{info.min_value, info.max_value, info.default_value})
      return true;
  }
  return false;
}

// Reached after `request_callback`; this is where flagged notices reach the host.
void IPlugCLAP::OnMainThread() {
  if (effect_) TellHost();
}

std::uint32_t IPlugCLAP::LatencyNow() { return wrapped::Latency(effect_); }

// Each notice flag is cleared as it is taken, so repeated requests are answered once. For example,
// if the host was told 64 and the latency is now 128 while active, a restart is requested, and
// `Activate` later records 128.
void IPlugCLAP::TellHost() {
  if (latencyPending_.exchange(false)) {
    const std::uint32_t now = LatencyNow();
    if (now != toldLatency_.load()) {
      toldLatency_ = now;
      // An active plug-in may not change its latency: the host restarts it
      // and reads the new figure when it activates it again.
      if (active_)
        host_->request_restart(host_);
      else if (hostLatency_)
        hostLatency_->changed(host_);
    }
  }
  // `rangesPending_` means a restart has already been requested, so only the first change found
  // while active asks for one.
  if (rangesPending_ || RangesMoved()) {
    if (active_) {
      // Ranges may only change while inactive: the host restarts the
      // plug-in, and hears of them once it is deactivated.
      if (!rangesPending_) host_->request_restart(host_);
      rangesPending_ = true;
    } else {
      rangesPending_ = false;
      NoteRanges();
      // A full rescan covers values and text too, so a pending value rescan is dropped.
      rescanPending_ = false;
      if (hostParams_) hostParams_->rescan(host_, CLAP_PARAM_RESCAN_ALL);
    }
  }
  if (rescanPending_.exchange(false) && hostParams_)
    hostParams_->rescan(host_, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
}

// --- audio ---

void IPlugCLAP::RenderPart(const clap_process* process, std::uint32_t from, std::uint32_t to) noexcept {
  // Caps the count at the int32 maximum that the effect's process calls take; an empty part
  // returns early.
  const auto n =
      static_cast<std::int32_t>(std::min<std::uint32_t>(to - from, std::numeric_limits<std::int32_t>::max()));
  if (n <= 0) return;
  // Only the first input port and the first output port are used.
  const clap_audio_buffer* in = process->audio_inputs_count > 0 ? process->audio_inputs : nullptr;
  const clap_audio_buffer* out = process->audio_outputs_count > 0 ? process->audio_outputs : nullptr;
  // A channel the host leaves out is silence in, and nowhere out.
  if (out && !out->data32 && out->data64) {
    // At most two channels; any the host leaves out stay null.
    double* ins[2] = {};
    double* outs[2] = {};
    for (std::uint32_t c = 0; c < 2; ++c) {
      if (in && in->data64 && c < in->channel_count && in->data64[c]) ins[c] = in->data64[c] + from;
      if (c < out->channel_count && out->data64[c]) outs[c] = out->data64[c] + from;
    }
    effect_->processDoubleReplacing(effect_, ins, outs, n);
  } else {
    float* ins[2] = {};
    float* outs[2] = {};
    for (std::uint32_t c = 0; c < 2; ++c) {
      if (in && in->data32 && c < in->channel_count && in->data32[c]) ins[c] = in->data32[c] + from;
      if (out && out->data32 && c < out->channel_count && out->data32[c]) outs[c] = out->data32[c] + from;
    }
    effect_->processReplacing(effect_, ins, outs, n);
  }
}

clap_process_status IPlugCLAP::Process(const clap_process* process) noexcept {
  if (!process || !effect_ || !active_ || !processing_.load(std::memory_order_acquire))
    return CLAP_PROCESS_ERROR;
  const std::uint32_t frames = process->frames_count;
  // An empty block may come without outputs; any frames require an output port.
  if (frames > 0 && (process->audio_outputs_count == 0 || !process->audio_outputs)) return CLAP_PROCESS_ERROR;
  const ProcessCallScope audioThread;
  {
    // One hold of the lock for the changes, the block and the changes it
    // ends with. Parameter events split the block where they fall.
    const Lock lock(plug_->Mutex());
    const clap_input_events* in = process->in_events;
    const std::uint32_t count = in && in->size && in->get ? in->size(in) : 0;
    std::uint32_t done = 0;
    bool applied = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const clap_event_header* event = in->get(in, i);
      if (!event || event->size < sizeof(clap_event_header)) continue;
      // Event times are clamped to [done, frames]. For example, with 256 frames and events at 0,
      // 100 and 300: nothing is rendered before the first, frames 0–100 are rendered before the
      // second, frames 100–256 before the third, and the final render is empty.
      const std::uint32_t at = std::clamp(event->time, done, frames);
      if (at > done) {
        RenderPart(process, done, at);
        done = at;
      }
      applied |= ApplyEvent(event);
    }
    RenderPart(process, done, frames);
    // Editor controls are redrawn once per block, not once per event.
    if (applied) plug_->RedrawParameterControls();
    // Sent while still holding the lock, so `told_` and the parameter values are read
    // consistently.
    SendChanges(process->out_events);
  }
  // A latency moved by this block's changes: the host hears of it from the
  // main thread.
  if (LatencyNow() != toldLatency_.load(std::memory_order_relaxed) && !latencyPending_.exchange(true))
    host_->request_callback(host_);
  return CLAP_PROCESS_CONTINUE;
}

// Applies events outside `process`, with no audio rendered; the host may call it whether or not
// processing is running.
void IPlugCLAP::Flush(const clap_input_events* in, const clap_output_events* out) noexcept {
  if (!effect_) return;
  const ProcessCallScope audioThread;
  bool applied = false;
  {
    const Lock lock(plug_->Mutex());
    const std::uint32_t count = in && in->size && in->get ? in->size(in) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const clap_event_header* event = in->get(in, i);
      if (event && event->size >= sizeof(clap_event_header)) applied |= ApplyEvent(event);
    }
    if (applied) {
      plug_->RedrawParameterControls();
      // No process call follows to publish them: the host reads them now.
      plug_->PublishHostChanges();
    }
    SendChanges(out);
  }
  if (LatencyNow() != toldLatency_.load(std::memory_order_relaxed) && !latencyPending_.exchange(true))
    host_->request_callback(host_);
}

// Handles only core parameter-value events, and returns true only when a stored value changed.
bool IPlugCLAP::ApplyEvent(const clap_event_header* event) noexcept {
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE ||
      event->size < sizeof(clap_event_param_value))
    return false;
  const auto* change = reinterpret_cast<const clap_event_param_value*>(event);
  const int index = IndexOf(change->param_id);
  if (index < 0 || !std::isfinite(change->value)) return false;
  IParameter& param = *plug_->GetParam(index);
  // `PlainFor` converts the host's value into the parameter's own terms.
  const double plain = PlainFor(index, change->value);
  // Recorded before the comparison, so a value the host sends that is already set is not echoed
  // back.
  told_[static_cast<std::size_t>(index)] = plain;
  if (plain == param.Value()) return false;
  try {
    param.Set(plain);
    plug_->ParameterChanged(index, kSourceHost);
  } catch (...) {
    // The value is set; a reaction that failed leaves the engine as it was.
  }
  // Rereads whatever `Set` actually stored, so the host's own change is not reported back to it as
  // a plug-in move.
  told_[static_cast<std::size_t>(index)] = param.Value();
  return true;
}

// First drains the edit queue, then reports values that differ from `told_`. Returns without
// sending when the output list cannot take events.
void IPlugCLAP::SendChanges(const clap_output_events* out) noexcept {
  if (!out || !out->try_push) return;
  // The editor's edits first, in the order made.
  std::uint32_t read = editsRead_.load(std::memory_order_relaxed);
  const std::uint32_t written = editsWritten_.load(std::memory_order_acquire);
  for (; read != written; ++read) {
    const EditEvent& edit = edits_[read % kEditQueueSize];
    bool sent;
    if (edit.type == CLAP_EVENT_PARAM_VALUE) {
      auto e = HeaderFor<clap_event_param_value>(CLAP_EVENT_PARAM_VALUE, 0);
      e.param_id = static_cast<clap_id>(edit.index);
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = edit.value;
      sent = out->try_push(out, &e.header);
      // `told_` takes the queued value only when the push succeeds.
      if (sent) told_[static_cast<std::size_t>(edit.index)] = edit.value;
    } else {
      auto e = HeaderFor<clap_event_param_gesture>(edit.type, 0);
      e.param_id = static_cast<clap_id>(edit.index);
      sent = out->try_push(out, &e.header);
    }
    // A full output list stops the drain. `read` stays on the unsent edit, so the next call
    // resumes in order.
    if (!sent) break;
  }
  editsRead_.store(read, std::memory_order_release);
  // Then whatever the plug-in moved by itself: learning, a type's
  // character, a load. Not the user's doing, so nothing to record.
  for (std::uint32_t id = 0; id < ParamCount(); ++id) {
    // Positions below `NumHostParams` are indices; the one position after them is the bypass.
    const int index =
        id < static_cast<std::uint32_t>(plug_->NumHostParams()) ? static_cast<int>(id) : binding_.bypassIndex;
    const double now = plug_->GetParam(index)->Value();
    double& told = told_[static_cast<std::size_t>(index)];
    if (now == told) continue;
    auto e = HeaderFor<clap_event_param_value>(CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_DONT_RECORD);
    e.param_id = static_cast<clap_id>(index);
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = now;
    // A failed push leaves `told` unchanged, so the value is retried on the next call.
    if (!out->try_push(out, &e.header)) break;
    told = now;
  }
}

// --- parameters ---

std::uint32_t IPlugCLAP::ParamCount() const {
  if (!plug_) return 0;
  return static_cast<std::uint32_t>(plug_->NumHostParams()) +
         (plug_->IsValidParam(binding_.bypassIndex) ? 1u : 0u);
}

// CLAP ids are plug-in indices. Ids below `NumHostParams` map directly, and the bypass id equals
// its own index, which may lie beyond them; any other id gives -1.
int IPlugCLAP::IndexOf(clap_id id) const {
  if (!plug_) return -1;
  if (id < static_cast<clap_id>(plug_->NumHostParams())) return static_cast<int>(id);
  if (plug_->IsValidParam(binding_.bypassIndex) && id == static_cast<clap_id>(binding_.bypassIndex))
    return binding_.bypassIndex;
  return -1;
}

bool IPlugCLAP::IsStepped(int index) const {
  return wrapped::IsStepped(*plug_->GetParam(index), index == binding_.bypassIndex);
}

double IPlugCLAP::PlainFor(int index, double value) const {
  return wrapped::PlainFor(*plug_->GetParam(index), index == binding_.bypassIndex, value);
}

// Position and id differ only for the last position, which describes the bypass and carries
// `bypassIndex` as its id.
bool IPlugCLAP::GetInfo(std::uint32_t position, clap_param_info* info) {
  if (!info || position >= ParamCount()) return false;
  const int index = position < static_cast<std::uint32_t>(plug_->NumHostParams()) ? static_cast<int>(position)
                                                                                  : binding_.bypassIndex;
  const IParameter& param = *plug_->GetParam(index);
  *info = {};
  info->id = static_cast<clap_id>(index);
  if (param.CanAutomate()) info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
  if (IsStepped(index)) info->flags |= CLAP_PARAM_IS_STEPPED;
  if (index == binding_.bypassIndex) info->flags |= CLAP_PARAM_IS_BYPASS;
  // The name is copied bounded by the field's size.
  CopyText(info->name, param.Name(), sizeof info->name);
  info->min_value = param.Min();
  info->max_value = param.Max();
  info->default_value = param.Default();
  return true;
}

bool IPlugCLAP::GetValue(clap_id id, double* value) {
  const int index = IndexOf(id);
  if (index < 0 || !value) return false;
  *value = plug_->HostViewValue(index);
  return true;
}

bool IPlugCLAP::ValueToText(clap_id id, double value, char* text, std::uint32_t capacity) {
  const int index = IndexOf(id);
  // A non-finite value, or a missing or zero-size buffer, is refused before any formatting.
  if (index < 0 || !text || capacity == 0 || !std::isfinite(value)) return false;
  wrapped::ValueText(*plug_->GetParam(index), value, text, capacity);
  return true;
}

bool IPlugCLAP::TextToValue(clap_id id, const char* text, double* value) {
  const int index = IndexOf(id);
  if (index < 0 || !text || !value) return false;
  const std::optional<double> v = wrapped::ParseValueText(*plug_->GetParam(index), text);
  if (!v) return false;
  *value = PlainFor(index, *v);
  return true;
}

// --- state ---

bool IPlugCLAP::SaveState(const clap_ostream* stream) {
  if (!effect_ || !stream || !stream->write) return false;
  const std::vector<std::uint8_t> chunk = wrapped::ProgramChunk(effect_);
  if (chunk.empty()) return false;
  for (std::size_t done = 0; done < chunk.size();) {
    const std::int64_t n = stream->write(stream, chunk.data() + done, chunk.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads in 16 KiB pieces until a read returns 0. A negative read fails, and so does growth past
// `kMaxStateBytes`, which is checked before appending.
bool IPlugCLAP::LoadState(const clap_istream* stream) {
  if (!effect_ || !stream || !stream->read) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    const std::int64_t n = stream->read(stream, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > wrapped::kMaxStateBytes) return false;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (!wrapped::LoadProgramChunk(effect_, bytes)) return false;
  // Loading may move values or ranges; this delivers any moved ranges and any pending notices.
  TellHost();
  return true;
}

// --- the editor ---

bool IPlugCLAP::GuiCreate(const char* api, bool floating) {
  // Only an embedded window of this platform's API is accepted, only once, and only when the
  // effect has an editor.
  if (!plug_ || guiCreated_ || floating || !api || std::strcmp(api, kGuiApi) != 0 || !plug_->Editor() ||
      (kGuiNeedsHostTimer && !hostTimer_))
    return false;
  // Without the host's timer nothing would pump an X11 window; a Win32 one
  // still takes it, for the editor's errands on the main thread.
  if (hostTimer_ && !hostTimer_->register_timer(host_, kGuiTimerMs, &timer_)) {
    timer_ = CLAP_INVALID_ID;
    if (kGuiNeedsHostTimer) return false;
  }
  guiCreated_ = true;
  return true;
}

void IPlugCLAP::GuiDestroy() {
  if (!guiCreated_) return;
  if (guiOpen_) Dispatch(vst2::effEditClose);
  guiOpen_ = false;
  // `timer_` is valid only after a successful registration, which implies `hostTimer_` is set.
  if (timer_ != CLAP_INVALID_ID) hostTimer_->unregister_timer(host_, timer_);
  timer_ = CLAP_INVALID_ID;
  guiCreated_ = false;
}

bool IPlugCLAP::GuiSize(std::uint32_t* width, std::uint32_t* height) {
  if (!guiCreated_ || !width || !height) return false;
  ERect* rect = nullptr;
  // The effect hands back a pointer to its rectangle through `ptr`; a zero result or a null
  // rectangle fails.
  if (Dispatch(vst2::effEditGetRect, 0, 0, &rect) == 0 || !rect) return false;
  *width = static_cast<std::uint32_t>(std::max(rect->right - rect->left, 0));
  *height = static_cast<std::uint32_t>(std::max(rect->bottom - rect->top, 0));
  // Negative extents clamp to 0, and any zero dimension counts as failure.
  return *width > 0 && *height > 0;
}

bool IPlugCLAP::GuiSetParent(const clap_window* window) {
  if (!guiCreated_ || guiOpen_ || !window || !window->api || std::strcmp(window->api, kGuiApi) != 0 ||
      !ParentOf(*window))
    return false;
  // Open from the start of the call: the editor may ask for its size while
  // it opens (a stored scale), and the host is to hear that.
  guiOpen_ = true;
  // A result of 1 means the editor opened; anything else leaves it closed.
  guiOpen_ = Dispatch(vst2::effEditOpen, 0, 0, ParentOf(*window)) == 1;
  return guiOpen_;
}

// Idles the editor only for this instance's own timer, but delivers host notices on every tick.
void IPlugCLAP::GuiTimer(clap_id timer) {
  if (guiOpen_ && timer == timer_) Dispatch(vst2::effEditIdle);
  // The editor's changes end here, on the main thread.
  TellHost();
}

// --- the plug-in's host callback ---

void IPlugCLAP::QueueEdit(std::uint16_t type, std::int32_t index) {
  // Rejects any index that is not exposed. For example, -1 is checked as id 0, which maps to 0,
  // not -1, so it is rejected. A hidden index maps to -1, which differs from the index, so it is
  // rejected too.
  if (IndexOf(static_cast<clap_id>(std::max(index, 0))) != index) return;
  const std::uint32_t written = editsWritten_.load(std::memory_order_relaxed);
  // A full queue drops the edit; the value still goes out as a change.
  if (written - editsRead_.load(std::memory_order_acquire) >= kEditQueueSize) return;
  // Gesture events carry no value.
  const double value = type == CLAP_EVENT_PARAM_VALUE ? plug_->HostViewValue(index) : 0.0;
  edits_[written % kEditQueueSize] = {type, index, value};
  // Release publishes the filled slot before the new count becomes visible to `SendChanges`.
  editsWritten_.store(written + 1, std::memory_order_release);
  // Outside processing the host flushes to collect it.
  if (hostParams_ && !processing_.load(std::memory_order_acquire)) hostParams_->request_flush(host_);
}

// Answers that depend only on the opcode, rate and block size come from `FixedAnswer`; the rest
// are handled below.
std::intptr_t IPlugCLAP::Answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr) {
  std::intptr_t fixed = 0;
  if (wrapped::FixedAnswer(opcode, ptr, sampleRate_, blockSize_, &fixed)) return fixed;
  switch (opcode) {
    case vst2::audioMasterAutomate:
      QueueEdit(CLAP_EVENT_PARAM_VALUE, index);
      return 0;
    case vst2::audioMasterBeginEdit:
      QueueEdit(CLAP_EVENT_PARAM_GESTURE_BEGIN, index);
      return 0;
    case vst2::audioMasterEndEdit:
      QueueEdit(CLAP_EVENT_PARAM_GESTURE_END, index);
      return 0;
    case vst2::audioMasterUpdateDisplay:
    case vst2::audioMasterIOChanged:
      // Told from the main thread; a call from elsewhere asks for it.
      (opcode == vst2::audioMasterIOChanged ? latencyPending_ : rescanPending_).store(true);
      if (!effect_ || !plug_) return 1;
      if (IsMainThread())
        TellHost();
      else
        host_->request_callback(host_);
      return 1;
    case vst2::audioMasterSizeWindow:
      // Resizing is forwarded only for an open editor with positive width (`index`) and height
      // (`value`).
      if (!guiOpen_ || !hostGui_ || index <= 0 || value <= 0) return 0;
      return hostGui_->request_resize(host_, static_cast<std::uint32_t>(index),
                                      static_cast<std::uint32_t>(value))
                 ? 1
                 : 0;
    default:
      // Time info, events: the plug-in takes an unknown host's answers.
      return 0;
  }
}

std::intptr_t IPlugCLAP::HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* ptr, float) {
  // With no owner found, only the fixed answers are filled in.
  auto* instance = static_cast<IPlugCLAP*>(wrapped::OwnerOf(effect));
  if (instance) return instance->Answer(opcode, index, value, ptr);
  std::intptr_t unused = 0;
  wrapped::FixedAnswer(opcode, ptr, 0.0, 0, &unused);  // names come back empty
  return 0;
}

// --- extensions ---

const void* IPlugCLAP::Extension(const clap_plugin*, const char* id) {
  static const clap_plugin_params kParams = {
      [](const clap_plugin* p) {
        IPlugCLAP* self = From(p);
        return self ? self->ParamCount() : 0u;
      },
      [](const clap_plugin* p, std::uint32_t i, clap_param_info* info) {
        IPlugCLAP* self = From(p);
        return self && self->GetInfo(i, info);
      },
      [](const clap_plugin* p, clap_id id, double* value) {
        IPlugCLAP* self = From(p);
        return self && self->GetValue(id, value);
      },
      [](const clap_plugin* p, clap_id id, double value, char* text, std::uint32_t capacity) {
        IPlugCLAP* self = From(p);
        return self && self->ValueToText(id, value, text, capacity);
      },
      [](const clap_plugin* p, clap_id id, const char* text, double* value) {
        IPlugCLAP* self = From(p);
        return self && self->TextToValue(id, text, value);
      },
      [](const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
        if (IPlugCLAP* self = From(p)) self->Flush(in, out);
      },
  };
  static const clap_plugin_state kState = {
      [](const clap_plugin* p, const clap_ostream* stream) {
        IPlugCLAP* self = From(p);
        try {
          return self && self->SaveState(stream);
        } catch (...) {
          return false;
        }
      },
      [](const clap_plugin* p, const clap_istream* stream) {
        IPlugCLAP* self = From(p);
        try {
          return self && self->LoadState(stream);
        } catch (...) {
          return false;
        }
      },
  };
  // Reports the effect's current latency, not the value last told to the host.
  static const clap_plugin_latency kLatency = {[](const clap_plugin* p) {
    IPlugCLAP* self = From(p);
    return self ? self->LatencyNow() : 0u;
  }};
  // One port in each direction, and only for a live instance.
  static const clap_plugin_audio_ports kAudioPorts = {
      [](const clap_plugin* p, bool) { return From(p) ? 1u : 0u; },
      [](const clap_plugin* p, std::uint32_t index, bool input, clap_audio_port_info* info) {
        if (!From(p) || index != 0 || !info) return false;
        *info = {};
        info->id = 0;
        CopyText(info->name, input ? "Main In" : "Main Out", sizeof info->name);
        // 64-bit samples are offered, and both directions must use the same sample size.
        info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                      CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        // The double path reads the host's buffers as it writes: no sharing.
        info->in_place_pair = CLAP_INVALID_ID;
        return true;
      },
  };
  // Entries follow the order of `clap_plugin_gui`. Scale, resize ability, resize hints, transient
  // parent and title are declined or ignored.
  static const clap_plugin_gui kGui = {
      [](const clap_plugin* p, const char* api, bool floating) {
        return From(p) && !floating && api && std::strcmp(api, kGuiApi) == 0;
      },
      [](const clap_plugin* p, const char** api, bool* floating) {
        if (!From(p) || !api || !floating) return false;
        *api = kGuiApi;
        *floating = false;
        return true;
      },
      [](const clap_plugin* p, const char* api, bool floating) {
        IPlugCLAP* self = From(p);
        return self && self->GuiCreate(api, floating);
      },
      [](const clap_plugin* p) {
        if (IPlugCLAP* self = From(p)) self->GuiDestroy();
      },
      [](const clap_plugin*, double) { return false; },
      [](const clap_plugin* p, std::uint32_t* width, std::uint32_t* height) {
        IPlugCLAP* self = From(p);
        return self && self->GuiSize(width, height);
      },
      [](const clap_plugin*) { return false; },
      [](const clap_plugin*, clap_gui_resize_hints*) { return false; },
      [](const clap_plugin* p, std::uint32_t* width, std::uint32_t* height) {
        // Size adjustment answers with the editor's current fixed size.
        IPlugCLAP* self = From(p);
        return self && self->GuiSize(width, height);
      },
      [](const clap_plugin* p, std::uint32_t width, std::uint32_t height) {
        IPlugCLAP* self = From(p);
        // A new size is accepted only when it equals the current one.
        std::uint32_t w = 0, h = 0;
        return self && self->GuiSize(&w, &h) && w == width && h == height;
      },
      [](const clap_plugin* p, const clap_window* window) {
        IPlugCLAP* self = From(p);
        return self && self->GuiSetParent(window);
      },
      [](const clap_plugin*, const clap_window*) { return false; },
      [](const clap_plugin*, const char*) {},
      [](const clap_plugin* p) {
        // Show and hide report success whenever the editor has been created.
        IPlugCLAP* self = From(p);
        return self && self->guiCreated_;
      },
      [](const clap_plugin* p) {
        IPlugCLAP* self = From(p);
        return self && self->guiCreated_;
      },
  };
  static const clap_plugin_timer_support kTimer = {[](const clap_plugin* p, clap_id timer) {
    if (IPlugCLAP* self = From(p)) self->GuiTimer(timer);
  }};
  // An unknown or null id gets null, meaning the extension is unsupported.
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimer;
  return nullptr;
}

}  // namespace tessaro
