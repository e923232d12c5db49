// The LV2 state: the program chunk the VST build writes, restored into a
// fresh instance with the same sound; a missing, short or broken one leaves
// the settings alone; and the factory programs as the bundle's presets.
#include "tests/lv2/Lv2Fixture.h"

namespace tessaro::testing {
namespace {

// Away from every default, so that a lost setting shows.
const std::pair<int, float> kSettings[] = {
    {0, 1.7f}, {1, 11.25f}, {2, -0.9f}, {3, 2}, {9, 3}, {10, 1}, {11, 1}, {15, 6}, {16, 33.3f}, {17, 71.9f},
};

// lilv's way of handing a host a port value from a state.
void SetPort(const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t type) {
  auto& p = *static_cast<Lv2Plugin*>(user);
  if (size == sizeof(float) && type == p.Urid(LV2_ATOM__Float)) p.Port(symbol) = *static_cast<const float*>(value);
}

void Configure(Lv2Plugin& p) {
  for (const auto& [port, value] : kSettings) p.Port(static_cast<std::uint32_t>(port)) = value;
  p.Apply();
}

Stereo Material() {
  Stereo s = Silence(Frames(44100.0, 0.5));  // past the fades a load or a change starts
  s.Append(Mix(Frames(44100.0, 1.0), 44100.0, 0.95, 3));
  return s;
}

TEST(Lv2State, IsTheVstProgramChunkAndSoundsTheSameInAFreshInstance) {
  UseFloatDither(false);
  Lv2Plugin saved;
  ASSERT_NE(saved.Instance(), nullptr);
  Configure(saved);
  const Bytes chunk = saved.SaveChunk();
  ASSERT_FALSE(chunk.empty());

  // The same bytes as the VST build's program chunk with the same settings.
  VstPlugin vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  for (const auto& [port, value] : kSettings) ASSERT_TRUE(vst.Set(port, value));
  EXPECT_EQ(chunk, vst.Plugin().GetChunk(true));

  // Into a fresh instance the way hosts do it (lilv): the port values and
  // the state from the saved instance, then the state and the port values.
  Lv2World& w = Lv2World::Get();
  LilvState* state = lilv_state_new_from_instance(
      w.plugin, saved.Instance(), w.map.Feature(), nullptr, nullptr, nullptr, nullptr,
      [](const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) -> const void* {
        auto& p = *static_cast<Lv2Plugin*>(user);
        *size = sizeof(float);
        *type = p.Urid(LV2_ATOM__Float);
        return &p.Port(symbol);
      },
      &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(state, nullptr);
  Lv2Plugin restored;
  ASSERT_NE(restored.Instance(), nullptr);
  lilv_state_restore(state, restored.Instance(), &SetPort, &restored, 0, nullptr);
  lilv_state_free(state);
  const Stereo in = Material();
  const Stereo a = saved.Process(in);
  const Stereo b = restored.Process(in);
  EXPECT_EQ(restored.Latency(), saved.Latency());
  EXPECT_EQ(DifferingSamples(a, b), 0u) << "max difference " << MaxDifference(a, b);
  EXPECT_EQ(restored.SaveChunk(), chunk);
}

// After a restore the ports count again from the state's values: a port the
// host leaves elsewhere is its own setting and wins at the next run, the
// others keep what the state brought.
TEST(Lv2State, PortsLeftElsewhereWinOverTheRestoredValuesAtTheNextRun) {
  UseFloatDither(false);
  Lv2Plugin saved;
  ASSERT_NE(saved.Instance(), nullptr);
  Configure(saved);
  const Bytes chunk = saved.SaveChunk();
  Lv2Plugin restored;
  ASSERT_NE(restored.Instance(), nullptr);
  for (const auto& [port, value] : kSettings) restored.Port(static_cast<std::uint32_t>(port)) = value;
  restored.Port(1) = 0.0f;  // the host's own Amount
  ASSERT_EQ(restored.RestoreChunk(chunk), LV2_STATE_SUCCESS);
  EXPECT_EQ(ParamsOf(restored.SaveChunk())[1], 11.25) << "the restore itself sets the state's value";
  restored.Apply();
  const std::vector<double> values = ParamsOf(restored.SaveChunk());
  EXPECT_EQ(values[1], 0.0);
  for (const auto& [port, value] : kSettings) {
    if (port != 1) {
      EXPECT_EQ(values[static_cast<std::size_t>(port)], static_cast<double>(value)) << port;
    }
  }
}

TEST(Lv2State, AMissingShortOrBrokenStateLeavesTheSettingsAsTheyWere) {
  UseFloatDither(false);
  Lv2Plugin p;
  ASSERT_NE(p.Instance(), nullptr);
  Configure(p);
  const Bytes good = p.SaveChunk();
  ASSERT_GT(good.size(), 300u);
  const LV2_URID chunkType = p.Urid(LV2_ATOM__Chunk);

  auto cut = [&good](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  // A state of other settings, cut short inside its parameter values: the
  // reader has applied half of them by the time it runs out.
  Lv2Plugin other;
  ASSERT_NE(other.Instance(), nullptr);
  other.Port(1) = 30.0f;
  other.Port(15) = 2.0f;
  other.Apply();
  const Bytes otherState = other.SaveChunk();
  const Bytes otherCut(otherState.begin(), otherState.end() - 10 * 8);

  struct Case {
    const char* what;
    Lv2Plugin::Stored stored;
  };
  std::vector<Case> cases;
  cases.push_back({"no property", {}});
  cases.push_back({"wrong type", {}});
  cases.back().stored.properties[p.StateKey()] = {good, p.Urid(LV2_ATOM__String)};
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{40}, good.size() / 2,
                        good.size() - 1}) {
    cases.push_back({"cut", {}});
    cases.back().stored.properties[p.StateKey()] = {cut(n), chunkType};
  }
  cases.push_back({"another state cut short", {}});
  cases.back().stored.properties[p.StateKey()] = {otherCut, chunkType};

  for (const Case& c : cases) {
    const auto& prop = c.stored.properties.find(p.StateKey());
    SCOPED_TRACE(std::string(c.what) + " " +
                 std::to_string(prop == c.stored.properties.end() ? 0 : prop->second.first.size()));
    EXPECT_NE(p.Restore(c.stored), LV2_STATE_SUCCESS);
    EXPECT_EQ(p.SaveChunk(), good);
  }
  // The instance still takes a whole state.
  EXPECT_EQ(p.RestoreChunk(otherState), LV2_STATE_SUCCESS);
  EXPECT_EQ(ParamsOf(p.SaveChunk())[1], 30.0);
}

// A port value reaches the parameter clamped into its range, rounded where
// the port is an integer, as on or off where it is a toggle; NaN is ignored.
TEST(Lv2State, PortValuesAreClampedRoundedAndNaNIgnored) {
  struct Case {
    int port;
    float value;
    double expected;
  };
  const Case cases[] = {
      {1, 50.0f, 36.0},          {1, -5.0f, 0.0},         {1, 7.5f, 7.5},
      {1, std::nanf(""), 7.5},   {0, -1e30f, -12.0},      {15, 3.6f, 4.0},
      {15, 9.0f, 8.0},           {9, 2.4f, 2.0},          {11, 0.3f, 1.0},
      {11, 0.0f, 0.0},           {11, -1.0f, 0.0},        {2, std::nanf(""), -0.5},
      {16, 1e9f, 100.0},         {17, -0.0f, 0.0},
  };
  UseFloatDither(false);
  Lv2Plugin p;
  ASSERT_NE(p.Instance(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port) + " = " + std::to_string(c.value));
    p.Port(static_cast<std::uint32_t>(c.port)) = c.value;
    p.Apply();
    EXPECT_EQ(ParamsOf(p.SaveChunk())[static_cast<std::size_t>(c.port)], c.expected);
  }
}

// Each factory program is a preset with its name, and applying it the way
// hosts do (lilv: the state, then the port values) gives the program's
// parameter values as the VST build recalls them.
TEST(Lv2State, FactoryProgramsArePresetsThatRecallLikeTheVstPrograms) {
  UseFloatDither(false);
  Lv2World& w = Lv2World::Get();
  ASSERT_NE(w.plugin, nullptr);
  VstPlugin vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  const int programs = vst.Plugin().NumPrograms();
  ASSERT_EQ(programs, 20);

  LilvNode* presetClass = w.Uri("http://lv2plug.in/ns/ext/presets#Preset");
  LilvNodes* presets = lilv_plugin_get_related(w.plugin, presetClass);
  EXPECT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(programs));
  lilv_nodes_free(presets);
  lilv_node_free(presetClass);

