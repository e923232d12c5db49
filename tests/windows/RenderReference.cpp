// Renders the cases of RenderCases.h through the Linux plug-in into the
// reference file the Windows build is compared against, and compares two
// renders of the command line sample by sample.
//   windows_reference PLUGIN.so OUT
//   windows_reference --compare A.wav B.wav
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/RenderCases.h"

namespace {

bool ReadSound(const char* path, SF_INFO& info, std::vector<double>& samples) {
  info = SF_INFO{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "windows_reference: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(file, samples.data(), info.frames);
  sf_close(file);
  return got == info.frames;
}

// Same length, rate and channels, and no sample further apart than -120 dBFS.
int Compare(const char* a, const char* b) {
  SF_INFO ia, ib;
  std::vector<double> sa, sb;
  if (!ReadSound(a, ia, sa) || !ReadSound(b, ib, sb)) return 1;
  if (ia.frames != ib.frames || ia.channels != ib.channels || ia.samplerate != ib.samplerate) {
    std::fprintf(stderr, "windows_reference: %s and %s differ in length, channels or rate\n", a, b);
    return 1;
  }
  double worst = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    peak = std::max(peak, std::abs(sa[i]));
    const double d = std::abs(sa[i] - sb[i]);
    if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
  }
  std::printf("%s vs %s: %lld frames, peak %.2f dBFS, largest difference %.1f dBFS\n", a, b,
              static_cast<long long>(ia.frames), 20.0 * std::log10(peak),
              worst > 0.0 ? 20.0 * std::log10(worst) : -INFINITY);
  return peak > 0.1 && worst <= std::pow(10.0, -120.0 / 20.0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaro::testing;
  if (argc == 4 && std::string(argv[1]) == "--compare") return Compare(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_reference PLUGIN OUT | --compare A B\n");
    return 2;
  }
  std::vector<std::pair<Stereo, Rendered>> cases;
  for (std::size_t i = 0; i < RenderCases().size(); ++i) {
    Stereo in = RenderInput(i);
    std::string error;
    Rendered rendered = RenderThrough(argv[1], i, in, &error);
    if (rendered.latency < 0) {
      std::fprintf(stderr, "windows_reference: %s\n", error.c_str());
      return 1;
    }
    cases.emplace_back(std::move(in), std::move(rendered));
  }
  if (!WriteReference(argv[2], cases)) {
    std::fprintf(stderr, "windows_reference: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
