// The history display's kept pictures: frame after frame, moved and drawn
// again only on the right, they give the picture a whole drawing gives, and
// that picture is the one the curves draw straight onto the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "editor/IGraphicsHeadless.h"
#include "editor/LiceBitmap.h"
#include "meters/ZeroObject.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "tests/common/PictureCompare.h"
#include "tests/editor/EditorFixture.h"

namespace tessaro::testing {
namespace {

constexpr IRect kRect{5, 45, 993, 687};

struct Difference {
  int largest = 0;
  double mean = 0.0;
  int x = -1, y = -1;  // where the largest is
};

Difference Compare(const LICE_IBitmap& a, const LICE_IBitmap& b, const IRect& r) {
  Difference d;
  double sum = 0.0;
  for (int y = r.T; y < r.B; ++y) {
    for (int x = r.L; x < r.R; ++x) {
      const std::uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int shift : {0, 8, 16}) {
        const int e = std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255));
        if (e > d.largest) {
          d.largest = e;
          d.x = x;
          d.y = y;
        }
        sum += e;
      }
    }
  }
  d.mean = sum / (3.0 * r.W() * r.H());
  return d;
}

// The editor's display as the plug-in builds it: the three main curves, the
// two overlays hanging from the top and the overs row, over a backdrop that
// changes across the display, so a picture laid at the wrong place shows.
class Rig {
 public:
  Rig() : editor(MakeHeadlessEditor(&plug, 1000, 700, 30)) {
    IGraphics& g = *editor.graphics;
    g.AddBackgroundPanel({255, 12, 14, 20});
    for (int x = 0; x < 1000; x += 50)
      g.AddControl(new IPanelControl(&plug, {x, 0, x + 25, 700}, {255, 30 + x / 10, 20, 40}));
    display = new FFTWaveSwitcher(&plug, editor.canvas.get(), kRect, -1, &registry, {201, 255, 165, 0},
                                  ITextStyle{});
    g.AddControl(display);
    display->SetCurveColours(FFTWaveSwitcher::kInput, {166, 49, 85, 225}, {217, 49, 85, 225});
    display->SetLine(FFTWaveSwitcher::kInput, true, 2.1);
    display->SetLine(FFTWaveSwitcher::kOutput, false, 3.1);
    display->SetLine(FFTWaveSwitcher::kOutputRms, true, 4.1);
    display->SetFill(FFTWaveSwitcher::kOutputRms, false);
    for (bool glow : {false, true}) {
      auto* overlay = new rHx4(&plug, editor.canvas.get(), kRect, &registry);
      overlay->SetDbMode(true);
      overlay->SetTopAnchored(true);
      overlay->SetLine(true, glow ? 2.5 : 1.5);
      overlay->SetGlow(glow);
      overlay->SetFill(glow);
      overlay->SetColours({255, 226, 38, 29}, {255, 120, 20, 10}, {255, 255, 255, 0});
      display->AddCurve(overlay, glow ? "Reduce" : "ISP", false);
    }
    auto* overs = new rHx_OverDot(&plug, editor.canvas.get(), kRect, &registry);
    overs->SetDot(0.02, 3.2);
    display->AddCurve(overs, "ISP Over", true);
    plug.AttachEditor(&g);
  }
  ~Rig() { plug.AttachEditor(nullptr); }

  // Pushes whole columns of a level that wanders, with a spike now and then.
  void Push(int columns) {
    const int perColumn = std::max(1, static_cast<int>(display->Curve(0)->SamplesPerColumn()));
    for (int n = 0; n < columns * perColumn; ++n) {
      ++t;
      const double level = 0.5 + 0.45 * std::sin(t * 0.0007) * std::sin(t * 0.00013);
      const double spike = t % 5003 < 40 ? 1.2 : 0.0;
      display->PushFrame(level, level * 0.7, std::min(1.0, level * 1.3 + spike), 1.0 - level * 0.8,
                         0.9 - level * 0.5, spike);
    }
  }
  LICE_MemBitmap Paint() {
    IGraphics& g = *editor.graphics;
    for (int i = 0; i < g.NumControls(); ++i) g.GetControl(i)->MarkDirty(false);
    EXPECT_TRUE(g.PaintDirty({0, 0, g.Width(), g.Height()}));
    return OpaqueCopy(*g.DrawBuffer());
  }

