// The CLAP wrapper: one CLAP plug-in instance around the plug-in exactly as
// the VST entry point builds it, as the LV2 wrapper does. Set-up, audio and
// state go through the same effect record a VST host drives (the program
// chunk, byte for byte); parameter values go through the plug-in base the
// way the VST wrapper's text entry sets them, as plain values. Nothing about
// sound or the state layout lives here.
//
// Lifecycle, as a CLAP host runs it: create (nothing built yet), init on the
// main thread (builds and opens the plug-in), activate / deactivate on the
// main thread, start_processing, process and stop_processing on the audio
// thread while active, destroy on the main thread. Calls out of that order,
// null pointers and unknown extensions are refused, never followed.
//
// What the host learns from the plug-in: its own changes (learning moves the
// trim, a type brings its character, a state loads) go out as parameter
// events at the end of the next process or flush call, the editor's edits as
// gestures with their values; the host's view of the values is rescanned
// from the main thread after a load, and a latency change asks the host to
// restart the plug-in while active (or tells it, while not).
#pragma once

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/IPlugVST.h"
#include "core/vst2.h"

namespace tessaro {

class IPlugCLAP {
 public:
  // The plug-in's VST entry point; the wrapper is its only caller.
  using VstEntry = AEffect* (*)(audioMasterCallback);

  // What the library's factory hands out: the descriptor, the entry that
  // builds the plug-in, and the internal parameter the host's bypass maps
  // onto (-1: none).
  struct Binding {
    clap_plugin_descriptor descriptor;
    VstEntry entry;
    int bypassIndex;
  };

  // Main thread: a plug-in instance for the host, or null when the host is
  // unusable (null, no callbacks, an older ABI than 1.0).
  static const clap_plugin* Create(const Binding& binding, const clap_host* host);

  ~IPlugCLAP();
  IPlugCLAP(const IPlugCLAP&) = delete;
  IPlugCLAP& operator=(const IPlugCLAP&) = delete;

  // The host sees the parameters with these ids: the host-visible ones by
  // their index, then the bypass (when the binding names one).
  std::uint32_t ParamCount() const;

 private:
  IPlugCLAP(const Binding& binding, const clap_host* host);

  // An edit from the editor, queued for the host; at most one producer
  // thread at a time (the editor's), read by process or flush.
  struct EditEvent {
    std::uint16_t type;  // CLAP_EVENT_PARAM_GESTURE_BEGIN / _END / _VALUE
    std::int32_t index;
    double value;
  };
  static constexpr std::uint32_t kEditQueueSize = 512;

  // Main thread.
  bool Init();
  bool Activate(double rate, std::uint32_t minFrames, std::uint32_t maxFrames);
  void Deactivate();
  void OnMainThread();
  // Audio thread; takes only the plug-in lock; never allocates.
  clap_process_status Process(const clap_process* process) noexcept;
  // Audio thread while active, main thread while not; never allocates.
  void Flush(const clap_input_events* in, const clap_output_events* out) noexcept;
  // Plug-in lock held: the host's events apply, the plug-in's own changes
  // and the editor's edits go out.
  bool ApplyEvent(const clap_event_header* event) noexcept;
  void SendChanges(const clap_output_events* out) noexcept;
  void RenderPart(const clap_process* process, std::uint32_t from, std::uint32_t to) noexcept;

  // The parameter index behind a host's id, or -1.
  int IndexOf(clap_id id) const;
  bool IsStepped(int index) const;
  // A host's plain value as the parameter holds it: stepped values rounded,
  // the bypass on at one half and above, clamped to the range.
  double PlainFor(int index, double value) const;

  bool GetInfo(std::uint32_t position, clap_param_info* info);
  bool GetValue(clap_id id, double* value);
  bool ValueToText(clap_id id, double value, char* text, std::uint32_t capacity);
  bool TextToValue(clap_id id, const char* text, double* value);

  bool SaveState(const clap_ostream* stream);
  bool LoadState(const clap_istream* stream);

  std::uint32_t LatencyNow();
  // Main thread: tells the host of a latency it has not heard of yet, of
  // values a load moved, and of ranges that moved (a knob's value point).
  void TellHost();
  // Main thread: the ranges the host was given, as they stand now.
  void NoteRanges();
  bool RangesMoved();

  // The editor.
  bool GuiCreate(const char* api, bool floating);
  void GuiDestroy();
  bool GuiSize(std::uint32_t* width, std::uint32_t* height);
  bool GuiSetParent(const clap_window* window);
  void GuiTimer(clap_id timer);

  // The plug-in's VST host callback, answered from the instance.
  static std::intptr_t HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                    std::intptr_t value, void* ptr, float opt);
  std::intptr_t Answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr);
  void QueueEdit(std::uint16_t type, std::int32_t index);
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f);
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
  template <typename T>
  const T* HostExtension(const char* id) const;

  static IPlugCLAP* From(const clap_plugin* plugin);
  static const void* Extension(const clap_plugin* plugin, const char* id);

  clap_plugin plugin_{};
  const Binding& binding_;
  const clap_host* host_;
  const clap_host_params* hostParams_ = nullptr;
  const clap_host_latency* hostLatency_ = nullptr;
  const clap_host_gui* hostGui_ = nullptr;
  const clap_host_timer_support* hostTimer_ = nullptr;
  std::thread::id mainThread_;

  AEffect* effect_ = nullptr;
  IPlugVST* plug_ = nullptr;
  double sampleRate_ = 44100.0;
  int blockSize_ = 1024;
  bool active_ = false;
  std::atomic<bool> processing_{false};

  // The value the host last heard for each parameter id; audio thread while
  // active, main thread otherwise.
  std::vector<double> told_;
  // The range and default of each parameter id as the host last read them
  // (main thread); a move needs the host to read them all again, which it
  // may only while the plug-in is inactive.
  std::vector<std::array<double, 3>> ranges_;
  bool rangesPending_ = false;
  // The latency the host last learned (main thread).
  std::atomic<std::uint32_t> toldLatency_{0};
  // Work for the main thread, requested from any thread.
  std::atomic<bool> latencyPending_{false};
  std::atomic<bool> rescanPending_{false};

  // The editor's edits on their way to the host: a ring written by the
  // editor's thread, read by process or flush.
  std::array<EditEvent, kEditQueueSize> edits_{};
  std::atomic<std::uint32_t> editsWritten_{0};
  std::atomic<std::uint32_t> editsRead_{0};

  bool guiCreated_ = false;
  bool guiOpen_ = false;
  clap_id timer_ = CLAP_INVALID_ID;
};

}  // namespace tessaro
