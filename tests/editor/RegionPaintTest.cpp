// The paint pass of a timer tick: each area that changed is painted and sent
// to the window on its own, what lies between them is left alone, and the
// picture is the one a whole repaint gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EditorFixture.h"

namespace tessaro::testing {
namespace {

// Blends a translucent colour over its whole rectangle, whatever the area
// being painted, as a cairo control does: painted again over pixels nobody
// repainted beneath it, its colour would build up.
class WashControl : public IControl {
 public:
  WashControl(IPlugBase* plug, const IRect& rect, std::string name, std::vector<std::string>* log)
      : IControl(plug, rect), name_(std::move(name)), log_(log) {}
  void Paint(IGraphics& g) override {
    log_->push_back(name_);
    LICE_SysBitmap* b = g.DrawBuffer();
    for (int y = rect_.T; y < rect_.B; ++y)
      for (int x = rect_.L; x < rect_.R; ++x)
        b->SetPixel(x, y, lice::BlendPixel(b->Pixel(x, y), lice::Argb(96, 250, 120, 10), 1.0f, lice::kCopyAlpha));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(EditorTest, ATickPaintsAndSendsOnlyTheAreasThatChanged) {
  graphics.CreateDrawBuffer();
  graphics.AddBackgroundPanel({255, 20, 30, 40});
  auto* a = new WashControl(&plug, {10, 10, 60, 60}, "a", &log);
  auto* overlap = new WashControl(&plug, {50, 40, 120, 90}, "overlap", &log);
  auto* between = new WashControl(&plug, {200, 100, 260, 160}, "between", &log);
  auto* b = new WashControl(&plug, {330, 220, 390, 290}, "b", &log);
  for (WashControl* c : {a, overlap, between, b}) graphics.AddControl(c);
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  const LICE_MemBitmap whole = *graphics.DrawBuffer();

  for (int round = 0; round < 3; ++round) {
    a->MarkDirty(false);
    b->MarkDirty(false);
    IRect area;
    ASSERT_TRUE(graphics.CollectDirtyArea(area));
    log.clear();
    const int blits = graphics.BlitCount();
    ASSERT_TRUE(graphics.PaintDirty(area));
    // a's area grows to hold the control it touches; nothing changed between.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "overlap", "b"})) << round;
    EXPECT_EQ(graphics.BlitCount() - blits, 2) << round;
    IRect area2;
    EXPECT_FALSE(graphics.CollectDirtyArea(area2)) << "everything painted is clean";
  }
  // Painted three times more over the same backdrop, nothing built up.
  int off = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) off += graphics.DrawBuffer()->Pixel(x, y) != whole.Pixel(x, y);
  EXPECT_EQ(off, 0);
}

TEST_F(EditorTest, AnAreaAskedForOutsideTheChangedOnesIsPaintedWhole) {
  graphics.CreateDrawBuffer();
  graphics.AddBackgroundPanel({255, 20, 30, 40});
  graphics.AddControl(new WashControl(&plug, {10, 10, 60, 60}, "a", &log));
  graphics.AddControl(new WashControl(&plug, {300, 200, 360, 260}, "b", &log));
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  // An exposed window: nothing is dirty, the area is painted and sent as one.
  log.clear();
  const int blits = graphics.BlitCount();
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(graphics.BlitCount() - blits, 1);
  EXPECT_EQ(graphics.LastBlit(), (IRect{0, 0, 400, 300}));
}

// Fills its rectangle with one opaque colour and says so.
class OpaqueControl : public IControl {
 public:
  OpaqueControl(IPlugBase* plug, const IRect& rect, std::vector<std::string>* log) : IControl(plug, rect), log_(log) {
    SetPaintsOpaque(true);
  }
  void Paint(IGraphics& g) override {
    log_->push_back("opaque");
    LICE_SysBitmap* b = g.DrawBuffer();
    for (int y = rect_.T; y < rect_.B; ++y)
      for (int x = rect_.L; x < rect_.R; ++x) b->SetPixel(x, y, kColour);
  }
  static constexpr std::uint32_t kColour = 0xFFC80000u;

