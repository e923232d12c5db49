// State loads beside a thread that processes 64-frame blocks: the audio
// thread may wait for a load only as long as it takes to swap the prepared
// state in, never for the parsing, the preset library or the host's
// callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/plugin/StateBytes.h"

namespace tessaro::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 64;
// The longest a process call may wait for the lock while a load runs.
constexpr double kHoldBoundMs = 0.3;
// Sanitizer builds run every step several times slower: the figures are
// printed there, not held to the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

struct Interval {
  Clock::time_point begin, end;
  double Ms() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
};

// How long this thread has waited, runnable, for a processor (ns): the time
// a busy machine takes away from it, which no lock is to blame for. -1 when
// the kernel does not tell.
class RunQueueDelay {
 public:
  RunQueueDelay() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueDelay() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunQueueDelay(const RunQueueDelay&) = delete;
  RunQueueDelay& operator=(const RunQueueDelay&) = delete;
  long long Now() const {
    char text[96] = {};
    if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) return -1;
    long long running = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : -1;
  }

 private:
  int fd_;
};

struct Call {
  Interval span;
  double ms;  // the call's time less the time the machine kept it off a processor
};

// Runs the calling thread at a real-time priority while it lives, when the
// system grants one.
class RealTimeScope {
 public:
  explicit RealTimeScope(int aboveMinimum) {
    pthread_getschedparam(pthread_self(), &policy_, &previous_);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + aboveMinimum;
    granted_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
  }
  ~RealTimeScope() {
    if (granted_) pthread_setschedparam(pthread_self(), policy_, &previous_);
  }
  RealTimeScope(const RealTimeScope&) = delete;
  RealTimeScope& operator=(const RealTimeScope&) = delete;
  bool Granted() const { return granted_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param previous_{};
  bool granted_ = false;
};

// Calls process with 64-frame blocks back to back and notes each call's span.
class ProcessingThread {
 public:
  explicit ProcessingThread(host::Plugin& plugin) : plugin_(plugin), calls_(kMaxCalls) {
    thread_ = std::thread([this] { Run(); });
    while (count_.load() < 16) std::this_thread::yield();
  }
  ~ProcessingThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The longest process call that overlapped the interval.
  double LongestDuring(const Interval& load) const {
    double longest = 0.0;
    const std::size_t n = std::min<std::size_t>(count_.load(), kMaxCalls);
    for (std::size_t i = 0; i < n; ++i)
      if (calls_[i].span.end >= load.begin && calls_[i].span.begin <= load.end)
        longest = std::max(longest, calls_[i].ms);
    return longest;
  }
  bool RealTime() const { return realTime_.load(); }
  // The typical call, loads or not.
  double MedianCall() const {
    std::vector<double> ms;
    const std::size_t n = std::min<std::size_t>(count_.load(), kMaxCalls);
    for (std::size_t i = 0; i < n; ++i) ms.push_back(calls_[i].ms);
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(n / 2), ms.end());
    return ms[n / 2];
  }

 private:
  static constexpr std::size_t kMaxCalls = 1 << 21;
  void Run() {
    std::vector<double> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    double* in[] = {l.data(), r.data()};
    double* out[] = {ol.data(), orr.data()};
    // Like a host's audio thread, at a real-time priority when the system
    // grants one, so that it contends for the lock instead of queueing for
    // a processor behind everything else the machine runs.
    const RealTimeScope priority(10);
    realTime_ = priority.Granted();
    const RunQueueDelay delay;
    for (std::size_t n = 0; !stop_ && n < kMaxCalls; ++n) {
      for (int i = 0; i < kBlock; ++i) {
        l[i] = 0.7 * std::sin(0.03 * static_cast<double>(n * kBlock + i));
        r[i] = -l[i];
      }
      const long long delayBefore = delay.Now();
      const Clock::time_point begin = Clock::now();
      plugin_.ProcessDouble(in, out, kBlock);
      const Clock::time_point end = Clock::now();
      const long long delayAfter = delay.Now();
      Call& call = calls_[n];
      call.span = {begin, end};
      const double offProcessor = delayBefore >= 0 && delayAfter >= 0 ? 1e-6 * static_cast<double>(delayAfter - delayBefore) : 0.0;
      call.ms = std::max(0.0, call.span.Ms() - offProcessor);
      count_.store(n + 1);
      // Room for the other threads of a real-time thread's processor.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  host::Plugin& plugin_;
  std::vector<Call> calls_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> realTime_{false};
  std::thread thread_;
};

struct HoldFigures {
  double median = 0.0;   // of the longest call per load
  double longest = 0.0;  // over every load
};

// Each load's longest overlapping process call. A hold shows in every load
// of its kind; the scheduler of a shared machine adds a stray long call now
// and then, which the median of the per-load figures leaves out.
HoldFigures Measure(const ProcessingThread& audio, const std::vector<Interval>& loads) {
  std::vector<double> longest;
  for (const Interval& load : loads) longest.push_back(audio.LongestDuring(load));
  std::sort(longest.begin(), longest.end());
  return {longest[longest.size() / 2], longest.back()};
}

Interval Timed(const std::function<void()>& load) {
  Interval span;
  span.begin = Clock::now();
  load();
  span.end = Clock::now();
  // Room for the audio thread alone, and for the rest of the machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return span;
}

class StateLoadHoldTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    plugin->Suspend();
    plugin->SetBlockSize(kBlock);
    plugin->Resume();
  }
  void TearDown() override { std::filesystem::remove(library); }
  // Two states that differ in everything a load reconfigures: oversampling,
  // "ISP Protect", type, levels and meters. Both name a user's library of
  // 1500 presets, which a load reads.
  void MakeStates(Bytes* a, Bytes* b) {
    plugin->String2Parameter(kOversampleMode, "LINEAR LQ");
    plugin->String2Parameter(kOversampleRate, "2X");
    plugin->String2Parameter(kIspProtect, "on");
    plugin->String2Parameter(kLimiter, "3");
    plugin->String2Parameter(kAmount, "9");
    plugin->String2Parameter(kMeterType, "2");
    *a = plugin->GetChunk(true);
    plugin->String2Parameter(kOversampleMode, "MINIMAL HQ");
    plugin->String2Parameter(kIspProtect, "off");
    plugin->String2Parameter(kLimiter, "7");
    plugin->String2Parameter(kAmount, "3");
    plugin->String2Parameter(kMeterType, "0");
    *b = plugin->GetChunk(true);
    const std::string data(PresetTextLength(*a), 'Q');
    WriteLibrary(library, 1500, data);
    *a = WithPresetPath(*a, library);
    *b = WithPresetPath(*b, library);
  }
  static std::size_t PresetTextLength(const Bytes& state) { return (state.size() + 2) / 3 * 4; }
  const std::string library = (std::filesystem::temp_directory_path() /
                               ("tessaro-hold-" + std::to_string(::getpid()) + ".xml")).string();
};

