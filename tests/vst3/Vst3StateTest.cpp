// The VST3 build's state is the VST build's program chunk, byte for byte: a
// state saved by the VST3 build restores in the VST and CLAP builds (and
// theirs in it) to the same sound; the controller's own state is empty and
// the controller takes the component's as ours; and a stream that is
// short, empty, too long or another plug-in's is refused with the settings
// left exactly as they were.
#include <numeric>

#include "host/ClapHost.h"
#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

constexpr std::int32_t kBlock = 512;

// Settings far from the defaults (plain values), set on every build.
const std::vector<std::pair<v3_param_id, double>> kSettings = {
    {kInputTrim, 4.2},    {kAmount, 17.25},        {kMarginLevel, -0.8},
    {kOversampleMode, 3}, {kOversampleRate, 2},    {kIspProtect, 1},
    {kLimiter, 6},        {kLimitCharacter, 12.5}, {kTransientCharacter, 88.8}};

void Configure(host::Vst3Plugin& p) {
  for (const auto& [id, value] : kSettings) ASSERT_TRUE(p.SetNormalised(id, p.ToNormalised(id, value))) << id;
}

void Configure(VstRig& vst, host::Vst3Plugin& reference) {
  for (const auto& [id, value] : kSettings) vst.Set(id, reference.ToNormalised(id, value), reference);
}

std::unique_ptr<host::ClapPlugin> LoadClap() {
  std::string error;
  auto p = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
  EXPECT_TRUE(p) << error;
  if (p) {
    EXPECT_TRUE(p->Activate(44100.0, kBlock) && p->StartProcessing());
  }
  return p;
}

Stereo ClapProcess(host::ClapPlugin& p, const Stereo& in) {
  Stereo out(in.size());
  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const std::size_t n = std::min<std::size_t>(kBlock, in.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = static_cast<float>(in.l[at + i]);
      r[i] = static_cast<float>(in.r[at + i]);
      ol[i] = orr[i] = std::nanf("");
    }
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    EXPECT_EQ(p.Process(ins, outs, static_cast<std::uint32_t>(n)), CLAP_PROCESS_CONTINUE);
    for (std::size_t i = 0; i < n; ++i) {
      out.l[at + i] = ol[i];
      out.r[at + i] = orr[i];
    }
  }
  return out;
}

TEST(Vst3State, IsTheVstProgramChunkByteForByte) {
  UseFloatDither(false);
  Vst3Rig vst3;
  ASSERT_TRUE(vst3.Loaded());
  VstRig vst(44100.0, kBlock);
  ASSERT_TRUE(vst.Loaded());
  Configure(vst3.Plugin());
  Configure(vst, vst3.Plugin());
  const auto saved = vst3.Plugin().SaveState();
  ASSERT_TRUE(saved);
  const Bytes chunk = vst.Plugin().GetChunk(true);
  ASSERT_FALSE(chunk.empty());
  EXPECT_EQ(*saved, chunk);
  // A stream that takes a few bytes at a time gets the same.
  EXPECT_EQ(vst3.Plugin().SaveState(7).value_or(Bytes{}), chunk);
  // Everything is in the component's state; the controller's is empty, and
  // an empty one is all it takes back.
  EXPECT_EQ(vst3.Plugin().SaveControllerState().value_or(Bytes{1}), Bytes{});
  EXPECT_TRUE(vst3.Plugin().LoadControllerState({}));
  EXPECT_FALSE(vst3.Plugin().LoadControllerState(chunk));
}

// Saved in one format, restored in fresh instances of all three: they sound
// alike, unlike an instance left at its defaults, and the VST3 one reads
// back the settings the state was saved with.
TEST(Vst3State, RestoresAcrossFormatsToTheSameSound) {
  UseFloatDither(false);
  const Stereo in = LoudSignal(44100.0, 1.0);
  enum Source { kFromVst3, kFromVst, kFromClap };
  for (const Source source : {kFromVst3, kFromVst, kFromClap}) {
    SCOPED_TRACE(source == kFromVst3  ? "saved by VST3"
                 : source == kFromVst ? "saved by VST"
                                      : "saved by CLAP");
    Vst3Rig vst3Source;
    ASSERT_TRUE(vst3Source.Loaded());
    Bytes state;
    if (source == kFromVst3) {
      Configure(vst3Source.Plugin());
      state = vst3Source.Plugin().SaveState().value_or(Bytes{});
    } else if (source == kFromVst) {
      VstRig vstSource(44100.0, kBlock);
      ASSERT_TRUE(vstSource.Loaded());
      Configure(vstSource, vst3Source.Plugin());
      state = vstSource.Plugin().GetChunk(true);
    } else {
      auto clapSource = LoadClap();
      ASSERT_TRUE(clapSource);
      for (const auto& [id, value] : kSettings) clapSource->QueueParam(id, value);
      clapSource->Flush();
      state = clapSource->SaveState().value_or(Bytes{});
    }
    ASSERT_FALSE(state.empty());
    Vst3Rig vst3;
    VstRig vst(44100.0, kBlock);
    auto clap = LoadClap();
    ASSERT_TRUE(vst3.Loaded() && vst.Loaded() && clap);
    ASSERT_TRUE(vst3.Plugin().LoadState(state, 100));  // a hundred bytes at a time
    ASSERT_EQ(vst.Plugin().SetChunk(state, true), 1);
    ASSERT_TRUE(clap->LoadState(state));
    const Stereo a = vst3.Process(in, kBlock);
    EXPECT_EQ(DifferingSamples(a, vst.Process(in)), 0u);
    EXPECT_EQ(DifferingSamples(a, ClapProcess(*clap, in)), 0u);
    Vst3Rig untouched;
    EXPECT_GT(DifferingSamples(untouched.Process(in, kBlock), a), 0u)
        << "the settings should change the sound";
    for (const auto& [id, value] : kSettings)
      EXPECT_NEAR(vst3.Plugin().ToPlain(id, vst3.Plugin().Normalised(id)), value, 1e-9) << id;
  }
}

