// Renders the cases of RenderCases.h through the Linux plug-in into the
// reference file the Windows build is compared against.
//   windows_reference PLUGIN.so OUT
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/RenderCases.h"

int main(int argc, char** argv) {
  using namespace tessaro::testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_reference PLUGIN OUT\n");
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
