// What an LV2 host learns from the bundle before it runs anything: the
// ports with their ranges, defaults, units and kinds, the latency report,
// the features and the state interface; and that a host without a URID map
// is refused with a reason instead of a crash.
#include <fcntl.h>

#include <algorithm>
#include <iterator>

#include "plugin/Parameters.h"
#include "tests/lv2/Lv2Fixture.h"

namespace tessaro::testing {
namespace {

// The kind decides which port properties are checked below: kToggle means lv2:toggled, kInt means
// lv2:integer, and kEnum means both lv2:integer and lv2:enumeration, with one scale point per
// integer in the range.
enum Kind { kFloat, kInt, kEnum, kToggle };

// One expected row per control port. When automatic is false, the port must carry the notAutomatic
// property.
struct PortRow {
  const char* symbol;
  const char* name;
  float min, max, def;
  Kind kind;
  const char* unit;  // units: ontology, or null
  bool automatic;
};

// The host-visible parameters as the plug-in defines them, in parameter order.
const PortRow kPorts[kHostParams] = {
    {"input_trim", "Input Trim", -12, 24, 0, kFloat, "db", true},
    {"amount", "Amount", 0, 36, 0, kFloat, nullptr, true},
    {"margin_level", "Margin Level", -1.5f, 0, -0.5f, kFloat, "db", true},
    {"margin_setting", "Margin Setting", 0, 2, 1, kEnum, nullptr, true},
    {"meter_type", "Meter Type", 0, 4, 0, kInt, nullptr, true},
    {"meter_view", "Meter View", 0, 2, 0, kInt, nullptr, true},
    {"auto_gain_compare", "Auto Gain Compare", 0, 1, 0, kToggle, nullptr, true},
    {"history", "History", 0.5f, 120, 30, kFloat, "s", true},
    {"db_scale", "dB Scale", -100, -0.5f, -24, kFloat, "db", true},
    {"oversample_mode", "Oversample Mode", 0, 4, 0, kEnum, nullptr, true},
    {"oversample_rate", "Oversample Rate", 0, 3, 0, kEnum, nullptr, true},
    {"isp_protect", "ISP Protect", 0, 1, 0, kToggle, nullptr, true},
    {"meter_view_12", "Meter View", 0, 1, 0, kToggle, nullptr, false},
    {"show_input_wave", "Show Input Wave", 0, 1, 1, kToggle, nullptr, false},
    {"show_output_wave", "Show Output Wave", 0, 1, 1, kToggle, nullptr, false},
    {"limiter", "Limiter", 0, 8, 0, kInt, nullptr, true},
    {"limit_character", "Limit Character", 0, 100, 50, kFloat, "pc", true},
    {"transient_character", "Transient Character", 0, 100, 50, kFloat, "pc", true},
};

// Has and Is each build a URI node for the query and free it after the lilv lookup. SetUp fails
// each test at once when the bundle did not yield the plug-in.
class Lv2Ports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(w.plugin, nullptr) << "no " << kUri << " under " << TESSARO_LV2_DIR; }
  bool Has(const LilvPort* port, const char* property) {
    LilvNode* p = w.Uri(property);
    const bool has = lilv_port_has_property(w.plugin, port, p);
    lilv_node_free(p);
    return has;
  }
  bool Is(const LilvPort* port, const char* cls) {
    LilvNode* c = w.Uri(cls);
    const bool is = lilv_port_is_a(w.plugin, port, c);
    lilv_node_free(c);
    return is;
  }
  // The process-wide world, loaded on first use and shared with every Lv2Plugin.
  Lv2World& w = Lv2World::Get();
};

