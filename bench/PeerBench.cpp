// Tessaro beside the limiters a Linux user would pick to hold -1 dBTP, in
// one process and one run: LSP Limiter Stereo (Debian lsp-plugins-vst) at
// "Half x8" and "Full x8" oversampling, x42-dpl (Debian x42-plugins, LV2,
// through lilv) in its true-peak mode, and Tessaro OFF + ISP and LINEAR HQ 8X
// + ISP, every one at -1 dB. The material is a real music file (a Debian game
// soundtrack unless TESSARO_BENCH_MUSIC names another) and the generated
// programme of bench/MusicLoop.h, both driven 9 dB into the limiter, at
// 44.1 kHz in 512-frame blocks on one thread.
//
// Each row's speed is its real-time factor (seconds of audio per second of
// thread CPU time), the median of rounds that visit every row in turn, so a
// busy machine slows all rows alike; the table gives it as ratios to the three
// peers. Beside it stands the row's true peak, measured with libebur128 over
// one whole pass from a fresh instance, so the table says which rows hold
// the ceiling.
//
// TESSARO_BENCH_BASELINE=/path/to/an/older/Tessaro_v2.so adds that build's
// rows, for before and after figures from the same run. TESSARO_BENCH_ROUNDS
// sets the number of rounds (default 5); TESSARO_BENCH_SECONDS how much of the
// music file is used (default 60).
#include <ebur128.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/MusicLoop.h"
#include "host/VstHost.h"
#include "plugin/Parameters.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr double kDriveDb = 9.0;
constexpr double kCeilingDb = -1.0;
constexpr const char* kLspPath = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
constexpr const char* kDplUri = "http://gareus.org/oss/lv2/dpl#stereo";
constexpr const char* kDefaultMusic = "/usr/share/games/wesnoth/1.16/data/core/music/knalgan_theme.ogg";

struct Material {
  std::string name;
  std::vector<float> left, right;  // whole blocks only
};

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

void TrimToBlocks(Material& m) {
  const std::size_t frames = m.left.size() / kBlock * kBlock;
  m.left.resize(frames);
  m.right.resize(frames);
}

// Up to `seconds` of a stereo (or mono) file at 44.1 kHz; empty when unreadable.
Material ReadMusic(const std::string& path, double seconds) {
  Material m;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return m;
  if (info.samplerate != static_cast<int>(kRate) || info.channels < 1) {
    std::printf("music: %s is %d Hz, %d channels; the bench wants 44100 Hz\n", path.c_str(), info.samplerate,
                info.channels);
    sf_close(file);
    return m;
  }
  const auto wanted = static_cast<sf_count_t>(seconds * kRate);
  std::vector<float> frames(static_cast<std::size_t>(wanted * info.channels));
  const sf_count_t got = sf_readf_float(file, frames.data(), wanted);
  sf_close(file);
  m.name = std::filesystem::path(path).filename().string();
  for (sf_count_t i = 0; i < got; ++i) {
    const float* f = &frames[static_cast<std::size_t>(i * info.channels)];
    m.left.push_back(f[0]);
    m.right.push_back(info.channels > 1 ? f[1] : f[0]);
  }
  TrimToBlocks(m);
  return m;
}

Material Programme() {
  const tessaro::bench::MusicLoop loop = tessaro::bench::MakeMusicLoop(kRate);
  Material m{"generated programme", {}, {}};
  for (int round = 0; round < 3; ++round) {
    m.left.insert(m.left.end(), loop.left.begin(), loop.left.end());
    m.right.insert(m.right.end(), loop.right.begin(), loop.right.end());
  }
  TrimToBlocks(m);
  return m;
}

// A limiter under test: processes one block of float frames in place of
// `out`; Prepare makes a fresh instance in its settings.
class Limiter {
 public:
  virtual ~Limiter() = default;
  virtual bool Prepare(std::string* error) = 0;
  virtual void Process(const float* inL, const float* inR, float* outL, float* outR) = 0;
  // The input gain the material needs before Process (the drive, where the
  // limiter does not apply it itself).
  virtual float InputGain() const { return static_cast<float>(std::pow(10.0, kDriveDb / 20.0)); }
  // The settings it was given, where they are worth printing.
  virtual std::string Describe() const { return {}; }
};

