// The picture tessaro master --plot draws of one master: what went in, what
// came out, how much the limiter took, and the loudness against the target.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::cli {

struct PlotInput {
  std::string title;
  int channels = 0, rate = 0;
  // Interleaved, IN as read and OUT as written, aligned with IN; an album's
  // tracks as parts played one after the other (held where they are, not
  // copied together).
  std::vector<const std::vector<double>*> in, out;
  double targetLufs = 0.0, ceilingDbtp = 0.0;
  // An album's picture: where each track starts (frames) and its name.
  std::vector<std::pair<std::int64_t, std::string>> tracks;
};

constexpr int kPlotWidth = 1600, kPlotHeight = 900;

// Draws the picture and writes it to path as a PNG (atomically). False with
// *error filled when it cannot be written.
bool WriteMasterPlot(const PlotInput& input, const std::string& path, std::string* error);

}  // namespace tessaro::cli
