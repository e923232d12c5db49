/*
 * Runs the editor window on X11: each editor opens its own display connection, creates a 24-bit
 * child window inside the host's window, and pumps that connection from Idle on the thread that
 * opened it. Events and timer ticks are handled under the editor lock through ControlsHold.
 * Drawing done under that lock only records rectangles in BlitToWindow, and FlushBlits sends the
 * pixels after the lock is let go, through shared memory when the server offers it. The text field
 * is a small child window whose entryState_ is changed by events and acted on at the next Tick.
 * Modal services build a ModalContext, give up every lock hold with LockSuspension, and receive
 * only repaint, clipboard and structure events back. Process-wide Xlib error handlers are shared
 * by all open editors through a registry, so errors on an editor's connection are recorded rather
 * than ending the host.
 */
#include "editor/x11/IGraphicsX11.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/IPlugBase.h"
#include "editor/PlatformPaths.h"
#include "editor/Utf8.h"
#include "editor/x11/X11Connection.h"
#include "editor/x11/X11Image.h"
#include "editor/x11/X11SharedImage.h"
#include "editor/x11/X11Modal.h"
#include "editor/ycairo.h"

namespace tessaro {
namespace {

// Caps the events one Idle call handles, so a flood of events cannot keep the host's thread in the
// pump; whatever is left waits for the next Idle.
constexpr int kMaxEventsPerIdle = 1000;
// How long ClipboardText polls for the clipboard owner's SelectionNotify before it gives up and
// reports no text.
constexpr int kClipboardWaitMs = 1000;
// The XEmbed mapped flag; it is stored in _XEMBED_INFO after protocol version 0 when the window is
// created.
constexpr unsigned long kXEmbedMapped = 1;

// Editor windows open in this process, read through OpenEditorWindowCount; incremented only after
// creation has fully succeeded, and decremented in DestroyEditorWindow when a window existed.
std::atomic<int> gOpenWindows{0};

// Xlib's error handlers are process-wide and the host has its own. Ours are
// installed while any editor window exists: errors on our connections are
// noted by their editor (a host window that vanished must not end the
// host), everything else goes to the handler that was there before.
class ErrorHandlers {
 public:
  // Function-local static, so there is one registry for the whole process, built on first use.
  static ErrorHandlers& Get() {
    static ErrorHandlers handlers;
    return handlers;
  }

  // Only the first registration installs our handlers and remembers the ones they replace; later
  // ones just add an entry for their display.
  void Register(Display* display, IGraphicsX11* editor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (editors_.empty()) {
      previous_ = XSetErrorHandler(&OnError);
      previousIO_ = XSetIOErrorHandler(&OnIOError);
    }
    editors_.push_back({display, editor});
  }

  // Removes every entry for the display; only when no entry remains are the remembered handlers
  // put back.
  void Unregister(Display* display) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(editors_, [display](const Entry& e) { return e.display == display; });
    if (!editors_.empty()) return;
    // Put the host's handlers back, unless someone replaced ours meanwhile.
    XErrorHandler current = XSetErrorHandler(previous_);
    // XSetErrorHandler returns the handler it replaced: if that was not ours, another party
    // installed it after us, so it is set again and the remembered one stays out. The same
    // swap-then-check follows for the I/O handler.
    if (current != &OnError) XSetErrorHandler(current);
    XIOErrorHandler currentIO = XSetIOErrorHandler(previousIO_);
    if (currentIO != &OnIOError) XSetIOErrorHandler(currentIO);
  }

 private:
  // Pairs a connection with the editor that owns it; Find looks entries up by the connection
  // pointer alone.
  struct Entry {
    Display* display;
    IGraphicsX11* editor;
  };

  // Linear search; the caller must hold mutex_. Null means the display belongs to the host or to
  // some other library.
  IGraphicsX11* Find(Display* display) {
    for (const Entry& e : editors_) {
      if (e.display == display) return e.editor;
    }
    return nullptr;
  }

  // Runs for every Xlib protocol error in the process. On a registered display the code goes to
  // the editor, where Trapped reads it, and 0 is returned; otherwise the remembered handler is
  // called after the lock is released, so a handler that calls back into Xlib or Register cannot
  // block on mutex_.
  static int OnError(Display* display, XErrorEvent* error) {
    ErrorHandlers& self = Get();
    XErrorHandler forward = nullptr;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      if (IGraphicsX11* editor = self.Find(display)) {
        editor->NoteXError(error->error_code);
        return 0;
      }
      // Copied under the lock, so a concurrent Unregister cannot change it between the check and
      // the call.
      forward = self.previous_;
    }
    return forward ? forward(display, error) : 0;
  }

  // Same pattern for fatal connection errors: the owning editor marks its connection dead, and the
  // exit handler set in CreateEditorWindow runs next.
  static int OnIOError(Display* display) {
    ErrorHandlers& self = Get();
    XIOErrorHandler forward = nullptr;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      if (IGraphicsX11* editor = self.Find(display)) {
        editor->NoteConnectionLost();
        return 0;
      }
      forward = self.previousIO_;
    }
    return forward ? forward(display) : 0;
  }

  std::mutex mutex_;
  std::vector<Entry> editors_;
  // The handlers in place when the first editor registered; when there were none, errors on other
  // displays are simply answered with 0.
  XErrorHandler previous_ = nullptr;
  XIOErrorHandler previousIO_ = nullptr;
};

// Without this, Xlib calls exit() once the handler above returns.
void OnConnectionExit(Display*, void* editor) { static_cast<IGraphicsX11*>(editor)->NoteConnectionLost(); }

// The cursor font shape for each cursor kind of the graphics core.
unsigned int CursorShapeFor(int kind) {
  // Any kind outside 1 to 13, including 0, gets the plain arrow; kinds 2 and 12 both show the
  // watch.
  switch (kind) {
    case 1: return XC_xterm;
    case 2: return XC_watch;
    case 3: return XC_crosshair;
    case 4: return XC_sb_up_arrow;
    case 5: return XC_bottom_right_corner;
    case 6: return XC_bottom_left_corner;
    case 7: return XC_sb_h_double_arrow;
    case 8: return XC_sb_v_double_arrow;
    case 9: return XC_fleur;
    case 10: return XC_X_cursor;
    case 11: return XC_hand2;
    case 12: return XC_watch;
    case 13: return XC_question_arrow;
    default: return XC_left_ptr;
  }
}

// The Unicode character a key stands for, or 0.
char32_t CharacterOf(KeySym symbol, const char* bytes, int length) {
  // Keysyms 0x20 to 0x7E and 0xA0 to 0xFF equal their Latin-1 code points, so XK_a (0x61) gives
  // 'a' directly.
  if ((symbol >= 0x20 && symbol <= 0x7E) || (symbol >= 0xA0 && symbol <= 0xFF)) return static_cast<char32_t>(symbol);
  // Keysyms with 0x01 in the top byte carry a Unicode code point in their low 24 bits: 0x010020AC
  // gives U+20AC.
  if ((symbol & 0xFF000000u) == 0x01000000u) return static_cast<char32_t>(symbol & 0x00FFFFFFu);
  // Fallback for other keysyms: a single byte from XLookupString that is not a control character
  // or DEL is taken as the character; longer results give 0.
  if (length == 1 && static_cast<unsigned char>(bytes[0]) >= 0x20 && bytes[0] != 0x7F) {
    return static_cast<unsigned char>(bytes[0]);
  }
  return 0;
}