std::unique_ptr<tessaro::host::Plugin> LoadVst(const std::string& path, std::string* error) {
  tessaro::host::HostOptions options;
  options.sampleRate = kRate;
  options.blockSize = kBlock;
  auto plugin = tessaro::host::Plugin::Load(path, options, error);
  if (plugin) plugin->Start();
  return plugin;
}

double ParseNumber(const std::string& text, bool* ok) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  *ok = end != text.c_str();
  return v;
}

// Sets the normalised value to the middle of the range whose display reads
// `target` (the display rising or falling with the value), by bisection for
// both ends of that range: a display rounds, and its edge is not the value.
bool SetDisplayedValue(tessaro::host::Plugin& plugin, int index, double target) {
  auto read = [&](float v, double* out) {
    plugin.SetParameter(index, v);
    bool ok = false;
    *out = ParseNumber(plugin.ParamDisplay(index), &ok);
    return ok;
  };
  double lo = 0.0, hi = 0.0;
  if (!read(0.0f, &lo) || !read(1.0f, &hi)) return false;
  const double sign = hi > lo ? 1.0 : -1.0;
  // The smallest value whose display passes the target (or reaches it).
  auto edge = [&](bool reach, float* at) {
    float a = 0.0f, b = 1.0f;
    for (int i = 0; i < 30; ++i) {
      const float mid = 0.5f * (a + b);
      double v = 0.0;
      if (!read(mid, &v)) return false;
      const double d = sign * (v - target);
      if (reach ? d >= -1e-9 : d > 1e-9) {
        b = mid;
      } else {
        a = mid;
      }
    }
    *at = b;
    return true;
  };
  float first = 0.0f, past = 0.0f;
  if (!edge(true, &first) || !edge(false, &past)) return false;
  double v = 0.0;
  read(0.5f * (first + past), &v);
  return std::fabs(v - target) < 1e-6;
}

int FindParam(tessaro::host::Plugin& plugin, const std::function<bool(const std::string&)>& match) {
  for (int i = 0; i < plugin.NumParams(); ++i)
    if (match(plugin.ParamName(i))) return i;
  return -1;
}

class LspLimiter : public Limiter {
 public:
  explicit LspLimiter(std::string mode) : mode_(std::move(mode)) {}
  bool Prepare(std::string* error) override {
    plugin_ = LoadVst(kLspPath, error);
    if (!plugin_) return false;
    const int ovs = FindParam(*plugin_, [](const std::string& n) { return n == "ovs"; });
    const int th = FindParam(*plugin_, [](const std::string& n) { return n == "th"; });
    const int boost = FindParam(*plugin_, [](const std::string& n) { return n == "boost"; });
    if (ovs < 0 || th < 0) {
      *error = "LSP Limiter has no \"ovs\" or \"th\" parameter";
      return false;
    }
    // The oversampling list: the first entry naming both the mode and x8.
    bool found = false;
    for (int step = 0; step <= 64 && !found; ++step) {
      plugin_->SetParameter(ovs, static_cast<float>(step) / 64.0f);
      const std::string text = plugin_->ParamDisplay(ovs);
      found = text.find(mode_) != std::string::npos && text.find("x8") != std::string::npos;
      if (found) label_ = text;
    }
    if (!found) {
      *error = "LSP Limiter offers no " + mode_ + " x8";
      return false;
    }
    // No make-up gain to 0 dBFS: the threshold is the ceiling.
    if (boost >= 0) plugin_->SetParameter(boost, 0.0f);
    if (!SetDisplayedValue(*plugin_, th, kCeilingDb)) {
      *error = "cannot set LSP's threshold to -1 dB (reads " + plugin_->ParamDisplay(th) + ")";
      return false;
    }
    return true;
  }
  void Process(const float* inL, const float* inR, float* outL, float* outR) override {
    float* in[] = {const_cast<float*>(inL), const_cast<float*>(inR)};
    float* out[] = {outL, outR};
    plugin_->ProcessFloat(in, out, kBlock);
  }
  std::string Describe() const override {
    return "oversampling \"" + label_ + "\", threshold -1 dB, no boost";
  }

