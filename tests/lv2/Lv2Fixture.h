// The LV2 bundle as an LV2 host sees it: lilv loads it from the build's LV2
// folder, instances run block by block with their ports held here, and
// states go through the plug-in's state interface. Beside it, the VST build
// through host/, set up the same way, for comparison.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "tests/plugin/Signals.h"

namespace tessaro::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char kUri[] = "https://www.kest-audio.com/plugins/tessaro_v2";
inline constexpr char kStateKey[] = "https://www.kest-audio.com/plugins/tessaro_v2#programChunk";
inline constexpr int kHostParams = 18;
inline constexpr int kAllParams = 28;

// The plug-in's settings files for this test process, with the float dither
// on or off: the dither draws from a random generator of each library's
// own, so only with it off can two libraries give the same samples. Read by
// every instance built after the call.
inline void UseFloatDither(bool on) {
  // The folder goes with the test process.
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessaro-lv2-test-" + std::to_string(::getpid()));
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

// A host's URID map: URIs numbered from 1 in the order first seen.
class UridMap {
 public:
  UridMap() {
    feature_.handle = this;
    feature_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
  }
  LV2_URID Map(const char* uri) {
    auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    return it->second;
  }
  LV2_URID_Map* Feature() { return &feature_; }

 private:
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map feature_{};
};

// The bundle loaded once per process from the build's LV2 folder only.
struct Lv2World {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  UridMap map;

  static Lv2World& Get() {
    static Lv2World w;
    return w;
  }
  LilvNode* Uri(const char* uri) { return lilv_new_uri(world, uri); }
  std::uint32_t PortIndex(const char* symbol) {
    LilvNode* s = lilv_new_string(world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s);
    lilv_node_free(s);
    EXPECT_NE(port, nullptr) << symbol;
    return port ? lilv_port_get_index(plugin, port) : 0;
  }

 private:
  Lv2World() {
    setenv("LV2_PATH", TESSARO_LV2_DIR, 1);
    world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
};

// One instance with the host's side of its ports.
struct Lv2Setup {
  double rate = 44100.0;
  int maxBlock = 512;
  bool map = true;
};

class Lv2Plugin {
 public:
  explicit Lv2Plugin(const Lv2Setup& setup = {}) : w_(Lv2World::Get()) {
    if (!w_.plugin) return;
    maxBlock_ = setup.maxBlock;
    LV2_URID_Map* map = w_.map.Feature();
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    options_ = {
        {LV2_OPTIONS_INSTANCE, 0, map->map(map->handle, LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType,
         &maxBlock_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    mapFeature_ = {LV2_URID__map, map};
    optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
    if (setup.map) features_.push_back(&mapFeature_);
    features_.push_back(&optionsFeature_);
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(w_.plugin, setup.rate, features_.data());
    if (!instance_) return;

    const std::uint32_t n = lilv_plugin_get_num_ports(w_.plugin);
    values_.assign(n, 0.0f);
    std::vector<float> defaults(n, 0.0f);
    lilv_plugin_get_port_ranges_float(w_.plugin, nullptr, nullptr, defaults.data());
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!std::isnan(defaults[i])) values_[i] = defaults[i];
      lilv_instance_connect_port(instance_, i, &values_[i]);
    }
    in_[0] = w_.PortIndex("in_l");
    in_[1] = w_.PortIndex("in_r");
    out_[0] = w_.PortIndex("out_l");
    out_[1] = w_.PortIndex("out_r");
    latencyPort_ = w_.PortIndex("latency");
    lilv_instance_activate(instance_);
  }
  ~Lv2Plugin() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Lv2Plugin(const Lv2Plugin&) = delete;
  Lv2Plugin& operator=(const Lv2Plugin&) = delete;

  LilvInstance* Instance() const { return instance_; }
  float& Port(std::uint32_t index) { return values_.at(index); }
  float& Port(const char* symbol) { return values_.at(w_.PortIndex(symbol)); }
  float Latency() const { return values_[latencyPort_]; }

  // Runs the signal through in blocks of the given length (the whole of it
  // in one run when 0); between runs, onBlock may move ports.
  Stereo Process(const Stereo& in, int block = 512, const std::function<void(int, Lv2Plugin&)>& onBlock = {}) {
    Stereo out(in.size());
    const std::size_t step = block > 0 ? static_cast<std::size_t>(block) : in.size();
    std::vector<float> l(step), r(step), ol(step), orr(step);
    ConnectAudio(l.data(), r.data(), ol.data(), orr.data());
    int k = 0;
    for (std::size_t at = 0; at < in.size(); at += step, ++k) {
      if (onBlock) onBlock(k, *this);
      const std::size_t n = std::min(step, in.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
      }
      Run(static_cast<std::uint32_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        out.l[at + i] = ol[i];
        out.r[at + i] = orr[i];
      }
    }
    return out;
  }
  void ConnectAudio(float* inL, float* inR, float* outL, float* outR) {
    lilv_instance_connect_port(instance_, in_[0], inL);
    lilv_instance_connect_port(instance_, in_[1], inR);
    lilv_instance_connect_port(instance_, out_[0], outL);
    lilv_instance_connect_port(instance_, out_[1], outR);
  }
  void Run(std::uint32_t frames) { lilv_instance_run(instance_, frames); }
  // A run of no frames: the ports are read and the latency written.
  void Apply() { Run(0); }

  const LV2_State_Interface* State() const {
    return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  }
  // The state as the plug-in stores it: the one property's bytes and type.
  struct Stored {
    std::map<LV2_URID, std::pair<Bytes, LV2_URID>> properties;
  };
  LV2_State_Status Save(Stored* stored) {
    return State()->save(
        lilv_instance_get_handle(instance_),
        [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size, std::uint32_t type,
           std::uint32_t) {
          const auto* b = static_cast<const std::uint8_t*>(value);
          static_cast<Stored*>(h)->properties[key] = {Bytes(b, b + size), type};
          return LV2_STATE_SUCCESS;
        },
        stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  }
  Bytes SaveChunk() {
    Stored stored;
    EXPECT_EQ(Save(&stored), LV2_STATE_SUCCESS);
    EXPECT_EQ(stored.properties.size(), 1u);
    const auto it = stored.properties.find(StateKey());
    if (it == stored.properties.end()) return {};
    EXPECT_EQ(it->second.second, Urid(LV2_ATOM__Chunk));
    return it->second.first;
  }
  LV2_State_Status Restore(const Stored& stored) {
    return State()->restore(
        lilv_instance_get_handle(instance_),
        [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
           std::uint32_t* flags) -> const void* {
          const auto& props = static_cast<const Stored*>(h)->properties;
          const auto it = props.find(key);
          if (it == props.end()) return nullptr;
          *size = it->second.first.size();
          *type = it->second.second;
          *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
          return it->second.first.data();
        },
        const_cast<Stored*>(&stored), 0, nullptr);
  }
  LV2_State_Status RestoreChunk(const Bytes& chunk) {
    Stored stored;
    stored.properties[StateKey()] = {chunk, Urid(LV2_ATOM__Chunk)};
    return Restore(stored);
  }
  LV2_URID StateKey() { return Urid(kStateKey); }
  LV2_URID Urid(const char* uri) { return w_.map.Map(uri); }

 private:
  Lv2World& w_;
  std::int32_t maxBlock_ = 512;
  std::vector<LV2_Options_Option> options_;
  LV2_Feature mapFeature_{}, optionsFeature_{};
  std::vector<const LV2_Feature*> features_;
  LilvInstance* instance_ = nullptr;
  std::vector<float> values_;
  std::uint32_t in_[2] = {}, out_[2] = {};
  std::uint32_t latencyPort_ = 0;
};

// The VST build with a host's start-up at the same rate and block length.
class VstPlugin {
 public:
  VstPlugin(double rate, int block) : block_(block) {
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

  // The value an LV2 port would carry, as a host's text entry sends it:
  // enumerations by their text, toggles as off/on, numbers as digits.
  bool Set(int index, float value) {
    const LilvPort* port = lilv_plugin_get_port_by_index(Lv2World::Get().plugin, static_cast<std::uint32_t>(index));
    std::string text;
    if (LilvScalePoints* points = lilv_port_get_scale_points(Lv2World::Get().plugin, port)) {
      LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* p = lilv_scale_points_get(points, i);
        if (lilv_node_as_float(lilv_scale_point_get_value(p)) == std::round(value))
          text = lilv_node_as_string(lilv_scale_point_get_label(p));
      }
      lilv_scale_points_free(points);
    }
    LilvNode* toggled = lilv_new_uri(Lv2World::Get().world, LV2_CORE__toggled);
    if (text.empty() && lilv_port_has_property(Lv2World::Get().plugin, port, toggled)) text = value > 0 ? "on" : "off";
    lilv_node_free(toggled);
    if (text.empty()) {
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.17g", static_cast<double>(value));
      text = digits;
    }
    return plugin_->String2Parameter(index, text);
  }

  Stereo Process(const Stereo& in, const std::function<void(int, VstPlugin&)>& onBlock = {}) {
    Stereo out(in.size());
    const auto step = static_cast<std::size_t>(block_);
    std::vector<float> l(step), r(step), ol(step), orr(step);
    int k = 0;
    for (std::size_t at = 0; at < in.size(); at += step, ++k) {
      if (onBlock) onBlock(k, *this);
      const std::size_t n = std::min(step, in.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = static_cast<float>(in.l[at + i]);
        r[i] = static_cast<float>(in.r[at + i]);
      }
      float* ins[] = {l.data(), r.data()};
      float* outs[] = {ol.data(), orr.data()};
      plugin_->ProcessFloat(ins, outs, static_cast<std::int32_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        out.l[at + i] = ol[i];
        out.r[at + i] = orr[i];
      }
    }
    return out;
  }

 private:
  std::unique_ptr<host::Plugin> plugin_;
  int block_;
};

// The parameter values that end every state (28 doubles).
inline std::vector<double> ParamsOf(const Bytes& state) {
  std::vector<double> values(kAllParams, std::nan(""));
  if (state.size() < kAllParams * sizeof(double)) return values;
  std::memcpy(values.data(), state.data() + state.size() - kAllParams * sizeof(double), kAllParams * sizeof(double));
  return values;
}

inline double MaxDifference(const Stereo& a, const Stereo& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max({m, std::abs(a.l[i] - b.l[i]), std::abs(a.r[i] - b.r[i])});
  return m;
}

inline std::size_t DifferingSamples(const Stereo& a, const Stereo& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += (a.l[i] != b.l[i]) + (a.r[i] != b.r[i]);
  return n;
}

}  // namespace tessaro::testing
