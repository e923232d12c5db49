// The editor as a Windows host shows it: a child of the host's window that
// its timer paints, answering the mouse, and gone again when the host
// closes it. Runs under wine on a virtual display.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "plugin/Parameters.h"
#include "tests/windows/MessagePump.h"

namespace {

using tessaro::host::Plugin;

// The host window only needs to exist and parent the editor, so every message gets the default
// handling.
LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// RegisterClassW fails on every call after the first because the class already exists, but the
// window is still created from the class the first call registered.
HWND MakeHostWindow(int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TessaroTestHost";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  RECT r{0, 0, width, height};
  // Grows the rectangle by the frame and caption so the client area, where the editor goes, is
  // exactly width by height.
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowExW(0, L"TessaroTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Runs the host's message loop (and its idle calls) for a while.
void Pump(Plugin& plugin, int milliseconds) {
  // Each round of the loop also calls IdleEditor, the idle work a host gives an open editor.
  tessaro::testing::PumpMessages(milliseconds, [&plugin] { plugin.IdleEditor(); });
}

// What the window shows on the screen, as 0x00RRGGBB words, row by row.
std::vector<std::uint32_t> Capture(HWND window, int width, int height) {
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // A negative height makes the DIB top-down, so the first word is the top-left pixel, 32 bits
  // each.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // The BitBlt must have finished before its pixels are copied out of the DIB's memory.
  GdiFlush();
  std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits),
                                    static_cast<const std::uint32_t*>(bits) + static_cast<std::size_t>(width) * height);
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  // Clears the top byte so colours compare on red, green and blue alone.
  for (auto& p : pixels) p &= 0xFFFFFFu;
  return pixels;
}

void WriteBmp(const char* path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return;
  const std::uint32_t imageBytes = static_cast<std::uint32_t>(pixels.size() * 4);
  // Both offsets add the 14-byte file header and the 40-byte info header, so pixels start at byte
  // 54.
  BITMAPFILEHEADER file{0x4D42, 14 + 40 + imageBytes, 0, 0, 14 + 40};
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, imageBytes, 2835, 2835, 0, 0};
  std::fwrite(&file, 14, 1, f);
  std::fwrite(&header, 40, 1, f);
  std::fwrite(pixels.data(), 4, pixels.size(), f);
  std::fclose(f);
}

// Samples every seventh pixel, so the count is a lower bound on the colours shown: a 1280 by 720
// capture gives about 131,000 samples.
std::size_t DistinctColours(const std::vector<std::uint32_t>& pixels) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < pixels.size(); i += 7) colours.insert(pixels[i]);
  return colours.size();
}

TEST(EditorWindow, OpensAsAChildOfTheHostWindowPaintsAndCloses) {
  std::string error;
  auto plugin = Plugin::Load(TESSARO_PLUGIN_PATH, {}, &error);
  ASSERT_TRUE(plugin) << error;
  plugin->Start();
  int width = 0, height = 0;
  ASSERT_TRUE(plugin->EditorRect(&width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  HWND host = MakeHostWindow(width, height);
  ASSERT_NE(host, nullptr);

  // The second round opens the editor again in the same host window after the first round closed
  // it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "reopened");
    ASSERT_TRUE(plugin->OpenEditor(reinterpret_cast<std::uintptr_t>(host)));
    // The host window has no other children, so its first child must be the editor.
    HWND editor = GetWindow(host, GW_CHILD);
    ASSERT_NE(editor, nullptr);
    wchar_t className[64] = {};
    GetClassNameW(editor, className, 64);
    EXPECT_STREQ(className, L"IPlugWndClass");
    EXPECT_TRUE(GetWindowLongPtrW(editor, GWL_STYLE) & WS_CHILD);
    RECT r{};
    GetClientRect(editor, &r);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);

    // Gives the editor's timer 1.5 seconds to paint before the capture.
    Pump(*plugin, 1500);
    const auto shown = Capture(editor, width, height);
    // The editor's artwork, meters and texts: far more than a blank window's
    // one or two colours.
    EXPECT_GT(DistinctColours(shown), 200u);
    // Only the first round is written, and only when TESSARO_SCREENSHOT names a path.
    if (const char* path = std::getenv("TESSARO_SCREENSHOT"); path && round == 0) WriteBmp(path, shown, width, height);

    // A wheel step over the amount knob moves that parameter, and the host
    // hears of it: the window's input reaches the controls.
    const float before = plugin->GetParameter(tessaro::kAmount);
    // WM_MOUSEWHEEL carries screen coordinates, so the knob's client position is converted before
    // it is sent.
    POINT knob{1072, 118};
    ClientToScreen(editor, &knob);
    // Round 0 turns the wheel up and round 1 down, so each round's step changes the amount,
    // whatever the first round left it at.
    SendMessageW(editor, WM_MOUSEWHEEL, MAKEWPARAM(0, round == 0 ? WHEEL_DELTA : -WHEEL_DELTA),
                 MAKELPARAM(knob.x, knob.y));
    Pump(*plugin, 100);
    EXPECT_NE(plugin->GetParameter(tessaro::kAmount), before);

    plugin->CloseEditor();
    // The window and host checks come after a pump, so messages queued by the close have been
    // handled.
    Pump(*plugin, 100);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
  }
  DestroyWindow(host);
}