TEST_F(Lv2Ports, ControlPortsAreTheHostParametersInOrderWithTheirRangesAndKinds) {
  // There are 18 control ports, 4 audio ports and the latency port: 18 + 5 = 23.
  ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), static_cast<std::uint32_t>(kHostParams + 5));
  // Settings are read when an instance is built, so dither is switched off before the VST build is
  // loaded.
  UseFloatDither(false);
  VstPlugin vst(44100.0, 512);
  ASSERT_TRUE(vst.Loaded());
  ASSERT_EQ(vst.Plugin().NumParams(), kHostParams);
  LilvNode* unitProperty = w.Uri("http://lv2plug.in/ns/extensions/units#unit");
  for (int i = 0; i < kHostParams; ++i) {
    const PortRow& row = kPorts[i];
    SCOPED_TRACE(row.symbol);
    // Port index i is expected to be parameter index i, so the LV2 port order must be the VST
    // parameter order.
    const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, static_cast<std::uint32_t>(i));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(Is(port, LV2_CORE__InputPort) && Is(port, LV2_CORE__ControlPort));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(w.plugin, port)), row.symbol);
    LilvNode* name = lilv_port_get_name(w.plugin, port);
    EXPECT_STREQ(lilv_node_as_string(name), row.name);
    // The LV2 name must also match what the VST build reports for the same index.
    EXPECT_EQ(lilv_node_as_string(name), vst.Plugin().ParamName(i));
    lilv_node_free(name);

    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(w.plugin, port, &def, &min, &max);
    // Each port must state a default, a minimum and a maximum. The nodes are owned here and freed
    // after the checks.
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(min), row.min);
    EXPECT_EQ(lilv_node_as_float(max), row.max);
    EXPECT_EQ(lilv_node_as_float(def), row.def);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    EXPECT_EQ(Has(port, LV2_CORE__toggled), row.kind == kToggle);
    EXPECT_EQ(Has(port, LV2_CORE__integer), row.kind == kInt || row.kind == kEnum);
    EXPECT_EQ(Has(port, LV2_CORE__enumeration), row.kind == kEnum);
    EXPECT_EQ(Has(port, "http://lv2plug.in/ns/ext/port-props#notAutomatic"), !row.automatic);
    LilvNodes* units = lilv_port_get_value(w.plugin, port, unitProperty);
    if (row.unit) {
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(units))),
                std::string("http://lv2plug.in/ns/extensions/units#") + row.unit);
    } else {
      EXPECT_EQ(lilv_nodes_size(units), 0u);
    }
    lilv_nodes_free(units);

    // Every scale point names its value as the plug-in's display shows it.
    LilvScalePoints* points = lilv_port_get_scale_points(w.plugin, port);
    const unsigned count = points ? lilv_scale_points_size(points) : 0;
    // An enumeration has one point per integer step. For example, oversample_mode 0..4 gives 5
    // points and oversample_rate 0..3 gives 4; other kinds have none.
    EXPECT_EQ(count, row.kind == kEnum ? static_cast<unsigned>(row.max - row.min + 1) : 0u);
    if (points) {
      LILV_FOREACH (scale_points, it, points) {
        const LilvScalePoint* p = lilv_scale_points_get(points, it);
        const float value = lilv_node_as_float(lilv_scale_point_get_value(p));
        // The VST side takes normalized values, (value - min) / (max - min). For example,
        // oversample_mode's point 3 becomes 3 / 4 = 0.75, and the display text must then equal the
        // point's label.
        vst.Plugin().SetParameter(i, (value - row.min) / (row.max - row.min));
        EXPECT_EQ(vst.Plugin().ParamDisplay(i), lilv_node_as_string(lilv_scale_point_get_label(p))) << value;
      }
      lilv_scale_points_free(points);
    }
  }
  lilv_node_free(unitProperty);
}

TEST_F(Lv2Ports, AudioAndLatencyPortsFeaturesAndStateInterface) {
  struct AudioRow {
    const char* symbol;
    std::uint32_t index;
    bool input;
  };
  // The audio ports follow the 18 control ports at indices 18 to 21, inputs before outputs.
  for (const AudioRow& a : {AudioRow{"in_l", 18, true}, AudioRow{"in_r", 19, true}, AudioRow{"out_l", 20, false},
                            AudioRow{"out_r", 21, false}}) {
    SCOPED_TRACE(a.symbol);
    EXPECT_EQ(w.PortIndex(a.symbol), a.index);
    const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, a.index);
    EXPECT_TRUE(Is(port, LV2_CORE__AudioPort));
    EXPECT_TRUE(Is(port, a.input ? LV2_CORE__InputPort : LV2_CORE__OutputPort));
  }
  EXPECT_TRUE(lilv_plugin_has_latency(w.plugin));
  // The latency output sits last, at 22, and the lookups below by index, property and designation
  // must all land on it.
  EXPECT_EQ(lilv_plugin_get_latency_port_index(w.plugin), 22u);
  const LilvPort* latency = lilv_plugin_get_port_by_index(w.plugin, 22);
  EXPECT_TRUE(Is(latency, LV2_CORE__OutputPort) && Is(latency, LV2_CORE__ControlPort));
  EXPECT_TRUE(Has(latency, LV2_CORE__reportsLatency));
  LilvNode* output = w.Uri(LV2_CORE__OutputPort);
  LilvNode* latencyDesignation = w.Uri(LV2_CORE__latency);
  EXPECT_EQ(lilv_plugin_get_port_by_designation(w.plugin, output, latencyDesignation), latency);
  lilv_node_free(output);
  lilv_node_free(latencyDesignation);

  // Takes ownership of the node list and frees it. The URIs are sorted so comparisons do not
  // depend on lilv's order.
  auto listOf = [](LilvNodes* nodes) {
    std::vector<std::string> uris;
    LILV_FOREACH (nodes, it, nodes) uris.push_back(lilv_node_as_uri(lilv_nodes_get(nodes, it)));
    lilv_nodes_free(nodes);
    std::sort(uris.begin(), uris.end());
    return uris;
  };
  // The URID map is the only required feature, which is why a host without it is refused.
  EXPECT_EQ(listOf(lilv_plugin_get_required_features(w.plugin)), std::vector<std::string>{LV2_URID__map});
  const std::vector<std::string> optional = listOf(lilv_plugin_get_optional_features(w.plugin));
  // The optional list has to contain these two; other entries are allowed.
  for (const char* f : {LV2_CORE__hardRTCapable, LV2_OPTIONS__options})
    EXPECT_NE(std::find(optional.begin(), optional.end(), f), optional.end()) << f;
  EXPECT_EQ(listOf(lilv_plugin_get_extension_data(w.plugin)), std::vector<std::string>{LV2_STATE__interface});

  Lv2Plugin instance;
  ASSERT_NE(instance.Instance(), nullptr);
  EXPECT_NE(instance.State(), nullptr);
  // An unknown extension URI must yield null rather than some interface.
  EXPECT_EQ(lilv_instance_get_extension_data(instance.Instance(), "http://example.org/unknown"), nullptr);
}

