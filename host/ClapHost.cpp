/*
 * Loads a CLAP library, starts its entry, creates one plug-in instance and gives it a host whose
 * callbacks only record what the plug-in asks for, in counters and flags the caller polls and acts
 * on. Parameter changes wait in a queue sorted by sample time until Flush or the next process call
 * delivers them, and events the plug-in sends back collect until TakeOutEvents. State moves
 * through streams over byte vectors; the editor and its timers run only when the caller drives
 * them. Calls go Load, Activate, StartProcessing, Process; the destructor undoes these in reverse
 * before destroying the instance, releasing the entry and closing the library.
 */
#include "host/ClapHost.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "host/SharedLibrary.h"

namespace tessaro::host {
namespace {

// The input event list over a vector the caller keeps alive.
struct InputList {
  const std::vector<clap_event_param_value>* events;
  clap_input_events list;
  // ctx points back at this object, so it must stay where it was built, as the locals in Flush and
  // Run do, and the vector must outlive it. get gives null for an index past the end.
  explicit InputList(const std::vector<clap_event_param_value>& e) : events(&e) {
    list.ctx = this;
    list.size = [](const clap_input_events* l) {
      return static_cast<std::uint32_t>(static_cast<const InputList*>(l->ctx)->events->size());
    };
    list.get = [](const clap_input_events* l, std::uint32_t i) -> const clap_event_header* {
      const auto& events = *static_cast<const InputList*>(l->ctx)->events;
      return i < events.size() ? &events[i].header : nullptr;
    };
  }
};

// The output event list, recording what the plug-in sends.
struct OutputList {
  std::vector<ClapOutEvent>* out;
  clap_output_events list;
  explicit OutputList(std::vector<ClapOutEvent>& o) : out(&o) {
    list.ctx = this;
    // Only null events or ones smaller than a header are refused. Parameter values keep id and
    // value, gesture begin and end keep the id, and any other event keeps just type and flags.
    list.try_push = [](const clap_output_events* l, const clap_event_header* e) {
      if (!e || e->size < sizeof(clap_event_header)) return false;
      ClapOutEvent recorded;
      recorded.type = e->type;
      recorded.flags = e->flags;
      if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE &&
          e->size >= sizeof(clap_event_param_value)) {
        const auto* v = reinterpret_cast<const clap_event_param_value*>(e);
        recorded.param = v->param_id;
        recorded.value = v->value;
      } else if (e->space_id == CLAP_CORE_EVENT_SPACE_ID &&
                 (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                 e->size >= sizeof(clap_event_param_gesture)) {
        recorded.param = reinterpret_cast<const clap_event_param_gesture*>(e)->param_id;
      }
      static_cast<OutputList*>(l->ctx)->out->push_back(recorded);
      return true;
    };
  }
};

struct WriteStream {
  std::vector<std::uint8_t>* bytes;
  std::size_t chunk;
  clap_ostream stream;
  // A chunk of 0 lets each write take everything; otherwise each write takes at most chunk bytes
  // and reports that count, so with chunk 4 a 10-byte write returns 4 and the plug-in must write
  // again for the other 6.
  WriteStream(std::vector<std::uint8_t>& b, std::size_t c) : bytes(&b), chunk(c) {
    stream.ctx = this;
    stream.write = [](const clap_ostream* s, const void* data, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<WriteStream*>(s->ctx);
      if (!data) return -1;
      const std::uint64_t n = self->chunk ? std::min<std::uint64_t>(size, self->chunk) : size;
      const auto* p = static_cast<const std::uint8_t*>(data);
      self->bytes->insert(self->bytes->end(), p, p + n);
      return static_cast<std::int64_t>(n);
    };
  }
};

struct ReadStream {
  const std::vector<std::uint8_t>* bytes;
  std::size_t chunk;
  std::size_t at = 0;
  clap_istream stream;
  // at marks the next unread byte and never passes the end, since each read is bounded by what is
  // left: 10 bytes with chunk 4 answer reads of 100 with 4, 4, 2, then 0.
  ReadStream(const std::vector<std::uint8_t>& b, std::size_t c) : bytes(&b), chunk(c) {
    stream.ctx = this;
    stream.read = [](const clap_istream* s, void* data, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<ReadStream*>(s->ctx);
      if (!data) return -1;
      std::uint64_t n = std::min<std::uint64_t>(size, self->bytes->size() - self->at);
      if (self->chunk) n = std::min<std::uint64_t>(n, self->chunk);
      // The end of the stream (an empty one has no bytes to copy from).
      if (n == 0) return 0;
      std::memcpy(data, self->bytes->data() + self->at, n);
      self->at += n;
      return static_cast<std::int64_t>(n);
    };
  }
};

// A library's entry is initialised once however many instances of it are
// loaded (the loader hands out the same library each time), and
// deinitialised with the last of them.
std::mutex gEntryMutex;
// Users per library handle; a handle is present only while at least one instance holds it.
std::map<void*, int> gEntryUsers;

bool AcquireEntry(void* library, const clap_plugin_entry* entry, const std::string& path) {
  std::lock_guard<std::mutex> lock(gEntryMutex);
  int& users = gEntryUsers[library];
  // init runs only for the first user; on failure the map entry just made is erased, so the next
  // Load tries init again.
  if (users == 0 && !entry->init(path.c_str())) {
    gEntryUsers.erase(library);
    return false;
  }
  ++users;
  return true;
}

void ReleaseEntry(void* library, const clap_plugin_entry* entry) {
  std::lock_guard<std::mutex> lock(gEntryMutex);
  const auto it = gEntryUsers.find(library);
  // A handle never acquired is ignored; deinit runs as the count reaches 0.
  if (it == gEntryUsers.end()) return;
  if (--it->second == 0) {
    entry->deinit();
    gEntryUsers.erase(it);
  }
}

}  // namespace

// Load sets host_data to the owning ClapPlugin, so every host callback finds its instance this
// way; a null host gives null.
ClapPlugin* ClapPlugin::From(const clap_host* host) {
  return host ? static_cast<ClapPlugin*>(host->host_data) : nullptr;
}

std::unique_ptr<ClapPlugin> ClapPlugin::Load(const std::string& path, std::string* error,
                                             const std::string& id) {
  std::string ignored;
  // error may be null; messages then go into a local that is dropped.
  std::string& why = error ? *error : ignored;
  std::unique_ptr<ClapPlugin> p(new ClapPlugin());
  p->library_ = OpenLibrary(path, &why);
  if (!p->library_) return nullptr;
  p->entry_ = static_cast<const clap_plugin_entry*>(LibrarySymbol(p->library_, "clap_entry"));
  if (!p->entry_ || !p->entry_->init || !p->entry_->get_factory || !p->entry_->deinit) {
    why = path + " has no clap_entry";
    // Closed and nulled here, so the destructor neither releases an entry never acquired nor
    // closes the library twice.
    CloseLibrary(p->library_);
    p->library_ = nullptr;
    p->entry_ = nullptr;
    return nullptr;
  }
  if (!clap_version_is_compatible(p->entry_->clap_version) || !AcquireEntry(p->library_, p->entry_, path)) {
    why = path + ": clap_entry refused to start";
    CloseLibrary(p->library_);
    p->library_ = nullptr;
    p->entry_ = nullptr;
    return nullptr;
  }
  // From here failures just return: p's destructor releases the entry, closes the library and
  // destroys an instance only if one was created.
  const auto* factory =
      static_cast<const clap_plugin_factory*>(p->entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory || !factory->get_plugin_count || !factory->get_plugin_descriptor || !factory->create_plugin ||
      factory->get_plugin_count(factory) == 0) {
    why = path + " offers no plug-in factory";
    return nullptr;
  }
  std::string wanted = id;
  // With no id given, the factory's first descriptor is used.
  if (wanted.empty()) {
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    if (!d || !d->id) {
      why = path + " describes no plug-in";
      return nullptr;
    }
    wanted = d->id;
  }
  p->host_.clap_version = CLAP_VERSION;
  // Callbacks reach this object through host_data, so it must stay at this address; it lives on
  // the heap behind the unique_ptr, and moving the pointer leaves it in place.
  p->host_.host_data = p.get();
  p->host_.name = "tessaro";
  p->host_.vendor = "Kest-Audio";
  p->host_.url = "https://www.kest-audio.com";
  p->host_.version = "2.1.10";
  p->host_.get_extension = &HostExtension;
  p->host_.request_restart = [](const clap_host* h) { ++From(h)->requests_.restart; };
  p->host_.request_process = [](const clap_host* h) { ++From(h)->requests_.process; };
  p->host_.request_callback = [](const clap_host* h) {
    ++From(h)->requests_.callback;
    From(h)->callbackRequested_ = true;
  };
  p->plugin_ = factory->create_plugin(factory, &p->host_, wanted.c_str());
  if (!p->plugin_) {
    why = path + " could not create " + wanted;
    return nullptr;
  }
  if (!p->plugin_->init(p->plugin_)) {
    why = path + ": " + wanted + " refused to initialise";
    return nullptr;
  }
  // The destructor tears down editor, processing and activation only once init succeeded; an
  // instance whose init failed is only destroyed.
  p->initialised_ = true;
  return p;
}

ClapPlugin::~ClapPlugin() {
  if (plugin_) {
    if (initialised_) {
      DestroyEditor();
      // Processing stops before deactivation and deactivation before destroy; the entry is
      // released before the library closes, so deinit runs while its code is still loaded.
      if (processing_) StopProcessing();
      if (active_) Deactivate();
    }
    plugin_->destroy(plugin_);
  }
  if (entry_) ReleaseEntry(library_, entry_);
  if (library_) CloseLibrary(library_);
}

const void* ClapPlugin::HostExtension(const clap_host*, const char* id) {
  // These tables are shared by every instance; each callback finds its own through From. Rescan
  // flags accumulate by OR, clear requests are ignored and flush requests only counted.
  static const clap_host_params kParams = {
      [](const clap_host* h, clap_param_rescan_flags flags) {
        ++From(h)->requests_.rescan;
        From(h)->requests_.rescanFlags |= flags;
      },
      [](const clap_host*, clap_id, clap_param_clear_flags) {},
      [](const clap_host* h) { ++From(h)->requests_.flush; },
  };
  static const clap_host_latency kLatency = {[](const clap_host* h) { ++From(h)->requests_.latencyChanged; }};
  static const clap_host_state kState = {[](const clap_host*) {}};
  static const clap_host_gui kGui = {
      [](const clap_host*) {},
      [](const clap_host* h, std::uint32_t width, std::uint32_t height) {
        ClapPlugin* self = From(h);
        ++self->requests_.resize;
        self->requests_.resizeWidth = width;
        self->requests_.resizeHeight = height;
        return self->acceptResize;
      },
      [](const clap_host*) { return true; },
      [](const clap_host*) { return true; },
      [](const clap_host*, bool) {},
  };
  static const clap_host_timer_support kTimers = {
      [](const clap_host* h, std::uint32_t period, clap_id* timer) {
        ClapPlugin* self = From(h);
        if (!timer) return false;
        *timer = self->nextTimer_++;
        self->timers_[*timer] = period;
        return true;
      },
      [](const clap_host* h, clap_id timer) { return From(h)->timers_.erase(timer) == 1; },
  };
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimers;
  return nullptr;
}

bool ClapPlugin::Activate(double rate, std::uint32_t maxFrames) {
  // A second Activate while active gives false without calling the plug-in; the minimum block is
  // fixed at 1 frame.
  if (active_) return false;
  active_ = plugin_->activate(plugin_, rate, 1, maxFrames);
  return active_;
}

void ClapPlugin::Deactivate() {
  if (!active_) return;
  if (processing_) StopProcessing();
  plugin_->deactivate(plugin_);
  active_ = false;
}

bool ClapPlugin::StartProcessing() {
  if (processing_) return true;
  processing_ = plugin_->start_processing(plugin_);
  return processing_;
}

void ClapPlugin::StopProcessing() {
  if (!processing_) return;
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

std::uint32_t ClapPlugin::ParamCount() const {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  return params ? params->count(plugin_) : 0;
}

std::optional<clap_param_info> ClapPlugin::ParamInfo(std::uint32_t position) const {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  clap_param_info info{};
  if (!params || !params->get_info(plugin_, position, &info)) return std::nullopt;
  return info;
}

std::optional<clap_param_info> ClapPlugin::ParamInfoById(clap_id id) const {
  // A linear scan that asks the plug-in for each position's info per lookup.
  for (std::uint32_t i = 0; i < ParamCount(); ++i)
    if (auto info = ParamInfo(i); info && info->id == id) return info;
  return std::nullopt;
}

std::optional<double> ClapPlugin::ParamValue(clap_id id) const {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  double v = 0.0;
  if (!params || !params->get_value(plugin_, id, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> ClapPlugin::ValueToText(clap_id id, double value) const {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  char text[256] = {};
  if (!params || !params->value_to_text(plugin_, id, value, text, sizeof text)) return std::nullopt;
  // The buffer starts zeroed and strnlen stops at its end, so text filling all 256 bytes without a
  // terminator is still read within it.
  return std::string(text, strnlen(text, sizeof text));
}

std::optional<double> ClapPlugin::TextToValue(clap_id id, const std::string& text) const {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  double v = 0.0;
  if (!params || !params->text_to_value(plugin_, id, text.c_str(), &v)) return std::nullopt;
  return v;
}

void ClapPlugin::QueueParam(clap_id id, double value, std::uint32_t time) {
  clap_event_param_value e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.param_id = id;
  // -1 for note, port, channel and key makes the change apply to all of them rather than one
  // voice.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  // After every change at the same time or earlier: the list stays in order.
  const auto at =
      std::upper_bound(queued_.begin(), queued_.end(), time,
                       [](std::uint32_t t, const clap_event_param_value& q) { return t < q.header.time; });
  // With queued times 0, 0 and 64, a new change at 0 lands after both 0s and before 64, so changes
  // at one time arrive in the order queued.
  queued_.insert(at, e);
}

void ClapPlugin::Flush() {
  const auto* params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params) return;
  InputList in(queued_);
  OutputList out(out_);
  params->flush(plugin_, &in.list, &out.list);
  // The queue is emptied whether or not the plug-in read it; events sent back are appended to out_
  // for TakeOutEvents.
  queued_.clear();
}

std::optional<std::vector<std::uint8_t>> ClapPlugin::SaveState(std::size_t chunkSize) {
  const auto* state = Extension<clap_plugin_state>(CLAP_EXT_STATE);
  std::vector<std::uint8_t> bytes;
  WriteStream stream(bytes, chunkSize);
  if (!state || !state->save(plugin_, &stream.stream)) return std::nullopt;
  return bytes;
}

bool ClapPlugin::LoadState(const std::vector<std::uint8_t>& bytes, std::size_t chunkSize) {
  const auto* state = Extension<clap_plugin_state>(CLAP_EXT_STATE);
  ReadStream stream(bytes, chunkSize);
  return state && state->load(plugin_, &stream.stream);
}

std::uint32_t ClapPlugin::Latency() const {
  const auto* latency = Extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  return latency ? latency->get(plugin_) : 0;
}

clap_process_status ClapPlugin::Run(const clap_audio_buffer& in, const clap_audio_buffer& out,
                                    std::uint32_t frames) {
  InputList events(queued_);
  OutputList sent(out_);
  clap_process process{};
  // Counts frames across process calls from 0, advanced by frames after each call.
  process.steady_time = steadyTime_;
  process.frames_count = frames;
  process.transport = nullptr;
  process.audio_inputs = &in;
  process.audio_outputs = const_cast<clap_audio_buffer*>(&out);
  process.audio_inputs_count = 1;
  process.audio_outputs_count = 1;
  process.in_events = &events.list;
  process.out_events = &sent.list;
  const clap_process_status status = plugin_->process(plugin_, &process);
  steadyTime_ += frames;
  // Events queued since the last flush or process go to this call only, so each is delivered once.
  queued_.clear();
  return status;
}

clap_process_status ClapPlugin::Process(float* const* inputs, float* const* outputs, std::uint32_t frames) {
  clap_audio_buffer in{}, out{};
  in.data32 = const_cast<float**>(inputs);
  // Two channels are fixed here, matching the stereo check in LoadClap.
  in.channel_count = 2;
  out.data32 = const_cast<float**>(outputs);
  out.channel_count = 2;
  return Run(in, out, frames);
}

clap_process_status ClapPlugin::ProcessDouble(double* const* inputs, double* const* outputs,
                                              std::uint32_t frames) {
  clap_audio_buffer in{}, out{};
  in.data64 = const_cast<double**>(inputs);
  in.channel_count = 2;
  out.data64 = const_cast<double**>(outputs);
  out.channel_count = 2;
  return Run(in, out, frames);
}

std::vector<ClapOutEvent> ClapPlugin::TakeOutEvents() {
  std::vector<ClapOutEvent> taken;
  // Swapping leaves out_ empty, so each event is taken once.
  taken.swap(out_);
  return taken;
}

bool ClapPlugin::RunMainThreadCallback() {
  if (!callbackRequested_) return false;
  // The flag is cleared before the call, so a callback asked for from inside on_main_thread runs
  // on the next call.
  callbackRequested_ = false;
  plugin_->on_main_thread(plugin_);
  return true;
}

bool ClapPlugin::CreateEditor() {
  const auto* gui = Extension<clap_plugin_gui>(CLAP_EXT_GUI);
#ifdef _WIN32
  const char* api = CLAP_WINDOW_API_WIN32;
#else
  const char* api = CLAP_WINDOW_API_X11;
#endif
  // The editor is embedded (not floating) in the platform's window API; editorCreated_ keeps the
  // result so DestroyEditor only destroys what exists.
  editorCreated_ = gui && gui->is_api_supported(plugin_, api, false) && gui->create(plugin_, api, false);
  return editorCreated_;
}

bool ClapPlugin::EditorSize(std::uint32_t* width, std::uint32_t* height) {
  const auto* gui = Extension<clap_plugin_gui>(CLAP_EXT_GUI);
  return gui && gui->get_size(plugin_, width, height);
}

bool ClapPlugin::SetEditorParent(unsigned long x11Window) {
  const auto* gui = Extension<clap_plugin_gui>(CLAP_EXT_GUI);
  clap_window window{};
#ifdef _WIN32
  // An HWND, whose value fits the 32 bits given.
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(x11Window));
#else
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = x11Window;
#endif
  return gui && gui->set_parent(plugin_, &window);
}

void ClapPlugin::DestroyEditor() {
  const auto* gui = Extension<clap_plugin_gui>(CLAP_EXT_GUI);
  if (gui && editorCreated_) gui->destroy(plugin_);
  editorCreated_ = false;
}

void ClapPlugin::RunTimers() {
  const auto* timer = Extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  if (!timer) return;
  // A timer may unregister itself (or others) from its call.
  std::vector<clap_id> ids;
  for (const auto& [id, period] : timers_) ids.push_back(id);
  // A timer removed earlier in this pass is skipped, and one added during it waits for the next
  // call.
  for (clap_id id : ids)
    if (timers_.count(id)) timer->on_timer(plugin_, id);
}

}  // namespace tessaro::host