// A host window with the editor open in it, for the input tests.
class EditorInput : public ::testing::Test {
 protected:
  // All four coordinates are in the editor's client pixels.
  static constexpr int kAmountTextX = 1072, kAmountTextY = 179;  // the value below the knob
  static constexpr int kIspSwitchX = 946, kIspSwitchY = 700;

  void SetUp() override {
    std::string error;
    plugin_ = Plugin::Load(TESSARO_PLUGIN_PATH, {}, &error);
    ASSERT_TRUE(plugin_) << error;
    plugin_->Start();
    host_ = MakeHostWindow(1280, 720);
    // If an assertion in SetUp fails, TearDown still runs; it checks plugin_ and host_ first.
    ASSERT_TRUE(plugin_->OpenEditor(reinterpret_cast<std::uintptr_t>(host_)));
    editor_ = GetWindow(host_, GW_CHILD);
    ASSERT_NE(editor_, nullptr);
    Pump(*plugin_, 300);
  }
  void TearDown() override {
    if (plugin_) plugin_->CloseEditor();
    if (host_) DestroyWindow(host_);
  }
  // SendMessageW delivers the press and release at once; the pump afterwards lets queued work from
  // the click run.
  void Click(int x, int y) {
    SendMessageW(editor_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(editor_, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump(*plugin_, 100);
  }
  // The in-place field the click on the amount's value opened, or null.
  HWND AskForAmount() {
    Click(kAmountTextX, kAmountTextY);
    // The in-place field is looked for as the editor's first child window.
    HWND field = GetWindow(editor_, GW_CHILD);
    if (!field) return nullptr;
    wchar_t className[16] = {};
    GetClassNameW(field, className, 16);
    // Both spellings of the edit class name are accepted.
    return std::wstring(className) == L"Edit" || std::wstring(className) == L"EDIT" ? field : nullptr;
  }
  void Type(HWND field, const std::wstring& text) {
    // Each character arrives as WM_CHAR with a repeat count of 1, as typing would send it.
    for (wchar_t c : text) SendMessageW(field, WM_CHAR, c, 1);
  }

  std::unique_ptr<Plugin> plugin_;
  HWND host_ = nullptr;
  HWND editor_ = nullptr;
};

TEST_F(EditorInput, ATypedValueCommitsOnEnterAndRefusesLetters) {
  ASSERT_EQ(plugin_->ParamDisplay(tessaro::kAmount), "0.00");
  HWND field = AskForAmount();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(GetFocus(), field);
  // Selects all of the field's text, so the typed characters replace the shown value.
  SendMessageW(field, EM_SETSEL, 0, -1);
  // The letter is refused and the digits are kept, so "1x2" commits as 12, shown as "12.00".
  Type(field, L"1x2");
  SendMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
  Pump(*plugin_, 200);
  EXPECT_EQ(plugin_->ParamDisplay(tessaro::kAmount), "12.00");
  EXPECT_FALSE(IsWindow(field));
}

TEST_F(EditorInput, EscapeLeavesATypedValueUncommitted) {
  HWND field = AskForAmount();
  ASSERT_NE(field, nullptr);
  Type(field, L"9");
  SendMessageW(field, WM_KEYDOWN, VK_ESCAPE, 1);
  Pump(*plugin_, 200);
  EXPECT_FALSE(IsWindow(field));
  // The value typed before Escape never reaches the parameter, so the display is still the "0.00"
  // it opened with.
  EXPECT_EQ(plugin_->ParamDisplay(tessaro::kAmount), "0.00");
}

TEST_F(EditorInput, AClickOnTheEditorClosesTheFieldAndReachesNoControl) {
  HWND field = AskForAmount();
  ASSERT_NE(field, nullptr);
  Type(field, L"5");
  // The first click on the switch only closes the field: the switch stays 0 and the typed 5 is
  // dropped.
  Click(kIspSwitchX, kIspSwitchY);
  Pump(*plugin_, 200);
  EXPECT_FALSE(IsWindow(field));
  EXPECT_EQ(plugin_->ParamDisplay(tessaro::kAmount), "0.00");
  EXPECT_EQ(plugin_->GetParameter(tessaro::kIspProtect), 0.0f);
  // Without a field, the same click reaches the switch.
  Click(kIspSwitchX, kIspSwitchY);
  // The second click toggles the switch from 0 to 1.
  EXPECT_EQ(plugin_->GetParameter(tessaro::kIspProtect), 1.0f);
}

}  // namespace