  Lv2Plugin lv2;
  ASSERT_NE(lv2.Instance(), nullptr);
  for (int slot = 0; slot < programs; ++slot) {
    std::string name;
    ASSERT_TRUE(vst.Plugin().ProgramNameIndexed(slot, &name));
    SCOPED_TRACE(name);
    const std::string uri = std::string(kUri) + "/preset/" + (slot < 10 ? "0" : "") + std::to_string(slot);
    LilvNode* node = w.Uri(uri.c_str());
    lilv_world_load_resource(w.world, node);  // a preset's own file is read on demand
    LilvState* state = lilv_state_new_from_world(w.world, w.map.Feature(), node);
    lilv_node_free(node);
    ASSERT_NE(state, nullptr) << uri;
    EXPECT_EQ(lilv_state_get_label(state), name);
    EXPECT_EQ(lilv_state_get_num_properties(state), 1u);
    lilv_state_restore(state, lv2.Instance(), &SetPort, &lv2, 0, nullptr);
    lilv_state_free(state);
    lv2.Apply();

    vst.Plugin().SetProgram(slot);
    const std::vector<double> expected = ParamsOf(vst.Plugin().GetChunk(true));
    const std::vector<double> got = ParamsOf(lv2.SaveChunk());
    for (int i = 0; i < kHostParams; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << "parameter " << i;
  }
}

}  // namespace
}  // namespace tessaro::testing
