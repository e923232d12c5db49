// The renders the Windows build must reproduce: a few settings chosen to run
// every stage whose arithmetic could differ between the Linux and the Windows
// build (oversampling filters of both families, the true-peak stage, the
// limiter's types and characters), each over programme-like material driven
// well into limiting. The Linux build renders them into a reference file;
// the Windows build renders the file's input again and compares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/VstHost.h"
#include "plugin/Parameters.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {

struct RenderCase {
  const char* name;
  double seconds;
  std::vector<std::pair<int, const char*>> settings;  // parameter, display text
  std::vector<std::pair<int, float>> values;          // parameter, normalised value
};

inline const std::vector<RenderCase>& RenderCases() {
  static const std::vector<RenderCase> cases = {
      {"factory default", 4.0, {}, {{kAmount, 0.5f}}},
      {"linear HQ 4X, ISP", 3.0, {{kOversampleMode, "LINEAR HQ"}, {kOversampleRate, "4X"}, {kIspProtect, "on"}},
       {{kAmount, 0.6f}, {kLimitCharacter, 0.8f}}},
      {"minimal LQ 16X", 2.0, {{kOversampleMode, "MINIMAL LQ"}, {kOversampleRate, "16X"}},
       {{kAmount, 0.7f}, {kTransientCharacter, 0.2f}, {kMarginLevel, 0.3f}}},
      {"minimal HQ 2X, type 7", 3.0, {{kOversampleMode, "MINIMAL HQ"}, {kOversampleRate, "2X"}},
       {{kAmount, 0.4f}, {kLimiterType, 0.75f}, {kInputTrim, 0.6f}}},
  };
  return cases;
}

constexpr double kRenderRate = 44100.0;
constexpr int kRenderBlock = 512;

inline Stereo RenderInput(std::size_t index) {
  const RenderCase& c = RenderCases()[index];
  // 6 dB over full scale with a loud tail, so the limiter works throughout.
  Stereo s = Mix(Frames(kRenderRate, c.seconds), kRenderRate, 2.0, 1234u + static_cast<std::uint32_t>(index));
  return s;
}

struct Rendered {
  std::int32_t latency = -1;
  Stereo out;
};

// Renders in through a freshly loaded plug-in set up as the case says;
// latency is what the plug-in reports after the settings.
inline Rendered RenderThrough(const std::string& pluginPath, std::size_t index, const Stereo& in,
                              std::string* error) {
  Rendered result;
  host::HostOptions options;
  options.sampleRate = kRenderRate;
  options.blockSize = kRenderBlock;
  options.processLevel = 4;  // offline, as a bounce would
  auto plugin = host::Plugin::Load(pluginPath, options, error);
  if (!plugin) return result;
  plugin->Start();
  const RenderCase& c = RenderCases()[index];
  for (const auto& [param, text] : c.settings) plugin->String2Parameter(param, text);
  for (const auto& [param, value] : c.values) plugin->SetParameter(param, value);
  // Settings that change the latency reset processing; start from a clean state.
  plugin->Suspend();
  plugin->Resume();
  result.latency = plugin->Latency();
  result.out = Stereo(in.size());
  std::vector<double> inL(kRenderBlock), inR(kRenderBlock);
  for (std::size_t at = 0; at < in.size(); at += kRenderBlock) {
    const std::size_t n = std::min<std::size_t>(kRenderBlock, in.size() - at);
    std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, inL.begin());
    std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, inR.begin());
    double* ins[2] = {inL.data(), inR.data()};
    double* outs[2] = {result.out.l.data() + at, result.out.r.data() + at};
    plugin->ProcessDouble(ins, outs, static_cast<std::int32_t>(n));
  }
  return result;
}

// The reference file: for each case its latency, frame count, input and
// output, as little-endian int32, uint64 and doubles.
inline bool WriteReference(const std::string& path, const std::vector<std::pair<Stereo, Rendered>>& cases) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  for (const auto& [in, rendered] : cases) {
    const std::uint64_t frames = in.size();
    std::fwrite(&rendered.latency, sizeof rendered.latency, 1, f.get());
    std::fwrite(&frames, sizeof frames, 1, f.get());
    for (const auto* v : {&in.l, &in.r, &rendered.out.l, &rendered.out.r})
      std::fwrite(v->data(), sizeof(double), v->size(), f.get());
  }
  return std::fflush(f.get()) == 0;
}

inline bool ReadReference(const std::string& path, std::vector<std::pair<Stereo, Rendered>>& cases) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  cases.clear();
  for (std::size_t i = 0; i < RenderCases().size(); ++i) {
    Stereo in;
    Rendered rendered;
    std::uint64_t frames = 0;
    if (std::fread(&rendered.latency, sizeof rendered.latency, 1, f.get()) != 1) return false;
    if (std::fread(&frames, sizeof frames, 1, f.get()) != 1 || frames > (1u << 24)) return false;
    in = Stereo(frames);
    rendered.out = Stereo(frames);
    for (auto* v : {&in.l, &in.r, &rendered.out.l, &rendered.out.r})
      if (std::fread(v->data(), sizeof(double), v->size(), f.get()) != v->size()) return false;
    cases.emplace_back(std::move(in), std::move(rendered));
  }
  return true;
}

}  // namespace tessaro::testing
