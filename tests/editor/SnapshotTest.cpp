// Whole pictures: a small control set painted off-screen against a stored
// reference, and the tessaro snapshot command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditorFixture.h"
#include "editor/EditorPreview.h"
#include "editor/PngCodec.h"
#include "tests/common/PictureCompare.h"

namespace tessaro::testing {
namespace {

// The reference PNG sits under the source directory, so a run with TESSARO_UPDATE_REFERENCES set
// rewrites the very file that every later run compares against.
const std::string kReference = std::string(TESSARO_SOURCE_DIR) + "/tests/editor/reference/controls.png";

TEST(Snapshot, ASmallControlSetMatchesItsReference) {
  TestPlug plug;
  // These parameter values decide which knob and switch frames the reference shows, so changing
  // them means writing the reference again.
  plug.GetParam(kLevel)->Set(7.5);
  plug.GetParam(kFlag)->Set(1.0);
  HeadlessEditor editor = MakeHeadlessEditor(&plug, 240, 120, 30);
  IGraphics& g = *editor.graphics;
  g.AddBackgroundPanel({255, 6, 6, 6});
  g.AddControl(new IKnobStripControl(&plug, {8, 8, 80, 80}, kLevel, g.LoadBitmap(114, "knobsmall.png", 72)));
  g.AddControl(
      new IParamValueText(&plug, editor.canvas.get(), {8, 80, 80, 100}, kLevel, 12, {255, 210, 210, 210}));
  g.AddControl(new ISwitchControl(&plug, 100, 10, kFlag, g.LoadBitmap(106, "bypass_button.png", 2)));
  g.AddControl(new ISwitchControl(&plug, 100, 44, kMode, g.LoadBitmap(117, "vutype_button.png", 5)));
  ITextStyle style("Ubuntu", 18, {255, 255, 130, 0});
  g.AddControl(new ITextControl(&plug, {96, 80, 236, 110}, style, "Tessaro"));
  auto* dim = new IPanelControl(&plug, {200, 40, 230, 70}, {255, 25, 112, 179});
  g.AddControl(dim);
  // The panel is greyed after it is added, and the reference holds its greyed look.
  dim->SetGreyed(true);
  // The plug holds the editor only around the single paint; it is detached with nullptr before the
  // stack-local editor goes away.
  plug.AttachEditor(&g);
  // One paint covers the whole 240x120 editor, and the test stops at once if PaintDirty reports
  // nothing painted.
  ASSERT_TRUE(g.PaintDirty({0, 0, 240, 120}));
  // The picture is held as a bitmap value of its own, so it outlives the detach and the
  // blacked-out copy made further down.
  const LICE_MemBitmap picture = OpaqueCopy(*g.DrawBuffer());
  plug.AttachEditor(nullptr);

  // getenv is non-null for any set value, even an empty one, so setting the variable at all writes
  // the current picture as the reference and skips the comparison.
  if (std::getenv("TESSARO_UPDATE_REFERENCES")) {
    ASSERT_TRUE(WritePngFile(picture, kReference, true));
    GTEST_SKIP() << "wrote " << kReference;
  }
  auto reference = ReadPngFile(kReference);
  ASSERT_NE(reference, nullptr) << kReference;
  // The limits allow a small mean difference and under 1% of pixels judged bad, so small rendering
  // differences pass while a control drawn wrongly fails.
  const PictureDifference d = ComparePictures(picture, *reference);
  EXPECT_LT(d.mean, 1.5);
  EXPECT_LT(d.badShare, 0.01);
  // The comparison itself must be able to fail: the knob turned elsewhere is far off.
  LICE_MemBitmap moved = picture;
  // Blacking out the 72x72 knob square covers 5184 of 28800 pixels, about 18%, far above the 1%
  // limit wherever those pixels differed from black.
  lice::FillRect(moved, {8, 8, 80, 80}, 0xFF000000u, 1.0f, lice::kCopy);
  EXPECT_GT(ComparePictures(moved, *reference).badShare, 0.01);
}

// Runs the tool through the shell with all output discarded, putting an optional "VAR=value"
// prefix in front of it, which the shell applies to that one command only. Arguments are not
// quoted, so each space separates words. The result is the exit code, or -1 when the process did
// not exit normally, for example when a signal killed it.
int RunCli(const std::string& args, const std::string& environment = "") {
  const std::string command = (environment.empty() ? "" : environment + " ") + std::string(TESSARO_CLI_PATH) +
                              " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Snapshot, TheCommandPaintsTheWholeEditorWithTheArtwork) {
  const std::string out = ::testing::TempDir() + "tessaro-snapshot.png";
  // A PNG left over from an earlier run is removed first, so it cannot pass the checks if the
  // command writes nothing.
  std::remove(out.c_str());
  ASSERT_EQ(RunCli("snapshot " + out), 0);
  auto shot = ReadPngFile(out);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->Width(), 1280);
  EXPECT_EQ(shot->Height(), 720);
  // Where no control lies, the picture is the background artwork itself.
  auto background = LoadEmbeddedPng(103, "kestbackground.png");
  ASSERT_NE(background, nullptr);
  // These points lie away from every control. Masking with 0xFFFFFF compares only the colour
  // bytes, so alpha differences are ignored.
  for (const auto& [x, y] : {std::pair{500, 300}, {1145, 36}, {20, 20}, {1071, 660}}) {
    EXPECT_EQ(shot->Pixel(x, y) & 0xFFFFFFu, background->Pixel(x, y) & 0xFFFFFFu) << x << "," << y;
  }
  // A knob strip is drawn at the Amount knob's place: the picture differs there.
  int changed = 0;
  // This square is 100x100 at the knob's place. More than 2000 changed pixels, that is over 20% of
  // the 10000, shows that something was drawn there.
  for (int y = 68; y < 168; ++y) {
    for (int x = 1022; x < 1122; ++x)
      changed += (shot->Pixel(x, y) & 0xFFFFFFu) != (background->Pixel(x, y) & 0xFFFFFFu);
  }
  EXPECT_GT(changed, 2000);
  std::remove(out.c_str());
}

TEST(Snapshot, ScaleAndProgramOptions) {
  const std::string out = ::testing::TempDir() + "tessaro-snapshot-half.png";
  // At scale 0.5 the 1280x720 editor comes out as 640x360.
  ASSERT_EQ(RunCli("snapshot --scale 0.5 --program 3 " + out), 0);
  auto shot = ReadPngFile(out);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->Width(), 640);
  EXPECT_EQ(shot->Height(), 360);
  std::remove(out.c_str());
  // Usage errors exit with 2: a missing output path, scale 3, program 20 and an unknown option. A
  // file that cannot be written exits with 1.
  EXPECT_EQ(RunCli("snapshot"), 2);
  EXPECT_EQ(RunCli("snapshot --scale 3 " + out), 2);
  EXPECT_EQ(RunCli("snapshot --program 20 " + out), 2);
  EXPECT_EQ(RunCli("snapshot --frobnicate " + out), 2);
  EXPECT_EQ(RunCli("snapshot /nonexistent-folder/x.png"), 1);
}

