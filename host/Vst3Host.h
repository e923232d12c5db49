// Host side of the VST3 interface: loads a .vst3 bundle the way a DAW does
// (module entry, factory, the component, its edit controller, connected
// when they are two objects), answers the host's side of the interfaces a
// plug-in asks for (component handler, parameter changes, streams, the run
// loop and the editor's frame), and wraps the plug-in's calls in typed ones.
// Used by the tests that drive a plug-in, beside the CLAP and VST 2.4 hosts.
//
// Threads: everything here is called on one thread, which plays the host's
// main thread and, while processing, its audio thread too (the plug-in sees
// only the calls), except Process, which a test may call from a thread of
// its own while the main thread sets parameters.
//
// Every object the host hands the plug-in counts the references the
// plug-in takes and gives back, so that a test can see them balance.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::host {

// A value change the plug-in sent from process (output parameter changes),
// or an edit it told the component handler.
struct Vst3Change {
  enum Kind { kOutput, kBegin, kPerform, kEnd } kind = kOutput;
  v3_param_id id = 0;
  double value = 0.0;  // normalised; output changes and performEdit only
};

// How often the plug-in asked the host for something.
struct Vst3Requests {
  int restart = 0;
  std::int32_t restartFlags = 0;  // the flags of every restart, or'ed
  int latencyRestarts = 0;
  int valueRestarts = 0;
  int resize = 0;
  std::int32_t resizeWidth = 0, resizeHeight = 0;
};

class Vst3Plugin {
 public:
  // Host objects the plug-in holds references to; their references are
  // counted here, per object.
  struct Counted {
    const void* table;
    Vst3Plugin* host;
    std::atomic<int> refs{0};
  };

  // Loads the bundle (a Tessaro_v2.vst3 folder, whose library is
  // Contents/x86_64-linux/<name>.so, or the library itself), runs the
  // module entry, takes the factory's first audio-module class, creates
  // and initialises its component and edit controller (connected when
  // separate, given the component's state) and sets the component handler.
  // offerRunLoop: the host context answers for IRunLoop too, as some hosts'
  // do (the editor's frame always does). Null with *error filled on failure.
  static std::unique_ptr<Vst3Plugin> Load(const std::string& path, std::string* error,
                                          bool offerRunLoop = true);
  ~Vst3Plugin();
  Vst3Plugin(const Vst3Plugin&) = delete;
  Vst3Plugin& operator=(const Vst3Plugin&) = delete;

  // The raw interfaces, for calls the wrapper below does not make.
  v3_component** Component() const { return component_; }
  v3_audio_processor** Processor() const { return processor_; }
  v3_edit_controller** Controller() const { return controller_; }
  bool SingleComponent() const { return single_; }
  const v3_class_info& ClassInfo() const { return classInfo_; }
  v3_funknown** Context() {
    return reinterpret_cast<v3_funknown**>(reinterpret_cast<std::uintptr_t>(&context_.table));
  }

  // setupProcessing, setActive(true) and setProcessing(true); and back.
  bool Activate(double rate, std::int32_t maxFrames, std::int32_t sampleSize = V3_SAMPLE_32);
  void Deactivate();
  bool Active() const { return active_; }

  // Parameters by position and by id; empty when the plug-in refuses.
  std::int32_t ParamCount() const;
  std::optional<v3_param_info> ParamInfo(std::int32_t position) const;
  std::optional<v3_param_info> ParamInfoById(v3_param_id id) const;
  double Normalised(v3_param_id id) const;
  bool SetNormalised(v3_param_id id, double normalised);
  double ToPlain(v3_param_id id, double normalised) const;
  double ToNormalised(v3_param_id id, double plain) const;
  std::optional<std::string> ValueText(v3_param_id id, double normalised) const;
  std::optional<double> TextToNormalised(v3_param_id id, const std::string& text) const;
  // A change for the next process call, at a frame of the block (the plug-in
  // orders them).
  void QueueParam(v3_param_id id, double normalised, std::int32_t offset = 0);

  // The component's state (getState), and a state set on the component and
  // then handed to the controller, as a host restores a session. chunkSize
  // splits the stream's reads and writes (0: whatever the plug-in asks).
  std::optional<std::vector<std::uint8_t>> SaveState(std::size_t chunkSize = 0);
  bool LoadState(const std::vector<std::uint8_t>& bytes, std::size_t chunkSize = 0);
  // The controller's own state.
  std::optional<std::vector<std::uint8_t>> SaveControllerState();
  bool LoadControllerState(const std::vector<std::uint8_t>& bytes);

  std::uint32_t Latency() const;

  // One block, 32-bit or 64-bit, two channels in and out, with the queued
  // changes as input parameter changes; the result of process.
  v3_result Process(float* const* inputs, float* const* outputs, std::int32_t frames);
  v3_result ProcessDouble(double* const* inputs, double* const* outputs, std::int32_t frames);

  // What the plug-in sent and asked for since the last Take.
  std::vector<Vst3Change> TakeChanges();
  Vst3Requests& Requests() { return requests_; }

  // The run loop's timers (the context's and the frame's): each called once.
  void RunTimers();
  std::size_t TimerCount() const { return timers_.size(); }

  // The editor, as a host embeds it: createView("editor"), setFrame,
  // attached to an X11 window, getSize, removed and released.
  bool CreateView();
  bool AttachView(unsigned long x11Window);
  bool ViewSize(std::int32_t* width, std::int32_t* height);
  v3_plugin_view** View() const { return view_; }
  void DestroyView();
  // The answer resizeView gives (true: accepted, and onSize is called).
  bool acceptResize = true;

  // References the plug-in holds on host objects now (should be none once
  // it is terminated).
  int HeldReferences() const;
  // Closes the editor, deactivates, disconnects, terminates and releases
  // the plug-in and unloads the module, as the destructor does; nothing of
  // the plug-in may be called afterwards.
  void Unload();

 private:
  friend struct Vst3HostAccess;
  Vst3Plugin();
  v3_result Run(v3_audio_bus_buffers& in, v3_audio_bus_buffers& out, std::int32_t frames, std::int32_t size);

  void* library_ = nullptr;
  v3_plugin_factory** factory_ = nullptr;
  v3_class_info classInfo_{};
  v3_component** component_ = nullptr;
  v3_audio_processor** processor_ = nullptr;
  v3_edit_controller** controller_ = nullptr;
  v3_connection_point** componentPoint_ = nullptr;
  v3_connection_point** controllerPoint_ = nullptr;
  v3_plugin_view** view_ = nullptr;
  bool single_ = false;
  bool componentInitialised_ = false;
  bool controllerInitialised_ = false;
  bool active_ = false;
  bool viewAttached_ = false;
  bool offerRunLoop_ = true;

  Counted context_;
  Counted handler_;
  Counted frame_;
  Counted runLoop_;

 public:
  // The host's parameter changes, in and out of process.
  struct Queue;
  struct Changes;

 private:
  std::unique_ptr<Changes> input_;
  std::unique_ptr<Changes> output_;

  // Written by process (output changes) and by the handler (edits).
  std::mutex changesLock_;
  std::vector<Vst3Change> changes_;
  Vst3Requests requests_;
  std::map<v3_timer_handler**, std::uint64_t> timers_;

 public:
  // The module's factory, for the vendor and version a host shows.
  v3_plugin_factory** Factory() const { return factory_; }
};

}  // namespace tessaro::host
