/*
 * Hosts the editor in a Win32 child window. CreateEditorWindow registers a window class shared by
 * all open editors and creates the window; WindowProc then passes each message, under the controls
 * lock, to HandleMessage, which turns mouse, key, paint and timer messages into IGraphics dispatch
 * calls. A redraw timer drives Tick, which collects the dirty area, invalidates it and paints from
 * the drawing buffer through Blit. A text entry is a subclassed edit control laid over a control;
 * its messages only set entryState_, and Tick later closes it with or without a commit. Menus,
 * message boxes and file, folder and colour dialogs run their modal loops with the controls lock
 * released by LockSuspension, then call AfterModal.
 */
#include "editor/win32/IGraphicsWin.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/IPlugBase.h"
#include "core/WideText.h"
#include "editor/IControl.h"
#include "editor/PlatformPaths.h"

namespace tessaro {
namespace {

constexpr UINT_PTR kRedrawTimer = 2;
// Child-window id given to the edit control that ShowTextEntry creates.
constexpr int kFieldId = 99;
const char kWindowClass[] = "IPlugWndClass";

// Touched only on the user-interface thread.
int gOpenWindows = 0;

// Finds the module that holds this code by asking which module contains the address of a local
// static, so a plug-in DLL gets its own handle rather than the host executable's. The refcount
// flag means no matching FreeLibrary is needed.
HMODULE ThisModule() {
  static const int anchor = 0;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&anchor), &module);
  return module;
}

// Builds the editor's mouse state from a mouse message's key flags; Alt is not among those flags,
// so it is read from the live keyboard state instead.
IMouseState MouseState(WPARAM keys) {
  IMouseState mouse;
  mouse.left = (keys & MK_LBUTTON) != 0;
  mouse.right = (keys & MK_RBUTTON) != 0;
  mouse.shift = (keys & MK_SHIFT) != 0;
  mouse.control = (keys & MK_CONTROL) != 0;
  mouse.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  return mouse;
}

// Only the R, G and B channels are used, each narrowed to a byte; alpha is dropped because GDI
// colours have none.
COLORREF ColourRef(const IColour& c) {
  return RGB(static_cast<BYTE>(c.R), static_cast<BYTE>(c.G), static_cast<BYTE>(c.B));
}

// The native menu for one IMenu and, depth first, its submenus. Each menu
// owns a block of command ids, one per item, taken before its submenus'.
// Ids start at 1: TrackPopupMenu answers 0 for "nothing chosen".
struct MenuBlock {
  IMenu* menu;
  UINT first;
};

HMENU BuildMenu(IMenu& menu, UINT& next, std::vector<MenuBlock>& blocks) {
  HMENU native = CreatePopupMenu();
  const UINT first = next;
  next += static_cast<UINT>(menu.NumItems());
  blocks.push_back({&menu, first});
  for (int i = 0; i < menu.NumItems(); ++i) {
    IMenuItem& item = menu.items[static_cast<std::size_t>(i)];
    const std::wstring label = wide::FromUtf8(menu.ItemLabel(i));
    if (item.flags & IMenuItem::kSeparator) {
      AppendMenuW(native, MF_SEPARATOR, 0, nullptr);
    } else if (item.submenu) {
      HMENU sub = BuildMenu(*item.submenu, next, blocks);
      AppendMenuW(native, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), label.c_str());
    } else {
      UINT flags = MF_STRING;
      if (item.flags & IMenuItem::kGreyed) flags |= MF_GRAYED;
      if (item.flags & IMenuItem::kDisabled) flags |= MF_DISABLED;
      if (item.flags & IMenuItem::kChecked) flags |= MF_CHECKED;
      AppendMenuW(native, flags, first + static_cast<UINT>(i), label.c_str());
    }
  }
  return native;
}

// Hook for the colour dialog: on WM_INITDIALOG it sets the title passed through lCustData.
// Returning 0 lets the dialog's default handling continue.
UINT_PTR CALLBACK ColourHook(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* choose = reinterpret_cast<const CHOOSECOLORW*>(lParam);
    if (choose && choose->lCustData) SetWindowTextW(dialog, reinterpret_cast<const wchar_t*>(choose->lCustData));
  }
  return 0;
}

}  // namespace

// --- the editor lock around each message ---

