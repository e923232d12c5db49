/*
 * Implements Vst3Plugin, the host side of a VST3 plug-in. Load opens the module, takes the first
 * audio module class, then creates and initialises its component and, when the component is not
 * its own controller, a separate edit controller that it connects and syncs. The host's own
 * objects are C++ structs whose first member points to a static function table: the context,
 * component handler, plug-in frame and run loop, plus memory streams and parameter change lists.
 * Activate comes before Process or ProcessDouble and Deactivate after them. Output parameter
 * changes and handler calls are recorded into changes_ under changesLock_ until TakeChanges hands
 * them over, and Unload undoes Load in reverse.
 */
#include "host/Vst3Host.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/SharedLibrary.h"

namespace tessaro::host {
namespace {

// Tables for interfaces travesty declares without their FUnknown part in C++.
struct HandlerTable {
  // The FUnknown functions come first, then the interface's own, in the layout the plug-in calls
  // through.
  v3_funknown unknown;
  v3_component_handler handler;
};
struct StreamTable {
  v3_funknown unknown;
  v3_bstream stream;
};

// Compares all 16 bytes of two interface ids.
bool Matches(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, sizeof(v3_tuid)) == 0; }

template <typename T, typename F>
T** As(F& object) {
  // The plug-in is given the address of the object's table pointer. The functions get that address
  // back as self and cast it to the object, so table must be the first member of every object
  // passed here.
  return reinterpret_cast<T**>(reinterpret_cast<std::uintptr_t>(&object.table));
}

template <typename T>
T* Self(void* face) {
  return static_cast<T*>(face);
}

// Keeps only the low byte of each UTF-16 unit, so ASCII text comes through as it is and any other
// unit becomes a single byte.
std::string Narrow(const int16_t* text, std::size_t capacity) {
  std::string s;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) s.push_back(static_cast<char>(text[i] & 0xff));
  return s;
}

// A stream over bytes the caller keeps alive; reads and writes of at most
// `chunk` bytes each when chunk is not zero.
struct MemoryStream {
  // Must stay first: As hands out its address and the callbacks cast it back to the stream.
  const void* table;
  std::vector<std::uint8_t>* bytes;
  std::size_t chunk;
  // The read and seek position; writes always append and move it to the end.
  std::size_t at = 0;
  // Counted for the plug-in's sake only; the stream lives in the calling function and goes when
  // that function returns.
  std::atomic<int> refs{0};
  MemoryStream(std::vector<std::uint8_t>& b, std::size_t c);
};

const StreamTable kStreamTable = {
    {
        [](void* self, const v3_tuid iid, void** out) -> v3_result {
          if (!out) return V3_INVALID_ARG;
          *out = nullptr;
          // Answers only FUnknown and IBStream, and adds a reference for each answer.
          if (!iid || (!Matches(iid, v3_funknown_iid) && !Matches(iid, v3_bstream_iid)))
            return V3_NO_INTERFACE;
          ++Self<MemoryStream>(self)->refs;
          *out = self;
          return V3_OK;
        },
        [](void* self) -> std::uint32_t {
          return static_cast<std::uint32_t>(++Self<MemoryStream>(self)->refs);
        },
        [](void* self) -> std::uint32_t {
          return static_cast<std::uint32_t>(--Self<MemoryStream>(self)->refs);
        },
    },
    {
        [](void* self, void* buffer, int32_t size, int32_t* got) -> v3_result {
          auto* s = Self<MemoryStream>(self);
          if (!buffer || size < 0) return V3_INVALID_ARG;
          // Reads at most what is left and, when chunk is set, at most chunk bytes. With 10 bytes,
          // position 8 and 4 asked, 2 come back; at position 0 with chunk 3, 3 come back. At the
          // end n is 0 and the call still returns V3_OK with got set to 0.
          std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes->size() - s->at);
          if (s->chunk) n = std::min(n, s->chunk);
          if (n) std::memcpy(buffer, s->bytes->data() + s->at, n);
          s->at += n;
          if (got) *got = static_cast<int32_t>(n);
          return V3_OK;
        },
        [](void* self, void* buffer, int32_t size, int32_t* wrote) -> v3_result {
          auto* s = Self<MemoryStream>(self);
          if (!buffer || size < 0) return V3_INVALID_ARG;
          std::size_t n = static_cast<std::size_t>(size);
          // A write appends at the end whatever the position. A chunked write takes only its first
          // chunk bytes and reports that count in wrote, so the plug-in has to write the rest.
          if (s->chunk) n = std::min(n, s->chunk);
          const auto* p = static_cast<const std::uint8_t*>(buffer);
          s->bytes->insert(s->bytes->end(), p, p + n);
          s->at = s->bytes->size();
          if (wrote) *wrote = static_cast<int32_t>(n);
          return V3_OK;
        },
        [](void* self, int64_t pos, int32_t mode, int64_t* result) -> v3_result {
          auto* s = Self<MemoryStream>(self);
          const auto size = static_cast<int64_t>(s->bytes->size());
          // Any mode other than SET and CUR counts from the end. A target before 0 or past the end
          // is refused, and the position stays where it was.
          int64_t to = mode == V3_SEEK_SET   ? pos
                       : mode == V3_SEEK_CUR ? static_cast<int64_t>(s->at) + pos
                                             : size + pos;
          if (to < 0 || to > size) return V3_INVALID_ARG;
          s->at = static_cast<std::size_t>(to);
          if (result) *result = to;
          return V3_OK;
        },
        [](void* self, int64_t* pos) -> v3_result {
          if (!pos) return V3_INVALID_ARG;
          *pos = static_cast<int64_t>(Self<MemoryStream>(self)->at);
          return V3_OK;
        },
    },
};

