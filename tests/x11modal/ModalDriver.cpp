/*
 * Lets tests drive modal X11 windows from a second thread. Driver opens its own connection, lists
 * viewable top-level windows of a WM class, reads single pixels, and fakes pointer and key input
 * through XTest, syncing and pausing after each event. ModalFixture's Drive runs the script on a
 * Driver thread while the test thread makes the blocking call. If the call is still running 3 s
 * after the script returns, that thread records a failure and presses Escape every 200 ms, giving
 * up 10 s after the script. ScopedEnv and TempFolder undo an environment change and remove a
 * scratch folder when they go out of scope.
 */
#include "tests/x11modal/ModalDriver.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/common/XDisplayEnvironment.h"

namespace tessaro::x11::testing {
namespace {

::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new tessaro::testing::XDisplayEnvironment);

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The driver lists the windows on the screen and then asks about each; one
// may close in between (a dialog answered a moment ago). Errors on the
// driver's own connection are expected, then, and must not end the test
// program; any other connection's errors go where they went before.
Display* gDriverDisplay = nullptr;
// The handler that was in place when the Driver was built; the Driver's destructor puts it back.
XErrorHandler gPreviousHandler = nullptr;

// Returning 0 drops the error, so Xlib's default handler, which ends the program, never sees
// errors on the driver's connection; other connections' errors go to the earlier handler, or are
// dropped when there was none.
int OnDriverError(Display* display, XErrorEvent* event) {
  if (display == gDriverDisplay) return 0;
  return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

}  // namespace

Driver::Driver() : display_(XOpenDisplay(nullptr)) {
  gDriverDisplay = display_;
  gPreviousHandler = XSetErrorHandler(&OnDriverError);
}

Driver::~Driver() {
  XSetErrorHandler(gPreviousHandler);
  gDriverDisplay = nullptr;
  if (display_) XCloseDisplay(display_);
}

// Only direct children of the root are looked at. XQueryTree lists them bottom to top in stacking
// order, so the last match is the topmost; each rectangle is left, top, right, bottom in root
// coordinates.
std::vector<Found> Driver::Windows(const char* wmClass) {
  std::vector<Found> found;
  if (!display_) return found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    const bool match = hint.res_class && std::string(hint.res_class) == wmClass;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attributes;
    if (!match || !XGetWindowAttributes(display_, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &child);
    found.push_back({children[i], {x, y, x + attributes.width, y + attributes.height}});
  }
  if (children) XFree(children);
  return found;
}

// A failed read returns 0xFFFFFFFF, which no masked 24-bit value equals, so it is told apart from
// white, 0xFFFFFF.
unsigned long Driver::Pixel(Window window, int x, int y) {
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFFUL;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFUL;
  XDestroyImage(image);
  return pixel;
}

// Polls every 10 ms until at least count matching windows are up and the topmost, which must not
// be except, has a top-left pixel other than white; that window goes to found when found is not
// null. With count 2 and except set to the first dialog, it waits for a second dialog above the
// first.
bool Driver::WaitFor(const char* wmClass, std::size_t count, Found* found, int timeoutMs, Window except) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<Found> all = Windows(wmClass);
    // Painted means the window's loop is running (its grabs and focus came first).
    if (all.size() >= count && all.back().window != except && Pixel(all.back().window, 0, 0) != 0xFFFFFFUL) {
      if (found) *found = all.back();
      return true;
    }
    Pause(10);
  }
  return false;
}

bool Driver::WaitFewer(const char* wmClass, std::size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Windows(wmClass).size() < count) return true;
    Pause(10);
  }
  return false;
}

std::string Driver::Name(Window window) {
  char* name = nullptr;
  if (!XFetchName(display_, window, &name) || !name) return {};
  std::string result = name;
  XFree(name);
  return result;
}

// Screen -1 moves the pointer on its current screen; XSync makes the server handle the event
// before the pause gives the window time to react.
void Driver::Move(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
  Pause(20);
}

void Driver::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
  XSync(display_, False);
  Pause(20);
}

void Driver::Click(int x, int y, unsigned button) {
  Move(x, y);
  Button(button, true);
  Button(button, false);
}

// When the keysym is not on the keycode's first level, as with an uppercase letter whose key first
// gives the lowercase one, Shift is held around the press even if the caller passed false.
void Driver::Key(unsigned long keysym, bool shift) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  if (XkbKeycodeToKeysym(display_, code, 0, 0) != keysym) shift = true;
  if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
  XSync(display_, False);
  Pause(15);
}

void Driver::Type(const std::string& ascii) {
  // Each byte is taken as a keysym; for printable ASCII the keysym value is the character code.
  for (char c : ascii) Key(static_cast<unsigned char>(c));
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempFolder::TempFolder() {
  char pattern[] = "/tmp/x11modal-XXXXXX";
  // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern)) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& content, bool executable) const {
  const std::string path = path_ + "/" + name;
  std::ofstream(path) << content;
  if (executable) chmod(path.c_str(), 0755);
  return path;
}

void ModalFixture::SetUp() {
  display_ = XOpenDisplay(nullptr);
  ASSERT_NE(display_, nullptr);
  context_.display = display_;
  // The callbacks count ticks and keep a copy of every forwarded event for the test to check
  // afterwards.
  context_.tick = [this] { ++ticks_; };
  context_.forward = [this](XEvent& event) { forwarded_.push_back(event); };
}

void ModalFixture::TearDown() {
  if (display_) XCloseDisplay(display_);
}

void ModalFixture::Drive(const std::function<void(Driver&)>& script, const std::function<void()>& call) {
  std::atomic<bool> finished{false};
  // ASSERT_NE returns only from this lambda, so without a connection the script is skipped and the
  // call runs with nothing watching it.
  std::thread driver([&] {
    Driver d;
    ASSERT_NE(d.display(), nullptr);
    script(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto rescue = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      if (std::chrono::steady_clock::now() > rescue) {
        ADD_FAILURE() << "the modal window was still up after the script";
        d.Key(XK_Escape);
        rescue = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      }
      Pause(10);
    }
  });
  call();
  finished = true;
  driver.join();
}

}  // namespace tessaro::x11::testing
