// The draw buffer reaches the window through memory shared with the server
// where the server offers it, through the connection otherwise: either way
// the window shows exactly the buffer after each paint, a paint made while
// the server still reads the last one is shown too, and a closed window
// leaves no shared memory behind.
#include "EditorHost.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor/IControl.h"
#include "editor/LiceBitmap.h"
#include "editor/x11/IGraphicsX11.h"

namespace tessaro::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

// Paints its rectangle in one colour, with a band of another across it.
class Swatch : public IControl {
 public:
  Swatch(const IRect& rect) : IControl(nullptr, rect) {}
  void Paint(IGraphics& g) override {
    LICE_SysBitmap* b = g.DrawBuffer();
    for (int y = rect_.T; y < rect_.B; ++y)
      for (int x = rect_.L; x < rect_.R; ++x) b->SetPixel(x, y, y >= bandTop && y < bandTop + 7 ? band : colour);
  }
  std::uint32_t colour = 0xFF000000u, band = 0xFF000000u;
  int bandTop = 0;
};

// Shared memory segments this process made that still exist.
int OurSegments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    fields >> key >> id >> perms >> size >> cpid;
    n += cpid == getpid();
  }
  return n;
}

class SharedPixels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      unsetenv("TESSARO_X11_NO_SHM");
    } else {
      setenv("TESSARO_X11_NO_SHM", "1", 1);
    }
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    unsetenv("TESSARO_X11_NO_SHM");
    if (display_) XCloseDisplay(display_);
  }

  // The editor's window's pixels, as 0xRRGGBB.
  std::vector<std::uint32_t> WindowPixels(IGraphicsX11& editor) {
    const auto id = static_cast<Window>(reinterpret_cast<std::uintptr_t>(editor.WindowHandle()));
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display_, id, 0, 0, static_cast<unsigned>(editor.Width()),
                              static_cast<unsigned>(editor.Height()), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < editor.Height(); ++y)
      for (int x = 0; x < editor.Width(); ++x)
        out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
  }
  static std::vector<std::uint32_t> Buffer(IGraphicsX11& editor) {
    std::vector<std::uint32_t> out;
    const LICE_SysBitmap* b = editor.DrawBuffer();
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) out.push_back(b->Pixel(x, y) & 0xFFFFFFu);
    return out;
  }
  // Idles the editor until its window shows what its buffer holds.
  bool Shows(IGraphicsX11& editor, std::uint32_t expected, int x, int y) {
    for (int i = 0; i < 300; ++i) {
      editor.Idle();
      XSync(display_, False);
      if (PixelAt(display_, static_cast<Window>(reinterpret_cast<std::uintptr_t>(editor.WindowHandle())), x, y) ==
          (expected & 0xFFFFFFu))
        return WindowPixels(editor) == Buffer(editor);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  Display* display_ = nullptr;
};

TEST_P(SharedPixels, TheWindowShowsEveryPaintOfTheBuffer) {
  const int before = OurSegments();
  {
    HostWindow host(display_, 400, 300);
    IGraphicsX11 editor(nullptr, 320, 200, 60);
    editor.CreateDrawBuffer();
    auto* swatch = new Swatch({40, 30, 300, 190});
    editor.AddControl(swatch);
    ASSERT_NE(editor.CreateEditorWindow(host.handle()), nullptr);
    EXPECT_EQ(editor.SharesDrawBuffer(), GetParam());
    if (GetParam()) {
      EXPECT_EQ(OurSegments(), before + 1);
    }
    // Paints in quick succession: each is shown, the last one last.
    const std::uint32_t colours[] = {0xFF2040A0u, 0xFFC08010u, 0xFF10C060u};
    for (int round = 0; round < 3; ++round) {
      swatch->colour = colours[round];
      swatch->band = ~colours[round] | 0xFF000000u;
      swatch->bandTop = 40 + 50 * round;
      swatch->MarkDirty(false);
      editor.Idle();
      // Dirty again at once, while the server may still be reading.
      swatch->bandTop += 3;
      swatch->MarkDirty(false);
      EXPECT_TRUE(Shows(editor, swatch->band, 100, swatch->bandTop + 6)) << round;
    }
    // A new size: a new buffer, shown whole.
    editor.SetEditorSize(360, 240);
    swatch->SetTargetRect({40, 30, 340, 230});
    swatch->SetRect({40, 30, 340, 230});
    swatch->colour = 0xFF806040u;
    swatch->MarkDirty(false);
    EXPECT_EQ(editor.SharesDrawBuffer(), GetParam());
    EXPECT_TRUE(Shows(editor, swatch->colour, 330, 220));
    editor.DestroyEditorWindow();
    EXPECT_FALSE(editor.SharesDrawBuffer());
    EXPECT_EQ(editor.DrawBuffer()->Width(), 360) << "the buffer outlives the window";
  }
  EXPECT_EQ(OurSegments(), before);
}

INSTANTIATE_TEST_SUITE_P(SharedOrSent, SharedPixels, ::testing::Values(true, false),  // (Xlib defines Bool)
                         [](const auto& info) { return info.param ? "Shared" : "Sent"; });

}  // namespace
}  // namespace tessaro::testing
