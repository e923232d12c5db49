// One face for a loaded plug-in of any format the command-line host drives:
// VST 2.4 (host::Plugin), CLAP (host::ClapPlugin) and VST3
// (host::Vst3Plugin). It speaks the VST 2.4 host's vocabulary, which the
// commands were written in: parameters by index with normalised values,
// programs by number, the program state as bytes, a suspend/resume cycle.
// The adapters map that onto each format's own calls; the format hosts stay
// as they are for the tests that drive a format directly.
//
// Threads: as a DAW does, everything on one thread except ProcessFloat and
// ProcessDouble, which may run on an audio thread of their own between
// Resume and Suspend while the first thread only idles the editor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/VstHost.h"

namespace tessaro::host {

enum class PluginFormat { kVst2, kClap, kVst3 };

// The format a path names: a .clap file is CLAP; a .vst3 bundle folder, or
// the library inside one (.../X.vst3/Contents/<arch>/X.so), is VST3;
// anything else is taken for a VST 2.4 library.
PluginFormat FormatOfPath(const std::string& path);
// "VST 2.4", "CLAP", "VST3".
const char* FormatName(PluginFormat format);

class AnyPlugin {
 public:
  // Loads path in the format it names and creates one instance, not yet
  // started. options gives the rate and block size Start uses and, for
  // VST 2.4, what the host callback answers. Null with *error filled when
  // anything fails.
  static std::unique_ptr<AnyPlugin> Load(const std::string& path, const HostOptions& options,
                                         std::string* error);
  virtual ~AnyPlugin() = default;
  AnyPlugin(const AnyPlugin&) = delete;
  AnyPlugin& operator=(const AnyPlugin&) = delete;

  virtual PluginFormat Format() const = 0;
  // The VST 2.4 host under this one; null for the other formats.
  virtual Plugin* Vst2() { return nullptr; }

  // Identity. Id is the format's own: the four characters of a VST unique
  // ID, a CLAP plug-in id, a VST3 class id in hex.
  virtual std::string EffectName() = 0;
  virtual std::string VendorString() = 0;
  virtual std::string ProductString() = 0;
  virtual std::string VersionText() = 0;
  virtual std::string IdText() = 0;
  // What only this format declares, as (label, text) lines for a report.
  virtual std::vector<std::pair<std::string, std::string>> FormatDetails() = 0;

  virtual std::int32_t NumInputs() const = 0;
  virtual std::int32_t NumOutputs() const = 0;
  virtual std::int32_t Latency() const = 0;
  virtual bool CanProcessFloat() const = 0;
  virtual bool CanProcessDouble() const = 0;
  virtual bool HasState() const = 0;
  virtual bool HasEditor() const = 0;

  // Host start-up: Open, the rate and block size Load was given, Resume.
  virtual void Start() = 0;
  virtual void Open() = 0;
  virtual void SetSampleRate(double rate) = 0;
  virtual void SetBlockSize(std::int32_t frames) = 0;
  // Which process call follows Resume; a VST3 plug-in is set up for one
  // sample size at a time. 32-bit until told otherwise.
  virtual void SetDoublePrecision(bool doubles) = 0;
  virtual void Resume() = 0;
  virtual void Suspend() = 0;

  // Parameters the user sets, by index: the host's own bypass and program
  // parameters of CLAP and VST3 are not among them (programs are below).
  virtual std::int32_t NumParams() const = 0;
  virtual std::string ParamName(std::int32_t index) = 0;
  virtual std::string ParamDisplay(std::int32_t index) = 0;
  virtual std::string ParamLabel(std::int32_t index) = 0;
  virtual bool CanBeAutomated(std::int32_t index) = 0;
  // Normalised, 0 to 1 over the parameter's range.
  virtual float GetParameter(std::int32_t index) = 0;
  virtual void SetParameter(std::int32_t index, float normalised) = 0;
  // The plug-in's own text parser; false when it does not take the text.
  virtual bool String2Parameter(std::int32_t index, const std::string& text) = 0;

  virtual std::int32_t NumPrograms() const = 0;
  virtual std::int32_t Program() = 0;
  virtual void SetProgram(std::int32_t index) = 0;
  virtual std::string ProgramName() = 0;
  // False (and an empty name) when the plug-in gives none.
  virtual bool ProgramNameIndexed(std::int32_t index, std::string* name) = 0;

  // The current program's state as the plug-in hands it out (empty when it
  // gives none), and such a state loaded back (false when refused).
  virtual std::vector<std::uint8_t> GetState() = 0;
  virtual bool SetState(const std::vector<std::uint8_t>& bytes) = 0;

  // NumInputs() and NumOutputs() channels.
  virtual void ProcessFloat(float** inputs, float** outputs, std::int32_t frames) = 0;
  virtual void ProcessDouble(double** inputs, double** outputs, std::int32_t frames) = 0;

  // The editor embedded in a host window (an X11 window id). EditorRect may
  // come before OpenEditor; false when the plug-in gives no size yet.
  // IdleEditor runs the editor's timers and whatever it asked the host's
  // main loop for; call it often, on the thread that opened it.
  virtual bool EditorRect(int* width, int* height) = 0;
  virtual bool OpenEditor(std::uintptr_t parentWindow) = 0;
  virtual void IdleEditor() = 0;
  virtual void CloseEditor() = 0;
  // The plug-in asked for its window to take this size; the answer says
  // whether the host did. Called on the editor's thread, or (VST 2.4) on
  // whatever thread the plug-in asked from.
  std::function<bool(int width, int height)> onSizeWindow;

 protected:
  AnyPlugin() = default;
};

// The adapters, for Load and for tests that want one format for sure.
std::unique_ptr<AnyPlugin> LoadVst2(const std::string& path, const HostOptions& options, std::string* error);
std::unique_ptr<AnyPlugin> LoadClap(const std::string& path, const HostOptions& options, std::string* error);
std::unique_ptr<AnyPlugin> LoadVst3(const std::string& path, const HostOptions& options, std::string* error);

}  // namespace tessaro::host
