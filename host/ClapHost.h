// Host side of the CLAP interface: loads a .clap library the way a DAW does
// (entry, factory, one instance), answers the host's side of the extensions
// a plug-in asks for, and wraps the plug-in's calls in typed ones. Used by
// the tests that drive a plug-in, beside the VST 2.4 host in VstHost.h.
//
// Threads: everything here is called on one thread, which plays the host's
// main thread and, between StartProcessing and StopProcessing, its audio
// thread too (the plug-in only sees the calls, not the threads).
#pragma once

#include <clap/clap.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::host {

// An event the plug-in sent to the host, from process or flush.
struct ClapOutEvent {
  std::uint16_t type = 0;  // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN, _GESTURE_END, ...
  std::uint32_t flags = 0;
  clap_id param = CLAP_INVALID_ID;
  double value = 0.0;
};

// How often the plug-in asked the host for something.
struct ClapRequests {
  int restart = 0;
  int process = 0;
  int callback = 0;
  int rescan = 0;
  std::uint32_t rescanFlags = 0;  // the flags of every rescan, or'ed
  int flush = 0;
  int latencyChanged = 0;
  int resize = 0;
  std::uint32_t resizeWidth = 0, resizeHeight = 0;
};

class ClapPlugin {
 public:
  // Loads the library, calls clap_entry's init (once per library, however
  // many instances are loaded; deinit goes with the last), takes the plug-in factory
  // and creates the plug-in with the given id (the first one when empty),
  // then initialises it. Null with *error filled when anything fails.
  static std::unique_ptr<ClapPlugin> Load(const std::string& path, std::string* error,
                                          const std::string& id = {});
  ~ClapPlugin();
  ClapPlugin(const ClapPlugin&) = delete;
  ClapPlugin& operator=(const ClapPlugin&) = delete;

  // The raw plug-in, for calls the wrapper below does not make.
  const clap_plugin* Raw() const { return plugin_; }
  const clap_plugin_descriptor& Descriptor() const { return *plugin_->desc; }
  template <typename T>
  const T* Extension(const char* id) const {
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }

  bool Activate(double rate, std::uint32_t maxFrames);
  void Deactivate();
  bool StartProcessing();
  void StopProcessing();
  bool Active() const { return active_; }

  // Parameters by position and by id; empty when the plug-in refuses.
  std::uint32_t ParamCount() const;
  std::optional<clap_param_info> ParamInfo(std::uint32_t position) const;
  std::optional<clap_param_info> ParamInfoById(clap_id id) const;
  std::optional<double> ParamValue(clap_id id) const;
  std::optional<std::string> ValueToText(clap_id id, double value) const;
  std::optional<double> TextToValue(clap_id id, const std::string& text) const;
  // A value change for the next process or flush call, at a frame of the
  // block (kept in time order).
  void QueueParam(clap_id id, double value, std::uint32_t time = 0);
  // params.flush with the queued changes.
  void Flush();

  // state.save / state.load. A save the plug-in refuses is empty. chunkSize
  // splits the stream's reads and writes (0: whatever the plug-in asks).
  std::optional<std::vector<std::uint8_t>> SaveState(std::size_t chunkSize = 0);
  bool LoadState(const std::vector<std::uint8_t>& bytes, std::size_t chunkSize = 0);

  std::uint32_t Latency() const;

  // One block, 32-bit or 64-bit, two channels in and out, with the queued
  // changes as input events.
  clap_process_status Process(float* const* inputs, float* const* outputs, std::uint32_t frames);
  clap_process_status ProcessDouble(double* const* inputs, double* const* outputs, std::uint32_t frames);

  // What the plug-in sent and asked for since the last Take.
  std::vector<ClapOutEvent> TakeOutEvents();
  ClapRequests& Requests() { return requests_; }
  // Calls on_main_thread when the plug-in asked for it, as a host's main
  // loop does; true when it did.
  bool RunMainThreadCallback();

  // The editor, as a host embeds it: gui.create for X11, set_parent with
  // the host's window; the host's timers run from RunTimers.
  bool CreateEditor();
  bool EditorSize(std::uint32_t* width, std::uint32_t* height);
  bool SetEditorParent(unsigned long x11Window);
  void DestroyEditor();
  // Calls on_timer for every timer the plug-in registered.
  void RunTimers();
  std::size_t TimerCount() const { return timers_.size(); }
  // The answer request_resize gives (true: accepted).
  bool acceptResize = true;

 private:
  ClapPlugin() = default;
  clap_process_status Run(const clap_audio_buffer& in, const clap_audio_buffer& out, std::uint32_t frames);
  static const void* HostExtension(const clap_host* host, const char* id);
  static ClapPlugin* From(const clap_host* host);

  void* library_ = nullptr;
  const clap_plugin_entry* entry_ = nullptr;
  const clap_plugin* plugin_ = nullptr;
  clap_host host_{};
  bool initialised_ = false;
  bool editorCreated_ = false;
  bool active_ = false;
  bool processing_ = false;
  std::int64_t steadyTime_ = 0;
  std::vector<clap_event_param_value> queued_;
  std::vector<ClapOutEvent> out_;
  ClapRequests requests_;
  bool callbackRequested_ = false;
  std::map<clap_id, std::uint32_t> timers_;
  clap_id nextTimer_ = 1;
};

}  // namespace tessaro::host
