/*
 * Wraps a VST 2.4 effect, opened with this object's host callback, as a VST3 component that is
 * also its own edit controller: one reference-counted object answers the component, processor,
 * controller, unit and timer interfaces through static tables that recover it from the face and
 * forward to members, most of which become dispatcher opcodes on the effect. Parameter values come
 * in through process queues and SetNormalised, applied under the plug-in mutex, with told_ holding
 * what the host last learned of each. Values go out through output queues, handler edits and
 * restart flags. Edits and changes made off the main thread are queued or flagged, and TellHost
 * delivers them on the main thread. Initialize must come first, and the last Terminate closes the
 * effect.
 */
#include "core/IPlugVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "core/WrappedEffect.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

// The editor's idle pump and the main thread's errands run at this pace.
constexpr std::uint64_t kTimerMs = 15;
// Results as the interface's result type, for choices between them (on
// Windows the results are COM's codes, an enumeration of unsigned values).
constexpr v3_result kOk = V3_OK;
constexpr v3_result kInvalidArg = static_cast<v3_result>(V3_INVALID_ARG);

// The host's windows the editor embeds into.
#ifdef _WIN32
constexpr const char* kViewPlatform = V3_VIEW_PLATFORM_TYPE_HWND;
// A Win32 parent is accepted even when Attached finds no run loop to register the view's timer
// with.
constexpr bool kViewNeedsRunLoop = false;
#else
constexpr const char* kViewPlatform = V3_VIEW_PLATFORM_TYPE_X11;
// On X11, Attached refuses to attach when no run loop takes the view's timer, since nothing else
// would call effEditIdle.
constexpr bool kViewNeedsRunLoop = true;
#endif
// The only arrangement the processor accepts or reports, for the input and the output bus alike.
constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
// The unit every parameter belongs to, and its list of factory programs.
constexpr std::int32_t kRootUnit = 0;
// Named as the root unit's program list only while the plug-in reports any programs.
constexpr std::int32_t kProgramList = 1;

