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
#include "tests/common/VstReference.h"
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

// The VST build, its stepped values set with the range the CLAP side gives.
class VstRig : public VstReferenceRig<VstRig> {
 public:
  using VstReferenceRig::VstReferenceRig;
  void Set(clap_id id, double plain, const clap_param_info& info) {
    SetPlain(static_cast<std::int32_t>(id), plain, (info.flags & CLAP_PARAM_IS_STEPPED) != 0, info.min_value,
             info.max_value);
  }
};

}  // namespace tessaro::testing
