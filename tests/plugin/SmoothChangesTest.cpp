// Every change heard as a smooth move. A 100 Hz sine held at the ceiling by
// "Amount" +12 dB plays; one change lands mid-stream; the output is read
// sample by sample: its largest step against the steady waveform's, the
// deepest dip of its 5 ms level, how long it stays silent, and (with "ISP
// Protect" on) its true peak against the ceiling. Host parameters, program
// changes and chunks go through the built plug-in and the host library; the
// editor's own loads (undo, A/B) and knob drags through an instance here.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "plugin/Tessaro_v2.h"
#include "tests/plugin/HostedInstance.h"

namespace tessaro::testing {
namespace {

constexpr double kFs = 44100.0;
constexpr int kBlock = 512;
constexpr std::size_t kChangeAt = 86 * kBlock;      // 1 s, after the warm-up
constexpr std::size_t kFrames = kChangeAt + 26460;  // 0.6 s after it
constexpr std::size_t kWindow = 220;                // 5 ms
constexpr std::size_t kHop = 44;                    // 1 ms

using Player = HostedInstance;

struct Case {
  const char* what;
  bool inProcess;
  bool movesLatency;
  bool checkTruePeak;                   // false where the dry input comes out
  std::function<void(Player&)> before;  // the settings the warm-up plays
  // The change; called at every block from kChangeAt on with the frames
  // since it, so that a drag can go on over many blocks.
  std::function<void(Player&, std::size_t)> change;
};

struct Figures {
  double steadyStep = 0.0, largestStep = 0.0;
  double dipDb = 0.0;     // deepest 5 ms level under the lower of before and after
  double silentMs = 0.0;  // 1 ms hops whose 5 ms level is 40 dB under that
  double truePeakOverDb = -100.0;
  int latencyBefore = 0, latencyAfter = 0;
};

double Level(const std::vector<double>& l, const std::vector<double>& r, std::size_t at) {
  double sum = 0.0;
  for (std::size_t i = at; i < at + kWindow; ++i) sum += l[i] * l[i] + r[i] * r[i];
  return std::sqrt(sum / (2.0 * kWindow));
}

Figures Play(const Case& c, double ceilingDb) {
  Figures f;
  auto player = c.inProcess ? Player::InProcess(kFs, kBlock) : Player::Loaded(kFs, kBlock);
  EXPECT_TRUE(player);
  if (!player) return f;
  EXPECT_TRUE(player->Text(kAmount, "12"));
  EXPECT_TRUE(player->Text(kMarginLevel, std::to_string(ceilingDb)));
  EXPECT_TRUE(player->Text(kIspProtect, "on"));
  if (c.before) c.before(*player);

  std::vector<double> inL(kFrames), inR(kFrames), outL(kFrames, std::nan("")), outR(kFrames, std::nan(""));
  for (std::size_t n = 0; n < kFrames; ++n) {
    // Not exact in single precision: the dither stays off.
    inL[n] = 0.95 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / kFs) + 1e-9;
    inR[n] = 0.9 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / kFs + 0.3) + 1e-9;
  }
  for (std::size_t at = 0; at < kFrames; at += kBlock) {
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, kFrames - at));
    if (at == kChangeAt) f.latencyBefore = player->Latency();
    if (at >= kChangeAt) c.change(*player, at - kChangeAt);
    double* ins[] = {inL.data() + at, inR.data() + at};
    double* outs[] = {outL.data() + at, outR.data() + at};
    player->Process(ins, outs, n);
  }
  f.latencyAfter = player->Latency();

  auto step = [&](std::size_t n) {
    return std::max(std::fabs(outL[n] - outL[n - 1]), std::fabs(outR[n] - outR[n - 1]));
  };
  // The steady waveform's largest step, before the change and once it has
  // settled (a new type may shape the waveform with sharper corners).
  for (std::size_t n = kChangeAt / 2; n < kChangeAt; ++n) f.steadyStep = std::max(f.steadyStep, step(n));
  for (std::size_t n = kFrames - 8820; n < kFrames; ++n) f.steadyStep = std::max(f.steadyStep, step(n));
  for (std::size_t n = kChangeAt; n < kFrames; ++n) {
    f.largestStep = std::max(f.largestStep, step(n));
    EXPECT_FALSE(std::isnan(outL[n]) || std::isnan(outR[n])) << "frame " << n << " never written";
  }
  const double before = Level(outL, outR, kChangeAt - kWindow);
  const double after = Level(outL, outR, kFrames - kWindow);
  const double reference = std::min(before, after);
  double lowest = reference;
  for (std::size_t at = kChangeAt; at + kWindow <= kFrames; at += kHop) {
    const double level = Level(outL, outR, at);
    lowest = std::min(lowest, level);
    if (level < 0.01 * reference) f.silentMs += 1.0;
  }
  f.dipDb = 20.0 * std::log10(std::max(lowest, 1e-12) / reference);

  if (c.checkTruePeak) {
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kFs), EBUR128_MODE_TRUE_PEAK);
    std::vector<double> interleaved;
    for (std::size_t n = kChangeAt / 2; n < kFrames; ++n)
      interleaved.insert(interleaved.end(), {outL[n], outR[n]});
    ebur128_add_frames_double(meter, interleaved.data(), interleaved.size() / 2);
    double a = 0.0, b = 0.0;
    ebur128_true_peak(meter, 0, &a);
    ebur128_true_peak(meter, 1, &b);
    ebur128_destroy(&meter);
    f.truePeakOverDb = 20.0 * std::log10(std::max(a, b)) - ceilingDb;
  }
  return f;
}