class IGraphicsWin::ControlsHold {
 public:
  // Each hold raises lockDepth_, so a LockSuspension started inside nested message handling knows
  // how many times the lock must be released.
  explicit ControlsHold(IGraphicsWin& g) : g_(g) {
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
  IGraphicsWin& g_;
};

// While a modal loop waits for the user, a host closing the editor from
// another thread must not wait on the lock this thread's message handling
// holds.
class IGraphicsWin::LockSuspension {
 public:
  // Releases the lock as many times as the current holds took it, then takes it back the same
  // number of times on destruction and restores the depth. Outside any message handling the depth
  // is 0 and nothing is released.
  explicit LockSuspension(IGraphicsWin& g) : g_(g), depth_(g.lockDepth_) {
    for (int i = 0; i < depth_; ++i) g_.UnlockControls();
    g_.lockDepth_ = 0;
  }
  ~LockSuspension() {
    for (int i = 0; i < depth_; ++i) g_.LockControls();
    g_.lockDepth_ = depth_;
  }
  LockSuspension(const LockSuspension&) = delete;
  LockSuspension& operator=(const LockSuspension&) = delete;

 private:
  IGraphicsWin& g_;
  int depth_;
};

IGraphicsWin::IGraphicsWin(IPlugBase* plug, int width, int height, int frameRate)
    : IGraphics(plug, width, height, frameRate) {}

// Only tears down a window that is still open; a window that the host has already destroyed was
// cleared in WM_NCDESTROY.
IGraphicsWin::~IGraphicsWin() {
  if (window_) DestroyEditorWindow();
}

// Milliseconds between redraw ticks. A rate of 0 or less is treated as 30 fps (33 ms). Anything
// shorter than 20 ms is set to 15: 60 fps gives 16 and becomes 15, while 50 fps gives exactly 20
// and stays 20.
int IGraphicsWin::TimerIntervalMs(int framesPerSecond) {
  const int rate = framesPerSecond > 0 ? framesPerSecond : 30;
  const int ms = 1000 / rate;
  return ms < 20 ? 15 : ms;
}

// Maps virtual keys to the editor's key codes, with digits and letters taken as offsets from their
// first code ('C' gives kKeyLetterA + 2). Any other key gives -1, and HandleMessage passes such
// keys on to the host.
int IGraphicsWin::TranslateKey(WPARAM key) {
  if (key == VK_SPACE) return kKeySpace;
  if (key == VK_UP) return kKeyUp;
  if (key == VK_DOWN) return kKeyDown;
  if (key == VK_LEFT) return kKeyLeft;
  if (key == VK_RIGHT) return kKeyRight;
  if (key >= '0' && key <= '9') return kKeyDigit0 + static_cast<int>(key - '0');
  if (key >= 'A' && key <= 'Z') return kKeyLetterA + static_cast<int>(key - 'A');
  if (key == VK_BACK) return kKeyBackspace;
  if (key == VK_DELETE) return kKeyDelete;
  if (key == VK_SHIFT) return kKeyShift;
  if (key == VK_CONTROL) return kKeyControl;
  return -1;
}

// --- opening and closing ---

void* IGraphicsWin::CreateEditorWindow(void* parent) {
  HWND parentWindow = static_cast<HWND>(parent);
  if (!parentWindow || !IsWindow(parentWindow)) return nullptr;
  // When the window already exists, its place and size in the parent's coordinates are kept for
  // the new window before the old one is destroyed, so reopening under a new parent keeps the
  // layout.
  int x = 0, y = 0, w = Width(), h = Height();
  if (window_) {
    RECT r{};
    GetWindowRect(window_, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(window_), reinterpret_cast<POINT*>(&r), 2);
    x = r.left;
    y = r.top;
    w = r.right - r.left;
    h = r.bottom - r.top;
    DestroyEditorWindow();
  }
  parent_ = parentWindow;
  HMODULE module = ThisModule();
  // The class is registered only for the first window; the counter is raised before creation and
  // lowered again if creation fails, so a failed attempt leaves the class unregistered.
  if (gOpenWindows == 0) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &IGraphicsWin::WindowProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
  }
  ++gOpenWindows;
  // Passing this as the creation parameter lets WindowProc bind the window to the instance in
  // WM_NCCREATE, before any other message reaches it.
  HWND window = CreateWindowExA(0, kWindowClass, "IPlug", WS_CHILD | WS_VISIBLE, x, y, w, h, parentWindow, nullptr,
                                module, this);
  if (!window) {
    if (--gOpenWindows == 0) UnregisterClassA(kWindowClass, module);
    return nullptr;
  }
  window_ = window;
  MainWindow();  // remembers the host's main window class
  trackingLeave_ = false;
  NotifyWindowOpened();
  return window_;
}

// The order matters here. The open field is closed without a commit, listeners are told while
// window_ is still set, and window_ is cleared before DestroyWindow so the WM_NCDESTROY branch
// does not repeat the cleanup or lower the counter a second time. A hidden cursor is shown again
// so it is not left invisible.
void IGraphicsWin::DestroyEditorWindow() {
  if (!window_) return;
  if (field_) CloseField(false);
  NotifyWindowClosing();
  HWND window = window_;
  window_ = nullptr;  // WM_NCDESTROY then finds nothing left to do
  KillTimer(window, kRedrawTimer);
  DestroyWindow(window);
  if (--gOpenWindows == 0) UnregisterClassA(kWindowClass, ThisModule());
  if (cursorHidden_) ShowCursor();
}

