// The VST 2.4 build as the other formats' builds are compared with: the same
// settings files, a host's start-up at the same rate and block length, the
// same loud signal, and sample-by-sample comparisons.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {

// The plug-in's settings files for this test process, with the float dither
// on or off: each library draws its dither from a generator of its own, so
// only with it off can two libraries give the same samples.
inline void UseFloatDither(bool on) {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessaro-format-test-" + std::to_string(::getpid()));
    Folder() {
      std::filesystem::create_directories(path / "Kest-Audio");
      setenv("APPDATA", path.c_str(), 1);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder dir;
  std::ofstream(dir.path / "Kest-Audio" / "Tessaro_v2_CONFIG.xml")
      << "<?xml version=\"1.0\"?>\n<Config><UseFloatDither>" << (on ? "true" : "false")
      << "</UseFloatDither></Config>\n";
}

// The VST build with a host's start-up at the same rate and block length.
// Self, the format's own rig, adds how that format's values are set here.
template <typename Self>
class VstReferenceRig {
 public:
  VstReferenceRig(double rate, int block) : block_(block) {
    host::HostOptions options;
    options.sampleRate = rate;
    options.blockSize = block;
    std::string error;
    plugin_ = host::Plugin::Load(TESSARO_PLUGIN_PATH, options, &error);
    EXPECT_TRUE(plugin_) << error;
    if (plugin_) plugin_->Start();
  }
  host::Plugin& Plugin() { return *plugin_; }
  bool Loaded() const { return plugin_ != nullptr; }

  // A plain value as a host's text entry sends it for a continuous
  // parameter; a stepped one as its exact normalised position in the range
  // given, which maps back to the same whole number.
  void SetPlain(std::int32_t id, double plain, bool stepped, double min, double max) {
    if (stepped) {
      plugin_->SetParameter(id, static_cast<float>((plain - min) / (max - min)));
    } else {
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.17g", plain);
      ASSERT_TRUE(plugin_->String2Parameter(id, digits)) << id;
    }
  }

  // Blocks of the given length, each split where onBlock asks: it returns
  // the frames of the block at which to stop and call onSplit.
  Stereo Process(const Stereo& in, const std::function<void(int, std::uint32_t, Self&)>& onFrame = {},
                 const std::function<std::vector<std::uint32_t>(int)>& splits = {}, bool doubles = false) {
    Stereo out(in.size());
    const auto step = static_cast<std::size_t>(block_);
    std::vector<float> l(step), r(step), ol(step), orr(step);
    std::vector<double> dl(step), dr(step), dol(step), dor(step);
    int k = 0;
    for (std::size_t at = 0; at < in.size(); at += step, ++k) {
      const std::size_t n = std::min(step, in.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
        dl[i] = in.l[at + i];
        dr[i] = in.r[at + i];
      }
      std::vector<std::uint32_t> cuts = splits ? splits(k) : std::vector<std::uint32_t>{};
      cuts.push_back(static_cast<std::uint32_t>(n));
      std::uint32_t done = 0;
      for (std::uint32_t cut : cuts) {
        cut = std::min<std::uint32_t>(cut, static_cast<std::uint32_t>(n));
        if (cut > done) {
          if (doubles) {
            double* ins[] = {dl.data() + done, dr.data() + done};
            double* outs[] = {dol.data() + done, dor.data() + done};
            plugin_->ProcessDouble(ins, outs, static_cast<std::int32_t>(cut - done));
          } else {
            float* ins[] = {l.data() + done, r.data() + done};
            float* outs[] = {ol.data() + done, orr.data() + done};
            plugin_->ProcessFloat(ins, outs, static_cast<std::int32_t>(cut - done));
          }
          done = cut;
        }
        if (onFrame && cut < n) onFrame(k, cut, static_cast<Self&>(*this));
      }
      for (std::size_t i = 0; i < n; ++i) {
        out.l[at + i] = doubles ? dol[i] : ol[i];
        out.r[at + i] = doubles ? dor[i] : orr[i];
      }
    }
    return out;
  }

 private:
  std::unique_ptr<host::Plugin> plugin_;
  int block_;
};

// Two seconds of a hot mix with clipped sines over it: the limiter works
// hard all the time, and the inter-sample peaks keep the ISP stage busy.
inline Stereo LoudSignal(double rate, double seconds = 2.0) {
  Stereo s = Mix(Frames(rate, seconds), rate, 0.98, 7);
  const Stereo sines = ClippedSines(s.size(), rate, 0.5);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.l[i] = 0.7 * s.l[i] + sines.l[i];
    s.r[i] = 0.7 * s.r[i] + sines.r[i];
  }
  return s;
}

inline std::size_t DifferingSamples(const Stereo& a, const Stereo& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    n += !(a.l[i] == b.l[i]) + !(a.r[i] == b.r[i]);  // NaN differs from everything
  return n;
}

inline double MaxDifference(const Stereo& a, const Stereo& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    m = std::max({m, std::abs(a.l[i] - b.l[i]), std::abs(a.r[i] - b.r[i])});
  return m;
}

}  // namespace tessaro::testing