 private:
  std::string mode_;
  std::string label_;
  std::unique_ptr<tessaro::host::Plugin> plugin_;
};

// Tessaro through the VST interface, in double precision as it runs natively.
class TessaroLimiter : public Limiter {
 public:
  TessaroLimiter(std::string path, const char* mode, const char* rate)
      : path_(std::move(path)), mode_(mode), rate_(rate) {}
  bool Prepare(std::string* error) override {
    plugin_ = LoadVst(path_, error);
    if (!plugin_) return false;
    plugin_->String2Parameter(tessaro::kOversampleRate, rate_);
    plugin_->String2Parameter(tessaro::kOversampleMode, mode_);
    plugin_->SetParameter(tessaro::kIspProtect, 1.0f);
    plugin_->SetParameter(tessaro::kAmount, 0.25f);  // +9 dB
    if (!SetDisplayedValue(*plugin_, tessaro::kMarginLevel, kCeilingDb)) {
      *error = "cannot set the ceiling to -1 dB";
      return false;
    }
    inL_.resize(kBlock);
    inR_.resize(kBlock);
    outL_.resize(kBlock);
    outR_.resize(kBlock);
    return true;
  }
  float InputGain() const override { return 1.0f; }  // "Amount" drives it
  void Process(const float* inL, const float* inR, float* outL, float* outR) override {
    std::copy(inL, inL + kBlock, inL_.begin());
    std::copy(inR, inR + kBlock, inR_.begin());
    double* in[] = {inL_.data(), inR_.data()};
    double* out[] = {outL_.data(), outR_.data()};
    plugin_->ProcessDouble(in, out, kBlock);
    std::transform(outL_.begin(), outL_.end(), outL, [](double v) { return static_cast<float>(v); });
    std::transform(outR_.begin(), outR_.end(), outR, [](double v) { return static_cast<float>(v); });
  }

 private:
  std::string path_;
  const char* mode_;
  const char* rate_;
  std::unique_ptr<tessaro::host::Plugin> plugin_;
  std::vector<double> inL_, inR_, outL_, outR_;
};

