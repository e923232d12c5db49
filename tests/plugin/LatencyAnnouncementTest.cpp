// A host learns of every latency change through audioMasterIOChanged, once,
// after initialDelay already holds the new figure, on the thread that made
// the change, and never from inside a process call.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/PluginFixture.h"

namespace tessaro::testing {
namespace {

constexpr int kOversampleMode = 9;
constexpr int kOversampleRate = 10;
constexpr int kIspProtect = 11;
constexpr int kLimiter = 15;
constexpr int kBypass = 18;

struct Announcement {
  std::int32_t latency;
  bool inProcess;
  std::thread::id thread;
};

class LatencyAnnouncementTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    plugin->onCallback = [this](const host::HostCall& call) {
      if (call.opcode != vst2::audioMasterIOChanged) return;
      const std::lock_guard<std::mutex> lock(announcementsMutex);
      announcements.push_back({plugin->Latency(), inProcess.load(), std::this_thread::get_id()});
    };
  }
  void TearDown() override { plugin->onCallback = nullptr; }

  void ProcessABlock() {
    std::vector<float> l(256, 0.25f), r(256, -0.25f);
    float* io[] = {l.data(), r.data()};
    inProcess = true;
    plugin->ProcessFloat(io, io, 256);
    inProcess = false;
  }

  std::mutex announcementsMutex;  // a plug-in might announce from any thread
  std::vector<Announcement> announcements;
  std::atomic<bool> inProcess{false};
};

enum class Moves { kNo, kYes, kEither };

struct Change {
  std::string what;
  std::function<void(host::Plugin&)> apply;
  Moves moves;  // so that the table cannot pass by never changing the latency
};

TEST_F(LatencyAnnouncementTest, EachChangeIsAnnouncedOnceAndOnlyChangesAre) {
  std::vector<std::uint8_t> ispState;
  std::vector<Change> changes = {
      {"Amount", [](host::Plugin& p) { p.SetParameter(1, 0.4f); }, Moves::kNo},
      {"Oversample Rate while off", [](host::Plugin& p) { p.SetParameter(kOversampleRate, 1.0f); },
       Moves::kNo},
      {"Oversample Mode LINEAR HQ", [](host::Plugin& p) { p.SetParameter(kOversampleMode, 1.0f); },
       Moves::kYes},
      {"Oversample Mode LINEAR HQ again", [](host::Plugin& p) { p.SetParameter(kOversampleMode, 1.0f); },
       Moves::kNo},
      {"Oversample Rate 2X", [](host::Plugin& p) { p.SetParameter(kOversampleRate, 0.0f); }, Moves::kYes},
      {"ISP Protect on", [](host::Plugin& p) { p.SetParameter(kIspProtect, 1.0f); }, Moves::kYes},
      {"Margin Level", [](host::Plugin& p) { p.SetParameter(2, 0.2f); }, Moves::kNo},
      {"Bypass on", [](host::Plugin& p) { p.SetParameter(kBypass, 1.0f); }, Moves::kNo},
      {"Bypass off", [](host::Plugin& p) { p.SetParameter(kBypass, 0.0f); }, Moves::kNo},
      {"state saved here", [&ispState](host::Plugin& p) { ispState = p.GetChunk(true); }, Moves::kNo},
      {"ISP Protect off", [](host::Plugin& p) { p.SetParameter(kIspProtect, 0.0f); }, Moves::kYes},
      {"the saved state loaded", [&ispState](host::Plugin& p) { p.SetChunk(ispState, true); }, Moves::kYes},
      {"sample rate 96 kHz and resume",
       [](host::Plugin& p) {
         p.Suspend();
         p.SetSampleRate(96000.0);
         p.Resume();
       },
       Moves::kYes},
      {"a suspend and resume",
       [](host::Plugin& p) {
         p.Suspend();
         p.Resume();
       },
       Moves::kNo},
  };
  // The types differ in look-ahead; each switch is a change of its own.
  for (int type = 1; type < 9; ++type)
    changes.insert(changes.begin() + 9, {"limiter type " + std::to_string(type),
                                         [type](host::Plugin& p) { p.SetParameter(kLimiter, type / 8.0f); },
                                         Moves::kEither});
  int typeMoves = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const std::int32_t before = plugin->Latency();
    announcements.clear();
    change.apply(*plugin);
    const std::int32_t after = plugin->Latency();
    ProcessABlock();
    EXPECT_EQ(plugin->Latency(), after) << "a process call changed the latency";
    if (change.moves != Moves::kEither) EXPECT_EQ(after != before, change.moves == Moves::kYes) << before << " -> " << after;
    else typeMoves += after != before;
    ASSERT_EQ(announcements.size(), after != before ? 1u : 0u) << before << " -> " << after;
    for (const Announcement& a : announcements) {
      EXPECT_EQ(a.latency, after) << "initialDelay must hold the new figure when the host is told";
      EXPECT_FALSE(a.inProcess);
      EXPECT_EQ(a.thread, std::this_thread::get_id());
    }
  }
  EXPECT_GT(typeMoves, 0) << "no limiter type changed the look-ahead";
}

