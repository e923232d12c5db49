// What a host reads back (getParameter, the display texts, initialDelay) is
// always a state some complete operation left: a thread polling them while
// another loads states sees the state before a load or the one after it,
// never a step in between; and a thread that changes something reads its
// own change back at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "plugin/Tessaro_v2.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/plugin/StateBytes.h"

namespace tessaro::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kReloads = 12;
#else
constexpr int kReloads = 100;
#endif

// Everything a host reads back of the state.
struct View {
  std::vector<float> values;
  std::vector<std::string> texts;
  std::int32_t latency = 0;
};

View Read(host::Plugin& p) {
  View v;
  for (int i = 0; i < kNumHostParams; ++i) {
    v.values.push_back(p.GetParameter(i));
    v.texts.push_back(p.ParamDisplay(i));
  }
  v.latency = p.Latency();
  return v;
}

// Polls the view on a thread of its own, as a host's GUI thread does, and
// keeps the first reading that belongs to none of the allowed states.
class Reader {
 public:
  Reader(host::Plugin& p, std::vector<View> allowed) : plugin_(p), allowed_(std::move(allowed)) {
    thread_ = std::thread([this] { Run(); });
    while (reads_.load() < 2) std::this_thread::yield();
  }
  ~Reader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Stray() const { return stray_; }
  int Reads() const { return reads_.load(); }

