// State changes while loud programme plays: undo, redo, A/B compare, a
// preset from the preset line, effSetProgram and effSetChunk (program and
// bank), and Bypass switched on and off, between blocks of 64 and 512
// frames, in every "Oversample Mode", with "ISP Protect" on at ceilings of
// -0.5 and -1.0 dB. The output is measured with libebur128's true peak and
// by its samples against the ceiling in force at every moment.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/vst2.h"
#include "plugin/Parameters.h"
#include "plugin/Tessaro_v2.h"
#include "tests/plugin/HostedInstance.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {
namespace {

using Chunk = std::vector<std::uint8_t>;
constexpr double kFs = 44100.0;
// How long a level glides, and "Bypass" crossfades, after a change (20 ms).
constexpr std::size_t kGlideFrames = 882;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The output of a 64-bit host is not dithered: no room over the ceiling
// beyond rounding.
constexpr double kSampleAllowance = 1e-12;

const char* const kModeText[] = {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"};

// What a state sets; everything else stays at the defaults.
struct Settings {
  double amountDb;
  int type;  // "Limiter"
  double ceilingDb;
  int mode;  // index into kModeText
  const char* rate;
  bool isp;
};

enum Kind {
  kUndoPress,
  kRedoPress,
  kABSwitch,
  kPresetLine,
  kProgram,
  kProgramChunk,
  kBankChunk,
  kBypassToggle
};
const char* const kKindName[] = {"undo",          "redo",          "A/B",        "preset line",
                                 "effSetProgram", "program chunk", "bank chunk", "bypass"};

// The instance, with what this test reads of it.
class Deck : public HostedInstance {
 public:
  static std::unique_ptr<Deck> Loaded(int block) { return Wrap(HostedInstance::Loaded(kFs, block)); }
  static std::unique_ptr<Deck> InProcess(int block) { return Wrap(HostedInstance::InProcess(kFs, block)); }
  bool Apply(const Settings& s) {
    return Text(kOversampleRate, s.rate) && Text(kOversampleMode, kModeText[s.mode]) &&
           Text(kIspProtect, s.isp ? "on" : "off") && Text(kLimiter, std::to_string(s.type)) &&
           Text(kMarginLevel, std::to_string(s.ceilingDb)) && Text(kAmount, std::to_string(s.amountDb));
  }
  // The ceiling in force, as the host reads it.
  double CeilingDb() {
    char text[64] = {};
    Dispatch(vst2::effGetParamDisplay, kMarginLevel, 0, text);
    return std::atof(text);
  }

 private:
  explicit Deck(HostedInstance&& instance) : HostedInstance(std::move(instance)) {}
  static std::unique_ptr<Deck> Wrap(std::unique_ptr<HostedInstance> instance) {
    if (!instance) return nullptr;
    return std::unique_ptr<Deck>(new Deck(std::move(*instance)));
  }
};

// A few seconds of loud, dense programme with transients, well over both
// ceilings, up to +3.5 dBFS: the mix over a bass driven into clipping (whose
// flat tops the limiter leaves close to the ceiling, where a sudden change
// of gain overshoots the most between samples), then clipped sines and
// noise bursts.
Stereo Programme(double seconds) {
  Stereo s = Mix(Frames(kFs, 0.75 * seconds), kFs, 1.0, 71);
  for (std::size_t n = 0; n < s.size(); ++n) {
    const double bass =
        std::clamp(3.0 * std::sin(2.0 * std::numbers::pi * 82.0 * static_cast<double>(n) / kFs), -1.0, 1.0);
    s.l[n] += 0.8 * bass;
    s.r[n] += 0.7 * bass;
  }
  s.NormaliseTo(1.5);
  s.Append(ClippedSines(Frames(kFs, 0.15 * seconds), kFs, 1.2));
  s.Append(NoiseBursts(Frames(kFs, 0.1 * seconds), kFs, 1.4, 72));
  return s;
}

// The measured output is held to the ceiling in force; right after a change
// of it, for as long as the longer of the two latencies and the ceiling's
// glide (the material then leaving the plug-in was limited under either, or
// on the way between them), to the higher of the old and the new. While
// bypassed, and while the crossfade out of bypass runs, the input comes out
// (in part) unchanged and nothing is held.
struct Change {
  std::size_t at;  // output frame
  double ceilingBefore, ceilingAfter;
  bool ispBefore, ispAfter;
  bool bypassBefore, bypassAfter;
  int latencyBefore, latencyAfter;
  Kind kind;
};

struct Bounds {
  std::vector<double> sample, truePeak;  // linear, per output frame
};

Bounds BoundsFor(std::size_t frames, const Change& initial, const std::vector<Change>& changes) {
  Bounds b{std::vector<double>(frames), std::vector<double>(frames)};
  std::vector<Change> all{initial};
  all.insert(all.end(), changes.begin(), changes.end());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Change& c = all[k];
    const std::size_t end = k + 1 < all.size() ? all[k + 1].at : frames;
    const std::size_t settle =
        c.at + static_cast<std::size_t>(std::max(c.latencyBefore, c.latencyAfter)) + kGlideFrames;
    for (std::size_t n = c.at; n < end; ++n) {
      const bool settling = n < settle && k > 0;
      double ceiling = FromDb(settling ? std::max(c.ceilingBefore, c.ceilingAfter) : c.ceilingAfter);
      const bool isp = settling ? c.ispBefore && c.ispAfter : c.ispAfter;
      const bool passedThrough = c.bypassAfter || (c.bypassBefore && n < c.at + kGlideFrames);
      if (passedThrough) ceiling = kInf;
      b.sample[n] = ceiling;
      b.truePeak[n] = isp ? ceiling : kInf;
    }
  }
  return b;
}

struct Over {
  std::size_t at = 0;
  double db = -kInf;  // worst level over the bound
};

// libebur128's true peak, 64 frames at a time, each piece against the
// loosest bound among its frames and the few before it that the meter's
// interpolation still reads.
Over WorstTruePeakOver(const Stereo& out, const std::vector<double>& bound, std::size_t from,
                       std::size_t to = std::numeric_limits<std::size_t>::max()) {
  ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kFs), EBUR128_MODE_TRUE_PEAK);
  EXPECT_NE(meter, nullptr);
  Over worst;
  if (!meter) return worst;
  constexpr std::size_t kPiece = 64, kReach = 16;
  std::vector<double> interleaved(2 * kPiece);
  // The meter runs from the start, so that its interpolation is warm.
  for (std::size_t at = 0; at < std::min(to, out.size()); at += kPiece) {
    const std::size_t n = std::min({kPiece, out.size() - at, to - at});
    for (std::size_t i = 0; i < n; ++i) {
      interleaved[2 * i] = out.l[at + i];
      interleaved[2 * i + 1] = out.r[at + i];
    }
    ebur128_add_frames_double(meter, interleaved.data(), n);
    if (at < from) continue;
    double a = 0.0, b = 0.0;
    ebur128_prev_true_peak(meter, 0, &a);
    ebur128_prev_true_peak(meter, 1, &b);
    const double limit =
        *std::max_element(bound.begin() + static_cast<std::ptrdiff_t>(at - std::min(at, kReach)),
                          bound.begin() + static_cast<std::ptrdiff_t>(at + n));
    const double over = ToDb(std::max(a, b) / limit);
    if (over > worst.db) worst = {at, over};
  }
  ebur128_destroy(&meter);
  return worst;
}