// Streams the wrapper must refuse, on the component and on the controller,
// each leaving the settings unchanged.
TEST(Vst3State, RefusesStreamsThatAreNotAWholeStateOfOurs) {
  UseFloatDither(false);
  Vst3Rig vst3;
  ASSERT_TRUE(vst3.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  Configure(p);
  const Bytes good = p.SaveState().value_or(Bytes{});
  ASSERT_GT(good.size(), 64u);
  Bytes foreign(good.size());
  std::iota(foreign.begin(), foreign.end(), std::uint8_t{3});
  Bytes otherMagic = good;
  otherMagic[0] ^= 0x5A;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"header only", Bytes(good.begin(), good.begin() + 8)},
      {"cut in the values", Bytes(good.begin(), good.end() - 20)},
      {"another plug-in's", foreign},
      {"another framework's header", otherMagic},
      {"without its header", Bytes(good.begin() + 8, good.end())},
      {"far too long", Bytes(17u << 20, 0x70)},
  };
  std::vector<double> before;
  for (const auto& [id, value] : kSettings) before.push_back(p.Normalised(id));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(p.LoadState(c.bytes));
    EXPECT_FALSE(p.LoadControllerState(c.bytes.empty() ? Bytes{1} : c.bytes));
    EXPECT_EQ(p.SaveState().value_or(Bytes{}), good);
    for (std::size_t i = 0; i < kSettings.size(); ++i) EXPECT_EQ(p.Normalised(kSettings[i].first), before[i]);
  }
}

// A state loaded while processing moves values the host did not set: the
// host is asked to reread the values, once; a state choosing a knob's other
// range also asks it to reread the parameters' descriptions.
TEST(Vst3State, ALoadTellsTheHostTheNewValuesOnce) {
  UseFloatDither(false);
  Vst3Rig source;
  ASSERT_TRUE(source.Loaded());
  Configure(source.Plugin());
  const Bytes state = source.Plugin().SaveState().value_or(Bytes{});
  Vst3Rig vst3;
  ASSERT_TRUE(vst3.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  const Stereo in = LoudSignal(44100.0, 0.05);
  vst3.Process(in, kBlock);
  p.TakeChanges();
  p.Requests() = {};
  ASSERT_TRUE(p.LoadState(state));
  EXPECT_EQ(p.Requests().valueRestarts, 1);
  EXPECT_FALSE(p.Requests().restartFlags & V3_RESTART_PARAM_TITLES_CHANGED) << "no range moved";
  for (const auto& [id, value] : kSettings) EXPECT_NEAR(p.ToPlain(id, p.Normalised(id)), value, 1e-9) << id;
  vst3.Process(in, kBlock);
  p.RunTimers();
  EXPECT_EQ(p.Requests().valueRestarts, 1) << "told once";
  EXPECT_TRUE(p.TakeChanges().empty()) << "nothing more to send";

  // Margin Level's second range ("Post Production", -10 to 0 dB): the knob
  // list near the end of the state names the parameter and its range.
  Bytes moved = state;
  const std::int32_t pattern[] = {kMarginLevel, 0, static_cast<std::int32_t>(0xFF7BA013),
                                  static_cast<std::int32_t>(0xFF7BA013)};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pattern);
  const auto at = std::search(moved.begin(), moved.end(), bytes, bytes + sizeof pattern);
  ASSERT_NE(at, moved.end()) << "no knob list in the state";
  *(at + 4) = 1;
  p.Requests() = {};
  ASSERT_TRUE(p.LoadState(moved));
  EXPECT_TRUE(p.Requests().restartFlags & V3_RESTART_PARAM_TITLES_CHANGED);
  EXPECT_EQ(p.ToPlain(kMarginLevel, 0.0), -10.0);
  p.Requests() = {};
  p.RunTimers();
  EXPECT_EQ(p.Requests().restart, 0) << "told once";
}

}  // namespace
}  // namespace tessaro::testing