TEST_F(LatencyAnnouncementTest, AChangeOnAnotherThreadIsAnnouncedThere) {
  std::thread::id changer;
  std::thread automation([&] {
    changer = std::this_thread::get_id();
    plugin->SetParameter(kIspProtect, 1.0f);
  });
  automation.join();
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0].thread, changer);
}

// Automation on one thread while another processes: the latency is the
// changing thread's to write, so the host reads the new figure at once and
// the audio thread never touches it (ThreadSanitizer runs this too).
TEST_F(LatencyAnnouncementTest, TheLatencyIsWrittenByTheChangeNotByTheAudio) {
  plugin->SetBlockSize(64);
  std::atomic<bool> running{true};
  std::thread::id audioThread;
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    float* io[] = {l.data(), r.data()};
    while (running) plugin->ProcessFloat(io, io, 64);
  });
  std::int32_t latency[2] = {-1, -1};
  for (int round = 0; round < 40; ++round) {
    const int isp = (round + 1) % 2;
    plugin->SetParameter(kIspProtect, static_cast<float>(isp));
    const std::int32_t now = plugin->Latency();
    if (latency[isp] < 0) latency[isp] = now;
    EXPECT_EQ(now, latency[isp]) << "round " << round;
  }
  running = false;
  audio.join();
  EXPECT_NE(latency[0], latency[1]);
  EXPECT_EQ(announcements.size(), 40u);
  for (const Announcement& a : announcements) EXPECT_NE(a.thread, audioThread);
}

// Loads while a host's other threads read the latency and the parameter
// texts and the audio runs: each load is announced once by the thread that
// made it, with initialDelay already final, when (and only when) it moved
// the latency; a bank reload that changes nothing is never announced.
TEST_F(LatencyAnnouncementTest, LoadsAreAnnouncedOncePerRealChangeWhileOthersRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kLoads = 12;
#else
  constexpr int kLoads = 100;
#endif
  plugin->SetBlockSize(64);
  plugin->SetParameter(kOversampleMode, 0.25f);
  plugin->SetParameter(kIspProtect, 1.0f);
  const std::vector<std::uint8_t> a = plugin->GetChunk(true);
  const std::int32_t latencyA = plugin->Latency();
  plugin->SetParameter(kOversampleMode, 0.75f);
  plugin->SetParameter(kIspProtect, 0.0f);
  plugin->SetParameter(kLimiter, 0.5f);
  const std::vector<std::uint8_t> b = plugin->GetChunk(true);
  const std::int32_t latencyB = plugin->Latency();
  ASSERT_NE(latencyA, latencyB);
  for (int slot = 12; slot < 20; ++slot) {
    plugin->SetProgram(slot);
    ASSERT_EQ(plugin->SetChunk(slot % 2 ? a : b, true), 1);
  }
  const std::vector<std::uint8_t> bank = plugin->GetChunk(false);
  ASSERT_EQ(plugin->SetChunk(bank, false), 1);

  struct Case {
    const char* what;
    std::function<void(int)> load;
    bool eachMoves;
  };
  const std::vector<Case> cases = {
      {"the unchanged bank reloaded", [&](int) { ASSERT_EQ(plugin->SetChunk(bank, false), 1); }, false},
      {"program chunks alternating", [&](int n) { ASSERT_EQ(plugin->SetChunk(n % 2 ? a : b, true), 1); }, true},
      {"effSetProgram alternating", [&](int n) { plugin->SetProgram(n % 2 ? 13 : 12); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.load(0);  // from wherever the last case left the plug-in
    std::atomic<bool> running{true};
    std::thread audio([&] {
      std::vector<float> l(64, 0.1f), r(64, 0.1f);
      float* io[] = {l.data(), r.data()};
      while (running) {
        plugin->ProcessFloat(io, io, 64);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::thread reader([&] {
      while (running)
        for (int i = 0; i < 18; ++i) {
          plugin->GetParameter(i);
          plugin->ParamDisplay(i);
          plugin->Latency();
        }
    });
    {
      const std::lock_guard<std::mutex> lock(announcementsMutex);
      announcements.clear();
    }
    std::vector<std::int32_t> after;
    for (int n = 1; n <= kLoads; ++n) {
      c.load(n);
      after.push_back(plugin->Latency());
    }
    running = false;
    audio.join();
    reader.join();
    const std::lock_guard<std::mutex> lock(announcementsMutex);
    ASSERT_EQ(announcements.size(), c.eachMoves ? after.size() : 0u);
    for (std::size_t n = 0; n < announcements.size(); ++n) {
      EXPECT_EQ(announcements[n].latency, after[n]) << "load " << n;
      // Neither the audio thread nor the reader.
      EXPECT_EQ(announcements[n].thread, std::this_thread::get_id()) << "load " << n;
    }
  }
}

}  // namespace
}  // namespace tessaro::testing