// Looks an executable up through $PATH as a shell would; an empty string when PATH is unset or no
// entry holds an executable file of that name.
std::string ResolveInPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  std::size_t start = 0;
  // Running while start equals the length lets a trailing colon yield a final empty entry:
  // "/usr/bin:" gives "/usr/bin" and "", and an empty entry means the current directory.
  while (start <= dirs.size()) {
    // find returns npos once no colon remains; min turns that into the end of the string, so the
    // last entry is taken whole.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts the program detached from this process (its own session, no
// zombie left behind); false when it could not be started.
bool SpawnDetached(const std::string& program, const char* argument) {
  // Only the grandchild writes to this pipe, and only when exec fails; O_CLOEXEC closes its write
  // end on a successful exec, so the parent then reads end-of-file.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(status[0]);
    close(status[1]);
    return false;
  }
  if (child == 0) {
    // A new session and a second fork: the grandchild runs the program with no tie to the host,
    // and the parent only has to reap the short-lived middle child.
    setsid();
    const pid_t grandchild = fork();
    // The middle child exits 0 when the second fork worked and 1 when it failed; the parent checks
    // this status.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    // The program's standard streams go to /dev/null, so it cannot read the host's input or write
    // into its terminal.
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    // Reached only when execl returned, which means exec failed: one byte tells the parent, and
    // _exit skips the atexit handlers and static destructors of the copied host process.
    const char failed = 1;
    (void)!write(status[1], &failed, 1);
    _exit(127);
  }
  // The parent's own write end must be closed first, or the read below could never see
  // end-of-file.
  close(status[1]);
  int childStatus = 0;
  // Reaps the middle child, retrying when a signal interrupts the wait; it exits right after its
  // fork.
  while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; a byte means exec failed.
  char byte = 0;
  ssize_t n;
  // Blocks until every write end is closed: 0 bytes when exec succeeded (or no grandchild exists),
  // 1 byte when exec failed, retrying on EINTR.
  while ((n = read(status[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  // Success needs the middle child to have exited with 0 and no failure byte; a file that passes
  // access but fails exec gives n == 1 and so false.
  return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 && n == 0;
}

}  // namespace

int OpenEditorWindowCount() { return gOpenWindows.load(); }

// The pump's hold of the editor lock; counted so a modal loop can let go.
class IGraphicsX11::ControlsHold {
 public:
  // Each hold takes the lock once and raises lockDepth_, so nested holds (a modal's forwarded
  // event inside a handled event) are counted for LockSuspension.
  explicit ControlsHold(IGraphicsX11& g) : g_(g) {
    g_.LockControls();
    ++g_.lockDepth_;
  }
  ~ControlsHold() {
    --g_.lockDepth_;
    g_.UnlockControls();
  }
  ControlsHold(const ControlsHold&) = delete;
  ControlsHold& operator=(const ControlsHold&) = delete;

 private:
  IGraphicsX11& g_;
};

// Releases every hold the pump has while a modal window waits for the user.
class IGraphicsX11::LockSuspension {
 public:
  // Gives the lock back as many times as the pump holds it, leaving none while the modal loop
  // runs; modalDepth_ counts nested modals.
  explicit LockSuspension(IGraphicsX11& g) : g_(g), depth_(g.lockDepth_) {
    for (int i = 0; i < depth_; ++i) g_.UnlockControls();
    g_.lockDepth_ = 0;
    ++g_.modalDepth_;
  }
  // Takes back exactly the holds it gave up, so the ControlsHold destructors further up the stack
  // still unlock in balance.
  ~LockSuspension() {
    --g_.modalDepth_;
    for (int i = 0; i < depth_; ++i) g_.LockControls();
    g_.lockDepth_ = depth_;
  }
  LockSuspension(const LockSuspension&) = delete;
  LockSuspension& operator=(const LockSuspension&) = delete;

 private:
  IGraphicsX11& g_;
  int depth_;
};

IGraphicsX11::IGraphicsX11(IPlugBase* plug, int width, int height, int frameRate)
    : IGraphics(plug, width, height, frameRate) {}

// DestroyEditorWindow returns at once when no connection is open, so the destructor after an
// explicit close does nothing more.
IGraphicsX11::~IGraphicsX11() { DestroyEditorWindow(); }

// True only on the thread that created the window, while a connection exists and has not failed;
// the connection is used from no other thread.
bool IGraphicsX11::OnEditorThread() const {
  return display_ && !ioDead_ && std::this_thread::get_id() == thread_;
}

// Runs fn with error tracking: lastError_ is cleared, fn's requests are made, and XSync makes the
// server answer them so any error reaches OnError (and NoteXError) before the check. Without the
// sync an error could arrive later and be charged to another request.
template <typename Fn>
bool IGraphicsX11::Trapped(Fn&& fn) {
  lastError_ = 0;
  fn();
  if (!ioDead_) XSync(display_, False);
  return lastError_ == 0 && !ioDead_;
}

// --- opening and closing ---

void* IGraphicsX11::CreateEditorWindow(void* parent) {
  // The host passes its X window id inside the void pointer; 0 means there is no parent and
  // nothing is created.
  const auto parentId = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));
  if (parentId == 0) return nullptr;
  int x = 0, y = 0;
  // Opening over an existing window keeps the old window's position in its parent, then tears
  // everything down, so the new window starts with a fresh connection.
  if (display_) {
    if (window_ && !windowGone_ && !ioDead_) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display_, window_, &a)) {
        x = a.x;
        y = a.y;
      }
    }
    DestroyEditorWindow();
  }
  // A private connection from $DISPLAY, not the host's, so this editor's event queue, errors and
  // closing stay apart from the host's.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  display_ = display;
  ioDead_ = false;
  windowGone_ = false;
  // thread_ binds the window to this thread; OnEditorThread and Idle compare against it.
  thread_ = std::this_thread::get_id();
  // Handlers go in before the first request, so even the parent query below reports to this
  // editor; the exit handler keeps a fatal connection error from ending the process.
  ErrorHandlers::Get().Register(display_, this);
  XSetIOErrorExitHandler(display_, &OnConnectionExit, this);

  XWindowAttributes parentAttributes{};
  // A stale or bad parent id produces an X error that is recorded, and ok becomes false instead of
  // the host being ended.
  bool ok = Trapped([&] { XGetWindowAttributes(display_, parentId, &parentAttributes); });
  // A fixed 24-bit true-colour visual lets the draw buffer go to the server
  // as it is, whatever visual the host's window has.
  XVisualInfo info{};
  const int screen = DefaultScreen(display_);
  // A screen without a 24-bit TrueColor visual cannot hold this window, so creation fails and null
  // is returned.
  if (ok && !XMatchVisualInfo(display_, screen, 24, TrueColor, &info)) ok = false;
  if (ok) {
    visual_ = info.visual;
    // The chosen visual may differ from the parent's, and X requires a colormap of the window's
    // own visual in that case.
    colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual_, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    // Where the host holds the window larger than the editor, the server
    // paints the editor's backdrop colour, never what was there before.
    attributes.background_pixel = BackdropPixel();
    // StructureNotifyMask brings DestroyNotify and ConfigureNotify for this window, which tell the
    // editor that the host destroyed or resized it.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                            StructureNotifyMask | FocusChangeMask;
    // XCreateWindow returns an id even when the server later rejects the request, so the trapped
    // result decides.
    ok = Trapped([&] {
      window_ = XCreateWindow(display_, parentId, x, y, static_cast<unsigned>(Width()),
                              static_cast<unsigned>(Height()), 0, 24, InputOutput, visual_,
                              CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
    });
  }
  if (ok) {
    parent_ = parentId;
    // Atoms are only valid on the connection that interned them, so each new connection interns
    // its own.
    atomClipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    atomUtf8_ = XInternAtom(display_, "UTF8_STRING", False);
    atomTargets_ = XInternAtom(display_, "TARGETS", False);
    atomText_ = XInternAtom(display_, "TEXT", False);
    atomIncr_ = XInternAtom(display_, "INCR", False);
    atomTransfer_ = XInternAtom(display_, "TESSARO_CLIPBOARD", False);
    atomWorkArea_ = XInternAtom(display_, "_NET_WORKAREA", False);
    const Atom xembed = XInternAtom(display_, "_XEMBED_INFO", False);
    // Version 0 followed by the mapped flag, for hosts that embed through XEmbed.
    const unsigned long embedInfo[2] = {0, kXEmbedMapped};
    XChangeProperty(display_, window_, xembed, xembed, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(embedInfo), 2);
    XClassHint hint{const_cast<char*>("Tessaro_v2"), const_cast<char*>("tessaro-editor")};
    XSetClassHint(display_, window_, &hint);
    XStoreName(display_, window_, "Tessaro_v2 editor");
    // Mapping is trapped too: the parent can vanish between creation and mapping.
    ok = Trapped([&] { XMapWindow(display_, window_); });
  }
  // Any failure after the display opened goes through DestroyEditorWindow, which frees what was
  // created and unregisters the handlers.
  if (!ok) {
    DestroyEditorWindow();
    return nullptr;
  }
  ++gOpenWindows;
  // The buffer moves into memory the server reads, where it can.
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // Setting TESSARO_X11_NO_SHM turns shared memory off; otherwise the MIT-SHM extension is
  // queried, and the completion event type is its event base plus ShmCompletion, which HandleEvent
  // compares against.
  if (!std::getenv("TESSARO_X11_NO_SHM") && XShmQueryVersion(display_, &major, &minor, &pixmaps)) {
    shmCompletion_ = XShmGetEventBase(display_) + ShmCompletion;
    shareWanted_ = true;
    // A heap buffer that already exists is replaced at once; NewDrawBuffer then tries shared
    // memory because shareWanted_ is set.
    if (DrawBuffer()) RenewDrawBuffer();
  }
  intervalMs_ = x11::TimerIntervalMs(FrameRate());
  // The first tick is due at once, on the first Idle.
  nextTick_ = std::chrono::steady_clock::now();
  // Capture, pending leave and double-click timing from an earlier window must not carry over.
  ResetPointerState();
  NotifyWindowOpened();
  // Flushes so the window appears without waiting for the first Idle.
  XFlush(display_);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_));
}

