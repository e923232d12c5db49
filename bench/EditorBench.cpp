// The process call's longest waits as a DAW sees them, with the editor closed
// and open. Tessaro is loaded through the host library at 48 kHz with
// 64-frame blocks; a processing thread at a real-time priority (where the
// system grants one) plays a music loop in real time, sleeping until each
// block's deadline like an audio device, and times every process call.
// Another thread automates "Amount", "Limit Character" and "Transient
// Character" every millisecond. This thread is the host's GUI thread: it
// opens the editor in a window of its own on an X display (a private Xvfb
// when none is set) and idles it at 30 Hz and 60 Hz, opens and closes it a
// hundred times, and loads states.
//
// Each mode runs on a fresh instance: the history display (the default), the
// analyser at its largest transform with ten frames (a program chunk carrying
// that display record), and "Auto Learn-Trim" on (switched on again whenever
// it finishes). Then program chunks, a bank chunk and effSetProgram are
// loaded over and over while the audio plays.
//
// TESSARO_BENCH_BASELINE=/path/to/an/older/Tessaro_v2.so runs every row for
// that build too, mode by mode beside the current one, so that a busy shared
// machine weighs on both alike. TESSARO_EDITOR_BENCH_SECONDS sets how long
// each row plays (5 s by default; 1 s gives a quick look).
// TESSARO_EDITOR_BENCH_MODES=analyser,history runs only the modes named
// (history, analyser, learn-trim, state loads), for a profiler's look at one.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/DisplayState.h"
#include "bench/MusicLoop.h"
#include "host/VirtualDisplay.h"
#include "host/VstHost.h"
#include "plugin/Parameters.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::host::Plugin;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr std::chrono::nanoseconds kPeriod{1'000'000'000LL * kBlock / 48000};
constexpr int kAudioPriorityAboveMin = 10;
constexpr int kOpenCloseCycles = 100;
constexpr int kLargestTransform = 32768;

const Clock::time_point gEpoch = Clock::now();

std::int64_t SinceEpochNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t - gEpoch).count();
}

timespec ToTimespec(Clock::time_point t) {
  // steady_clock is CLOCK_MONOTONIC with libstdc++.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void SleepUntil(Clock::time_point t) {
  const timespec at = ToTimespec(t);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// How long this thread has been runnable but kept off a processor (s), from
// the scheduler's statistics; 0 where the kernel does not tell. On a busy
// machine it is the part of the GUI thread's time that no code is to blame for.
double ThreadRunQueueSeconds() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (!f) return 0.0;
  long long running = 0, waiting = 0;
  const int n = std::fscanf(f, "%lld %lld", &running, &waiting);
  std::fclose(f);
  return n == 2 ? 1e-9 * static_cast<double>(waiting) : 0.0;
}

double EnvSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  const double v = std::atof(text);
  return v > 0.0 ? v : fallback;
}

std::chrono::nanoseconds Span(double seconds) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// One process call: when it began, how long it took, which row it belongs
// to (-1: settling, not reported) and whether the device fell behind with it.
struct Call {
  std::int64_t beginNs = 0;
  std::int64_t endNs = 0;
  float ms = 0.0f;
  std::int16_t phase = -1;
  bool dropout = false;
};