// A minimal LV2 host for x42-dpl: the URID map it requires, an empty atom
// sequence on its control input and room for its notifications.
class DplLimiter : public Limiter {
 public:
  ~DplLimiter() override { Release(); }
  bool Prepare(std::string* error) override {
    Release();
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, kDplUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin == nullptr) {
      *error = "x42-dpl is not installed (Debian x42-plugins)";
      return false;
    }
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* name) -> LV2_URID {
      auto& uris = static_cast<DplLimiter*>(handle)->uris_;
      const auto at = std::find(uris.begin(), uris.end(), name);
      if (at != uris.end()) return static_cast<LV2_URID>(at - uris.begin() + 1);
      uris.emplace_back(name);
      return static_cast<LV2_URID>(uris.size());
    };
    mapFeature_ = {LV2_URID__map, &map_};
    const LV2_Feature* features[] = {&mapFeature_, nullptr};
    instance_ = lilv_plugin_instantiate(plugin, kRate, features);
    if (instance_ == nullptr) {
      *error = "x42-dpl did not instantiate";
      return false;
    }
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    controls_.assign(ports, 0.0f);
    // Every control at its default, then true-peak mode and the ceiling.
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    const auto sequence = static_cast<LV2_URID>(map_.map(this, LV2_ATOM__Sequence));
    control_.atom = {sizeof(LV2_Atom_Sequence_Body), sequence};
    control_.body = {0, 0};
    notify_.resize(8192);
    LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    LilvNode* atomPort = lilv_new_uri(world_, LV2_ATOM__AtomPort);
    int audioIn = 0, audioOut = 0;
    for (std::uint32_t p = 0; p < ports; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      const bool isInput = lilv_port_is_a(plugin, port, input);
      if (lilv_port_is_a(plugin, port, audio)) {
        audioPorts_.push_back({p, isInput, isInput ? audioIn++ : audioOut++});
      } else if (lilv_port_is_a(plugin, port, atomPort)) {
        lilv_instance_connect_port(instance_, p, isInput ? static_cast<void*>(&control_) : notify_.data());
      } else {
        controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
        if (symbol == "truepeak") controls_[p] = 1.0f;
        if (symbol == "threshold") controls_[p] = static_cast<float>(kCeilingDb);
        lilv_instance_connect_port(instance_, p, &controls_[p]);
      }
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(atomPort);
    lilv_instance_activate(instance_);
    return true;
  }
  void Process(const float* inL, const float* inR, float* outL, float* outR) override {
    const float* ins[] = {inL, inR};
    float* outs[] = {outL, outR};
    for (const AudioPort& a : audioPorts_)
      lilv_instance_connect_port(instance_, a.index,
                                 a.input ? const_cast<float*>(ins[a.channel & 1]) : outs[a.channel & 1]);
    auto* notify = reinterpret_cast<LV2_Atom*>(notify_.data());
    notify->size = static_cast<std::uint32_t>(notify_.size() - sizeof(LV2_Atom));
    lilv_instance_run(instance_, kBlock);
  }

 private:
  struct AudioPort {
    std::uint32_t index;
    bool input;
    int channel;
  };
  void Release() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
      instance_ = nullptr;
    }
    if (world_ != nullptr) lilv_world_free(world_);
    world_ = nullptr;
    audioPorts_.clear();
  }
  LilvWorld* world_ = nullptr;
  LilvInstance* instance_ = nullptr;
  LV2_URID_Map map_{};
  LV2_Feature mapFeature_{};
  std::vector<std::string> uris_;
  std::vector<float> controls_;
  LV2_Atom_Sequence control_{};
  std::vector<std::uint8_t> notify_;
  std::vector<AudioPort> audioPorts_;
};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Row {
  std::string name;
  std::unique_ptr<Limiter> limiter;
  std::string error;
  bool ready = false;
  std::vector<float> inL, inR;  // the material with the row's input gain
  double truePeakDb = NAN;
  std::vector<double> factors;
};