LRESULT CALLBACK IGraphicsWin::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before the instance pointer is stored. It stores the pointer and starts the
  // redraw timer at the interval worked out from the current frame rate.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* self = static_cast<IGraphicsWin*>(create->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->timerMs_ = TimerIntervalMs(self->FrameRate());
    SetTimer(window, kRedrawTimer, static_cast<UINT>(self->timerMs_), nullptr);
    return DefWindowProcA(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<IGraphicsWin*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  // When window_ still names this window here, the host destroyed the window without going through
  // DestroyEditorWindow, so this branch resets the window and entry state and the shared counter
  // itself, holding the controls lock.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    if (self->window_ == window) {
      // The host destroyed its window, and ours with it.
      ControlsHold lock(*self);
      self->NotifyWindowClosing();
      self->window_ = nullptr;
      self->field_ = nullptr;
      self->entryControl_ = nullptr;
      self->entryParam_ = nullptr;
      self->entryState_ = kEntryIdle;
      if (--gOpenWindows == 0) UnregisterClassA(kWindowClass, ThisModule());
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
  // Messages for any window other than the current one, such as a window being replaced, get
  // default handling only.
  if (window != self->window_) return DefWindowProcA(window, message, wParam, lParam);
  ControlsHold lock(*self);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT IGraphicsWin::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = window_;
  // While the user types in the field, the editor only hears presses, and
  // those close the field unread.
  if (field_ && entryState_ == kEntryFocused) {
    switch (message) {
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        entryState_ = kEntryCancel;
        return 0;
      case WM_PAINT:
      case WM_CTLCOLOREDIT:
      case WM_NCPAINT:
      case WM_ERASEBKGND:
        break;
      case WM_TIMER:
        return 0;
      default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
  }
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_SIZE:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      const RECT& r = ps.rcPaint;
      // During PaintDirty, paintDc_ makes BlitToWindow return without drawing. The whole update
      // area is then copied once by Blit on the DC from BeginPaint. With no drawing buffer, the
      // area is only validated.
      if (r.right > r.left && r.bottom > r.top && DrawBuffer()) {
        paintDc_ = dc;
        PaintDirty(IRect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                         static_cast<int>(r.bottom)});
        paintDc_ = nullptr;
        Blit(dc, r);
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE:
      DestroyEditorWindow();
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN: {
      int key = TranslateKey(wParam);
      if (key >= 0) {
        // With Ctrl held, the code is raised by 100, so Ctrl+A reaches controls as kKeyLetterA +
        // 100.
        if (GetKeyState(VK_CONTROL) & 0x8000) key += 100;
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(window, &p);
        if (DispatchKeyDown(static_cast<int>(p.x), static_cast<int>(p.y), key)) return 0;
      }
      // A key the editor does not translate or handle falls through to the key-up path and is
      // forwarded to the root window.
      [[fallthrough]];
    }
    case WM_KEYUP: {
      // Keys the editor does not use belong to the host (transport, shortcuts).
      HWND root = GetAncestor(window, GA_ROOT);
      if (root && root != window) SendMessageA(root, message, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_TIMER:
      if (wParam == kRedrawTimer) Tick();
      return 0;
    case WM_CTLCOLOREDIT:
      if (field_ && reinterpret_cast<HWND>(lParam) == field_) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, ColourRef(entryStyle_.entryForeground));
        SetBkColor(dc, ColourRef(entryStyle_.entryBackground));
        return reinterpret_cast<LRESULT>(fieldBrush_);
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_MOUSEMOVE: {
      const IMouseState mouse = MouseState(wParam);
      // Dragging is reported only while this window holds the capture taken on the press and no
      // field is open. Hover asks for a single WM_MOUSELEAVE, and trackingLeave_ prevents a new
      // request on every move.
      if (mouse.left || mouse.right) {
        if (GetCapture() == window && !field_) DispatchMouseDrag(x, y, mouse);
      } else if (DispatchMouseOver(x, y, mouse) && !trackingLeave_) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
        trackingLeave_ = TrackMouseEvent(&track) != FALSE;
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // A press while the field is open but not focused commits it; Tick does the closing.
      if (field_) {
        entryState_ = kEntryCommit;
        return 0;
      }
      SetFocus(window);
      SetCapture(window);
      DispatchMouseDown(x, y, MouseState(wParam));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      ReleaseCapture();
      DispatchMouseUp(x, y, MouseState(wParam));
      return 0;
    case WM_LBUTTONDBLCLK:
      if (DispatchDoubleClick(x, y, MouseState(wParam))) SetCapture(window);
      return 0;
    case WM_MOUSEWHEEL: {
      if (field_) {
        entryState_ = kEntryCancel;
        return 0;
      }
      RECT r{};
      GetWindowRect(window, &r);
      // Wheel positions arrive in screen coordinates and are made relative to the window's
      // top-left. Steps use integer division, so a delta of 240 gives 2 and a partial delta of 60
      // gives 0.
      const int steps = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      DispatchWheel(x - static_cast<int>(r.left), y - static_cast<int>(r.top),
                    MouseState(GET_KEYSTATE_WPARAM(wParam)), steps);
      return 0;
    }
    case WM_MOUSELEAVE:
      trackingLeave_ = false;
      DispatchMouseLeave();
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Closes a field marked for cancel or commit on the tick after the mark. After a tick that painted
// around the field, the next tick only resets the state to idle, so one redraw is skipped each
// time.
void IGraphicsWin::Tick() {
  if (field_) {
    if (entryState_ == kEntryCancel || entryState_ == kEntryCommit) {
      CloseField(entryState_ == kEntryCommit);
      return;
    }
    if (entryState_ == kEntryPainted) {
      entryState_ = kEntryIdle;
      return;
    }
  }
  // The rate may have changed since the window opened (16X lowers it).
  if (const int ms = TimerIntervalMs(FrameRate()); ms != timerMs_) {
    timerMs_ = ms;
    SetTimer(window_, kRedrawTimer, static_cast<UINT>(ms), nullptr);
  }
  RunTimerHook();
  IRect area;
  // Nothing to redraw means no invalidation and no forced update.
  if (!CollectDirtyArea(area)) return;
  RECT r{area.L, area.T, area.R, area.B};
  InvalidateRect(window_, &r, FALSE);
  if (field_) {
    // The field draws itself; the editor must not paint over it.
    RECT f{entryRect_.L, entryRect_.T, entryRect_.R, entryRect_.B};
    ValidateRect(window_, &f);
    entryState_ = kEntryPainted;
  }
  // Paints at once instead of waiting for a later WM_PAINT.
  UpdateWindow(window_);
}

// --- drawing ---

void IGraphicsWin::Blit(HDC dc, const RECT& area) {
  LICE_SysBitmap* buffer = DrawBuffer();
  if (!buffer) return;
  // The area is clamped to the buffer, and an empty result draws nothing.
  const int left = std::max(0, static_cast<int>(area.left));
  const int top = std::max(0, static_cast<int>(area.top));
  const int right = std::min(buffer->Width(), static_cast<int>(area.right));
  const int bottom = std::min(buffer->Height(), static_cast<int>(area.bottom));
  if (right <= left || bottom <= top) return;
  // The rows of the area as a top-down DIB of their own: the buffer's
  // 0xAARRGGBB words are what a 32-bit DIB holds.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Width is the buffer's row span, so each DIB row starts where the buffer's row does. Bits start
  // at row top, so the source y is 0. For the area (10,20)-(110,70), 50 rows from row 20 are
  // copied, starting at column 10.
  info.bmiHeader.biWidth = buffer->RowSpan();
  info.bmiHeader.biHeight = -(bottom - top);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const std::uint32_t* rows = buffer->Bits() + static_cast<std::size_t>(top) * buffer->RowSpan();
  StretchDIBits(dc, left, top, right - left, bottom - top, left, 0, right - left, bottom - top, rows, &info,
                DIB_RGB_COLORS, SRCCOPY);
}

bool IGraphicsWin::BlitToWindow(const IRect& rect) {
  if (!window_) return false;
  // Returning true here tells the caller the area will reach the screen, because WM_PAINT blits
  // the whole update area after PaintDirty.
  if (paintDc_) return true;  // the paint message copies its whole area afterwards
  HDC dc = GetDC(window_);
  Blit(dc, RECT{rect.L, rect.T, rect.R, rect.B});
  ReleaseDC(window_, dc);
  return true;
}

void IGraphicsWin::SetEditorSize(int width, int height) {
  if (width == Width() && height == Height()) return;
  // Only the difference is applied to each window, so frames larger than the editor keep their
  // margins: growing 600x400 to 700x450 adds 100x50 to every window resized.
  const int dw = width - Width(), dh = height - Height();
  IGraphics::SetEditorSize(width, height);
  if (!window_) return;
  auto grow = [dw, dh](HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    SetWindowPos(w, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  grow(window_);
  // A host frame that is itself a child window is grown along, as hosts
  // that ignore the size-window call expect.
  for (HWND w = parent_; w && (GetWindowLongPtrA(w, GWL_STYLE) & WS_CHILD) &&
                         !(GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_MDICHILD);
       w = GetParent(w)) {
    grow(w);
    if (w != parent_) break;  // parent and grandparent, no further
  }
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
}

// --- the text field ---

void IGraphicsWin::ShowTextEntry(IControl* control, const ITextStyle& style, const IRect& rect, const char* text,
                                 IParameter* param) {
  // Only one field at a time, and only with a control and an open window.
  if (!control || field_ || !window_) return;
  DWORD editStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | ES_MULTILINE | ES_AUTOHSCROLL;
  // Align 0 is left, 2 is right and any other value is centred. The field is at least 8x8 pixels.
  editStyle |= style.align == 0 ? ES_LEFT : style.align == 2 ? ES_RIGHT : ES_CENTER;
  HWND field = CreateWindowExW(0, L"EDIT", wide::FromUtf8(text ? text : "").c_str(), editStyle, rect.L, rect.T,
                               std::max(rect.W(), 8), std::max(rect.H(), 8), window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFieldId)), ThisModule(), nullptr);
  if (!field) return;
  field_ = field;
  entryControl_ = control;
  entryParam_ = param;
  entryStyle_ = style;
  entryRect_ = rect;
  entryState_ = kEntryIdle;
  // Style 1 is bold and 2 is italic; the font and brush are deleted in CloseField.
  fieldFont_ = CreateFontW(style.size, 0, 0, 0, style.style == 1 ? FW_BOLD : FW_DONTCARE, style.style == 2, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH, wide::FromUtf8(style.face).c_str());
  fieldBrush_ = CreateSolidBrush(ColourRef(style.entryBackground));
  SendMessageW(field_, WM_SETFONT, reinterpret_cast<WPARAM>(fieldFont_), TRUE);
  // A negative limit from the control becomes 0.
  SendMessageW(field_, EM_LIMITTEXT, static_cast<WPARAM>(std::max(control->TextEntryLimit(), 0)), 0);
  // The whole text is selected, so typing replaces it.
  SendMessageW(field_, EM_SETSEL, 0, -1);
  SetWindowLongPtrW(field_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Subclasses the edit control; FieldProc finds the instance through the field's user data and
  // passes every message on to the saved procedure.
  fieldPrevious_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(field_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IGraphicsWin::FieldProc)));
  SetFocus(field_);
}

void IGraphicsWin::CancelTextEntry() {
  // Only marks the entry; Tick closes it on its next run.
  if (field_) entryState_ = kEntryCancel;
}

LRESULT CALLBACK IGraphicsWin::FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<IGraphicsWin*>(GetWindowLongPtrW(field, GWLP_USERDATA));
  // The field_ check lets messages through untouched once CloseField has cleared field_.
  if (!self || self->field_ != field) return DefWindowProcW(field, message, wParam, lParam);
  ControlsHold lock(*self);
  return self->HandleFieldMessage(message, wParam, lParam);
}

LRESULT IGraphicsWin::HandleFieldMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND field = field_;
  WNDPROC previous = fieldPrevious_;
  switch (message) {
    case WM_SETFOCUS:
      entryState_ = kEntryFocused;
      break;
    case WM_KILLFOCUS:
      entryState_ = kEntryCommit;
      break;
    case WM_GETDLGCODE:
      // Without a parameter, the field asks for Return itself so a dialog host does not take it,
      // and the WM_KEYDOWN case below then commits.
      if (!entryParam_ && wParam == VK_RETURN) return DLGC_WANTALLKEYS;
      break;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        entryState_ = kEntryCommit;
        return 0;
      }
      if (wParam == VK_ESCAPE) {
        entryState_ = kEntryCancel;
        return 0;
      }
      break;
    case WM_CHAR: {
      // Return and Escape are handled on key-down; their characters are dropped so the multiline
      // control does not insert them.
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) return 0;
      if (wParam == VK_BACK) break;
      // Control characters (Ctrl+A, Ctrl+C ...) and surrogate halves pass.
      const auto c = static_cast<char32_t>(wParam);
      if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) break;
      // Other printable characters go to EntryAccepts, and a refused character never reaches the
      // control.
      if (!EntryAccepts(entryControl_, entryParam_, c)) return 0;
      break;
    }
    default:
      break;
  }
  return CallWindowProcW(previous, field, message, wParam, lParam);
}