TEST_F(StateLoadHoldTest, ProgramChunkBankChunkAndProgramChangeHoldTheLockBriefly) {
  Bytes a, b;
  MakeStates(&a, &b);
  // A bank whose slots alternate between the two states.
  for (int slot = 15; slot < 20; ++slot) {
    plugin->SetProgram(slot);
    ASSERT_EQ(plugin->SetChunk(slot % 2 ? a : b, true), 1);
  }
  const Bytes bank = plugin->GetChunk(false);
  ASSERT_GT(bank.size(), a.size());

  struct Kind {
    const char* name;
    std::function<void(int)> load;
    bool withinBound = false;
  };
  std::vector<Kind> kinds = {
      {"program chunk", [&](int n) { ASSERT_EQ(plugin->SetChunk(n % 2 ? a : b, true), 1); }},
      {"bank chunk", [&](int) { ASSERT_EQ(plugin->SetChunk(bank, false), 1); }},
      {"effSetProgram", [&](int n) { plugin->SetProgram(n % plugin->NumPrograms()); }},
  };
  // The loads, too, run at a real-time priority (below the audio thread's)
  // when granted: a load preempted while it holds the lock would otherwise
  // show the machine's load, not the hold.
  const RealTimeScope loaderPriority(5);
  // A shared virtual machine can lose its processor to the host for a while,
  // which no figure inside it shows and which only ever lengthens a wait: a
  // kind is within the bound when one round of its loads shows it. Each load
  // is followed by a window of the same length without one; the longest call
  // in those windows is what the machine alone adds over a span that long
  // (a bank's twenty slots take twenty times a program's), and a load's wait
  // is its longest call beyond that.
  constexpr int kRounds = 3;
  constexpr int kLoads = 40;
  for (int round = 1; round <= kRounds; ++round) {
    ProcessingThread audio(*plugin);
    std::vector<std::vector<Interval>> spans(kinds.size()), quiet(kinds.size());
    for (int n = 0; n < kLoads; ++n) {
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Interval load = Timed([&] { kinds[k].load(n); });
        spans[k].push_back(load);
        quiet[k].push_back(Timed([&] { std::this_thread::sleep_for(load.end - load.begin); }));
      }
    }
    audio.Stop();

    std::printf("round %d: process call of %d frames (%s priority): median %.3f ms\n", round, kBlock,
                audio.RealTime() ? "real-time" : "normal", audio.MedianCall());
    bool all = true;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const HoldFigures longest = Measure(audio, spans[k]);
      const HoldFigures alone = Measure(audio, quiet[k]);
      const double wait = longest.median - alone.median;
      std::vector<double> took;
      for (const Interval& load : spans[k]) took.push_back(load.Ms());
      std::sort(took.begin(), took.end());
      std::printf("%-14s a load takes %.3f ms (median)\n", kinds[k].name, took[took.size() / 2]);
      std::printf("%-14s longest process call per load: median %.3f ms, worst %.3f ms; without a load %.3f ms; "
                  "wait %.3f ms\n",
                  kinds[k].name, longest.median, longest.longest, alone.median, wait);
      kinds[k].withinBound = kinds[k].withinBound || wait <= kHoldBoundMs;
      all = all && kinds[k].withinBound;
    }
    if (all || !kTimed) break;
  }
  if (kTimed) {
    for (const Kind& kind : kinds) EXPECT_TRUE(kind.withinBound) << kind.name << " waited beyond " << kHoldBoundMs << " ms";
  }
}

}  // namespace
}  // namespace tessaro::testing
