// A host that calls out of order, passes null or nonsense, or asks for what
// the plug-in does not have gets a refusal and no crash, and the plug-in
// goes on working afterwards.
#include <dlfcn.h>

#include "tests/clap/ClapFixture.h"

namespace tessaro::testing {
namespace {

// The library's entry and factory, taken by hand.
struct Library {
  // Member initialisers run in declaration order, so the library is opened before clap_entry is
  // looked up in it, and both before the constructor body runs; a failed dlopen leaves entry null.
  void* handle = dlopen(TESSARO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
  const clap_plugin_entry* entry =
      handle ? static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry")) : nullptr;
  const clap_plugin_factory* factory = nullptr;
  Library() {
    // If the entry is missing or its init refuses, factory stays null, and each test stops at its
    // ASSERT_NE before using it.
    if (!entry || !entry->init(TESSARO_CLAP_PATH)) return;
    factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  }
  ~Library() {
    // The entry is released before the library is unloaded, since its deinit is code inside that
    // library.
    if (entry) entry->deinit();
    if (handle) dlclose(handle);
  }
};

// A host with nothing but the required callbacks.
const clap_host kBareHost = {
    CLAP_VERSION_INIT,
    nullptr,
    "bare",
    "",
    "",
    "0",
    [](const clap_host*, const char*) -> const void* { return nullptr; },
    [](const clap_host*) {},
    [](const clap_host*) {},
    [](const clap_host*) {},
};

// One block of silence, with the same zero buffer as both input channels; with withOutput false no
// output port is passed, so the plug-in has nowhere to write.
clap_process_status ProcessSilence(const clap_plugin* plugin, std::uint32_t frames, bool withOutput = true) {
  std::vector<float> zeros(frames), l(frames), r(frames);
  float* ins[] = {zeros.data(), zeros.data()};
  float* outs[] = {l.data(), r.data()};
  clap_audio_buffer in{}, out{};
  in.data32 = ins;
  in.channel_count = 2;
  out.data32 = outs;
  out.channel_count = 2;
  clap_process process{};
  process.frames_count = frames;
  process.audio_inputs = &in;
  process.audio_inputs_count = 1;
  process.audio_outputs = withOutput ? &out : nullptr;
  process.audio_outputs_count = withOutput ? 1 : 0;
  return plugin->process(plugin, &process);
}

// Each call differs from a valid one in a single argument: an unknown or null factory id,
// descriptor index 1 when the count is 1, a null host, a null or foreign plug-in id, a host
// missing request_callback, or an older host version; each must return null, not crash.
TEST(ClapHostile, TheFactoryRefusesWhatItCannotServe) {
  Library lib;
  ASSERT_NE(lib.factory, nullptr);
  EXPECT_EQ(lib.entry->get_factory("clap.no-such-factory"), nullptr);
  EXPECT_EQ(lib.entry->get_factory(nullptr), nullptr);
  EXPECT_EQ(lib.factory->get_plugin_count(lib.factory), 1u);
  EXPECT_EQ(lib.factory->get_plugin_descriptor(lib.factory, 1), nullptr);
  const char* id = lib.factory->get_plugin_descriptor(lib.factory, 0)->id;
  EXPECT_EQ(lib.factory->create_plugin(lib.factory, nullptr, id), nullptr);
  EXPECT_EQ(lib.factory->create_plugin(lib.factory, &kBareHost, nullptr), nullptr);
  EXPECT_EQ(lib.factory->create_plugin(lib.factory, &kBareHost, "com.example.other"), nullptr);
  clap_host incomplete = kBareHost;
  incomplete.request_callback = nullptr;
  EXPECT_EQ(lib.factory->create_plugin(lib.factory, &incomplete, id), nullptr);
  clap_host draft = kBareHost;
  draft.clap_version = {0, 26, 0};  // before the stable ABI
  EXPECT_EQ(lib.factory->create_plugin(lib.factory, &draft, id), nullptr);
}

// Every call below comes at a moment the plug-in cannot serve it; each is
// refused, and the plug-in then starts and processes normally. The host
// offers no extensions at all.
TEST(ClapHostile, CallsOutOfOrderAreRefused) {
  UseFloatDither(false);
  Library lib;
  ASSERT_NE(lib.factory, nullptr);
  const clap_plugin* p = lib.factory->create_plugin(lib.factory, &kBareHost,
                                                    lib.factory->get_plugin_descriptor(lib.factory, 0)->id);
  ASSERT_NE(p, nullptr);
  // The extensions are taken before init, and each call on them before init must refuse or do
  // nothing.
  const auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
  const auto* state = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
  const auto* gui = static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI));
  const auto* latency = static_cast<const clap_plugin_latency*>(p->get_extension(p, CLAP_EXT_LATENCY));
  ASSERT_TRUE(params && state && gui && latency);
  EXPECT_EQ(p->get_extension(p, "clap.no-such-extension"), nullptr);
  EXPECT_EQ(p->get_extension(p, nullptr), nullptr);