// Returns at once without a connection, so repeated calls and the destructor after a close do
// nothing.
void IGraphicsX11::DestroyEditorWindow() {
  if (!display_) return;
  // An open field is cancelled first: CloseField still needs the connection.
  if (field_) CloseField(false);
  // Decides at the end whether this window was counted in gOpenWindows.
  const bool counted = window_ != 0;
  if (window_) NotifyWindowClosing();
  // The draw buffer outlives the window: back onto the heap while the
  // connection that shares it is still open.
  shareWanted_ = false;
  // A shared buffer belongs to this connection, so it is replaced by a heap buffer (shareWanted_
  // is false now) before the connection closes; after a lost connection Abandon drops it without
  // sending requests.
  if (auto* shared = dynamic_cast<x11::SharedDrawBuffer*>(DrawBuffer())) {
    if (ioDead_) shared->Image().Abandon();
    RenewDrawBuffer();
  }
  // Pending completions of this connection must not make a later window wait.
  shmCompletion_ = -1;
  shmPending_ = 0;
  deferredPending_ = false;
  // No request goes over a dead connection.
  if (!ioDead_) {
    lastError_ = 0;
    // A window the host already destroyed is not destroyed again, which would only draw a
    // BadWindow error.
    if (window_ && !windowGone_) XDestroyWindow(display_, window_);
    for (auto& [kind, cursor] : cursors_) XFreeCursor(display_, cursor);
    if (blankCursor_) XFreeCursor(display_, blankCursor_);
    if (colormap_) XFreeColormap(display_, colormap_);
    // Every request is through before the connection goes, so the host's
    // window never sees half of them.
    XSync(display_, False);
  }
  // Client-side handles are cleared on both paths; on a dead connection the server frees them with
  // the connection.
  cursors_.clear();
  blankCursor_ = 0;
  colormap_ = 0;
  if (ioDead_) {
    // A dead connection is closed through the helper instead of XCloseDisplay, which would try to
    // send requests.
    x11::CloseDeadConnection(display_);
  } else {
    XCloseDisplay(display_);
  }
  // Unregistering after the close keeps our handlers in place through the connection's last
  // requests; the last editor to go restores the host's handlers.
  ErrorHandlers::Get().Unregister(display_);
  display_ = nullptr;
  window_ = 0;
  parent_ = 0;
  visual_ = nullptr;
  windowGone_ = false;
  ownsClipboard_ = false;
  cursorHidden_ = false;
  exposePending_ = blitPending_ = repaintAll_ = false;
  if (counted) --gOpenWindows;
}

// Null once the host destroyed the window, so callers never get an id that no longer exists.
void* IGraphicsX11::WindowHandle() {
  return window_ && !windowGone_ ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_)) : nullptr;
}

// --- the pump ---

void IGraphicsX11::Idle() {
  // Does nothing without a connection, off the creating thread, or when re-entered from code the
  // pump itself called.
  if (!display_ || inIdle_ || std::this_thread::get_id() != thread_) return;
  inIdle_ = true;
  // A server that hung up is noticed before any request is made on the connection.
  if (!ioDead_ && x11::ConnectionHungUp(display_)) ioDead_ = true;
  if (!ioDead_) {
    {
      // Every queued event is handled under one hold, and FlushBlits runs after it is released, so
      // drawing from all the events reaches the server once per Idle.
      ControlsHold lock(*this);
      // Stops after kMaxEventsPerIdle events, when the connection dies mid-loop, or when the queue
      // is empty; XPending also reads what the server has sent.
      for (int n = 0; n < kMaxEventsPerIdle && !ioDead_ && XPending(display_) > 0; ++n) {
        XEvent event;
        XNextEvent(display_, &event);
        HandleEvent(event);
      }
    }
    FlushBlits();
    const auto now = std::chrono::steady_clock::now();
    if (!ioDead_ && now >= nextTick_) {
      // Idle calls come when the host likes; a late tick does not try to catch
      // up. The rate may have changed since the window opened (16X lowers it).
      intervalMs_ = x11::TimerIntervalMs(FrameRate());
      // Counted from now, not from the missed deadline: with a 33 ms interval and an Idle 100 ms
      // late, one tick runs and the next is due 33 ms later, not three ticks at once.
      nextTick_ = now + std::chrono::milliseconds(intervalMs_);
      {
        ControlsHold lock(*this);
        Tick();
      }
      FlushBlits();
    }
  }
  inIdle_ = false;
}

// After a modal the release of the opening press went elsewhere; a stale capture would turn the
// next motion into a drag.
void IGraphicsX11::ResetPointerState() {
  captured_ = false;
  swallowRelease_ = false;
  trackingLeave_ = false;
  leavePending_ = false;
  doubleClick_.Reset();
}