void IGraphicsWin::CloseField(bool commit) {
  if (!field_) return;
  HWND field = field_;
  IControl* control = entryControl_;
  IParameter* param = entryParam_;
  std::string text;
  // The text is read before the field is destroyed. GetWindowTextW needs room for the terminator,
  // which is then cut off.
  if (commit) {
    const int n = GetWindowTextLengthW(field);
    std::wstring buffer(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(field, buffer.data(), n + 1);
    buffer.resize(static_cast<std::size_t>(n));
    text = wide::ToUtf8(buffer);
  }
  // The original procedure is restored and field_ cleared before DestroyWindow, so the focus loss
  // during destruction no longer reaches HandleFieldMessage.
  SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fieldPrevious_));
  field_ = nullptr;
  entryControl_ = nullptr;
  entryParam_ = nullptr;
  entryState_ = kEntryIdle;
  DestroyWindow(field);
  DeleteObject(fieldFont_);
  DeleteObject(fieldBrush_);
  fieldFont_ = nullptr;
  fieldBrush_ = nullptr;
  fieldPrevious_ = nullptr;
  if (window_) {
    SetFocus(window_);
    InvalidateRect(window_, nullptr, FALSE);
  }
  // The commit runs after all entry state is reset, with the control and parameter saved above.
  if (commit) CommitEntryText(control, param, text);
  // The field lay over the control: its hover ends with the field.
  DispatchMouseLeave();
}