// A host's generic view shows the latency inside the port's range: the
// range holds whatever the plug-in reports, at any rate it accepts and any
// setting that changes the latency.
TEST_F(Lv2Ports, TheLatencyPortsRangeHoldsEveryLatencyReported) {
  // Port 22 is the latency port checked in the previous test.
  const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, 22);
  LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
  lilv_port_get_range(w.plugin, port, &def, &min, &max);
  ASSERT_NE(min, nullptr);
  ASSERT_NE(max, nullptr);
  const double lowest = lilv_node_as_float(min), highest = lilv_node_as_float(max);
  for (LilvNode* n : {def, min, max}) lilv_node_free(n);
  EXPECT_EQ(lowest, 0.0);
  int largest = 0;
  // The highest rate a host can set, and rates below.
  for (double rate : {22050.0, 44100.0, 96000.0, 192000.0, 768000.0, 1536000.0}) {
    // Each rate gets a fresh VST instance with 64-frame blocks, since the rate is fixed when the
    // plug-in is loaded.
    VstPlugin vst(rate, 64);
    ASSERT_TRUE(vst.Loaded());
    host::Plugin& p = vst.Plugin();
    // Parameters are set normalized. Type 0.0 and 1.0 are the ends of the limiter range, mode / 4
    // walks 0, 0.25 … 1 over the five modes, and factor / 3 covers the four rates. With six sample
    // rates that makes 6 × 2 × 5 × 4 × 2 = 480 settings.
    for (float type : {0.0f, 1.0f})  // the first type and the last
      for (int mode = 0; mode <= 4; ++mode)
        for (int factor = 0; factor <= 3; ++factor)
          for (int isp = 0; isp <= 1; ++isp) {
            p.SetParameter(kLimiter, type);
            p.SetParameter(kOversampleMode, mode / 4.0f);
            p.SetParameter(kOversampleRate, factor / 3.0f);
            p.SetParameter(kIspProtect, static_cast<float>(isp));
            // The largest latency seen over all settings feeds the closing check on the range's
            // width.
            largest = std::max(largest, p.Latency());
            EXPECT_LE(p.Latency(), highest) << rate << " Hz, type " << type << ", mode " << mode << ", rate "
                                            << factor << ", ISP " << isp;
          }
  }
  // A range far wider than any latency would make the host's view useless.
  EXPECT_GT(largest, highest / 2);
}

// The refusal is one line on stderr, naming the missing feature.
TEST_F(Lv2Ports, AHostWithoutAUridMapGetsNoInstanceAndOneLineWhy) {
  // Pending stderr output is flushed first so it is not written into the capture file.
  std::fflush(stderr);
  char path[] = "/tmp/tessaro-lv2-stderr-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int saved = dup(2);
  // File descriptor 2 now points at the temporary file, so whatever lilv or the plug-in writes to
  // stderr lands there.
  dup2(fd, 2);
  LilvInstance* instance = nullptr;
  {
    // The plug-in is destroyed inside this block, before stderr is restored, so its teardown
    // output is captured too. Only the instance pointer outlives the block, for the null check.
    Lv2Setup setup;
    setup.map = false;
    Lv2Plugin plugin(setup);
    instance = plugin.Instance();
  }
  // Flushed again so buffered text reaches the file before fd 2 is pointed back at the saved
  // descriptor.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_EQ(instance, nullptr);
  // Exactly one newline means the refusal is a single line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(LV2_URID__map), std::string::npos) << said;
}

}  // namespace
}  // namespace tessaro::testing
