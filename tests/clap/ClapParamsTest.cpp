// The parameters as a CLAP host sees them: the VST build's eighteen with
// their names, ranges, steps and texts, plus the bypass as the host's
// bypass parameter; texts parse back to their values; a flush sets values
// while nothing is processing.
#include "tests/clap/ClapFixture.h"

namespace tessaro::testing {
namespace {

TEST(ClapLibrary, ExportsOnlyClapEntryAndDescribesOnePlugin) {
  const std::string command =
      std::string("nm -D --defined-only '") + TESSARO_CLAP_PATH + "' | awk '{print $3}'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) symbols.push_back(s);
  }
  pclose(pipe);
  EXPECT_EQ(symbols, std::vector<std::string>{"clap_entry"});

  std::string error;
  auto p = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
  ASSERT_TRUE(p) << error;
  const clap_plugin_descriptor& d = p->Descriptor();
  EXPECT_STREQ(d.id, "com.kest-audio.tessaro_v2");
  EXPECT_STREQ(d.name, "Tessaro_v2");
  EXPECT_TRUE(clap_version_is_compatible(d.clap_version));
  EXPECT_GE(d.clap_version.major * 100 + d.clap_version.minor, 101u) << "CLAP 1.1 or later";
  std::vector<std::string> features;
  for (const char* const* f = d.features; f && *f; ++f) features.emplace_back(*f);
  EXPECT_NE(std::find(features.begin(), features.end(), "audio-effect"), features.end());
  // Two ports of two channels, 64-bit capable.
  const auto* ports = p->Extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  for (const bool input : {true, false}) {
    ASSERT_EQ(ports->count(p->Raw(), input), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(ports->get(p->Raw(), 0, input, &info));
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    EXPECT_FALSE(ports->get(p->Raw(), 1, input, &info));
  }
}

TEST(ClapParams, AreTheVstParametersWithTheBypassAsTheHostsBypass) {
  UseFloatDither(false);
  ClapRig clap;
  ASSERT_TRUE(clap.Loaded());
  VstRig vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  ASSERT_EQ(p.ParamCount(), static_cast<std::uint32_t>(kHostParams + 1));
  ASSERT_EQ(vst.Plugin().NumParams(), kHostParams);
  // Continuous parameters: range and default.
  struct Range {
    clap_id id;
    double min, max, def;
  };
  const Range ranges[] = {{kInputTrim, -12, 24, 0},
                          {kAmount, 0, 36, 0},
                          {kMarginLevel, -1.5, 0, -0.5},
                          {7, 0.5, 120, 30},
                          {8, -100, -0.5, -24},
                          {kLimitCharacter, 0, 100, 50},
                          {kTransientCharacter, 0, 100, 50}};
  for (std::uint32_t i = 0; i < kHostParams; ++i) {
    SCOPED_TRACE(i);
    const auto info = p.ParamInfo(i);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, i);
    EXPECT_EQ(info->name, vst.Plugin().ParamName(static_cast<std::int32_t>(i)));
    EXPECT_EQ((info->flags & CLAP_PARAM_IS_AUTOMATABLE) != 0,
              vst.Plugin().CanBeAutomated(static_cast<std::int32_t>(i)));
    EXPECT_FALSE(info->flags & CLAP_PARAM_IS_BYPASS);
    const auto* range =
        std::find_if(std::begin(ranges), std::end(ranges), [i](const Range& r) { return r.id == i; });
    if (range != std::end(ranges)) {
      EXPECT_FALSE(info->flags & CLAP_PARAM_IS_STEPPED);
      EXPECT_EQ(info->min_value, range->min);
      EXPECT_EQ(info->max_value, range->max);
      EXPECT_EQ(info->default_value, range->def);
    } else {
      // Switches and choices: whole numbers from zero.
      EXPECT_TRUE(info->flags & CLAP_PARAM_IS_STEPPED);
      EXPECT_EQ(info->min_value, 0.0);
      EXPECT_GE(info->max_value, 1.0);
    }
    EXPECT_EQ(p.ParamValue(i).value_or(-1e9), info->default_value);
  }
  const auto bypass = p.ParamInfo(kHostParams);
  ASSERT_TRUE(bypass);
  EXPECT_EQ(bypass->id, kBypassId);
  EXPECT_EQ(bypass->flags & (CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED),
            CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED);
  EXPECT_EQ(bypass->min_value, 0.0);
  EXPECT_EQ(bypass->max_value, 1.0);
  EXPECT_FALSE(p.ParamInfo(kHostParams + 1));
}

// Each value's text is the VST build's display with its unit, and reads
// back to the value; values off the steps or the range land on them.
TEST(ClapParams, TextsMatchTheVstBuildAndParseBack) {
  UseFloatDither(false);
  ClapRig clap;
  ASSERT_TRUE(clap.Loaded());
  VstRig vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  struct Case {
    clap_id id;
    double value;   // sent by the host
    double stored;  // what the plug-in holds
  };
  const Case cases[] = {
      {kInputTrim, 3.3, 3.3},        {kAmount, 12.34, 12.34}, {kMarginLevel, -0.25, -0.25},
      {kMarginLevel, -7.0, -1.5},    {3, 2.0, 2.0},           {kOversampleMode, 3.4, 3.0},
      {kOversampleRate, 2.6, 3.0},   {kIspProtect, 1.0, 1.0}, {kLimiter, 8.0, 8.0},
      {kLimitCharacter, 99.9, 99.9}, {kBypassId, 0.7, 1.0},   {kBypassId, 0.2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
    p.QueueParam(c.id, c.value);
    p.Flush();
    ASSERT_EQ(p.ParamValue(c.id).value_or(-1e9), c.stored);
    const auto text = p.ValueToText(c.id, c.stored);
    ASSERT_TRUE(text);
    if (c.id < kHostParams) {
      vst.Set(c.id, c.stored, *p.ParamInfoById(c.id));
      const std::string label = vst.Plugin().ParamLabel(static_cast<std::int32_t>(c.id));
      EXPECT_EQ(*text, vst.Plugin().ParamDisplay(static_cast<std::int32_t>(c.id)) +
                           (label.empty() ? "" : " " + label));
    }
    const auto back = p.TextToValue(c.id, *text);
    ASSERT_TRUE(back) << *text;
    EXPECT_NEAR(*back, c.stored, 0.006) << *text;
  }
  // Texts that name no value.
  EXPECT_FALSE(p.TextToValue(kOversampleRate, "3X"));
  EXPECT_FALSE(p.TextToValue(kAmount, "loud"));
  EXPECT_FALSE(p.TextToValue(kAmount, "inf"));
  EXPECT_FALSE(p.TextToValue(kAmount, ""));
  EXPECT_FALSE(p.ValueToText(kAmount, std::nan("")));
}

}  // namespace
}  // namespace tessaro::testing

