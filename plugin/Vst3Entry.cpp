// The VST3 module's exports: GetPluginFactory with a factory of one class,
// and the module entry and exit (ModuleEntry/ModuleExit on Linux, the
// optional InitDll/ExitDll on Windows, where vst3.def names the exports).
// The plug-in is built by the same entry point as in the VST library
// (linked in, hidden), so both start alike.
#include "core/IPlugVST3.h"
#include "plugin/Parameters.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

// The class id is stored in hosts' sessions: never change it.
const tessaro::IPlugVST3::Binding kBinding = {
    {0x54, 0x65, 0x73, 0x73, 0x61, 0x72, 0x6F, 0x32, 0x4B, 0x65, 0x73, 0x74, 0x56, 0x53, 0x54, 0x33},
    "Tessaro_v2",
    "Kest-Audio",
    "https://www.kest-audio.com/plugins/tessaro_v2",
    TESSARO_VERSION_TEXT,
    "Fx|Dynamics|Mastering",
    &VSTPluginMain,
    tessaro::kBypass,
};

}  // namespace

#ifdef _WIN32
#define TESSARO_VST3_EXPORT
#else
#define TESSARO_VST3_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TESSARO_VST3_EXPORT v3_plugin_factory** GetPluginFactory() { return tessaro::IPlugVST3::Factory(kBinding); }

// Nothing to set up or tear down per module: instances carry everything.
#ifdef _WIN32
bool InitDll() { return true; }
bool ExitDll() { return true; }
#else
TESSARO_VST3_EXPORT bool ModuleEntry(void*) { return true; }
TESSARO_VST3_EXPORT bool ModuleExit() { return true; }
#endif
}
