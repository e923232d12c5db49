// The VST3 wrapper: one VST3 object around the plug-in exactly as the VST
// entry point builds it, as the CLAP and LV2 wrappers do. It is a single
// component: the audio processor and the edit controller are one object,
// because the plug-in base already holds both the parameters and the
// processing; a split would keep a second plug-in in step over messages for
// nothing. Set-up, audio and state go through the same effect record a VST
// host drives (the program chunk, byte for byte); parameter values through
// the plug-in base as plain values. Nothing about sound or the state layout
// lives here.
//
// Lifecycle, as a VST3 host runs it: the factory creates the object (nothing
// built yet); initialize on the main thread builds and opens the plug-in;
// setupProcessing and setActive on the main thread; setProcessing and
// process on the audio thread while active; terminate and the last release
// on the main thread. Every face of the object shares one reference count.
// Calls out of that order, null pointers, unknown interfaces and states not
// ours are refused, never followed.
//
// What the host learns from the plug-in: the editor's edits as
// beginEdit/performEdit/endEdit on the main thread; the plug-in's own
// changes (learning moves the trim, a type brings its character, a load) as
// output parameter changes from process and restartComponent(kParamValues-
// Changed) from the main thread; a latency change as restartComponent(
// kLatencyChanged), once per change, from the main thread. Work asked for
// from another thread waits for the next main-thread call: the host's run
// loop timer, a controller call, or setActive.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/IPlugVST.h"
#include "core/vst2.h"

namespace tessaro {

class IPlugVST3 {
 public:
  using VstEntry = AEffect* (*)(audioMasterCallback);

  // What the module's factory hands out: the class, the entry that builds
  // the plug-in, and the internal parameter the host's bypass maps onto.
  struct Binding {
    v3_tuid classId;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const char* subCategories;
    VstEntry entry;
    int bypassIndex;
  };

  // Main thread: a new object answering `iid` (its reference the caller's),
  // or V3_NO_INTERFACE / V3_NOMEM with *out null.
  static v3_result Create(const Binding& binding, const v3_tuid iid, void** out);
  // The module's factory of the one class, with a reference for the caller;
  // it lives as long as the module.
  static v3_plugin_factory** Factory(const Binding& binding);

  ~IPlugVST3();
  IPlugVST3(const IPlugVST3&) = delete;
  IPlugVST3& operator=(const IPlugVST3&) = delete;

 private:
  explicit IPlugVST3(const Binding& binding);

  // One face of the object: what a host holds is the address of `table`.
  struct Face {
    const void* table;
    IPlugVST3* self;
  };
  static IPlugVST3* From(void* face);

  // An edit from the editor made off the main thread, on its way to the host.
  struct Edit {
    std::uint8_t type;  // kBegin / kPerform / kEnd
    std::int32_t index;
    double normalised;
  };
  enum : std::uint8_t { kBegin, kPerform, kEnd };
  static constexpr std::uint32_t kEditQueueSize = 256;
  // Changes a process call collects from the host before it renders.
  struct Point {
    std::int32_t offset;
    std::int32_t order;
    std::int32_t index;
    double normalised;
  };
  static constexpr std::size_t kMaxPoints = 4096;

  // FUnknown, shared by every face.
  v3_result Query(const v3_tuid iid, void** out);
  std::uint32_t Ref();
  std::uint32_t Unref();

  // Main thread.
  v3_result Initialize(v3_funknown** context);
  v3_result Terminate();
  v3_result SetupProcessing(const v3_process_setup* setup);
  v3_result SetActive(bool active);
  v3_result SetComponentState(v3_bstream** stream);
  v3_result GetComponentState(v3_bstream** stream);
  v3_result SetControllerState(v3_bstream** stream);
  v3_result CheckComponentState(v3_bstream** stream);
  v3_result ParamInfo(std::int32_t position, v3_param_info* info);
  v3_result ValueText(v3_param_id id, double normalised, int16_t* text);
  v3_result TextValue(v3_param_id id, const int16_t* text, double* normalised);
  double ToPlain(v3_param_id id, double normalised);
  double ToNormalised(v3_param_id id, double plain);
  double Normalised(v3_param_id id);
  v3_result SetNormalised(v3_param_id id, double normalised);
  v3_result SetHandler(v3_component_handler** handler);
  // Tells the host what other threads left for the main thread: edits,
  // values a load or the plug-in moved, a latency it has not heard of.
  void TellHost();