// --- menus, message boxes and dialogs ---

HWND IGraphicsWin::MainWindow() {
  // With a window, the main window is its top-most ancestor, and that window's class name is kept
  // in mainClass_. After the window closes, the same class is searched for among the top-level
  // windows of this process.
  if (window_) {
    HWND top = window_;
    for (HWND up = GetParent(top); up; up = GetParent(up)) top = up;
    mainWindow_ = top;
    char name[256] = {};
    GetClassNameA(top, name, sizeof name);
    mainClass_ = name;
    return mainWindow_;
  }
  if (mainClass_.empty()) return nullptr;
  struct Search {
    const std::string* name;
    HWND found;
  } search{&mainClass_, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        char name[256] = {};
        GetClassNameA(w, name, sizeof name);
        // The first match stops the enumeration.
        if (process == GetCurrentProcessId() && *s->name == name) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  mainWindow_ = search.found;
  return mainWindow_;
}

// Also repaints, since the modal window may have covered the editor, and clears leave tracking so
// the next hover asks for it again.
void IGraphicsWin::AfterModal() {
  // The modal loop took the release of the press that opened it.
  EndInterruptedPress();
  trackingLeave_ = false;
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

int IGraphicsWin::ShowAlert(const char* text, const char* caption, int type) {
  // The owner is found while the lock is still held; only the box itself runs unlocked.
  HWND owner = MainWindow();
  LockSuspension unlocked(*this);
  const int answer = MessageBoxW(owner, wide::FromUtf8(text ? text : "").c_str(),
                                 wide::FromUtf8(caption ? caption : "").c_str(), static_cast<UINT>(type));
  // A box with only OK answers OK however it is closed; wine answers Cancel
  // for Escape, a button the box never showed.
  return type == kAlertTypeOk && answer != 0 ? kAlertOk : answer;
}

IMenu* IGraphicsWin::ShowPopupMenu(IMenu& menu, const IRect& rect) {
  if (!window_) return nullptr;
  std::vector<MenuBlock> blocks;
  // Ids start at 1, so a command of 0 (nothing chosen) matches no block and the result is null.
  UINT next = 1;
  HMENU native = BuildMenu(menu, next, blocks);
  // The menu opens at the rectangle's bottom-left, turned into screen coordinates.
  POINT at{rect.L, rect.B};
  ClientToScreen(window_, &at);
  UINT command = 0;
  {
    LockSuspension unlocked(*this);
    command = static_cast<UINT>(TrackPopupMenu(native, TPM_LEFTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                               static_cast<int>(at.x), static_cast<int>(at.y), 0, window_, nullptr));
  }
  DestroyMenu(native);
  IMenu* chosen = nullptr;
  for (const MenuBlock& block : blocks) {
    // A command in a block's range selects that menu's item: with blocks at 1 and 4, command 5
    // sets chosen 1 on the submenu.
    if (command >= block.first && command < block.first + static_cast<UINT>(block.menu->NumItems())) {
      block.menu->chosen = static_cast<std::int32_t>(command - block.first);
      chosen = block.menu;
      break;
    }
  }
  AfterModal();
  // Called after AfterModal, so the press that opened the menu leaves no mouse state behind.
  ResetMouseState();
  return chosen;
}

void IGraphicsWin::AskForFile(std::string& path, int action, std::string& directory, const char* extensions) {
  // With no window, the path is cleared, which the caller reads as no choice.
  if (!window_) {
    path.clear();
    return;
  }
  if (directory.empty()) directory = paths::DesktopFolder();
  // "png jpg" -> "*.png;*.jpg", shown as its own description.
  std::string filter, defaultExtension;
  // Space-separated extensions become one pattern list; the first extension is the default. "png
  // jpg" gives "*.png;*.jpg" and default "png". Runs of spaces are skipped.
  for (std::size_t i = 0, end = 0; extensions && extensions[i]; i = end) {
    const std::string list(extensions);
    const std::size_t start = list.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    const std::string extension = list.substr(start, end - start);
    if (defaultExtension.empty()) defaultExtension = extension;
    if (!filter.empty()) filter += ';';
    filter += "*." + extension;
  }
  std::wstring wideFilter = wide::FromUtf8(filter);
  // The filter needs pairs of description and pattern separated by nulls, ending in a double null;
  // the patterns serve as their own description.
  wideFilter = wideFilter + L'\0' + wideFilter + L'\0' + L'\0';
  const std::wstring initialDir = wide::FromUtf8(directory);
  const std::wstring wideExtension = wide::FromUtf8(defaultExtension);
  wchar_t file[MAX_PATH + 1] = {};
  const std::wstring initial = wide::FromUtf8(path);
  // A preset path longer than MAX_PATH is cut to fit; the buffer's extra element keeps the
  // terminating null.
  initial.copy(file, std::min<std::size_t>(initial.size(), MAX_PATH));

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = filter.empty() ? nullptr : wideFilter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = initialDir.c_str();
  ofn.lpstrDefExt = wideExtension.empty() ? nullptr : wideExtension.c_str();
  BOOL ok = FALSE;
  {
    LockSuspension unlocked(*this);
    if (action == kFileSave) {
      ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
      ok = GetSaveFileNameW(&ofn);
    } else {
      ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
      ok = GetOpenFileNameW(&ofn);
    }
  }
  AfterModal();
  if (!ok) {
    path.clear();
    return;
  }
  path = wide::ToUtf8(file);
  const std::size_t slash = path.find_last_of("\\/");
  // The folder is kept with its trailing separator for the next call: "C:\a\b.png" gives "C:\a\".
  if (slash != std::string::npos) directory = path.substr(0, slash + 1);
}

void IGraphicsWin::AskForFolder(std::string& path, const char* title) {
  // Cleared first, so a cancel or a missing window returns an empty path.
  path.clear();
  if (!window_) return;
  const std::wstring wideTitle = wide::FromUtf8(title ? title : "");
  BROWSEINFOW info{};
  info.hwndOwner = window_;
  info.lpszTitle = wideTitle.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = nullptr;
  {
    LockSuspension unlocked(*this);
    chosen = SHBrowseForFolderW(&info);
  }
  AfterModal();
  if (!chosen) return;
  wchar_t folder[MAX_PATH + 1] = {};
  if (SHGetPathFromIDListW(chosen, folder)) path = wide::ToUtf8(folder);
  // The item list from the browse dialog is freed whether or not it turned into a file-system
  // path.
  CoTaskMemFree(chosen);
}

bool IGraphicsWin::AskForColour(IColour& colour, const char* title) {
  if (!window_) return false;
  // Sixteen custom colours are value-initialised on first use and kept for this instance's later
  // dialogs.
  if (!customColours_) customColours_ = std::make_unique<COLORREF[]>(16);
  const std::wstring wideTitle = wide::FromUtf8(title ? title : "");
  CHOOSECOLORW choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = window_;
  choose.rgbResult = ColourRef(colour);
  choose.lpCustColors = customColours_.get();
  choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK | CC_SOLIDCOLOR | CC_ANYCOLOR;
  choose.lpfnHook = &ColourHook;
  // The title string outlives the modal call, so ColourHook can read it through lCustData.
  choose.lCustData = reinterpret_cast<LPARAM>(wideTitle.c_str());
  BOOL ok = FALSE;
  {
    LockSuspension unlocked(*this);
    ok = ChooseColorW(&choose);
  }
  AfterModal();
  if (!ok) return false;
  // Only RGB is replaced; the colour's other fields are left unchanged.
  colour.R = GetRValue(choose.rgbResult);
  colour.G = GetGValue(choose.rgbResult);
  colour.B = GetBValue(choose.rgbResult);
  return true;
}

bool IGraphicsWin::OpenWebPage(const char* url, const char* caption, const char* confirmText,
                               const char* errorText) {
  if (!url || !*url) return false;
  // When confirmText is given, anything but Yes stops here.
  if (confirmText && ShowAlert(confirmText, caption, kAlertTypeYesNo) != kAlertYes) return false;
  DWORD state = 0;
  if (InternetGetConnectedState(&state, 0)) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_, L"open", wide::FromUtf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32. Failure, or no connection, falls
    // through to the error box.
    if (result > 32) return true;
  }
  if (errorText) ShowAlert(errorText, caption, kAlertTypeOk);
  return false;
}

// --- clipboard ---

bool IGraphicsWin::ClipboardText(std::string& text) {
  text.clear();
  // Only Unicode text is read, and a missing format or a busy clipboard gives false with the text
  // empty.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(window_)) return false;
  bool ok = false;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = wide::ToUtf8(chars);
      GlobalUnlock(data);
      ok = true;
    }
  }
  CloseClipboard();
  return ok;
}