// Called on ConfigureNotify with this window's new size.
void IGraphicsX11::FitHostArea(int width, int height) {
  // What the host shows of the window: its size, cut by every window it
  // sits in (a host may grow its container for a new size but not the
  // window the container sits in).
  int visibleW = width, visibleH = height;
  // The walk is trapped: an ancestor destroyed mid-walk only records an error, and the size found
  // so far is used.
  Trapped([&] {
    Window current = window_;
    // Climbs at most 16 ancestors, stopping at the root or on a failed query; each step clips by
    // the ancestor's size minus this window's offset in it. A 600x400 window at (0,50) in a
    // 500x420 container gives 500x370.
    for (int depth = 0; depth < 16; ++depth) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      // Only the parent is needed, so the child list XQueryTree allocates is freed at once.
      if (!XQueryTree(display_, current, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (!parent || parent == root) break;
      XWindowAttributes attributes{};
      int x = 0, y = 0;
      Window child = 0;
      if (!XGetWindowAttributes(display_, parent, &attributes) ||
          !XTranslateCoordinates(display_, window_, parent, 0, 0, &x, &y, &child))
        break;
      visibleW = std::min(visibleW, attributes.width - x);
      visibleH = std::min(visibleH, attributes.height - y);
      current = parent;
    }
  });
  // A size the host set, or kept when it refused the editor's: the editor
  // fits itself to it on the next paint.
  if (visibleW > 0 && visibleH > 0) NoteHostSize(visibleW, visibleH);
}

// Used as the window's background pixel at creation. Control 0 counts as the backdrop only when it
// is an IPanelControl, otherwise black; the mask keeps the 24 bits the visual uses.
unsigned long IGraphicsX11::BackdropPixel() {
  // The flat colour under the editor's artwork, in the window's 24-bit visual.
  const auto* panel = NumControls() > 0 ? dynamic_cast<const IPanelControl*>(GetControl(0)) : nullptr;
  return panel ? panel->Colour().Packed() & 0xFFFFFFu : 0;
}

// A shared image is tried only when wanted, on the editor thread and with a live window, since the
// server attaches it through this connection; Trapped is handed in so attach errors are caught.
std::unique_ptr<LICE_SysBitmap> IGraphicsX11::NewDrawBuffer(int width, int height) {
  if (shareWanted_ && OnEditorThread() && window_ && !windowGone_) {
    auto image = x11::SharedImage::Create(display_, visual_, width, height,
                                          [this](const std::function<void()>& fn) { return Trapped(fn); });
    if (image) return std::make_unique<x11::SharedDrawBuffer>(std::move(image));
    // Refused once, refused for this window.
    shareWanted_ = false;
  }
  return IGraphics::NewDrawBuffer(width, height);
}

// True exactly when the current buffer is the shared kind.
bool IGraphicsX11::SharesDrawBuffer() const { return dynamic_cast<x11::SharedDrawBuffer*>(DrawBuffer()); }

// Reports whether the server may still be reading the shared image: shmPending_ counts shared puts
// whose completion event has not yet come, and drawing into the image meanwhile could show a torn
// frame.
bool IGraphicsX11::SharedBusy() {
  if (shmPending_ <= 0) return false;
  // A server that never answers is not waited for past a few frames: at
  // worst one frame shows half old, half new.
  if (std::chrono::steady_clock::now() - shmSentAt_ < std::chrono::milliseconds(100)) return true;
  // After 100 ms without all completions the count is dropped, so the next paint proceeds.
  shmPending_ = 0;
  return false;
}

// Shared-memory completions are checked first, then the field's events; events for any other
// window are ignored.
void IGraphicsX11::HandleEvent(XEvent& event) {
  if (event.type == shmCompletion_) {
    if (shmPending_ > 0) --shmPending_;
    return;
  }
  if (field_ && event.xany.window == field_) {
    HandleFieldEvent(event);
    return;
  }
  if (event.xany.window != window_) return;
  switch (event.type) {
    // Exposed rectangles collect until the server reports count 0, then one paint covers their
    // union: (0,0,10,10) with count 1 then (20,0,30,10) with count 0 paints (0,0,30,10) once.
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      const IRect r{e.x, e.y, e.x + e.width, e.y + e.height};
      exposed_ = exposePending_ ? exposed_.Union(r) : r;
      exposePending_ = true;
      if (e.count == 0) {
        exposePending_ = false;
        PaintNow(exposed_);
      }
      break;
    }
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) {
        // The host destroyed its window and ours with it.
        windowGone_ = true;
        // The field window died with it, so the field state is cleared without CloseField, which
        // would send requests to destroyed windows; nothing is committed.
        field_ = 0;
        entryControl_ = nullptr;
        entryParam_ = nullptr;
        entryState_ = kEntryIdle;
      }
      break;
    case ButtonPress: {
      const XButtonEvent& b = event.xbutton;
      const IMouseState mouse = x11::MouseStateFor(b.state, b.button, true);
      const int steps = x11::WheelSteps(b.button);
      if (field_) {
        // A press on the editor ends the field: it cancels while the field
        // has the focus, and commits when the user already left it.
        if (steps != 0) {
          // A wheel step leaves a focused field open and cancels one the user has already left.
          if (entryState_ != kEntryFocused) entryState_ = kEntryCancel;
        } else if (b.button == Button1 || b.button == Button3) {
          // Only the left and right buttons end the field; other buttons leave it open.
          entryState_ = entryState_ == kEntryFocused ? kEntryCancel : kEntryCommit;
        }
        // No control saw this press, so none may see its release.
        if (steps == 0) swallowRelease_ = true;
        break;
      }
      if (steps != 0) {
        DispatchWheel(b.x, b.y, mouse, steps);
        break;
      }
      // Marks a press in progress: drags are dispatched only while it is set, and a leave during
      // it is postponed.
      captured_ = true;
      // A left press becomes either a double click or a mouse-down, never both; doubleClick_
      // judges it from the press time and position.
      if (b.button == Button1 && doubleClick_.Press(b.time, b.x, b.y)) {
        DispatchDoubleClick(b.x, b.y, mouse);
      } else {
        // Another button breaks a double-click sequence, so right then left does not count as one.
        if (b.button != Button1) doubleClick_.Reset();
        DispatchMouseDown(b.x, b.y, mouse);
      }
      break;
    }
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      // The release of the press that opened a field still ends that press.
      if (x11::WheelSteps(b.button) != 0) break;
      // The release of a press that only ended the text field is dropped once, so controls never
      // get a mouse-up without its mouse-down.
      if (swallowRelease_) {
        swallowRelease_ = false;
        break;
      }
      // b.state lists buttons as they were before this release, so the released one is masked out:
      // with left and right down and right released, left remains and capture holds.
      const unsigned int held = b.state & (Button1Mask | Button2Mask | Button3Mask);
      const unsigned int mine = b.button == Button1 ? Button1Mask : b.button == Button2 ? Button2Mask : Button3Mask;
      if ((held & ~mine) == 0) captured_ = false;
      DispatchMouseUp(b.x, b.y, x11::MouseStateFor(b.state, b.button, false));
      // A leave postponed during the capture is sent now, and only when the release lies outside
      // the editor's bounds.
      if (!captured_ && leavePending_) {
        leavePending_ = false;
        if (b.x < 0 || b.y < 0 || b.x >= Width() || b.y >= Height()) {
          DispatchMouseLeave();
          trackingLeave_ = false;
        }
      }
      break;
    }
    case MotionNotify: {
      // Only the latest position matters; older ones would make drags lag.
      while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &event)) {
      }
      const XMotionEvent& m = event.xmotion;
      // The latest position is kept even when the move is not dispatched.
      pointerX_ = m.x;
      pointerY_ = m.y;
      // While the field has the focus, no motion is dispatched, so hover beneath the field does
      // not change.
      if (field_ && entryState_ == kEntryFocused) break;
      const IMouseState mouse = x11::MouseStateFor(m.state, 0, false);
      if (mouse.left || mouse.right) {
        // Drags go only to presses that began in the editor, and never while a field is open.
        if (captured_ && !field_) DispatchMouseDrag(m.x, m.y, mouse);
      } else if (DispatchMouseOver(m.x, m.y, mouse)) {
        // Set when a control takes the hover, so a later LeaveNotify sends exactly one
        // mouse-leave.
        trackingLeave_ = true;
      }
      break;
    }
    case EnterNotify:
      leavePending_ = false;
      break;
    case LeaveNotify:
      // NotifyInferior means the pointer moved into a child window such as the field, still inside
      // the editor.
      if (event.xcrossing.detail == NotifyInferior) break;
      if (captured_) {
        // Windows tells of the leave only once the capture ends.
        leavePending_ = true;
      } else if (trackingLeave_) {
        trackingLeave_ = false;
        DispatchMouseLeave();
      }
      break;
    case KeyPress: {
      // While the field has the focus, a key reaching the main window is neither dispatched nor
      // forwarded.
      if (field_ && entryState_ == kEntryFocused) break;
      char bytes[8];
      KeySym symbol = NoSymbol;
      // XLookupString applies the event's modifier state when choosing the keysym.
      XLookupString(&event.xkey, bytes, sizeof bytes, &symbol, nullptr);
      const int key = x11::TranslateKey(symbol, event.xkey.state);
      // Keys the editor has no code for (key < 0) and keys no control took go to the host.
      if (key >= 0 && DispatchKeyDown(event.xkey.x, event.xkey.y, key)) break;
      ForwardKeyToHost(event.xkey);
      break;
    }
    case KeyRelease:
      // Releases never go to controls; every one goes to the host.
      ForwardKeyToHost(event.xkey);
      break;
    case ConfigureNotify:
      // Any configure, a move included, repaints everything at the next tick; the host area is
      // refitted only for this window's own event.
      repaintAll_ = true;
      if (event.xconfigure.window == window_) FitHostArea(event.xconfigure.width, event.xconfigure.height);
      break;
    case SelectionRequest:
      ServeSelection(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == atomClipboard_) ownsClipboard_ = false;
      break;
    default:
      break;
  }
}