  // Audio thread; takes only the plug-in lock; never allocates.
  v3_result Process(v3_process_data* data) noexcept;
  void RenderPart(v3_process_data* data, std::int32_t from, std::int32_t to) noexcept;
  bool Apply(std::int32_t index, double normalised) noexcept;
  void SendChanges(v3_param_changes** out) noexcept;

  // Parameters: the host-visible ones by their index, then the bypass,
  // then the program change (past every index the plug-in has), which
  // selects one of the root unit's programs.
  static constexpr v3_param_id kProgramId = 0x10000;
  std::int32_t ParamCount() const;
  std::int32_t LastProgram() const { return plug_ ? plug_->NumPrograms() - 1 : 0; }
  int IndexOf(v3_param_id id) const;
  double PlainOf(int index, double normalised) const;
  std::int32_t ProgramOf(double normalised) const;
  double NormalisedOf(int index, double plain) const;
  std::uint32_t LatencyNow();

  // The plug-in's VST host callback, answered from the instance.
  static std::intptr_t HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                    std::intptr_t value, void* ptr, float opt);
  std::intptr_t Answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr);
  void Edited(std::uint8_t type, std::int32_t index, double normalised);
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f);

  // The editor's view, a separate object holding a reference to this one.
  class View;
  v3_plugin_view** CreateView(const char* name);
  View* view_ = nullptr;
  // Set while TellHost runs: a host answering it may call back in.
  bool telling_ = false;

  static const v3_component_cpp kComponent;
  static const v3_audio_processor_cpp kProcessor;
  static const v3_edit_controller_cpp kController;
  static const v3_unit_information_cpp kUnits;
  static const v3_timer_handler_cpp kTimer;

  Face component_{&kComponent, this};
  Face processor_{&kProcessor, this};
  Face controller_{&kController, this};
  Face units_{&kUnits, this};
  Face timer_{&kTimer, this};

  const Binding& binding_;
  std::atomic<std::uint32_t> refs_{1};
  int initialised_ = 0;
  std::thread::id mainThread_;
  v3_funknown** context_ = nullptr;
  v3_component_handler** handler_ = nullptr;
  v3_run_loop** runLoop_ = nullptr;

  AEffect* effect_ = nullptr;
  IPlugVST* plug_ = nullptr;
  double sampleRate_ = 44100.0;
  int blockSize_ = 1024;
  std::int32_t sampleSize_ = V3_SAMPLE_32;
  std::atomic<bool> active_{false};
  std::atomic<bool> processing_{false};

  // The value the host last heard for each parameter (audio thread while
  // active, main thread otherwise).
  std::vector<double> told_;
  std::array<Point, kMaxPoints> points_{};
  // The latency the host last learned (main thread).
  std::atomic<std::uint32_t> toldLatency_{0};
  std::atomic<bool> latencyPending_{false};
  std::atomic<bool> valuesPending_{false};
  // The range and default of each parameter when the host last read them
  // (main thread): a state that moves a knob's range makes the host read
  // the parameters' descriptions again.
  std::vector<std::array<double, 3>> ranges_;
  void NoteRanges();
  bool RangesMoved() const;

  // The editor's edits made off the main thread: a ring written by that
  // thread, read on the main thread.
  std::array<Edit, kEditQueueSize> edits_{};
  std::atomic<std::uint32_t> editsWritten_{0};
  std::atomic<std::uint32_t> editsRead_{0};
};

}  // namespace tessaro