MemoryStream::MemoryStream(std::vector<std::uint8_t>& b, std::size_t c)
    : table(&kStreamTable), bytes(&b), chunk(c) {}

}  // namespace

// --- parameter changes ---

struct Vst3Plugin::Queue {
  // Must stay first, as in MemoryStream, because the queue table casts self back to the Queue.
  const void* table;
  v3_param_id id = 0;
  // Pairs of block offset and normalised value, in the order they were added.
  std::vector<std::pair<std::int32_t, double>> points;
  Queue();
};

struct Vst3Plugin::Changes {
  const void* table;
  std::vector<std::unique_ptr<Queue>> queues;
  // Queues 0 to used-1 hold this block's parameters; the ones after them are spares kept for
  // reuse.
  std::size_t used = 0;
  Changes();
  // Room for this many parameters' queues, made beforehand so that the
  // plug-in's additions on the audio thread allocate nothing.
  void Reserve(std::size_t n) {
    while (queues.size() < n) queues.push_back(std::make_unique<Queue>());
  }
  // Searches this block's queues one by one. A new id takes the next spare queue with its points
  // cleared, and it allocates only when more ids are used than were reserved.
  Queue* Find(v3_param_id id, std::int32_t* index) {
    for (std::size_t i = 0; i < used; ++i)
      if (queues[i]->id == id) {
        if (index) *index = static_cast<std::int32_t>(i);
        return queues[i].get();
      }
    Reserve(used + 1);
    Queue* q = queues[used].get();
    q->id = id;
    q->points.clear();
    if (index) *index = static_cast<std::int32_t>(used);
    ++used;
    return q;
  }
  // Keeps the queues and their point storage, so the next block reuses them without allocating.
  void Clear() {
    for (std::size_t i = 0; i < used; ++i) queues[i]->points.clear();
    used = 0;
  }
};

namespace {

// For objects that Vst3Plugin owns: any interface id answers with the object itself, and the
// counts stay at 1 because the plug-in never frees these objects.
const v3_funknown kStaticUnknown = {
    [](void* self, const v3_tuid, void** out) -> v3_result {
      if (!out) return V3_INVALID_ARG;
      *out = self;
      return V3_OK;
    },
    [](void*) -> std::uint32_t { return 1; },
    [](void*) -> std::uint32_t { return 1; },
};

}  // namespace

static const v3_param_value_queue_cpp kQueueTable = {
    kStaticUnknown,
    {
        [](void* self) -> v3_param_id { return Self<Vst3Plugin::Queue>(self)->id; },
        [](void* self) -> int32_t {
          return static_cast<int32_t>(Self<Vst3Plugin::Queue>(self)->points.size());
        },
        [](void* self, int32_t i, int32_t* offset, double* value) -> v3_result {
          auto* q = Self<Vst3Plugin::Queue>(self);
          if (i < 0 || static_cast<std::size_t>(i) >= q->points.size() || !offset || !value)
            return V3_INVALID_ARG;
          *offset = q->points[static_cast<std::size_t>(i)].first;
          *value = q->points[static_cast<std::size_t>(i)].second;
          return V3_OK;
        },
        [](void* self, int32_t offset, double value, int32_t* index) -> v3_result {
          auto* q = Self<Vst3Plugin::Queue>(self);
          // Points are appended without sorting, and index gets the new point's position.
          if (index) *index = static_cast<int32_t>(q->points.size());
          q->points.emplace_back(offset, value);
          return V3_OK;
        },
    },
};

static const v3_param_changes_cpp kChangesTable = {
    kStaticUnknown,
    {
        [](void* self) -> int32_t { return static_cast<int32_t>(Self<Vst3Plugin::Changes>(self)->used); },
        [](void* self, int32_t i) -> v3_param_value_queue** {
          auto* c = Self<Vst3Plugin::Changes>(self);
          // An index out of range gives null, because this call returns a pointer rather than a
          // result code.
          if (i < 0 || static_cast<std::size_t>(i) >= c->used) return nullptr;
          return As<v3_param_value_queue>(*c->queues[static_cast<std::size_t>(i)]);
        },
        [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
          if (!id) return nullptr;
          // Finds this block's queue for the id or starts one; index receives its position.
          return As<v3_param_value_queue>(*Self<Vst3Plugin::Changes>(self)->Find(*id, index));
        },
    },
};