// Keys the editor does not use belong to the host (transport, shortcuts).
void IGraphicsX11::ForwardKeyToHost(XKeyEvent key) {
  // Without a parent, or once the host's window is gone, there is nothing to send to; propagate is
  // set, so the server passes the key up to an ancestor that selects it.
  if (!parent_ || windowGone_) return;
  key.window = parent_;
  key.subwindow = None;
  // Trapped: a parent destroyed meanwhile only records an error.
  Trapped([&] {
    XSendEvent(display_, parent_, True, key.type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&key));
  });
}

// With a field open: a pending cancel or commit closes it and ends this tick; kEntryPainted
// returns to idle and skips painting; a focused field skips painting. Otherwise the timer hook, a
// deferred paint, a full repaint and the dirty controls follow in that order.
void IGraphicsX11::Tick() {
  if (field_) {
    if (entryState_ == kEntryCancel || entryState_ == kEntryCommit) {
      CloseField(entryState_ == kEntryCommit);
      return;
    }
    if (entryState_ == kEntryPainted) {
      // So under an unfocused field, a paint is followed by a tick without one.
      entryState_ = kEntryIdle;
      return;
    }
    // While the user types, nothing repaints beneath the field.
    if (entryState_ == kEntryFocused) return;
  }
  RunTimerHook();
  // A paint put off while the server was still reading the shared image is retried once it is
  // free.
  if (deferredPending_ && !SharedBusy()) {
    deferredPending_ = false;
    PaintNow(deferred_);
  }
  if (repaintAll_) {
    repaintAll_ = false;
    PaintNow({0, 0, Width(), Height()});
  }
  IRect area;
  if (CollectDirtyArea(area)) {
    PaintNow(area);
    // Marks that something was painted beneath an open field, for the next tick.
    if (field_) entryState_ = kEntryPainted;
  }
}

// While the server reads the shared image, the rect joins deferred_ instead: deferred (0,0,10,10)
// plus (5,5,20,20) becomes (0,0,20,20), painted by a later Tick.
void IGraphicsX11::PaintNow(const IRect& rect) {
  if (!window_ || windowGone_ || !DrawBuffer()) return;
  if (SharedBusy()) {
    deferred_ = deferredPending_ ? deferred_.Union(rect) : rect;
    deferredPending_ = true;
    return;
  }
  PaintDirty(rect);
}

// Called from drawing under the lock, so nothing is sent here. Up to blits_.size() rects are kept;
// a new one merges into the first it intersects, and once all slots are used it merges into the
// last. (0,0,10,10) then (5,5,15,15) leaves (0,0,15,15); a disjoint (50,50,60,60) takes a new
// slot.
bool IGraphicsX11::BlitToWindow(const IRect& rect) {
  // The pixels go to the server once the plug-in lock is released.
  if (!blitPending_) blitCount_ = 0;
  pendingBlit_ = blitPending_ ? pendingBlit_.Union(rect) : rect;
  blitPending_ = true;
  // A rect touching none of the recorded ones gets its own slot, so distant small changes are not
  // sent as one large area.
  for (int i = 0; i < blitCount_; ++i) {
    if (blits_[static_cast<std::size_t>(i)].Intersects(rect)) {
      blits_[static_cast<std::size_t>(i)] = blits_[static_cast<std::size_t>(i)].Union(rect);
      return true;
    }
  }
  if (blitCount_ < static_cast<int>(blits_.size())) {
    blits_[static_cast<std::size_t>(blitCount_++)] = rect;
  } else {
    blits_.back() = blits_.back().Union(rect);
  }
  return true;
}

// Clears blitPending_ first, so a batch that cannot be sent (no buffer, window gone, dead
// connection or wrong thread) is dropped; the next BlitToWindow then starts a fresh list.
void IGraphicsX11::FlushBlits() {
  if (!blitPending_) return;
  blitPending_ = false;
  LICE_SysBitmap* buffer = DrawBuffer();
  if (!buffer || !window_ || windowGone_ || ioDead_ || !OnEditorThread()) return;
  if (auto* shared = dynamic_cast<x11::SharedDrawBuffer*>(buffer)) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    for (int i = 0; i < blitCount_; ++i) {
      // Each rect is clipped to the buffer; each shared put raises shmPending_ and restarts
      // SharedBusy's 100 ms limit, and one GC serves the whole batch.
      const IRect r = blits_[static_cast<std::size_t>(i)].Intersection({0, 0, buffer->Width(), buffer->Height()});
      if (r.W() <= 0 || r.H() <= 0) continue;
      shared->Image().Put(window_, gc, r.L, r.T, r.W(), r.H());
      ++shmPending_;
      shmSentAt_ = std::chrono::steady_clock::now();
    }
    XFreeGC(display_, gc);
  } else {
    // A heap buffer is sent rect by rect from its pixels in the window's 24-bit visual.
    for (int i = 0; i < blitCount_; ++i) {
      x11::PutPixels(display_, window_, visual_, 24, buffer->Bits(), buffer->Width(), buffer->Height(),
                     buffer->RowSpan(), blits_[static_cast<std::size_t>(i)]);
    }
  }
  blitCount_ = 0;
  // Flushes so the pixels reach the server without waiting for the next request.
  XFlush(display_);
}

void IGraphicsX11::SetEditorSize(int width, int height) {
  // An unchanged size does nothing at all.
  if (width == Width() && height == Height()) return;
  // Off the window's thread its connection is not ours to use: a shared
  // buffer is dropped without a word to the server, which lets go of it
  // when the window closes.
  if (auto* shared = dynamic_cast<x11::SharedDrawBuffer*>(DrawBuffer()); shared && !OnEditorThread())
    shared->Image().Abandon();
  IGraphics::SetEditorSize(width, height);
  // Off the editor thread only the graphics core's size changes; the X window keeps its size.
  if (!OnEditorThread() || !window_ || windowGone_) return;
  // The host resizes its own window when told through the size-window call.
  Trapped([&] { XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height)); });
  // The whole editor is repainted at the next tick at its new size.
  repaintAll_ = true;
}

// --- the text field ---

void IGraphicsX11::ShowTextEntry(IControl* control, const ITextStyle& style, const IRect& rect, const char* text,
                                 IParameter* param) {
  // One field at a time: a request while one is open is ignored; the field is at least 8x8 pixels.
  if (!control || field_ || !OnEditorThread() || !window_ || windowGone_) return;
  const int w = std::max(rect.W(), 8), h = std::max(rect.H(), 8);
  bool ok = Trapped([&] {
    // The field's background is the style's entry colour, with no border.
    field_ = XCreateSimpleWindow(display_, window_, rect.L, rect.T, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 0, 0, style.entryBackground.Packed() & 0xFFFFFFu);
  });
  if (!ok || !field_) {
    field_ = 0;
    return;
  }
  // Its events reach HandleEvent through the shared connection and are routed by window id.
  XSelectInput(display_, field_, ExposureMask | KeyPressMask | FocusChangeMask | ButtonPressMask);
  fieldRect_ = {rect.L, rect.T, rect.L + w, rect.T + h};
  entryControl_ = control;
  entryParam_ = param;
  entryStyle_ = style;
  entryText_.clear();
  // The starting text is cut to the control's limit in characters; a limit of 0 or less means
  // none. Limit 3 and "12345" give "123".
  const int limit = control->TextEntryLimit();
  for (char32_t c : utf8::Decode(text ? text : "")) {
    if (limit > 0 && static_cast<int>(utf8::Count(entryText_)) >= limit) break;
    utf8::Append(entryText_, c);
  }
  // caret_ is a byte offset into the UTF-8 text; starting with everything selected makes the first
  // typed character replace it.
  caret_ = entryText_.size();
  allSelected_ = true;
  entryState_ = kEntryIdle;
  int revert = 0;
  // Remembers who had the focus, for CloseField to give it back.
  XGetInputFocus(display_, &previousFocus_, &revert);
  XMapRaised(display_, field_);
  // The field must be viewable before it can take the focus.
  XSync(display_, False);
  // Trapped because focusing a window that is not viewable is an X error; RevertToParent hands the
  // focus to the editor window if the field is destroyed while focused.
  Trapped([&] { XSetInputFocus(display_, field_, RevertToParent, CurrentTime); });
}

