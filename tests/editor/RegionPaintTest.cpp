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

}  // namespace
}  // namespace tessaro::testing
