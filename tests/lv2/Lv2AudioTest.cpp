// The LV2 build's audio against the VST build's: the same settings, the
// same loud signal and the same block lengths give the same samples;
// the latency port tells where an impulse comes out in every oversampling
// family; and a run that moves ports never allocates.
#include <dlfcn.h>

#include <cstdlib>
#include <set>

#include "tests/common/AllocationCounter.h"
#include "tests/lv2/Lv2Fixture.h"

namespace tessaro::testing {
namespace {

constexpr int kBlock = 512;

enum Port : int {
  kInputTrim = 0,
  kAmount = 1,
  kMarginLevel = 2,
  kOversampleMode = 9,
  kOversampleRate = 10,
  kIspProtect = 11,
  kLimiter = 15,
  kLimitCharacter = 16,
  kTransientCharacter = 17,
};

struct Setting {
  int port;
  float value;
};

struct Change {
  int block;  // applied before this block
  Setting setting;
};

struct RenderCase {
  const char* name;
  double rate;
  bool dither;
  std::vector<Setting> settings;
  std::vector<Change> changes;
};

// Two seconds of a hot mix with clipped sines over it: the limiter works
// hard all the time, and the inter-sample peaks keep the ISP stage busy.
Stereo LoudSignal(double rate) {
  Stereo s = Mix(Frames(rate, 2.0), rate, 0.98, 7);
  const Stereo sines = ClippedSines(s.size(), rate, 0.5);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.l[i] = 0.7 * s.l[i] + sines.l[i];
    s.r[i] = 0.7 * s.r[i] + sines.r[i];
  }
  return s;
}

std::vector<RenderCase> RenderCases() {
  return {
      {"Defaults", 44100.0, false, {}, {}},
      {"LinearHq4xIspHot48k",
       48000.0,
       false,
       {{kInputTrim, 2.3f}, {kAmount, 14.57f}, {kMarginLevel, -1.0f}, {kOversampleMode, 4}, {kOversampleRate, 1},
        {kIspProtect, 1}, {kLimiter, 3}, {kLimitCharacter, 70.3f}, {kTransientCharacter, 31.1f}},
       {}},
      {"MinimalLq8xMovedWhileRunning",
       44100.0,
       false,
       {{kAmount, 6.0f}, {kOversampleMode, 1}, {kOversampleRate, 2}},
       {{40, {kAmount, 20.7f}}, {40, {kLimiter, 5}}, {90, {kOversampleMode, 3}}, {120, {kMarginLevel, -0.1f}}}},
      {"DitherOn", 44100.0, true, {{kAmount, 9.0f}}, {}},
  };
}

class Lv2Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Lv2Render, GivesTheSamplesOfTheVstBuild) {
  const RenderCase& c = GetParam();
  UseFloatDither(c.dither);
  Lv2Setup setup;
  setup.rate = c.rate;
  setup.maxBlock = kBlock;
  Lv2Plugin lv2(setup);
  ASSERT_NE(lv2.Instance(), nullptr);
  VstPlugin vst(c.rate, kBlock);
  ASSERT_TRUE(vst.Loaded());
  for (const Setting& s : c.settings) {
    lv2.Port(static_cast<std::uint32_t>(s.port)) = s.value;
    ASSERT_TRUE(vst.Set(s.port, s.value)) << s.port;
  }
  const Stereo in = LoudSignal(c.rate);
  const Stereo a = lv2.Process(in, kBlock, [&c](int k, Lv2Plugin& p) {
    for (const Change& ch : c.changes)
      if (ch.block == k) p.Port(static_cast<std::uint32_t>(ch.setting.port)) = ch.setting.value;
  });
  const Stereo b = vst.Process(in, [&c](int k, VstPlugin& p) {
    for (const Change& ch : c.changes) {
      if (ch.block == k) {
        ASSERT_TRUE(p.Set(ch.setting.port, ch.setting.value));
      }
    }
  });
  EXPECT_EQ(lv2.Latency(), static_cast<float>(vst.Plugin().Latency()));
  EXPECT_GT(SamplePeak(a, 0, a.size()), 0.5) << "no audio came through";
  const double diff = MaxDifference(a, b);
  const std::size_t differing = DifferingSamples(a, b);
  std::printf("[ lv2-vst ] %-30s max |difference| %.3g in %zu of %zu samples\n", c.name, diff, differing,
              2 * a.size());
  if (c.dither) {
    // Each library draws its dither from a generator of its own: the two
    // differ by the dither, which stays under one step of a float near
    // full scale.
    EXPECT_LE(diff, 1.2e-7);
  } else {
    EXPECT_EQ(differing, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2Render, ::testing::ValuesIn(RenderCases()),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// One instance moved through the oversampling families by its ports; after
// each move the latency port holds the delay an impulse comes out with.
// Minimum-phase filters have no single delay: their impulse peaks a known
// few samples early (the VST build's end-to-end tests measure the same).
TEST(Lv2Latency, ThePortHoldsTheImpulseDelayInEveryOversamplingFamily) {
  struct Case {
    const char* name;
    float mode, rate, isp;
    int peakOffset;  // impulse peak less the reported latency
  };
  const Case cases[] = {
      {"OFF", 0, 0, 0, 0},          {"MINIMAL LQ 2X", 1, 0, 0, -1}, {"MINIMAL HQ 16X", 2, 3, 0, -2},
      {"LINEAR LQ 8X", 3, 2, 0, 0}, {"LINEAR HQ 2X ISP", 4, 0, 1, 0}, {"OFF ISP", 0, 0, 1, 0},
  };
  UseFloatDither(false);
  Lv2Plugin lv2;
  ASSERT_NE(lv2.Instance(), nullptr);
  const double fs = 44100.0;
  std::set<float> latencies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lv2.Port(kOversampleMode) = c.mode;
    lv2.Port(kOversampleRate) = c.rate;
    lv2.Port(kIspProtect) = c.isp;
    // Silence first, past the fade a change starts, then the impulse.
    const std::size_t at = Frames(fs, 0.4);
    Stereo in(at + 4096);
    in.l[at] = in.r[at] = 0.1;
    const Stereo out = lv2.Process(in);
    const int latency = static_cast<int>(lv2.Latency());
    latencies.insert(lv2.Latency());
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (std::abs(out.l[i]) > std::abs(out.l[peak])) peak = i;
    ASSERT_GT(std::abs(out.l[peak]), 0.03) << "the impulse did not come through";
    EXPECT_EQ(out.r[peak], out.l[peak]);
    EXPECT_EQ(static_cast<int>(peak) - static_cast<int>(at), latency + c.peakOffset) << "latency port " << latency;
  }
  EXPECT_EQ(latencies.size(), std::size(cases)) << "the families should not share a latency";
}

// Every run below moves a port, oversampling ones included; none allocates.
TEST(Lv2Realtime, RunsThatMovePortsNeverAllocate) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  UseFloatDither(false);
  // The plug-in library's calls reach the counting allocator as well.
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void*>(&malloc));
  auto lv2 = std::make_unique<Lv2Plugin>();
  ASSERT_NE(lv2->Instance(), nullptr);
  const Stereo in = LoudSignal(44100.0);
  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  lv2->ConnectAudio(l.data(), r.data(), ol.data(), orr.data());
  lv2->Run(kBlock);  // the processing's first block
  long allocations = 0;
  {
    alloccount::AllocationScope running;
    for (int k = 0; k < 200; ++k) {
      Lv2Plugin& p = *lv2;
      p.Port(kAmount) = static_cast<float>(k % 37);
      p.Port(kInputTrim) = static_cast<float>(k % 5) - 2.5f;
      p.Port(kLimiter) = static_cast<float>(k % 9);
      p.Port(kLimitCharacter) = static_cast<float>((k * 7) % 100);
      if (k % 10 == 0) p.Port(kOversampleMode) = static_cast<float>((k / 10) % 5);
      if (k % 15 == 0) p.Port(kOversampleRate) = static_cast<float>((k / 15) % 4);
      if (k % 20 == 0) p.Port(kIspProtect) = static_cast<float>((k / 20) % 2);
      p.Port(kMarginLevel) = k % 3 == 0 ? std::nanf("") : -0.3f;  // NaN is ignored
      for (int i = 0; i < kBlock; ++i) {
        l[static_cast<std::size_t>(i)] = static_cast<float>(in.l[static_cast<std::size_t>(k * kBlock + i)]);
        r[static_cast<std::size_t>(i)] = static_cast<float>(in.r[static_cast<std::size_t>(k * kBlock + i)]);
      }
      p.Run(kBlock);
    }
    allocations = running.Count();
  }
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace tessaro::testing