// Widens byte by byte with no UTF-8 decoding, so only ASCII text comes through unchanged. The copy
// stops one unit short of capacity to leave room for the terminator, and a null text gives an
// empty string: with capacity 128 and a 200-character name, units 0 to 126 are copied and unit 127
// is 0.
void ToUtf16(const char* text, int16_t* out, std::size_t capacity) {
  std::size_t i = 0;
  for (; text && text[i] != '\0' && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

// A host's text as bytes, or false when it is not plain ASCII (no value of
// ours is written otherwise) or has no end within 128 characters.
bool FromUtf16(const int16_t* text, char* out, std::size_t capacity) {
  // Reads at most capacity units and copies the terminator too, so a host text with no end in that
  // span is refused before out could overrun; negative units count as non-ASCII.
  for (std::size_t i = 0; i < capacity; ++i) {
    if (text[i] < 0 || text[i] > 0x7f) return false;
    out[i] = static_cast<char>(text[i]);
    if (out[i] == '\0') return true;
  }
  return false;
}

// What a host holds of a face: the address of its table pointer.
template <typename T, typename F>
T** As(F& face) {
  // A face's first member is its table pointer, so the address of that member is the interface
  // pointer the host holds, and From casts the same address back to the face struct to reach self.
  return reinterpret_cast<T**>(reinterpret_cast<std::uintptr_t>(&face.table));
}

// Compares two ids byte for byte over the whole id.
bool Matches(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, sizeof(v3_tuid)) == 0; }

// A stream's whole content, refused past the size no state of ours reaches.
bool ReadAll(v3_bstream** stream, std::vector<std::uint8_t>& bytes) {
  // A null stream, or a stream whose interface pointer is null, fails before any read.
  if (!stream || !*stream) return false;
  // Reads in 16384-byte pieces, so the local buffer bounds every single read.
  std::uint8_t buffer[16384];
  for (;;) {
    std::int32_t got = 0;
    if (v3_cpp_obj(stream)->read(stream, buffer, sizeof buffer, &got) != V3_OK) return false;
    // A read that returns no bytes is taken as the end of the stream, and whatever was gathered so
    // far is the content.
    if (got <= 0) return true;
    // A host reporting more bytes than were asked for is refused rather than copied past the
    // buffer.
    if (got > static_cast<std::int32_t>(sizeof buffer)) return false;
    // The cap is checked before appending, so bytes never grows past kMaxStateBytes however long
    // the stream runs.
    if (bytes.size() + static_cast<std::size_t>(got) > wrapped::kMaxStateBytes) return false;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

// Writes in pieces of at most 1u << 20 bytes, so each count fits the stream's int32: 3,000,000
// bytes go out as 1,048,576, 1,048,576 and 902,848, each piece starting where the previous write
// stopped.
bool WriteAll(v3_bstream** stream, std::vector<std::uint8_t>& bytes) {
  if (!stream || !*stream) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    std::int32_t wrote = 0;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    // A failed write, or one that reports no progress, ends with failure, so a stalled stream
    // cannot keep the loop spinning.
    if (v3_cpp_obj(stream)->write(stream, bytes.data() + done, n, &wrote) != V3_OK || wrote <= 0)
      return false;
    // A count claimed beyond n advances by n only, keeping done within bytes.size().
    done += static_cast<std::size_t>(std::min(wrote, n));
  }
  return true;
}

// Takes the pointer by reference so the caller's member is cleared as well; on a null pointer it
// does nothing, which lets teardown paths call it without checking first.
template <typename T>
void Release(T**& object) {
  if (object) v3_cpp_obj_unref(object);
  object = nullptr;
}

}  // namespace

// --- the editor's view ---

class IPlugVST3::View {
 public:
  // Allocation failure gives null instead of throwing; the new view starts with the single
  // reference that the returned face carries to the host.
  static v3_plugin_view** Create(IPlugVST3* plug) {
    auto* view = new (std::nothrow) View(plug);
    return view ? As<v3_plugin_view>(view->face_) : nullptr;
  }

 private:
  // Same layout as the object's faces: table first, then the owner, so a face pointer from the
  // host leads back to this view.
  struct ViewFace {
    const void* table;
    View* self;
  };
  // The view keeps a reference to the plug-in object for its whole life and registers itself in
  // view_, which makes CreateView refuse a second view and lets Terminate detach this one.
  explicit View(IPlugVST3* plug) : plug_(plug) {
    plug_->Ref();
    plug_->view_ = this;
  }
  // Detaching comes first so the editor is closed while the plug-in still exists; the plug-in
  // reference goes last, since dropping it may delete the object.
  ~View() {
    Removed();
    Release(frame_);
    plug_->view_ = nullptr;
    plug_->Unref();
  }
  static View* From(void* face) { return face ? static_cast<ViewFace*>(face)->self : nullptr; }

  // Both faces share refs_, so a reference taken through either one keeps the whole view alive;
  // funknown and plugin-view ids share the main face.
  v3_result Query(const v3_tuid iid, void** out) {
    if (!out) return V3_INVALID_ARG;
    *out = nullptr;
    if (!iid) return V3_NO_INTERFACE;
    ViewFace* face = nullptr;
    if (Matches(iid, v3_funknown_iid) || Matches(iid, v3_plugin_view_iid))
      face = &face_;
    else if (Matches(iid, v3_timer_handler_iid))
      face = &timer_;
    if (!face) return V3_NO_INTERFACE;
    ++refs_;
    *out = &face->table;
    return V3_OK;
  }
  std::uint32_t Unref() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Refuses, with V3_FALSE, a second attach, a null parent, another window type, a closed effect
  // or a plug-in without an editor.
  v3_result Attached(void* parent, const char* type) {
    if (attached_ || !parent || !type || std::strcmp(type, kViewPlatform) != 0 || !plug_->effect_ ||
        !plug_->plug_->Editor())
      return V3_FALSE;
    // The host's run loop pumps the window: the frame's, or the one the host
    // gave at initialisation. Without one nothing would pump an X11 window;
    // a Win32 one runs its own timer (Windows hosts have no run loop).
    if (frame_) v3_cpp_obj_query_interface(frame_, v3_run_loop_iid, &loop_);
    // The run loop from Initialize belongs to the object, so the view takes a reference of its own
    // before keeping it in loop_.
    if (!loop_ && plug_->runLoop_) {
      loop_ = plug_->runLoop_;
      v3_cpp_obj_ref(loop_);
    }
    // A loop that refuses the timer is dropped, leaving the view as if it had found none.
    if (loop_ && v3_cpp_obj(loop_)->register_timer(loop_, As<v3_timer_handler>(timer_), kTimerMs) != V3_OK)
      Release(loop_);
    if (!loop_ && kViewNeedsRunLoop) return V3_FALSE;
    // Attached from the start of the call: the editor may ask for its size
    // while it opens (a stored scale), and the frame is to hear that.
    attached_ = true;
    // effEditOpen must answer exactly 1; any other answer clears attached_, unregisters the timer
    // and drops the loop, so the view is left as it was before the call.
    if (plug_->Dispatch(vst2::effEditOpen, 0, 0, parent) != 1) {
      attached_ = false;
      if (loop_) v3_cpp_obj(loop_)->unregister_timer(loop_, As<v3_timer_handler>(timer_));
      Release(loop_);
      return V3_FALSE;
    }
    return V3_OK;
  }

 public:
  // Also when the plug-in is terminated with its view still attached.
  v3_result Removed() {
    // A view that is not attached answers V3_FALSE and does nothing, so the destructor and
    // Terminate can call this on a view already removed.
    if (!attached_) return V3_FALSE;
    // effEditClose is sent only while the effect is open; after Terminate the timer and loop are
    // still released below.
    if (plug_->effect_) plug_->Dispatch(vst2::effEditClose);
    attached_ = false;
    if (loop_) v3_cpp_obj(loop_)->unregister_timer(loop_, As<v3_timer_handler>(timer_));
    Release(loop_);
    return V3_OK;
  }

 private:
  // Turns the effect's editor rectangle into a size at the origin, clamping negative extents to
  // zero; an empty size counts as none. An ERect of left 10, right 410, top 0, bottom 300 gives 0,
  // 0, 400, 300.
  bool Size(v3_view_rect* rect) {
    if (!rect || !plug_->effect_) return false;
    ERect* r = nullptr;
    if (plug_->Dispatch(vst2::effEditGetRect, 0, 0, &r) == 0 || !r) return false;
    *rect = {0, 0, std::max(r->right - r->left, 0), std::max(r->bottom - r->top, 0)};
    return rect->right > 0 && rect->bottom > 0;
  }
  // Each tick pumps the editor only while attached, but always gives TellHost its turn, so queued
  // edits and restarts also reach the host from the view's timer.
  void Timer() {
    if (attached_) plug_->Dispatch(vst2::effEditIdle);
    plug_->TellHost();
  }

 public:
  // The editor asks for another size: the host's frame decides, and calls
  // onSize back with what it gave.
  bool RequestSize(int width, int height) {
    // Only an attached view with a frame can ask; a frame that grants the size calls the size
    // entry back, which Takes checks against the editor's own size.
    if (!attached_ || !frame_ || width <= 0 || height <= 0) return false;
    v3_view_rect rect{0, 0, width, height};
    return v3_cpp_obj(frame_)->resize_view(frame_, As<v3_plugin_view>(face_), &rect) == V3_OK;
  }
  // True for the editor's own size, which it takes before it asks the host.
  bool Takes(int width, int height) {
    v3_view_rect own{};
    return Size(&own) && width == own.right && height == own.bottom;
  }

 private:
  static const v3_plugin_view_cpp kTable;
  static const v3_timer_handler_cpp kTimerTable;

  // Both faces lead back to this view; only their tables differ.
  ViewFace face_{&kTable, this};
  ViewFace timer_{&kTimerTable, this};
  // Starts at one, for the reference Create hands to the host.
  std::atomic<std::uint32_t> refs_{1};
  IPlugVST3* plug_;
  v3_plugin_frame** frame_ = nullptr;
  v3_run_loop** loop_ = nullptr;
  bool attached_ = false;
};

// The first three entries of each view table: query, ref and unref, each recovering the view from
// the face and answering a null face with an invalid argument or a count of zero.
#define VIEW_UNKNOWN                                             \
  {                                                              \
    [](void* self, const v3_tuid iid, void** out) -> v3_result { \
      View* v = From(self);                                      \
      return v ? v->Query(iid, out) : kInvalidArg;               \
    },                                                           \
        [](void* self) -> std::uint32_t {                        \
          View* v = From(self);                                  \
          return v ? ++v->refs_ : 0u;                            \
        },                                                       \
        [](void* self) -> std::uint32_t {                        \
          View* v = From(self);                                  \
          return v ? v->Unref() : 0u;                            \
        },                                                       \
  }

const v3_plugin_view_cpp IPlugVST3::View::kTable = {
    VIEW_UNKNOWN,
    {
        [](void* self, const char* type) -> v3_result {
          // Only the window type this build embeds into is supported.
          return From(self) && type && std::strcmp(type, kViewPlatform) == 0 ? V3_TRUE : V3_FALSE;
        },
        [](void* self, void* parent, const char* type) -> v3_result {
          View* v = From(self);
          return v ? v->Attached(parent, type) : kInvalidArg;
        },
        [](void* self) -> v3_result {
          View* v = From(self);
          return v ? v->Removed() : kInvalidArg;
        },
        [](void*, float) -> v3_result { return V3_FALSE; },
        [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
        [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
        [](void* self, v3_view_rect* rect) -> v3_result {
          View* v = From(self);
          // V3_FALSE while the effect gives no editor rectangle or an empty one.
          return v && v->Size(rect) ? V3_OK : V3_FALSE;
        },
        // The host gives the size the editor asked for; another one is not
        // taken: the editor sizes itself, by its corner.
        [](void* self, v3_view_rect* rect) -> v3_result {
          View* v = From(self);
          // Only the editor's own size is accepted; the rectangle's corner plays no part in the
          // check.
          return v && rect && v->Takes(rect->right - rect->left, rect->bottom - rect->top) ? V3_OK : V3_FALSE;
        },
        [](void* self, v3_bool) -> v3_result { return From(self) ? kOk : kInvalidArg; },
        [](void* self, v3_plugin_frame** frame) -> v3_result {
          // The new frame is referenced before the old one is released, so setting the same frame
          // twice cannot drop it to zero references; a null frame just clears it.
          View* v = From(self);
          if (!v) return V3_INVALID_ARG;
          if (frame) v3_cpp_obj_ref(frame);
          Release(v->frame_);
          v->frame_ = frame;
          return V3_OK;
        },
        [](void*) -> v3_result { return V3_FALSE; },
        [](void* self, v3_view_rect* rect) -> v3_result {
          // Whatever size the host proposes, the answer is the editor's own size placed at the
          // proposed corner: a proposal at 100, 50 for a 400 by 300 editor becomes 100, 50, 500,
          // 350.
          View* v = From(self);
          v3_view_rect own{};
          if (!v || !rect || !v->Size(&own)) return V3_FALSE;
          *rect = {rect->left, rect->top, rect->left + own.right, rect->top + own.bottom};
          return V3_OK;
        },
    },
};

// The view's timer face, registered with the run loop by Attached.
const v3_timer_handler_cpp IPlugVST3::View::kTimerTable = {
    VIEW_UNKNOWN,
    {[](void* self) {
      if (View* v = From(self)) v->Timer();
    }},
};

#undef VIEW_UNKNOWN

// Only the name editor, only while the effect is open, only one view at a time and only for a
// plug-in that has an editor; otherwise null.
v3_plugin_view** IPlugVST3::CreateView(const char* name) {
  if (!effect_ || !name || std::strcmp(name, "editor") != 0 || view_ || !plug_->Editor()) return nullptr;
  return View::Create(this);
}

// --- the object ---

IPlugVST3* IPlugVST3::From(void* face) { return face ? static_cast<Face*>(face)->self : nullptr; }

v3_result IPlugVST3::Create(const Binding& binding, const v3_tuid iid, void** out) {
  if (!out) return V3_INVALID_ARG;
  *out = nullptr;
  auto* object = new (std::nothrow) IPlugVST3(binding);
  if (!object) return V3_NOMEM;
  // When Query refuses the id it takes no reference, so the Unref below drops the last one and the
  // caller gets null.
  const v3_result result = object->Query(iid, out);
  // The caller's reference is the one Query took; creation's own goes.
  object->Unref();
  return result;
}

// Keeps only the binding; the effect is opened by Initialize, not here.
IPlugVST3::IPlugVST3(const Binding& binding) : binding_(binding) {}

// Undoes every nested Initialize, so the effect is closed even when the host released the object
// without terminating it.
IPlugVST3::~IPlugVST3() {
  while (initialised_ > 0) Terminate();
}

// All five faces count through Ref, so a reference taken through any face keeps the whole object
// alive; the funknown, plugin-base and component ids all lead to the component face.
v3_result IPlugVST3::Query(const v3_tuid iid, void** out) {
  if (!out) return V3_INVALID_ARG;
  *out = nullptr;
  if (!iid) return V3_NO_INTERFACE;
  Face* face = nullptr;
  if (Matches(iid, v3_funknown_iid) || Matches(iid, v3_plugin_base_iid) || Matches(iid, v3_component_iid))
    face = &component_;
  else if (Matches(iid, v3_audio_processor_iid))
    face = &processor_;
  else if (Matches(iid, v3_edit_controller_iid))
    face = &controller_;
  else if (Matches(iid, v3_unit_information_iid))
    face = &units_;
  else if (Matches(iid, v3_timer_handler_iid))
    face = &timer_;
  if (!face) return V3_NO_INTERFACE;
  Ref();
  *out = &face->table;
  return V3_OK;
}

std::uint32_t IPlugVST3::Ref() { return ++refs_; }

std::uint32_t IPlugVST3::Unref() {
  const std::uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Calls the effect's dispatcher with no check of effect_; each caller tests effect_ or plug_
// first.
std::intptr_t IPlugVST3::Dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                  float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// --- lifecycle ---

v3_result IPlugVST3::Initialize(v3_funknown** context) {
  // A host that takes the controller for an object of its own initialises
  // it again: the same object, already built.
  if (initialised_ > 0) {
    // A nested Initialize only counts, and Terminate must be called as many times before the
    // effect closes.
    ++initialised_;
    return V3_OK;
  }
  // Recorded at the first Initialize: IsMainThread compares against it, and TellHost and the
  // direct delivery of edits run only on this thread.
  mainThread_ = std::this_thread::get_id();
  try {
    // The effect is opened with HostCallback and this object, so the plug-in's calls to its host
    // come back into Answer.
    effect_ = wrapped::OpenEffect(binding_.entry, &HostCallback, this);
    if (!effect_) return V3_FALSE;
    // plug_ points into the opened effect and is valid only until effClose.
    plug_ = IPlugVST::FromEffect(effect_);
    // One entry per parameter, seeded with each value as the host view holds it, so the first
    // block only reports values that move after this.
    told_.resize(static_cast<std::size_t>(plug_->NumParams()));
    for (int i = 0; i < plug_->NumParams(); ++i) told_[static_cast<std::size_t>(i)] = plug_->HostViewValue(i);
  } catch (...) {
    // A throw closes a half-opened effect and clears both pointers, so nothing outlives the failed
    // Initialize.
    if (effect_) Dispatch(vst2::effClose);
    effect_ = nullptr;
    plug_ = nullptr;
    return V3_NOMEM;
  }
  // The latency at open counts as told; only later changes raise a restart.
  toldLatency_ = LatencyNow();
  // Snapshot of each parameter's min, max and default, against which TellHost finds moved ranges.
  NoteRanges();
  initialised_ = 1;
  if (context && *context) {
    context_ = context;
    v3_cpp_obj_ref(context_);
    // A host that offers its run loop here lets the main thread's errands
    // run without an open editor.
    v3_run_loop** loop = nullptr;
    // With the context's run loop registered, the object's own timer face calls TellHost every
    // kTimerMs milliseconds even without an editor; a loop that refuses the timer is dropped.
    if (v3_cpp_obj_query_interface(context_, v3_run_loop_iid, &loop) == V3_OK && loop) {
      runLoop_ = loop;
      if (v3_cpp_obj(runLoop_)->register_timer(runLoop_, As<v3_timer_handler>(timer_), kTimerMs) != V3_OK)
        Release(runLoop_);
    }
  }
  return V3_OK;
}

// Only the call that brings initialised_ to zero tears down; earlier ones just count down to match
// a nested Initialize.
v3_result IPlugVST3::Terminate() {
  if (initialised_ == 0) return V3_FALSE;
  if (--initialised_ > 0) return V3_OK;
  // Deactivation comes first, so the effect hears effMainsChanged 0 before it is closed.
  if (active_) SetActive(false);
  // The timer is unregistered before the handler and context go, so no later tick reaches this
  // object through the run loop.
  if (runLoop_) v3_cpp_obj(runLoop_)->unregister_timer(runLoop_, As<v3_timer_handler>(timer_));
  Release(runLoop_);
  Release(handler_);
  Release(context_);
  // A view the host has not removed yet goes first: its window and timer
  // need the plug-in.
  if (view_) view_->Removed();
  // effClose deletes the plug-in object.
  Dispatch(vst2::effClose);
  // Both pointers are cleared right after effClose, since plug_ pointed into the object it
  // deleted; entries that need them test effect_ or plug_ first.
  effect_ = nullptr;
  plug_ = nullptr;
  return V3_OK;
}

v3_result IPlugVST3::SetupProcessing(const v3_process_setup* setup) {
  // Only accepted while inactive; the rate and block size reach the effect at the next
  // SetActive(true).
  if (!effect_ || active_) return V3_FALSE;
  if (!setup || !std::isfinite(setup->sample_rate) || setup->sample_rate <= 0.0 ||
      setup->max_block_size <= 0 ||
      (setup->symbolic_sample_size != V3_SAMPLE_32 && setup->symbolic_sample_size != V3_SAMPLE_64))
    return V3_INVALID_ARG;
  sampleRate_ = setup->sample_rate;
  // Capped at IPlugVST::kMaxBlockSize, 262,144 frames: a host asking for 1,000,000 has 262,144
  // sent as effSetBlockSize.
  blockSize_ = std::min(setup->max_block_size, IPlugVST::kMaxBlockSize);
  sampleSize_ = setup->symbolic_sample_size;
  return V3_OK;
}

v3_result IPlugVST3::SetActive(bool active) {
  if (!effect_) return V3_FALSE;
  // Repeating the current state is accepted and changes nothing, not even a TellHost.
  if (active == active_) return V3_OK;
  if (active) {
    try {
      // Rate, then block size, then effMainsChanged 1, so the effect learns its setup before it is
      // switched on; a throw leaves the object inactive.
      Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
      Dispatch(vst2::effSetBlockSize, 0, blockSize_);
      Dispatch(vst2::effMainsChanged, 0, 1);
    } catch (...) {
      return V3_FALSE;
    }
    {
      // told_ is resynced under the plug-in lock to the live values, so the first block does not
      // send out as changes any values that moved while switching on.
      const Lock lock(plug_->Mutex());
      for (int i = 0; i < plug_->NumParams(); ++i)
        told_[static_cast<std::size_t>(i)] = plug_->GetParam(i)->Value();
    }
    active_ = true;
  } else {
    // Switching off resets the processing, so the next activation starts afresh.
    processing_ = false;
    active_ = false;
    Dispatch(vst2::effMainsChanged, 0, 0);
  }
  // May run on any thread; TellHost returns at once off the main thread, leaving the report to the
  // next timer tick.
  TellHost();
  return V3_OK;
}

// --- state ---

v3_result IPlugVST3::GetComponentState(v3_bstream** stream) {
  if (!effect_) return V3_FALSE;
  if (!stream || !*stream) return V3_INVALID_ARG;
  // The component's state is the effect's program chunk; an empty chunk counts as failure rather
  // than as an empty state.
  std::vector<std::uint8_t> chunk = wrapped::ProgramChunk(effect_);
  return !chunk.empty() && WriteAll(stream, chunk) ? V3_OK : V3_FALSE;
}

v3_result IPlugVST3::SetComponentState(v3_bstream** stream) {
  if (!effect_) return V3_FALSE;
  if (!stream || !*stream) return V3_INVALID_ARG;
  std::vector<std::uint8_t> bytes;
  // The whole stream is read first, bounded by kMaxStateBytes, and handed to the effect at once; a
  // read error or a chunk LoadProgramChunk refuses ends with V3_FALSE.
  if (!ReadAll(stream, bytes) || !wrapped::LoadProgramChunk(effect_, bytes)) return V3_FALSE;
  // The plug-in tells of the values it loaded itself; this is for any it
  // did not.
  {
    // Any parameter whose value now differs from told_ marks the values pending, and the TellHost
    // below sends one restart asking the host to reread them all.
    const Lock lock(plug_->Mutex());
    for (int i = 0; i < plug_->NumParams(); ++i)
      if (told_[static_cast<std::size_t>(i)] != plug_->GetParam(i)->Value()) valuesPending_ = true;
  }
  TellHost();
  return V3_OK;
}

// The controller is the component: the state it is handed is the one the
// component already holds, so it is only checked to be ours.
v3_result IPlugVST3::CheckComponentState(v3_bstream** stream) {
  if (!effect_) return V3_FALSE;
  std::vector<std::uint8_t> bytes;
  // A null stream fails in ReadAll and answers V3_FALSE, not the invalid argument the component's
  // state calls give.
  return ReadAll(stream, bytes) && wrapped::IsOurChunk(bytes) ? V3_OK : V3_FALSE;
}

// Everything lives in the component's state; the controller's own is empty.
v3_result IPlugVST3::SetControllerState(v3_bstream** stream) {
  if (!effect_) return V3_FALSE;
  std::vector<std::uint8_t> bytes;
  // Any byte in the stream refuses it; only an empty controller state, as the controller's own
  // state call leaves it, is accepted.
  return ReadAll(stream, bytes) && bytes.empty() ? V3_OK : V3_FALSE;
}

// --- parameters ---

std::int32_t IPlugVST3::ParamCount() const {
  // Host parameters, then bypass when the binding's index is valid, then the program parameter
  // when LastProgram is above zero: 10 host parameters, a valid bypass and LastProgram 3 give 12.
  if (!plug_) return 0;
  return plug_->NumHostParams() + (plug_->IsValidParam(binding_.bypassIndex) ? 1 : 0) +
         (LastProgram() > 0 ? 1 : 0);
}

// Ids below NumHostParams map straight to indices; the bypass id is its own index, which may lie
// past the host parameters; every other id gives -1.
int IPlugVST3::IndexOf(v3_param_id id) const {
  if (!plug_) return -1;
  if (id < static_cast<v3_param_id>(plug_->NumHostParams())) return static_cast<int>(id);
  if (plug_->IsValidParam(binding_.bypassIndex) && id == static_cast<v3_param_id>(binding_.bypassIndex))
    return binding_.bypassIndex;
  return -1;
}

// Clamps to 0..1 first; bypass passes through unconverted, other parameters go through their own
// FromNormalised, and PlainFor then shapes the plain value for the parameter.
double IPlugVST3::PlainOf(int index, double normalised) const {
  const IParameter& param = *plug_->GetParam(index);
  const bool bypass = index == binding_.bypassIndex;
  const double n = std::clamp(normalised, 0.0, 1.0);
  return wrapped::PlainFor(param, bypass, bypass ? n : param.FromNormalised(n));
}

double IPlugVST3::NormalisedOf(int index, double plain) const {
  // Bypass is a switch: a plain value of 0.5 or above is on, anything below is off. Other
  // parameters clamp to 0..1, so a plain value outside the range still maps to its nearest end.
  if (index == binding_.bypassIndex) return plain >= 0.5 ? 1.0 : 0.0;
  return std::clamp(plug_->GetParam(index)->NormalisedFor(plain), 0.0, 1.0);
}

// Positions run as ParamCount counts them: host parameters, then bypass, with the program
// parameter always last.
v3_result IPlugVST3::ParamInfo(std::int32_t position, v3_param_info* info) {
  if (!info || position < 0 || position >= ParamCount()) return V3_INVALID_ARG;
  if (LastProgram() > 0 && position == ParamCount() - 1) {
    *info = {};
    info->param_id = kProgramId;
    ToUtf16("Program", info->title, 128);
    ToUtf16("Program", info->short_title, 128);
    // The host's list gets LastProgram + 1 entries: with LastProgram 3 there are 3 steps and four
    // choices, programs 0 to 3.
    info->step_count = LastProgram();
    info->unit_id = kRootUnit;
    info->flags = V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST;
    return V3_OK;
  }
  // A position past the host parameters that is not the program's must be the bypass one.
  const int index = position < plug_->NumHostParams() ? position : binding_.bypassIndex;
  const IParameter& param = *plug_->GetParam(index);
  const bool bypass = index == binding_.bypassIndex;
  *info = {};
  info->param_id = static_cast<v3_param_id>(index);
  ToUtf16(param.Name(), info->title, 128);
  ToUtf16(param.Name(), info->short_title, 128);
  ToUtf16(param.Label(), info->units, 128);
  // Bypass has one step, off and on; a stepped parameter gets max - min rounded, so a range 0..4
  // gives 4 steps and five values; anything else stays continuous with 0 steps.
  if (bypass)
    info->step_count = 1;
  else if (wrapped::IsStepped(param, false))
    info->step_count = static_cast<std::int32_t>(std::lround(param.Max() - param.Min()));
  // The default goes through NormalisedOf, so a bypass default of 0.5 or more shows as on.
  info->default_normalised_value = NormalisedOf(index, param.Default());
  info->unit_id = kRootUnit;
  // Bypass is automatable whatever its parameter says.
  if (param.CanAutomate() || bypass) info->flags |= V3_PARAM_CAN_AUTOMATE;
  if (bypass) info->flags |= V3_PARAM_IS_BYPASS;
  if (!bypass && !param.DisplayTexts().empty()) info->flags |= V3_PARAM_IS_LIST;
  return V3_OK;
}

v3_result IPlugVST3::ValueText(v3_param_id id, double normalised, int16_t* text) {
  // The nearest program by ProgramOf names the value, fetched from the effect through a 64-byte
  // buffer.
  if (id == kProgramId && plug_ && LastProgram() > 0 && text && std::isfinite(normalised)) {
    char name[64] = {};
    Dispatch(vst2::effGetProgramNameIndexed, ProgramOf(normalised), 0, name);
    ToUtf16(name, text, 128);
    return V3_OK;
  }
  const int index = IndexOf(id);
  if (index < 0 || !text || !std::isfinite(normalised)) return V3_INVALID_ARG;
  char shown[128];
  wrapped::ValueText(*plug_->GetParam(index), PlainOf(index, normalised), shown, sizeof shown);
  ToUtf16(shown, text, 128);
  return V3_OK;
}

v3_result IPlugVST3::TextValue(v3_param_id id, const int16_t* text, double* normalised) {
  const int index = IndexOf(id);
  char bytes[128];
  if (id == kProgramId && plug_ && LastProgram() > 0 && text && normalised &&
      FromUtf16(text, bytes, sizeof bytes)) {
    // Names are compared exactly, from program 0 up; the first match gives program / LastProgram,
    // so the third name with LastProgram 4 gives 0.5, and no match gives V3_FALSE.
    for (std::int32_t program = 0; program <= LastProgram(); ++program) {
      char name[64] = {};
      Dispatch(vst2::effGetProgramNameIndexed, program, 0, name);
      if (std::strcmp(name, bytes) == 0) {
        *normalised = static_cast<double>(program) / LastProgram();
        return V3_OK;
      }
    }
    return V3_FALSE;
  }
  // Text that is not ASCII or has no end within 128 units is an invalid argument.
  if (index < 0 || !text || !normalised || !FromUtf16(text, bytes, sizeof bytes)) return V3_INVALID_ARG;
  const IParameter& param = *plug_->GetParam(index);
  // Unparsable text gives V3_FALSE; a parsed value is shaped by PlainFor before it is normalised.
  const std::optional<double> v = wrapped::ParseValueText(param, bytes);
  if (!v) return V3_FALSE;
  const bool bypass = index == binding_.bypassIndex;
  *normalised = NormalisedOf(index, wrapped::PlainFor(param, bypass, *v));
  return V3_OK;
}

// Rounds to the nearest program: with LastProgram 4, 0.6 gives lround(2.4) = 2 and 0.65 gives
// lround(2.6) = 3; values outside 0..1 clamp to the first or last program.
std::int32_t IPlugVST3::ProgramOf(double normalised) const {
  return static_cast<std::int32_t>(std::lround(std::clamp(normalised, 0.0, 1.0) * LastProgram()));
}

double IPlugVST3::ToPlain(v3_param_id id, double normalised) {
  // For the program parameter the plain value is the program number; a non-finite value, like an
  // unknown id below, gives 0.
  if (id == kProgramId && LastProgram() > 0) return std::isfinite(normalised) ? ProgramOf(normalised) : 0.0;
  const int index = IndexOf(id);
  return index < 0 || !std::isfinite(normalised) ? 0.0 : PlainOf(index, normalised);
}

double IPlugVST3::ToNormalised(v3_param_id id, double plain) {
  // The program number is rounded before dividing: 2.4 with LastProgram 4 gives 2 / 4 = 0.5.
  if (id == kProgramId && LastProgram() > 0)
    return std::isfinite(plain) ? std::clamp(std::round(plain) / LastProgram(), 0.0, 1.0) : 0.0;
  const int index = IndexOf(id);
  return index < 0 || !std::isfinite(plain) ? 0.0 : NormalisedOf(index, plain);
}

double IPlugVST3::Normalised(v3_param_id id) {
  // The current program divided by LastProgram: program 1 of LastProgram 4 reads 0.25.
  if (id == kProgramId && LastProgram() > 0)
    return static_cast<double>(plug_->CurrentProgram()) / LastProgram();
  const int index = IndexOf(id);
  // Reads HostViewValue, the value as the host view holds it, rather than GetParam's live value.
  return index < 0 ? 0.0 : NormalisedOf(index, plug_->HostViewValue(index));
}

// The controller's value is the plug-in's: a host that sets it sets the
// plug-in, as a VST host's setParameter does; the same value arriving
// again through process changes nothing.
v3_result IPlugVST3::SetNormalised(v3_param_id id, double normalised) {
  // A program is recalled here, on the main thread, and only here: a
  // recall loads a state, which the audio thread may not.
  if (id == kProgramId && LastProgram() > 0 && std::isfinite(normalised)) {
    // Only a different program is dispatched; TellHost then reports whatever the recall moved.
    if (ProgramOf(normalised) != plug_->CurrentProgram())
      Dispatch(vst2::effSetProgram, 0, ProgramOf(normalised));
    TellHost();
    return V3_OK;
  }
  const int index = IndexOf(id);
  if (index < 0 || !std::isfinite(normalised)) return V3_INVALID_ARG;
  {
    // Apply runs under the plug-in lock, so it cannot interleave with a block; only a real change
    // redraws the controls and publishes to the host view.
    const Lock lock(plug_->Mutex());
    if (Apply(index, normalised)) {
      plug_->RedrawParameterControls();
      plug_->PublishHostChanges();
    }
  }
  // The call may come from any thread; only on the main thread are queued edits and restarts
  // flushed at once.
  if (IsMainThread()) TellHost();
  return V3_OK;
}

v3_result IPlugVST3::SetHandler(v3_component_handler** handler) {
  if (!effect_) return V3_FALSE;
  // Referenced before the old handler is released, so setting the same handler again keeps it
  // alive.
  if (handler) v3_cpp_obj_ref(handler);
  Release(handler_);
  handler_ = handler;
  return V3_OK;
}

// One min, max and default triple per parameter, in index order.
void IPlugVST3::NoteRanges() {
  ranges_.clear();
  for (int i = 0; i < plug_->NumParams(); ++i) {
    const IParameter& param = *plug_->GetParam(i);
    ranges_.push_back({param.Min(), param.Max(), param.Default()});
  }
}

// Exact comparison: any change in one triple means the host must reread titles and values.
bool IPlugVST3::RangesMoved() const {
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const IParameter& param = *plug_->GetParam(static_cast<int>(i));
    if (ranges_[i] != std::array<double, 3>{param.Min(), param.Max(), param.Default()}) return true;
  }
  return false;
}

std::uint32_t IPlugVST3::LatencyNow() { return wrapped::Latency(effect_); }

// Main thread only and not reentrant: a host that calls back into the plug-in from begin_edit or
// restart_component finds telling_ set and returns rather than draining the queue twice.
void IPlugVST3::TellHost() {
  if (!effect_ || !IsMainThread() || telling_) return;
  telling_ = true;
  // The editor's edits made elsewhere, in the order made.
  std::uint32_t read = editsRead_.load(std::memory_order_relaxed);
  // read is advanced only here and published with release, so Edited sees the freed slots; both
  // counters are unsigned and wrap together, so read != written holds up across overflow.
  const std::uint32_t written = editsWritten_.load(std::memory_order_acquire);
  for (; read != written; ++read) {
    const Edit& edit = edits_[read % kEditQueueSize];
    // Without a handler the edits are still consumed and dropped, so the queue does not stay full.
    if (!handler_) continue;
    const auto id = static_cast<v3_param_id>(edit.index);
    if (edit.type == kBegin)
      v3_cpp_obj(handler_)->begin_edit(handler_, id);
    else if (edit.type == kPerform)
      v3_cpp_obj(handler_)->perform_edit(handler_, id, edit.normalised);
    else
      v3_cpp_obj(handler_)->end_edit(handler_, id);
  }
  editsRead_.store(read, std::memory_order_release);
  std::int32_t flags = 0;
  // Cleared and taken in one step, so a flag raised by another thread after this is kept for the
  // next turn.
  if (valuesPending_.exchange(false)) {
    // The host rereads every value; none of them is news to it afterwards.
    const Lock lock(plug_->Mutex());
    for (int i = 0; i < plug_->NumParams(); ++i)
      told_[static_cast<std::size_t>(i)] = plug_->GetParam(i)->Value();
    flags |= V3_RESTART_PARAM_VALUES_CHANGED;
  }
  // Moved ranges change titles too; the new snapshot is taken at once, so each move is reported
  // once.
  if (RangesMoved()) {
    NoteRanges();
    flags |= V3_RESTART_PARAM_TITLES_CHANGED | V3_RESTART_PARAM_VALUES_CHANGED;
  }
  // The latency is compared on every call whether or not the flag was raised; the flag is only
  // cleared here.
  latencyPending_ = false;
  const std::uint32_t latency = LatencyNow();
  // toldLatency_ is read by Process on the audio thread as well.
  if (latency != toldLatency_.load()) {
    toldLatency_ = latency;
    flags |= V3_RESTART_LATENCY_CHANGED;
  }
  // One restart carries every reason gathered this turn; nothing is sent when nothing moved or no
  // handler is set.
  if (flags && handler_) v3_cpp_obj(handler_)->restart_component(handler_, flags);
  telling_ = false;
}

// --- audio ---

void IPlugVST3::RenderPart(v3_process_data* data, std::int32_t from, std::int32_t to) noexcept {
  const std::int32_t n = to - from;
  if (n <= 0) return;
  // Only the first input and output bus are used; with no input bus the effect gets null input
  // channels.
  const v3_audio_bus_buffers* in = data->num_input_buses > 0 ? data->inputs : nullptr;
  const v3_audio_bus_buffers* out = data->outputs;
  // A channel the host leaves out is silence in, and nowhere out.
  if (data->symbolic_sample_size == V3_SAMPLE_64) {
    double* ins[2] = {};
    double* outs[2] = {};
    // Two channels, matching the stereo arrangement; a channel the host's bus lacks, or leaves
    // null, stays null, and from offsets each pointer so the effect sees only frames from to to.
    for (std::int32_t c = 0; c < 2; ++c) {
      if (in && in->channel_buffers_64 && c < in->num_channels && in->channel_buffers_64[c])
        ins[c] = in->channel_buffers_64[c] + from;
      if (out->channel_buffers_64 && c < out->num_channels && out->channel_buffers_64[c])
        outs[c] = out->channel_buffers_64[c] + from;
    }
    // The effect's replacing calls do the work: 64-bit blocks go to its double path, 32-bit ones
    // to its float path.
    effect_->processDoubleReplacing(effect_, ins, outs, n);
  } else {
    float* ins[2] = {};
    float* outs[2] = {};
    for (std::int32_t c = 0; c < 2; ++c) {
      if (in && in->channel_buffers_32 && c < in->num_channels && in->channel_buffers_32[c])
        ins[c] = in->channel_buffers_32[c] + from;
      if (out->channel_buffers_32 && c < out->num_channels && out->channel_buffers_32[c])
        outs[c] = out->channel_buffers_32[c] + from;
    }
    effect_->processReplacing(effect_, ins, outs, n);
  }
}

bool IPlugVST3::Apply(std::int32_t index, double normalised) noexcept {
  // A non-finite value changes nothing and leaves told_ as it was.
  if (!std::isfinite(normalised)) return false;
  IParameter& param = *plug_->GetParam(index);
  const double plain = PlainOf(index, normalised);
  // Recorded before the comparison, so even a value equal to the current one counts as told.
  told_[static_cast<std::size_t>(index)] = plain;
  if (plain == param.Value()) return false;
  try {
    // ParameterChanged is told the host is the source of the change.
    param.Set(plain);
    plug_->ParameterChanged(index, kSourceHost);
  } catch (...) {
    // The value is set; a reaction that failed leaves the engine as it was.
  }
  // told_ takes whatever value the parameter holds after Set, so SendChanges does not send the
  // host's own change back to it.
  told_[static_cast<std::size_t>(index)] = param.Value();
  return true;
}

v3_result IPlugVST3::Process(v3_process_data* data) noexcept {
  // No data, no effect or an inactive object is V3_NOT_INITIALIZED; a bad frame count or sample
  // size, or audio without an output bus, is an invalid argument. A block of zero frames still
  // applies parameter changes.
  if (!data || !effect_ || !active_) return V3_NOT_INITIALIZED;
  const std::int32_t frames = data->nframes;
  if (frames < 0 ||
      (data->symbolic_sample_size != V3_SAMPLE_32 && data->symbolic_sample_size != V3_SAMPLE_64))
    return V3_INVALID_ARG;
  if (frames > 0 && (data->num_output_buses < 1 || !data->outputs)) return V3_INVALID_ARG;
  const ProcessCallScope audioThread;
  {
    // One hold of the lock for the changes, the block and the changes it
    // ends with. The host's changes split the block where they fall.
    const Lock lock(plug_->Mutex());
    // Points from every queue are gathered, at most kMaxPoints in all; ids that are not
    // parameters, the program id among them, are skipped, so programs never change on the audio
    // thread.
    std::size_t count = 0;
    v3_param_changes** in = data->input_params;
    const std::int32_t queues = in && *in ? v3_cpp_obj(in)->get_param_count(in) : 0;
    for (std::int32_t q = 0; q < queues; ++q) {
      v3_param_value_queue** queue = v3_cpp_obj(in)->get_param_data(in, q);
      if (!queue || !*queue) continue;
      const int index = IndexOf(v3_cpp_obj(queue)->get_param_id(queue));
      if (index < 0) continue;
      const std::int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
      for (std::int32_t p = 0; p < points && count < kMaxPoints; ++p) {
        std::int32_t offset = 0;
        double value = 0.0;
        if (v3_cpp_obj(queue)->get_point(queue, p, &offset, &value) != V3_OK) continue;
        // Offsets are clamped into 0..frames, and order keeps the arrival order for ties.
        points_[count] = {std::clamp(offset, 0, frames), static_cast<std::int32_t>(count), index, value};
        ++count;
      }
    }
    // Sorted by offset, ties by arrival: two points at offset 64 for one parameter leave the later
    // one in force.
    std::sort(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Point& a, const Point& b) {
                return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
              });
    // Each stretch up to the next point is rendered before that point applies. Points at 0, 64 and
    // 64 in a 256-frame block: nothing before the first, frames 0 to 63 before the two at 64, then
    // 64 to 255 at the end.
    std::int32_t done = 0;
    bool applied = false;
    for (std::size_t i = 0; i < count; ++i) {
      const Point& point = points_[i];
      if (point.offset > done) {
        RenderPart(data, done, point.offset);
        done = point.offset;
      }
      applied |= Apply(point.index, point.normalised);
    }
    // Renders the rest of the block; with no points, the whole block in one call.
    RenderPart(data, done, frames);
    if (applied) {
      plug_->RedrawParameterControls();
      // A call without audio publishes nothing itself: the host reads them now.
      if (frames == 0) plug_->PublishHostChanges();
    }
    // Values the plug-in moved by itself go out with this block, still inside the same hold of the
    // lock.
    SendChanges(data->output_params);
  }
  // A latency moved by this block's changes: the host hears of it from the
  // main thread.
  if (LatencyNow() != toldLatency_.load(std::memory_order_relaxed)) latencyPending_ = true;
  return V3_OK;
}

// Plug-in lock held: whatever the plug-in moved by itself (learning, a
// type's character, a load) goes out with the block, and the main thread
// asks the host to reread the values.
void IPlugVST3::SendChanges(v3_param_changes** out) noexcept {
  bool moved = false;
  // For each host parameter and the bypass, a value that differs from told_ is news: told_ takes
  // it, and with an output queue it goes out as one point at offset 0.
  for (std::int32_t position = 0; position < ParamCount(); ++position) {
    const int index = position < plug_->NumHostParams() ? position : binding_.bypassIndex;
    const double now = plug_->GetParam(index)->Value();
    double& told = told_[static_cast<std::size_t>(index)];
    if (now == told) continue;
    moved = true;
    told = now;
    // Without an output queue the value still counts as told; the restart that valuesPending_
    // triggers carries it to the host instead.
    if (!out || !*out) continue;
    v3_param_id id = static_cast<v3_param_id>(index);
    std::int32_t slot = 0;
    v3_param_value_queue** queue = v3_cpp_obj(out)->add_param_data(out, &id, &slot);
    if (queue && *queue) v3_cpp_obj(queue)->add_point(queue, 0, NormalisedOf(index, now), &slot);
  }
  // TellHost on the main thread turns this into a request to reread every value.
  if (moved) valuesPending_ = true;
}

// --- the plug-in's host callback ---

void IPlugVST3::Edited(std::uint8_t type, std::int32_t index, double normalised) {
  // Only ids the host knows, host parameters and bypass, are passed on; any other index is
  // ignored.
  if (index < 0 || IndexOf(static_cast<v3_param_id>(index)) != index) return;
  // On the main thread, outside TellHost, queued edits are flushed first and this one then goes
  // straight to the handler, keeping their order.
  if (IsMainThread() && !telling_) {
    TellHost();  // earlier edits first
    if (!handler_) return;
    const auto id = static_cast<v3_param_id>(index);
    if (type == kBegin)
      v3_cpp_obj(handler_)->begin_edit(handler_, id);
    else if (type == kPerform)
      v3_cpp_obj(handler_)->perform_edit(handler_, id, normalised);
    else
      v3_cpp_obj(handler_)->end_edit(handler_, id);
    return;
  }
  // The unsigned difference counts pending edits across wrap: written 3 and read 0xFFFFFFFE give 5
  // pending.
  const std::uint32_t written = editsWritten_.load(std::memory_order_relaxed);
  // A full queue drops the edit; the value still reaches the host as a change.
  if (written - editsRead_.load(std::memory_order_acquire) >= kEditQueueSize) return;
  edits_[written % kEditQueueSize] = {type, index, normalised};
  // The slot is filled before the new count is published with release, which pairs with TellHost's
  // acquire load.
  editsWritten_.store(written + 1, std::memory_order_release);
}

std::intptr_t IPlugVST3::Answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr) {
  std::intptr_t fixed = 0;
  // FixedAnswer settles the opcodes answered from the rate and block size alone; the rest need the
  // plug-in.
  if (wrapped::FixedAnswer(opcode, ptr, sampleRate_, blockSize_, &fixed)) return fixed;
  if (!plug_) return 0;
  switch (opcode) {
    case vst2::audioMasterAutomate:
      // The value as the plug-in holds it, not the single-precision copy;
      // the host hears it here, so process has nothing to send of it.
      if (IndexOf(static_cast<v3_param_id>(std::max(index, 0))) == index) {
        // Reached only for ids the host knows; a negative index is clamped to 0 for the lookup,
        // which then fails the comparison with the original index.
        double value;
        {
          // Reading the value and marking it told share one hold of the lock, so a block running
          // meanwhile does not also send it.
          const Lock lock(plug_->Mutex());
          value = plug_->GetParam(index)->Value();
          told_[static_cast<std::size_t>(index)] = value;
        }
        Edited(kPerform, index, NormalisedOf(index, value));
      }
      return 0;
    case vst2::audioMasterBeginEdit:
      Edited(kBegin, index, 0.0);
      return 0;
    case vst2::audioMasterEndEdit:
      Edited(kEnd, index, 0.0);
      return 0;
    case vst2::audioMasterUpdateDisplay:
    case vst2::audioMasterIOChanged:
      (opcode == vst2::audioMasterIOChanged ? latencyPending_ : valuesPending_) = true;
      // IOChanged marks the latency, UpdateDisplay the values; TellHost acts at once on the main
      // thread, otherwise the next tick does.
      if (effect_) TellHost();
      return 1;
    case vst2::audioMasterSizeWindow:
      // Only an attached view with a frame can resize; index carries the width and value the
      // height.
      return view_ && view_->RequestSize(index, static_cast<int>(value)) ? 1 : 0;
    default:
      // Time info, events: the plug-in takes an unknown host's answers.
      return 0;
  }
}

std::intptr_t IPlugVST3::HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* ptr, float) {
  // OwnerOf finds the object the effect was opened for; with none, only the fixed answers are
  // given, with rate and block size zero, and the call returns 0.
  auto* instance = static_cast<IPlugVST3*>(wrapped::OwnerOf(effect));
  if (instance) return instance->Answer(opcode, index, value, ptr);
  std::intptr_t unused = 0;
  wrapped::FixedAnswer(opcode, ptr, 0.0, 0, &unused);  // names come back empty
  return 0;
}