// The audio device: one block every 1.33 ms, on its own real-time thread.
class AudioThread {
 public:
  AudioThread(Plugin& plugin, tessaro::bench::MusicLoop& music, std::size_t capacity)
      : plugin_(plugin), music_(music), calls_(capacity) {
    thread_ = std::thread([this] { Run(); });
    while (!started_.load()) std::this_thread::yield();
  }
  ~AudioThread() { Stop(); }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  void SetPhase(int phase) { phase_.store(phase); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool RealTime() const { return realTime_; }
  const std::string& PriorityNote() const { return priorityNote_; }
  // Valid once stopped.
  std::vector<Call> Calls() const {
    return std::vector<Call>(calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(count_.load()));
  }

 private:
  void Run() {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + kAudioPriorityAboveMin;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    realTime_ = error == 0;
    priorityNote_ = realTime_ ? "SCHED_FIFO " + std::to_string(priority.sched_priority)
                              : std::string("normal (SCHED_FIFO refused: ") + std::strerror(error) + ")";
    started_ = true;

    const std::size_t frames = music_.left.size();
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    float* out[] = {outLeft.data(), outRight.data()};
    std::size_t position = 0;
    Clock::time_point slot = Clock::now();
    while (!stop_) {
      float* in[] = {music_.left.data() + position, music_.right.data() + position};
      const int phase = phase_.load(std::memory_order_relaxed);
      const Clock::time_point begin = Clock::now();
      plugin_.ProcessFloat(in, out, kBlock);
      const Clock::time_point end = Clock::now();
      position = (position + kBlock) % frames;
      slot += kPeriod;
      // A call that ends past its block's deadline is a dropout; the device
      // then starts its clock again rather than racing to catch up.
      const bool dropout = end > slot + kPeriod;
      if (dropout) slot = end;
      const std::size_t n = count_.load(std::memory_order_relaxed);
      if (n < calls_.size()) {
        Call& call = calls_[n];
        call.beginNs = SinceEpochNs(begin);
        call.endNs = SinceEpochNs(end);
        call.ms = static_cast<float>(std::chrono::duration<double, std::milli>(end - begin).count());
        call.phase = static_cast<std::int16_t>(phase);
        call.dropout = dropout;
        count_.store(n + 1, std::memory_order_release);
      }
      SleepUntil(slot);
    }
  }

  Plugin& plugin_;
  tessaro::bench::MusicLoop& music_;
  std::vector<Call> calls_;
  std::atomic<std::size_t> count_{0};
  std::atomic<int> phase_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  bool realTime_ = false;
  std::string priorityNote_;
  std::thread thread_;
};

// The host's automation lanes: three sound parameters moved every millisecond,
// and "Auto Learn-Trim" switched on again whenever it has finished.
class AutomationThread {
 public:
  AutomationThread(Plugin& plugin, bool keepLearning) : plugin_(plugin), keepLearning_(keepLearning) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AutomationThread() { Stop(); }
  AutomationThread(const AutomationThread&) = delete;
  AutomationThread& operator=(const AutomationThread&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int LearnStarts() const { return learnStarts_.load(); }

 private:
  void Run() {
    Clock::time_point next = Clock::now();
    for (long n = 0; !stop_; ++n) {
      const double t = static_cast<double>(n) * 1e-3;
      plugin_.SetParameter(tessaro::kAmount, static_cast<float>(0.25 + 0.1 * std::sin(0.9 * t)));
      plugin_.SetParameter(tessaro::kLimitCharacter, static_cast<float>(0.5 + 0.3 * std::sin(0.37 * t)));
      plugin_.SetParameter(tessaro::kTransientCharacter, static_cast<float>(0.5 + 0.3 * std::cos(0.23 * t)));
      if (keepLearning_ && n % 100 == 0 && plugin_.GetParameter(tessaro::kAutoLearnTrim) < 0.5f) {
        plugin_.SetParameter(tessaro::kAutoLearnTrim, 1.0f);
        ++learnStarts_;
      }
      next += std::chrono::milliseconds(1);
      const Clock::time_point now = Clock::now();
      if (next < now) next = now;  // a lane that fell behind does not send a burst
      SleepUntil(next);
    }
  }

  Plugin& plugin_;
  const bool keepLearning_;
  std::atomic<bool> stop_{false};
  std::atomic<int> learnStarts_{0};
  std::thread thread_;
};

// The host's window that the editor is embedded in, on this thread's own
// connection to the display.
class ParentWindow {
 public:
  ParentWindow(Display* display, int width, int height) : display_(display) {
    XSetWindowAttributes a{};
    a.override_redirect = True;  // where asked, window manager or not
    a.background_pixel = 0;
    a.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapWindow(display, window_);
    XSync(display, False);
  }
  ~ParentWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;
  Window id() const { return window_; }
  void Resize(int width, int height) {
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
  }
  // The host's own events, read as its message loop would.
  void Drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// What the editor rows need: the X display and this thread's connection.
class EditorSurface {
 public:
  static std::unique_ptr<EditorSurface> Open(std::string* why) {
    std::unique_ptr<EditorSurface> surface(new EditorSurface());
    surface->virtual_ = tessaro::host::VirtualDisplay::Ensure(why);
    if (!surface->virtual_) return nullptr;
    surface->display_ = XOpenDisplay(nullptr);
    if (!surface->display_) {
      *why = "cannot open the X display " + surface->virtual_->Name();
      return nullptr;
    }
    return surface;
  }
  ~EditorSurface() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  std::string Describe() const {
    return virtual_->Name() +
           (virtual_->Started() ? " (Xvfb started by the bench)" : " (the caller's display)");
  }

