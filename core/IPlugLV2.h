// The LV2 wrapper: one LV2 instance around the plug-in exactly as the VST
// entry point builds it. The plug-in's own host callback is answered here
// (an LV2 host has no use for it), set-up and audio go through the same
// effect record a VST host drives, and parameters and state go through the
// plug-in base the way the VST wrapper's setParameter and program chunks do.
// Nothing about sound or the state layout lives here.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/IPlugVST.h"
#include "core/vst2.h"

namespace tessaro {

// Where each port is: the host-visible parameters in parameter order, then
// the audio inputs, the audio outputs and the latency report.
struct IPlugLV2Ports {
  std::uint32_t params = 0;
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 0;

  std::uint32_t FirstInput() const { return params; }
  std::uint32_t FirstOutput() const { return params + inputs; }
  std::uint32_t Latency() const { return params + inputs + outputs; }
  std::uint32_t Count() const { return Latency() + 1; }
  static IPlugLV2Ports Of(const IPlugBase& plug);
};

// How a parameter shows itself on a control port.
enum class IPlugLV2PortKind { kContinuous, kInteger, kEnumeration, kToggle };
IPlugLV2PortKind PortKindOf(const IParameter& param);
// The port symbol: the name in lower case with '_' for anything else, made
// unique with the index where two parameters share a name.
std::string PortSymbolOf(const IPlugBase& plug, int index);

class IPlugLV2 {
 public:
  // The plug-in's VST entry point; the wrapper is its only caller.
  using VstEntry = AEffect* (*)(audioMasterCallback);

  // The descriptor a bundle's lv2_descriptor hands out, with what
  // instantiate needs to build the plug-in. The LV2 part comes first, so the
  // host's descriptor pointer leads back to the rest.
  struct Binding {
    LV2_Descriptor descriptor;
    VstEntry entry;
    const char* stateKey;  // the property the program chunk is stored under
  };
  static Binding Bind(const char* uri, const char* stateKey, VstEntry entry);

  // The editor as an X11 LV2 UI: the UI reaches the instance through the
  // host's instance-access feature, embeds the editor in the host's parent
  // window and pumps it from the host's idle calls; the editor's own
  // parameter changes go to the host through the UI's write function.
  static const LV2UI_Descriptor* UiDescriptor(const char* uri);

  ~IPlugLV2();
  IPlugLV2(const IPlugLV2&) = delete;
  IPlugLV2& operator=(const IPlugLV2&) = delete;

 private:
  IPlugLV2(const Binding& binding, const LV2_Feature* const* features);
  // Null, with one logged line, when the host lacks a required feature or
  // the plug-in cannot be built.
  static IPlugLV2* Create(const Binding& binding, double rate, const LV2_Feature* const* features);
  bool Start(double rate);

  // Host thread ("instantiation" class): set-up, no audio running.
  void ConnectPort(std::uint32_t port, void* data);
  void Activate();
  void Deactivate();
  // Audio thread; takes only the plug-in lock; never allocates.
  void Run(std::uint32_t frames) noexcept;
  // Any thread, beside the audio thread; allocates (the chunk).
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  // Host thread, no audio running; allocates.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);
  // The control ports that moved since the last run reach the plug-in as a
  // host's parameter change; plug-in lock held.
  void ApplyControlPorts() noexcept;
  // The program chunk as effGetChunk hands it out; empty when there is none.
  std::vector<std::uint8_t> ProgramChunk();
  bool LoadProgramChunk(const void* data, std::size_t size);
  void Log(const char* text) const;

  static LV2_Handle LV2Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                                   const LV2_Feature* const* features);
  static void LV2ConnectPort(LV2_Handle instance, std::uint32_t port, void* data);
  static void LV2Activate(LV2_Handle instance);
  static void LV2Run(LV2_Handle instance, std::uint32_t frames);
  static void LV2Deactivate(LV2_Handle instance);
  static void LV2Cleanup(LV2_Handle instance);
  static const void* LV2ExtensionData(const char* uri);
  static LV2_State_Status LV2Save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                                  std::uint32_t flags, const LV2_Feature* const* features);
  static LV2_State_Status LV2Restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                     LV2_State_Handle handle, std::uint32_t flags,
                                     const LV2_Feature* const* features);
  // The plug-in's host callback: what an LV2 host can tell it, answered
  // from the instance; everything else is refused.
  static std::intptr_t HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                    std::intptr_t value, void* ptr, float opt);
  std::intptr_t Answer(std::int32_t opcode, std::int32_t index, void* ptr);
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f);

  // The UI side; UI thread.
  struct UiLink {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* resize = nullptr;
    std::thread::id thread;
  };
  static LV2UI_Handle UiInstantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundle,
                                    LV2UI_Write_Function write, LV2UI_Controller controller,
                                    LV2UI_Widget* widget, const LV2_Feature* const* features);
  static void UiCleanup(LV2UI_Handle ui);
  static void UiPortEvent(LV2UI_Handle ui, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                          const void* buffer);
  static int UiIdle(LV2UI_Handle ui);
  static const void* UiExtensionData(const char* uri);
  // The editor's change of a host-visible parameter, as a port value.
  void EditorChanged(std::int32_t index, float normalised);

  const Binding& binding_;
  UiLink ui_;
  bool uiOpen_ = false;
  LV2_URID_Map* map_ = nullptr;
  LV2_Log_Log* log_ = nullptr;
  LV2_URID chunkType_ = 0;
  LV2_URID stateKey_ = 0;
  LV2_URID logError_ = 0;
  int blockSize_ = 1024;
  double sampleRate_ = 44100.0;

  AEffect* effect_ = nullptr;
  IPlugVST* plug_ = nullptr;
  IPlugLV2Ports ports_;
  std::vector<const float*> controls_;
  // The value each control port held at the last run (NaN never counts).
  std::vector<float> seen_;
  std::vector<float*> audio_;  // inputs, then outputs
  float* latency_ = nullptr;
};

}  // namespace tessaro