// A change made once, at the first block after kChangeAt.
std::function<void(Player&, std::size_t)> Once(std::function<void(Player&)> change) {
  return [change](Player& p, std::size_t since) {
    if (since == 0) change(p);
  };
}

std::function<void(Player&, std::size_t)> SetText(int index, std::string text) {
  return Once([index, text](Player& p) { EXPECT_TRUE(p.Text(index, text)); });
}

// The knob of a parameter dragged from one value to another over 0.3 s, a
// new value per block, as the editor sends a drag's moves.
std::function<void(Player&, std::size_t)> Drag(int index, double from, double to) {
  return [=](Player& p, std::size_t since) {
    const double t = std::min(1.0, static_cast<double>(since) / (0.3 * kFs));
    const IParameter* param = p.Editor()->GetParam(index);
    p.Editor()->SetParameterFromEditor(index, param->NormalisedFor(from + t * (to - from)));
  };
}

void Press(Player& p, int button) {
  p.Editor()->SetParameterFromEditor(button, 1.0);
  p.Editor()->SetParameterFromEditor(button, 0.0);
}

// Settings a load brings: other levels and characters, the same latency.
void OtherLevels(Player& p) {
  EXPECT_TRUE(p.Text(kAmount, "9"));
  EXPECT_TRUE(p.Text(kMarginLevel, "-1.2"));
  EXPECT_TRUE(p.Text(kLimitCharacter, "20"));
  EXPECT_TRUE(p.Text(kInputTrim, "2"));
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"Input Trim", false, false, true, nullptr, SetText(kInputTrim, "3")},
      {"Amount", false, false, true, nullptr, SetText(kAmount, "14.7")},
      {"Margin Level", false, false, true, nullptr, SetText(kMarginLevel, "-1.5")},
      {"Margin Setting", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kMarginSetting, 1.0f); })},
      {"Meter Type", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kMeterType, 1.0f); })},
      {"Meter View", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kMeterView, 1.0f); })},
      {"Auto Gain Compare", false, false, true, nullptr, SetText(kAutoGainCompare, "on")},
      {"History", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kHistory, 0.2f); })},
      {"dB Scale", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kDbScale, 0.9f); })},
      {"Oversample Mode", false, true, true, nullptr, SetText(kOversampleMode, "LINEAR LQ")},
      {"Oversample Rate", false, true, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kOversampleMode, "LINEAR LQ")); }, SetText(kOversampleRate, "8X")},
      {"ISP Protect", false, true, false, [](Player& p) { EXPECT_TRUE(p.Text(kIspProtect, "off")); },
       SetText(kIspProtect, "on")},
      {"Meter View (spectrum)", false, false, true, nullptr,
       Once([](Player& p) { p.SetParameter(kMeterViewSpectrum, 1.0f); })},
      {"Show Input Wave", false, false, true, nullptr, Once([](Player& p) { p.SetParameter(kShowInputWave, 1.0f); })},
      {"Show Output Wave", false, false, true, nullptr,
       Once([](Player& p) { p.SetParameter(kShowOutputWave, 1.0f); })},
      // KEST-BASIC (7 ms look-ahead) to AGGRESSIVE (6.5 ms), and around the
      // types of the same look-ahead (5 ms), whose rows crossfade.
      {"Limiter, other look-ahead", false, true, true, nullptr, SetText(kLimiter, "3")},
      {"Limiter, TRADITIONAL to DEEP", false, false, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kLimiter, "1")); }, SetText(kLimiter, "2")},
      {"Limiter, DEEP to TESSARO 2", false, false, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kLimiter, "2")); }, SetText(kLimiter, "7")},
      {"Limiter, TESSARO 2 to CLEAN", false, false, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kLimiter, "7")); }, SetText(kLimiter, "8")},
      {"Limiter, CLEAN to TRADITIONAL", false, false, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kLimiter, "8")); }, SetText(kLimiter, "1")},
      {"Limiter, DEEP to TRADITIONAL", false, false, true,
       [](Player& p) { EXPECT_TRUE(p.Text(kLimiter, "2")); }, SetText(kLimiter, "1")},
      {"Limit Character", false, false, true, nullptr, SetText(kLimitCharacter, "10")},
      {"Transient Character", false, false, true, nullptr, SetText(kTransientCharacter, "90")},
      {"Bypass on", false, false, false, nullptr, Once([](Player& p) { p.SetParameter(kBypass, 1.0f); })},
      {"Bypass off", false, false, false, [](Player& p) { p.SetParameter(kBypass, 1.0f); },
       Once([](Player& p) { p.SetParameter(kBypass, 0.0f); })},
      {"Margin knob dragged", true, false, true, nullptr, Drag(kMarginLevel, -1.0, -3.0)},
      {"Amount knob dragged", true, false, true, nullptr, Drag(kAmount, 12.0, 18.0)},
  };

  // Loads of a state with other levels and characters. Program slot 17
  // holds it, slot 18 the settings played first.
  auto slots = [](Player& p) {
    const std::vector<std::uint8_t> current = p.GetChunk(true);
    p.Dispatch(vst2::effSetProgram, 0, 17);
    EXPECT_TRUE(p.SetChunk(current, true));
    OtherLevels(p);
    EXPECT_TRUE(p.SetChunk(p.GetChunk(true), true));
    p.Dispatch(vst2::effSetProgram, 0, 18);
    EXPECT_TRUE(p.SetChunk(current, true));
  };
  cases.push_back({"program change", false, false, true, slots,
                   Once([](Player& p) { p.Dispatch(vst2::effSetProgram, 0, 17); })});
  auto other = std::make_shared<std::vector<std::uint8_t>>();
  cases.push_back({"program chunk", false, false, true,
                   [slots, other](Player& p) {
                     slots(p);
                     const std::vector<std::uint8_t> current = p.GetChunk(true);
                     p.Dispatch(vst2::effSetProgram, 0, 17);
                     *other = p.GetChunk(true);
                     p.Dispatch(vst2::effSetProgram, 0, 18);
                     EXPECT_TRUE(p.SetChunk(current, true));
                   },
                   Once([other](Player& p) { EXPECT_TRUE(p.SetChunk(*other, true)); })});
  // A bank whose current program, 18, holds the other levels; loaded while
  // slot 18 holds the settings played first.
  auto bank = std::make_shared<std::vector<std::uint8_t>>();
  auto bankOfOther = [bank](Player& p) {
    const std::vector<std::uint8_t> current = p.GetChunk(true);
    p.Dispatch(vst2::effSetProgram, 0, 18);
    EXPECT_TRUE(p.SetChunk(current, true));
    OtherLevels(p);
    EXPECT_TRUE(p.SetChunk(p.GetChunk(true), true));
    *bank = p.GetChunk(false);
    EXPECT_TRUE(p.SetChunk(current, true));
  };
  cases.push_back({"bank chunk", false, false, true, bankOfOther,
                   Once([bank](Player& p) { EXPECT_TRUE(p.SetChunk(*bank, false)); })});
  cases.push_back({"undo", true, false, true,
                   [](Player& p) {
                     p.Editor()->Undo().RecordSnapshot();
                     OtherLevels(p);
                     p.Editor()->Undo().RecordSnapshot();
                   },
                   Once([](Player& p) { Press(p, kUndo); })});
  cases.push_back({"A/B switch", true, false, true,
                   [](Player& p) {
                     // Slot B starts from the factory settings.
                     p.Editor()->SetParameterFromEditor(kABCompare, 1.0);
                     EXPECT_TRUE(p.Text(kIspProtect, "on"));
                     OtherLevels(p);
                     p.Editor()->SetParameterFromEditor(kABCompare, 0.0);
                   },
                   Once([](Player& p) { p.Editor()->SetParameterFromEditor(kABCompare, 1.0); })});
  cases.push_back({"program chunk with other oversampling", false, true, true,
                   [other](Player& p) {
                     const std::vector<std::uint8_t> current = p.GetChunk(true);
                     OtherLevels(p);
                     EXPECT_TRUE(p.Text(kOversampleMode, "LINEAR HQ"));
                     *other = p.GetChunk(true);
                     EXPECT_TRUE(p.SetChunk(current, true));
                   },
                   Once([other](Player& p) { EXPECT_TRUE(p.SetChunk(*other, true)); })});
  return cases;
}

TEST(SmoothChanges, NoStepsNoDipsAndTheCeilingHolds) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Figures f = Play(c, -0.5);
    const double ratio = f.largestStep / f.steadyStep;
    std::printf(
        "[ change ] %-38s step x%5.2f  dip %6.2f dB  silent %3.0f ms  true peak %+6.2f dB  latency %d -> "
        "%d\n",
        c.what, ratio, f.dipDb, f.silentMs, f.truePeakOverDb, f.latencyBefore, f.latencyAfter);
    EXPECT_GT(f.steadyStep, 0.005);
    // A switch-over's new output still enters with a larger step than a
    // glide's (it rose from x37 to x53 when the fade began with a cut).
    EXPECT_LE(ratio, 3.0);
    EXPECT_EQ(f.latencyBefore != f.latencyAfter, c.movesLatency);
    if (c.movesLatency) {
      EXPECT_LE(f.silentMs, 20.0);
    } else {
      EXPECT_GE(f.dipDb, -3.0);
      EXPECT_EQ(f.silentMs, 0.0);
    }
    if (c.checkTruePeak) {
      EXPECT_LE(f.truePeakOverDb, 0.0);
    }
  }
}

}  // namespace
}  // namespace tessaro::testing