// One pass over the material through the row's limiter; feeds libebur128
// when `meter` is given. Returns the thread CPU seconds it took.
double Pass(Row& row, ebur128_state* meter) {
  std::vector<float> outL(kBlock, NAN), outR(kBlock, NAN), inter(2 * kBlock);
  const double start = ThreadSeconds();
  for (std::size_t at = 0; at + kBlock <= row.inL.size(); at += kBlock) {
    row.limiter->Process(&row.inL[at], &row.inR[at], outL.data(), outR.data());
    if (meter != nullptr) {
      for (int i = 0; i < kBlock; ++i) {
        inter[2 * i] = outL[i];
        inter[2 * i + 1] = outR[i];
      }
      ebur128_add_frames_float(meter, inter.data(), kBlock);
    }
  }
  return ThreadSeconds() - start;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void RunMaterial(const Material& material, std::vector<Row>& rows, int rounds) {
  const double seconds = static_cast<double>(material.left.size()) / kRate;
  std::printf("\n== %s: %.1f s, 44.1 kHz, %d-frame blocks, drive +%.0f dB, ceiling %.1f dB, %d rounds\n",
              material.name.c_str(), seconds, kBlock, kDriveDb, kCeilingDb, rounds);
  for (Row& row : rows) {
    row.factors.clear();
    row.truePeakDb = NAN;
    row.ready = row.limiter->Prepare(&row.error);
    if (!row.ready) continue;
    if (const std::string settings = row.limiter->Describe(); !settings.empty())
      std::printf("%s: %s\n", row.name.c_str(), settings.c_str());
    const float g = row.limiter->InputGain();
    row.inL.resize(material.left.size());
    row.inR.resize(material.right.size());
    std::transform(material.left.begin(), material.left.end(), row.inL.begin(),
                   [g](float v) { return v * g; });
    std::transform(material.right.begin(), material.right.end(), row.inR.begin(),
                   [g](float v) { return v * g; });
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_TRUE_PEAK);
    Pass(row, meter);
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
      double p = 0.0;
      ebur128_true_peak(meter, c, &p);
      peak = std::max(peak, p);
    }
    ebur128_destroy(&meter);
    row.truePeakDb = 20.0 * std::log10(peak);
  }
  // Rounds visit every row in turn, so a load that comes and goes slows
  // them alike; each row's figure is its median.
  for (int r = 0; r < rounds; ++r)
    for (Row& row : rows)
      if (row.ready) row.factors.push_back(seconds / Pass(row, nullptr));

  auto factorOf = [&](const char* name) {
    for (const Row& row : rows)
      if (row.ready && row.name == name) return Median(row.factors);
    return 0.0;
  };
  const double half = factorOf("LSP Half x8"), full = factorOf("LSP Full x8"), dpl = factorOf("x42-dpl TP");
  std::printf("%-34s %10s %8s %11s %11s %11s %9s %s\n", "row", "x realtime", "spread", "/ LSP Half",
              "/ LSP Full", "/ x42 TP", "dBTP", "holds");
  auto ratio = [](double f, double peer) {
    char text[32];
    if (peer > 0.0) {
      std::snprintf(text, sizeof text, "%.3f", f / peer);
    } else {
      std::snprintf(text, sizeof text, "-");
    }
    return std::string(text);
  };
  for (const Row& row : rows) {
    if (!row.ready) {
      std::printf("%-34s skipped: %s\n", row.name.c_str(), row.error.c_str());
      continue;
    }
    const double f = Median(row.factors);
    const auto [lo, hi] = std::minmax_element(row.factors.begin(), row.factors.end());
    // Spread: the range of the rounds against the median, the run's noise.
    std::printf("%-34s %10.1f %7.0f%% %11s %11s %11s %9.2f %s\n", row.name.c_str(), f,
                100.0 * (*hi - *lo) / f, ratio(f, half).c_str(), ratio(f, full).c_str(),
                ratio(f, dpl).c_str(), row.truePeakDb, row.truePeakDb <= kCeilingDb + 0.005 ? "yes" : "NO");
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  const int rounds = std::max(1, static_cast<int>(EnvNumber("TESSARO_BENCH_ROUNDS", 5)));
  const char* musicEnv = std::getenv("TESSARO_BENCH_MUSIC");
  const std::string musicPath = musicEnv != nullptr && *musicEnv != '\0' ? musicEnv : kDefaultMusic;

  std::vector<Row> rows;
  auto add = [&rows](std::string name, std::unique_ptr<Limiter> limiter) {
    Row row;
    row.name = std::move(name);
    row.limiter = std::move(limiter);
    rows.push_back(std::move(row));
  };
  add("LSP Half x8", std::make_unique<LspLimiter>("Half"));
  add("LSP Full x8", std::make_unique<LspLimiter>("Full"));
  add("x42-dpl TP", std::make_unique<DplLimiter>());
  add("Tessaro OFF ISP", std::make_unique<TessaroLimiter>(TESSARO_PLUGIN_PATH, "OFF", "2X"));
  add("Tessaro LINEAR HQ 8X ISP", std::make_unique<TessaroLimiter>(TESSARO_PLUGIN_PATH, "LINEAR HQ", "8X"));
  if (const char* baseline = std::getenv("TESSARO_BENCH_BASELINE");
      baseline && std::filesystem::exists(baseline)) {
    add("baseline OFF ISP", std::make_unique<TessaroLimiter>(baseline, "OFF", "2X"));
    add("baseline LINEAR HQ 8X ISP", std::make_unique<TessaroLimiter>(baseline, "LINEAR HQ", "8X"));
  }

  const Material music = ReadMusic(musicPath, EnvNumber("TESSARO_BENCH_SECONDS", 60.0));
  if (music.left.empty()) {
    std::printf(
        "music: cannot read %s (Debian wesnoth-1.16-music, or set TESSARO_BENCH_MUSIC); programme only\n",
        musicPath.c_str());
  } else {
    RunMaterial(music, rows, rounds);
  }
  RunMaterial(Programme(), rows, rounds);
  return 0;
}