// --- the interface tables ---

#define UNKNOWN                                                  \
  {                                                              \
    [](void* self, const v3_tuid iid, void** out) -> v3_result { \
      IPlugVST3* p = From(self);                                 \
      return p ? p->Query(iid, out) : kInvalidArg;               \
    },                                                           \
        [](void* self) -> std::uint32_t {                        \
          IPlugVST3* p = From(self);                             \
          return p ? p->Ref() : 0u;                              \
        },                                                       \
        [](void* self) -> std::uint32_t {                        \
          IPlugVST3* p = From(self);                             \
          return p ? p->Unref() : 0u;                            \
        },                                                       \
  }

// The plugin-base entries of the component and controller tables: both faces initialise and
// terminate the same object, which is why Initialize counts nesting.
#define BASE                                             \
  {                                                      \
    [](void* self, v3_funknown** context) -> v3_result { \
      IPlugVST3* p = From(self);                         \
      return p ? p->Initialize(context) : kInvalidArg;   \
    },                                                   \
        [](void* self) -> v3_result {                    \
          IPlugVST3* p = From(self);                     \
          return p ? p->Terminate() : kInvalidArg;       \
        },                                               \
  }

const v3_component_cpp IPlugVST3::kComponent = {
    UNKNOWN,
    BASE,
    {
        // A single component: the controller is this object.
        [](void*, v3_tuid) -> v3_result { return V3_FALSE; },
        [](void* self, int32_t) -> v3_result { return From(self) ? kOk : kInvalidArg; },
        [](void* self, int32_t media, int32_t direction) -> int32_t {
          // One audio bus in each direction, and none of any other media type.
          return From(self) && media == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) ? 1 : 0;
        },
        [](void* self, int32_t media, int32_t direction, int32_t bus, v3_bus_info* info) -> v3_result {
          if (!From(self) || !info || media != V3_AUDIO || bus != 0 ||
              (direction != V3_INPUT && direction != V3_OUTPUT))
            return V3_INVALID_ARG;
          *info = {};
          info->media_type = V3_AUDIO;
          info->direction = direction;
          // Always two channels, matching kStereo.
          info->channel_count = 2;
          ToUtf16(direction == V3_INPUT ? "Main In" : "Main Out", info->bus_name, 128);
          info->bus_type = V3_MAIN;
          info->flags = V3_DEFAULT_ACTIVE;
          return V3_OK;
        },
        [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_FALSE; },
        [](void* self, int32_t media, int32_t direction, int32_t bus, v3_bool) -> v3_result {
          // Activating or deactivating bus 0 is accepted and changes nothing.
          return From(self) && media == V3_AUDIO && bus == 0 &&
                         (direction == V3_INPUT || direction == V3_OUTPUT)
                     ? V3_OK
                     : V3_INVALID_ARG;
        },
        [](void* self, v3_bool state) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->SetActive(state != 0) : kInvalidArg;
        },
        [](void* self, v3_bstream** stream) -> v3_result {
          IPlugVST3* p = From(self);
          // A throw from state loading stops here and returns V3_FALSE instead of crossing the C
          // interface.
          try {
            return p ? p->SetComponentState(stream) : kInvalidArg;
          } catch (...) {
            return V3_FALSE;
          }
        },
        [](void* self, v3_bstream** stream) -> v3_result {
          IPlugVST3* p = From(self);
          try {
            return p ? p->GetComponentState(stream) : kInvalidArg;
          } catch (...) {
            return V3_FALSE;
          }
        },
    },
};

