// The Windows CLAP and VST3 builds render what the Linux VST build rendered:
// each case's settings reach them as the program chunk the Windows VST build
// stores for them (the state every format shares, byte for byte), and then
// the same input gives the same latency and every sample within -120 dBFS
// of the Linux reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/ClapHost.h"
#include "host/Vst3Host.h"
#include "tests/windows/RenderCases.h"

namespace tessaro::testing {
namespace {

// The program chunk of the Windows VST build set up as the case says, as
// RenderThrough sets it up.
std::vector<std::uint8_t> ChunkFor(std::size_t index, std::string* error) {
  host::HostOptions options;
  options.sampleRate = kRenderRate;
  options.blockSize = kRenderBlock;
  auto plugin = host::Plugin::Load(TESSARO_PLUGIN_PATH, options, error);
  if (!plugin) return {};
  plugin->Start();
  const RenderCase& c = RenderCases()[index];
  for (const auto& [param, text] : c.settings) plugin->String2Parameter(param, text);
  for (const auto& [param, value] : c.values) plugin->SetParameter(param, value);
  return plugin->GetChunk(true);
}

// One block of 64-bit audio through the format's plug-in; false on failure.
using Block = std::function<bool(double* const*, double* const*, std::uint32_t)>;

Rendered RenderBlocks(const Stereo& in, std::int32_t latency, const Block& process) {
  Rendered result;
  result.latency = latency;
  // Prefilled with NaN, so a block the plug-in leaves unwritten fails.
  result.out.l.assign(in.size(), NAN);
  result.out.r.assign(in.size(), NAN);
  std::vector<double> inL(kRenderBlock), inR(kRenderBlock);
  for (std::size_t at = 0; at < in.size(); at += kRenderBlock) {
    const std::size_t n = std::min<std::size_t>(kRenderBlock, in.size() - at);
    std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, inL.begin());
    std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, inR.begin());
    double* ins[2] = {inL.data(), inR.data()};
    double* outs[2] = {result.out.l.data() + at, result.out.r.data() + at};
    if (!process(ins, outs, static_cast<std::uint32_t>(n))) {
      result.latency = -1;
      break;
    }
  }
  return result;
}

Rendered RenderClap(const std::vector<std::uint8_t>& chunk, const Stereo& in, std::string* error) {
  auto plugin = host::ClapPlugin::Load(TESSARO_CLAP_PATH, error);
  if (!plugin) return {};
  if (!plugin->LoadState(chunk)) {
    *error = "the CLAP build refused the chunk";
    return {};
  }
  if (!plugin->Activate(kRenderRate, kRenderBlock) || !plugin->StartProcessing()) {
    *error = "the CLAP build did not start";
    return {};
  }
  const auto latency = static_cast<std::int32_t>(plugin->Latency());
  return RenderBlocks(in, latency, [&](double* const* ins, double* const* outs, std::uint32_t n) {
    return plugin->ProcessDouble(ins, outs, n) == CLAP_PROCESS_CONTINUE;
  });
}

Rendered RenderVst3(const std::vector<std::uint8_t>& chunk, const Stereo& in, std::string* error) {
  auto plugin = host::Vst3Plugin::Load(TESSARO_VST3_PATH, error);
  if (!plugin) return {};
  if (!plugin->LoadState(chunk)) {
    *error = "the VST3 build refused the chunk";
    return {};
  }
  if (!plugin->Activate(kRenderRate, kRenderBlock, V3_SAMPLE_64)) {
    *error = "the VST3 build did not start";
    return {};
  }
  const auto latency = static_cast<std::int32_t>(plugin->Latency());
  return RenderBlocks(in, latency, [&](double* const* ins, double* const* outs, std::uint32_t n) {
    return plugin->ProcessDouble(ins, outs, static_cast<std::int32_t>(n)) == V3_OK;
  });
}

struct Format {
  const char* name;
  Rendered (*render)(const std::vector<std::uint8_t>&, const Stereo&, std::string*);
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class FormatRenderMatch : public ::testing::TestWithParam<Format> {};

TEST_P(FormatRenderMatch, RendersTheLinuxVstBuildsSamples) {
  std::vector<std::pair<Stereo, Rendered>> reference;
  ASSERT_TRUE(ReadReference(TESSARO_REFERENCE_FILE, reference))
      << "no reference renders in " << TESSARO_REFERENCE_FILE << " (the Linux build writes them)";
  const double tolerance = std::pow(10.0, -120.0 / 20.0);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const auto& [in, expected] = reference[i];
    SCOPED_TRACE(RenderCases()[i].name);
    std::string error;
    const std::vector<std::uint8_t> chunk = ChunkFor(i, &error);
    ASSERT_FALSE(chunk.empty()) << error;
    const Rendered got = GetParam().render(chunk, in, &error);
    ASSERT_GE(got.latency, 0) << error;
    EXPECT_EQ(got.latency, expected.latency);
    double worst = 0.0, peak = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t n = 0; n < in.size(); ++n) {
      for (const auto& [a, b] :
           {std::pair{got.out.l[n], expected.out.l[n]}, std::pair{got.out.r[n], expected.out.r[n]}}) {
        peak = std::max(peak, std::abs(b));
        const double d = std::abs(a - b);
        if (!(d <= worst)) {  // a NaN on either side counts as the worst
          worst = std::isnan(d) ? INFINITY : d;
          worstAt = n;
        }
      }
    }
    EXPECT_GT(peak, 0.5);
    EXPECT_LE(worst, tolerance) << "largest difference " << 20.0 * std::log10(worst) << " dBFS at frame "
                                << worstAt;
    std::printf("[ render  ] %s %-24s latency %d, largest difference %.1f dBFS\n", GetParam().name,
                RenderCases()[i].name, got.latency, worst > 0.0 ? 20.0 * std::log10(worst) : -INFINITY);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowsBuilds, FormatRenderMatch,
                         ::testing::Values(Format{"CLAP", &RenderClap}, Format{"VST3", &RenderVst3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::testing
