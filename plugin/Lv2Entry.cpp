// The LV2 library's two exports, the plug-in and its editor as a UI. The plug-in is built by the same entry point
// as in the VST library (linked in here, hidden), so both start alike.
#include <cstdint>

#include "core/IPlugLV2.h"
#include "plugin/Tessaro_v2Lv2.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

const tessaro::IPlugLV2::Binding kBinding =
    tessaro::IPlugLV2::Bind(tessaro::lv2::kPluginUri, tessaro::lv2::kStateKey, &VSTPluginMain);

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &kBinding.descriptor : nullptr;
}

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index) {
  return index == 0 ? tessaro::IPlugLV2::UiDescriptor(tessaro::lv2::kUiUri) : nullptr;
}
