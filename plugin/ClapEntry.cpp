// The CLAP library's one export, clap_entry, with a factory of one plug-in.
// The plug-in is built by the same entry point as in the VST library (linked
// in here, hidden), so both start alike.
#include <clap/clap.h>

#include <cstring>

#include "core/IPlugCLAP.h"
#include "plugin/Parameters.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

// The id is stored in hosts' sessions: never change it.
constexpr char kPluginId[] = "com.kest-audio.tessaro_v2";

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_LIMITER,
                                 CLAP_PLUGIN_FEATURE_MASTERING, CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const tessaro::IPlugCLAP::Binding kBinding = {
    {
        CLAP_VERSION_INIT,
        kPluginId,
        "Tessaro_v2",
        "Kest-Audio",
        "https://www.kest-audio.com/plugins/tessaro_v2",
        "",
        "",
        TESSARO_VERSION_TEXT,
        "A stereo mastering limiter",
        kFeatures,
    },
    &VSTPluginMain,
    tessaro::kBypass,
};

const clap_plugin_factory kFactory = {
    [](const clap_plugin_factory*) -> std::uint32_t { return 1; },
    [](const clap_plugin_factory*, std::uint32_t index) -> const clap_plugin_descriptor* {
      return index == 0 ? &kBinding.descriptor : nullptr;
    },
    [](const clap_plugin_factory*, const clap_host* host, const char* id) -> const clap_plugin* {
      if (!id || std::strcmp(id, kPluginId) != 0) return nullptr;
      return tessaro::IPlugCLAP::Create(kBinding, host);
    },
};

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    [] {},
    [](const char* id) -> const void* {
      return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    },
};