const v3_audio_processor_cpp IPlugVST3::kProcessor = {
    UNKNOWN,
    {
        [](void* self, v3_speaker_arrangement* ins, int32_t nIns, v3_speaker_arrangement* outs,
           int32_t nOuts) -> v3_result {
          // Stereo in, stereo out, and nothing else.
          return From(self) && ins && outs && nIns == 1 && nOuts == 1 && ins[0] == kStereo &&
                         outs[0] == kStereo
                     ? V3_OK
                     : V3_FALSE;
        },
        [](void* self, int32_t direction, int32_t bus, v3_speaker_arrangement* arrangement) -> v3_result {
          if (!From(self) || !arrangement || bus != 0 || (direction != V3_INPUT && direction != V3_OUTPUT))
            return V3_INVALID_ARG;
          *arrangement = kStereo;
          return V3_OK;
        },
        [](void* self, int32_t size) -> v3_result {
          // Both sample sizes are accepted; RenderPart routes each to the matching effect call.
          return From(self) && (size == V3_SAMPLE_32 || size == V3_SAMPLE_64) ? V3_OK : V3_FALSE;
        },
        [](void* self) -> uint32_t {
          IPlugVST3* p = From(self);
          // The effect's current latency, read live at each call.
          return p ? p->LatencyNow() : 0u;
        },
        [](void* self, v3_process_setup* setup) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->SetupProcessing(setup) : kInvalidArg;
        },
        [](void* self, v3_bool state) -> v3_result {
          IPlugVST3* p = From(self);
          // Refused while inactive; the flag is only stored, and SetActive(false) clears it.
          if (!p || !p->active_) return V3_FALSE;
          p->processing_ = state != 0;
          return V3_OK;
        },
        [](void* self, v3_process_data* data) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->Process(data) : kInvalidArg;
        },
        [](void*) -> uint32_t { return 0; },
    },
};