 private:
  std::vector<std::string>* log_;
};

TEST_F(EditorTest, BackdropsArePaintedAroundAnOpaqueControlAndWhatItHidesIsNotPainted) {
  graphics.CreateDrawBuffer();
  graphics.AddBackgroundPanel({255, 20, 30, 40});
  // Beneath lies wholly under the opaque control; the wash straddles its edge.
  auto* beneath = new WashControl(&plug, {120, 120, 180, 180}, "beneath", &log);
  auto* cover = new OpaqueControl(&plug, {100, 100, 200, 200}, &log);
  auto* wash = new WashControl(&plug, {150, 150, 250, 250}, "wash", &log);
  for (IControl* c : std::vector<IControl*>{beneath, cover, wash}) graphics.AddControl(c);
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  EXPECT_EQ(log, (std::vector<std::string>{"opaque", "wash"}));
  const LICE_MemBitmap whole = *graphics.DrawBuffer();
  const std::uint32_t panel = lice::Argb(255, 20, 30, 40);
  const std::uint32_t washed = lice::BlendPixel(panel, lice::Argb(96, 250, 120, 10), 1.0f, lice::kCopyAlpha);
  EXPECT_EQ(whole.Pixel(50, 50), panel);
  EXPECT_EQ(whole.Pixel(120, 120), OpaqueControl::kColour);
  EXPECT_EQ(whole.Pixel(220, 220), washed);
  EXPECT_EQ(whole.Pixel(199, 240), washed);

  for (int round = 0; round < 3; ++round) {
    wash->MarkDirty(false);
    IRect area;
    ASSERT_TRUE(graphics.CollectDirtyArea(area));
    log.clear();
    ASSERT_TRUE(graphics.PaintDirty(area));
    EXPECT_EQ(log, (std::vector<std::string>{"opaque", "wash"})) << round;
  }
  // The panel was painted on every side of the opaque control: nothing
  // built up under the wash.
  int off = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) off += graphics.DrawBuffer()->Pixel(x, y) != whole.Pixel(x, y);
  EXPECT_EQ(off, 0);
}

TEST_F(EditorTest, OnlyAnOpaquePictureHidesTheControlsBeneathIt) {
  struct Case {
    int resource;
    const char* name;
    bool hides;
  };
  // The editor's background is opaque from edge to edge; a knob strip has
  // transparent corners.
  for (const Case& c : {Case{103, "resources/img/kestbackground.png", true},
                        Case{113, "resources/img/knobbig.png", false}}) {
    RecordingGraphics graphics(&plug, 40, 40, 30);
    graphics.CreateDrawBuffer();
    IBitmapStrip* strip = graphics.LoadBitmap(c.resource, c.name, 1);
    ASSERT_NE(strip, nullptr) << c.name;
    EXPECT_EQ(strip->opaque, c.hides) << c.name;
    graphics.AddControl(new WashControl(&plug, {2, 2, 30, 30}, "beneath", &log));
    graphics.AddControl(new IBitmapControl(&plug, 0, 0, -1, strip));
    graphics.AddControl(new WashControl(&plug, {10, 10, 20, 20}, "above", &log));
    ASSERT_TRUE(graphics.PaintDirty({0, 0, 40, 40}));
    log.clear();
    graphics.GetControl(graphics.NumControls() - 1)->MarkDirty(false);
    ASSERT_TRUE(graphics.PaintDirty({10, 10, 20, 20}));
    const std::vector<std::string> painted =
        c.hides ? std::vector<std::string>{"above"} : std::vector<std::string>{"beneath", "above"};
    EXPECT_EQ(log, painted) << c.name;
    // Hidden or not, every pixel is the picture's with the wash over it.
    const std::uint32_t picture = strip->bitmap->Pixel(15, 15);
    EXPECT_EQ(graphics.DrawBuffer()->Pixel(15, 15) == lice::BlendPixel(picture, lice::Argb(96, 250, 120, 10), 1.0f,
                                                                         lice::kCopyAlpha),
              c.hides)
        << c.name;
    log.clear();
  }
}

TEST_F(EditorTest, AHiddenControlPullsItsAreaIntoOnePaintOnly) {
  graphics.CreateDrawBuffer();
  graphics.AddBackgroundPanel({255, 20, 30, 40});
  auto* strip = new WashControl(&plug, {0, 280, 400, 290}, "strip", &log);
  auto* a = new WashControl(&plug, {10, 10, 60, 60}, "a", &log);
  graphics.AddControl(strip);
  graphics.AddControl(a);
  ASSERT_TRUE(graphics.PaintDirty({0, 0, 400, 300}));
  strip->SetHidden(true);
  for (int tick = 0; tick < 2; ++tick) {
    IRect area;
    ASSERT_TRUE(graphics.CollectDirtyArea(area));
    EXPECT_TRUE((IRect{0, 280, 400, 290}).Within(area)) << tick;
    ASSERT_TRUE(graphics.PaintDirty(area));
  }
  // Its place painted over, the hidden control no longer widens a's paint.
  a->MarkDirty(false);
  IRect area;
  ASSERT_TRUE(graphics.CollectDirtyArea(area));
  EXPECT_EQ(area, (IRect{10, 10, 60, 60}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "strip"), 1);
}

}  // namespace
}  // namespace tessaro::testing
