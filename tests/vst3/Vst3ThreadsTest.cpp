// A VST3 host's two threads at once: the audio thread processes blocks with
// parameter changes in them while the main thread sets other parameters
// through the controller, reads values and texts, loads and saves states
// and runs its timers. Nothing may crash, hang or race (the tsan build runs
// this beside the other threading tests), the audio stays finite, and every
// state the main thread reads back is a whole one.
#include <atomic>
#include <thread>

#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

TEST(Vst3Threads, ControllerChangesAndStateLoadsBesideProcessing) {
  UseFloatDither(false);
  Bytes states[2];
  for (int s = 0; s < 2; ++s) {
    auto source = LoadVst3();
    ASSERT_TRUE(source);
    source->SetNormalised(kOversampleMode, source->ToNormalised(kOversampleMode, s == 0 ? 4 : 1));
    source->SetNormalised(kOversampleRate, source->ToNormalised(kOversampleRate, s == 0 ? 1 : 3));
    source->SetNormalised(kLimiter, source->ToNormalised(kLimiter, s == 0 ? 2 : 7));
    source->SetNormalised(kIspProtect, s);
    states[s] = source->SaveState().value_or(Bytes{});
    ASSERT_FALSE(states[s].empty());
  }
  Vst3Rig vst3(44100.0, 256);
  ASSERT_TRUE(vst3.Loaded());
  host::Vst3Plugin& p = vst3.Plugin();
  const Stereo in = LoudSignal(44100.0, 0.5);
  std::vector<double> amount(30), trim(7);
  for (std::size_t i = 0; i < amount.size(); ++i) amount[i] = p.ToNormalised(kAmount, static_cast<double>(i));
  for (std::size_t i = 0; i < trim.size(); ++i)
    trim[i] = p.ToNormalised(kInputTrim, static_cast<double>(i) - 3.0);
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
      p.QueueParam(kAmount, amount[static_cast<std::size_t>(k) % amount.size()], 17);
      p.QueueParam(kInputTrim, trim[static_cast<std::size_t>(k) % trim.size()], 130);
      if (k % 16 == 0) p.QueueParam(kBypassId, (k / 16) % 2, 200);
      p.Process(ins, outs, 256);
      for (std::size_t i = 0; i < 256; ++i)
        if (!std::isfinite(ol[i]) || !std::isfinite(orr[i])) nonFinite.fetch_add(1);
      blocks.fetch_add(1);
    }
  });
  const std::uint8_t magic[] = {'t', 'f', 'f', 'p'};
  for (int i = 0; i < 40; ++i) {
    // Parameters the audio thread leaves alone, from the main thread.
    EXPECT_TRUE(p.SetNormalised(kLimitCharacter, (i % 10) / 10.0));
    EXPECT_TRUE(p.SetNormalised(kOversampleMode, p.ToNormalised(kOversampleMode, i % 5)));
    EXPECT_TRUE(p.ValueText(kOversampleMode, p.Normalised(kOversampleMode)));
    EXPECT_TRUE(p.ValueText(kAmount, p.Normalised(kAmount)));
    p.RunTimers();
    if (i % 4 == 0) {
      EXPECT_TRUE(p.LoadState(states[(i / 4) % 2])) << i;
      const Bytes saved = p.SaveState().value_or(Bytes{});
      ASSERT_GT(saved.size(), 4u);
      EXPECT_TRUE(std::equal(std::begin(magic), std::end(magic), saved.begin())) << i;
      EXPECT_EQ(saved.size(), states[0].size()) << "a whole state, always the same length";
    }
  }
  stop = true;
  audio.join();
  EXPECT_GE(blocks.load(), 200);
  EXPECT_EQ(nonFinite.load(), 0);
}

}  // namespace
}  // namespace tessaro::testing