 private:
  EditorSurface() = default;
  std::unique_ptr<tessaro::host::VirtualDisplay> virtual_;
  Display* display_ = nullptr;
};

struct Stats {
  std::size_t calls = 0;
  double median = 0.0, p999 = 0.0, longest = 0.0;
  std::size_t over2 = 0, over5 = 0, dropouts = 0;
};

Stats Summarise(const std::vector<Call>& calls, int phase) {
  Stats s;
  std::vector<double> ms;
  for (const Call& c : calls) {
    if (c.phase != phase) continue;
    ms.push_back(c.ms);
    s.over2 += c.ms > 2.0f;
    s.over5 += c.ms > 5.0f;
    s.dropouts += c.dropout;
  }
  s.calls = ms.size();
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  const auto rank = [&ms](double q) {
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::min(ms.size() - 1, i > 0 ? i - 1 : 0)];
  };
  s.median = rank(0.5);
  s.p999 = rank(0.999);
  s.longest = ms.back();
  return s;
}

struct Row {
  std::string mode;
  std::string condition;
  std::size_t build = 0;
  Stats stats;
  double guiCpuPercent = -1.0;  // the GUI thread's CPU time per second of playing
  std::string note;
};

struct Build {
  std::string label;
  std::string path;
};

enum class Mode { kHistory, kAnalyser, kLearn, kLoads };

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kHistory:
      return "history";
    case Mode::kAnalyser:
      return "analyser";
    case Mode::kLearn:
      return "learn-trim";
    case Mode::kLoads:
      return "state loads";
  }
  return "?";
}

struct Settings {
  double rowSeconds = 5.0;
  double settleSeconds = 0.5;
};

std::unique_ptr<Plugin> LoadPlugin(const std::string& path, std::string* error) {
  tessaro::host::HostOptions options;
  options.sampleRate = kRate;
  options.blockSize = kBlock;
  auto plugin = Plugin::Load(path, options, error);
  if (plugin) plugin->Start();
  return plugin;
}