// Each queue has room for 64 points per block before adding a point allocates.
Vst3Plugin::Queue::Queue() : table(&kQueueTable) { points.reserve(64); }
Vst3Plugin::Changes::Changes() : table(&kChangesTable) {}

// --- the host's objects ---

namespace {

// self is the address of a Counted's table, which sits first, so this cast reaches its host field.
Vst3Plugin* HostOf(void* self) { return Self<Vst3Plugin::Counted>(self)->host; }

// FUnknown for the host's member objects. refs follows the references the plug-in takes and gives
// back, and HeldReferences reads it; the objects themselves live as long as the Vst3Plugin.
#define COUNTED_UNKNOWN(query)                                                            \
  {                                                                                       \
    query,                                                                                \
        [](void* self) -> std::uint32_t {                                                 \
          return static_cast<std::uint32_t>(++Self<Vst3Plugin::Counted>(self)->refs + 1); \
        },                                                                                \
        [](void* self) -> std::uint32_t {                                                 \
          return static_cast<std::uint32_t>(--Self<Vst3Plugin::Counted>(self)->refs + 1); \
        },                                                                                \
  }

}  // namespace

// Friends of nothing: the tables reach the host through its public calls
// and the few members below, made reachable by these helpers.
struct Vst3HostAccess {
  static Vst3Plugin::Counted& RunLoop(Vst3Plugin* h) { return h->runLoop_; }
  static Vst3Plugin::Counted& Context(Vst3Plugin* h) { return h->context_; }
  static Vst3Plugin::Counted& Frame(Vst3Plugin* h) { return h->frame_; }
  static bool OffersRunLoop(Vst3Plugin* h) { return h->offerRunLoop_; }
  static void Record(Vst3Plugin* h, const Vst3Change& change) {
    const std::lock_guard<std::mutex> lock(h->changesLock_);
    // changes_ is reserved in advance, so once it is full any further changes are dropped instead
    // of allocating on the audio thread. The lock guards against a TakeChanges call running at the
    // same time.
    if (h->changes_.size() < h->changes_.capacity()) h->changes_.push_back(change);
  }
  static std::map<v3_timer_handler**, std::uint64_t>& Timers(Vst3Plugin* h) { return h->timers_; }
  static v3_plugin_view** View(Vst3Plugin* h) { return h->view_; }
};

