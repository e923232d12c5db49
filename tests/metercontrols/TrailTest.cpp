/*
 * Tests the trail display. The colour ramp and dot radii are checked, along with the circular
 * write index and activity level that Feed maintains. Feeding through MeterFeed must not allocate
 * and must reach the trail only when the editor polls. Silence must hide the newest dot, and the
 * right-click menu must change blend, length, dot size and colours. The menu tests use a fixture
 * whose graphics core answers each popup from a scripted index path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "editor/IGraphicsHeadless.h"
#include "editor/LiceBitmap.h"
#include "meters/controls/IXYDisplay.h"
#include "meters/controls/MeterFeed.h"
#include "tests/common/AllocationCounter.h"
#include "tests/editor/EditorFixture.h"
#include "tests/metercontrols/MenuScript.h"

namespace tessaro {
namespace {

class TrailMenuTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so plug and blend already exist when trail takes their
  // addresses.
  TrailMenuTest() : graphics(&plug, 200, 200, 30), trail(&plug, nullptr, {10, 10, 124, 124}, &blend) {
    trail.SetGraphics(&graphics);
  }
  // An item of -1 leaves the path empty, which dismisses the menu while the top labels are still
  // recorded; a subItem of -1 picks a top-level item directly.
  void Choose(int item, int subItem = -1) {
    graphics.path.clear();
    if (item >= 0) graphics.path.push_back(item);
    if (subItem >= 0) graphics.path.push_back(subItem);
    IMouseState right;
    right.right = true;
    // A right click at (50, 50), inside the trail's rect, opens its menu.
    trail.MouseDown(50, 50, right);
  }
  testing::TestPlug plug;
  testing::MenuScript graphics;
  int blend = 19;
  IXYDisplay_cairo trail;
};

TEST(IXYDisplay, RampRunsFromTheOldestToTheNewestColourAndRadiiShrink) {
  testing::TestPlug plug;
  int blend = 19;
  IXYDisplay_cairo trail(&plug, nullptr, {0, 0, 114, 114}, &blend);
  ASSERT_EQ(trail.Points(), 100);
  EXPECT_EQ(trail.Ramp().front(), IXYDisplay::kDefaultEnd);
  EXPECT_EQ(trail.Ramp().back(), IXYDisplay::kDefaultStart);
  const IColour mid = trail.Ramp()[50];
  // The ramp has 100 entries, so entry 50 lies 50/99 of the way along; with integer arithmetic R
  // is 10 + 158 * 50 / 99 = 89.
  EXPECT_EQ(mid.R, 10 + (168 - 10) * 50 / 99);
  EXPECT_NEAR(trail.DotRadius(100, 114.0), 6.84, 1e-12);
  EXPECT_NEAR(trail.DotRadius(1, 114.0), 0.3159, 1e-12);
}

TEST(IXYDisplay, FeedWrapsAtTheTrailLengthAndFollowsTheLevel) {
  testing::TestPlug plug;
  int blend = 19;
  IXYDisplay_cairo trail(&plug, nullptr, {0, 0, 114, 114}, &blend);
  for (int i = 1; i <= 105; ++i) trail.Feed(i / 200.0, 1.0 - i / 200.0, 1.0);
  // Feed i lands at index i mod 100, so feed 105 overwrites slot 5.
  EXPECT_EQ(trail.WriteIndex(), 5);  // 100 points, first feed at index 1
  EXPECT_DOUBLE_EQ(trail.X(5), 105 / 200.0);
  EXPECT_DOUBLE_EQ(trail.Y(4), 1.0 - 104 / 200.0);
  // Each full-level feed moves Activity 0.5% of the remaining way toward 1; after 105 feeds that
  // is about 0.41.
  EXPECT_NEAR(trail.Activity(), 1.0 - std::pow(0.995, 105), 1e-12);
  EXPECT_TRUE(trail.TakeChanged());
  EXPECT_FALSE(trail.TakeChanged());
}

TEST(IXYDisplay, FeedingNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  testing::TestPlug plug;
  int blend = 19;
  IXYDisplay_cairo trail(&plug, nullptr, {0, 0, 114, 114}, &blend);
  MeterFeed feed;
  feed.SetTrail(&trail);
  feed.SetShowsWaveforms(true);
  long count = 0;
  {
    alloccount::AllocationScope scope;
    for (int i = 0; i < 1000; ++i) {
      feed.TrailPoint(0.3, 0.7, 0.5);
      feed.TrailIdle();
    }
    // Points wait in the feed until a poll; publishing only ends the block.
    feed.PublishMeters(MeterPublication{});  // the block ends
    count = scope.Count();
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(trail.WriteIndex(), 0) << "nothing reaches the trail before the editor polls";
  feed.Poll();
  // The slot before the write index, wrapped to the end when the index is 0.
  const int previous = (trail.WriteIndex() + trail.Points() - 1) % trail.Points();
  EXPECT_DOUBLE_EQ(trail.X(trail.WriteIndex()), 0.5) << "bypassed, the trail returns to the centre";
  EXPECT_DOUBLE_EQ(trail.X(previous), 0.3);
  EXPECT_DOUBLE_EQ(trail.Y(previous), 0.7);
}

// The newest dot is drawn at its point while the signal is active; after
// well under a minute of silence at 30 points a second the trail is gone.
TEST(IXYDisplay, SilenceHidesTheTrail) {
  testing::TestPlug plug;
  HeadlessEditor editor = MakeHeadlessEditor(&plug, 200, 200, 30);
  int blend = 2;  // over: the colour shows as it is
  auto* trail = new IXYDisplay_cairo(&plug, editor.canvas.get(), {20, 20, 134, 134}, &blend);
  editor.graphics->AddBackgroundPanel({255, 0, 0, 0});
  editor.graphics->AddControl(trail);
  // The editor is attached only for the paint; (77, 77) is the centre of the 114-pixel rect, since
  // y counts up from the rect's bottom edge.
  auto newestPixel = [&] {
    plug.AttachEditor(editor.graphics.get());
    editor.graphics->PaintDirty({0, 0, 200, 200});
    plug.AttachEditor(nullptr);
    return editor.graphics->DrawBuffer()->Pixel(20 + 57, 134 - 57);  // the point (0.5, 0.5)
  };
  const std::uint32_t black = newestPixel();
  for (int i = 0; i < 30; ++i) trail->Feed(0.5, 0.5, 0.8);
  trail->MarkDirty(false);
  EXPECT_NE(newestPixel(), black) << "an active trail shows its newest dot";
  int frames = 0;
  // The 100000 cap stops the loop if activity never falls below the floor.
  while (trail->Activity() > IXYDisplay::kActivityFloor && frames < 100000) {
    trail->Feed(0.5, 0.5, 0.0);
    ++frames;
  }
  // 300 < frames < 1800, which is between 10 and 60 seconds at 30 frames a second.
  EXPECT_GT(frames, 30 * 10) << "a pause of seconds keeps the trail";
  EXPECT_LT(frames, 30 * 60) << "hidden within a minute";
  trail->MarkDirty(false);
  EXPECT_EQ(newestPixel(), black);
  trail->Feed(0.5, 0.5, 0.8);
  trail->MarkDirty(false);
  EXPECT_NE(newestPixel(), black) << "any signal brings it back";
}

TEST_F(TrailMenuTest, TheMenuChangesBlendLengthSizeAndColours) {
  Choose(-1);
  EXPECT_EQ(graphics.labels, (std::vector<std::string>{"Change Start Color", "Change End Color", "Color Blend...",
                                                        "Decay...", "Size..."}));
  Choose(2, 1);  // Color-ADD
  EXPECT_EQ(blend, 12);
  // The checked flags are captured before the choice applies, so they show blend 12 (item 1) as
  // the current setting.
  Choose(2, 4);
  EXPECT_EQ(blend, 23);
  EXPECT_EQ(graphics.checked, (std::vector<bool>{false, true, false, false, false, false, false}));

  // Advancing the write index makes the restart on a length change visible.
  for (int i = 0; i < 7; ++i) trail.Feed(0.2, 0.2, 1.0);
  Choose(3, 2);  // Long
  EXPECT_EQ(trail.Points(), 300);
  EXPECT_EQ(trail.WriteIndex(), 0) << "a new length restarts the trail";
  EXPECT_EQ(trail.Ramp().front(), IXYDisplay::kDefaultEnd);
  EXPECT_EQ(trail.Ramp().back(), IXYDisplay::kDefaultStart);
  Choose(3, 0);
  EXPECT_EQ(trail.Points(), 30);

  Choose(4, 2);
  EXPECT_DOUBLE_EQ(trail.DotSize(), 0.1);
  Choose(4, 0);
  // Captured before the choice, so the 0.1 size (item 2) is still shown as checked.
  EXPECT_EQ(graphics.checked, (std::vector<bool>{false, false, true}));
  EXPECT_DOUBLE_EQ(trail.DotSize(), 0.03);

  // Start colour: AskForColour answers with graphics.colour, which lands at the newest end of the
  // ramp.
  Choose(0);  // the newest colour
  EXPECT_EQ(trail.Ramp().back(), graphics.colour);
  EXPECT_EQ(trail.Ramp().front(), IXYDisplay::kDefaultEnd);
  EXPECT_EQ(trail.Points(), 30) << "a colour keeps the length";
  graphics.colour = {255, 1, 2, 3};
  Choose(1);
  EXPECT_EQ(trail.Ramp().front(), graphics.colour);
}

}  // namespace
}  // namespace tessaro