// Switches the history display to the analyser at its largest transform and
// most frames through a program chunk, as a host restoring a project does,
// and reads the state back to see that the build took it.
std::string ChooseLargestAnalyser(Plugin& plugin) {
  using namespace tessaro::bench;
  const ChunkBytes before(plugin.GetChunk(true));
  const auto span = FindDisplayRecord(before);
  if (!span) return "no display record found in the program chunk";
  tessaro::DisplaySettings settings = span->settings;
  settings.fftMode = true;
  settings.fftSize = kLargestTransform;
  settings.frameCount = tessaro::DisplaySettings::kMaxFrames;
  const auto chunk = WithDisplay(before, *span, settings, tessaro::kNumParams, tessaro::kMeterViewSpectrum);
  if (!chunk) return "cannot write the display record";
  if (plugin.SetChunk(*chunk, true) != 1) return "the plug-in refused the program chunk";
  const auto after = FindDisplayRecord(ChunkBytes(plugin.GetChunk(true)));
  if (!after) return "no display record after the load";
  const tessaro::DisplaySettings& s = after->settings;
  const bool spectrum = plugin.GetParameter(tessaro::kMeterViewSpectrum) >= 0.5f;
  char text[160];
  std::snprintf(text, sizeof text, "%s: analyser %s, transform %d, %d frames, spectrum switch %s",
                s.fftMode && s.fftSize == kLargestTransform &&
                        s.frameCount == tessaro::DisplaySettings::kMaxFrames && spectrum
                    ? "confirmed"
                    : "NOT TAKEN",
                s.fftMode ? "on" : "off", s.fftSize, s.frameCount, spectrum ? "on" : "off");
  return text;
}

// Idle calls at `hz` for `seconds`, as a host's timer makes them (a late
// tick is not made up). Returns the idle calls made.
int IdleAt(Plugin& plugin, ParentWindow& parent, double hz, double seconds) {
  const auto period = Span(1.0 / hz);
  Clock::time_point next = Clock::now();
  const Clock::time_point end = next + Span(seconds);
  int idles = 0;
  while (next < end) {
    plugin.IdleEditor();
    parent.Drain();
    ++idles;
    next += period;
    const Clock::time_point now = Clock::now();
    if (next < now) next = now;
    SleepUntil(next);
  }
  return idles;
}

class Bench {
 public:
  Bench(std::vector<Build> builds, Settings settings, EditorSurface* surface)
      : builds_(std::move(builds)),
        settings_(settings),
        surface_(surface),
        music_(tessaro::bench::MakeMusicLoop(kRate)) {}

  void Run(const std::vector<Mode>& modes) {
    for (Mode mode : modes)
      for (std::size_t b = 0; b < builds_.size(); ++b) RunUnit(mode, b);
    Print();
  }

 private:
  std::size_t Capacity() const {
    // Every row of a unit, settling and the open/close cycles, with room to spare.
    const double seconds = 6.0 * settings_.rowSeconds + 8.0 * settings_.settleSeconds + 120.0;
    return static_cast<std::size_t>(seconds * kRate / kBlock);
  }

  void Add(Mode mode, const std::string& condition, std::size_t build, const Stats& stats, double cpu = -1.0,
           std::string note = {}) {
    rows_.push_back({ModeName(mode), condition, build, stats, cpu, std::move(note)});
  }