// Only marks the field; it closes at the next Tick.
void IGraphicsX11::CancelTextEntry() {
  if (field_) entryState_ = kEntryCancel;
}

// The state is copied and cleared before any request or commit, so CommitEntryText and anything it
// calls see no open field.
void IGraphicsX11::CloseField(bool commit) {
  if (!field_) return;
  IControl* control = entryControl_;
  IParameter* param = entryParam_;
  const std::string text = entryText_;
  const Window field = field_;
  field_ = 0;
  entryControl_ = nullptr;
  entryParam_ = nullptr;
  entryState_ = kEntryIdle;
  // Without a connection or window nothing is sent; the field went with them.
  if (!ioDead_ && !windowGone_) {
    Trapped([&] {
      XDestroyWindow(display_, field);
      // The focus goes back where it was, if that window still exists.
      if (previousFocus_ != None && previousFocus_ != PointerRoot) {
        XSetInputFocus(display_, previousFocus_, RevertToParent, CurrentTime);
      }
    });
  }
  previousFocus_ = 0;
  // Repaints the area the field covered at the next tick.
  repaintAll_ = true;
  // The commit comes after the field is gone, with the copied text.
  if (commit) CommitEntryText(control, param, text);
  // The field lay over the control: its hover ends with the field.
  DispatchMouseLeave();
}

// Events for the field window, routed here from HandleEvent.
void IGraphicsX11::HandleFieldEvent(XEvent& event) {
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) DrawField();
      break;
    case FocusIn:
      // Focus arriving normally or during a grab makes an idle or painted field focused; a pending
      // cancel or commit is not overridden.
      if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
        if (entryState_ == kEntryIdle || entryState_ == kEntryPainted) entryState_ = kEntryFocused;
      }
      break;
    case FocusOut:
      // A grab (a menu elsewhere) is not the user leaving the field.
      if (event.xfocus.mode == NotifyNormal && entryState_ == kEntryFocused) entryState_ = kEntryCommit;
      break;
    case KeyPress:
      FieldKey(event.xkey);
      break;
    case ButtonPress:
      // A click inside the field only moves the caret to the end.
      allSelected_ = false;
      caret_ = entryText_.size();
      DrawField();
      break;
    default:
      break;
  }
}

// Edits entryText_ and caret_, which always sits at a character boundary, then redraws. Enter and
// Escape only set the state and return without a redraw; the field closes at the next Tick.
void IGraphicsX11::FieldKey(XKeyEvent& key) {
  char bytes[16] = {};
  KeySym symbol = NoSymbol;
  // One byte is held back, so bytes stays zero-terminated.
  const int length = XLookupString(&key, bytes, sizeof bytes - 1, &symbol, nullptr);
  // With everything selected, Backspace and Delete clear the whole text instead of one character.
  const auto eraseSelection = [this] {
    if (!allSelected_) return false;
    entryText_.clear();
    caret_ = 0;
    allSelected_ = false;
    return true;
  };
  // Every inserted character passes EntryAccepts first. The selection is cleared before the limit
  // check, so typing over a selected full text still replaces it: limit 3, "123" selected, typing
  // 4 gives "4".
  const auto insert = [this](char32_t c) {
    if (!IGraphics::EntryAccepts(entryControl_, entryParam_, c)) return;
    const int limit = entryControl_ ? entryControl_->TextEntryLimit() : 0;
    if (allSelected_) {
      entryText_.clear();
      caret_ = 0;
      allSelected_ = false;
    }
    if (limit > 0 && static_cast<int>(utf8::Count(entryText_)) >= limit) return;
    const std::string encoded = utf8::Encode(c);
    entryText_.insert(caret_, encoded);
    caret_ += encoded.size();
  };
  switch (symbol) {
    case XK_Return:
    case XK_KP_Enter:
      entryState_ = kEntryCommit;
      return;
    case XK_Escape:
      entryState_ = kEntryCancel;
      return;
    case XK_BackSpace:
      if (!eraseSelection() && caret_ > 0) {
        // Steps back to the start of the previous UTF-8 character, so a multi-byte character is
        // removed whole.
        const std::size_t from = utf8::PreviousStart(entryText_, caret_);
        entryText_.erase(from, caret_ - from);
        caret_ = from;
      }
      break;
    case XK_Delete:
    case XK_KP_Delete:
      if (!eraseSelection() && caret_ < entryText_.size()) {
        entryText_.erase(caret_, utf8::NextStart(entryText_, caret_) - caret_);
      }
      break;
    case XK_Left:
    case XK_KP_Left:
      // With everything selected, Left goes to the start and Right to the end.
      caret_ = allSelected_ ? 0 : utf8::PreviousStart(entryText_, caret_);
      allSelected_ = false;
      break;
    case XK_Right:
    case XK_KP_Right:
      caret_ = allSelected_ ? entryText_.size() : utf8::NextStart(entryText_, caret_);
      allSelected_ = false;
      break;
    case XK_Home:
    case XK_KP_Home:
      caret_ = 0;
      allSelected_ = false;
      break;
    case XK_End:
    case XK_KP_End:
      caret_ = entryText_.size();
      allSelected_ = false;
      break;
    default:
      // Control combinations other than V and A change nothing and insert nothing.
      if (key.state & ControlMask) {
        if (symbol == XK_v || symbol == XK_V) {
          std::string pasted;
          if (ClipboardText(pasted)) {
            for (char32_t c : utf8::Decode(pasted)) {
              // Pasted control characters such as newlines and tabs are skipped; the rest pass
              // insert's filter and limit.
              if (c >= 0x20) insert(c);
            }
          }
        } else if (symbol == XK_a || symbol == XK_A) {
          allSelected_ = true;
        }
        break;
      }
      if (const char32_t c = CharacterOf(symbol, bytes, length)) insert(c);
      break;
  }
  DrawField();
}

