// The CLAP and VST3 builds' editor as Windows hosts embed it: a Win32 child
// of the host's window (CLAP's win32 window API, VST3's HWND view) that its
// own timer paints, whose edits reach the host through the format, and that
// is gone again when the host closes it. Runs under wine on a virtual display.
#include <clap/ext/gui.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/ClapHost.h"
#include "host/Vst3Host.h"
#include "plugin/Parameters.h"
#include "tests/windows/MessagePump.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kAmountKnobX = 1072, kAmountKnobY = 118;

LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND MakeHostWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TessaroFormatHost";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  RECT r{0, 0, kWidth, kHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowExW(0, L"TessaroFormatHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                         r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

std::size_t DistinctColours(HWND window) {
  HDC screen = GetDC(window);
  std::set<COLORREF> colours;
  for (int y = 0; y < kHeight; y += 7)
    for (int x = 0; x < kWidth; x += 13) colours.insert(GetPixel(screen, x, y));
  ReleaseDC(window, screen);
  return colours.size();
}

// What a host does through one format: its editor calls, its idle work,
// and what it heard of the amount parameter.
struct Embedding {
  std::function<bool(int*, int*)> size;
  std::function<bool(HWND)> open;
  std::function<void()> idle;
  std::function<void()> close;
  std::function<double()> amount;
  // True when the host heard an edit of the amount since the last call.
  std::function<bool()> heardAmountEdit;
};

void ShowsPaintsEditsAndCloses(const Embedding& e) {
  int width = 0, height = 0;
  ASSERT_TRUE(e.size(&width, &height));
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  HWND host = MakeHostWindow();
  ASSERT_NE(host, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "reopened");
    ASSERT_TRUE(e.open(host));
    HWND editor = GetWindow(host, GW_CHILD);
    ASSERT_NE(editor, nullptr);
    wchar_t className[64] = {};
    GetClassNameW(editor, className, 64);
    EXPECT_STREQ(className, L"IPlugWndClass");
    EXPECT_TRUE(GetWindowLongPtrW(editor, GWL_STYLE) & WS_CHILD);
    RECT r{};
    GetClientRect(editor, &r);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, kHeight);

    tessaro::testing::PumpMessages(1500, e.idle);
    // The editor's artwork, meters and texts: far more than a blank
    // window's one or two colours.
    EXPECT_GT(DistinctColours(editor), 100u);

    // A wheel step over the amount knob moves that parameter, and the host
    // hears of it through the format.
    e.heardAmountEdit();
    const double before = e.amount();
    POINT knob{kAmountKnobX, kAmountKnobY};
    ClientToScreen(editor, &knob);
    SendMessageW(editor, WM_MOUSEWHEEL, MAKEWPARAM(0, round == 0 ? WHEEL_DELTA : -WHEEL_DELTA),
                 MAKELPARAM(knob.x, knob.y));
    tessaro::testing::PumpMessages(100, e.idle);
    EXPECT_NE(e.amount(), before);
    EXPECT_TRUE(e.heardAmountEdit());

    e.close();
    tessaro::testing::PumpMessages(100, e.idle);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
  }
  DestroyWindow(host);
}

TEST(FormatEditor, ClapEditorEmbedsInAWin32Window) {
  std::string error;
  auto plugin = tessaro::host::ClapPlugin::Load(TESSARO_CLAP_PATH, &error);
  ASSERT_TRUE(plugin) << error;
  const auto* gui = plugin->Extension<clap_plugin_gui>(CLAP_EXT_GUI);
  ASSERT_NE(gui, nullptr);
  // Windows hosts are offered the win32 API and nothing else.
  EXPECT_TRUE(gui->is_api_supported(plugin->Raw(), CLAP_WINDOW_API_WIN32, false));
  EXPECT_FALSE(gui->is_api_supported(plugin->Raw(), CLAP_WINDOW_API_X11, false));
  const char* preferred = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(plugin->Raw(), &preferred, &floating));
  EXPECT_STREQ(preferred, CLAP_WINDOW_API_WIN32);
  EXPECT_FALSE(floating);
  ASSERT_TRUE(plugin->CreateEditor());
  // A window of another API, or none, is refused.
  clap_window x11{CLAP_WINDOW_API_X11, {}};
  x11.x11 = 1;
  EXPECT_FALSE(gui->set_parent(plugin->Raw(), &x11));
  clap_window none{CLAP_WINDOW_API_WIN32, {}};
  EXPECT_FALSE(gui->set_parent(plugin->Raw(), &none));
  plugin->DestroyEditor();

  ShowsPaintsEditsAndCloses({
      [&](int* w, int* h) {
        // The size is the created editor's.
        std::uint32_t uw = 0, uh = 0;
        const bool ok = plugin->CreateEditor() && plugin->EditorSize(&uw, &uh);
        plugin->DestroyEditor();
        *w = static_cast<int>(uw);
        *h = static_cast<int>(uh);
        return ok;
      },
      [&](HWND parent) {
        return plugin->CreateEditor() &&
               plugin->SetEditorParent(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)));
      },
      [&] {
        plugin->RunTimers();
        plugin->RunMainThreadCallback();
      },
      [&] { plugin->DestroyEditor(); },
      [&] { return plugin->ParamValue(tessaro::kAmount).value_or(NAN); },
      [&] {
        plugin->Flush();
        bool heard = false;
        for (const auto& event : plugin->TakeOutEvents())
          heard = heard || (event.type == CLAP_EVENT_PARAM_VALUE && event.param == tessaro::kAmount);
        return heard;
      },
  });
}

TEST(FormatEditor, Vst3ViewEmbedsInAnHwnd) {
  std::string error;
  auto plugin = tessaro::host::Vst3Plugin::Load(TESSARO_VST3_PATH, &error);
  ASSERT_TRUE(plugin) << error;
  ASSERT_TRUE(plugin->CreateView());
  auto* view = plugin->View();
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_TRUE);
  EXPECT_NE(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_TRUE);
  // A window of another platform, or none, is refused.
  EXPECT_NE(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(1), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  EXPECT_NE(v3_cpp_obj(view)->attached(view, nullptr, V3_VIEW_PLATFORM_TYPE_HWND), V3_OK);

  ShowsPaintsEditsAndCloses({
      [&](int* w, int* h) {
        std::int32_t iw = 0, ih = 0;
        const bool ok = plugin->ViewSize(&iw, &ih);
        *w = iw;
        *h = ih;
        return ok;
      },
      [&](HWND parent) {
        if (!plugin->View() && !plugin->CreateView()) return false;
        return plugin->AttachView(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)));
      },
      // Windows hosts have no run loop to call: the view lives on the
      // window's own messages.
      [] {},
      [&] { plugin->DestroyView(); },
      [&] { return plugin->Normalised(tessaro::kAmount); },
      [&] {
        bool heard = false;
        for (const auto& change : plugin->TakeChanges())
          heard =
              heard || (change.kind == tessaro::host::Vst3Change::kPerform && change.id == tessaro::kAmount);
        return heard;
      },
  });
}

}  // namespace
