// The CLAP build as a CLAP host sees it, through host/ClapHost, beside the
// VST build through host/VstHost, both set up the same way for comparison.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ClapHost.h"
#include "host/VstHost.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kHostParams = 18;
inline constexpr clap_id kBypassId = 18;

// Parameter ids (the VST indices).
enum ParamId : clap_id {
  kInputTrim = 0,
  kAmount = 1,
  kMarginLevel = 2,
  kOversampleMode = 9,
  kOversampleRate = 10,
  kIspProtect = 11,
  kLimiter = 15,
  kLimitCharacter = 16,
  kTransientCharacter = 17,
};

// The plug-in's settings files for this test process, with the float dither
// on or off: each library draws its dither from a generator of its own, so
// only with it off can two libraries give the same samples.
inline void UseFloatDither(bool on) {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessaro-clap-test-" + std::to_string(::getpid()));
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

// One CLAP instance, activated and processing.
class ClapRig {
 public:
  explicit ClapRig(double rate = 44100.0, std::uint32_t maxFrames = 512) : maxFrames_(maxFrames) {
    std::string error;
    plugin_ = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
    EXPECT_TRUE(plugin_) << error;
    if (!plugin_) return;
    EXPECT_TRUE(plugin_->Activate(rate, maxFrames));
    EXPECT_TRUE(plugin_->StartProcessing());
  }
  bool Loaded() const { return plugin_ != nullptr; }
  host::ClapPlugin& Plugin() { return *plugin_; }

  // Runs the signal through in blocks of the given length; before each
  // block, onBlock may queue changes (at frames of that block).
  Stereo Process(const Stereo& in, std::uint32_t block,
                 const std::function<void(int, host::ClapPlugin&)>& onBlock = {}, bool doubles = false) {
    Stereo out(in.size());
    std::vector<float> l(block), r(block), ol(block, std::nanf("")), orr(block, std::nanf(""));
    std::vector<double> dl(block), dr(block), dol(block), dor(block);
    int k = 0;
    for (std::size_t at = 0; at < in.size(); at += block, ++k) {
      if (onBlock) onBlock(k, *plugin_);
      const std::size_t n = std::min<std::size_t>(block, in.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
        dl[i] = in.l[at + i];
        dr[i] = in.r[at + i];
        ol[i] = orr[i] = std::nanf("");
        dol[i] = dor[i] = std::nan("");
      }
      clap_process_status status;
      if (doubles) {
        double* ins[] = {dl.data(), dr.data()};
        double* outs[] = {dol.data(), dor.data()};
        status = plugin_->ProcessDouble(ins, outs, static_cast<std::uint32_t>(n));
      } else {
        float* ins[] = {l.data(), r.data()};
        float* outs[] = {ol.data(), orr.data()};
        status = plugin_->Process(ins, outs, static_cast<std::uint32_t>(n));
      }
      EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
      for (std::size_t i = 0; i < n; ++i) {
        out.l[at + i] = doubles ? dol[i] : ol[i];
        out.r[at + i] = doubles ? dor[i] : orr[i];
      }
    }
    return out;
  }

 private:
  std::unique_ptr<host::ClapPlugin> plugin_;
  std::uint32_t maxFrames_;
};

// The VST build with a host's start-up at the same rate and block length.
class VstRig {
 public:
  VstRig(double rate, int block) : block_(block) {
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
  // parameter; a stepped one (range from the CLAP side) as its exact
  // normalised position, which maps back to the same whole number.
  void Set(clap_id id, double plain, const clap_param_info& info) {
    if (info.flags & CLAP_PARAM_IS_STEPPED) {
      plugin_->SetParameter(static_cast<std::int32_t>(id),
                            static_cast<float>((plain - info.min_value) / (info.max_value - info.min_value)));
    } else {
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.17g", plain);
      ASSERT_TRUE(plugin_->String2Parameter(static_cast<std::int32_t>(id), digits)) << id;
    }
  }

  // Blocks of the given length, each split where onBlock asks: it returns
  // the frames of the block at which to stop and call onSplit.
  Stereo Process(const Stereo& in, const std::function<void(int, std::uint32_t, VstRig&)>& onFrame = {},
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
        if (onFrame && cut < n) onFrame(k, cut, *this);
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