  void RunUnit(Mode mode, std::size_t b) {
    const Build& build = builds_[b];
    std::printf("... %s, %s\n", ModeName(mode), build.label.c_str());
    std::fflush(stdout);
    std::string error;
    auto plugin = LoadPlugin(build.path, &error);
    if (!plugin) {
      std::printf("    cannot load %s: %s\n", build.path.c_str(), error.c_str());
      return;
    }
    if (mode == Mode::kLoads) {
      RunLoads(*plugin, b);
      return;
    }
    std::string note;
    if (mode == Mode::kAnalyser) {
      note = ChooseLargestAnalyser(*plugin);
      std::printf("    %s\n", note.c_str());
    }
    if (mode == Mode::kLearn) plugin->SetParameter(tessaro::kAutoLearnTrim, 1.0f);

    AudioThread audio(*plugin, music_, Capacity());
    if (priorityNote_.empty()) priorityNote_ = audio.PriorityNote();
    AutomationThread automation(*plugin, mode == Mode::kLearn);
    int phase = 0;
    std::vector<std::pair<std::string, double>> measured;  // condition, GUI CPU %
    std::vector<std::string> notes;

    std::this_thread::sleep_for(Span(settings_.settleSeconds));
    audio.SetPhase(phase++);
    std::this_thread::sleep_for(Span(settings_.rowSeconds));
    audio.SetPhase(-1);
    measured.emplace_back("editor closed", -1.0);
    notes.push_back(mode == Mode::kAnalyser ? note : std::string());

    if (surface_) {
      int width = 0, height = 0;
      if (!plugin->EditorRect(&width, &height)) width = 1280, height = 720;
      ParentWindow parent(surface_->display(), width, height);
      plugin->onSizeWindow = [&parent](int w, int h) {
        parent.Resize(w, h);
        return true;
      };
      if (!plugin->OpenEditor(parent.id())) {
        std::printf("    the editor did not open\n");
      } else {
        for (double hz : {30.0, 60.0}) {
          IdleAt(*plugin, parent, hz, settings_.settleSeconds);
          audio.SetPhase(phase++);
          const double cpu0 = ThreadCpuSeconds();
          const double queued0 = ThreadRunQueueSeconds();
          const Clock::time_point t0 = Clock::now();
          const int idles = IdleAt(*plugin, parent, hz, settings_.rowSeconds);
          const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
          const double cpu = ThreadCpuSeconds() - cpu0;
          const double queued = ThreadRunQueueSeconds() - queued0;
          audio.SetPhase(-1);
          char label[64], text[96];
          std::snprintf(label, sizeof label, "open, idle %.0f Hz", hz);
          std::snprintf(text, sizeof text,
                        "%.0f idle calls/s; GUI thread waited for a CPU %.0f%% of the time", idles / wall,
                        100.0 * queued / wall);
          measured.emplace_back(label, 100.0 * cpu / wall);
          notes.push_back(text);
        }
        plugin->CloseEditor();
        parent.Drain();

        if (mode == Mode::kHistory) {
          std::this_thread::sleep_for(Span(settings_.settleSeconds));
          audio.SetPhase(phase++);
          const double cpu0 = ThreadCpuSeconds();
          const Clock::time_point t0 = Clock::now();
          int opened = 0;
          for (int i = 0; i < kOpenCloseCycles; ++i) {
            opened += plugin->OpenEditor(parent.id()) ? 1 : 0;
            for (int k = 0; k < 3; ++k) {
              plugin->IdleEditor();
              parent.Drain();
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            plugin->CloseEditor();
            parent.Drain();
          }
          const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
          const double cpu = ThreadCpuSeconds() - cpu0;
          audio.SetPhase(-1);
          char label[64], text[96];
          std::snprintf(label, sizeof label, "open/close x%d", kOpenCloseCycles);
          std::snprintf(text, sizeof text, "%d opened, %.0f ms a cycle", opened,
                        1000.0 * wall / kOpenCloseCycles);
          measured.emplace_back(label, 100.0 * cpu / wall);
          notes.push_back(text);
        }
      }
      plugin->onSizeWindow = nullptr;
    }
    automation.Stop();
    audio.Stop();
    const std::vector<Call> calls = audio.Calls();
    for (std::size_t i = 0; i < measured.size(); ++i) {
      std::string rowNote = notes[i];
      if (mode == Mode::kLearn && i == 0)
        rowNote = "learning started " + std::to_string(automation.LearnStarts() + 1) + " times over the unit";
      Add(mode, measured[i].first, b, Summarise(calls, static_cast<int>(i)), measured[i].second, rowNote);
    }
  }

  // Two states that differ in everything a load reconfigures, a bank whose
  // slots alternate between them, then each kind of load back to back.
  void RunLoads(Plugin& plugin, std::size_t b) {
    using tessaro::bench::Bytes;
    plugin.String2Parameter(tessaro::kOversampleMode, "LINEAR LQ");
    plugin.String2Parameter(tessaro::kOversampleRate, "2X");
    plugin.String2Parameter(tessaro::kIspProtect, "on");
    plugin.String2Parameter(tessaro::kLimiter, "3");
    plugin.String2Parameter(tessaro::kMeterType, "2");
    const Bytes a = plugin.GetChunk(true);
    plugin.String2Parameter(tessaro::kOversampleMode, "MINIMAL HQ");
    plugin.String2Parameter(tessaro::kIspProtect, "off");
    plugin.String2Parameter(tessaro::kLimiter, "7");
    plugin.String2Parameter(tessaro::kMeterType, "0");
    const Bytes bState = plugin.GetChunk(true);
    const int programs = std::max(plugin.NumPrograms(), 1);
    for (int slot = std::max(programs - 5, 0); slot < programs; ++slot) {
      plugin.SetProgram(slot);
      plugin.SetChunk(slot % 2 ? a : bState, true);
    }
    plugin.SetProgram(0);
    const Bytes bank = plugin.GetChunk(false);

    struct Kind {
      const char* name;
      std::function<bool(int)> load;
    };
    const std::vector<Kind> kinds = {
        {"program chunk", [&](int n) { return plugin.SetChunk(n % 2 ? a : bState, true) == 1; }},
        {"bank chunk", [&](int) { return plugin.SetChunk(bank, false) == 1; }},
        {"effSetProgram",
         [&](int n) {
           plugin.SetProgram(n % programs);
           return true;
         }},
    };
    AudioThread audio(plugin, music_, Capacity());
    if (priorityNote_.empty()) priorityNote_ = audio.PriorityNote();
    AutomationThread automation(plugin, false);
    std::this_thread::sleep_for(Span(settings_.settleSeconds));
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> spans(kinds.size());
    std::vector<double> loadMs(kinds.size());
    std::vector<int> refused(kinds.size());
    // The loads get as long as one row; each is followed by a short pause, as
    // when a user steps through presets as fast as the host lets them.
    const double seconds = std::max(1.0, 0.6 * settings_.rowSeconds);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      audio.SetPhase(static_cast<int>(k));
      const Clock::time_point end = Clock::now() + Span(seconds);
      for (int n = 0; Clock::now() < end; ++n) {
        const Clock::time_point begin = Clock::now();
        refused[k] += kinds[k].load(n) ? 0 : 1;
        const Clock::time_point done = Clock::now();
        spans[k].emplace_back(SinceEpochNs(begin), SinceEpochNs(done));
        loadMs[k] += std::chrono::duration<double, std::milli>(done - begin).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      audio.SetPhase(-1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    automation.Stop();
    audio.Stop();
    const std::vector<Call> calls = audio.Calls();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // The calls that overlapped a load are the ones it may have held up.
      std::size_t overlapped = 0;
      double longest = 0.0;
      for (const Call& c : calls) {
        if (c.phase != static_cast<int>(k)) continue;
        const bool during = std::any_of(spans[k].begin(), spans[k].end(), [&c](const auto& span) {
          return c.endNs >= span.first && c.beginNs <= span.second;
        });
        if (!during) continue;
        ++overlapped;
        longest = std::max(longest, static_cast<double>(c.ms));
      }
      char text[160];
      std::snprintf(text, sizeof text, "%zu loads of %.2f ms; %zu calls overlapped one, longest %.2f ms%s",
                    spans[k].size(),
                    loadMs[k] / static_cast<double>(std::max<std::size_t>(spans[k].size(), 1)), overlapped,
                    longest, refused[k] ? " (some REFUSED)" : "");
      Add(Mode::kLoads, kinds[k].name, b, Summarise(calls, static_cast<int>(k)), -1.0, text);
    }
  }

  void Print() const {
    std::printf(
        "\nprocess calls of %d frames at %.0f Hz (%.2f ms a block), paced in real time; audio thread: %s\n",
        kBlock, kRate, 1000.0 * kBlock / kRate, priorityNote_.c_str());
    std::printf(
        "automation: 3 parameters every 1 ms; %.1f s a row; GUI CPU = the editor thread's CPU time per "
        "second of playing (the Xvfb server's work is not in it)\n",
        settings_.rowSeconds);
    std::printf(
        "drops: blocks finished more than a block late, after which the device restarts its clock "
        "(a dropout; the blocks it skipped are not called, so a row with drops has fewer calls)\n");
    for (std::size_t b = 0; b < builds_.size(); ++b)
      std::printf("%-9s %s\n", builds_[b].label.c_str(), builds_[b].path.c_str());
    std::printf("\n%-11s %-19s %-9s %6s %7s %8s %8s %6s %6s %5s %7s  %s\n", "mode", "editor", "build",
                "calls", "median", "p99.9", "longest", ">2ms", ">5ms", "drops", "GUI CPU", "note");
    std::printf("%-11s %-19s %-9s %6s %7s %8s %8s %6s %6s %5s %7s\n", "", "", "", "", "ms", "ms", "ms", "",
                "", "", "%");
    // Rows in the order first run, each build beneath the other.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Row& r : rows_)
      if (std::find(keys.begin(), keys.end(), std::make_pair(r.mode, r.condition)) == keys.end())
        keys.emplace_back(r.mode, r.condition);
    std::string lastMode;
    for (const auto& key : keys) {
      if (key.first != lastMode && !lastMode.empty()) std::printf("\n");
      lastMode = key.first;
      for (std::size_t b = 0; b < builds_.size(); ++b) {
        for (const Row& r : rows_) {
          if (r.mode != key.first || r.condition != key.second || r.build != b) continue;
          const Stats& s = r.stats;
          char cpu[16] = "-";
          if (r.guiCpuPercent >= 0.0) std::snprintf(cpu, sizeof cpu, "%.1f", r.guiCpuPercent);
          std::printf("%-11s %-19s %-9s %6zu %7.3f %8.2f %8.2f %6zu %6zu %5zu %7s  %s\n", r.mode.c_str(),
                      r.condition.c_str(), builds_[b].label.c_str(), s.calls, s.median, s.p999, s.longest,
                      s.over2, s.over5, s.dropouts, cpu, r.note.c_str());
        }
      }
    }
    std::fflush(stdout);
  }

  std::vector<Build> builds_;
  Settings settings_;
  EditorSurface* surface_;
  tessaro::bench::MusicLoop music_;
  std::vector<Row> rows_;
  std::string priorityNote_;
};

}  // namespace

int main() {
  Settings settings;
  settings.rowSeconds = EnvSeconds("TESSARO_EDITOR_BENCH_SECONDS", 5.0);
  settings.settleSeconds = std::min(0.5, settings.rowSeconds / 4.0);

  std::vector<Build> builds = {{"current", TESSARO_PLUGIN_PATH}};
  if (const char* baseline = std::getenv("TESSARO_BENCH_BASELINE"); baseline && *baseline) {
    if (std::filesystem::exists(baseline)) {
      builds.push_back({"baseline", baseline});
    } else {
      std::printf("TESSARO_BENCH_BASELINE: %s does not exist; no baseline rows\n", baseline);
    }
  }

  std::string why;
  std::unique_ptr<EditorSurface> surface = EditorSurface::Open(&why);
  if (surface) {
    std::printf("editor on X display %s\n", surface->Describe().c_str());
  } else {
    std::printf("no X display (%s): skipping the editor rows\n", why.c_str());
  }

  Bench bench(builds, settings, surface.get());
  std::vector<Mode> modes;
  const char* wanted = std::getenv("TESSARO_EDITOR_BENCH_MODES");
  for (Mode mode : {Mode::kHistory, Mode::kAnalyser, Mode::kLearn, Mode::kLoads}) {
    const std::string name = ModeName(mode);
    if (!wanted || !*wanted || ("," + std::string(wanted) + ",").find("," + name + ",") != std::string::npos)
      modes.push_back(mode);
  }
  if (modes.empty()) std::printf("TESSARO_EDITOR_BENCH_MODES=%s names no mode\n", wanted);
  bench.Run(modes);
  return 0;
}