// Redraws the whole field each time: cairo draws into an image of the field's size, which is then
// copied to the field window.
void IGraphicsX11::DrawField() {
  if (!field_ || ioDead_) return;
  const int w = fieldRect_.W(), h = fieldRect_.H();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  const IColour& bg = entryStyle_.entryBackground;
  const IColour& fg = entryStyle_.entryForeground;
  cairo_set_source_rgb(cr, bg.R / 255.0, bg.G / 255.0, bg.B / 255.0);
  cairo_paint(cr);
  // The editor canvas's font when it has one, otherwise a generic sans-serif face.
  if (ycairo_canvas* canvas = Canvas(); canvas && canvas->FontFace()) {
    cairo_set_font_face(cr, canvas->FontFace());
  } else {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  // The font size is at least 6.
  cairo_set_font_size(cr, std::max(entryStyle_.size, 6));
  cairo_text_extents_t all{}, before{};
  cairo_text_extents(cr, entryText_.c_str(), &all);
  // caret_ is a byte offset, so the text before it measures the caret's x position.
  const std::string head = entryText_.substr(0, caret_);
  cairo_text_extents(cr, head.c_str(), &before);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  const double pad = 2.0;
  double x = pad;
  // Left alignment keeps the 2-pixel pad; centre and right use the full text width.
  if (entryStyle_.align == ITextStyle::kCentre) x = (w - all.x_advance) / 2.0;
  if (entryStyle_.align == ITextStyle::kRight) x = w - pad - all.x_advance;
  // Keep the caret in view when the text is wider than the field.
  const double caretX = x + before.x_advance;
  // A field 50 wide with left-aligned text 80 wide and the caret at the end: x = 2, caretX = 82,
  // so x moves left by 34 to -32 and the caret sits at 48.
  if (caretX > w - pad) x -= caretX - (w - pad);
  if (x + before.x_advance < pad) x = pad - before.x_advance;
  // Centres the font's ascent-to-descent box vertically.
  const double baseline = (h + font.ascent - font.descent) / 2.0;
  // Selected text is shown white on a blue band the width of the text.
  if (allSelected_ && !entryText_.empty()) {
    cairo_set_source_rgb(cr, 0.2, 0.45, 0.85);
    cairo_rectangle(cr, x, (h - font.height) / 2.0, all.x_advance, font.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
  } else {
    cairo_set_source_rgb(cr, fg.R / 255.0, fg.G / 255.0, fg.B / 255.0);
  }
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, entryText_.c_str());
  // No caret shows while everything is selected; the +0.5 places the 1-pixel line on a pixel
  // centre.
  if (!allSelected_) {
    cairo_set_source_rgb(cr, fg.R / 255.0, fg.G / 255.0, fg.B / 255.0);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, std::floor(x + before.x_advance) + 0.5, (h - font.height) / 2.0);
    cairo_rel_line_to(cr, 0, font.height);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  // Pending drawing reaches the pixel data first; RGB24 uses 4 bytes a pixel, so the stride
  // divided by 4 is the row length in pixels.
  cairo_surface_flush(surface);
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  x11::PutPixels(display_, field_, visual_, 24, pixels, w, h, cairo_image_surface_get_stride(surface) / 4,
                 {0, 0, w, h});
  cairo_surface_destroy(surface);
  XFlush(display_);
}

// --- modal services ---

x11::ModalContext IGraphicsX11::MakeModalContext() {
  // Gathers what the modal helpers need: the connection, the editor window, its top-level owner,
  // the font, and callbacks back into the editor.
  x11::ModalContext context;
  context.display = display_;
  context.editor = window_;
  Window root = 0, parent = window_, top = window_;
  Window* children = nullptr;
  unsigned int count = 0;
  // The top-level ancestor owns dialogs, so window managers keep them above it.
  while (parent && !windowGone_) {
    // Climbs to the child of the root; owner is 0 when the editor window is itself top-level or
    // the host destroyed it.
    top = parent;
    if (!XQueryTree(display_, top, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
  }
  context.owner = top != window_ ? top : 0;
  context.font = Canvas() ? Canvas()->FontFace() : nullptr;
  context.scale = 1.0;
  // Events that arrive for the editor while the modal loop runs come back here.
  context.forward = [this](XEvent& event) { HandleModalForward(event); };
  // Keeps painting going during the modal; the lock is held only around Tick, since LockSuspension
  // released the outer holds.
  context.tick = [this] {
    {
      ControlsHold lock(*this);
      Tick();
    }
    FlushBlits();
  };
  return context;
}

// While a modal window is up the editor repaints and serves the clipboard,
// but takes no input.
void IGraphicsX11::HandleModalForward(XEvent& event) {
  // Only events for the editor or its field are considered, and input events are dropped.
  if (event.xany.window != window_ && !(field_ && event.xany.window == field_)) return;
  switch (event.type) {
    case Expose:
    case DestroyNotify:
    case SelectionRequest:
    case SelectionClear:
    case ConfigureNotify: {
      {
        ControlsHold lock(*this);
        HandleEvent(event);
      }
      FlushBlits();
      break;
    }
    default:
      break;
  }
}

int IGraphicsX11::ShowAlert(const char* text, const char* caption, int type) {
  // Without a window or off the editor thread, no box is shown and the answer is No, Cancel or OK
  // by the box's type.
  if (!OnEditorThread() || !window_ || windowGone_) {
    // Nobody can answer: the careful choice of each box.
    return type == kAlertTypeYesNo ? kAlertNo : type == kAlertTypeOkCancel ? kAlertCancel : kAlertOk;
  }
  x11::ModalContext context = MakeModalContext();
  // Held until return, so the lock is free for the whole wait and for the lines after it.
  LockSuspension unlocked(*this);
  const int answer = x11::RunMessageBox(context, text ? text : "", caption ? caption : "", type);
  // The press that opened the box had its release taken by the box, so the controls' press is
  // ended here.
  EndInterruptedPress();
  ResetPointerState();
  return answer;
}

IMenu* IGraphicsX11::ShowPopupMenu(IMenu& menu, const IRect& rect) {
  if (!OnEditorThread() || !window_ || windowGone_) return nullptr;
  int x = 0, y = 0;
  Window child = 0;
  // The menu opens at the rect's bottom-left corner, in root window coordinates.
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), rect.L, rect.B, &x, &y, &child);
  x11::ModalContext context = MakeModalContext();
  IMenu* chosen = nullptr;
  {
    LockSuspension unlocked(*this);
    chosen = x11::RunPopupMenu(context, menu, x, y);
  }
  // The menu took the release of the press that opened it.
  EndInterruptedPress();
  ResetPointerState();
  // The whole editor repaints at the next tick after the menu.
  repaintAll_ = true;
  return chosen;
}

void IGraphicsX11::AskForFile(std::string& path, int action, std::string& directory, const char* extensions) {
  if (!OnEditorThread() || !window_ || windowGone_) {
    path.clear();
    return;
  }
  x11::ModalContext context = MakeModalContext();
  LockSuspension unlocked(*this);
  // The desktop folder goes to the dialog along with the caller's directory.
  x11::AskForFile(context, path, action, directory, extensions ? extensions : "", paths::DesktopFolder());
  EndInterruptedPress();
  ResetPointerState();
}

void IGraphicsX11::AskForFolder(std::string& path, const char* title) {
  if (!OnEditorThread() || !window_ || windowGone_) {
    path.clear();
    return;
  }
  x11::ModalContext context = MakeModalContext();
  LockSuspension unlocked(*this);
  x11::AskForFolder(context, path, title ? title : "");
  EndInterruptedPress();
  ResetPointerState();
}

bool IGraphicsX11::AskForColour(IColour& colour, const char* title) {
  if (!OnEditorThread() || !window_ || windowGone_) return false;
  x11::ModalContext context = MakeModalContext();
  LockSuspension unlocked(*this);
  const bool chosen = x11::AskForColour(context, colour, title ? title : "");
  EndInterruptedPress();
  ResetPointerState();
  return chosen;
}

bool IGraphicsX11::OpenWebPage(const char* url, const char* caption, const char* confirmText,
                               const char* errorText) {
  // An empty or null URL opens nothing.
  if (!url || !*url) return false;
  // Any answer but Yes stops here; off the editor thread ShowAlert answers No, so a confirmed open
  // never proceeds there.
  if (confirmText && ShowAlert(confirmText, caption, kAlertTypeYesNo) != kAlertYes) return false;
  const std::string opener = ResolveInPath("xdg-open");
  // True once xdg-open has been started, whatever it then does with the URL.
  if (!opener.empty() && SpawnDetached(opener, url)) return true;
  const std::string fallback = opener.empty()
                                   ? std::string("Cannot open ") + url + ": xdg-open is not installed."
                                   : std::string("Cannot open ") + url + ".";
  // The caller's error text wins over the built message.
  ShowAlert(errorText ? errorText : fallback.c_str(), caption, kAlertTypeOk);
  return false;
}

// --- clipboard ---

bool IGraphicsX11::SetClipboardText(const char* text) {
  // The text is kept to serve other clients on request; XSetSelectionOwner reports no failure, so
  // ownership is read back.
  if (!text || !OnEditorThread() || !window_ || windowGone_) return false;
  clipboard_ = text;
  XSetSelectionOwner(display_, atomClipboard_, window_, CurrentTime);
  ownsClipboard_ = XGetSelectionOwner(display_, atomClipboard_) == window_;
  return ownsClipboard_;
}

// Answers another client's clipboard request by writing the property and sending SelectionNotify;
// a reply property of None means refusal, given when not the owner, for another selection, or for
// an unknown target.
void IGraphicsX11::ServeSelection(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Old clients name no property; the target then stands for it.
  const Atom property = request.property != None ? request.property : request.target;
  reply.property = None;
  if (ownsClipboard_ && request.selection == atomClipboard_) {
    if (request.target == atomTargets_) {
      // TARGETS lists the four targets served here.
      const Atom targets[] = {atomTargets_, atomUtf8_, XA_STRING, atomText_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 4);
      reply.property = property;
    } else if (request.target == atomUtf8_ || request.target == XA_STRING || request.target == atomText_) {
      // TEXT is answered with type UTF8_STRING; STRING receives the same UTF-8 bytes.
      XChangeProperty(display_, request.requestor, property, request.target == atomText_ ? atomUtf8_ : request.target,
                      8, PropModeReplace, reinterpret_cast<const unsigned char*>(clipboard_.data()),
                      static_cast<int>(clipboard_.size()));
      reply.property = property;
    }
  }
  // An empty event mask sends the reply to the requestor directly; trapped in case the requestor
  // has gone.
  Trapped([&] { XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply)); });
}