namespace {

// Every answer adds a reference, which the plug-in gives back with release.
v3_result QueryAnswer(Vst3Plugin::Counted& object, void** out) {
  ++object.refs;
  *out = &object.table;
  return V3_OK;
}

const v3_host_application_cpp kContextTable = {
    COUNTED_UNKNOWN(([](void* self, const v3_tuid iid, void** out) -> v3_result {
      if (!out) return V3_INVALID_ARG;
      *out = nullptr;
      Vst3Plugin* h = HostOf(self);
      if (!iid) return V3_NO_INTERFACE;
      if (Matches(iid, v3_funknown_iid) || Matches(iid, v3_host_application_iid))
        return QueryAnswer(Vst3HostAccess::Context(h), out);
      // The context offers the run loop only when Load was asked to offer it.
      if (Matches(iid, v3_run_loop_iid) && Vst3HostAccess::OffersRunLoop(h))
        return QueryAnswer(Vst3HostAccess::RunLoop(h), out);
      return V3_NO_INTERFACE;
    })),
    {
        [](void*, v3_str_128 name) -> v3_result {
          if (!name) return V3_INVALID_ARG;
          // sizeof includes the terminating zero, so the zero is copied too, and each char widens
          // to one UTF-16 unit.
          const char text[] = "tessaro host";
          for (std::size_t i = 0; i < sizeof text; ++i) name[i] = text[i];
          return V3_OK;
        },
        [](void*, v3_tuid, v3_tuid, void** out) -> v3_result {
          // The host creates no messages or attribute lists for the plug-in.
          if (out) *out = nullptr;
          return V3_NOT_IMPLEMENTED;
        },
    },
};

const HandlerTable kHandlerTable = {
    COUNTED_UNKNOWN(([](void* self, const v3_tuid iid, void** out) -> v3_result {
      if (!out) return V3_INVALID_ARG;
      *out = nullptr;
      if (!iid || (!Matches(iid, v3_funknown_iid) && !Matches(iid, v3_component_handler_iid)))
        return V3_NO_INTERFACE;
      return QueryAnswer(*Self<Vst3Plugin::Counted>(self), out);
    })),
    {
        [](void* self, v3_param_id id) -> v3_result {
          // Gesture begin, value and end calls from the controller become entries that TakeChanges
          // hands over.
          Vst3HostAccess::Record(HostOf(self), {Vst3Change::kBegin, id, 0.0});
          return V3_OK;
        },
        [](void* self, v3_param_id id, double value) -> v3_result {
          Vst3HostAccess::Record(HostOf(self), {Vst3Change::kPerform, id, value});
          return V3_OK;
        },
        [](void* self, v3_param_id id) -> v3_result {
          Vst3HostAccess::Record(HostOf(self), {Vst3Change::kEnd, id, 0.0});
          return V3_OK;
        },
        [](void* self, int32_t flags) -> v3_result {
          // Each restart request is counted and its flags are or'ed together; latency changes and
          // value changes are also counted on their own.
          Vst3Requests& r = HostOf(self)->Requests();
          ++r.restart;
          r.restartFlags |= flags;
          if (flags & V3_RESTART_LATENCY_CHANGED) ++r.latencyRestarts;
          if (flags & V3_RESTART_PARAM_VALUES_CHANGED) ++r.valueRestarts;
          return V3_OK;
        },
    },
};

const v3_plugin_frame_cpp kFrameTable = {
    COUNTED_UNKNOWN(([](void* self, const v3_tuid iid, void** out) -> v3_result {
      if (!out) return V3_INVALID_ARG;
      *out = nullptr;
      Vst3Plugin* h = HostOf(self);
      if (!iid) return V3_NO_INTERFACE;
      if (Matches(iid, v3_funknown_iid) || Matches(iid, v3_plugin_frame_iid))
        return QueryAnswer(Vst3HostAccess::Frame(h), out);
      // Unlike the context, the frame always offers the run loop.
      if (Matches(iid, v3_run_loop_iid)) return QueryAnswer(Vst3HostAccess::RunLoop(h), out);
      return V3_NO_INTERFACE;
    })),
    {
        [](void* self, v3_plugin_view** view, v3_view_rect* rect) -> v3_result {
          Vst3Plugin* h = HostOf(self);
          // Only the view this host made may ask to resize. The request is counted and its size
          // kept even when it is refused.
          if (!view || !rect || view != Vst3HostAccess::View(h)) return V3_INVALID_ARG;
          Vst3Requests& r = h->Requests();
          ++r.resize;
          r.resizeWidth = rect->right - rect->left;
          r.resizeHeight = rect->bottom - rect->top;
          // With acceptResize false the plug-in is told no, and its view keeps its size.
          if (!h->acceptResize) return V3_FALSE;
          // The host's window takes the size, then tells the view.
          v3_view_rect given = *rect;
          return v3_cpp_obj(view)->on_size(view, &given);
        },
    },
};

const v3_run_loop_cpp kRunLoopTable = {
    COUNTED_UNKNOWN(([](void* self, const v3_tuid iid, void** out) -> v3_result {
      if (!out) return V3_INVALID_ARG;
      *out = nullptr;
      if (!iid || (!Matches(iid, v3_funknown_iid) && !Matches(iid, v3_run_loop_iid))) return V3_NO_INTERFACE;
      return QueryAnswer(*Self<Vst3Plugin::Counted>(self), out);
    })),
    {
        // The X connection's descriptor is not watched: the timers pump.
        [](void*, v3_event_handler**, int) -> v3_result { return V3_NOT_IMPLEMENTED; },
        [](void*, v3_event_handler**) -> v3_result { return V3_NOT_IMPLEMENTED; },
        [](void* self, v3_timer_handler** handler, uint64_t ms) -> v3_result {
          auto& timers = Vst3HostAccess::Timers(HostOf(self));
          // A handler may be registered only once, and the host keeps a reference to it until it
          // is unregistered. The interval is stored, but RunTimers calls every timer on each pass.
          if (!handler || timers.count(handler)) return V3_INVALID_ARG;
          v3_cpp_obj_ref(handler);
          timers[handler] = ms;
          return V3_OK;
        },
        [](void* self, v3_timer_handler** handler) -> v3_result {
          auto& timers = Vst3HostAccess::Timers(HostOf(self));
          auto it = timers.find(handler);
          // An unknown handler is refused; a known one is removed and loses the host's reference.
          if (it == timers.end()) return V3_INVALID_ARG;
          timers.erase(it);
          v3_cpp_obj_unref(handler);
          return V3_OK;
        },
    },
};

#undef COUNTED_UNKNOWN

}  // namespace

// --- loading ---

Vst3Plugin::Vst3Plugin() : input_(std::make_unique<Changes>()), output_(std::make_unique<Changes>()) {
  context_.table = &kContextTable;
  handler_.table = &kHandlerTable;
  frame_.table = &kFrameTable;
  runLoop_.table = &kRunLoopTable;
  // Each host object points back to this plug-in, which the tables reach through HostOf.
  for (Counted* c : {&context_, &handler_, &frame_, &runLoop_}) c->host = this;
  // Queues for 64 parameters in each direction and room for 4096 recorded changes are made here,
  // off the audio thread.
  input_->Reserve(64);
  output_->Reserve(64);
  changes_.reserve(4096);
}

