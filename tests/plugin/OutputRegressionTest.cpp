// The built plug-in's output on a fixed programme, for a table of settings
// (every oversampling family at two rates, "ISP Protect" off and on, three
// limiter types, "Amount" 0, +9 and +18 dB), against figures recorded from an
// earlier build. Rearranging the engine for speed must not move a single
// sample by more than -120 dBFS; the record keeps, per channel and per chunk
// of 4096 frames, the sum, the sum of magnitudes, the peak and the RMS.
//
// To record the figures anew (only after a change that is meant to alter the
// sound), run this test with TESSARO_RECORD_OUTPUT_REFERENCE=1 in the
// environment; it rewrites tests/plugin/reference/output_regression.txt in
// the source tree and reports itself skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/Parameters.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/plugin/ReferenceProgramme.h"

namespace tessaro::testing {
namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 2.4;
constexpr std::int32_t kBlock = 512;
constexpr std::size_t kChunk = 4096;
// -120 dBFS. A sum over a chunk moves by at least this much when any one
// sample moves by it and the others stay (near) put.
constexpr double kTolerance = 1e-6;

const char* const kModeText[] = {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"};
const char* const kRateText[] = {"2X", "4X", "8X", "16X"};
// TRADITIONAL (stage 1 off, plain clip path, fixed characters), DEEP (stage 1
// blended) and AGGRESSIVE (stage 1 in series, colour filters on).
constexpr int kTypes[] = {1, 2, 3};
constexpr double kAmounts[] = {0.0, 9.0, 18.0};

struct Setting {
  int mode;
  int rate;
  bool isp;
  int type;
  double amountDb;

  std::string Name() const {
    std::ostringstream s;
    s << kModeText[mode];
    if (mode != 0) s << '_' << kRateText[rate];
    s << (isp ? "_isp" : "_noisp") << "_type" << type << "_amount" << amountDb;
    std::string name = s.str();
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
  }
};

// Each oversampling family at a low rate and at 16X, with ISP off and on; the
// nine pairs of type and amount spread over them. Without oversampling
// (cheap), the full grid of types and amounts with ISP off and on.
std::vector<Setting> Settings() {
  const int osRows[][2] = {{1, 0}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 3}, {4, 2}, {4, 3}};
  std::vector<Setting> settings;
  int pair = 0;
  for (const auto& os : osRows) {
    for (bool isp : {false, true}) {
      settings.push_back({os[0], os[1], isp, kTypes[pair % 3], kAmounts[(pair / 3) % 3]});
      ++pair;
    }
  }
  for (bool isp : {false, true})
    for (int type : kTypes)
      for (double amount : kAmounts) settings.push_back({0, 0, isp, type, amount});
  return settings;
}

// Per chunk and channel: sum, sum of magnitudes, peak, RMS.
std::vector<double> Figures(const std::vector<double>& left, const std::vector<double>& right) {
  std::vector<double> figures;
  for (std::size_t at = 0; at < left.size(); at += kChunk) {
    const std::size_t end = std::min(left.size(), at + kChunk);
    for (const std::vector<double>* channel : {&left, &right}) {
      double sum = 0.0, magnitude = 0.0, peak = 0.0, squares = 0.0;
      for (std::size_t i = at; i < end; ++i) {
        const double x = (*channel)[i];
        sum += x;
        magnitude += std::fabs(x);
        peak = std::max(peak, std::fabs(x));
        squares += x * x;
      }
      figures.insert(figures.end(), {sum, magnitude, peak, std::sqrt(squares / static_cast<double>(end - at))});
    }
  }
  return figures;
}

std::vector<double> Render(const Setting& setting, const ReferenceProgramme& programme) {
  host::HostOptions options;
  options.sampleRate = kRate;
  options.blockSize = kBlock;
  auto plugin = LoadPlugin(options);
  if (!plugin) return {};
  plugin->Start();
  EXPECT_TRUE(plugin->String2Parameter(kOversampleRate, kRateText[setting.rate]));
  EXPECT_TRUE(plugin->String2Parameter(kOversampleMode, kModeText[setting.mode]));
  plugin->SetParameter(kLimiterType, static_cast<float>(setting.type) / 8.0f);
  plugin->SetParameter(kIspProtect, setting.isp ? 1.0f : 0.0f);
  plugin->SetParameter(kAmount, static_cast<float>(setting.amountDb / 36.0));

  const std::size_t frames = programme.left.size();
  std::vector<double> left(frames), right(frames);
  std::vector<double> il(kBlock), ir(kBlock), ol(kBlock), orr(kBlock);
  for (std::size_t at = 0; at < frames; at += kBlock) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, frames - at));
    std::copy_n(programme.left.begin() + static_cast<std::ptrdiff_t>(at), n, il.begin());
    std::copy_n(programme.right.begin() + static_cast<std::ptrdiff_t>(at), n, ir.begin());
    double* ins[] = {il.data(), ir.data()};
    double* outs[] = {ol.data(), orr.data()};
    plugin->ProcessDouble(ins, outs, n);
    std::copy_n(ol.begin(), n, left.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(orr.begin(), n, right.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return Figures(left, right);
}

std::string ReferencePath() {
  return std::string(TESSARO_SOURCE_DIR) + "/tests/plugin/reference/output_regression.txt";
}

// One line per setting: its name, then the figures.
std::map<std::string, std::vector<double>> ReadReference() {
  std::map<std::string, std::vector<double>> reference;
  std::ifstream in(ReferencePath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::vector<double>& values = reference[name];
    double v = 0.0;
    while (fields >> v) values.push_back(v);
  }
  return reference;
}

TEST(OutputRegression, EverySettingMatchesTheRecordedOutput) {
  const ReferenceProgramme programme = MakeReferenceProgramme(kRate, kSeconds);
  const std::vector<Setting> settings = Settings();

  if (const char* record = std::getenv("TESSARO_RECORD_OUTPUT_REFERENCE"); record && *record == '1') {
    std::ofstream out(ReferencePath());
    ASSERT_TRUE(out) << ReferencePath();
    out << "# Output of the reference programme per setting: per 4096-frame chunk and channel,\n"
           "# sum, sum of magnitudes, peak, RMS. Written by OutputRegressionTest.\n";
    out.precision(17);
    for (const Setting& s : settings) {
      out << s.Name();
      for (double v : Render(s, programme)) out << ' ' << v;
      out << '\n';
    }
    GTEST_SKIP() << "recorded " << ReferencePath();
  }

  const auto reference = ReadReference();
  ASSERT_EQ(reference.size(), settings.size()) << "missing or stale " << ReferencePath();
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.Name());
    const auto found = reference.find(s.Name());
    ASSERT_NE(found, reference.end());
    const std::vector<double> figures = Render(s, programme);
    ASSERT_EQ(figures.size(), found->second.size());
    int shown = 0;
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const double error = std::fabs(figures[i] - found->second[i]);
      if (!(error <= kTolerance) && shown++ < 5) {
        ADD_FAILURE() << "chunk " << i / 8 << (i % 8 < 4 ? " left" : " right") << " figure " << i % 4 << ": "
                      << figures[i] << " against " << found->second[i];
      }
    }
  }
}

// The check must be able to fail: the reference programme one step of
// -100 dBFS louder in a single sample shows in the figures.
TEST(OutputRegression, ASingleSampleOffByMinus100DbShows) {
  const ReferenceProgramme programme = MakeReferenceProgramme(kRate, kSeconds);
  std::vector<double> left = programme.left, right = programme.right;
  const std::vector<double> before = Figures(left, right);
  right[5000] += 1e-5;
  const std::vector<double> after = Figures(left, right);
  double largest = 0.0;
  for (std::size_t i = 0; i < before.size(); ++i) largest = std::max(largest, std::fabs(after[i] - before[i]));
  EXPECT_GT(largest, kTolerance);
}

}  // namespace
}  // namespace tessaro::testing
