// The about panel's press rules: what opens it, what its buttons and its
// link do, what closes it and what it keeps from the editor beneath.
#include <string>
#include <vector>

#include "EditorFixture.h"
#include "editor/kestAboutBox.h"

namespace tessaro::testing {
namespace {

class LinkRecorder : public IGraphicsHeadless {
 public:
  using IGraphicsHeadless::IGraphicsHeadless;
  bool OpenWebPage(const char* url, const char*, const char*, const char*) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

class AboutPanel : public ::testing::Test {
 protected:
  AboutPanel() : graphics(&plug, 1280, 720, 30) {
    beneath = new ProbeControl(&plug, {0, 0, 1280, 720}, "beneath", &log);
    graphics.AddControl(beneath);
    IBitmapStrip* picture = graphics.LoadBitmap(101, "resources/img/about.png", 1);
    about = new kestAboutEntry(&plug, nullptr, &graphics, picture, 340, 160, {0, 0, 72, 42},
                               ITextStyle("Ubuntu", 26, {255, 210, 210, 210}));
    graphics.AddControl(about);
    // Bound to the test plug-in's level, mode and flag parameters.
    const IRect places[] = {{405, 92, 591, 119}, {405, 134, 591, 161}, {405, 178, 591, 205}};
    for (int i = 0; i < 3; ++i)
      about->AddPanelControl(new IInvisibleSwitchControl(&plug, about->OnPanel(places[i]), kFlag - 2 + i));
    about->SetLink("https://example.org/tessaro");
  }
  void Press(int x, int y) {
    graphics.DispatchMouseDown(x, y, left);
    graphics.DispatchMouseUp(x, y, left);
  }
  // The button's centre in the editor.
  static std::pair<int, int> Button(int i) { return {340 + 498, 160 + 105 + 43 * i}; }

  TestPlug plug;
  LinkRecorder graphics;
  std::vector<std::string> log;
  ProbeControl* beneath = nullptr;
  kestAboutEntry* about = nullptr;
  IMouseState left{true, false, false, false, false};
};

TEST_F(AboutPanel, OpensFromTheCornerAndAnyOtherPressOnItClosesIt) {
  EXPECT_EQ(graphics.NumControls(), 5);  // beneath, the panel and its three buttons
  for (IControl* c : about->PanelControls()) EXPECT_TRUE(c->IsHidden());
  Press(600, 400);  // where the panel would be: the editor beneath takes it
  EXPECT_FALSE(about->Shown());
  EXPECT_EQ(log.front(), "beneath down 600,400");
  log.clear();

  Press(30, 20);
  EXPECT_TRUE(about->Shown());
  EXPECT_EQ(about->Layer(), 2);
  for (IControl* c : about->PanelControls()) EXPECT_FALSE(c->IsHidden());
  // Outside the panel nothing of the editor is reached, and the panel stays.
  Press(100, 600);
  EXPECT_TRUE(about->Shown());
  EXPECT_TRUE(log.empty());
  // On the panel, away from its buttons: Close.
  Press(400, 500);
  EXPECT_FALSE(about->Shown());
  EXPECT_EQ(about->Layer(), 0);
  for (IControl* c : about->PanelControls()) EXPECT_TRUE(c->IsHidden());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(plug.pushes.empty());
}

TEST_F(AboutPanel, EveryPressOfASettingsButtonDeliversItsParameterOnceAndCloses) {
  for (int i = 0; i < 3; ++i) {
    for (int round = 0; round < 2; ++round) {
      plug.pushes.clear();
      Press(30, 20);
      ASSERT_TRUE(about->Shown());
      const auto [x, y] = Button(i);
      Press(x, y);
      EXPECT_FALSE(about->Shown()) << i;
      ASSERT_EQ(plug.pushes.size(), 1u) << i;
      EXPECT_EQ(plug.pushes[0].index, kFlag - 2 + i);
      EXPECT_EQ(plug.pushes[0].value, 1.0);  // on, every time
    }
  }
  EXPECT_TRUE(graphics.opened.empty());
}

TEST_F(AboutPanel, TheLinkOpensThePageAndLeavesThePanelOpen) {
  Press(30, 20);
  Press(340 + 498, 160 + 235);
  EXPECT_EQ(graphics.opened, (std::vector<std::string>{"https://example.org/tessaro"}));
  EXPECT_TRUE(about->Shown());
  EXPECT_TRUE(plug.pushes.empty());
  // Hidden, the link's place is the editor's.
  Press(400, 500);
  Press(340 + 498, 160 + 235);
  EXPECT_EQ(graphics.opened.size(), 1u);
  EXPECT_EQ(log.back(), "beneath up 838,395");
}

TEST_F(AboutPanel, TextsNameTheProductAndVersionAndScaleWithTheEditor) {
  const std::vector<std::string>& lines = about->TextLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Editor Test"), std::string::npos);
  EXPECT_NE(lines[1].find("v1.0.0"), std::string::npos);  // 0x00010000
  EXPECT_NE(lines[2].find("2021"), std::string::npos);
  EXPECT_NE(lines[3].find("x64"), std::string::npos);
  EXPECT_TRUE(about->ScrollingLine().FullText().empty());  // filled when first shown
  Press(30, 20);
  EXPECT_FALSE(about->ScrollingLine().FullText().empty());

  about->SetScale(0.5);
  EXPECT_EQ(about->OffTarget(), (IRect{0, 0, 36, 21}));
  EXPECT_EQ(about->Link()->Rect(), (IRect{373, 191, 466, 205}));
}

}  // namespace
}  // namespace tessaro::testing