bool IGraphicsWin::SetClipboardText(const char* text) {
  if (!text || !window_ || !OpenClipboard(window_)) return false;
  EmptyClipboard();
  const std::wstring wideText = wide::FromUtf8(text);
  // The size includes the terminating null, which is copied too.
  const std::size_t bytes = (wideText.size() + 1) * sizeof(wchar_t);
  bool ok = false;
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      std::memcpy(target, wideText.c_str(), bytes);
      GlobalUnlock(memory);
      ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    // After SetClipboardData succeeds, the memory belongs to the clipboard, so it is freed only on
    // failure.
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

// --- geometry, cursor, folders, pictures ---

void IGraphicsWin::WindowRect(IRect& rect) {
  rect = {};
  if (!window_) return;
  RECT r{};
  GetWindowRect(window_, &r);
  // The right edge is taken 6 pixels in and the bottom 23 pixels up from the window rectangle.
  rect = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right) - 6,
          static_cast<int>(r.bottom) - 23};
}

void IGraphicsWin::TopWindowRect(IRect& rect) {
  rect = {};
  HWND main = MainWindow();
  RECT r{};
  if (main && GetWindowRect(main, &r)) {
    rect = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
            static_cast<int>(r.bottom)};
  }
}

void IGraphicsWin::WorkArea(IRect& rect) {
  RECT r{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  rect = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom)};
}

