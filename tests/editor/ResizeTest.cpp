// The resize controller over a headless editor: the corner drag's scale
// steps and limits, size mode, the shared scale file and what happens to a
// bad one, and the controls and pictures laid out again at the new scale.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EditorFixture.h"
#include "editor/IPlugGUIResize.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

class DocumentsGraphics : public RecordingGraphics {
 public:
  DocumentsGraphics(IPlugBase* plug, std::string documents)
      : RecordingGraphics(plug, 1280, 720, 30), documents_(std::move(documents)) {}
  void DocumentsDirectory(std::string& path) override { path = documents_; }

 private:
  std::string documents_;
};

std::string TextOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One plug-in instance with its editor; instances made with the same folder
// share the scale file, as two instances of a user's do.
class Instance {
 public:
  explicit Instance(const fs::path& documents) : graphics(&plug, documents.string() + "/") {
    graphics.AddBackgroundPanel({255, 6, 6, 6});
    probe = new ProbeControl(&plug, {100, 50, 200, 150}, "probe", &log);
    graphics.AddControl(probe);
    resizer = new IPlugGUIResize(&plug, graphics, state);
    resizer->SetScaleLimits(50, 125);
    resizer->SetViewModeLimits(0, 640, 360, 1600, 900);
    resizer->SetScaleMode(true);
    resizer->SetScalesGraphics(true);
    resizer->SetDeferred(false);
    graphics.SetResizeLink(resizer);
    resizer->SizeBeforeAttach();
    plug.AttachEditor(&graphics);
    resizer->Apply();
  }
  // A left-button drag from inside the corner handle to (x, y), then the
  // paint pass that lays the editor out.
  void DragCornerTo(int x, int y) {
    IMouseState left;
    left.left = true;
    graphics.DispatchMouseDown(graphics.Width() - 3, graphics.Height() - 3, left);
    graphics.DispatchMouseDrag(x, y, left);
    graphics.DispatchMouseUp(x, y, {});
    Repaint();
  }
  void Repaint() {
    IRect dirty;
    graphics.CollectDirtyArea(dirty);
    graphics.PaintDirty(dirty);
  }

  TestPlug plug;
  DocumentsGraphics graphics;
  ResizeState state;
  std::vector<std::string> log;
  ProbeControl* probe;
  IPlugGUIResize* resizer;
};

class Resize : public ::testing::Test {
 protected:
  void SetUp() override {
    documents_ = fs::path(::testing::TempDir()) / ("tessaro-guiscale-" + std::to_string(getpid()));
    fs::remove_all(documents_);
    fs::create_directories(documents_);
  }
  void TearDown() override { fs::remove_all(documents_); }
  fs::path ScaleFile() const { return documents_ / "Tessaro Test" / "Editor Test" / "GuiScale.ini"; }
  void WriteScaleFile(const std::string& text) const {
    fs::create_directories(ScaleFile().parent_path());
    std::ofstream(ScaleFile()) << text;
  }

  fs::path documents_;
};

TEST_F(Resize, TheFirstStartCreatesTheScaleFileAtScaleOne) {
  ASSERT_FALSE(fs::exists(ScaleFile()));
  Instance editor(documents_);
  // Until the user changes the size the state's record says unset.
  for (double v : editor.state.values) EXPECT_EQ(v, -1.0);
  EXPECT_EQ(editor.resizer->ScaleFilePath(), ScaleFile().string());
  EXPECT_EQ(TextOf(ScaleFile()), "[gui]\nguiscale=1\n");
  EXPECT_EQ(editor.resizer->Scale(), 1.0);
  EXPECT_EQ(editor.graphics.Width(), 1280);
  EXPECT_EQ(editor.graphics.Height(), 720);
  // Nothing changed size: the host is not asked.
  EXPECT_TRUE(editor.plug.resized.empty());
}

