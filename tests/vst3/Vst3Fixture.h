// The VST3 build as a VST3 host sees it, through host/Vst3Host, beside the
// VST build through host/VstHost, both set up the same way for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Vst3Host.h"
#include "tests/common/VstReference.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kHostParams = 18;
inline constexpr v3_param_id kBypassId = 18;

// Parameter ids (the VST indices).
enum ParamId : v3_param_id {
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

inline std::unique_ptr<host::Vst3Plugin> LoadVst3(bool offerRunLoop = true) {
  std::string error;
  auto p = host::Vst3Plugin::Load(TESSARO_VST3_BUNDLE, &error, offerRunLoop);
  EXPECT_TRUE(p) << error;
  return p;
}

// One VST3 instance, set up, active and processing.
class Vst3Rig {
 public:
  explicit Vst3Rig(double rate = 44100.0, std::int32_t maxFrames = 512, bool doubles = false) {
    plugin_ = LoadVst3();
    if (!plugin_) return;
    EXPECT_TRUE(plugin_->Activate(rate, maxFrames, doubles ? V3_SAMPLE_64 : V3_SAMPLE_32));
  }
  // An instance the caller loaded and activated.
  explicit Vst3Rig(std::unique_ptr<host::Vst3Plugin> plugin) : plugin_(std::move(plugin)) {}
  bool Loaded() const { return plugin_ != nullptr; }
  host::Vst3Plugin& Plugin() { return *plugin_; }

  // A plain value as its normalised position, as the plug-in maps it.
  double Norm(v3_param_id id, double plain) { return plugin_->ToNormalised(id, plain); }

  // Runs the signal through in blocks of the given length; before each
  // block, onBlock may queue changes (at frames of that block).
  Stereo Process(const Stereo& in, std::int32_t block,
                 const std::function<void(int, host::Vst3Plugin&)>& onBlock = {}, bool doubles = false) {
    Stereo out(in.size());
    const auto step = static_cast<std::size_t>(block);
    std::vector<float> l(step), r(step), ol(step), orr(step);
    std::vector<double> dl(step), dr(step), dol(step), dor(step);
    int k = 0;
    for (std::size_t at = 0; at < in.size(); at += step, ++k) {
      if (onBlock) onBlock(k, *plugin_);
      const std::size_t n = std::min(step, in.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
        dl[i] = in.l[at + i];
        dr[i] = in.r[at + i];
        ol[i] = orr[i] = std::nanf("");
        dol[i] = dor[i] = std::nan("");
      }
      v3_result result;
      if (doubles) {
        double* ins[] = {dl.data(), dr.data()};
        double* outs[] = {dol.data(), dor.data()};
        result = plugin_->ProcessDouble(ins, outs, static_cast<std::int32_t>(n));
      } else {
        float* ins[] = {l.data(), r.data()};
        float* outs[] = {ol.data(), orr.data()};
        result = plugin_->Process(ins, outs, static_cast<std::int32_t>(n));
      }
      EXPECT_EQ(result, V3_OK);
      for (std::size_t i = 0; i < n; ++i) {
        out.l[at + i] = doubles ? dol[i] : ol[i];
        out.r[at + i] = doubles ? dor[i] : orr[i];
      }
    }
    return out;
  }

 private:
  std::unique_ptr<host::Vst3Plugin> plugin_;
};

// The VST build, given the value a VST3 host's normalised position stands
// for: a stepped one as the same position, a continuous one as its plain
// value typed in.
class VstRig : public VstReferenceRig<VstRig> {
 public:
  using VstReferenceRig::VstReferenceRig;
  void Set(v3_param_id id, double normalised, host::Vst3Plugin& vst3) {
    const auto info = vst3.ParamInfoById(id);
    ASSERT_TRUE(info) << id;
    const auto index = static_cast<std::int32_t>(id);
    if (info->step_count > 0)
      SetPlain(index, normalised, true, 0.0, 1.0);
    else
      SetPlain(index, vst3.ToPlain(id, normalised), false, 0.0, 0.0);
  }
};

}  // namespace tessaro::testing
