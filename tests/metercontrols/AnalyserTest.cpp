/*
 * Tests the spectrum analyser control and its frequency grid. The first fixture drives a bare
 * analyser the way the editor's timer does: samples go into SpectrumFrames, then Frame averages
 * them into the analyser's input and steps the curves. It checks peak position, readout, freezing
 * and the clamping setters. The picture fixture writes spectra straight into the input of a
 * 32768-point analyser inside a headless editor. It compares the directly drawn curves with
 * cairo's and checks that non-finite levels stay inside the display.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "editor/IGraphicsHeadless.h"
#include "editor/LiceBitmap.h"
#include "editor/PngCodec.h"
#include "meters/SpectrumFrames.h"
#include "meters/controls/gFFTAnalyzer.h"
#include "meters/controls/gFFTFreqDraw.h"
#include "tests/common/PictureCompare.h"
#include "tests/editor/EditorFixture.h"

namespace tessaro {
namespace {

// Sample rate for both the generated sine and the analyser, so bin k sits at k * kFs / Size().
constexpr double kFs = 44100.0;

// The display's work for one editor frame: the averaged spectrum into the
// analyser, then the curves' decay step.
void Frame(SpectrumFrames& frames, gFFTAnalyzer& analyser) {
  // While frozen the input is not refreshed, which is what keeps the held curves unchanged in the
  // press test.
  if (!analyser.Frozen()) frames.Average(analyser.Input());
  // The 30 pairs with the kFs / 30 = 1470 samples each test feeds per frame.
  analyser.UpdateCurves(30.0);
}

// n is shared by reference, so consecutive calls continue the sine's phase with no jump between
// frames.
void FeedSine(SpectrumFrames& frames, double f, double amplitude, int samples, int& n) {
  for (int i = 0; i < samples; ++i, ++n) frames.Push(amplitude * std::sin(2.0 * std::numbers::pi * f * n / kFs));
}

class AnalyserTest : public ::testing::Test {
 protected:
  AnalyserTest() : analyser(&plug, nullptr, {5, 45, 993, 687}, ITextStyle{}) {
    analyser.SetSampleRate(kFs);
    analyser.SetFrequencyRange(15.0, 21000.0);
    analyser.SetOctaveGain(3.0);
  }
  // The search starts at bin 1, so bin 0 is never reported; with strict > a tie keeps the lower
  // bin.
  int PeakBin(int curve) {
    const auto& v = analyser.CurveAt(curve).values;
    int peak = 1;
    for (int k = 1; k < static_cast<int>(v.size()); ++k)
      if (v[static_cast<std::size_t>(k)] > v[static_cast<std::size_t>(peak)]) peak = k;
    return peak;
  }
  testing::TestPlug plug;
  gFFTAnalyzer_cairo analyser;
  SpectrumFrames frames;
  int n = 0;
};

TEST_F(AnalyserTest, AOneKilohertzSinePeaksAtOneKilohertzOnEveryCurve) {
  // 60 frames of 1470 samples, two seconds of tone, so that even the slowest curve has settled.
  for (int frame = 0; frame < 60; ++frame) {
    FeedSine(frames, 1000.0, 0.5, static_cast<int>(kFs / 30), n);
    Frame(frames, analyser);
  }
  // At the default size of 4096 a bin is about 10.77 Hz, so each peak must land within about 5.4
  // Hz of 1 kHz.
  const double binWidth = kFs / analyser.Size();
  for (int curve = 0; curve < gFFTAnalyzer::kCurves; ++curve)
    EXPECT_NEAR(analyser.BinFrequency(PeakBin(curve)), 1000.0, binWidth / 2) << analyser.CurveAt(curve).name;
  // Pressed there, the readout names the tone; the level is the weighted
  // curve's over the weight, a 0.5 sine through the window and the scale.
  const std::string text = analyser.ReadoutText(analyser.XFor(1000.0));
  // Only the first two lines of the readout, up to the second newline, are compared; the level on
  // its last line is parsed next.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)), "1000 Hz\nB5 (21 cents)");
  const double db = std::stod(text.substr(text.rfind('\n') + 1));
  EXPECT_NEAR(db, 20.0 * std::log10(0.5 * 0.5 * 0.402 * 12.0 / 11.0), 1.5);
}

TEST_F(AnalyserTest, APressFreezesTheCurvesUntilRelease) {
  for (int frame = 0; frame < 30; ++frame) {
    FeedSine(frames, 1000.0, 0.5, static_cast<int>(kFs / 30), n);
    Frame(frames, analyser);
  }
  const int bin = PeakBin(0);
  const double held = analyser.CurveAt(0).values[static_cast<std::size_t>(bin)];
  IMouseState left;
  left.left = true;
  analyser.MouseDown(400, 300, left);
  EXPECT_TRUE(analyser.ReadoutVisible());
  for (int frame = 0; frame < 10; ++frame) {
    // Amplitude 0 feeds silence, so any curve not frozen would start to fall.
    FeedSine(frames, 1000.0, 0.0, static_cast<int>(kFs / 30), n);
    Frame(frames, analyser);
  }
  // Exact equality: a frozen curve must not move at all.
  EXPECT_EQ(analyser.CurveAt(0).values[static_cast<std::size_t>(bin)], held);
  analyser.MouseUp(400, 300, left);
  EXPECT_FALSE(analyser.ReadoutVisible());
  for (int frame = 0; frame < 10; ++frame) {
    FeedSine(frames, 1000.0, 0.0, static_cast<int>(kFs / 30), n);
    Frame(frames, analyser);
  }
  EXPECT_LT(analyser.CurveAt(0).values[static_cast<std::size_t>(bin)], held * 0.01) << "the instant curve falls";
}

TEST_F(AnalyserTest, SizeRangeAndWeights) {
  // 3000 is refused and the size stays at its default.
  EXPECT_FALSE(analyser.SetSize(3000));
  EXPECT_EQ(analyser.Size(), 4096);
  EXPECT_TRUE(analyser.SetSize(8192));
  // An 8192-point transform gives 8192 / 2 + 1 = 4097 values per curve.
  EXPECT_EQ(analyser.CurveAt(2).values.size(), 4097u);
  analyser.SetFrequencyRange(0.0, 30000.0);
  // A range past the limits is clamped to 1 Hz at the bottom and to Nyquist, 22050 Hz, at the top.
  EXPECT_EQ(analyser.LowFrequency(), 1.0);
  EXPECT_EQ(analyser.HighFrequency(), kFs / 2);
  analyser.SetFrequencyRange(500.0, 100.0);
  EXPECT_EQ(analyser.HighFrequency(), 500.0) << "never below the lowest";
  // 2048 * 8192 / 44100 is about 380.4, which rounds to bin 380.
  const int bin2048 = static_cast<int>(2048.0 * 8192 / kFs + 0.5);
  // With the gain at 0 the weight is 10; one octave at 3 dB gives 10 * 10^(3/20), about 14.13.
  EXPECT_NEAR(analyser.Weight(bin2048), 14.1, 0.1) << "3 dB an octave above 1024 Hz";
  analyser.SetOctaveGain(0.0);
  EXPECT_NEAR(analyser.Weight(bin2048), 10.0, 1e-9);
  analyser.SetReferencePitch(470.0);
  // 470 is not taken; the pitch reads back as 440.
  EXPECT_EQ(analyser.ReferencePitch(), 440.0);
}

// The analyser at its largest transform in an editor of its own, over a
// dark display, its curves drawn straight into the pixels or with cairo.
class AnalyserPictureTest : public ::testing::Test {
 protected:
  // The same display rectangle as the bare analyser above.
  static constexpr IRect kRect{5, 45, 993, 687};
  static constexpr IColour kBackground{255, 6, 6, 6};
  static constexpr IColour kDisplay{255, 20, 22, 26};

  AnalyserPictureTest() : editor(MakeHeadlessEditor(&plug, 1000, 700, 30)) {
    editor.graphics->AddBackgroundPanel(kBackground);
    editor.graphics->AddControl(new IPanelControl(&plug, kRect, kDisplay));
    analyser = new gFFTAnalyzer_cairo(&plug, editor.canvas.get(), kRect, ITextStyle{});
    editor.graphics->AddControl(analyser);
    analyser->SetSampleRate(kFs);
    analyser->SetFrequencyRange(15.0, 21000.0);
    analyser->SetOctaveGain(3.0);
    analyser->SetSize(32768);
    analyser->SetScale(1.25);
    const IColour colours[3] = {{200, 90, 160, 230}, {255, 230, 120, 60}, {255, 235, 235, 235}};
    for (int i = 0; i < gFFTAnalyzer::kCurves; ++i) analyser->CurveAt(i).colour = colours[i];
    analyser->CurveAt(1).glow = true;
  }
  // The plug lets go of the editor's graphics before the editor member is destroyed.
  ~AnalyserPictureTest() override { plug.AttachEditor(nullptr); }

  // A music-like spectrum: falling with frequency, a few partials, and the
  // bin-to-bin scatter of a short transform's noise.
  void Feed(int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      for (int k = 0; k < analyser->Bins(); ++k) {
        // The +1 keeps bin 0 at a positive frequency for the square root below.
        const double f = analyser->BinFrequency(k) + 1.0;
        // Frequencies within 3 Hz above a multiple of 220, below 6 kHz, stand 30 times above their
        // neighbours as partials.
        const double partial = std::fmod(f, 220.0) < 3.0 && f < 6000.0 ? 30.0 : 1.0;
        const double level = partial * 0.02 / std::sqrt(f / 100.0 + 1.0);
        // -log of a uniform value scatters each bin with mean 1; the 1e-9 keeps log away from 0.
        // The fixed seed makes every run paint the same picture.
        analyser->Input()[k] = level * -std::log(scatter(random) + 1e-9);
      }
      // No SpectrumFrames here: the input is written directly before each decay step.
      analyser->UpdateCurves(30.0);
    }
  }
  LICE_MemBitmap Paint(bool withCairo) {
    analyser->SetCairoCurves(withCairo);
    IGraphics& g = *editor.graphics;
    plug.AttachEditor(&g);
    // The whole editor is repainted, and the opaque copy is what gets compared.
    EXPECT_TRUE(g.PaintDirty({0, 0, g.Width(), g.Height()}));
    return testing::OpaqueCopy(*g.DrawBuffer());
  }
  void Save(const LICE_MemBitmap& picture, const char* name) {
    // Pictures are written only when TESSARO_PICTURE_DIR is set, for inspection by eye.
    if (const char* dir = std::getenv("TESSARO_PICTURE_DIR"))
      WritePngFile(picture, std::string(dir) + "/" + name + ".png", true);
  }

  testing::TestPlug plug;
  HeadlessEditor editor;
  gFFTAnalyzer_cairo* analyser;
  std::mt19937 random{11};
  std::uniform_real_distribution<double> scatter{0.0, 1.0};
};

TEST_F(AnalyserPictureTest, CurvesDrawnDirectlyLookAsCairoDrawsThem) {
  Feed(20);
  // The first paint draws into the paint's group, later ones straight into
  // the editor's buffer: the same picture.
  analyser->CurveAt(2).fillHidden = false;
  // Kept in this order: the first paint takes the grouped path and the second the clipped one, as
  // the state checks confirm.
  const LICE_MemBitmap grouped = Paint(false);
  EXPECT_EQ(analyser->PaintState(), ycairo_gui::kGrouped);
  const LICE_MemBitmap direct = Paint(false);
  EXPECT_EQ(analyser->PaintState(), ycairo_gui::kClipped);
  int worst = 0;
  for (int y = 0; y < grouped.Height(); ++y) {
    for (int x = 0; x < grouped.Width(); ++x) {
      // Shifts 0, 8 and 16 compare the three colour bytes; the alpha byte is left out.
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = (grouped.Pixel(x, y) >> shift) & 255, b = (direct.Pixel(x, y) >> shift) & 255;
        worst = std::max(worst, std::abs(a - b));
      }
    }
  }
  EXPECT_LE(worst, 2) << "premultiplied in the group, then blended: a rounding apart";
  // And what cairo's stroker draws, with a fill shown under a curve and
  // without.
  for (bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "fill shown" : "no fill");
    analyser->CurveAt(2).fillHidden = !fill;
    const LICE_MemBitmap cairo = Paint(true);
    const LICE_MemBitmap ours = Paint(false);
    Save(cairo, fill ? "analyser-fill-cairo" : "analyser-cairo");
    Save(ours, fill ? "analyser-fill-direct" : "analyser-direct");
    const testing::PictureDifference d = testing::ComparePictures(ours, cairo);
    // A few hundredths of a pixel's coverage here and there along steep
    // strokes (cairo's rasterizer quantises too); no pixel off by much.
    EXPECT_LT(d.mean, 1.2);
    // badShare bounds how many pixels may be far off, beside the mean.
    EXPECT_LT(d.badShare, 2e-5);
  }
}

TEST_F(AnalyserPictureTest, NonFiniteLevelsDrawNothingOutsideTheDisplay) {
  Feed(3);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < gFFTAnalyzer::kCurves; ++i) {
    auto& v = analyser->CurveAt(i).values;
    // Every 7th bin from 1: odd bins get NaN, and even bins get +inf, or -inf where divisible by
    // 3. So bins 1, 8, 15, 22, 29, 36 become NaN, inf, NaN, inf, NaN, -inf.
    for (std::size_t k = 1; k < v.size(); k += 7) v[k] = k % 2 ? nan : (k % 3 ? inf : -inf);
    v[1] = nan;  // the start too
    // Curve 2 is drawn without a fill and the others with one, so both drawing paths meet the bad
    // values.
    analyser->CurveAt(i).fillHidden = i == 2;
  }
  analyser->CurveAt(2).values.back() = nan;  // and the end
  // Two passes, because the first paint goes through the group and the second straight into the
  // buffer.
  for (int pass = 0; pass < 2; ++pass) {
    const LICE_MemBitmap picture = Paint(false);
    int outside = 0, inside = 0;
    const std::uint32_t background = lice::Argb(255, kBackground.R, kBackground.G, kBackground.B);
    const std::uint32_t display = lice::Argb(255, kDisplay.R, kDisplay.G, kDisplay.B);
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        const bool in = kRect.Contains(x, y);
        if (!in && picture.Pixel(x, y) != background) ++outside;
        if (in && picture.Pixel(x, y) != display) ++inside;
      }
    }
    EXPECT_EQ(outside, 0);
    // More changed pixels than the display is wide shows that the finite levels still draw curves.
    EXPECT_GT(inside, kRect.W()) << "the finite levels are still drawn";
  }
}

TEST(gFFTFreqDraw, LabelsRoundFrequenciesKeepingTheirDistance) {
  // With no spacing every round frequency of its decade is labelled.
  std::vector<std::string> texts;
  // 988 is the analyser's width, 993 - 5; a spacing of 0 lets every label through.
  for (const FrequencyLabel& l : FrequencyGridLabels(15.0, 21000.0, 988.0, 0.0)) texts.push_back(l.text);
  const std::vector<std::string> all = {"20",  "30",  "40",  "50",  "60",  "70",  "100", "200", "300", "400",
                                        "500", "600", "700", "1k",  "2k",  "3k",  "4k",  "5k",  "6k",  "7k",
                                        "8k",  "9k",  "10k", "11k", "12k", "13k", "16k", "20k"};
  EXPECT_EQ(texts, all);
  const auto spaced = FrequencyGridLabels(15.0, 21000.0, 988.0, 50.0);
  ASSERT_FALSE(spaced.empty());
  EXPECT_GE(spaced.front().x, 50.0);
  EXPECT_LE(spaced.back().x, 988.0 - 50.0);
  for (std::size_t i = 1; i < spaced.size(); ++i) EXPECT_GE(spaced[i].x - spaced[i - 1].x, 50.0) << spaced[i].text;
  // On the analyser's axis: 1 kHz lies where the analyser puts it.
  for (const FrequencyLabel& l : spaced) {
    if (l.text != "1k") continue;
    // The axis is logarithmic, x = width * log(f / low) / log(high / low), so 1 kHz falls at about
    // 572.8.
    EXPECT_NEAR(l.x, 988.0 * std::log10(1000.0 / 15.0) / std::log10(21000.0 / 15.0), 1e-9);
  }
  // A range with its top below its bottom yields no labels.
  EXPECT_TRUE(FrequencyGridLabels(100.0, 50.0, 988.0, 0.0).empty());
}

}  // namespace
}  // namespace tessaro