std::unique_ptr<Vst3Plugin> Vst3Plugin::Load(const std::string& path, std::string* error, bool offerRunLoop) {
  std::unique_ptr<Vst3Plugin> p(new Vst3Plugin());
  p->offerRunLoop_ = offerRunLoop;
  // Each failure returns null. p's destructor then runs Unload, whose null checks and flags undo
  // only the steps that were done.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::filesystem::path library = path;
#ifdef _WIN32
  // A Windows bundle holds Contents/x86_64-win/<name>.vst3; its optional
  // module entry takes no argument.
  if (std::filesystem::is_directory(library))
    library = library / "Contents" / "x86_64-win" / (library.stem().string() + ".vst3");
  std::string why;
  p->library_ = OpenLibrary(library.string(), &why);
  if (!p->library_) return fail("cannot open " + library.string() + ": " + why);
  auto initDll = reinterpret_cast<bool (*)()>(LibrarySymbol(p->library_, "InitDll"));
  auto factory = reinterpret_cast<v3_plugin_factory** (*)()>(LibrarySymbol(p->library_, "GetPluginFactory"));
  if (!factory) return fail(library.string() + " exports no GetPluginFactory");
  if (initDll && !initDll()) return fail("InitDll failed");
#else
  // A bundle directory resolves to its Linux binary: /p/Delay.vst3 becomes
  // /p/Delay.vst3/Contents/x86_64-linux/Delay.so. A file path is opened as given.
  if (std::filesystem::is_directory(library))
    library = library / "Contents" / "x86_64-linux" / (library.stem().string() + ".so");
  std::string why;
  p->library_ = OpenLibrary(library.string(), &why);
  if (!p->library_) return fail("cannot open " + library.string() + ": " + why);
  // ModuleEntry is optional and receives the library handle, while GetPluginFactory is required.
  // The factory symbol is checked before the entry runs.
  auto entry = reinterpret_cast<bool (*)(void*)>(LibrarySymbol(p->library_, "ModuleEntry"));
  auto factory = reinterpret_cast<v3_plugin_factory** (*)()>(LibrarySymbol(p->library_, "GetPluginFactory"));
  if (!factory) return fail(library.string() + " exports no GetPluginFactory");
  if (entry && !entry(p->library_)) return fail("ModuleEntry failed");
#endif
  p->factory_ = factory();
  if (!p->factory_) return fail("GetPluginFactory returned null");
  v3_plugin_factory* f = v3_cpp_obj(p->factory_);
  const std::int32_t classes = f->num_classes(p->factory_);
  bool found = false;
  // The first class in the audio module category is taken; classes of any other category are
  // skipped.
  for (std::int32_t i = 0; i < classes && !found; ++i) {
    v3_class_info info{};
    if (f->get_class_info(p->factory_, i, &info) == V3_OK &&
        std::strcmp(info.category, "Audio Module Class") == 0) {
      p->classInfo_ = info;
      found = true;
    }
  }
  if (!found) return fail("the factory has no audio module class");
  void* object = nullptr;
  if (f->create_instance(p->factory_, p->classInfo_.class_id, v3_component_iid, &object) != V3_OK || !object)
    return fail("the factory made no component");
  p->component_ = static_cast<v3_component**>(object);
  if (v3_cpp_obj_initialize(p->component_, p->Context()) != V3_OK)
    return fail("the component refused initialize");
  p->componentInitialised_ = true;
  if (v3_cpp_obj_query_interface(p->component_, v3_audio_processor_iid, &p->processor_) != V3_OK ||
      !p->processor_)
    return fail("the component is no audio processor");
  // One object answering for both, or a controller class of its own.
  if (v3_cpp_obj_query_interface(p->component_, v3_edit_controller_iid, &p->controller_) == V3_OK &&
      p->controller_) {
    // single_ marks a component that is its own controller. In that case no second object is made,
    // nothing is connected and no state is copied.
    p->single_ = true;
  } else {
    // Reset so the branch below starts with no controller.
    p->controller_ = nullptr;
    v3_tuid cid{};
    if (v3_cpp_obj(p->component_)->get_controller_class_id(p->component_, cid) != V3_OK)
      return fail("the component names no edit controller");
    object = nullptr;
    if (f->create_instance(p->factory_, cid, v3_edit_controller_iid, &object) != V3_OK || !object)
      return fail("the factory made no edit controller");
    p->controller_ = static_cast<v3_edit_controller**>(object);
    if (v3_cpp_obj_initialize(p->controller_, p->Context()) != V3_OK)
      return fail("the edit controller refused initialize");
    p->controllerInitialised_ = true;
    // The two halves talk to each other through their connection points.
    if (v3_cpp_obj_query_interface(p->component_, v3_connection_point_iid, &p->componentPoint_) == V3_OK &&
        v3_cpp_obj_query_interface(p->controller_, v3_connection_point_iid, &p->controllerPoint_) == V3_OK &&
        p->componentPoint_ && p->controllerPoint_) {
      // Each side connects to the other; if either one lacks a connection point, neither is
      // connected.
      v3_cpp_obj(p->componentPoint_)->connect(p->componentPoint_, p->controllerPoint_);
      v3_cpp_obj(p->controllerPoint_)->connect(p->controllerPoint_, p->componentPoint_);
    }
    // The controller learns the component's state.
    std::vector<std::uint8_t> state;
    MemoryStream out(state, 0);
    // A second stream reads the same bytes from the start for the controller. If the component
    // refuses get_state, the controller does not receive its state.
    if (v3_cpp_obj(p->component_)->get_state(p->component_, As<v3_bstream>(out)) == V3_OK) {
      MemoryStream in(state, 0);
      v3_cpp_obj(p->controller_)->set_component_state(p->controller_, As<v3_bstream>(in));
    }
  }
  // The handler is set last, in both cases, so gesture and restart calls from then on reach
  // Record.
  v3_cpp_obj(p->controller_)->set_component_handler(p->controller_, As<v3_component_handler>(p->handler_));
  return p;
}