Over WorstSampleOver(const Stereo& out, const std::vector<double>& bound, std::size_t from,
                     std::size_t to = std::numeric_limits<std::size_t>::max()) {
  Over worst;
  for (std::size_t n = from; n < std::min(to, out.size()); ++n) {
    // A NaN (a frame never written) counts as over.
    const double peak = std::max(std::fabs(out.l[n]), std::fabs(out.r[n])) - kSampleAllowance;
    const double over = std::isnan(peak) ? kInf : ToDb(std::max(peak, 0.0) / bound[n]);
    if (over > worst.db) worst = {n, over};
  }
  return worst;
}

struct Case {
  int mode;  // the family most states use
  double ceilingDb;
  int block;
  bool inProcess;  // the editor's changes too; otherwise the built plug-in through the host library
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(kModeText[info.param.mode]) +
                     (info.param.ceilingDb == -0.5 ? "_ceil0_5" : "_ceil1_0") + "_block" +
                     std::to_string(info.param.block) + (info.param.inProcess ? "_editor" : "_host");
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

class StateChangeCeilingTest : public ::testing::TestWithParam<Case> {
 protected:
  // A user folder of this test's own (configuration and preset libraries):
  // the library it writes never shows beside other tests' files.
  void SetUp() override {
    dir_ =
        std::filesystem::path(::testing::TempDir()) / ("tessaro-statechange-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (const char* old = std::getenv("APPDATA")) saved_ = old, hadOld_ = true;
    setenv("APPDATA", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("APPDATA", saved_.c_str(), 1);
    else
      unsetenv("APPDATA");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_P(StateChangeCeilingTest, OutputNeverPassesTheCeilingInForce) {
  const Case& c = GetParam();
  const auto deck = c.inProcess ? Deck::InProcess(c.block) : Deck::Loaded(c.block);
  ASSERT_TRUE(deck);
  Tessaro_v2* editor = deck->Editor();
  // A preset library of the test's own, named by every state made below.
  if (editor) {
    ASSERT_TRUE(editor->Presets().LoadPresetFile((dir_ / "changes.xml").string(), false));
  }

  // States that differ in Amount, type, ceiling, oversampling family and
  // rate, and "ISP Protect".
  const double other = c.ceilingDb == -0.5 ? -1.0 : -0.5;
  const int otherFamily = c.mode == 0 ? 3 : c.mode <= 2 ? 4 : 1;
  const std::vector<Settings> table = {
      {12.0, 0, c.ceilingDb, c.mode, "4X", true}, {18.0, 3, c.ceilingDb, c.mode, "2X", true},
      {6.0, 7, other, c.mode, "4X", true},        {15.0, 1, c.ceilingDb, otherFamily, "2X", true},
      {9.0, 6, c.ceilingDb, c.mode, "8X", false}, {18.0, 5, other, c.mode, "2X", true},
      {14.0, 2, c.ceilingDb, 0, "2X", true},
  };
  std::vector<Chunk> states;
  for (const Settings& s : table) {
    ASSERT_TRUE(deck->Apply(s));
    states.push_back(deck->GetChunk(true));
    ASSERT_FALSE(states.back().empty());
  }
  // Program slots 10 and up hold the states; a bank of them.
  constexpr int kFirstSlot = 10;
  for (std::size_t i = 0; i < states.size(); ++i) {
    deck->SetProgram(kFirstSlot + static_cast<int>(i));
    ASSERT_TRUE(deck->SetChunk(states[i], true));
  }
  const Chunk bank = deck->GetChunk(false);
  ASSERT_FALSE(bank.empty());
  std::vector<int> presets;
  if (editor) {
    // Every state a step of the undo history and an entry of the library.
    editor->Presets().SetEntryMode(PresetLibrary::kNewPreset);
    for (std::size_t i = 0; i < states.size(); ++i) {
      ASSERT_TRUE(deck->SetChunk(states[i], true));
      editor->Undo().RecordSnapshot();
      ASSERT_TRUE(editor->Presets().AddPreset("state " + std::to_string(i)));
      presets.push_back(editor->Presets().CurrentIndex());
    }
    // A holds state 1 and B state 2 once the switch has been there.
    ASSERT_TRUE(deck->SetChunk(states[1], true));
    editor->SetParameterFromEditor(kABCompare, 1.0);
    ASSERT_TRUE(deck->SetChunk(states[2], true));
    editor->SetParameterFromEditor(kABCompare, 0.0);
  }
  ASSERT_TRUE(deck->SetChunk(states[0], true));

  const Stereo in = Programme(4.0);
  Stereo out(in.size());
  std::fill(out.l.begin(), out.l.end(), std::nan(""));
  std::fill(out.r.begin(), out.r.end(), std::nan(""));

  // The changes, after half a second of warm-up, each kind in turn, with
  // Bypass switched on and off again at the next change. The gaps between
  // them are short (20 to 200 ms: the next change comes while this one's
  // fade runs) and long (370 to 450 ms: the longest fade, 350 ms, has ended,
  // and the next change finds the output at full level) in turn.
  std::vector<Kind> kinds = {kProgram,      kProgramChunk, kBankChunk,
                             kBypassToggle, kBypassToggle, kProgramChunk};
  if (editor)
    kinds = {kProgram,   kProgramChunk, kBankChunk,  kBypassToggle, kBypassToggle, kUndoPress,
             kRedoPress, kABSwitch,     kPresetLine, kUndoPress,    kUndoPress};
  std::mt19937 rng(static_cast<std::uint32_t>(c.mode * 131 + c.block + (c.inProcess ? 7 : 0)));
  std::uniform_int_distribution<std::size_t> shortGap(Frames(kFs, 0.02), Frames(kFs, 0.2));
  std::uniform_int_distribution<std::size_t> longGap(Frames(kFs, 0.37), Frames(kFs, 0.45));
  std::uniform_int_distribution<std::size_t> pick(0, states.size() - 1);
  std::size_t nextChange = Frames(kFs, 0.5);
  std::size_t changeCount = 0;
  bool bypassed = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastPress = Clock::now() - std::chrono::seconds(1);
  // A click on a momentary button: pressed and released. The history takes
  // a step per 60 ms at most, as a user's clicks come.
  auto press = [&](int index) {
    std::this_thread::sleep_until(lastPress + std::chrono::milliseconds(65));
    editor->SetParameterFromEditor(index, 1.0);
    lastPress = Clock::now();
    editor->SetParameterFromEditor(index, 0.0);
  };

  const Change initial{0,
                       deck->CeilingDb(),
                       deck->CeilingDb(),
                       deck->Switch(kIspProtect),
                       deck->Switch(kIspProtect),
                       false,
                       false,
                       deck->Latency(),
                       deck->Latency(),
                       kProgram};
  ASSERT_EQ(initial.ceilingAfter, c.ceilingDb);
  std::vector<Change> changes;
  std::vector<double> il(static_cast<std::size_t>(c.block)), ir(il.size()), ol(il.size()), orr(il.size());
  int latencySeen = deck->Latency();
  for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(c.block)) {
    // A change lands where a sudden drop of gain overshoots the most: on a
    // flat top of the output close to the ceiling (or 50 ms late at most).
    auto flatTop = [&](const std::vector<double>& x) {
      if (at < 4) return false;
      const double level = 0.85 * FromDb(deck->CeilingDb());
      const bool up =
          std::all_of(x.begin() + static_cast<std::ptrdiff_t>(at - 4),
                      x.begin() + static_cast<std::ptrdiff_t>(at), [&](double v) { return v > level; });
      const bool down =
          std::all_of(x.begin() + static_cast<std::ptrdiff_t>(at - 4),
                      x.begin() + static_cast<std::ptrdiff_t>(at), [&](double v) { return v < -level; });
      return up || down;
    };
    if (at >= nextChange && (flatTop(out.l) || flatTop(out.r) || at >= nextChange + Frames(kFs, 0.05))) {
      Change change{at,    deck->CeilingDb(), 0.0, deck->Switch(kIspProtect),        false, bypassed,
                    false, latencySeen,       0,   kinds[changeCount % kinds.size()]};
      const std::size_t target = pick(rng);
      switch (change.kind) {
        case kUndoPress:
          press(kUndo);
          break;
        case kRedoPress:
          press(kRedo);
          break;
        case kABSwitch:
          editor->SetParameterFromEditor(kABCompare, editor->GetParam(kABCompare)->Value() > 0.5 ? 0.0 : 1.0);
          break;
        case kPresetLine:
          ASSERT_TRUE(editor->Presets().SelectPreset(presets[target]));
          break;
        case kProgram:
          deck->SetProgram(kFirstSlot + static_cast<int>(target));
          break;
        case kProgramChunk:
          ASSERT_TRUE(deck->SetChunk(states[target], true));
          break;
        case kBankChunk:
          ASSERT_TRUE(deck->SetChunk(bank, false));
          break;
        case kBypassToggle:
          deck->SetParameter(kBypass, bypassed ? 0.0f : 1.0f);
          break;
      }
      bypassed = deck->Switch(kBypass);
      change.ceilingAfter = deck->CeilingDb();
      change.ispAfter = deck->Switch(kIspProtect);
      change.bypassAfter = bypassed;
      change.latencyAfter = deck->Latency();
      changes.push_back(change);
      nextChange = at + (changeCount % 2 ? longGap(rng) : shortGap(rng));
      ++changeCount;
    }
    const auto n = static_cast<int>(std::min<std::size_t>(il.size(), in.size() - at));
    std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, il.begin());
    std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, ir.begin());
    double* ins[] = {il.data(), ir.data()};
    double* outs[] = {ol.data(), orr.data()};
    deck->Process(ins, outs, n);
    std::copy_n(ol.begin(), n, out.l.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(orr.begin(), n, out.r.begin() + static_cast<std::ptrdiff_t>(at));
    latencySeen = deck->Latency();
    if (!changes.empty() && changes.back().at == at)
      changes.back().latencyAfter = std::max(changes.back().latencyAfter, latencySeen);
  }
  ASSERT_GT(changes.size(), 6u);

  const Bounds bounds = BoundsFor(out.size(), initial, changes);
  // From the warm-up's end, when the first latency has long passed.
  const std::size_t from = Frames(kFs, 0.25);
  const Over tp = WorstTruePeakOver(out, bounds.truePeak, from);
  const Over sp = WorstSampleOver(out, bounds.sample, from);
  auto describe = [&](const Over& o) {
    std::string text = "at " + std::to_string(static_cast<double>(o.at) / kFs) + " s";
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->at <= o.at) {
        char line[160];
        std::snprintf(
            line, sizeof line, ", %.1f ms after %s (ceiling %+.1f -> %+.1f, ISP %d -> %d, bypass %d -> %d)",
            1000.0 * static_cast<double>(o.at - it->at) / kFs, kKindName[it->kind], it->ceilingBefore,
            it->ceilingAfter, it->ispBefore, it->ispAfter, it->bypassBefore, it->bypassAfter);
        text += line;
        break;
      }
    return text;
  };
  // The worst of each kind, for the record.
  std::string perKind;
  for (int k = 0; k <= kBypassToggle; ++k) {
    double worst = -kInf;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (changes[i].kind != k) continue;
      const std::size_t end = i + 1 < changes.size() ? changes[i + 1].at : out.size();
      worst = std::max(worst, WorstSampleOver(out, bounds.sample, changes[i].at, end).db);
      worst = std::max(worst, WorstTruePeakOver(out, bounds.truePeak, changes[i].at, end).db);
    }
    if (worst > -kInf) {
      char text[48];
      std::snprintf(text, sizeof text, " %s %+.2f", kKindName[k], worst);
      perKind += text;
    }
  }
  EXPECT_LE(tp.db, 0.0) << "true peak " << tp.db << " dB over the ceiling " << describe(tp);
  EXPECT_LE(sp.db, 0.0) << "sample peak " << sp.db << " dB over the ceiling " << describe(sp);
  std::printf(
      "[ changes ] %-34s %3zu changes: worst true peak %+.3f dB, sample peak %+.3f dB over the bound;"
      " by kind:%s\n",
      CaseName(::testing::TestParamInfo<Case>(c, 0)).c_str(), changes.size(), tp.db, sp.db, perKind.c_str());
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int mode = 0; mode < 5; ++mode)
    for (double ceiling : {-0.5, -1.0})
      for (int block : {64, 512}) cases.push_back({mode, ceiling, block, true});
  // The host's own changes on the built plug-in, one family per block size.
  for (double ceiling : {-0.5, -1.0}) {
    cases.push_back({3, ceiling, 64, false});
    cases.push_back({1, ceiling, 512, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StateChangeCeilingTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace tessaro::testing
