// A host that calls out of order, passes null or nonsense, asks for
// interfaces the plug-in does not have or holds its references wrongly
// gets a refusal and no crash, and the plug-in goes on working afterwards;
// a plug-in unloaded gives back every reference it took.
#include <dlfcn.h>

#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

// The module's factory and class, taken by hand.
struct Module {
  void* handle = dlopen(TESSARO_VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  v3_plugin_factory** factory = nullptr;
  v3_class_info info{};
  Module() {
    auto get =
        handle ? reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(handle, "GetPluginFactory")) : nullptr;
    factory = get ? get() : nullptr;
    if (factory) v3_cpp_obj(factory)->get_class_info(factory, 0, &info);
  }
  ~Module() {
    if (factory) v3_cpp_obj_unref(factory);
    if (handle) dlclose(handle);
  }
  v3_component** Create() {
    void* out = nullptr;
    v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &out);
    return static_cast<v3_component**>(out);
  }
};

// The FUnknown at the head of every interface's table.
template <typename T>
v3_funknown* Unknown(T** object) {
  return static_cast<v3_funknown*>(static_cast<void*>(*object));
}

template <typename T>
T** Query(v3_component** c, const v3_tuid iid) {
  T** out = nullptr;
  return v3_cpp_obj_query_interface(c, iid, &out) == V3_OK ? out : nullptr;
}

v3_result ProcessSilence(v3_audio_processor** a, std::int32_t frames, std::int32_t size = V3_SAMPLE_32,
                         bool withOutput = true) {
  std::vector<float> zeros(static_cast<std::size_t>(std::max(frames, 1))), l(zeros.size()), r(zeros.size());
  float* ins[] = {zeros.data(), zeros.data()};
  float* outs[] = {l.data(), r.data()};
  v3_audio_bus_buffers in{}, out{};
  in.num_channels = out.num_channels = 2;
  in.channel_buffers_32 = ins;
  out.channel_buffers_32 = outs;
  v3_process_data data{};
  data.symbolic_sample_size = size;
  data.nframes = frames;
  data.num_input_buses = 1;
  data.inputs = &in;
  data.num_output_buses = withOutput ? 1 : 0;
  data.outputs = withOutput ? &out : nullptr;
  return v3_cpp_obj(a)->process(a, &data);
}

TEST(Vst3Hostile, TheFactoryRefusesWhatItCannotServe) {
  Module module;
  ASSERT_NE(module.factory, nullptr);
  v3_plugin_factory* f = v3_cpp_obj(module.factory);
  void* out = reinterpret_cast<void*>(1);
  const v3_tuid foreign = V3_ID(0x12345678, 0x9ABCDEF0, 0x12345678, 0x9ABCDEF0);
  EXPECT_EQ(f->create_instance(module.factory, foreign, v3_component_iid, &out), V3_NO_INTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->create_instance(module.factory, module.info.class_id, foreign, &out), V3_NO_INTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(f->create_instance(module.factory, module.info.class_id, v3_component_iid, nullptr),
            V3_INVALID_ARG);
  EXPECT_EQ(f->get_class_info(module.factory, 1, &module.info), V3_INVALID_ARG);
  EXPECT_EQ(f->get_class_info(module.factory, 0, nullptr), V3_INVALID_ARG);
  void* unknown = reinterpret_cast<void*>(1);
  EXPECT_EQ(Unknown(module.factory)->query_interface(module.factory, foreign, &unknown), V3_NO_INTERFACE);
  EXPECT_EQ(unknown, nullptr);
}

// Every call a host may make on an object it never initialised.
TEST(Vst3Hostile, AnObjectNotInitialisedRefusesEverything) {
  Module module;
  v3_component** c = module.Create();
  ASSERT_NE(c, nullptr);
  auto** a = Query<v3_audio_processor>(c, v3_audio_processor_iid);
  auto** e = Query<v3_edit_controller>(c, v3_edit_controller_iid);
  ASSERT_TRUE(a && e);
  EXPECT_NE(v3_cpp_obj(c)->set_active(c, 1), V3_OK);
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 512, 44100.0};
  EXPECT_NE(v3_cpp_obj(a)->setup_processing(a, &setup), V3_OK);
  EXPECT_NE(v3_cpp_obj(a)->set_processing(a, 1), V3_OK);
  EXPECT_NE(ProcessSilence(a, 64), V3_OK);
  EXPECT_NE(v3_cpp_obj(c)->get_state(c, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(c)->set_state(c, nullptr), V3_OK);
  EXPECT_EQ(v3_cpp_obj(e)->get_parameter_count(e), 0);
  v3_param_info info{};
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_info(e, 0, &info), V3_OK);
  EXPECT_NE(v3_cpp_obj(e)->set_parameter_normalised(e, 1, 0.5), V3_OK);
  EXPECT_EQ(v3_cpp_obj(e)->create_view(e, "editor"), nullptr);
  EXPECT_EQ(v3_cpp_obj(a)->get_latency_samples(a), 0u);
  EXPECT_NE(v3_cpp_obj_terminate(c), V3_OK);
  v3_cpp_obj_unref(e);
  v3_cpp_obj_unref(a);
  EXPECT_EQ(v3_cpp_obj_unref(c), 0u) << "the last reference goes with the object";
}