void Vst3Plugin::Unload() {
  // Teardown runs in the reverse order of Load: view, processing, handler, connections, terminate,
  // release, module exit, library.
  DestroyView();
  if (active_) Deactivate();
  if (controller_) v3_cpp_obj(controller_)->set_component_handler(controller_, nullptr);
  if (componentPoint_ && controllerPoint_) {
    v3_cpp_obj(componentPoint_)->disconnect(componentPoint_, controllerPoint_);
    v3_cpp_obj(controllerPoint_)->disconnect(controllerPoint_, componentPoint_);
  }
  if (componentPoint_) v3_cpp_obj_unref(componentPoint_);
  if (controllerPoint_) v3_cpp_obj_unref(controllerPoint_);
  componentPoint_ = controllerPoint_ = nullptr;
  // The controller is terminated before the component. The flags stop a partly finished Load from
  // terminating an object that was never initialised.
  if (controllerInitialised_) v3_cpp_obj_terminate(controller_);
  if (componentInitialised_) v3_cpp_obj_terminate(component_);
  controllerInitialised_ = componentInitialised_ = false;
  if (processor_) v3_cpp_obj_unref(processor_);
  if (controller_) v3_cpp_obj_unref(controller_);
  if (component_) v3_cpp_obj_unref(component_);
  processor_ = nullptr;
  controller_ = nullptr;
  component_ = nullptr;
  if (factory_) v3_cpp_obj_unref(factory_);
  factory_ = nullptr;
  if (library_) {
#ifdef _WIN32
    if (auto exit = reinterpret_cast<bool (*)()>(LibrarySymbol(library_, "ExitDll"))) exit();
#else
    // ModuleExit runs only when the library exports it, and it runs before the library is closed.
    if (auto exit = reinterpret_cast<bool (*)()>(LibrarySymbol(library_, "ModuleExit"))) exit();
#endif
    CloseLibrary(library_);
  }
  library_ = nullptr;
}

Vst3Plugin::~Vst3Plugin() { Unload(); }

int Vst3Plugin::HeldReferences() const {
  // The sum of the four host objects' reference counts, which rise with each query or add_ref and
  // fall with each release.
  return context_.refs.load() + handler_.refs.load() + frame_.refs.load() + runLoop_.refs.load();
}

// --- processing ---

bool Vst3Plugin::Activate(double rate, std::int32_t maxFrames, std::int32_t sampleSize) {
  // An active plug-in returns true and nothing changes, so a new rate or block size needs
  // Deactivate first.
  if (active_) return true;
  v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
  v3_speaker_arrangement in = stereo, out = stereo;
  // The result of the bus arrangement call is ignored; setup_processing and set_active decide
  // success, and a refusal from either leaves the plug-in inactive.
  v3_cpp_obj(processor_)->set_bus_arrangements(processor_, &in, 1, &out, 1);
  v3_process_setup setup{V3_REALTIME, sampleSize, maxFrames, rate};
  if (v3_cpp_obj(processor_)->setup_processing(processor_, &setup) != V3_OK) return false;
  if (v3_cpp_obj(component_)->set_active(component_, 1) != V3_OK) return false;
  v3_cpp_obj(processor_)->set_processing(processor_, 1);
  active_ = true;
  return true;
}

void Vst3Plugin::Deactivate() {
  if (!active_) return;
  // The reverse of Activate: processing stops before the component is switched off.
  v3_cpp_obj(processor_)->set_processing(processor_, 0);
  v3_cpp_obj(component_)->set_active(component_, 0);
  active_ = false;
}