double IGraphicsWin::ScreenScale() {
  HDC dc = GetDC(nullptr);
  // The larger of the two DPI axes over 96 gives the scale: 144 DPI gives 1.5. A DPI of 0 gives
  // 1.0.
  const int dpi = std::max(GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY));
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void IGraphicsWin::SetCursorShape(int kind) {
  LPCTSTR shape = IDC_ARROW;
  switch (kind) {
    case 1: shape = IDC_IBEAM; break;
    case 2: shape = IDC_WAIT; break;
    case 3: shape = IDC_CROSS; break;
    case 4: shape = IDC_UPARROW; break;
    case 5: shape = IDC_SIZENWSE; break;
    case 6: shape = IDC_SIZENESW; break;
    case 7: shape = IDC_SIZEWE; break;
    case 8: shape = IDC_SIZENS; break;
    case 9: shape = IDC_SIZEALL; break;
    case 10: shape = IDC_NO; break;
    case 11: shape = IDC_HAND; break;
    case 12: shape = IDC_APPSTARTING; break;
    case 13: shape = IDC_HELP; break;
    // Unknown kinds keep the arrow.
    default: break;
  }
  SetCursor(LoadCursor(nullptr, shape));
}

void IGraphicsWin::HideCursor() {
  // The flag keeps hide and show paired, so the display counter of ::ShowCursor moves by one each
  // way. The position is saved so the pointer reappears where it was hidden.
  if (cursorHidden_) return;
  GetCursorPos(&hiddenAt_);
  ::ShowCursor(FALSE);
  cursorHidden_ = true;
}