  TestPlug plug;
  ZeroRegistry registry;
  HeadlessEditor editor;
  FFTWaveSwitcher* display = nullptr;
  long t = 0;
};

class HistoryLayersTest : public ::testing::Test, public Rig {};

// Two displays fed alike: one keeps its pictures, the other draws them
// whole every frame.
TEST(HistoryLayers, MovedPicturesMatchAWholeDrawingFrameAfterFrame) {
  Rig kept, whole;
  kept.Paint();
  whole.Paint();
  // Every advance of the cycle and past it, standing still, a jump of more
  // than the width, and round the end of the ring.
  const int steps[] = {1, 2, 3, 0, 4, 5, 6, 7, 3, 3, 0, 9, 1, 2, 11, 2000, 2, 1, 4, 3, 700, 5, 6, 1, 2, 3, 8, 13};
  int drawnLess = 0;
  for (int step : steps) {
    kept.Push(step);
    whole.Push(step);
    const LICE_MemBitmap a = kept.Paint();
    const int drawn = kept.display->Layers().LastDrawnWidth();
    if (drawn < kRect.W() / 4) ++drawnLess;
    whole.display->Layers().Invalidate();
    const LICE_MemBitmap b = whole.Paint();
    const Difference d = Compare(a, b, {0, 0, 1000, 700});
    // Cairo rounds an edge pixel here and there a level or so differently
    // when the curve is drawn in part; each pixel is drawn once and then
    // only moved, so that never builds up. A picture out of place is off
    // by far more.
    EXPECT_LE(d.largest, 8) << "after " << step << " columns, drawn again " << drawn << " px wide; off most at "
                            << d.x << "," << d.y;
    EXPECT_LT(d.mean, 0.002) << "after " << step << " columns";
  }
  EXPECT_GT(drawnLess, 15) << "most frames draw only a strip on the right";
}

TEST_F(HistoryLayersTest, TheKeptPictureLooksLikeTheCurvesDrawnStraight) {
  Push(1500);
  const LICE_MemBitmap kept = Paint();
  ASSERT_GT(display->Layers().LastDrawnWidth(), 0);
  // The same curves drawn by their own paint, straight onto the backdrop.
  IGraphics& g = *editor.graphics;
  std::vector<rHx4*> curves;
  for (const auto& e : display->Curves()) curves.push_back(e.curve);
  ASSERT_TRUE(display->IsHidden() == false);
  display->SetHidden(true);
  for (int i = 0; i < g.NumControls(); ++i) g.GetControl(i)->MarkDirty(false);
  g.PaintDirty({0, 0, g.Width(), g.Height()});
  display->SetHidden(false);
  cairo_t* cr = editor.canvas->Context();
  cairo_save(cr);
  cairo_rectangle(cr, kRect.L, kRect.T, kRect.W(), kRect.H());
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_tolerance(cr, 0.9);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (rHx4* c : curves) c->Paint(g);
  cairo_restore(cr);
  cairo_surface_flush(editor.canvas->Surface());
  const Difference d = Compare(kept, *g.DrawBuffer(), kRect);
  // Laid over the backdrop as one picture, translucent strokes round a
  // little differently than drawn one over another, by a level or two.
  EXPECT_LE(d.largest, 3);
  EXPECT_LT(d.mean, 0.15);
  // Not a comparison that passes anything: the curves a column apart differ.
  Push(1);
  const LICE_MemBitmap later = Paint();
  EXPECT_GT(Compare(later, kept, kRect).largest, 20);
}

}  // namespace
}  // namespace tessaro::testing
