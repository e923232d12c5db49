// The editor through IPlugView on X11, as a VST3 host embeds it: created,
// given the host's frame, its size read, attached to the host's window,
// pumped by a timer on the host's run loop; a click in it reaches the host
// as beginEdit/performEdit/endEdit with its value; removing it takes its
// window and its timer away; a parent window gone first is survived; a
// resize goes through the frame's resizeView.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/common/XDisplayEnvironment.h"
#include "tests/vst3/Vst3Fixture.h"

// Xlib last: its macros (None, Bool, Status) would break GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

constexpr int kIspSwitchX = 946, kIspSwitchY = 700;
constexpr int kBackgroundX = 500, kBackgroundY = 300;  // nothing but artwork here

class Vst3Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFloatDither(false);
    // A documents folder of this test's own: a resize stores the scale
    // every instance of the user's opens at.
    home_ = std::filesystem::path(::testing::TempDir()) / ("tessaro-vst3-editor-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (home_ / "docs").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    window_ = MakeWindow();
    // The editor's run loop is the frame's: the host context offers none.
    plugin_ = LoadVst3(false);
    ASSERT_TRUE(plugin_);
  }
  void TearDown() override {
    plugin_.reset();
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
    std::filesystem::remove_all(home_);
  }

  Window MakeWindow() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 720, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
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
  std::unique_ptr<host::Vst3Plugin> plugin_;
};

