// The three process callbacks and the plug-in lock around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "tests/plugin/PluginFixture.h"

namespace tessaro::testing {
namespace {

struct StereoBlock {
  explicit StereoBlock(int frames) : left(frames), right(frames) {
    for (int i = 0; i < frames; ++i) {
      left[i] = 0.5f * static_cast<float>(i % 17) / 17.0f;
      right[i] = -0.25f * static_cast<float>(i % 5) / 5.0f;
    }
  }
  float* ptrs[2] = {nullptr, nullptr};
  float** Ptrs() {
    ptrs[0] = left.data();
    ptrs[1] = right.data();
    return ptrs;
  }
  std::vector<float> left, right;
};

TEST_F(PluginTest, PassThroughInAllThreeCallbacks) {
  const int latency = Bypass();
  ASSERT_GT(latency, 0);
  constexpr int kFrames = 1000;
  StereoBlock in(kFrames);
  // The three calls continue one stream: the input three times over.
  std::vector<float> streamL, streamR;
  for (int k = 0; k < 3; ++k) {
    streamL.insert(streamL.end(), in.left.begin(), in.left.end());
    streamR.insert(streamR.end(), in.right.begin(), in.right.end());
  }
  const std::vector<float> expectedL = Delayed(streamL, latency), expectedR = Delayed(streamR, latency);
  auto part = [](const std::vector<float>& v, int k) {
    return std::vector<float>(v.begin() + k * kFrames, v.begin() + (k + 1) * kFrames);
  };

  StereoBlock replaced(kFrames);
  plugin->ProcessFloat(in.Ptrs(), replaced.Ptrs(), kFrames);
  EXPECT_EQ(replaced.left, part(expectedL, 0));
  EXPECT_EQ(replaced.right, part(expectedR, 0));

  StereoBlock accumulated(kFrames);  // holds a copy of the input already
  plugin->ProcessAccumulate(in.Ptrs(), accumulated.Ptrs(), kFrames);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(accumulated.left[i], in.left[i] + part(expectedL, 1)[i]);

  std::vector<double> l(in.left.begin(), in.left.end()), r(in.right.begin(), in.right.end());
  std::vector<double> ol(kFrames, std::nan("")), orr(kFrames, std::nan(""));
  double* ins[] = {l.data(), r.data()};
  double* outs[] = {ol.data(), orr.data()};
  plugin->ProcessDouble(ins, outs, kFrames);
  const std::vector<float> lastL = part(expectedL, 2), lastR = part(expectedR, 2);
  EXPECT_EQ(ol, std::vector<double>(lastL.begin(), lastL.end()));
  EXPECT_EQ(orr, std::vector<double>(lastR.begin(), lastR.end()));
}

#if defined(__x86_64__) || defined(__i386__)
TEST_F(PluginTest, TheHostsFloatingPointModeComesBackExactly) {
  constexpr int kFrames = 256;
  StereoBlock in(kFrames), out(kFrames);
  // Default mode with a sticky flag raised; flush-to-zero with rounding up;
  // an exception unmasked (the host's business, never raised by the block).
  for (const unsigned mode : {0x1F81u, 0xDFA0u, 0x1D80u}) {
    const unsigned before = _mm_getcsr();
    _mm_setcsr(mode);
    plugin->ProcessFloat(in.Ptrs(), out.Ptrs(), kFrames);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(before);
    EXPECT_EQ(after, mode) << std::hex << mode;
  }
}
#endif

TEST_F(PluginTest, InPlaceBuffersAndBlocksLongerThanTheBlockSize) {
  plugin->SetBlockSize(64);
  const int latency = Bypass();
  constexpr int kFrames = 1000;  // the host breaks its promise: more than 64 frames
  StereoBlock io(kFrames);
  const StereoBlock input(kFrames);
  plugin->ProcessFloat(io.Ptrs(), io.Ptrs(), kFrames);
  EXPECT_EQ(io.left, Delayed(input.left, latency));
  EXPECT_EQ(io.right, Delayed(input.right, latency));
}

TEST(BlockSplit, OutputDoesNotDependOnHowTheHostCutsTheBlocks) {
  // The same programme through two instances, one in full blocks and one in
  // blocks of uneven lengths: with learning on, the trim it moves must reach
  // the very next frame, and the ISP stage must take every frame in order,
  // however the frames were grouped.
  struct Case {
    const char* mode;
    bool isp, learn;
  };
  for (const Case c : {Case{"OFF", true, true}, Case{"OFF", true, false}, Case{"LINEAR LQ", true, true},
                       Case{"OFF", false, true}}) {
    SCOPED_TRACE(std::string(c.mode) + (c.isp ? " ISP" : "") + (c.learn ? " learning" : ""));
    constexpr int kFrames = 44100;
    std::vector<double> in[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    std::uint32_t noise = 99u;
    for (int n = 0; n < kFrames; ++n) {
      noise = noise * 1664525u + 1013904223u;
      const double r = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
      // Loud enough to learn from and never quiet; not single precision, so no dither.
      in[0][static_cast<std::size_t>(n)] = 0.45 * std::sin(0.031 * n) + 0.3 * r + 1e-9;
      in[1][static_cast<std::size_t>(n)] = 0.4 * std::sin(0.017 * n + 1.0) - 0.25 * r + 1e-9;
    }
    std::vector<double> out[2][2];
    for (int run = 0; run < 2; ++run) {
      auto plugin = LoadPlugin();
      ASSERT_TRUE(plugin);
      plugin->Start();
      plugin->String2Parameter(kOversampleRate, "4X");
      plugin->String2Parameter(kOversampleMode, c.mode);
      plugin->SetParameter(kIspProtect, c.isp ? 1.0f : 0.0f);
      plugin->SetParameter(kAmount, 0.3f);
      if (c.learn) plugin->SetParameter(kAutoLearnTrim, 1.0f);
      for (auto& o : out[run]) o.assign(kFrames, std::numeric_limits<double>::quiet_NaN());
      const int uneven[] = {1, 63, 64, 65, 7, 130, 2, 500};
      for (int at = 0, k = 0; at < kFrames; ++k) {
        const int length = std::min(run == 0 ? 512 : uneven[k % 8], kFrames - at);
        double* ins[] = {in[0].data() + at, in[1].data() + at};
        double* outs[] = {out[run][0].data() + at, out[run][1].data() + at};
        plugin->ProcessDouble(ins, outs, length);
        at += length;
      }
    }
    for (int ch = 0; ch < 2; ++ch)
      for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(out[0][ch][static_cast<std::size_t>(n)], out[1][ch][static_cast<std::size_t>(n)])
            << "channel " << ch << ", frame " << n;
  }
}

TEST_F(PluginTest, DegenerateCallsDoNothing) {
  const int latency = Bypass();
  StereoBlock in(1000), out(1000);
  const StereoBlock untouched(1000);
  plugin->ProcessFloat(in.Ptrs(), out.Ptrs(), 0);
  plugin->ProcessFloat(in.Ptrs(), out.Ptrs(), -8);
  EXPECT_EQ(out.left, untouched.left);
  plugin->Dispatch(vst2::effSetBlockSize, 0, 0);  // nonsense block size keeps working
  plugin->ProcessFloat(in.Ptrs(), out.Ptrs(), 1000);
  EXPECT_EQ(out.left, Delayed(in.left, latency));
}

// A dispatcher call that calls back into the host while it holds the plug-in
// lock; a process call from another thread must wait until it returns.
TEST_F(PluginTest, LockKeepsProcessOutOfARunningDispatcherCall) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inCallback{false};
  plugin->onCallback = [&](const host::HostCall& call) {
    if (call.opcode != vst2::audioMasterProcessEvents) return;
    inCallback = true;
    entered.set_value();
    released.wait();
    inCallback = false;
  };
  VstMidiEvent note{};
  note.type = vst2::kVstMidiType;
  note.byteSize = sizeof note;
  VstEvents events{};
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<VstEvent*>(&note);
  std::thread gui([&] { plugin->Dispatch(vst2::effProcessEvents, 0, 0, &events); });
  entered.get_future().wait();

  std::atomic<bool> processed{false};
  std::atomic<bool> overlapped{false};
  std::thread audio([&] {
    StereoBlock in(32), out(32);
    plugin->ProcessFloat(in.Ptrs(), out.Ptrs(), 32);
    overlapped = inCallback.load();
    processed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(processed) << "process ran while the dispatcher held the lock";
  release.set_value();
  gui.join();
  audio.join();
  EXPECT_TRUE(processed);
  EXPECT_FALSE(overlapped);
  plugin->onCallback = nullptr;
}

}  // namespace
}  // namespace tessaro::testing