TEST_F(Resize, ACornerDragScalesInEvenHundredthsWithinTheLimits) {
  struct Case {
    int x, y;  // pointer; the unscaled size is 1280 x 720, so s = (x + y) / 2000
    double scale;
    int w, h;
  };
  const Case cases[] = {
      {1234, 1234, 1.22, 1561, 878},  // 1.234: 123 hundredths, odd
      {300, 300, 0.5, 640, 360},      // below the limit
      {2000, 2000, 1.24, 1587, 892},  // 1.25 is 125 hundredths, odd
      {1010, 1010, 1.0, 1280, 720},   // 1.01: 101, odd
      {1280, 720, 1.0, 1280, 720},   {1560, 500, 1.02, 1305, 734}, {700, 300, 0.5, 640, 360},
      {1200, 800, 1.0, 1280, 720},   {700, 700, 0.7, 896, 504},  // 0.7 x 720 falls a hair short of 504 in
                                                                 // doubles
  };
  Instance editor(documents_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // Start away from the expected scale, so every case is a change.
    editor.DragCornerTo(800, 800);  // 0.8, no case's result
    editor.plug.resized.clear();
    editor.DragCornerTo(c.x, c.y);
    EXPECT_DOUBLE_EQ(editor.resizer->Scale(), c.scale);
    const int w = c.w, h = c.h;
    EXPECT_EQ(editor.graphics.Width(), w);
    EXPECT_EQ(editor.graphics.Height(), h);
    EXPECT_EQ(editor.graphics.DrawScale(), c.scale);
    ASSERT_FALSE(editor.plug.resized.empty());
    EXPECT_EQ(editor.plug.resized.back(), std::make_pair(w, h));
    double stored = 0.0;
    ASSERT_TRUE(guiscale::Read(ScaleFile().string(), stored));
    EXPECT_DOUBLE_EQ(stored, c.scale);
    // The state keeps the scale and the unscaled size.
    EXPECT_EQ(editor.state.scale, c.scale);
    EXPECT_EQ(editor.state.values[ResizeState::kWidth], 1280);
    EXPECT_EQ(editor.state.values[ResizeState::kHeight], 720);
  }
}

TEST_F(Resize, AFileThatDoesNotParseOrIsOutOfRangeGivesScaleOneAndStaysUntilTheUserResizes) {
  const char* const files[] = {
      "garbage",
      "",
      "[gui]\nguiscale=abc\n",
      "[gui]\nguiscale=0.8x\n",
      "[gui]\nguiscale=\n",
      "[gui]\nguiscale=3\n",
      "[gui]\nguiscale=0.2\n",
      "[gui]\nguiscale=nan\n",
      "[other]\nguiscale=0.8\n",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    WriteScaleFile(text);
    Instance editor(documents_);
    EXPECT_EQ(editor.resizer->Scale(), 1.0);
    EXPECT_EQ(editor.graphics.Width(), 1280);
    editor.resizer->Apply();  // an editor open reads the file again
    EXPECT_EQ(editor.resizer->Scale(), 1.0);
    EXPECT_EQ(TextOf(ScaleFile()), text);
    editor.DragCornerTo(1000, 560);
    EXPECT_DOUBLE_EQ(editor.resizer->Scale(), 0.78);
    double stored = 0.0;
    ASSERT_TRUE(guiscale::Read(ScaleFile().string(), stored));
    EXPECT_DOUBLE_EQ(stored, 0.78);
  }
}

TEST_F(Resize, AStoredScaleOpensTheEditorAtItAndWritingKeepsTheRestOfTheFile) {
  WriteScaleFile("; written by hand\n[other]\nx = 1\n\n[GUI]\nguiscale = 0.8\nkeep=2\n");
  Instance editor(documents_);
  EXPECT_EQ(editor.resizer->Scale(), 0.8);
  EXPECT_EQ(editor.graphics.Width(), 1024);
  EXPECT_EQ(editor.graphics.Height(), 576);
  editor.DragCornerTo(1100, 1100);
  EXPECT_EQ(TextOf(ScaleFile()), "; written by hand\n[other]\nx = 1\n\n[GUI]\nguiscale=1.1\nkeep=2\n");
}

TEST_F(Resize, AnotherInstanceTakesTheStoredScaleUpWhenItNextApplies) {
  Instance first(documents_);
  Instance second(documents_);
  first.DragCornerTo(900, 500);
  EXPECT_DOUBLE_EQ(first.resizer->Scale(), 0.7);
  EXPECT_EQ(second.resizer->Scale(), 1.0);
  second.plug.resized.clear();
  second.resizer->Apply();
  EXPECT_DOUBLE_EQ(second.resizer->Scale(), 0.7);
  ASSERT_EQ(second.plug.resized.size(), 1u);
  EXPECT_EQ(second.plug.resized[0], std::make_pair(896, 504));
}

