// The CLAP build's state is the VST build's program chunk, byte for byte: a
// state saved in one format restores in the other to the same sound; and a
// stream that is short, empty, too long or another plug-in's is refused
// with the settings left exactly as they were.
#include <numeric>

#include "tests/clap/ClapFixture.h"

namespace tessaro::testing {
namespace {

constexpr std::uint32_t kBlock = 512;

// Settings far from the defaults, set on both builds.
const std::vector<std::pair<clap_id, double>> kSettings = {
    {kInputTrim, 4.2},    {kAmount, 17.25},        {kMarginLevel, -0.8},
    {kOversampleMode, 3}, {kOversampleRate, 2},    {kIspProtect, 1},
    {kLimiter, 6},        {kLimitCharacter, 12.5}, {kTransientCharacter, 88.8}};

void Configure(ClapRig& clap) {
  for (const auto& [id, value] : kSettings) clap.Plugin().QueueParam(id, value);
  clap.Plugin().Flush();
}

void Configure(VstRig& vst, ClapRig& reference) {
  for (const auto& [id, value] : kSettings) vst.Set(id, value, *reference.Plugin().ParamInfoById(id));
}

TEST(ClapState, IsTheVstProgramChunkByteForByte) {
  UseFloatDither(false);
  ClapRig clap;
  ASSERT_TRUE(clap.Loaded());
  VstRig vst(44100.0, kBlock);
  ASSERT_TRUE(vst.Loaded());
  Configure(clap);
  Configure(vst, clap);
  const auto saved = clap.Plugin().SaveState();
  ASSERT_TRUE(saved);
  const Bytes chunk = vst.Plugin().GetChunk(true);
  ASSERT_FALSE(chunk.empty());
  EXPECT_EQ(*saved, chunk);
  // A host that writes a few bytes at a time gets the same.
  EXPECT_EQ(clap.Plugin().SaveState(7).value_or(Bytes{}), chunk);
}

// Saved in one format, restored in fresh instances of both: the two sound
// alike, unlike an instance left at its defaults, and the CLAP one reads
// back the settings the state was saved with.
TEST(ClapState, RestoresAcrossFormatsToTheSameSound) {
  UseFloatDither(false);
  const Stereo in = LoudSignal(44100.0, 1.0);
  for (const bool fromClap : {true, false}) {
    SCOPED_TRACE(fromClap ? "saved by CLAP" : "saved by VST");
    ClapRig clapSource;
    ASSERT_TRUE(clapSource.Loaded());
    VstRig vstSource(44100.0, kBlock);
    ASSERT_TRUE(vstSource.Loaded());
    Bytes state;
    if (fromClap) {
      Configure(clapSource);
      state = clapSource.Plugin().SaveState().value_or(Bytes{});
    } else {
      Configure(vstSource, clapSource);
      state = vstSource.Plugin().GetChunk(true);
    }
    ASSERT_FALSE(state.empty());
    ClapRig clap;
    VstRig vst(44100.0, kBlock);
    ASSERT_TRUE(clap.Loaded() && vst.Loaded());
    ASSERT_TRUE(clap.Plugin().LoadState(state, 100));  // read a hundred bytes at a time
    ASSERT_EQ(vst.Plugin().SetChunk(state, true), 1);
    const Stereo a = clap.Process(in, kBlock);
    const Stereo b = vst.Process(in);
    EXPECT_EQ(DifferingSamples(a, b), 0u);
    ClapRig untouched;
    EXPECT_GT(DifferingSamples(untouched.Process(in, kBlock), a), 0u)
        << "the settings should change the sound";
    for (const auto& [id, value] : kSettings)
      EXPECT_EQ(clap.Plugin().ParamValue(id).value_or(-1e9), value) << id;
  }
}

// Streams the wrapper must refuse, each leaving the settings unchanged.
TEST(ClapState, RefusesStreamsThatAreNotAWholeStateOfOurs) {
  UseFloatDither(false);
  ClapRig clap;
  ASSERT_TRUE(clap.Loaded());
  Configure(clap);
  const Bytes good = clap.Plugin().SaveState().value_or(Bytes{});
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
      // The VST build reads a chunk without the header too; no CLAP host
      // ever had one from us.
      {"without its header", Bytes(good.begin() + 8, good.end())},
      {"far too long", Bytes(17u << 20, 0x70)},
  };
  // Values the host reads back, and the saved bytes, before each attempt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(clap.Plugin().LoadState(c.bytes));
    EXPECT_EQ(clap.Plugin().SaveState().value_or(Bytes{}), good);
    for (const auto& [id, value] : kSettings)
      EXPECT_EQ(clap.Plugin().ParamValue(id).value_or(-1e9), value) << id;
  }
}

// A state loaded while processing moves values the host did not set: they
// come out as parameter events the host does not record, and the host is
// asked to rescan the values from the main thread.
TEST(ClapState, ALoadWhileActiveTellsTheHostTheNewValues) {
  UseFloatDither(false);
  ClapRig source;
  ASSERT_TRUE(source.Loaded());
  Configure(source);
  const Bytes state = source.Plugin().SaveState().value_or(Bytes{});
  ClapRig clap;
  ASSERT_TRUE(clap.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  const Stereo in = LoudSignal(44100.0, 0.05);
  clap.Process(in, kBlock);
  p.TakeOutEvents();
  p.Requests() = {};
  ASSERT_TRUE(p.LoadState(state));
  EXPECT_GE(p.Requests().rescan, 1);
  EXPECT_TRUE(p.Requests().rescanFlags & CLAP_PARAM_RESCAN_VALUES);
  clap.Process(in, kBlock);
  const auto events = p.TakeOutEvents();
  for (const auto& [id, value] : kSettings) {
    SCOPED_TRACE(id);
    const auto it = std::find_if(events.begin(), events.end(), [id = id](const host::ClapOutEvent& e) {
      return e.type == CLAP_EVENT_PARAM_VALUE && e.param == id;
    });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(it->value, value);
    EXPECT_TRUE(it->flags & CLAP_EVENT_DONT_RECORD);
  }
  // Told once: the next block sends nothing.
  clap.Process(in, kBlock);
  EXPECT_TRUE(p.TakeOutEvents().empty());
}

}  // namespace
}  // namespace tessaro::testing