const v3_edit_controller_cpp IPlugVST3::kController = {
    UNKNOWN,
    BASE,
    {
        [](void* self, v3_bstream** stream) -> v3_result {
          IPlugVST3* p = From(self);
          try {
            return p ? p->CheckComponentState(stream) : kInvalidArg;
          } catch (...) {
            return V3_FALSE;
          }
        },
        [](void* self, v3_bstream** stream) -> v3_result {
          IPlugVST3* p = From(self);
          try {
            return p ? p->SetControllerState(stream) : kInvalidArg;
          } catch (...) {
            return V3_FALSE;
          }
        },
        [](void* self, v3_bstream** stream) -> v3_result {
          IPlugVST3* p = From(self);
          // Writes nothing: the controller's state is empty, which SetControllerState accepts
          // back.
          if (!p || !p->effect_) return V3_FALSE;
          return stream && *stream ? kOk : kInvalidArg;
        },
        [](void* self) -> int32_t {
          IPlugVST3* p = From(self);
          return p ? p->ParamCount() : 0;
        },
        [](void* self, int32_t position, v3_param_info* info) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->ParamInfo(position, info) : kInvalidArg;
        },
        [](void* self, v3_param_id id, double normalised, v3_str_128 text) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->ValueText(id, normalised, text) : kInvalidArg;
        },
        [](void* self, v3_param_id id, int16_t* text, double* normalised) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->TextValue(id, text, normalised) : kInvalidArg;
        },
        [](void* self, v3_param_id id, double normalised) -> double {
          IPlugVST3* p = From(self);
          return p ? p->ToPlain(id, normalised) : 0.0;
        },
        [](void* self, v3_param_id id, double plain) -> double {
          IPlugVST3* p = From(self);
          return p ? p->ToNormalised(id, plain) : 0.0;
        },
        [](void* self, v3_param_id id) -> double {
          IPlugVST3* p = From(self);
          return p ? p->Normalised(id) : 0.0;
        },
        [](void* self, v3_param_id id, double normalised) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->SetNormalised(id, normalised) : kInvalidArg;
        },
        [](void* self, v3_component_handler** handler) -> v3_result {
          IPlugVST3* p = From(self);
          return p ? p->SetHandler(handler) : kInvalidArg;
        },
        [](void* self, const char* name) -> v3_plugin_view** {
          IPlugVST3* p = From(self);
          return p ? p->CreateView(name) : nullptr;
        },
    },
};

