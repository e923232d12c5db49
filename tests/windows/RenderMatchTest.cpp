// The Windows plug-in renders what the Linux one rendered: same latency, and
// every sample within -120 dBFS of the Linux build's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/RenderCases.h"

namespace tessaro::testing {
namespace {

TEST(RenderMatch, WindowsBuildRendersTheLinuxBuildsSamples) {
  std::vector<std::pair<Stereo, Rendered>> reference;
  ASSERT_TRUE(ReadReference(TESSARO_REFERENCE_FILE, reference))
      << "no reference renders in " << TESSARO_REFERENCE_FILE << " (the Linux build writes them)";
  const double tolerance = std::pow(10.0, -120.0 / 20.0);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const auto& [in, expected] = reference[i];
    SCOPED_TRACE(RenderCases()[i].name);
    std::string error;
    const Rendered windows = RenderThrough(TESSARO_PLUGIN_PATH, i, in, &error);
    ASSERT_GE(windows.latency, 0) << error;
    EXPECT_EQ(windows.latency, expected.latency);
    double worst = 0.0, peak = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t n = 0; n < in.size(); ++n) {
      for (const auto& [a, b] : {std::pair{windows.out.l[n], expected.out.l[n]}, std::pair{windows.out.r[n], expected.out.r[n]}}) {
        peak = std::max(peak, std::abs(b));
        const double d = std::abs(a - b);
        if (!(d <= worst)) {  // a NaN on either side counts as the worst
          worst = std::isnan(d) ? INFINITY : d;
          worstAt = n;
        }
      }
    }
    // Limited output that is all but silent would match trivially.
    EXPECT_GT(peak, 0.5);
    EXPECT_LE(worst, tolerance) << "largest difference " << 20.0 * std::log10(worst) << " dBFS at frame " << worstAt;
    std::printf("[ render  ] %-24s latency %d, largest difference %.1f dBFS\n", RenderCases()[i].name,
                windows.latency, worst > 0.0 ? 20.0 * std::log10(worst) : -INFINITY);
  }
}

}  // namespace
}  // namespace tessaro::testing
