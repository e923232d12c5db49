// The editor window's modal services under wine, answered the way a user
// answers them: while the editor's thread sits in the pop-up menu or the
// message box, a second thread finds that window and presses its keys or
// its buttons. The clipboard is shared between two editors.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/win32/IGraphicsWin.h"
#include "tests/windows/MessagePump.h"

namespace tessaro {
namespace {

constexpr int kWidth = 400, kHeight = 300;

LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND MakeHostWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TessaroModalHost";
  RegisterClassW(&wc);
  return CreateWindowExW(0, L"TessaroModalHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kWidth + 40,
                         kHeight + 60, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void Pump(int milliseconds) { tessaro::testing::PumpMessages(milliseconds); }

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

std::wstring TextOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// The visible top-level windows of this process with the given class.
std::vector<HWND> VisibleWindows(const wchar_t* className) {
  struct Search {
    const wchar_t* name;
    std::vector<HWND> found;
  } search{className, {}};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(w) && ClassOf(w) == s->name) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to two seconds for `count` such windows; the most recent first.
std::vector<HWND> WaitForWindows(const wchar_t* className, std::size_t count) {
  for (int i = 0; i < 400; ++i) {
    auto found = VisibleWindows(className);
    if (found.size() >= count) return found;
    Sleep(5);
  }
  return {};
}

// A key as the modal loop reads it from the editor thread's queue.
void Press(HWND target, WPARAM key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  Sleep(60);
}

// An editor window (no plug-in behind it) in a host window. The host
// window lives through the whole suite: wine takes seconds to destroy a
// top-level window on a display without a window manager.
class EditorModal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = MakeHostWindow(); }
  static void TearDownTestSuite() {
    DestroyWindow(host_);
    host_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(host_, nullptr);
    graphics_ = std::make_unique<IGraphicsWin>(nullptr, kWidth, kHeight, 30);
    ASSERT_NE(graphics_->CreateEditorWindow(host_), nullptr);
    editor_ = static_cast<HWND>(graphics_->WindowHandle());
    Pump(100);
  }
  void TearDown() override {
    if (graphics_) graphics_->DestroyEditorWindow();
  }

  // Runs `modal` here, on the window's thread, while `driver` acts on its
  // own thread.
  static void Drive(const std::function<void()>& driver, const std::function<void()>& modal) {
    std::thread user(driver);
    modal();
    user.join();
  }

  static inline HWND host_ = nullptr;
  HWND editor_ = nullptr;
  std::unique_ptr<IGraphicsWin> graphics_;
};

// --- the pop-up menu ---

// Alpha, Beta (greyed), More > {One, Two}, separator, Omega.
struct MenuCase {
  const char* name;
  std::vector<WPARAM> keys;
  int menu;  // -1 nothing chosen, 0 the top menu, 1 the submenu
  int index;
};

class PopupMenu : public EditorModal, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(PopupMenu, AnswersTheChosenItemAndItsMenu) {
  const MenuCase& c = GetParam();
  IMenu menu;
  menu.AddItem("Alpha");
  menu.AddItem("Beta", IMenuItem::kGreyed);
  auto sub = std::make_unique<IMenu>();
  IMenu* submenu = sub.get();
  submenu->AddItem("One");
  submenu->AddItem("Two");
  menu.AddSubmenu("More", std::move(sub));
  menu.AddSeparator();
  menu.AddItem("Omega");

