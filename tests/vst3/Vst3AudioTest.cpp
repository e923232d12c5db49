// The VST3 build's audio against the VST build's: the same settings, the
// same loud signal and the same block lengths give the same samples, with
// parameter changes landing at their frame inside a block; the latency the
// VST3 build reports is where an impulse comes out in every oversampling
// family, and each change of it is told to the host once, from the main
// thread; and processing that moves parameters never allocates.
#include <dlfcn.h>

#include <cstdlib>
#include <set>

#include "tests/common/AllocationCounter.h"
#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

constexpr std::int32_t kBlock = 512;

struct Setting {
  v3_param_id id;
  double value;  // plain
};

struct Change {
  int block;           // in this block
  std::int32_t frame;  // at this frame of it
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

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class Vst3Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Vst3Render, GivesTheSamplesOfTheVstBuild) {
  const RenderCase& c = GetParam();
  UseFloatDither(false);
  Vst3Rig vst3(c.rate, kBlock, c.doubles);
  ASSERT_TRUE(vst3.Loaded());
  VstRig vst(c.rate, kBlock);
  ASSERT_TRUE(vst.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  // The settings before the first block as changes at its start; the
  // changes inside blocks at their frames, in the order listed.
  for (const Setting& s : c.settings) {
    const double n = vst3.Norm(s.id, s.value);
    p.QueueParam(s.id, n);
    vst.Set(s.id, n, p);
  }
  const Stereo in = LoudSignal(c.rate);
  const Stereo a = vst3.Process(
      in, kBlock,
      [&c, &vst3](int k, host::Vst3Plugin& plugin) {
        for (const Change& ch : c.changes)
          if (ch.block == k)
            plugin.QueueParam(ch.setting.id, vst3.Norm(ch.setting.id, ch.setting.value), ch.frame);
      },
      c.doubles);
  const Stereo b = vst.Process(
      in,
      [&](int k, std::uint32_t frame, VstRig& v) {
        for (const Change& ch : c.changes)
          if (ch.block == k && static_cast<std::uint32_t>(ch.frame) == frame)
            v.Set(ch.setting.id, vst3.Norm(ch.setting.id, ch.setting.value), p);
      },
      [&c](int k) {
        std::vector<std::uint32_t> cuts;
        for (const Change& ch : c.changes)
          if (ch.block == k && (cuts.empty() || cuts.back() != static_cast<std::uint32_t>(ch.frame)))
            cuts.push_back(static_cast<std::uint32_t>(ch.frame));
        return cuts;
      },
      c.doubles);
  EXPECT_GT(SamplePeak(a, 0, a.size()), 0.5) << "no audio came through";
  const std::size_t differing = DifferingSamples(a, b);
  std::printf("[ vst3-vst ] %-26s max |difference| %.3g in %zu of %zu samples\n", c.name, MaxDifference(a, b),
              differing, 2 * a.size());
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(p.Latency(), static_cast<std::uint32_t>(vst.Plugin().Latency()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Vst3Render, ::testing::ValuesIn(RenderCases()),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                           return std::string(info.param.name);
                         });

// One instance moved through the oversampling families by parameter
// changes in process; after each move the reported latency is the delay an
// impulse comes out with, and the host heard of the change once, from the
// main thread (its run loop's timer), never from the audio call itself.
// Minimum-phase filters peak a known few samples early.
TEST(Vst3Latency, IsTheImpulseDelayInEveryFamilyAndEachChangeIsToldOnce) {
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
  Vst3Rig vst3(fs, kBlock);
  ASSERT_TRUE(vst3.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  ASSERT_GE(p.TimerCount(), 1u) << "the plug-in runs its errands on the host's run loop";
  std::set<std::uint32_t> latencies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = p.Latency();
    p.Requests() = {};
    p.QueueParam(kOversampleMode, vst3.Norm(kOversampleMode, c.mode));
    p.QueueParam(kOversampleRate, vst3.Norm(kOversampleRate, c.rate));
    p.QueueParam(kIspProtect, vst3.Norm(kIspProtect, c.isp));
    const std::size_t at = Frames(fs, 0.4);
    Stereo in(at + 4096);
    in.l[at] = in.r[at] = 0.1;
    const Stereo out = vst3.Process(in, kBlock);
    EXPECT_EQ(p.Requests().restart, 0) << "not from the audio thread";
    p.RunTimers();
    p.RunTimers();
    const std::uint32_t latency = p.Latency();
    EXPECT_EQ(p.Requests().latencyRestarts, latency != before ? 1 : 0);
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

// A change the main thread makes (setParamNormalized, inactive) is told at
// once, and only once.
TEST(Vst3Latency, AChangeFromTheMainThreadIsToldAtOnce) {
  UseFloatDither(false);
  auto p = LoadVst3(false);
  ASSERT_TRUE(p);
  const std::uint32_t before = p->Latency();
  ASSERT_TRUE(p->SetNormalised(kOversampleMode, p->ToNormalised(kOversampleMode, 4)));
  ASSERT_TRUE(p->SetNormalised(kOversampleRate, p->ToNormalised(kOversampleRate, 3)));
  EXPECT_NE(p->Latency(), before);
  EXPECT_EQ(p->Requests().latencyRestarts, 2) << "one per change: each call moved it";
  p->Requests() = {};
  ASSERT_TRUE(p->SetNormalised(kOversampleRate, p->ToNormalised(kOversampleRate, 3)));
  ASSERT_TRUE(p->Activate(44100.0, 512));
  EXPECT_EQ(p->Requests().latencyRestarts, 0) << "nothing new to tell";
}

// Every block below moves parameters with changes inside the block,
// oversampling and bypass included; none allocates.
TEST(Vst3Realtime, ProcessingThatMovesParametersNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  UseFloatDither(false);
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void*>(&malloc));
  Vst3Rig vst3(44100.0, kBlock);
  ASSERT_TRUE(vst3.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  const Stereo in = LoudSignal(44100.0);
  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  p.Process(ins, outs, kBlock);  // the processing's first block
  p.TakeChanges();
  std::vector<std::vector<std::pair<v3_param_id, double>>> moves(150);
  for (std::size_t k = 0; k < moves.size(); ++k) {
    moves[k] = {{kAmount, vst3.Norm(kAmount, static_cast<double>(k % 37))},
                {kInputTrim, vst3.Norm(kInputTrim, static_cast<double>(k % 5) - 2.5)},
                {kLimiter, vst3.Norm(kLimiter, static_cast<double>(k % 9))},
                {kLimitCharacter, vst3.Norm(kLimitCharacter, static_cast<double>((k * 7) % 100))},
                {kOversampleMode, vst3.Norm(kOversampleMode, static_cast<double>((k / 10) % 5))},
                {kOversampleRate, vst3.Norm(kOversampleRate, static_cast<double>((k / 15) % 4))},
                {kIspProtect, vst3.Norm(kIspProtect, static_cast<double>((k / 20) % 2))},
                {kBypassId, static_cast<double>((k / 25) % 2)},
                {kMarginLevel, k % 3 == 0 ? std::nan("") : 0.6}};  // NaN is ignored
  }
  long allocations = 0;
  for (std::size_t k = 0; k < moves.size(); ++k) {
    std::int32_t frame = 0;
    for (const auto& [id, value] : moves[k]) p.QueueParam(id, value, frame += 50);
    for (std::int32_t i = 0; i < kBlock; ++i) {
      l[static_cast<std::size_t>(i)] = static_cast<float>(in.l[k * kBlock + static_cast<std::size_t>(i)]);
      r[static_cast<std::size_t>(i)] = static_cast<float>(in.r[k * kBlock + static_cast<std::size_t>(i)]);
    }
    alloccount::AllocationScope running;
    p.Process(ins, outs, kBlock);
    allocations += running.Count();
  }
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace tessaro::testing