// Clears text first, so every false return leaves it empty.
bool IGraphicsX11::ClipboardText(std::string& text) {
  text.clear();
  if (!OnEditorThread() || !window_ || windowGone_) return false;
  // Own text is read locally: a request would have to be served by this same thread, which only
  // waits here for SelectionNotify.
  if (ownsClipboard_) {
    text = clipboard_;
    return true;
  }
  if (XGetSelectionOwner(display_, atomClipboard_) == None) return false;
  // An old transfer property is deleted so earlier data is not read as the answer.
  XDeleteProperty(display_, window_, atomTransfer_);
  XConvertSelection(display_, atomClipboard_, atomUtf8_, atomTransfer_, window_, CurrentTime);
  XFlush(display_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
  XEvent event;
  bool answered = false;
  // Waits up to kClipboardWaitMs; other events stay queued for the next Idle.
  while (!ioDead_ && std::chrono::steady_clock::now() < deadline) {
    if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
      answered = true;
      break;
    }
    // Sleeps up to 10 ms or until the server sends data, then checks again.
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, 10);
  }
  if (!answered || event.xselection.property == None) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Texts beyond 1 MB (and incremental transfers) are not preset texts.
  if (XGetWindowProperty(display_, window_, atomTransfer_, 0, 1 << 18, True, AnyPropertyType, &type, &format,
                         &items, &remaining, &data) != Success) {
    return false;
  }
  // A partial read, an incremental transfer or a format other than 8 bits gives false.
  const bool usable = data && format == 8 && type != atomIncr_ && remaining == 0;
  if (usable) text.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return usable;
}

// --- geometry, scale, cursor ---

void IGraphicsX11::WindowRect(IRect& rect) {
  // The editor window in root coordinates; an empty rect off the editor thread or without a
  // window.
  rect = {};
  if (!OnEditorThread() || !window_ || windowGone_) return;
  int x = 0, y = 0;
  Window child = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, window_, &a)) return;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  rect = {x, y, x + a.width, y + a.height};
}

// The top-level window holding the editor, or the editor itself when it has no owner.
void IGraphicsX11::TopWindowRect(IRect& rect) {
  rect = {};
  if (!OnEditorThread() || !window_ || windowGone_) return;
  const x11::ModalContext context = MakeModalContext();
  const Window top = context.owner ? context.owner : window_;
  int x = 0, y = 0;
  Window child = 0;
  XWindowAttributes a{};
  if (!Trapped([&] { XGetWindowAttributes(display_, top, &a); })) return;
  XTranslateCoordinates(display_, top, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  rect = {x, y, x + a.width, y + a.height};
}

// Off the editor thread a temporary connection is opened, and the caller must close it when
// temporary is set; null when no connection can be made.
Display* IGraphicsX11::QueryDisplay(bool& temporary) {
  temporary = false;
  if (OnEditorThread()) return display_;
  temporary = true;
  return XOpenDisplay(nullptr);
}

// Falls back to the editor's size without a connection and to the screen size without
// _NET_WORKAREA; otherwise the first four values are used: 0, 32, 1920, 1048 give
// (0,32,1920,1080).
void IGraphicsX11::WorkArea(IRect& rect) {
  rect = {0, 0, Width(), Height()};
  bool temporary = false;
  Display* d = QueryDisplay(temporary);
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  rect = {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom workArea = XInternAtom(d, "_NET_WORKAREA", False);
  if (XGetWindowProperty(d, root, workArea, 0, 4, False, XA_CARDINAL, &type, &format, &items, &remaining,
                         &data) == Success &&
      data && format == 32 && items >= 4) {
    // Format 32 properties arrive as longs.
    const auto* v = reinterpret_cast<const long*>(data);
    // An entry with zero width or height is ignored and the screen size stays.
    if (v[2] > 0 && v[3] > 0) {
      rect = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
              static_cast<int>(v[1] + v[3])};
    }
  }
  if (data) XFree(data);
  if (temporary) XCloseDisplay(d);
}

// The scale comes from the Xft.dpi resource: 144 dpi gives 1.5.
double IGraphicsX11::ScreenScale() {
  bool temporary = false;
  Display* d = QueryDisplay(temporary);
  if (!d) return 1.0;
  double scale = 1.0;
  if (const char* resources = XResourceManagerString(d)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const double dpi = std::atof(value.addr);
        // Values outside 24 to 960 dpi are ignored and the scale stays 1.0.
        if (dpi >= 24.0 && dpi <= 960.0) scale = dpi / 96.0;
      }
      XrmDestroyDatabase(db);
    }
  }
  if (temporary) XCloseDisplay(d);
  return scale;
}

// The kind is stored even when it cannot be applied, so ShowCursor can restore it later.
void IGraphicsX11::SetCursorShape(int kind) {
  cursorKind_ = kind;
  if (!OnEditorThread() || !window_ || windowGone_ || cursorHidden_) return;
  auto it = cursors_.find(kind);
  // Font cursors are made on first use of a kind and cached until DestroyEditorWindow frees them.
  if (it == cursors_.end()) it = cursors_.emplace(kind, XCreateFontCursor(display_, CursorShapeFor(kind))).first;
  XDefineCursor(display_, window_, it->second);
  XFlush(display_);
}

void IGraphicsX11::HideCursor() {
  if (cursorHidden_ || !OnEditorThread() || !window_ || windowGone_) return;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  // The pointer's root position is saved for ShowCursor to return to.
  XQueryPointer(display_, window_, &root, &child, &hiddenRootX_, &hiddenRootY_, &wx, &wy, &mask);
  if (!blankCursor_) {
    // A 1x1 bitmap with its bit clear serves as both image and mask, giving an invisible cursor;
    // it is made once per window.
    static const char empty[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(display_, window_, empty, 1, 1);
    XColor black{};
    blankCursor_ = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display_, pixmap);
  }
  XDefineCursor(display_, window_, blankCursor_);
  XFlush(display_);
  cursorHidden_ = true;
}

void IGraphicsX11::ShowCursor() {
  // The hidden flag is cleared even off the editor thread, where the pointer is not moved.
  if (!cursorHidden_) return;
  cursorHidden_ = false;
  if (!OnEditorThread() || !window_ || windowGone_) return;
  // A knob dragged with the cursor hidden gives the pointer back where it was.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, hiddenRootX_, hiddenRootY_);
  SetCursorShape(cursorKind_);
}

// --- folders and resources ---

void IGraphicsX11::HostDirectory(std::string& path) { path = paths::HostFolder(); }
void IGraphicsX11::PluginDirectory(std::string& path) { path = paths::PluginFolder(); }
void IGraphicsX11::DesktopDirectory(std::string& path) { path = paths::DesktopFolder(); }
void IGraphicsX11::DocumentsDirectory(std::string& path) { path = paths::DocumentsFolder(); }
void IGraphicsX11::AppDataDirectory(std::string& path, bool allUsers) { path = paths::AppDataFolder(allUsers); }

// Bitmaps come from PNGs embedded in the plug-in, by id and name.
std::unique_ptr<LICE_MemBitmap> IGraphicsX11::LoadResourceBitmap(int resourceId, const char* name) {
  return LoadEmbeddedPng(resourceId, name);
}

// Builds the graphics and canvas pair; the graphics object only borrows the canvas, so
// parts.canvas must live as long as parts.graphics draws.
EditorParts MakeEditor(IPlugBase* plug, int width, int height, int frameRate) {
  EditorParts parts;
  auto graphics = std::make_unique<IGraphicsX11>(plug, width, height, frameRate);
  parts.canvas = std::make_unique<ycairo_canvas>(plug);
  // The font path is relative, so which file it names depends on how LoadFont resolves it.
  parts.canvas->LoadFont("resources/Ubuntu-R.ttf");
  graphics->SetCanvas(parts.canvas.get());
  parts.graphics = std::move(graphics);
  return parts;
}

}  // namespace tessaro