  const IRect anchor{20, 30, 120, 50};
  POINT expected{anchor.L, anchor.B};
  ClientToScreen(editor_, &expected);
  IMenu* chosen = reinterpret_cast<IMenu*>(1);
  Drive(
      [&] {
        const auto shown = WaitForWindows(L"#32768", 1);
        ASSERT_EQ(shown.size(), 1u) << "no menu appeared";
        HWND popup = shown.front();
        RECT r{};
        GetWindowRect(popup, &r);
        EXPECT_EQ(r.left, expected.x);
        EXPECT_EQ(r.top, expected.y);
        for (WPARAM key : c.keys) Press(popup, key);
        // Whatever the keys did, the menu must not outlive the test.
        for (int i = 0; i < 100 && !VisibleWindows(L"#32768").empty(); ++i) Sleep(10);
        if (!VisibleWindows(L"#32768").empty()) {
          ADD_FAILURE() << "the menu stayed open";
          PostMessageW(popup, WM_CANCELMODE, 0, 0);
        }
      },
      [&] { chosen = graphics_->ShowPopupMenu(menu, anchor); });
  IMenu* const menus[] = {&menu, submenu};
  if (c.menu < 0) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    EXPECT_EQ(chosen, menus[c.menu]);
    if (chosen == menus[c.menu]) {
      EXPECT_EQ(chosen->chosen, c.index);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PopupMenu,
    ::testing::Values(MenuCase{"FirstItem", {VK_DOWN, VK_RETURN}, 0, 0},
                      // Up from nothing lands on the last item, past the separator.
                      MenuCase{"LastItem", {VK_UP, VK_RETURN}, 0, 4},
                      MenuCase{"SubmenuItem", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 1, 1},
                      MenuCase{"Escape", {VK_ESCAPE}, -1, -1},
                      // Return on the greyed item chooses nothing; the menu stays
                      // until Escape.
                      MenuCase{"GreyedItem", {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}, -1, -1},
                      // Escape leaves the submenu only; the next Escape the menu.
                      MenuCase{"EscapeFromSubmenu", {VK_UP, VK_UP, VK_RIGHT, VK_ESCAPE, VK_ESCAPE}, -1, -1}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// --- the message box ---

struct BoxCase {
  const char* name;
  int type;
  WPARAM key;  // or 0 ...
  int button;  // ... then the button clicked
  int answer;
};

class AlertBox : public EditorModal, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(AlertBox, AnswersTheButtonTheUserChose) {
  const BoxCase& c = GetParam();
  const char* text = "Replace the preset \xe2\x80\x9c" "D\xc3\xa9j\xc3\xa0" "\xe2\x80\x9d on disk?";
  int answer = 0;
  Drive(
      [&] {
        const auto shown = WaitForWindows(L"#32770", 1);
        ASSERT_EQ(shown.size(), 1u) << "no message box appeared";
        HWND box = shown.front();
        EXPECT_EQ(TextOf(box), L"Pr\u00e9r\u00e9glages");
        EXPECT_EQ(GetWindow(box, GW_OWNER), host_);
        EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), L"Replace the preset \u201cD\u00e9j\u00e0\u201d on disk?");
        if (c.key) {
          Press(box, c.key);
        } else {
          HWND button = GetDlgItem(box, c.button);
          ASSERT_NE(button, nullptr);
          PostMessageW(button, BM_CLICK, 0, 0);
        }
        // Answered, the box hides at once; it is destroyed a little later.
        for (int i = 0; i < 100 && IsWindowVisible(box); ++i) Sleep(10);
        if (IsWindowVisible(box)) {
          ADD_FAILURE() << "the message box stayed open";
          PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
      },
      [&] { answer = graphics_->ShowAlert(text, "Pr\xc3\xa9r\xc3\xa9glages", c.type); });
  EXPECT_EQ(answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, AlertBox,
    ::testing::Values(BoxCase{"OkCancelEnter", kAlertTypeOkCancel, VK_RETURN, 0, IGraphics::kAlertOk},
                      BoxCase{"OkCancelEscape", kAlertTypeOkCancel, VK_ESCAPE, 0, IGraphics::kAlertCancel},
                      BoxCase{"OkCancelOkButton", kAlertTypeOkCancel, 0, IDOK, IGraphics::kAlertOk},
                      BoxCase{"OkCancelCancelButton", kAlertTypeOkCancel, 0, IDCANCEL, IGraphics::kAlertCancel},
                      BoxCase{"YesNoYesButton", kAlertTypeYesNo, 0, IDYES, IGraphics::kAlertYes},
                      BoxCase{"YesNoNoButton", kAlertTypeYesNo, 0, IDNO, IGraphics::kAlertNo},
                      BoxCase{"OkEnter", kAlertTypeOk, VK_RETURN, 0, IGraphics::kAlertOk},
                      // The box has no Cancel: Escape answers OK.
                      BoxCase{"OkEscape", kAlertTypeOk, VK_ESCAPE, 0, IGraphics::kAlertOk}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// --- the clipboard ---

// What another program sees on, or puts on, the clipboard.
std::wstring RawClipboard() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"(not opened)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool PutRawClipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(memory), text.c_str(), bytes);
  GlobalUnlock(memory);
  const bool ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  return ok;
}

struct ClipCase {
  const char* utf8;
  const wchar_t* wide;
};

class Clipboard : public EditorModal, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(Clipboard, TextCopiedInOneEditorPastesInAnother) {
  const ClipCase& c = GetParam();
  auto other = std::make_unique<IGraphicsWin>(nullptr, kWidth, kHeight, 30);
  ASSERT_NE(other->CreateEditorWindow(host_), nullptr);

  ASSERT_TRUE(graphics_->SetClipboardText(c.utf8));
  EXPECT_EQ(RawClipboard(), c.wide);
  std::string pasted = "stale";
  EXPECT_TRUE(other->ClipboardText(pasted));
  EXPECT_EQ(pasted, c.utf8);

  // The text stays when the editor that copied it closes.
  graphics_->DestroyEditorWindow();
  pasted = "stale";
  EXPECT_TRUE(other->ClipboardText(pasted));
  EXPECT_EQ(pasted, c.utf8);

  other->DestroyEditorWindow();
}

TEST_P(Clipboard, TextAnotherProgramCopiedPastesInTheEditor) {
  const ClipCase& c = GetParam();
  ASSERT_TRUE(PutRawClipboard(c.wide));
  std::string pasted = "stale";
  EXPECT_TRUE(graphics_->ClipboardText(pasted));
  EXPECT_EQ(pasted, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Clipboard,
    ::testing::Values(ClipCase{"<preset name=\"A\">\r\n</preset>", L"<preset name=\"A\">\r\n</preset>"},
                      ClipCase{"Pr\xc3\xa9r\xc3\xa9glage \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x9a",
                               L"Pr\u00e9r\u00e9glage \u2014 \u65e5\u672c \U0001F39A"},
                      ClipCase{"", L""}));

TEST_F(EditorModal, AnEmptyClipboardPastesNothing) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  std::string pasted = "stale";
  EXPECT_FALSE(graphics_->ClipboardText(pasted));
  EXPECT_EQ(pasted, "");
}

TEST_F(EditorModal, AClosedEditorCopiesNothing) {
  ASSERT_TRUE(PutRawClipboard(L"kept"));
  graphics_->DestroyEditorWindow();
  EXPECT_FALSE(graphics_->SetClipboardText("lost"));
  EXPECT_EQ(RawClipboard(), L"kept");
}

// --- the cursor ---

TEST_F(EditorModal, EachCursorKindShowsItsSystemCursor) {
  const struct {
    int kind;
    LPCSTR shape;
  } cases[] = {{1, IDC_IBEAM}, {3, IDC_CROSS}, {7, IDC_SIZEWE}, {8, IDC_SIZENS}, {11, IDC_HAND}, {0, IDC_ARROW},
               {99, IDC_ARROW}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    graphics_->SetCursorShape(c.kind);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.shape));
  }
}

bool CursorShowing() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  return GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) != 0;
}

TEST_F(EditorModal, AHiddenCursorComesBackWhereItWasHidden) {
  ASSERT_TRUE(SetCursorPos(50, 60));
  ASSERT_TRUE(CursorShowing());
  // Hidden twice (a drag that starts twice), shown once: shown again.
  graphics_->HideCursor();
  graphics_->HideCursor();
  EXPECT_FALSE(CursorShowing());
  SetCursorPos(200, 210);
  graphics_->ShowCursor();
  EXPECT_TRUE(CursorShowing());
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 50);
  EXPECT_EQ(at.y, 60);
}

}  // namespace
}  // namespace tessaro
