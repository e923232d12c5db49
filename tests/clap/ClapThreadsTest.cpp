// A CLAP host's two threads at once: the audio thread processes blocks with
// parameter events in them while the main thread loads and saves states and
// reads values and texts. Nothing may crash, hang or race (the tsan build
// runs this beside the other threading tests), the audio stays finite, and
// every state the main thread reads back is a whole one.
#include <atomic>
#include <thread>

#include "tests/clap/ClapFixture.h"

namespace tessaro::testing {
namespace {

TEST(ClapThreads, StateLoadsAndReadsBesideProcessingWithParameterEvents) {
  UseFloatDither(false);
  Bytes states[2];
  for (int s = 0; s < 2; ++s) {
    ClapRig source;
    ASSERT_TRUE(source.Loaded());
    source.Plugin().QueueParam(kOversampleMode, s == 0 ? 4 : 1);
    source.Plugin().QueueParam(kOversampleRate, s == 0 ? 1 : 3);
    source.Plugin().QueueParam(kLimiter, s == 0 ? 2 : 7);
    source.Plugin().QueueParam(kIspProtect, s);
    source.Plugin().Flush();
    states[s] = source.Plugin().SaveState().value_or(Bytes{});
    ASSERT_FALSE(states[s].empty());
  }
  ClapRig clap(44100.0, 256);
  ASSERT_TRUE(clap.Loaded());
  host::ClapPlugin& p = clap.Plugin();
  const Stereo in = LoudSignal(44100.0, 0.5);
  std::atomic<bool> stop{false};
  std::atomic<int> nonFinite{0}, blocks{0};
  std::thread audio([&] {
    std::vector<float> l(256), r(256), ol(256), orr(256);
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    for (int k = 0; !stop.load() || k < 200; ++k) {
      const std::size_t at = (static_cast<std::size_t>(k) * 256) % (in.size() - 256);
      for (std::size_t i = 0; i < 256; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
      }
      p.QueueParam(kAmount, static_cast<double>(k % 30), 17);
      p.QueueParam(kInputTrim, static_cast<double>(k % 7) - 3.0, 130);
      if (k % 16 == 0) p.QueueParam(kBypassId, (k / 16) % 2, 200);
      p.Process(ins, outs, 256);
      for (std::size_t i = 0; i < 256; ++i)
        if (!std::isfinite(ol[i]) || !std::isfinite(orr[i])) nonFinite.fetch_add(1);
      blocks.fetch_add(1);
    }
  });
  const std::uint8_t magic[] = {'t', 'f', 'f', 'p'};
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(p.LoadState(states[i % 2])) << i;
    EXPECT_TRUE(p.ParamValue(kAmount));
    EXPECT_TRUE(p.ValueToText(kOversampleMode, *p.ParamValue(kOversampleMode)));
    const Bytes saved = p.SaveState().value_or(Bytes{});
    ASSERT_GT(saved.size(), 4u);
    EXPECT_TRUE(std::equal(std::begin(magic), std::end(magic), saved.begin())) << i;
    EXPECT_EQ(saved.size(), states[0].size()) << "a whole state, always the same length";
  }
  stop = true;
  audio.join();
  EXPECT_GE(blocks.load(), 200);
  EXPECT_EQ(nonFinite.load(), 0);
}

}  // namespace
}  // namespace tessaro::testing