const v3_unit_information_cpp IPlugVST3::kUnits = {
    UNKNOWN,
    {
        [](void* self) -> int32_t { return From(self) ? 1 : 0; },
        [](void* self, int32_t position, v3_unit_info* info) -> v3_result {
          IPlugVST3* p = From(self);
          // A single root unit with no parent, holding every parameter and bus.
          if (!p || !p->plug_ || !info || position != 0) return V3_INVALID_ARG;
          *info = {};
          info->id = kRootUnit;
          info->parent_unit_id = -1;
          ToUtf16("Root", info->name, 128);
          // The unit names the program list only while programs exist.
          info->program_list_id = p->plug_->NumPrograms() > 0 ? kProgramList : -1;
          return V3_OK;
        },
        [](void* self) -> int32_t {
          IPlugVST3* p = From(self);
          return p && p->plug_ && p->plug_->NumPrograms() > 0 ? 1 : 0;
        },
        [](void* self, int32_t position, v3_program_list_info* info) -> v3_result {
          IPlugVST3* p = From(self);
          if (!p || !p->plug_ || !info || position != 0 || p->plug_->NumPrograms() == 0)
            return V3_INVALID_ARG;
          *info = {};
          info->id = kProgramList;
          ToUtf16("Factory Programs", info->name, 128);
          info->programCount = p->plug_->NumPrograms();
          return V3_OK;
        },
        [](void* self, int32_t list, int32_t program, v3_str_128 name) -> v3_result {
          IPlugVST3* p = From(self);
          // Program names come from the effect by index, through a 64-byte buffer.
          if (!p || !p->plug_ || !name || list != kProgramList || !p->plug_->IsValidProgram(program))
            return V3_INVALID_ARG;
          char text[64] = {};
          p->Dispatch(vst2::effGetProgramNameIndexed, program, 0, text);
          ToUtf16(text, name, 128);
          return V3_OK;
        },
        [](void*, int32_t, int32_t, const char*, v3_str_128) -> v3_result { return V3_FALSE; },
        [](void*, int32_t, int32_t) -> v3_result { return V3_FALSE; },
        [](void*, int32_t, int32_t, int16_t, v3_str_128) -> v3_result { return V3_FALSE; },
        [](void*) -> int32_t { return kRootUnit; },
        [](void*, int32_t unit) -> v3_result { return unit == kRootUnit ? V3_OK : V3_FALSE; },
        [](void* self, int32_t media, int32_t, int32_t bus, int32_t, int32_t* unit) -> v3_result {
          // Bus 0 of the audio media belongs to the root unit, in either direction.
          if (!From(self) || !unit || media != V3_AUDIO || bus != 0) return V3_FALSE;
          *unit = kRootUnit;
          return V3_OK;
        },
        [](void*, int32_t, int32_t, v3_bstream**) -> v3_result { return V3_NOT_IMPLEMENTED; },
    },
};

