// The editor as a Windows host shows it: a child of the host's window that
// its timer paints, answering the mouse, and gone again when the host
// closes it. Runs under wine on a virtual display.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/VstHost.h"
#include "plugin/Parameters.h"

namespace {

using tessaro::host::Plugin;

LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND MakeHostWindow(int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TessaroTestHost";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowExW(0, L"TessaroTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Runs the host's message loop (and its idle calls) for a while.
void Pump(Plugin& plugin, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    plugin.IdleEditor();
    Sleep(5);
  }
}

// What the window shows on the screen, as 0x00RRGGBB words, row by row.
std::vector<std::uint32_t> Capture(HWND window, int width, int height) {
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits),
                                    static_cast<const std::uint32_t*>(bits) + static_cast<std::size_t>(width) * height);
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  for (auto& p : pixels) p &= 0xFFFFFFu;
  return pixels;
}

void WriteBmp(const char* path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return;
  const std::uint32_t imageBytes = static_cast<std::uint32_t>(pixels.size() * 4);
  BITMAPFILEHEADER file{0x4D42, 14 + 40 + imageBytes, 0, 0, 14 + 40};
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, imageBytes, 2835, 2835, 0, 0};
  std::fwrite(&file, 14, 1, f);
  std::fwrite(&header, 40, 1, f);
  std::fwrite(pixels.data(), 4, pixels.size(), f);
  std::fclose(f);
}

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

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "reopened");
    ASSERT_TRUE(plugin->OpenEditor(reinterpret_cast<std::uintptr_t>(host)));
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

    Pump(*plugin, 1500);
    const auto shown = Capture(editor, width, height);
    // The editor's artwork, meters and texts: far more than a blank window's
    // one or two colours.
    EXPECT_GT(DistinctColours(shown), 200u);
    if (const char* path = std::getenv("TESSARO_SCREENSHOT"); path && round == 0) WriteBmp(path, shown, width, height);

    // A wheel step over the amount knob moves that parameter, and the host
    // hears of it: the window's input reaches the controls.
    const float before = plugin->GetParameter(tessaro::kAmount);
    POINT knob{1072, 118};
    ClientToScreen(editor, &knob);
    SendMessageW(editor, WM_MOUSEWHEEL, MAKEWPARAM(0, round == 0 ? WHEEL_DELTA : -WHEEL_DELTA),
                 MAKELPARAM(knob.x, knob.y));
    Pump(*plugin, 100);
    EXPECT_NE(plugin->GetParameter(tessaro::kAmount), before);

    plugin->CloseEditor();
    Pump(*plugin, 100);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
  }
  DestroyWindow(host);
}

}  // namespace