// The editor paints itself at the asked scale: the artwork and the controls
// where they belong at that size, and the user's own scale file neither read
// nor changed.
TEST(Snapshot, PaintsAtTheAskedScaleAndLeavesTheUsersScaleFileAlone) {
  namespace fs = std::filesystem;
  // The fake home is named after the process id, so parallel runs never share its files.
  const fs::path home =
      fs::path(::testing::TempDir()) / ("tessaro-snapshot-home-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config");
  // The tool runs with XDG_CONFIG_HOME pointing here, and this file points the documents folder at
  // home/docs. The scale file that a documents-folder lookup would reach is therefore the one
  // written below, and its text is checked at the end.
  std::ofstream(home / "config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"" << (home / "docs").string() << "\"\n";
  const fs::path userFile = home / "docs" / "Kest-Audio" / "Tessaro_v2" / "GuiScale.ini";
  fs::create_directories(userFile.parent_path());
  // 0.7 is none of the asked scales, so a picture painted at 0.7 would fail the size checks.
  const std::string userText = "[gui]\nguiscale=0.7\n";
  std::ofstream(userFile) << userText;
  auto background = LoadEmbeddedPng(103, "kestbackground.png");
  ASSERT_NE(background, nullptr);
  std::vector<double> knobShare;

  struct Case {
    const char* scale;
    double s;
    int width, height;
  };
  for (const Case& c :
       {Case{"0.5", 0.5, 640, 360}, Case{"1.0", 1.0, 1280, 720}, Case{"1.25", 1.25, 1600, 900}}) {
    SCOPED_TRACE(c.scale);
    const std::string out = (home / (std::string("scale-") + c.scale + ".png")).string();
    ASSERT_EQ(RunCli("snapshot --scale " + std::string(c.scale) + " " + out,
                     "XDG_CONFIG_HOME=" + (home / "config").string()),
              0);
    auto shot = ReadPngFile(out);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->Width(), c.width);
    EXPECT_EQ(shot->Height(), c.height);
    // Maps a 1x coordinate into the scaled picture and truncates it. At 1.25, for example, 1145
    // becomes 1431.
    const auto at = [&](int v) { return static_cast<int>(v * c.s); };
    // Flat artwork stays its colour at any scale.
    for (const auto& [x, y] : {std::pair{500, 300}, {1145, 36}, {1071, 660}}) {
      // The three colour bytes (shifts 0, 8 and 16) may each differ by up to 6, which allows for
      // resampling of flat areas. Alpha is not compared.
      const std::uint32_t want = background->Pixel(x, y), got = shot->Pixel(at(x), at(y));
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 6)
            << x << "," << y;
    }
    // The Amount knob is drawn at its scaled place, whole: the share of its
    // square that differs from the artwork is the same at every scale.
    int changed = 0;
    // The knob's 80x80 square at 1x (1032..1112 by 78..158) is scaled. At 0.5 it becomes 516..556
    // by 39..79.
    for (int y = at(78); y < at(158); ++y)
      for (int x = at(1032); x < at(1112); ++x) {
        // The artwork is sampled at the unscaled position by dividing back. Only the low byte is
        // compared, and a difference above 24 counts as changed.
        const std::uint32_t art = background->Pixel(static_cast<int>(x / c.s), static_cast<int>(y / c.s));
        changed += std::abs(static_cast<int>(shot->Pixel(x, y) & 0xFF) - static_cast<int>(art & 0xFF)) > 24;
      }
    // Dividing by the scaled square's area makes the shares comparable. At 0.5 the area is 40x40 =
    // 1600.
    knobShare.push_back(static_cast<double>(changed) / (at(1112) - at(1032)) / (at(158) - at(78)));
  }
  ASSERT_EQ(knobShare.size(), 3u);
  // At 1x over 10% of the square must differ, so the knob is really drawn, and the other scales
  // must come within 20% of that share.
  EXPECT_GT(knobShare[1], 0.1);
  EXPECT_NEAR(knobShare[0], knobShare[1], 0.2 * knobShare[1]);
  EXPECT_NEAR(knobShare[2], knobShare[1], 0.2 * knobShare[1]);
  // The user's file is read back whole and must equal the written text byte for byte.
  std::ifstream in(userFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), userText);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tessaro::testing