// The object's own timer face, registered with the run loop from Initialize, calls TellHost
// without any view.
const v3_timer_handler_cpp IPlugVST3::kTimer = {
    UNKNOWN,
    {[](void* self) {
      if (IPlugVST3* p = From(self)) p->TellHost();
    }},
};

#undef BASE
#undef UNKNOWN

// --- the factory ---

namespace {

// Same shape as the other faces: table pointer first, so the host's pointer is this struct, and
// binding leads to the one class described.
struct FactoryObject {
  const void* table;
  const IPlugVST3::Binding* binding;
};

const IPlugVST3::Binding* BindingOf(void* self) {
  return self ? static_cast<FactoryObject*>(self)->binding : nullptr;
}

void FillClass(const IPlugVST3::Binding& b, v3_class_info* info) {
  *info = {};
  std::memcpy(info->class_id, b.classId, sizeof(v3_tuid));
  // Cardinality 0x7FFFFFFF: as many instances as the host wants.
  info->cardinality = 0x7FFFFFFF;
  CopyText(info->category, "Audio Module Class", sizeof info->category);
  CopyText(info->name, b.name, sizeof info->name);
}

// The factory is static: counting its references would only delay nothing.
const v3_plugin_factory_cpp kFactoryTable = {
    {
        [](void* self, const v3_tuid iid, void** out) -> v3_result {
          if (!out) return V3_INVALID_ARG;
          *out = nullptr;
          // The factory answers every factory id with itself, taking no reference.
          if (!self || !iid) return V3_NO_INTERFACE;
          if (!Matches(iid, v3_funknown_iid) && !Matches(iid, v3_plugin_factory_iid) &&
              !Matches(iid, v3_plugin_factory_2_iid) && !Matches(iid, v3_plugin_factory_3_iid))
            return V3_NO_INTERFACE;
          *out = self;
          return V3_OK;
        },
        [](void*) -> std::uint32_t { return 1; },
        [](void*) -> std::uint32_t { return 1; },
    },
    {
        [](void* self, v3_factory_info* info) -> v3_result {
          const IPlugVST3::Binding* b = BindingOf(self);
          if (!b || !info) return V3_INVALID_ARG;
          *info = {};
          CopyText(info->vendor, b->vendor, sizeof info->vendor);
          CopyText(info->url, b->url, sizeof info->url);
          info->flags = 0x10;  // strings are UTF-16
          return V3_OK;
        },
        [](void* self) -> int32_t { return BindingOf(self) ? 1 : 0; },
        [](void* self, int32_t index, v3_class_info* info) -> v3_result {
          const IPlugVST3::Binding* b = BindingOf(self);
          if (!b || !info || index != 0) return V3_INVALID_ARG;
          FillClass(*b, info);
          return V3_OK;
        },
        [](void* self, const v3_tuid classId, const v3_tuid iid, void** out) -> v3_result {
          const IPlugVST3::Binding* b = BindingOf(self);
          if (!out) return V3_INVALID_ARG;
          *out = nullptr;
          // Only the binding's own class id creates an instance; Create then answers the requested
          // interface.
          if (!b || !classId || !Matches(classId, b->classId)) return V3_NO_INTERFACE;
          return IPlugVST3::Create(*b, iid, out);
        },
    },
    {
        [](void* self, int32_t index, v3_class_info_2* info) -> v3_result {
          const IPlugVST3::Binding* b = BindingOf(self);
          if (!b || !info || index != 0) return V3_INVALID_ARG;
          // The base fields come from FillClass, so both class queries describe the class alike.
          v3_class_info base{};
          FillClass(*b, &base);
          *info = {};
          std::memcpy(info->class_id, base.class_id, sizeof(v3_tuid));
          info->cardinality = base.cardinality;
          std::memcpy(info->category, base.category, sizeof info->category);
          std::memcpy(info->name, base.name, sizeof info->name);
          CopyText(info->sub_categories, b->subCategories, sizeof info->sub_categories);
          CopyText(info->vendor, b->vendor, sizeof info->vendor);
          CopyText(info->version, b->version, sizeof info->version);
          CopyText(info->sdk_version, "VST 3.7", sizeof info->sdk_version);
          return V3_OK;
        },
    },
    {
        [](void* self, int32_t index, v3_class_info_3* info) -> v3_result {
          const IPlugVST3::Binding* b = BindingOf(self);
          if (!b || !info || index != 0) return V3_INVALID_ARG;
          *info = {};
          std::memcpy(info->class_id, b->classId, sizeof(v3_tuid));
          info->cardinality = 0x7FFFFFFF;
          CopyText(info->category, "Audio Module Class", sizeof info->category);
          // Name, vendor and versions are widened to 64 units through ToUtf16, so only ASCII text
          // comes through unchanged.
          ToUtf16(b->name, info->name, 64);
          CopyText(info->sub_categories, b->subCategories, sizeof info->sub_categories);
          ToUtf16(b->vendor, info->vendor, 64);
          ToUtf16(b->version, info->version, 64);
          ToUtf16("VST 3.7", info->sdk_version, 64);
          return V3_OK;
        },
        // Nothing of the host's is needed before an instance exists.
        [](void* self, v3_funknown**) -> v3_result { return self ? kOk : kInvalidArg; },
    },
};

}  // namespace

v3_plugin_factory** IPlugVST3::Factory(const Binding& binding) {
  // Built on the first call with that call's binding and returned afterwards whatever binding
  // later calls pass; it keeps a pointer, so the binding must outlive the factory's use.
  static FactoryObject factory{&kFactoryTable, &binding};
  return As<v3_plugin_factory>(factory);
}

}  // namespace tessaro
