// The editor as the plug-in's LV2 UI, in a small lilv host with an X window
// of its own: found as an X11 UI, embedded through instance-access, pumped
// by the idle interface; a click in it reaches the host as a port write.
// gtest before Xlib, whose macros (None) would break it.
#include "Lv2Fixture.h"
#include "tests/common/XDisplayEnvironment.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <thread>

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

constexpr int kIspProtectPort = 11;
constexpr int kIspSwitchX = 946, kIspSwitchY = 700;

struct Written {
  std::uint32_t port;
  float value;
};

void Write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
           const void* buffer) {
  if (format != 0 || size != sizeof(float)) return;
  static_cast<std::vector<Written>*>(controller)->push_back({port, *static_cast<const float*>(buffer)});
}

class Lv2Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    Lv2World& w = Lv2World::Get();
    ASSERT_NE(w.plugin, nullptr);
    LilvUIs* uis = lilv_plugin_get_uis(w.plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    LilvNode* x11 = w.Uri(LV2_UI__X11UI);
    isX11_ = lilv_ui_is_a(ui, x11);
    lilv_node_free(x11);
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    library_ = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    lilv_free(binary);
    lilv_uis_free(uis);
    ASSERT_NE(library_, nullptr) << dlerror();
    using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(library_, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor_ = entry(0);
    ASSERT_NE(descriptor_, nullptr);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 720, 0, 0, 0);
    XMapRaised(display_, parent_);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) {
      XDestroyWindow(display_, parent_);
      XCloseDisplay(display_);
    }
    if (library_) dlclose(library_);
  }
  LV2UI_Handle Instantiate(LilvInstance* instance, bool withAccess, LV2UI_Widget* widget) {
    LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(parent_)};
    LV2_Feature access{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
    const LV2_Feature* features[] = {&parent, withAccess ? &access : nullptr, nullptr};
    return descriptor_->instantiate(descriptor_, kUri, TESSARO_LV2_DIR, &Write, &written_, widget, features);
  }
  void Idle(LV2UI_Handle ui, int ms) {
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      EXPECT_EQ(idle->idle(ui), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool isX11_ = false;
  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  Display* display_ = nullptr;
  Window parent_ = 0;
  std::vector<Written> written_;
};

TEST_F(Lv2Ui, TheEditorEmbedsAndWritesTheHostsPorts) {
  EXPECT_TRUE(isX11_);
  Lv2Plugin plugin;
  ASSERT_NE(plugin.Instance(), nullptr);
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = Instantiate(plugin.Instance(), true, &widget);
  ASSERT_NE(ui, nullptr);
  // The widget is the editor's window, a child of the host's.
  ASSERT_NE(widget, nullptr);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display_, reinterpret_cast<Window>(widget), &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, parent_);
  Idle(ui, 400);

  // A click on the ISP switch is the host's port change.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), kIspSwitchX, kIspSwitchY, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  Idle(ui, 400);
  ASSERT_FALSE(written_.empty());
  EXPECT_EQ(written_.back().port, static_cast<std::uint32_t>(kIspProtectPort));
  EXPECT_EQ(written_.back().value, 1.0f);

  // A second UI for the same instance is refused; the first closes cleanly.
  EXPECT_EQ(Instantiate(plugin.Instance(), true, &widget), nullptr);
  descriptor_->cleanup(ui);
}

TEST_F(Lv2Ui, AHostWithoutInstanceAccessGetsNoUi) {
  Lv2Plugin plugin;
  ASSERT_NE(plugin.Instance(), nullptr);
  LV2UI_Widget widget = nullptr;
  EXPECT_EQ(Instantiate(plugin.Instance(), false, &widget), nullptr);
}

}  // namespace
}  // namespace tessaro::testing