TEST_F(Resize, ADoubleClickOnTheCornerResetsTheScale) {
  Instance editor(documents_);
  editor.DragCornerTo(900, 500);
  IMouseState left;
  left.left = true;
  editor.graphics.DispatchDoubleClick(editor.graphics.Width() - 2, editor.graphics.Height() - 2, left);
  editor.graphics.DispatchMouseUp(editor.graphics.Width() - 2, editor.graphics.Height() - 2, {});
  EXPECT_EQ(editor.resizer->Scale(), 1.0);
  EXPECT_EQ(editor.graphics.Width(), 1280);
  EXPECT_EQ(TextOf(ScaleFile()), "[gui]\nguiscale=1\n");
}

TEST_F(Resize, InSizeModeTheWindowKeepsTheViewModeLimits) {
  Instance editor(documents_);
  editor.resizer->SetScaleMode(false);
  editor.resizer->Apply();
  struct Case {
    int x, y;
    double width, height;
  };
  const Case cases[] = {{100, 100, 640, 360},
                        {5000, 3000, 1600, 900},
                        {1000, 500, 1000, 500},
                        {600, 2000, 640, 900},
                        {1700, 200, 1600, 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    editor.DragCornerTo(c.x, c.y);
    EXPECT_EQ(editor.resizer->UnscaledWidth(), c.width);
    EXPECT_EQ(editor.resizer->UnscaledHeight(), c.height);
    EXPECT_EQ(editor.graphics.Width(), static_cast<int>(c.width));
    EXPECT_EQ(editor.graphics.Height(), static_cast<int>(c.height));
    EXPECT_EQ(editor.resizer->Scale(), 1.0);
  }
  // The right edge changes the width alone, within the same limits.
  IMouseState left;
  left.left = true;
  const int y = editor.graphics.Height() / 2;
  editor.graphics.DispatchMouseDown(editor.graphics.Width() - 2, y, left);
  editor.graphics.DispatchMouseDrag(400, y, left);
  editor.graphics.DispatchMouseUp(400, y, {});
  EXPECT_EQ(editor.resizer->UnscaledWidth(), 640);
  EXPECT_EQ(editor.resizer->UnscaledHeight(), 360);
  // The background follows the window; the layout itself stays.
  EXPECT_EQ(editor.graphics.GetControl(0)->Rect(), (IRect{0, 0, 640, 360}));
  EXPECT_EQ(editor.probe->Rect(), (IRect{100, 50, 200, 150}));
}

TEST_F(Resize, ALoadedStateBringsItsSizeInSizeModeButTheScaleFileKeepsTheScale) {
  Instance editor(documents_);
  editor.DragCornerTo(900, 500);
  // What loading a state from another session does to the record.
  editor.state.scale = 1.2;
  editor.state.values[ResizeState::kWidth] = 1000;
  editor.state.values[ResizeState::kHeight] = 600;
  EXPECT_DOUBLE_EQ(editor.resizer->ScaleFactor(), 0.7);
  editor.resizer->Apply();
  EXPECT_DOUBLE_EQ(editor.resizer->Scale(), 0.7);
  EXPECT_DOUBLE_EQ(editor.state.scale, 0.7);
  // Scale mode: the layout's size stays.
  EXPECT_EQ(editor.resizer->UnscaledWidth(), 1280);

  editor.resizer->SetScaleMode(false);
  editor.state.values[ResizeState::kWidth] = 1000;
  editor.state.values[ResizeState::kHeight] = 600;
  editor.resizer->Apply();
  EXPECT_EQ(editor.resizer->UnscaledWidth(), 1000);
  EXPECT_EQ(editor.resizer->UnscaledHeight(), 600);
  EXPECT_EQ(editor.graphics.Width(), 700);
  // Our own drag is not undone by the record of the size before it.
  editor.DragCornerTo(840, 560);
  EXPECT_EQ(editor.resizer->UnscaledWidth(), 1200);
  EXPECT_EQ(editor.resizer->UnscaledHeight(), 800);
}

TEST_F(Resize, ADeferredDragPreviewsTheSizeAndAppliesItOnRelease) {
  Instance editor(documents_);
  editor.resizer->SetDeferred(true);
  editor.graphics.PaintDirty({0, 0, 1280, 720});
  const LICE_SysBitmap& buffer = *editor.graphics.DrawBuffer();
  const std::uint32_t panel = buffer.Pixel(895, 100);
  IMouseState left;
  left.left = true;
  editor.graphics.DispatchMouseDown(1277, 717, left);
  editor.graphics.DispatchMouseDrag(900, 500, left);  // 0.7: 896 x 504
  EXPECT_TRUE(editor.resizer->PaintsWholeEditor());
  editor.Repaint();
  EXPECT_EQ(editor.graphics.Width(), 1280);
  EXPECT_NE(buffer.Pixel(895, 100), panel);  // the outline's right edge
  editor.graphics.DispatchMouseDrag(1000, 600, left);
  editor.Repaint();
  EXPECT_EQ(buffer.Pixel(895, 100), panel);  // gone once the outline moved on
  EXPECT_NE(buffer.Pixel(1023, 100), panel);
  editor.graphics.DispatchMouseUp(1000, 600, {});
  EXPECT_FALSE(editor.resizer->PaintsWholeEditor());
  // The release counts even without movement: the scale is nudged.
  EXPECT_DOUBLE_EQ(editor.resizer->Scale(), 0.8001);
  EXPECT_EQ(editor.graphics.Width(), 1024);
  EXPECT_EQ(editor.graphics.Height(), 576);
  double stored = 0.0;
  ASSERT_TRUE(guiscale::Read(ScaleFile().string(), stored));
  EXPECT_DOUBLE_EQ(stored, 0.8001);
}

TEST_F(Resize, InScaleModeTheEdgesCannotChangeTheSizeAlone) {
  Instance editor(documents_);
  IMouseState left;
  left.left = true;
  editor.graphics.DispatchMouseDown(1278, 360, left);
  editor.graphics.DispatchMouseDrag(900, 360, left);
  editor.graphics.DispatchMouseUp(900, 360, {});
  editor.Repaint();
  EXPECT_EQ(editor.graphics.Width(), 1280);
  EXPECT_EQ(editor.resizer->UnscaledWidth(), 1280);
}

TEST_F(Resize, ControlsAndPicturesAreLaidOutAgainFromTheirDesign) {
  Instance editor(documents_);
  // A strip of five frames stacked vertically.
  IBitmapStrip* strip = editor.graphics.LoadBitmap(116, "resources/img/oversample_button.png", 5);
  ASSERT_NE(strip, nullptr);
  const int w = strip->W, h = strip->H;
  editor.DragCornerTo(500, 500);
  EXPECT_EQ(editor.graphics.Width(), 640);
  EXPECT_EQ(editor.probe->Rect(), (IRect{50, 25, 100, 75}));
  EXPECT_EQ(editor.graphics.GetControl(0)->Rect(), (IRect{0, 0, 640, 360}));
  EXPECT_EQ(strip->W, w / 2);
  EXPECT_EQ(strip->H, h / 2 + 5);  // one spare row per frame
  // The corner handle sits in the new corner at its scaled size.
  const IRect corner = editor.graphics.GetControl(editor.graphics.NumControls() - 1)->Rect();
  EXPECT_EQ(corner, (IRect{624, 344, 640, 360}));
  // Back at 1 nothing has drifted.
  editor.DragCornerTo(1000, 1000);
  EXPECT_EQ(editor.probe->Rect(), (IRect{100, 50, 200, 150}));
  EXPECT_EQ(strip->W, w);
  EXPECT_EQ(strip->H, h + 5);
  EXPECT_EQ(editor.graphics.GetControl(editor.graphics.NumControls() - 1)->Rect(),
            (IRect{1248, 688, 1280, 720}));
}

TEST_F(Resize, TheCornerHandleFadesTowardsItsDiagonal) {
  Instance editor(documents_);
  editor.graphics.PaintDirty({0, 0, 1280, 720});
  const LICE_SysBitmap& buffer = *editor.graphics.DrawBuffer();
  const std::uint32_t panel = IColour{255, 6, 6, 6}.Packed() & 0xFFFFFFu;
  // Above the diagonal: the panel; at the corner: nearly the handle's colour.
  EXPECT_EQ(buffer.Pixel(1250, 690) & 0xFFFFFFu, panel);
  EXPECT_EQ(buffer.Pixel(1279, 686) & 0xFFFFFFu, panel);
  const std::uint32_t corner = buffer.Pixel(1279, 719);
  EXPECT_GT((corner >> 16) & 0xFF, 100u);
  // Halfway along the bottom row it is fainter than at the corner.
  const std::uint32_t middle = buffer.Pixel(1264, 719);
  EXPECT_GT((middle >> 16) & 0xFF, 6u);
  EXPECT_LT((middle >> 16) & 0xFF, (corner >> 16) & 0xFF);
}

}  // namespace
}  // namespace tessaro::testing