std::uint32_t Vst3Plugin::Latency() const { return v3_cpp_obj(processor_)->get_latency_samples(processor_); }

void Vst3Plugin::QueueParam(v3_param_id id, double normalised, std::int32_t offset) {
  // Points for one id in one block are appended in call order to the same queue; offset is the
  // frame within the block.
  Queue* q = input_->Find(id, nullptr);
  q->points.emplace_back(offset, normalised);
}

v3_result Vst3Plugin::Run(v3_audio_bus_buffers& in, v3_audio_bus_buffers& out, std::int32_t frames,
                          std::int32_t size) {
  v3_param_changes** inputs = As<v3_param_changes>(*input_);
  v3_param_changes** outputs = As<v3_param_changes>(*output_);
  v3_process_data data{};
  data.process_mode = V3_REALTIME;
  data.symbolic_sample_size = size;
  data.nframes = frames;
  data.num_input_buses = 1;
  data.num_output_buses = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.input_params = inputs;
  data.output_params = outputs;
  const v3_result result = v3_cpp_obj(processor_)->process(processor_, &data);
  // Input changes are used up by this block whatever process returned. Each output point becomes a
  // kOutput change with its offset dropped, and the output lists are emptied for the next block.
  input_->Clear();
  for (std::size_t i = 0; i < output_->used; ++i)
    for (const auto& [offset, value] : output_->queues[i]->points)
      Vst3HostAccess::Record(this, {Vst3Change::kOutput, output_->queues[i]->id, value});
  output_->Clear();
  return result;
}

v3_result Vst3Plugin::Process(float* const* inputs, float* const* outputs, std::int32_t frames) {
  v3_audio_bus_buffers in{};
  // Always one stereo bus, so the caller's arrays must hold two channel pointers. The const_cast
  // is there because the struct's fields are not const.
  in.num_channels = 2;
  in.channel_buffers_32 = const_cast<float**>(inputs);
  v3_audio_bus_buffers out{};
  out.num_channels = 2;
  out.channel_buffers_32 = const_cast<float**>(outputs);
  return Run(in, out, frames, V3_SAMPLE_32);
}

v3_result Vst3Plugin::ProcessDouble(double* const* inputs, double* const* outputs, std::int32_t frames) {
  v3_audio_bus_buffers in{};
  in.num_channels = 2;
  in.channel_buffers_64 = const_cast<double**>(inputs);
  v3_audio_bus_buffers out{};
  out.num_channels = 2;
  out.channel_buffers_64 = const_cast<double**>(outputs);
  return Run(in, out, frames, V3_SAMPLE_64);
}

std::vector<Vst3Change> Vst3Plugin::TakeChanges() {
  const std::lock_guard<std::mutex> lock(changesLock_);
  std::vector<Vst3Change> taken;
  // The swap hands over every recorded change while the lock is held, and the fresh vector is then
  // reserved again.
  taken.swap(changes_);
  // Room for what the next blocks send, so that recording them on the
  // audio thread allocates nothing.
  changes_.reserve(4096);
  return taken;
}

// --- parameters ---

std::int32_t Vst3Plugin::ParamCount() const {
  return v3_cpp_obj(controller_)->get_parameter_count(controller_);
}

std::optional<v3_param_info> Vst3Plugin::ParamInfo(std::int32_t position) const {
  v3_param_info info{};
  if (v3_cpp_obj(controller_)->get_parameter_info(controller_, position, &info) != V3_OK) return std::nullopt;
  return info;
}

std::optional<v3_param_info> Vst3Plugin::ParamInfoById(v3_param_id id) const {
  // A linear scan that asks the controller about each position in turn.
  for (std::int32_t i = 0; i < ParamCount(); ++i) {
    const auto info = ParamInfo(i);
    if (info && info->param_id == id) return info;
  }
  return std::nullopt;
}

double Vst3Plugin::Normalised(v3_param_id id) const {
  return v3_cpp_obj(controller_)->get_parameter_normalised(controller_, id);
}

bool Vst3Plugin::SetNormalised(v3_param_id id, double normalised) {
  return v3_cpp_obj(controller_)->set_parameter_normalised(controller_, id, normalised) == V3_OK;
}

double Vst3Plugin::ToPlain(v3_param_id id, double normalised) const {
  return v3_cpp_obj(controller_)->normalised_parameter_to_plain(controller_, id, normalised);
}

double Vst3Plugin::ToNormalised(v3_param_id id, double plain) const {
  return v3_cpp_obj(controller_)->plain_parameter_to_normalised(controller_, id, plain);
}

std::optional<std::string> Vst3Plugin::ValueText(v3_param_id id, double normalised) const {
  v3_str_128 text{};
  if (v3_cpp_obj(controller_)->get_parameter_string_for_value(controller_, id, normalised, text) != V3_OK)
    return std::nullopt;
  // The UTF-16 text is narrowed to single bytes by Narrow above.
  return Narrow(text, 128);
}