 private:
  template <typename T>
  bool Allowed(const T& seen, const std::function<T(const View&)>& of) const {
    for (const View& v : allowed_)
      if (of(v) == seen) return true;
    return false;
  }
  void Note(const std::string& what) {
    if (stray_.empty()) stray_ = what;
  }
  void Run() {
    while (!stop_) {
      for (int i = 0; i < kNumHostParams; ++i) {
        const float value = plugin_.GetParameter(i);
        if (!Allowed<float>(value, [i](const View& v) { return v.values[i]; }))
          Note("parameter " + std::to_string(i) + " read " + std::to_string(value));
        const std::string text = plugin_.ParamDisplay(i);
        if (!Allowed<std::string>(text, [i](const View& v) { return v.texts[i]; }))
          Note("parameter " + std::to_string(i) + " showed \"" + text + "\"");
        const std::int32_t latency = plugin_.Latency();
        if (!Allowed<std::int32_t>(latency, [](const View& v) { return v.latency; }))
          Note("initialDelay read " + std::to_string(latency));
      }
      reads_.fetch_add(1);
    }
  }
  host::Plugin& plugin_;
  const std::vector<View> allowed_;
  std::string stray_;
  std::atomic<int> reads_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Processes 64-frame blocks until destroyed.
class Audio {
 public:
  explicit Audio(host::Plugin& p) : plugin_(p) {
    thread_ = std::thread([this] {
      std::vector<double> l(64, 0.3), r(64, -0.3), ol(64), orr(64);
      double* in[] = {l.data(), r.data()};
      double* out[] = {ol.data(), orr.data()};
      while (!stop_) {
        plugin_.ProcessDouble(in, out, 64);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~Audio() {
    stop_ = true;
    thread_.join();
  }

 private:
  host::Plugin& plugin_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HostViewTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    plugin->Suspend();
    plugin->SetBlockSize(64);
    plugin->Resume();
  }
  // Two states apart in every group a load re-applies: oversampling, "ISP
  // Protect" and the limiter type (so the latency differs too), levels,
  // meters and the displays.
  void MakeStates() {
    plugin->String2Parameter(kOversampleMode, "LINEAR LQ");
    plugin->String2Parameter(kOversampleRate, "2X");
    plugin->String2Parameter(kIspProtect, "on");
    plugin->String2Parameter(kLimiter, "3");
    plugin->String2Parameter(kAmount, "9");
    plugin->SetParameter(kMarginLevel, 0.95f);
    plugin->String2Parameter(kMeterType, "2");
    plugin->SetParameter(kDbScale, 0.8f);
    a = plugin->GetChunk(true);
    plugin->String2Parameter(kOversampleMode, "MINIMAL HQ");
    plugin->String2Parameter(kIspProtect, "off");
    plugin->String2Parameter(kLimiter, "7");
    plugin->String2Parameter(kAmount, "3");
    plugin->SetParameter(kMarginLevel, 0.667f);
    plugin->String2Parameter(kMeterType, "0");
    plugin->SetParameter(kDbScale, 0.2f);
    b = plugin->GetChunk(true);
  }
  // A bank whose slots alternate between the two states; the current
  // program is the last one stored.
  Bytes MakeBank() {
    for (int slot = 14; slot < 20; ++slot) {
      plugin->SetProgram(slot);
      EXPECT_EQ(plugin->SetChunk(slot % 2 ? a : b, true), 1);
    }
    return plugin->GetChunk(false);
  }
  Bytes a, b;
};

TEST_F(HostViewTest, AReaderSeesTheOldOrTheNewStateDuringLoads) {
  MakeStates();
  const Bytes bank = MakeBank();
  ASSERT_EQ(plugin->SetChunk(bank, false), 1);
  const View banked = Read(*plugin);
  ASSERT_EQ(plugin->SetChunk(a, true), 1);
  const View viewA = Read(*plugin);
  ASSERT_EQ(plugin->SetChunk(b, true), 1);
  const View viewB = Read(*plugin);
  // The states must differ where a step between them could show.
  ASSERT_NE(viewA.latency, viewB.latency);
  ASSERT_NE(viewA.values[kMarginLevel], viewB.values[kMarginLevel]);
  ASSERT_NE(viewA.texts[kIspProtect], viewB.texts[kIspProtect]);
  plugin->SetProgram(15);
  ASSERT_EQ(plugin->SetChunk(a, true), 1);
  plugin->SetProgram(16);
  ASSERT_EQ(plugin->SetChunk(b, true), 1);

  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<View> allowed;
    std::function<void(int)> load;
  };
  const std::vector<Case> cases = {
      {"the unchanged bank reloaded",
       [&] {
         plugin->SetProgram(19);
         ASSERT_EQ(plugin->SetChunk(bank, false), 1);
       },
       {banked},
       [&](int) { ASSERT_EQ(plugin->SetChunk(bank, false), 1); }},
      {"program chunks alternating", [&] { ASSERT_EQ(plugin->SetChunk(b, true), 1); }, {viewA, viewB},
       [&](int n) { ASSERT_EQ(plugin->SetChunk(n % 2 ? b : a, true), 1); }},
      {"effSetProgram alternating", [&] { plugin->SetProgram(16); }, {viewA, viewB},
       [&](int n) { plugin->SetProgram(n % 2 ? 16 : 15); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    {
      // The test's own premise: the state it starts from is an allowed one.
      Reader settled(*plugin, c.allowed);
      settled.Stop();
      ASSERT_EQ(settled.Stray(), "");
    }
    const Audio audio(*plugin);
    Reader reader(*plugin, c.allowed);
    const int start = reader.Reads();
    for (int n = 0; n < kReloads; ++n) c.load(n);
    EXPECT_GT(reader.Reads(), start + 1) << "the reader never read during the loads";
    reader.Stop();
    EXPECT_EQ(reader.Stray(), "");
  }
}

bool SameView(const View& x, const View& y) {
  return x.values == y.values && x.texts == y.texts && x.latency == y.latency;
}

// A host told to update its display reads the parameters back there and
// then: what it reads is the state the load brought.
TEST_F(HostViewTest, AHostToldToUpdateItsDisplayReadsTheLoadedState) {
  MakeStates();
  const Bytes bank = MakeBank();  // slot 19 holds a, the current program
  ASSERT_EQ(plugin->SetChunk(a, true), 1);
  const View viewA = Read(*plugin);
  plugin->SetProgram(14);  // holds b
  const View viewB = Read(*plugin);
  ASSERT_NE(viewA.latency, viewB.latency);
  std::vector<View> seen;
  plugin->onCallback = [&](const host::HostCall& call) {
    if (call.opcode == vst2::audioMasterUpdateDisplay) seen.push_back(Read(*plugin));
  };
  struct Case {
    const char* what;
    std::function<void()> load;
    const View& expected;
  };
  // From b in slot 14: to slot 19's a, b loaded into it, the bank's a.
  const Case cases[] = {
      {"effSetProgram", [&] { plugin->SetProgram(19); }, viewA},
      {"a program chunk", [&] { ASSERT_EQ(plugin->SetChunk(b, true), 1); }, viewB},
      {"a bank chunk", [&] { ASSERT_EQ(plugin->SetChunk(bank, false), 1); }, viewA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    c.load();
    ASSERT_FALSE(seen.empty()) << "the host was not told";
    for (const View& v : seen) EXPECT_TRUE(SameView(v, c.expected)) << "latency " << v.latency;
  }
  plugin->onCallback = nullptr;
}

// The host view against the plug-in's own state, right after each kind of
// change on the thread that made it.
std::intptr_t QuietHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

class HostViewExactness : public ::testing::Test {
 protected:
  void SetUp() override {
    plug = std::make_unique<Tessaro_v2>(&QuietHost);
    e = plug->Effect();
    Dispatch(vst2::effOpen);
    Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    Dispatch(vst2::effMainsChanged, 0, 1);
  }
  void TearDown() override { plug.reset(); }
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }
  // Every parameter (the internal ones too, which getParameter answers) and
  // the latency as the host reads them, against the plug-in's own.
  std::string Mismatches() {
    std::ostringstream out;
    for (int i = 0; i < kNumParams; ++i) {
      const IParameter& param = *plug->GetParam(i);
      const float host = e->getParameter(e, i);
      if (host != static_cast<float>(param.Normalised())) out << "getParameter(" << i << ") " << host << "; ";
      char text[64] = {}, expected[64] = {};
      Dispatch(vst2::effGetParamDisplay, i, 0, text);
      IParameter copy = param;
      copy.DisplayTextFor(param.Value(), false, expected, 32, true);
      if (std::string(text) != expected) out << "display " << i << " \"" << text << "\"; ";
    }
    if (e->initialDelay != plug->Latency()) out << "initialDelay " << e->initialDelay << "; ";
    return out.str();
  }
  std::unique_ptr<Tessaro_v2> plug;
  AEffect* e = nullptr;
};

TEST_F(HostViewExactness, EveryChangeShowsAtOnceOnTheThreadThatMadeIt) {
  void* data = nullptr;
  const std::intptr_t size = Dispatch(vst2::effGetChunk, 1, 0, &data);
  ASSERT_GT(size, 0);
  const Bytes initial(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  struct Change {
    const char* what;
    std::function<void()> apply;
    int moved;  // a parameter the change must have moved, or -1
  };
  auto setParameter = [this](int index, float value) { e->setParameter(e, index, value); };
  const std::vector<Change> changes = {
      {"setParameter Amount", [&] { setParameter(kAmount, 0.7f); }, kAmount},
      {"setParameter ISP Protect (moves the latency)", [&] { setParameter(kIspProtect, 1.0f); }, kIspProtect},
      // An editor-side type loads the type's character defaults.
      {"setParameter of the type selector", [&] { setParameter(kLimiterType, 5.0f / 8.0f); }, kLimitCharacter},
      {"effString2Parameter Oversample Mode",
       [&] { Dispatch(vst2::effString2Parameter, kOversampleMode, 0, const_cast<char*>("LINEAR HQ")); },
       kOversampleMode},
      {"an editor change of the type", [&] { plug->SetParameterFromEditor(kLimiterType, 2.0f / 8.0f); },
       kTransientCharacter},
      {"an editor change of Margin Level", [&] { plug->SetParameterFromEditor(kMarginLevel, 0.3); }, kMarginLevel},
      {"effSetProgram", [&] { Dispatch(vst2::effSetProgram, 0, 4); }, -1},
      {"a program chunk", [&] { Dispatch(vst2::effSetChunk, 1, static_cast<std::intptr_t>(initial.size()),
                                         const_cast<std::uint8_t*>(initial.data())); }, -1},
      {"a suspend and resume at another rate", [&] {
         Dispatch(vst2::effMainsChanged, 0, 0);
         Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);
         Dispatch(vst2::effMainsChanged, 0, 1);
       }, -1},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const float before = change.moved >= 0 ? e->getParameter(e, change.moved) : 0.0f;
    change.apply();
    EXPECT_EQ(Mismatches(), "");
    if (change.moved >= 0) {
      EXPECT_NE(e->getParameter(e, change.moved), before) << "the change moved nothing";
    }
  }
}

// A host reads the editor's change back from inside the automation callback
// it is told of it by.
Tessaro_v2* gReadingPlug = nullptr;
std::vector<std::pair<int, float>> gReadInCallback;  // index, host's value less the plug-in's

std::intptr_t ReadingHost(AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t, void*, float) {
  if (opcode == vst2::audioMasterAutomate && gReadingPlug) {
    AEffect* e = gReadingPlug->Effect();
    gReadInCallback.emplace_back(
        index, e->getParameter(e, index) - static_cast<float>(gReadingPlug->GetParam(index)->Normalised()));
  }
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

TEST(HostViewCallback, TheEditorsChangeReadsBackInsideTheAutomationCallback) {
  auto plug = std::make_unique<Tessaro_v2>(&ReadingHost);
  AEffect* e = plug->Effect();
  e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  const float amount = e->getParameter(e, kAmount);
  gReadingPlug = plug.get();
  gReadInCallback.clear();
  plug->SetParameterFromEditor(kAmount, 0.625);
  plug->SetParameterFromEditor(kOversampleMode, 0.5);
  gReadingPlug = nullptr;
  ASSERT_NE(e->getParameter(e, kAmount), amount);
  ASSERT_EQ(gReadInCallback.size(), 2u);
  for (const auto& [index, difference] : gReadInCallback) EXPECT_EQ(difference, 0.0f) << "parameter " << index;
}

}  // namespace
}  // namespace tessaro::testing