TEST_F(Vst3Editor, EmbedsInTheHostsWindowAndPaintsFromTheRunLoopsTimer) {
  ASSERT_TRUE(plugin_->CreateView());
  v3_plugin_view** view = plugin_->View();
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_FALSE);
  EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_FALSE) << "the editor sizes itself, by its corner";
  std::int32_t width = 0, height = 0;
  ASSERT_TRUE(plugin_->ViewSize(&width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  v3_view_rect wanted{0, 0, 400, 300};
  ASSERT_EQ(v3_cpp_obj(view)->check_size_constraint(view, &wanted), V3_OK);
  EXPECT_EQ(wanted.right, 1280);
  EXPECT_EQ(wanted.bottom, 720);
  EXPECT_FALSE(plugin_->CreateView()) << "one view at a time";
  EXPECT_FALSE(plugin_->AttachView(0)) << "no window";
  EXPECT_EQ(plugin_->TimerCount(), 0u);
  ASSERT_TRUE(plugin_->AttachView(window_));
  EXPECT_EQ(plugin_->TimerCount(), 1u) << "the editor is pumped by a timer on the frame's run loop";
  EXPECT_EQ(Children().size(), 1u);
  // The host window is black; the artwork is not.
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
  plugin_->DestroyView();
  XSync(display_, False);
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(plugin_->TimerCount(), 0u);
  // And again, as a host reopening the editor does.
  ASSERT_TRUE(plugin_->CreateView());
  ASSERT_TRUE(plugin_->AttachView(window_));
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
}

TEST_F(Vst3Editor, AClickIsAnEditWithItsValueForTheHost) {
  ASSERT_TRUE(plugin_->Activate(44100.0, 512));
  ASSERT_TRUE(plugin_->CreateView());
  ASSERT_TRUE(plugin_->AttachView(window_));
  ASSERT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
  plugin_->TakeChanges();
  XTestFakeMotionEvent(display_, DefaultScreen(display_), kIspSwitchX, kIspSwitchY, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  std::vector<host::Vst3Change> changes;
  ASSERT_TRUE(PumpUntil([&] {
    for (const host::Vst3Change& c : plugin_->TakeChanges()) changes.push_back(c);
    return !changes.empty() && changes.back().kind == host::Vst3Change::kEnd;
  }));
  std::vector<std::pair<host::Vst3Change::Kind, v3_param_id>> edit;
  double value = -1.0;
  for (const host::Vst3Change& c : changes) {
    edit.emplace_back(c.kind, c.id);
    if (c.kind == host::Vst3Change::kPerform) value = c.value;
  }
  const std::vector<std::pair<host::Vst3Change::Kind, v3_param_id>> expected = {
      {host::Vst3Change::kBegin, kIspProtect},
      {host::Vst3Change::kPerform, kIspProtect},
      {host::Vst3Change::kEnd, kIspProtect}};
  EXPECT_EQ(edit, expected);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(plugin_->Normalised(kIspProtect), 1.0);
  // Told once: a block processed afterwards sends nothing more.
  std::vector<float> silence(64, 0.0f), l(64), r(64);
  float* ins[] = {silence.data(), silence.data()};
  float* outs[] = {l.data(), r.data()};
  ASSERT_EQ(plugin_->Process(ins, outs, 64), V3_OK);
  plugin_->RunTimers();
  EXPECT_TRUE(plugin_->TakeChanges().empty());
}

// A host that destroys its window before removing the view, or attaches to
// a window that is gone, gets no crash: the editor goes with its parent, a
// stale window is refused, and the next embedding works.
TEST_F(Vst3Editor, AParentWindowGoneFirstIsSurvived) {
  const Window first = MakeWindow();
  ASSERT_TRUE(plugin_->CreateView());
  ASSERT_TRUE(plugin_->AttachView(first));
  PumpUntil([] { return false; }, 100);
  XDestroyWindow(display_, first);
  XSync(display_, False);
  PumpUntil([] { return false; }, 100);
  plugin_->DestroyView();
  const Window stale = MakeWindow();
  XDestroyWindow(display_, stale);
  XSync(display_, False);
  ASSERT_TRUE(plugin_->CreateView());
  EXPECT_FALSE(plugin_->AttachView(stale));
  plugin_->RunTimers();
  plugin_->DestroyView();
  EXPECT_EQ(plugin_->TimerCount(), 0u);
  ASSERT_TRUE(plugin_->CreateView());
  ASSERT_TRUE(plugin_->AttachView(window_));
  EXPECT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
}

// A host that terminates the plug-in with its view still attached, then
// runs its timers and releases the view, gets no crash: the editor and its
// timer went with the plug-in.
TEST_F(Vst3Editor, APluginTerminatedWithItsViewAttachedIsSurvived) {
  ASSERT_TRUE(plugin_->CreateView());
  ASSERT_TRUE(plugin_->AttachView(window_));
  ASSERT_TRUE(PumpUntil([&] { return Pixel(kBackgroundX, kBackgroundY) != 0; }));
  EXPECT_EQ(v3_cpp_obj_terminate(plugin_->Component()), V3_OK);
  XSync(display_, False);
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(plugin_->TimerCount(), 0u);
  plugin_->RunTimers();
  v3_plugin_view** view = plugin_->View();
  std::int32_t width = 0, height = 0;
  EXPECT_FALSE(plugin_->ViewSize(&width, &height));
  EXPECT_NE(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(window_), V3_VIEW_PLATFORM_TYPE_X11),
            V3_OK);
  plugin_->DestroyView();
}

// The corner drag asks the host for the size through the frame's
// resizeView; a host that takes it (and tells the view with onSize) gets
// the editor at that size, one that refuses keeps the editor at its own.
TEST_F(Vst3Editor, ResizingAsksTheHostThroughTheFrame) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    plugin_->acceptResize = accept;
    plugin_->Requests() = {};
    ASSERT_TRUE(plugin_->CreateView());
    ASSERT_TRUE(plugin_->AttachView(window_));
    ASSERT_TRUE(PumpUntil([&] { return EditorWidth() == 1280; }));
    // ((1000 + 560) / 2) / ((1280 + 720) / 2) = 0.78 of the full size.
    DragCorner(1000, 560);
    PumpUntil([] { return false; }, 300);
    EXPECT_GT(plugin_->Requests().resize, 0);
    const int expected = accept ? 998 : 1280;
    if (accept) {
      EXPECT_EQ(plugin_->Requests().resizeWidth, 998);
      EXPECT_EQ(plugin_->Requests().resizeHeight, 561);
    }
    EXPECT_TRUE(PumpUntil([&] { return EditorWidth() == expected; })) << EditorWidth();
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(plugin_->ViewSize(&width, &height));
    EXPECT_EQ(width, expected);
    plugin_->DestroyView();
  }
}

}  // namespace
}  // namespace tessaro::testing
