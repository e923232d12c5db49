// The editor through the CLAP gui extension on X11, as a CLAP host embeds
// it: created for X11, its size read, set into the host's window, pumped by
// the host's timer; a click in it reaches the host as a gesture with its
// value; destroying it takes its window and its timer away.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/clap/ClapFixture.h"
#include "tests/common/XDisplayEnvironment.h"

// Xlib last: its macros (None, Bool, Status) would break GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

constexpr int kIspSwitchX = 946, kIspSwitchY = 700;
constexpr int kBackgroundX = 500, kBackgroundY = 300;  // nothing but artwork here

class ClapEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFloatDither(false);
    // A documents folder of this test's own: a resize stores the scale
    // every instance of the user's opens at.
    home_ = std::filesystem::path(::testing::TempDir()) / ("tessaro-clap-editor-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (home_ / "docs").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 720, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display_, window_);
    XSync(display_, False);
    std::string error;
    plugin_ = host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
    ASSERT_TRUE(plugin_) << error;
  }
  void TearDown() override {
    plugin_.reset();
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
    std::filesystem::remove_all(home_);
  }

  // The host's timers at about 100 Hz until the condition holds.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      plugin_->RunTimers();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  std::vector<Window> Children() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, window_, &root, &parent, &children, &n)) {
      out.assign(children, children + n);
      if (children) XFree(children);
    }
    return out;
  }
  std::uint32_t Pixel(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return p;
  }

  int EditorWidth() {
    const std::vector<Window> children = Children();
    XWindowAttributes a{};
    return children.size() == 1 && XGetWindowAttributes(display_, children[0], &a) ? a.width : -1;
  }
  // The corner handle dragged to (x, y), as a user drags it.
  void DragCorner(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 1275, 715, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    PumpUntil([] { return false; }, 100);
    for (int step = 1; step <= 4; ++step) {
      XTestFakeMotionEvent(display_, DefaultScreen(display_), 1275 + step * (x - 1275) / 4,
                           715 + step * (y - 715) / 4, CurrentTime);
      XFlush(display_);
      PumpUntil([] { return false; }, 60);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  std::filesystem::path home_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<host::ClapPlugin> plugin_;
};

TEST_F(ClapEditor, EmbedsInTheHostsWindowAndPaintsFromTheHostsTimer) {
  ASSERT_TRUE(plugin_->CreateEditor());
  EXPECT_EQ(plugin_->TimerCount(), 1u) << "the editor is pumped by a host timer";
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(plugin_->EditorSize(&width, &height));
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
  EXPECT_FALSE(plugin_->SetEditorParent(0)) << "no window";
  ASSERT_TRUE(plugin_->SetEditorParent(window_));
  EXPECT_FALSE(plugin_->SetEditorParent(window_)) << "already embedded";
  EXPECT_EQ(Children().size(), 1u);
  // The host window is black; the artwork is not.
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
  plugin_->DestroyEditor();
  XSync(display_, False);
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(plugin_->TimerCount(), 0u);
  // And again, as a host reopening the editor does.
  ASSERT_TRUE(plugin_->CreateEditor());
  ASSERT_TRUE(plugin_->SetEditorParent(window_));
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
}

TEST_F(ClapEditor, AClickIsAGestureWithItsValueForTheHost) {
  ASSERT_TRUE(plugin_->Activate(44100.0, 512));
  ASSERT_TRUE(plugin_->CreateEditor());
  ASSERT_TRUE(plugin_->SetEditorParent(window_));
  ASSERT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
  plugin_->Requests() = {};
  XTestFakeMotionEvent(display_, DefaultScreen(display_), kIspSwitchX, kIspSwitchY, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  // Not processing: the plug-in asks for a flush, which collects the edit.
  ASSERT_TRUE(PumpUntil([&] { return plugin_->Requests().flush > 0; }));
  PumpUntil([] { return false; }, 100);
  plugin_->Flush();
  std::vector<std::pair<std::uint16_t, clap_id>> gesture;
  double value = -1.0;
  for (const host::ClapOutEvent& e : plugin_->TakeOutEvents()) {
    gesture.emplace_back(e.type, e.param);
    if (e.type == CLAP_EVENT_PARAM_VALUE) value = e.value;
  }
  const std::vector<std::pair<std::uint16_t, clap_id>> expected = {
      {CLAP_EVENT_PARAM_GESTURE_BEGIN, kIspProtect},
      {CLAP_EVENT_PARAM_VALUE, kIspProtect},
      {CLAP_EVENT_PARAM_GESTURE_END, kIspProtect}};
  EXPECT_EQ(gesture, expected);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(plugin_->ParamValue(kIspProtect).value_or(-1.0), 1.0);
  // Told once.
  plugin_->Flush();
  EXPECT_TRUE(plugin_->TakeOutEvents().empty());
}

// A host that destroys its window before the editor, or hands over a window
// that is gone, gets no crash: the editor goes with its parent, a stale
// window is refused, and the next embedding works.
TEST_F(ClapEditor, AParentWindowGoneFirstIsSurvived) {
  auto makeWindow = [&] {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 720, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  };
  const Window first = makeWindow();
  ASSERT_TRUE(plugin_->CreateEditor());
  ASSERT_TRUE(plugin_->SetEditorParent(first));
  PumpUntil([] { return false; }, 100);
  XDestroyWindow(display_, first);
  XSync(display_, False);
  PumpUntil([] { return false; }, 100);
  plugin_->DestroyEditor();
  const Window stale = makeWindow();
  XDestroyWindow(display_, stale);
  XSync(display_, False);
  ASSERT_TRUE(plugin_->CreateEditor());
  EXPECT_FALSE(plugin_->SetEditorParent(stale));
  plugin_->RunTimers();
  plugin_->DestroyEditor();
  ASSERT_TRUE(plugin_->CreateEditor());
  ASSERT_TRUE(plugin_->SetEditorParent(window_));
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
}

// The corner drag asks the host for the size through the gui protocol; a
// host that takes it gets the editor at that size, one that refuses keeps
// the editor at its own.
TEST_F(ClapEditor, ResizingAsksTheHostThroughTheGuiProtocol) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    plugin_->acceptResize = accept;
    plugin_->Requests() = {};
    ASSERT_TRUE(plugin_->CreateEditor());
    ASSERT_TRUE(plugin_->SetEditorParent(window_));
    ASSERT_TRUE(PumpUntil([&] { return EditorWidth() == 1280; }));
    // ((1000 + 560) / 2) / ((1280 + 720) / 2) = 0.78 of the full size.
    DragCorner(1000, 560);
    PumpUntil([] { return false; }, 300);
    EXPECT_GT(plugin_->Requests().resize, 0);
    const std::uint32_t expected = accept ? 998 : 1280;
    if (accept) {
      EXPECT_EQ(plugin_->Requests().resizeWidth, 998u);
      EXPECT_EQ(plugin_->Requests().resizeHeight, 561u);
    }
    EXPECT_TRUE(PumpUntil([&] { return EditorWidth() == static_cast<int>(expected); })) << EditorWidth();
    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE(plugin_->EditorSize(&width, &height));
    EXPECT_EQ(width, expected);
    plugin_->DestroyEditor();
  }
}

}  // namespace
}  // namespace tessaro::testing
