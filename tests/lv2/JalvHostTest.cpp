// The LV2 build in Debian's own hosts, as a user meets it: jalv.gtk3 and
// jalv.qt5 (on a JACK server with its dummy driver) embed the editor; a click
// lights a switch; a corner drag gets a window the editor fills; the host
// quits cleanly and leaves no process behind.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/XDisplayEnvironment.h"

extern char** environ;

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kUri[] = "https://www.kest-audio.com/plugins/tessaro_v2";
constexpr int kIspSwitchX = 946, kIspSwitchY = 700;

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process with its output in a file; stopped (TERM, then KILL) when
// it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }
  // Asks it to quit as a user's Ctrl-C does; its exit status, or -1 when it
  // had to be killed.
  int Quit(int seconds) {
    if (!Running()) return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    kill(pid_, SIGINT);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Running()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The window of the given name under root, depth first; 0 when none.
Window FindWindow(Display* display, Window from, const std::string& name) {
  char* found = nullptr;
  if (XFetchName(display, from, &found) && found) {
    const bool match = name == found;
    XFree(found);
    if (match) return from;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  Window result = 0;
  for (unsigned int i = 0; i < count && !result; ++i) result = FindWindow(display, children[i], name);
  if (children) XFree(children);
  return result;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry OnScreen(Display* display, Window window) {
  XWindowAttributes a{};
  Geometry g;
  if (!XGetWindowAttributes(display, window, &a)) return g;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  return g;
}

// The top-level window the editor sits in (the child of the root).
Window TopLevel(Display* display, Window window) {
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || !parent) return window;
    window = parent;
  }
}

std::uint32_t PixelAt(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return pixel;
}

void Drag(Display* display, int fromX, int fromY, int toX, int toY) {
  XTestFakeMotionEvent(display, DefaultScreen(display), fromX, fromY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  for (int step = 1; step <= 6; ++step) {
    XTestFakeMotionEvent(display, DefaultScreen(display), fromX + step * (toX - fromX) / 6,
                         fromY + step * (toY - fromY) / 6, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

class JalvHost : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The hosts were not built with the sanitizers' run-time the plug-in needs.
    GTEST_SKIP() << "a sanitizer build cannot be loaded by " << GetParam();
#endif
    if (!OnPath(GetParam()) || !OnPath("jackd")) GTEST_SKIP() << GetParam() << " or jackd is not installed";
    dir_ = fs::path(::testing::TempDir()) / ("tessaro-jalv-" + std::to_string(getpid()) + "-" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = "tessaro-test-" + std::to_string(getpid()) + "-" + GetParam();
    // A JACK server of this test's own, on the dummy driver.
    jack_ = std::make_unique<Child>(
        std::vector<std::string>{"jackd", "-n", server_, "-d", "dummy", "-r", "48000", "-p", "256"},
        std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"}, dir_ / "jackd.log");
    ASSERT_TRUE(jack_->Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(jack_->Running()) << "jackd did not start";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (jack_) {
      EXPECT_EQ(jack_->Quit(10), 0) << "jackd";
    }
    fs::remove_all(dir_);
  }
  std::unique_ptr<Child> StartHost() {
    // The user's scale: 0.8, so that the editor has room to grow on the screen.
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (dir_ / "docs").string() << "\"\n";
    const fs::path scale = dir_ / "docs" / "Kest-Audio" / "Tessaro_v2";
    fs::create_directories(scale);
    std::ofstream(scale / "GuiScale.ini") << "[gui]\nguiscale=0.8\n";
    return std::make_unique<Child>(
        std::vector<std::string>{GetParam(), kUri},
        std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server_, "LV2_PATH=" TESSARO_LV2_DIR,
                                 "HOME=" + dir_.string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                 "XDG_DOCUMENTS_DIR=" + (dir_ / "docs").string(), "QT_QPA_PLATFORM=xcb"},
        dir_ / "host.log");
  }
  std::string HostLog() const {
    std::ifstream in(dir_ / "host.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string server_;
  std::unique_ptr<Child> jack_;
  Display* display_ = nullptr;
};

TEST_P(JalvHost, EmbedsTheEditorWhichTakesClicksAndFillsTheWindowItIsGiven) {
  auto host = StartHost();
  ASSERT_TRUE(host->Started());
  Window editor = 0;
  ASSERT_TRUE(WaitFor([&] { return (editor = FindWindow(display_, DefaultRootWindow(display_), "Tessaro_v2 editor")) != 0; },
                      15000))
      << HostLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const Window top = TopLevel(display_, editor);
  ASSERT_NE(top, editor) << "the editor sits in the host's window";
  Geometry g = OnScreen(display_, editor);
  ASSERT_GT(g.width, 400);

  // The ISP switch lights when clicked (its place scales with the editor).
  const double s = g.width / 1280.0;
  const int ispX = g.x + static_cast<int>(kIspSwitchX * s), ispY = g.y + static_cast<int>(kIspSwitchY * s);
  const std::uint32_t before = PixelAt(display_, ispX, ispY);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), ispX, ispY, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  EXPECT_TRUE(WaitFor([&] { return PixelAt(display_, ispX, ispY) != before; }, 3000)) << "the switch did not light";

  // A corner drag, smaller and then larger: whatever the host does with its
  // window, the editor ends up inside what the host shows of it. jalv.gtk3
  // grows its window for a larger editor (and refuses to shrink it);
  // jalv.qt5 grows its container but not its window.
  const bool hostGrows = std::string(GetParam()) == "jalv.gtk3";
  for (int delta : {-200, 120}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past a double click
    g = OnScreen(display_, editor);
    const Geometry topBefore = OnScreen(display_, top);
    Drag(display_, g.x + g.width - 3, g.y + g.height - 3, g.x + g.width - 3 + delta,
         g.y + g.height - 3 + delta * 9 / 16);
    if (delta > 0 && hostGrows) WaitFor([&] { return OnScreen(display_, top).width > topBefore.width; }, 4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const Geometry e = OnScreen(display_, editor);
    const Geometry t = OnScreen(display_, top);
    EXPECT_LE(e.x + e.width, t.x + t.width) << GetParam() << " after " << delta;
    EXPECT_LE(e.y + e.height, t.y + t.height) << GetParam() << " after " << delta;
    EXPECT_GT(e.width, 0);
    if (delta > 0 && hostGrows) {
      EXPECT_GT(t.width, topBefore.width) << "the host's window grew; editor " << g.width << "x" << g.height << " -> " << e.width << "x" << e.height << " top " << topBefore.width << "x" << topBefore.height << " -> " << t.width << "x" << t.height;
    }
  }

  EXPECT_EQ(host->Quit(10), 0) << HostLog();
  EXPECT_EQ(HostLog().find("rror"), std::string::npos) << HostLog();
  EXPECT_FALSE(host->Running());
  EXPECT_EQ(kill(host->Pid(), 0), -1) << "no process is left";
}

INSTANTIATE_TEST_SUITE_P(DebianHosts, JalvHost, ::testing::Values("jalv.gtk3", "jalv.qt5"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

}  // namespace
}  // namespace tessaro::testing
