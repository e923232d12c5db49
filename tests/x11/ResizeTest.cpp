// Resizing the editor by its corner handle, as a user does in a DAW: the
// built plug-in in a host window, a real pointer drag through XTest, and the
// host asked for the new window size.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EditorHost.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

int WindowWidth(Display* display, Window window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display, window, &a) ? a.width : -1;
}

class EditorResize : public ::testing::Test {
 protected:
  void SetUp() override {
    // A documents folder of this test's own: the scale file is shared by
    // every instance of the user's.
    home_ = fs::path(::testing::TempDir()) / ("tessaro-resize-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (home_ / "docs").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    fs::remove_all(home_);
  }
  fs::path ScaleFile() const { return home_ / "docs" / "Kest-Audio" / "Tessaro_v2" / "GuiScale.ini"; }
  std::string ScaleFileText() const {
    std::ifstream in(ScaleFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path home_;
  Display* display_ = nullptr;
};

TEST_F(EditorResize, DraggingTheCornerScalesTheEditorAndAsksTheHostForTheSize) {
  auto plugin = LoadTessaro();
  ASSERT_NE(plugin, nullptr);
  // The first start wrote the shared scale.
  EXPECT_EQ(ScaleFileText(), "[gui]\nguiscale=1\n");
  HostWindow host(display_);
  ASSERT_EQ(plugin->Dispatch(vst2::effEditOpen, 0, 0, host.handle()), 1);
  const std::vector<Window> children = host.Children();
  ASSERT_EQ(children.size(), 1u);
  const Window editor = children[0];
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 1280; }));
  plugin->ClearRecordedCalls();

  // From inside the corner handle to (1000, 560): ((1000 + 560) / 2) /
  // ((1280 + 720) / 2) = 0.78, an even number of hundredths.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), 1275, 715, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XFlush(display_);
  IdleFor({plugin.get()}, 100);
  for (int step = 1; step <= 4; ++step) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 1275 - step * 275 / 4, 715 - step * 155 / 4,
                         CurrentTime);
    XFlush(display_);
    IdleFor({plugin.get()}, 60);
  }
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 998; }))
      << WindowWidth(display_, editor);

  const std::vector<host::HostCall> sizes = CallsOf(*plugin, vst2::audioMasterSizeWindow);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().index, 998);
  EXPECT_EQ(sizes.back().value, 561);
  int width = 0, height = 0;
  ASSERT_TRUE(plugin->EditorRect(&width, &height));
  EXPECT_EQ(width, 998);
  EXPECT_EQ(height, 561);
  EXPECT_EQ(ScaleFileText(), "[gui]\nguiscale=0.78\n");

  // A second instance opens at the scale the first one stored.
  auto second = LoadTessaro();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->EditorRect(&width, &height));
  EXPECT_EQ(width, 998);
  EXPECT_EQ(height, 561);
  EXPECT_EQ(plugin->Dispatch(vst2::effEditClose), 1);
}

// The corner drag from the handle to (x, y), as a user makes it.
void DragCorner(Display* display, host::Plugin& plugin, int x, int y) {
  XTestFakeMotionEvent(display, DefaultScreen(display), 1275, 715, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  IdleFor({&plugin}, 100);
  for (int step = 1; step <= 4; ++step) {
    XTestFakeMotionEvent(display, DefaultScreen(display), 1275 + step * (x - 1275) / 4, 715 + step * (y - 715) / 4,
                         CurrentTime);
    XFlush(display);
    IdleFor({&plugin}, 60);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// A host that refuses the size keeps its window: the editor keeps the size it
// had, the whole window painted, and the scale stored stays.
TEST_F(EditorResize, AHostThatRefusesTheSizeKeepsTheEditorAtItsOwn) {
  auto plugin = LoadTessaro();
  ASSERT_NE(plugin, nullptr);
  int asked = 0;
  plugin->onSizeWindow = [&](int, int) {
    ++asked;
    return false;
  };
  HostWindow host(display_);
  ASSERT_EQ(plugin->Dispatch(vst2::effEditOpen, 0, 0, host.handle()), 1);
  const Window editor = host.Children().at(0);
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 1280; }));
  DragCorner(display_, *plugin, 1000, 560);
  IdleFor({plugin.get()}, 300);
  EXPECT_GT(asked, 0);
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 1280; })) << WindowWidth(display_, editor);
  int width = 0, height = 0;
  ASSERT_TRUE(plugin->EditorRect(&width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(ScaleFileText(), "[gui]\nguiscale=1\n");
  EXPECT_EQ(plugin->Dispatch(vst2::effEditClose), 1);
}

// A host that takes the size but leaves its own window as it was shows only
// part of a grown editor: the editor fits itself to what the host shows.
TEST_F(EditorResize, AnEditorGrownPastTheHostsWindowFitsWhatTheHostShows) {
  auto plugin = LoadTessaro();
  ASSERT_NE(plugin, nullptr);
  HostWindow host(display_);  // 1280 x 720, never resized
  ASSERT_EQ(plugin->Dispatch(vst2::effEditOpen, 0, 0, host.handle()), 1);
  const Window editor = host.Children().at(0);
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 1280; }));
  plugin->ClearRecordedCalls();
  DragCorner(display_, *plugin, 1500, 840);
  IdleFor({plugin.get()}, 300);
  const std::vector<host::HostCall> sizes = CallsOf(*plugin, vst2::audioMasterSizeWindow);
  ASSERT_FALSE(sizes.empty());
  EXPECT_GT(std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.index < b.index; })
                ->index,
            1280)
      << "the drag asked for more";
  ASSERT_TRUE(IdleUntil({plugin.get()}, [&] { return WindowWidth(display_, editor) == 1280; }))
      << WindowWidth(display_, editor);
  int width = 0, height = 0;
  ASSERT_TRUE(plugin->EditorRect(&width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(plugin->Dispatch(vst2::effEditClose), 1);
}

}  // namespace
}  // namespace tessaro::testing