std::optional<double> Vst3Plugin::TextToNormalised(v3_param_id id, const std::string& text) const {
  v3_str_128 wide{};
  // Each byte becomes one UTF-16 unit, at most 127 of them, so the last unit stays zero; a UTF-8
  // character of several bytes arrives as several units.
  for (std::size_t i = 0; i < text.size() && i < 127; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  double value = 0.0;
  if (v3_cpp_obj(controller_)->get_parameter_value_for_string(controller_, id, wide, &value) != V3_OK)
    return std::nullopt;
  return value;
}

// --- state ---

std::optional<std::vector<std::uint8_t>> Vst3Plugin::SaveState(std::size_t chunkSize) {
  std::vector<std::uint8_t> bytes;
  MemoryStream stream(bytes, chunkSize);
  if (v3_cpp_obj(component_)->get_state(component_, As<v3_bstream>(stream)) != V3_OK) return std::nullopt;
  return bytes;
}

bool Vst3Plugin::LoadState(const std::vector<std::uint8_t>& bytes, std::size_t chunkSize) {
  // The stream needs a non-const vector, hence the copy. The controller then reads the same bytes
  // from the start through a second stream, so it learns the state the component took.
  std::vector<std::uint8_t> copy = bytes;
  MemoryStream stream(copy, chunkSize);
  if (v3_cpp_obj(component_)->set_state(component_, As<v3_bstream>(stream)) != V3_OK) return false;
  MemoryStream again(copy, chunkSize);
  // Returns the controller's answer; a refusal from the component has already returned false.
  return v3_cpp_obj(controller_)->set_component_state(controller_, As<v3_bstream>(again)) == V3_OK;
}

std::optional<std::vector<std::uint8_t>> Vst3Plugin::SaveControllerState() {
  std::vector<std::uint8_t> bytes;
  MemoryStream stream(bytes, 0);
  // The controller's own state, kept apart from the component's state.
  if (v3_cpp_obj(controller_)->get_state(controller_, As<v3_bstream>(stream)) != V3_OK) return std::nullopt;
  return bytes;
}

bool Vst3Plugin::LoadControllerState(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> copy = bytes;
  MemoryStream stream(copy, 0);
  return v3_cpp_obj(controller_)->set_state(controller_, As<v3_bstream>(stream)) == V3_OK;
}

// --- run loop and editor ---

void Vst3Plugin::RunTimers() {
  // A timer may unregister itself (or another) while it runs.
  std::vector<v3_timer_handler**> handlers;
  // The timers are copied first and each is checked again before it runs, so a timer that an
  // earlier one removed in this pass is not called.
  for (const auto& [handler, ms] : timers_) handlers.push_back(handler);
  for (v3_timer_handler** handler : handlers)
    if (timers_.count(handler)) v3_cpp_obj(handler)->on_timer(handler);
}

bool Vst3Plugin::CreateView() {
  // Returns false when a view already exists, so callers check View() first.
  if (view_) return false;
  // The new view gets the frame, through which it asks for resizes and reaches the run loop.
  view_ = v3_cpp_obj(controller_)->create_view(controller_, "editor");
  if (!view_) return false;
  v3_cpp_obj(view_)->set_frame(view_, As<v3_plugin_frame>(frame_));
  return true;
}

bool Vst3Plugin::AttachView(unsigned long x11Window) {
  // Fails when there is no view or it is already attached.
  if (!view_ || viewAttached_) return false;
#ifdef _WIN32
  // An HWND, whose value fits the 32 bits given.
  const char* platform = V3_VIEW_PLATFORM_TYPE_HWND;
  void* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(x11Window));
#else
  const char* platform = V3_VIEW_PLATFORM_TYPE_X11;
  void* parent = reinterpret_cast<void*>(x11Window);
#endif
  // A view that does not support the platform is never attached.
  if (v3_cpp_obj(view_)->is_platform_type_supported(view_, platform) != V3_TRUE) return false;
  viewAttached_ = v3_cpp_obj(view_)->attached(view_, parent, platform) == V3_OK;
  return viewAttached_;
}

bool Vst3Plugin::ViewSize(std::int32_t* width, std::int32_t* height) {
  v3_view_rect rect{};
  // If the view refuses get_size, width and height are left unchanged.
  if (!view_ || v3_cpp_obj(view_)->get_size(view_, &rect) != V3_OK) return false;
  *width = rect.right - rect.left;
  *height = rect.bottom - rect.top;
  return true;
}

void Vst3Plugin::DestroyView() {
  if (!view_) return;
  // removed is called only after a successful attached, and the frame is cleared before the view
  // is released.
  if (viewAttached_) v3_cpp_obj(view_)->removed(view_);
  viewAttached_ = false;
  v3_cpp_obj(view_)->set_frame(view_, nullptr);
  v3_cpp_obj_unref(view_);
  view_ = nullptr;
}

}  // namespace tessaro::host