// Out of order, null and nonsense on an initialised object: each refused,
// and the object still renders afterwards.
TEST(Vst3Hostile, CallsOutOfOrderOrWithNonsenseAreRefused) {
  UseFloatDither(false);
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  v3_component** c = p->Component();
  v3_audio_processor** a = p->Processor();
  v3_edit_controller** e = p->Controller();
  // Unknown interfaces and bad queries.
  const v3_tuid foreign = V3_ID(0x0BADF00D, 0x0BADF00D, 0x0BADF00D, 0x0BADF00D);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(Unknown(c)->query_interface(c, foreign, &out), V3_NO_INTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Unknown(c)->query_interface(c, foreign, nullptr), V3_INVALID_ARG);
  EXPECT_EQ(Unknown(c)->query_interface(c, nullptr, &out), V3_NO_INTERFACE);
  // Processing before activation, and activation with nonsense set-ups.
  EXPECT_NE(ProcessSilence(a, 64), V3_OK);
  EXPECT_NE(v3_cpp_obj(a)->set_processing(a, 1), V3_OK);
  const v3_process_setup bad[] = {{V3_REALTIME, V3_SAMPLE_32, 512, 0.0},
                                  {V3_REALTIME, V3_SAMPLE_32, 512, std::nan("")},
                                  {V3_REALTIME, V3_SAMPLE_32, 0, 44100.0},
                                  {V3_REALTIME, 7, 512, 44100.0}};
  for (v3_process_setup setup : bad) EXPECT_NE(v3_cpp_obj(a)->setup_processing(a, &setup), V3_OK);
  EXPECT_NE(v3_cpp_obj(a)->setup_processing(a, nullptr), V3_OK);
  // Null pointers everywhere a host passes one.
  EXPECT_NE(v3_cpp_obj(c)->get_state(c, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(c)->set_state(c, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(e)->set_component_state(e, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_info(e, 0, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(c)->get_bus_info(c, V3_AUDIO, V3_INPUT, 0, nullptr), V3_OK);
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_string_for_value(e, kAmount, 0.5, nullptr), V3_OK);
  double value = 0.0;
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_value_for_string(e, kAmount, nullptr, &value), V3_OK);
  int16_t text[] = {'1', '2', 0};
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_value_for_string(e, kAmount, text, nullptr), V3_OK);
  int16_t unterminated[128];
  std::fill(std::begin(unterminated), std::end(unterminated), int16_t{'1'});
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_value_for_string(e, kAmount, unterminated, &value), V3_OK);
  int16_t wide[] = {0x4e00, 0};
  EXPECT_NE(v3_cpp_obj(e)->get_parameter_value_for_string(e, kAmount, wide, &value), V3_OK);
  EXPECT_EQ(v3_cpp_obj(e)->create_view(e, "something else"), nullptr);
  EXPECT_EQ(v3_cpp_obj(e)->create_view(e, nullptr), nullptr);
  // Active: a new set-up is refused until deactivated; broken blocks are refused.
  ASSERT_TRUE(p->Activate(44100.0, 512));
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 256, 48000.0};
  EXPECT_NE(v3_cpp_obj(a)->setup_processing(a, &setup), V3_OK);
  EXPECT_NE(v3_cpp_obj(a)->process(a, nullptr), V3_OK);
  EXPECT_NE(ProcessSilence(a, -5), V3_OK);
  EXPECT_NE(ProcessSilence(a, 64, 5), V3_OK);
  EXPECT_NE(ProcessSilence(a, 64, V3_SAMPLE_32, false), V3_OK);
  // A second initialise of the same object (a host that takes the
  // controller for an object of its own) changes nothing.
  EXPECT_EQ(v3_cpp_obj_initialize(e, p->Context()), V3_OK);
  EXPECT_EQ(v3_cpp_obj_terminate(e), V3_OK);
  // And it still works: it sounds as a fresh instance does.
  const Stereo in = LoudSignal(44100.0, 0.2);
  Vst3Rig reference;
  ASSERT_TRUE(reference.Loaded());
  Vst3Rig survivor(std::move(p));
  EXPECT_EQ(DifferingSamples(survivor.Process(in, 512), reference.Process(in, 512)), 0u);
}

// Every reference the plug-in takes on the host's objects (the context, the
// component handler, the run loop, the editor's frame) it gives back by
// the time it is terminated.
TEST(Vst3Hostile, AnUnloadedPluginHoldsNoReferences) {
  UseFloatDither(false);
  auto p = LoadVst3();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Activate(44100.0, 512));
  EXPECT_GT(p->HeldReferences(), 0) << "the handler and the run loop at least";
  std::vector<std::uint8_t> state = p->SaveState().value_or(std::vector<std::uint8_t>{});
  EXPECT_TRUE(p->LoadState(state));
  p->Unload();
  EXPECT_EQ(p->HeldReferences(), 0);
}

}  // namespace
}  // namespace tessaro::testing
