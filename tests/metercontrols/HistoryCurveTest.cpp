/*
 * Exercises the rHx4 history curve and its rHx_OverDot variant without a window. The tests cover
 * how span, sample rate and width set the samples per column and the ring size, how the peak
 * follower rises and decays, and how levels map to a y between the rect's top and bottom. They
 * also check that pushing makes no heap allocation and that only a level reaching the threshold
 * paints an over dot. Each test builds its own TestPlug and ZeroRegistry, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/IParameter.h"
#include "editor/IGraphicsHeadless.h"
#include "editor/LiceBitmap.h"
#include "meters/ZeroObject.h"
#include "meters/controls/rHx4.h"
#include "tests/common/AllocationCounter.h"
#include "tests/editor/EditorFixture.h"

namespace tessaro {
namespace {

TEST(rHx4, ColumnsFollowHistorySampleRateAndWidth) {
  testing::TestPlug plug;
  ZeroRegistry registry;
  rHx4 curve(&plug, nullptr, {0, 0, 988, 400}, &registry);
  curve.SetSampleRate(48000.0);
  curve.SetSpan(30.0);
  // A 30 s span at 48 kHz over 988 px gives 1440000 / 988 / 1.5 ≈ 971.66 samples a column, so the
  // 972nd push is the first to close column 0.
  EXPECT_NEAR(curve.SamplesPerColumn(), 30.0 * 48000.0 / 988.0 / 1.5, 1e-9);
  // 2717 is 2.75 × 988.
  EXPECT_EQ(curve.RingSize(), 2717);
  for (int n = 1; n < 972; ++n) curve.Push(0.5);
  EXPECT_EQ(curve.WritePosition(), 0);
  curve.Push(0.5);
  EXPECT_EQ(curve.WritePosition(), 1) << "a column closes after 972 samples";
  EXPECT_TRUE(curve.TakeChanged());

  // Wider than the ring holds: it grows, cleared; narrower keeps it.
  curve.SetRect({0, 0, 1235, 500});
  EXPECT_EQ(curve.RingSize(), 2717) << "1.5 columns a pixel still fit";
  EXPECT_EQ(curve.WritePosition(), 1);
  curve.SetRect({0, 0, 2000, 500});
  // Width 2000 needs more than 2717 columns, so the ring becomes 2.75 × 2000 = 5500 and the write
  // position restarts at 0.
  EXPECT_EQ(curve.RingSize(), static_cast<int>(2.75 * 2000));
  EXPECT_EQ(curve.WritePosition(), 0);
  curve.SetRect({0, 0, 600, 300});
  EXPECT_EQ(curve.RingSize(), static_cast<int>(2.75 * 2000));
  // Spans are kept between 1e-7 and 360 seconds.
  curve.SetSpan(1000.0);
  // 1000 s is clamped to 360 s, and the width is now 600: 360 × 48000 / 600 / 1.5 = 19200 samples
  // a column.
  EXPECT_NEAR(curve.SamplesPerColumn(), 360.0 * 48000.0 / 600.0 / 1.5, 1e-9);
}

TEST(rHx4, TheFollowerRisesAtOnceAndFallsOverTheRelease) {
  testing::TestPlug plug;
  ZeroRegistry registry;
  rHx4 curve(&plug, nullptr, {0, 0, 100, 100}, &registry);
  curve.SetSampleRate(48000.0);  // the follower's times stay, its coefficients follow
  curve.SetSpan(100.0);            // long columns: every push lands in column 0
  curve.Push(-0.8);
  // The follower takes the magnitude, so −0.8 reads 0.8 straight away.
  EXPECT_FLOAT_EQ(curve.Level(0), 0.8f);
  // A 100 ms release at 48 kHz is 4800 samples, so c = exp(−2/4800); 480 silent pushes (10 ms)
  // leave 0.8·exp(−0.2) ≈ 0.655.
  const double c = std::exp(-2.0 / (48000.0 * 100.0 * 0.001));
  for (int n = 0; n < 480; ++n) curve.Push(0.0);
  EXPECT_NEAR(curve.Level(0), 0.8 * std::pow(c, 480), 1e-4);
  curve.SetPaused(true);
  curve.Push(1.0);
  EXPECT_NEAR(curve.Level(0), 0.8 * std::pow(c, 480), 1e-4) << "paused curves take nothing";
}

TEST(rHx4, ColumnHeightsMapTheRange) {
  testing::TestPlug plug;
  ZeroRegistry registry;
  rHx4 curve(&plug, nullptr, {0, 100, 100, 300}, &registry);
  // A span this short makes each push close a column of its own, and the near-zero times let each
  // column hold exactly the level pushed.
  curve.SetSpan(1e-7);  // one sample per column
  curve.SetTimes(1e-9, 1e-9, 44100.0);
  curve.SetRange(-24.0, 0.0);
  // floor ≈ 0.0631 is −24 dB as an amplitude; a level at or below it sits on the bottom edge, y =
  // 300.
  const double floor = std::pow(10.0, -24.0 / 20.0);
  for (const double level : {1.0, 0.0, 0.5, floor}) curve.Push(level);
  EXPECT_DOUBLE_EQ(curve.ColumnY(0), 100.0) << "the top";
  EXPECT_DOUBLE_EQ(curve.ColumnY(1), 300.0) << "below the floor: the bottom edge";
  // For 0.5 this is 300 − 200 × 0.4369 / 0.9369 ≈ 206.7.
  EXPECT_NEAR(curve.ColumnY(2), 300.0 - 200.0 * (0.5 - floor) / (1.0 - floor), 1e-5) << "linear in amplitude";
  EXPECT_NEAR(curve.ColumnY(3), 300.0, 1e-5);
  // The reduction overlays hang from the top: no reduction sits on the top
  // edge, 12 dB of gain left halfway down the dB range.
  rHx4 reduce(&plug, nullptr, {0, 100, 100, 300}, &registry);
  reduce.SetSpan(1e-7);
  reduce.SetDbMode(true);
  reduce.SetTopAnchored(true);
  reduce.SetRange(-24.0, 0.0);
  reduce.Push(1.0 - std::pow(10.0, -12.0 / 20.0));
  // The pushed value, 1 − 10^(−12/20) ≈ 0.749, is expected halfway down the 200 px rect from its
  // top, at y = 200.
  EXPECT_NEAR(reduce.ColumnY(0), 200.0, 0.01);
}

TEST(rHx4, PushingNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  testing::TestPlug plug;
  ZeroRegistry registry;
  rHx4 curve(&plug, nullptr, {0, 0, 988, 400}, &registry);
  rHx_OverDot overs(&plug, nullptr, {0, 0, 988, 400}, &registry);
  curve.SetSpan(0.5);
  overs.SetSpan(0.5);
  long count = 0;
  {
    // Only allocations made inside this scope are counted, so the construction and SetSpan calls
    // above are left out.
    alloccount::AllocationScope scope;
    for (int n = 0; n < 100000; ++n) {
      curve.Push(0.001 * (n % 1000));
      overs.Push(0.001 * (n % 1000));
    }
    count = scope.Count();
  }
  EXPECT_EQ(count, 0);
  // A non-zero write position shows that columns were closed in the loop, so the column-closing
  // path was counted too.
  EXPECT_GT(curve.WritePosition(), 0);
}

// An over of exactly the threshold draws a dot on the top row; just below
// it does not.
TEST(rHx_OverDot, OnlyLevelsAtTheThresholdShow) {
  for (const double level : {1.0, 0.999}) {
    testing::TestPlug plug;
    ZeroRegistry registry;
    HeadlessEditor editor = MakeHeadlessEditor(&plug, 120, 60, 30);
    auto* overs = new rHx_OverDot(&plug, editor.canvas.get(), {10, 10, 110, 50}, &registry);
    overs->SetColours({255, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 0, 0});
    overs->SetDot(0.02, 3.2);
    overs->SetSpan(1e-7);
    editor.graphics->AddBackgroundPanel({255, 0, 0, 0});
    editor.graphics->AddControl(overs);
    overs->Push(level);  // closes column 0; column 1 is being written
    plug.AttachEditor(editor.graphics.get());
    editor.graphics->PaintDirty({0, 0, 120, 60});
    plug.AttachEditor(nullptr);
    // Checks the rightmost column of the rect, one row below its top edge, where the dot of the
    // column just closed is expected. The mask drops the top byte, so only the colour channels are
    // compared with the black background.
    const std::uint32_t pixel = editor.graphics->DrawBuffer()->Pixel(10 + 100 - 1, 10 + 1);
    if (level >= 1.0)
      EXPECT_NE(pixel & 0xFFFFFF, 0u) << "the over shows";
    else
      EXPECT_EQ(pixel & 0xFFFFFF, 0u) << "0.999 is no over";
  }
}

}  // namespace
}  // namespace tessaro