namespace tessaro::testing {
namespace {

// The state with Margin Level's second range ("Post Production", -10 to 0
// dB) chosen: the knob list near the end of the state names the parameter
// and its chosen range, then two end markers.
Bytes WithPostProductionMargin(Bytes state) {
  const std::int32_t pattern[] = {kMarginLevel, 0, static_cast<std::int32_t>(0xFF7BA013),
                                  static_cast<std::int32_t>(0xFF7BA013)};
  const auto* p = reinterpret_cast<const std::uint8_t*>(pattern);
  const auto at = std::search(state.begin(), state.end(), p, p + sizeof pattern);
  EXPECT_NE(at, state.end()) << "no knob list in the state";
  if (at != state.end()) *(at + 4) = 1;
  return state;
}

// A range that moves (a state that chose a knob's other range) is told to
// the host as a full rescan, which it may only take while the plug-in is
// inactive: at once when inactive, after a restart when active.
TEST(ClapParams, ARangeThatMovesIsRescannedWhileInactive) {
  UseFloatDither(false);
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    std::string error;
    auto p = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
    ASSERT_TRUE(p) << error;
    if (active) {
      ASSERT_TRUE(p->Activate(44100.0, 512) && p->StartProcessing());
    }
    const Bytes state = WithPostProductionMargin(p->SaveState().value_or(Bytes{}));
    ASSERT_EQ(p->ParamInfoById(kMarginLevel)->min_value, -1.5);
    p->Requests() = {};
    ASSERT_TRUE(p->LoadState(state));
    if (active) {
      EXPECT_EQ(p->Requests().restart, 1);
      EXPECT_FALSE(p->Requests().rescanFlags & CLAP_PARAM_RESCAN_ALL) << "not while active";
      p->Deactivate();
    }
    EXPECT_TRUE(p->Requests().rescanFlags & CLAP_PARAM_RESCAN_ALL);
    EXPECT_EQ(p->ParamInfoById(kMarginLevel)->min_value, -10.0);
    // Told once.
    p->Requests() = {};
    p->Raw()->on_main_thread(p->Raw());
    EXPECT_EQ(p->Requests().rescan, 0);
  }
}

}  // namespace
}  // namespace tessaro::testing