void IGraphicsWin::ShowCursor() {
  if (!cursorHidden_) return;
  SetCursorPos(hiddenAt_.x, hiddenAt_.y);
  ::ShowCursor(TRUE);
  cursorHidden_ = false;
}

void IGraphicsWin::HostDirectory(std::string& path) { path = paths::HostFolder(); }
void IGraphicsWin::PluginDirectory(std::string& path) { path = paths::PluginFolder(); }
void IGraphicsWin::DesktopDirectory(std::string& path) { path = paths::DesktopFolder(); }
void IGraphicsWin::DocumentsDirectory(std::string& path) { path = paths::DocumentsFolder(); }
void IGraphicsWin::AppDataDirectory(std::string& path, bool allUsers) { path = paths::AppDataFolder(allUsers); }

// Resource bitmaps come from PNGs embedded in the module.
std::unique_ptr<LICE_MemBitmap> IGraphicsWin::LoadResourceBitmap(int resourceId, const char* name) {
  return LoadEmbeddedPng(resourceId, name);
}

EditorParts MakeEditor(IPlugBase* plug, int width, int height, int frameRate) {
  EditorParts parts;
  auto graphics = std::make_unique<IGraphicsWin>(plug, width, height, frameRate);
  // The canvas is created and given its font before the graphics receive a pointer to it.
  // EditorParts owns both, and graphics only borrow the canvas.
  parts.canvas = std::make_unique<ycairo_canvas>(plug);
  parts.canvas->LoadFont("resources/Ubuntu-R.ttf");
  graphics->SetCanvas(parts.canvas.get());
  parts.graphics = std::move(graphics);
  return parts;
}

// Reports the shared counter, which stays 0 once every editor window of this module is closed.
int OpenEditorWindowCount() { return gOpenWindows; }

}  // namespace tessaro