  // Before init.
  EXPECT_FALSE(p->activate(p, 44100.0, 1, 512));
  EXPECT_FALSE(p->start_processing(p));
  EXPECT_EQ(ProcessSilence(p, 64), CLAP_PROCESS_ERROR);
  EXPECT_EQ(params->count(p), 0u);
  clap_param_info info{};
  EXPECT_FALSE(params->get_info(p, 0, &info));
  double value = 0.0;
  EXPECT_FALSE(params->get_value(p, 0, &value));
  // Null event lists here, and a null stream on the next line, must be returned from without
  // touching them.
  params->flush(p, nullptr, nullptr);
  EXPECT_FALSE(state->save(p, nullptr));
  EXPECT_EQ(latency->get(p), 0u);
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, false));
  p->on_main_thread(p);

  // ASSERT because every later step needs an initialised instance.
  ASSERT_TRUE(p->init(p));
  EXPECT_FALSE(p->init(p)) << "a second init";
  // Initialised, not active.
  EXPECT_FALSE(p->start_processing(p));
  EXPECT_EQ(ProcessSilence(p, 64), CLAP_PROCESS_ERROR);
  EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
  // Deactivating an instance that was never activated must be harmless.
  p->deactivate(p);
  // A zero or NaN sample rate, or a maximum block of zero frames, is refused before the real
  // activation further down.
  EXPECT_FALSE(p->activate(p, 0.0, 1, 512));
  EXPECT_FALSE(p->activate(p, std::nan(""), 1, 512));
  EXPECT_FALSE(p->activate(p, 44100.0, 1, 0));
  // Nonsense arguments.
  EXPECT_FALSE(params->get_info(p, 19, &info));
  // Index 19 above is one past the bypass, the last of kHostParams + 1 = 19 parameters; here the
  // index is valid but the output pointer is null.
  EXPECT_FALSE(params->get_info(p, 0, nullptr));
  EXPECT_FALSE(params->get_value(p, 19, &value));
  EXPECT_FALSE(params->get_value(p, 0, nullptr));
  char text[64];
  EXPECT_FALSE(params->value_to_text(p, 0, 1.0, nullptr, 64));
  // A zero-sized buffer is refused even with a valid id and value.
  EXPECT_FALSE(params->value_to_text(p, 0, 1.0, text, 0));
  EXPECT_FALSE(params->value_to_text(p, 99, 1.0, text, sizeof text));
  EXPECT_FALSE(params->text_to_value(p, 0, nullptr, &value));
  EXPECT_FALSE(params->text_to_value(p, 0, "1", nullptr));
  EXPECT_FALSE(state->save(p, nullptr));
  EXPECT_FALSE(state->load(p, nullptr));
  // A stream with no write callback cannot take the state.
  clap_ostream noWrite{};
  EXPECT_FALSE(state->save(p, &noWrite));
  // The editor: only embedded X11, only after create, only with a window,
  // and not at all without the host's timer to pump it.
  EXPECT_FALSE(gui->is_api_supported(p, CLAP_WINDOW_API_WIN32, false));
  EXPECT_FALSE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, true));
  clap_window window{};
  window.api = CLAP_WINDOW_API_X11;
  // A nonzero window id, but no editor has been created, so set_parent must refuse it.
  window.x11 = 1;
  EXPECT_FALSE(gui->set_parent(p, &window));
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_COCOA, false));
  // kBareHost's get_extension returns null for every id, so the plug-in finds no timer-support
  // extension and refuses the X11 editor.
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, false)) << "no timer-support from this host";
  EXPECT_FALSE(gui->set_parent(p, nullptr));
  std::uint32_t w = 0, h = 0;
  EXPECT_FALSE(gui->get_size(p, &w, &h));
  // Destroying an editor that was never created must be a no-op.
  gui->destroy(p);

  // Active: a second activation, processing before start.
  ASSERT_TRUE(p->activate(p, 44100.0, 1, 512));
  // A second activation is refused even at a different rate.
  EXPECT_FALSE(p->activate(p, 48000.0, 1, 512));
  EXPECT_EQ(ProcessSilence(p, 64), CLAP_PROCESS_ERROR);
  ASSERT_TRUE(p->start_processing(p));
  EXPECT_EQ(ProcessSilence(p, 64, false), CLAP_PROCESS_ERROR) << "nowhere to write";
  EXPECT_EQ(ProcessSilence(p, 0, false), CLAP_PROCESS_CONTINUE) << "no frames need no buffers";
  // Events with ids, spaces and sizes the plug-in does not know.
  std::vector<clap_event_param_value> odd(4);
  // The vector value-initialises each event, so space_id and param_id start at 0, the core space
  // and kInputTrim; each event below then spoils one field.
  for (auto& e : odd) {
    e.header.size = sizeof e;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.value = 1.0;
  }
  odd[0].param_id = 999;
  odd[1].header.space_id = 7;
  odd[2].header.size = 4;
  odd[3].header.time = 100000;  // past the block
  odd[3].param_id = kAmount;
  // Nine lies inside Amount's range of 0 to 36; flush has no block length, so the time past the
  // block does not keep this event from applying, as the check below expects.
  odd[3].value = 9.0;
  // The callbacks receive only the clap_input_events, so the vector is reached through its ctx
  // pointer.
  struct List {
    std::vector<clap_event_param_value>* events;
  } list{&odd};
  clap_input_events in{&list,
                       [](const clap_input_events* l) {
                         return static_cast<std::uint32_t>(static_cast<List*>(l->ctx)->events->size());
                       },
                       [](const clap_input_events* l, std::uint32_t i) -> const clap_event_header* {
                         // The header is the first member of the event, so the plug-in can reach
                         // the whole event from it.
                         return &(*static_cast<List*>(l->ctx)->events)[i].header;
                       }};
  params->flush(p, &in, nullptr);
  ASSERT_TRUE(params->get_value(p, kAmount, &value));
  EXPECT_EQ(value, 9.0) << "the one event that makes sense applies";
  // After every refused event, a 256-frame block still processes normally.
  EXPECT_EQ(ProcessSilence(p, 256), CLAP_PROCESS_CONTINUE);
  p->stop_processing(p);
  // Stopping leaves the instance active but not processing, where process fails again.
  EXPECT_EQ(ProcessSilence(p, 64), CLAP_PROCESS_ERROR) << "stopped";
  p->deactivate(p);
  // Destroy comes after deactivate, the order a host must keep.
  p->destroy(p);
}

}  // namespace
}  // namespace tessaro::testing
