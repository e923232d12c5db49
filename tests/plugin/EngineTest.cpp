// The engine inside the plug-in object: latency parts, real-time safety of
// the loop, and the configuration read at construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/Tessaro_v2.h"
#include "settings/ProcessSettings.h"
#include "tests/common/AllocationCounter.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

// A configuration folder of the test's own, so instances start from a clean file.
class ScopedAppData {
 public:
  ScopedAppData() {
    dir_ = fs::temp_directory_path() /
           ("tessaro-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("APPDATA");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("APPDATA", dir_.c_str(), 1);
  }
  ~ScopedAppData() {
    if (hadOld_)
      setenv("APPDATA", saved_.c_str(), 1);
    else
      unsetenv("APPDATA");
    fs::remove_all(dir_);
  }
  std::string ConfigPath() const { return (dir_ / "Kest-Audio" / "Tessaro_v2_CONFIG.xml").string(); }
  std::string ConfigText() const {
    std::ifstream in(ConfigPath());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  std::string saved_;
  bool hadOld_ = false;
};

std::intptr_t Send(Tessaro_v2& plug, std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                   float opt = 0.0f) {
  AEffect* e = plug.Effect();
  return e->dispatcher(e, opcode, index, value, nullptr, opt);
}

// A plug-in object started the way a host starts it.
struct Rig {
  explicit Rig(double rate = 44100.0) : plug(std::make_unique<Tessaro_v2>(&SilentHost)) {
    Send(*plug, vst2::effOpen);
    Send(*plug, vst2::effSetSampleRate, 0, 0, static_cast<float>(rate));
    Send(*plug, vst2::effSetBlockSize, 0, 512);
    Send(*plug, vst2::effMainsChanged, 0, 1);
  }
  void Set(int index, double value) {
    plug->GetParam(index)->SetClamped(value);
    plug->ParameterChanged(index, kSourceHost);
  }
  void Process(int frames, double level = 0.5) {
    left.assign(static_cast<std::size_t>(frames), 0.0);
    right.assign(static_cast<std::size_t>(frames), 0.0);
    for (int n = 0; n < frames; ++n) {
      left[n] = level * std::sin(0.07 * (counter + n));
      right[n] = level * std::sin(0.05 * (counter + n) + 1.0);
    }
    counter += frames;
    double* io[] = {left.data(), right.data()};
    plug->ProcessBlock(io, io, frames);
  }
  std::unique_ptr<Tessaro_v2> plug;
  std::vector<double> left, right;
  long counter = 0;
};


struct LatencyCase {
  double rate;
  int mode;  // "Oversample Mode"
  int osRate;  // "Oversample Rate"
  bool isp;
  int factor;
  int osPart;
};

TEST(Engine, LatencyPartsForEveryModeAndRate) {
  ScopedAppData appData;
  const LatencyCase cases[] = {
      {44100, 0, 2, false, 1, 0},  // OFF with a stale rate: factor 1
      {44100, 1, 0, false, 2, 4},   {44100, 1, 3, false, 16, 4},  {44100, 2, 1, false, 4, 8},
      {44100, 4, 0, false, 2, 52},  {44100, 4, 1, false, 4, 56},  {44100, 4, 2, false, 8, 58},
      {44100, 4, 3, false, 16, 59}, {44100, 3, 0, false, 2, 28},  {44100, 3, 1, false, 4, 32},
      {44100, 3, 2, false, 8, 34},  {44100, 3, 3, false, 16, 35}, {44100, 0, 0, true, 1, 0},
      {48000, 0, 0, true, 1, 0},   {96000, 0, 0, true, 1, 0},  {44100, 4, 0, true, 2, 52},
      {44100, 2, 3, true, 16, 8},  {96000, 4, 1, true, 4, 56},
  };
  for (const LatencyCase& c : cases) {
    Rig rig(c.rate);
    rig.Set(kOversampleRate, c.osRate);
    rig.Set(kOversampleMode, c.mode);
    rig.Set(kIspProtect, c.isp ? 1 : 0);
    rig.Process(64);
    const int lookAhead = static_cast<int>(c.rate * 0.001 * 7.0 + 0.5);  // "KEST-BASIC": 7 ms
    EXPECT_EQ(rig.plug->OversamplingFactor(), c.factor) << c.rate << " " << c.mode << " " << c.osRate;
    EXPECT_EQ(rig.plug->OversamplingLatency(), c.osPart) << c.rate << " " << c.mode << " " << c.osRate;
    // The ISP part follows the detector: one millisecond of hold-ahead plus
    // the detector's delay, less the one sample a delay line of that length
    // does not delay.
    const int ispPart = c.isp ? IspDelayLength(c.rate) - 1 : 0;
    EXPECT_EQ(rig.plug->IspLatency(), ispPart) << c.rate << " " << c.mode << " " << c.osRate;
    EXPECT_EQ(rig.plug->Effect()->initialDelay, c.osPart + ispPart + lookAhead);
    rig.Set(kBypass, 1);
    rig.Process(64);
    EXPECT_EQ(rig.plug->Effect()->initialDelay, c.osPart + ispPart + lookAhead) << "bypassed, as late";
  }
}

TEST(Engine, ProcessBlockNeverAllocatesInAnyMode) {
  ScopedAppData appData;
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  for (int mode = 0; mode <= 4; ++mode) {
    for (int osRate : {0, 3}) {
      for (int isp : {0, 1}) {
        Rig rig;
        rig.Set(kOversampleRate, osRate);
        rig.Set(kOversampleMode, mode);
        rig.Set(kIspProtect, isp);
        rig.Set(kAmount, 18.0);
        rig.Set(kAutoGainCompare, 1);
        rig.Set(kAutoLearnTrim, 1);
        rig.Process(512);  // reports the latency, which may touch the host
        std::vector<double> l(512), r(512);
        for (int n = 0; n < 512; ++n) {
          l[n] = 0.9 * std::sin(0.3 * n);
          r[n] = 0.9f * std::cos(0.2 * n);  // single-precision values: dither runs
        }
        double* io[] = {l.data(), r.data()};
        long allocations = 0;
        {
          alloccount::AllocationScope scope;
          for (int block = 0; block < 8; ++block) rig.plug->ProcessBlock(io, io, 512);
          allocations = scope.Count();
        }
        EXPECT_EQ(allocations, 0) << "mode " << mode << " rate " << osRate << " isp " << isp;
      }
    }
  }
}

// What a change starts on the audio thread (glides, the crossfade of two
// type rows with its copy of the core, a switch-over's rebuild) allocates
// nothing either, at the largest oversampling too.
TEST(Engine, ProcessBlockNeverAllocatesWhileAChangeRuns) {
  ScopedAppData appData;
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  struct ChangeCase {
    const char* what;
    int index;
    double value;
  };
  const ChangeCase changes[] = {
      {"Amount", kAmount, 6.0},
      {"Margin Level", kMarginLevel, -3.0},
      {"type, same look-ahead", kLimiter, 2},
      {"type, other look-ahead", kLimiter, 6},
      {"oversampling", kOversampleRate, 1},
      {"ISP Protect", kIspProtect, 0},
      {"Bypass", kBypass, 1},
  };
  for (const ChangeCase& c : changes) {
    for (int mode : {0, 4}) {
      Rig rig;
      rig.Set(kOversampleRate, 3);
      rig.Set(kOversampleMode, mode);
      rig.Set(kIspProtect, 1);
      rig.Set(kLimiter, 1);
      rig.Process(512);
      rig.Set(c.index, c.value);  // the reaction runs here, on the host's thread
      std::vector<double> l(512), r(512);
      for (int n = 0; n < 512; ++n) {
        l[n] = 0.9 * std::sin(0.3 * n);
        r[n] = 0.9 * std::cos(0.2 * n);
      }
      double* io[] = {l.data(), r.data()};
      long allocations = 0;
      {
        alloccount::AllocationScope scope;
        // 8 blocks, 93 ms: past every glide, crossfade and switch-over.
        for (int block = 0; block < 8; ++block) rig.plug->ProcessBlock(io, io, 512);
        allocations = scope.Count();
      }
      EXPECT_EQ(allocations, 0) << c.what << ", mode " << mode;
    }
  }
}

// With an editor open the loop also feeds the meters, the history display,
// the analyser (at its largest transform) and the trail, and learning moves
// the trim knob: still nothing may allocate.
TEST(Engine, ProcessBlockNeverAllocatesWithTheEditorOpenInAnyDisplayMode) {
  ScopedAppData appData;
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  struct DisplayCase {
    const char* name;
    bool spectrum;
    bool learning;
  };
  for (const DisplayCase& c : {DisplayCase{"history", false, false}, DisplayCase{"analyser", true, false},
                               DisplayCase{"learning", false, true}}) {
    Rig rig;
    // The largest analysis, as the user's menu would choose it, through a state.
    rig.plug->Display().fftSize = 32768;
    rig.plug->Display().frameCount = 10;
    IStateChunk state;
    ASSERT_TRUE(rig.plug->SaveState(state));
    ASSERT_GT(rig.plug->LoadState(state, 0), 0);
    rig.plug->EditorOpened();
    rig.Set(kMeterViewSpectrum, c.spectrum ? 1 : 0);
    rig.Set(kAmount, 12.0);
    rig.Set(kAutoLearnTrim, c.learning ? 1 : 0);
    rig.Process(512);
    std::vector<double> l(512), r(512);
    long allocations = 0;
    {
      alloccount::AllocationScope scope;
      // Two seconds: several whole transforms, and learning at work.
      for (int block = 0; block < 172; ++block) {
        for (int n = 0; n < 512; ++n) {
          l[n] = 0.9 * std::sin(0.3 * (block * 512 + n));
          r[n] = 0.7 * std::cos(0.2 * (block * 512 + n));
        }
        double* io[] = {l.data(), r.data()};
        rig.plug->ProcessBlock(io, io, 512);
      }
      allocations = scope.Count();
    }
    EXPECT_EQ(allocations, 0) << c.name;
    rig.plug->EditorClosed();
  }
}

// The normalised values a host's automation might send to a parameter:
// every step of a stepped one (both states of a switch, every entry of a
// list), and the ends, the default and a few points between of the others.
std::vector<float> ValueSpread(const IParameter& p) {
  std::vector<double> values;
  if (p.GetType() == IParameter::kTypeDouble) {
    values = {p.Min(), p.Max(), p.Default(), p.Min() + 0.3 * (p.Max() - p.Min()), p.Min() + 0.8 * (p.Max() - p.Min())};
  } else {
    for (double v = p.Min(); v <= p.Max(); v += 1.0) values.push_back(v);
  }
  std::vector<float> normalised;
  for (double v : values) normalised.push_back(static_cast<float>(p.NormalisedFor(v)));
  return normalised;
}

TEST(Engine, SetParameterNeverAllocates) {
  ScopedAppData appData;
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  // 96 kHz as well: there the link and true-peak detectors take other factors.
  for (double rate : {44100.0, 96000.0}) {
    Rig rig(rate);
    AEffect* effect = rig.plug->Effect();
    rig.Process(512);
    std::vector<std::pair<int, std::vector<float>>> sweeps;
    for (int index = 0; index < kNumParams; ++index)
      sweeps.emplace_back(index, ValueSpread(*rig.plug->GetParam(index)));
    // Every mode at every rate, both ways round, with and without ISP and bypass.
    std::vector<float> modes = ValueSpread(*rig.plug->GetParam(kOversampleMode));
    for (int round = 0; round < 2; ++round) {
      for (float isp : {1.0f, 0.0f}) {
        for (float bypass : {0.0f, 1.0f}) {
          for (float rateValue : ValueSpread(*rig.plug->GetParam(kOversampleRate))) {
            for (float mode : modes) {
              long allocations = 0;
              {
                alloccount::AllocationScope scope;
                effect->setParameter(effect, kIspProtect, isp);
                effect->setParameter(effect, kBypass, bypass);
                effect->setParameter(effect, kOversampleRate, rateValue);
                effect->setParameter(effect, kOversampleMode, mode);
                allocations = scope.Count();
              }
              EXPECT_EQ(allocations, 0) << rate << " Hz: mode " << mode << " rate " << rateValue << " isp " << isp
                                        << " bypass " << bypass;
              rig.Process(64);
            }
          }
        }
      }
      std::reverse(modes.begin(), modes.end());
    }
    for (const auto& [index, values] : sweeps) {
      for (float value : values) {
        long allocations = 0;
        {
          alloccount::AllocationScope scope;
          effect->setParameter(effect, index, value);
          allocations = scope.Count();
        }
        EXPECT_EQ(allocations, 0) << rate << " Hz: parameter " << index << " (" << rig.plug->GetParam(index)->Name()
                                  << ") to " << value;
      }
      rig.Process(64);
    }
  }
}

TEST(Engine, PrebuiltDesignsTakeLittleMemory) {
  ScopedAppData appData;
  for (double rate : {44100.0, 96000.0}) {
    Rig rig(rate);
    const std::size_t bytes = rig.plug->PrebuiltDesignBytes();
    std::printf("[ memory ] %.0f Hz: prebuilt resampler and detector designs take %zu bytes\n", rate, bytes);
    // Every mode, grade and rate of both channels (the channels share their
    // FIR coefficients), and the four detectors (one design).
    EXPECT_GT(bytes, 20000u);
    EXPECT_LT(bytes, 56u * 1024u);
  }
}

// Output of a rig whose processing was reset right before, so that only the
// settings in force decide it. Seconds of silence first let what a reset
// keeps (the ISP stage's gain, the link trackers) settle where silence puts
// them, whatever came before.
std::vector<double> FreshRun(Rig& rig, const std::vector<double>& in) {
  rig.Set(kLimitCharacter, 40.0);
  rig.Set(kTransientCharacter, 60.0);
  std::vector<double> quiet(512, 0.0);
  for (int block = 0; block < 300; ++block) {
    double* io[] = {quiet.data(), quiet.data()};
    rig.plug->ProcessBlock(io, io, 512);
    std::fill(quiet.begin(), quiet.end(), 0.0);
  }
  Send(*rig.plug, vst2::effMainsChanged, 0, 0);
  Send(*rig.plug, vst2::effMainsChanged, 0, 1);
  std::vector<double> l = in, r(in.size());
  for (std::size_t n = 0; n < in.size(); ++n) r[n] = 0.7 * in[(n * 7) % in.size()];
  std::vector<double> out;
  for (std::size_t at = 0; at < in.size(); at += 512) {
    double* io[] = {l.data() + at, r.data() + at};
    rig.plug->ProcessBlock(io, io, 512);
  }
  out = l;
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(Engine, SwitchingBackAndResettingGivesTheSameSoundBitForBit) {
  ScopedAppData appData;
  // Noise that is never exact in single precision, so the dither stays off.
  std::vector<double> in(512 * 40);
  unsigned seed = 99;
  for (std::size_t n = 0; n < in.size(); ++n) {
    seed = seed * 1664525u + 1013904223u;
    in[n] = 1.3 * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) + 0.4 * std::sin(0.01 * n) + 1e-9;
  }
  struct Setting {
    int mode, rate, isp;
  };
  const Setting settings[] = {{4, 1, 1}, {2, 3, 0}, {3, 0, 1}, {1, 2, 1}, {0, 0, 1}};
  const Setting others[] = {{0, 0, 0}, {4, 3, 1}, {1, 0, 0}, {3, 2, 1}, {2, 1, 1}};
  for (const Setting& s : settings) {
    auto apply = [](Rig& rig, const Setting& x) {
      rig.Set(kOversampleRate, x.rate);
      rig.Set(kOversampleMode, x.mode);
      rig.Set(kIspProtect, x.isp);
    };
    Rig reference;
    reference.Set(kAmount, 12.0);
    apply(reference, s);
    const std::vector<double> expected = FreshRun(reference, in);

    Rig rig;
    rig.Set(kAmount, 12.0);
    apply(rig, s);
    rig.Process(512);
    for (const Setting& o : others) {
      apply(rig, o);
      rig.Set(kBypass, 1);
      rig.Process(700);
      rig.Set(kLimiterType, 5);
      rig.Set(kBypass, 0);
      rig.Process(300);
      apply(rig, s);
      rig.Set(kLimiterType, 0);
      rig.Process(200);
    }
    const std::vector<double> out = FreshRun(rig, in);
    std::size_t differing = 0;
    // A reset keeps the ISP stage's gain, which silence brings back to 1 or
    // to within a rounding step of it depending on what came before; the
    // first peak over the ceiling sets it afresh. Compared from there on.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % in.size() >= 1024 && out[i] != expected[i] && differing < 3)
        printf("DBG %zu %.17g %.17g\n", i, out[i], expected[i]);
      differing += i % in.size() >= 1024 && out[i] != expected[i];
    }
    EXPECT_EQ(differing, 0u) << "mode " << s.mode << " rate " << s.rate << " isp " << s.isp;
    EXPECT_EQ(rig.plug->Effect()->initialDelay, reference.plug->Effect()->initialDelay);
  }
}

TEST(Engine, FirstStartWritesTheConfigurationInReadOrder) {
  ScopedAppData appData;
  // Only the process's first instance reads the tuning pitch.
  const bool first = ProcessSettings::TuningPitch().load() == 0.0;
  Tessaro_v2 plug(&SilentHost);
  const std::string text = appData.ConfigText();
  std::vector<const char*> keys = {"<use_relative_fft_gain>", "<default_setting>", "<UseFloatDither>",
                                   "<display_fps>"};
  if (first) keys.insert(keys.begin(), "<tuning_pitch>");
  std::vector<std::size_t> at;
  for (const char* key : keys) {
    at.push_back(text.find(key));
    EXPECT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(text.find("default_size"), std::string::npos);
  // The stored default is the state of program slot 1.
  EXPECT_NE(text.find(plug.BuiltInPrograms()[1].first), std::string::npos);
  EXPECT_EQ(plug.ConfiguredFrameRate(), 30);
}

TEST(Engine, DisplayRateFromTheConfigurationIsLimited) {
  struct Case {
    const char* text;
    int rate;
  };
  for (const Case c : {Case{"10", 20}, Case{"500", 200}, Case{"30", 30}, Case{"60", 60}, Case{"", 30}}) {
    ScopedAppData appData;
    fs::create_directories(fs::path(appData.ConfigPath()).parent_path());
    std::ofstream(appData.ConfigPath()) << "<?xml version=\"1.0\"?>\n<Config><display_fps>" << c.text
                                        << "</display_fps></Config>\n";
    Tessaro_v2 plug(&SilentHost);
    EXPECT_EQ(plug.ConfiguredFrameRate(), c.rate) << c.text;
  }
}

TEST(Engine, SavedDefaultSettingBecomesTheStartingState) {
  ScopedAppData appData;
  std::string saved;
  {
    Tessaro_v2 plug(&SilentHost);
    plug.GetParam(kAmount)->Set(7.5);
    plug.GetParam(kLimiter)->Set(4);
    IStateChunk state;
    ASSERT_TRUE(plug.SaveState(state));
    saved = state.ToBase64();
    plug.Config().SetString("default_setting", saved);
  }
  Tessaro_v2 again(&SilentHost);
  EXPECT_EQ(again.GetParam(kAmount)->Value(), 7.5);
  EXPECT_EQ(again.GetParam(kLimiter)->Value(), 4.0);
  EXPECT_EQ(again.Core().TypeIndex(), 4);
  EXPECT_NEAR(again.Core().A(), std::pow(10.0, 7.5 / 20.0), 1e-12);
}

TEST(Engine, ResetClearsLearningAndTheFade) {
  ScopedAppData appData;
  Rig rig;
  rig.Set(kAutoLearnTrim, 1);
  EXPECT_TRUE(rig.plug->LearnOn());
  rig.Process(256);
  EXPECT_GT(rig.plug->LearnedPeak(), 0.0);
  Send(*rig.plug, vst2::effMainsChanged, 0, 0);
  EXPECT_FALSE(rig.plug->LearnOn());
  EXPECT_EQ(rig.plug->LearnedPeak(), 0.0);
  EXPECT_EQ(rig.plug->GetParam(kAutoLearnTrim)->Value(), 0.0);
}

TEST(Engine, LearningStartsHalfwayDownFromTheCurrentTrim) {
  ScopedAppData appData;
  Rig rig;
  rig.Set(kInputTrim, 6.0);
  rig.Set(kAutoLearnTrim, 1);
  EXPECT_NEAR(rig.plug->GetParam(kInputTrim)->Value(), -3.0, 1e-9);
  EXPECT_NEAR(rig.plug->Trim(), std::pow(10.0, -3.0 / 20.0), 1e-9);
}

}  // namespace
}  // namespace tessaro
