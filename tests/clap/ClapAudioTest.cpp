// The CLAP build's audio against the VST build's: the same settings, the
// same loud signal and the same block lengths give the same samples, with
// parameter events landing at their frame inside a block; the latency the
// CLAP build reports is where an impulse comes out in every oversampling
// family, and a change of it while active asks the host for a restart; and
// processing that moves parameters never allocates.
#include <dlfcn.h>

#include <cstdlib>
#include <set>

#include "tests/clap/ClapFixture.h"
#include "tests/common/AllocationCounter.h"

namespace tessaro::testing {
namespace {

constexpr std::uint32_t kBlock = 512;

struct Setting {
  clap_id id;
  double value;
};

struct Change {
  int block;            // in this block
  std::uint32_t frame;  // at this frame of it
  Setting setting;
};

struct RenderCase {
  const char* name;
  double rate;
  bool doubles;  // 64-bit buffers on both sides
  std::vector<Setting> settings;
  std::vector<Change> changes;
};

std::vector<RenderCase> RenderCases() {
  const std::vector<Setting> linearHq4xIsp = {
      {kInputTrim, 2.3},    {kAmount, 14.57},        {kMarginLevel, -1.0},
      {kOversampleMode, 4}, {kOversampleRate, 1},    {kIspProtect, 1},
      {kLimiter, 3},        {kLimitCharacter, 70.3}, {kTransientCharacter, 31.1}};
  return {
      {"Defaults", 44100.0, false, {}, {}},
      {"LinearHq4xIsp48k", 48000.0, false, linearHq4xIsp, {}},
      {"LinearHq4xIsp48kDoubles", 48000.0, true, linearHq4xIsp, {}},
      {"MovedInsideBlocks",
       48000.0,
       false,
       {{kAmount, 6.0}, {kOversampleMode, 1}, {kOversampleRate, 2}},
       {{40, 100, {kAmount, 20.7}},
        {40, 100, {kLimiter, 5}},
        {41, 7, {kInputTrim, -3.4}},
        {90, 333, {kOversampleMode, 4}},
        {90, 333, {kIspProtect, 1}},
        {120, 1, {kMarginLevel, -0.1}},
        {150, 250, {kBypassId, 1}},
        {170, 511, {kBypassId, 0}}}},
  };
}

// A failing case names itself rather than its bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class ClapRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ClapRender, GivesTheSamplesOfTheVstBuild) {
  const RenderCase& c = GetParam();
  UseFloatDither(false);
  ClapRig clap(c.rate, kBlock);
  ASSERT_TRUE(clap.Loaded());
  VstRig vst(c.rate, kBlock);
  ASSERT_TRUE(vst.Loaded());
  auto info = [&clap](clap_id id) {
    const auto i = clap.Plugin().ParamInfoById(id);
    EXPECT_TRUE(i) << id;
    return i.value_or(clap_param_info{});
  };
  for (const Setting& s : c.settings) {
    clap.Plugin().QueueParam(s.id, s.value);
    vst.Set(s.id, s.value, info(s.id));
  }
  const Stereo in = LoudSignal(c.rate);
  const Stereo a = clap.Process(
      in, kBlock,
      [&c](int k, host::ClapPlugin& p) {
        for (const Change& ch : c.changes)
          if (ch.block == k) p.QueueParam(ch.setting.id, ch.setting.value, ch.frame);
      },
      c.doubles);
  const Stereo b = vst.Process(
      in,
      [&](int k, std::uint32_t frame, VstRig& v) {
        for (const Change& ch : c.changes)
          if (ch.block == k && ch.frame == frame) v.Set(ch.setting.id, ch.setting.value, info(ch.setting.id));
      },
      [&c](int k) {
        std::vector<std::uint32_t> cuts;
        for (const Change& ch : c.changes)
          if (ch.block == k && (cuts.empty() || cuts.back() != ch.frame)) cuts.push_back(ch.frame);
        return cuts;
      },
      c.doubles);
  EXPECT_GT(SamplePeak(a, 0, a.size()), 0.5) << "no audio came through";
  const std::size_t differing = DifferingSamples(a, b);
  std::printf("[ clap-vst ] %-26s max |difference| %.3g in %zu of %zu samples\n", c.name, MaxDifference(a, b),
              differing, 2 * a.size());
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(clap.Plugin().Latency(), static_cast<std::uint32_t>(vst.Plugin().Latency()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClapRender, ::testing::ValuesIn(RenderCases()),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                           return std::string(info.param.name);
                         });

// One instance moved through the oversampling families by parameter events;
// after each move the reported latency is the delay an impulse comes out
// with. Minimum-phase filters have no single delay: their impulse peaks a
// known few samples early (the VST build's end-to-end tests measure the
// same). A change while active asks the host to restart the plug-in, from
// the main thread; the host then reads the new figure.
TEST(ClapLatency, IsTheImpulseDelayInEveryFamilyAndAChangeAsksForARestart) {
  struct Case {
    const char* name;
    double mode, rate, isp;
    int peakOffset;  // impulse peak less the reported latency
  };
  const Case cases[] = {
      {"OFF", 0, 0, 0, 0},          {"MINIMAL LQ 2X", 1, 0, 0, -1},   {"MINIMAL HQ 16X", 2, 3, 0, -2},
      {"LINEAR LQ 8X", 3, 2, 0, 0}, {"LINEAR HQ 2X ISP", 4, 0, 1, 0}, {"OFF ISP", 0, 0, 1, 0},
  };
  UseFloatDither(false);
  const double fs = 44100.0;
  ClapRig clap(fs, kBlock);
  ASSERT_TRUE(clap.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  std::set<std::uint32_t> latencies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = p.Latency();
    p.Requests() = {};
    p.QueueParam(kOversampleMode, c.mode);
    p.QueueParam(kOversampleRate, c.rate);
    p.QueueParam(kIspProtect, c.isp);
    // Silence first, past the fade a change starts, then the impulse.
    const std::size_t at = Frames(fs, 0.4);
    Stereo in(at + 4096);
    in.l[at] = in.r[at] = 0.1;
    const Stereo out = clap.Process(in, kBlock);
    // The host's main loop answers the plug-in's request.
    const bool called = p.RunMainThreadCallback();
    const std::uint32_t latency = p.Latency();
    if (latency != before) {
      EXPECT_TRUE(called) << "a latency change asks for the main thread";
      EXPECT_EQ(p.Requests().restart, 1) << "a latency change while active asks for a restart";
      EXPECT_EQ(p.Requests().latencyChanged, 0);
    } else {
      EXPECT_EQ(p.Requests().restart, 0);
    }
    latencies.insert(latency);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (std::abs(out.l[i]) > std::abs(out.l[peak])) peak = i;
    ASSERT_GT(std::abs(out.l[peak]), 0.03) << "the impulse did not come through";
    EXPECT_EQ(static_cast<int>(peak) - static_cast<int>(at), static_cast<int>(latency) + c.peakOffset)
        << "latency " << latency;
  }
  EXPECT_EQ(latencies.size(), std::size(cases)) << "the families should not share a latency";
}

// While deactivated, a latency moved by a flush is told to the host through
// its latency extension rather than by a restart.
TEST(ClapLatency, AChangeWhileInactiveIsToldThroughTheLatencyExtension) {
  UseFloatDither(false);
  std::string error;
  auto p = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
  ASSERT_TRUE(p) << error;
  const std::uint32_t before = p->Latency();
  p->QueueParam(kOversampleMode, 4);
  p->QueueParam(kOversampleRate, 3);
  p->Flush();
  p->RunMainThreadCallback();
  EXPECT_NE(p->Latency(), before);
  EXPECT_EQ(p->Requests().latencyChanged, 1);
  EXPECT_EQ(p->Requests().restart, 0);
}

// Every block below moves parameters with events inside the block,
// oversampling and bypass included; none allocates.
TEST(ClapRealtime, ProcessingThatMovesParametersNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  UseFloatDither(false);
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void*>(&malloc));
  ClapRig clap(44100.0, kBlock);
  ASSERT_TRUE(clap.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  const Stereo in = LoudSignal(44100.0);
  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  p.Process(ins, outs, kBlock);  // the processing's first block
  p.TakeOutEvents();
  // The host's own lists grow as they record; room made beforehand.
  std::vector<std::vector<std::pair<clap_id, double>>> moves(150);
  for (std::size_t k = 0; k < moves.size(); ++k) {
    moves[k] = {{kAmount, static_cast<double>(k % 37)},
                {kInputTrim, static_cast<double>(k % 5) - 2.5},
                {kLimiter, static_cast<double>(k % 9)},
                {kLimitCharacter, static_cast<double>((k * 7) % 100)},
                {kOversampleMode, static_cast<double>((k / 10) % 5)},
                {kOversampleRate, static_cast<double>((k / 15) % 4)},
                {kIspProtect, static_cast<double>((k / 20) % 2)},
                {kBypassId, static_cast<double>((k / 25) % 2)},
                {kMarginLevel, k % 3 == 0 ? std::nan("") : -0.3}};  // NaN is ignored
  }
  long allocations = 0;
  for (std::size_t k = 0; k < moves.size(); ++k) {
    std::uint32_t frame = 0;
    for (const auto& [id, value] : moves[k]) p.QueueParam(id, value, frame += 50);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      l[i] = static_cast<float>(in.l[k * kBlock + i]);
      r[i] = static_cast<float>(in.r[k * kBlock + i]);
    }
    alloccount::AllocationScope running;
    p.Process(ins, outs, kBlock);
    allocations += running.Count();
  }
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace tessaro::testing
