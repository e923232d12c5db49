// The editor's construction: every control on its place of the 1280 x 720
// design, in the order that is also the drawing and hit-testing order (later
// controls lie on top), with the resize handles last.
#include <string>
#include <tuple>

#include "dsp/LimiterStage.h"
#include "editor/IPlugGUIResize.h"
#include "editor/IXYPad.h"
#include "meters/controls/IXYDisplay.h"
#include "editor/Kest_Fader_NOBitmap.h"
#include "editor/Kest_IKnobControlText.h"
#include "editor/Kest_PopupMenu.h"
#include "editor/Kest_Switches.h"
#include "editor/Kest_TextControls.h"
#include "meters/MeterBallistics.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/IMeter.h"
#include "meters/controls/gFFTFreqDraw.h"
#include "meters/controls/ITextVU.h"
#include "meters/controls/MeterLevels.h"
#include "meters/controls/vuLines.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

ITextStyle Style(int size, IColour colour, IColour entryBackground, IColour entryForeground = {255, 0, 0, 0}) {
  ITextStyle style("Ubuntu", size, colour);
  style.entryBackground = entryBackground;
  style.entryForeground = entryForeground;
  style.quality = ITextStyle::kClearType;
  return style;
}

constexpr IColour kLight{255, 210, 210, 210};
constexpr IColour kPanel{255, 35, 32, 32};
constexpr IColour kAmber{255, 191, 104, 0};
constexpr IColour kOrange{255, 255, 130, 0};
constexpr IColour kRed{255, 193, 76, 71};
constexpr IColour kBlue{255, 25, 112, 179};
constexpr IRect kViewMeter[2] = {{1149, 81, 1174, 716}, {1174, 81, 1199, 716}};
constexpr IRect kOutputMeter[2] = {{1201, 81, 1239, 716}, {1239, 81, 1277, 716}};

}  // namespace

void Tessaro_v2::BuildEditor() {
  // Builds the whole editor in one pass. It sets up the resize link and the undo recorder, then
  // adds the controls bottom layer first: background, meters, history display, faders, meter
  // scales, switches, knobs, readouts, XY pad, preset line, selector, oversampling switches and
  // the about panel. Only then does it attach the editor and bind the meter feed to the controls
  // it needs.
  gui_ = MakeEditor(this, 1280, 720, configuredFps_);
  IGraphics& g = *gui_.graphics;
  ycairo_canvas* canvas = gui_.canvas.get();
  ZeroRegistry* registry = &registry_;
  // Loads a bitmap strip by resource id and file, cut into the given number of frames; every image
  // below goes through this.
  const auto strip = [&g](int id, const char* name, int frames) { return g.LoadBitmap(id, name, frames); };

  // The scale every instance shares; the corner handle always scales, and
  // the editor follows the drag rather than a preview of it.
  auto* resizer = new IPlugGUIResize(this, g, resize_);
  // Scaling from 50 to 125 applied to the 1280 x 720 design gives 640 x 360 to 1600 x 900, the
  // same bounds the view-mode limits on the next line use.
  resizer->SetScaleLimits(50, 125);
  resizer->SetViewModeLimits(0, 640, 360, 1600, 900);
  resizer->SetScaleMode(true);
  resizer->SetScalesGraphics(true);
  resizer->SetDeferred(false);
  resizer->SetValueFromHost(0.0);
  // The same resizer is known both to the graphics and to the plugin base, so either side reaches
  // the one object.
  g.SetResizeLink(resizer);
  IPlugBase::resize_ = resizer;
  // The graphics and the plugin share one undo recorder; the faders, knobs and pad below are given
  // the same one.
  g.AttachUndoRecorder(&undo_);
  undo_.SetPlugin(this);

  // The solid panel colour goes down first, and the background picture, taking no parameter (-1),
  // is drawn over it.
  g.AddBackgroundPanel({255, 6, 6, 6});
  g.AddControl(new IBitmapControl(this, 0, 0, -1, strip(103, "resources/img/kestbackground.png", 1)));
  // Meters are added right after the background, so every later control, including their scales
  // and readouts, lies above them.
  BuildMeters(g);

  // Four text sizes start from the same light Ubuntu style and differ only in size, entry colours
  // or text colour.
  const ITextStyle s18 = Style(18, kLight, {255, 127, 127, 127});
  const ITextStyle s24 = Style(24, kLight, kPanel);
  // The history display goes in before the two faders, which sit inside its 5..993 x 45..687
  // rectangle and so lie on top of it and take the mouse first.
  BuildHistoryDisplay(g, s18, s24);
  const ITextStyle s26 = Style(26, kLight, kPanel);
  ITextStyle knobStyle = s18;
  knobStyle.size = 21;
  ITextStyle faderLabel = s18;
  faderLabel.entryBackground = kPanel;
  // The preset line uses grey text, and its entry field is white with an orange cursor colour.
  ITextStyle presetStyle = Style(25, {255, 127, 127, 127}, {255, 255, 255, 255}, {255, 255, 127, 0});
  ITextStyle selectorStyle = s24;
  selectorStyle.size = 20;
  selectorStyle.colour = kOrange;

  // A horizontal fader for the history setting, spanning most of the display's width along its
  // bottom edge, with the value shown above the thumb.
  auto* history = new Kest_Fader_NOBitmap(this, canvas, {60, 638, 946, 660}, kHistory, {200, 20, 20, 20}, kAmber,
                                          kAmber, kOrange, Kest_Fader_NOBitmap::kHorizontal);
  history->SetLabel(Kest_Fader_NOBitmap::kLabelAboveThumb, faderLabel);
  history->SetUndoRecorder(&undo_);
  g.AddControl(history);
  // A vertical fader on the display's left edge for the dB scale, with its value shown right of
  // the thumb.
  auto* scale = new Kest_Fader_NOBitmap(this, canvas, {6, 92, 28, 588}, kDbScale, {200, 20, 20, 20}, kAmber, kAmber,
                                        kOrange, Kest_Fader_NOBitmap::kVertical);
  scale->SetLabel(Kest_Fader_NOBitmap::kLabelRightOfThumb, faderLabel);
  scale->SetUndoRecorder(&undo_);
  g.AddControl(scale);
  // The meter scales come after the meters, so the tick lines draw over the moving bars.
  BuildMeterScales(g, s18);

  // One row per two-state bitmap switch: top-left position, parameter, bitmap resource id, frame
  // count and file.
  struct Switch {
    int x, y, param, id, frames;
    const char* name;
  };
  const auto addSwitches = [&](std::initializer_list<Switch> list) {
    for (const Switch& s : list) {
      g.AddControl(new Kest_Switch2(this, s.x, s.y, s.param, strip(s.id, s.name, s.frames), registry));
    }
  };
  // All six have two frames, one per state, and each joins the registry.
  addSwitches({{888, 5, kBypass, 106, 2, "resources/img/bypass_button.png"},
               {999, 5, kAutoGainCompare, 102, 2, "resources/img/autogain_button.png"},
               {1023, 464, kAutoLearnTrim, 108, 2, "resources/img/learn_button.png"},
               {140, 690, kMeterViewSpectrum, 120, 2, "resources/img/FFT_button.png"},
               {198, 690, kShowInputWave, 121, 2, "resources/img/inwave_button.png"},
               {248, 690, kShowOutputWave, 122, 2, "resources/img/outwave_button.png"}});
  // AddControl yields a handle whose address is kept; the control itself is looked up from it only
  // after the editor is attached.
  learnLed_ = &g.AddControl(
      new IBitmapControl(this, 1102, 350, -1, strip(112, "resources/img/LED_Level_indicator.png", 72)));
  ispIndicator_ =
      &g.AddControl(new IBitmapControl(this, 1102, 42, -1, strip(123, "resources/img/ISP_indicator.png", 72)));
  // The margin switch has three frames, one per setting.
  g.AddControl(new Kest_SwitchShowAll(this, 1042, 240, kMarginSetting,
                                      strip(109, "resources/img/margin_button.png", 3), nullptr, registry));
  IBitmapStrip* undo = strip(118, "resources/img/undo.png", 2);
  IBitmapStrip* redo = strip(119, "resources/img/redo.png", 2);
  // Undo and redo share a y of 3 and differ only in x, parameter and picture.
  for (auto [x, param, picture] : {std::tuple{288, kUndo, undo}, std::tuple{336, kRedo, redo}}) {
    auto* button = new IContactControl(this, x, 3, param, picture);
    // Pressing undo or redo is kept out of the history they walk.
    button->SetRecordsUndo(false);
    g.AddControl(button);
  }
  addSwitches({{112, 5, kABCompare, 104, 2, "resources/img/but_AB.png"},
               {192, 5, kABCopy, 105, 2, "resources/img/but_ABCopy.png"}});

  // Both knob strips have 72 frames; the big knob fills a 100-pixel square and the small ones
  // 72-pixel squares, the frame size of each strip.
  IBitmapStrip* big = strip(113, "resources/img/knobbig.png", 72);
  IBitmapStrip* small = strip(114, "resources/img/knobsmall.png", 72);
  auto* amount = new Kest_IKnobControlText(this, canvas, {1022, 68, 1122, 168}, kAmount, big, knobStyle);
  auto* ceiling = new Kest_IKnobControlText(this, canvas, {1036, 228, 1108, 300}, kMarginLevel, small, knobStyle,
                                            &knobs_.front());
  auto* trim = new Kest_IKnobControlText(this, canvas, {1036, 366, 1108, 438}, kInputTrim, small, knobStyle);
  // The three knobs are joined, given undo and added in the order amount, ceiling, trim, which is
  // also their order down the right column.
  for (Kest_IKnobControlText* knob : {amount, ceiling, trim}) {
    knob->JoinRegistry(registry);
    knob->SetUndoRecorder(&undo_);
    g.AddControl(knob);
  }
  // Keeps a handle to the trim knob's index field after the knob is added.
  inputTrimKnob_ = &trim->IndexField();
  BuildReadouts(g, s18);

  // The trail display is 106 pixels square, inset 4 pixels on each side of the 114-pixel pad
  // placed over it, so it is drawn beneath the pad.
  auto* trail = new IXYDisplay_cairo(this, canvas, {1018, 528, 1124, 634}, &blendOperator_);
  g.AddControl(trail);
  meterFeed_.SetTrail(trail);
  auto* pad = new IXYPad_cairo(this, canvas, {1014, 524, 1128, 638}, s24, kLimitCharacter, kTransientCharacter);
  // The pad lies on top and takes the mouse; the right button is passed down to the trail.
  pad->SetRightButtonDelegate(trail);
  pad->SetUndoRecorder(&undo_);
  // The first colour is the orange at half alpha (127); the others are opaque.
  pad->SetColours({127, 255, 130, 0}, {255, 255, 130, 0}, {255, 255, 255, 255}, {255, 255, 255, 255});
  pad->SetRadii(10, 8);
  pad->JoinRegistry(registry);
  g.AddControl(pad);
  xyPad_ = pad;
  // The message control that follows has exactly this rectangle and the background colour, so it
  // covers the preset line whenever it draws.
  presetLine_ = new Kest_PresetXML(this, canvas, {376, 5, 876, 31}, presetStyle, presets_, registry);
  g.AddControl(presetLine_);
  g.AddControl(new Kest_ITextMSGControl(this, canvas, {376, 5, 876, 31}, s26, "", {255, 6, 6, 6}, registry));
  auto* selector = new Kest_PopupMenu(this, canvas, {998, 681, 1144, 714}, selectorStyle, kPanel, kLimiterType);
  // Menu items are added in the order of kLimiterTypes, so an item's position is its index there.
  for (const LimiterType& type : kLimiterTypes) selector->AddItem(type.name);
  selector->SetHoverOutline(true, kAmber);
  selector->JoinRegistry(registry);
  g.AddControl(selector);
  // The corner that makes the resize handle scale rather than resize.
  g.AddControl(new handleSelector(this, {1265, 705, 1280, 720}, &g));

  // Two five-frame strips are kept in a member; the mode switch starts with the first.
  oversamplePictures_ = {strip(116, "resources/img/oversample_button.png", 5),
                         strip(125, "resources/img/oversample_buttonOFF.png", 5)};
  auto* mode = new Kest_SwitchShowAll(this, 704, 690, kOversampleMode, oversamplePictures_[0], nullptr, registry);
  // As with the LEDs, only the handle AddControl yields is kept.
  oversampleModeSwitch_ = &g.AddControl(mode);
  g.AddControl(new Kest_SwitchShowAll(this, 868, 690, kOversampleRate,
                                      strip(115, "resources/img/orate_button.png", 4), nullptr, registry));
  addSwitches({{936, 690, kIspProtect, 110, 2, "resources/img/ISP_button.png"}});
  g.AddControl(new Kest_SwitchShowAll(this, 312, 690, kMeterType, strip(117, "resources/img/vutype_button.png", 5),
                                      nullptr, registry));
  addSwitches({{1158, 5, kMeterView, 107, 3, "resources/img/inmeter_button.png"}});
  // The about panel is added after every other content control, so when open it lies above them.
  BuildAboutPanel(g, s26);

  // The host's first size query already gets the scaled size.
  resizer->SizeBeforeAttach();
  AttachEditor(&g);
  resizer->Apply();
  g.SetHandleMouseOver(true);
  // The handles kept earlier are resolved to controls only now, after AttachEditor.
  meterControls_.learnLed = g.GetControl(*learnLed_);
  meterControls_.ispIndicator = g.GetControl(*ispIndicator_);
  meterControls_.registry = registry;
  // The feed is first given the controls as built; the calls below then apply the stored dB scale,
  // meter view and meter type.
  meterFeed_.SetControls(meterControls_);
  meterFeed_.SetFramesPerSecond(configuredFps_);
  // Meter view and type depend on each other, so each call is passed both values read from the
  // parameters.
  meterControls_.SetDbScale(params_[kDbScale].Value());
  meterControls_.SetMeterView(static_cast<int>(params_[kMeterView].Value()),
                              static_cast<int>(params_[kMeterType].Value()));
  meterControls_.SetMeterType(static_cast<int>(params_[kMeterType].Value()),
                              static_cast<int>(params_[kMeterView].Value()), false);
  // Handed again, so the feed holds the controls as the view and type calls left them.
  meterFeed_.SetControls(meterControls_);
  // Changes made elsewhere reach the controls, the look the user gave the
  // history display reaches the state, and what the audio thread publishes
  // reaches the meters, all on the editor's timer.
  g.SetTimerHook([this] {
    RunEditorWork();
    PublishDisplayLook();
    meterFeed_.Poll();
  });
  // Runs once the timer hook is set and the editor is attached, after every control exists.
  OversampleModePicture();
}

// The about panel, centred over the editor, opened by the product mark in the
// top-left corner, with its three settings buttons.
void Tessaro_v2::BuildAboutPanel(IGraphics& g, const ITextStyle& style) {
  IBitmapStrip* picture = g.LoadBitmap(101, "resources/img/about.png", 1);
  // The 600 x 400 picture in the middle of the 1280 x 720 design.
  aboutBox_ = new kestAboutEntry(this, gui_.canvas.get(), &g, picture, 340, 160, {0, 0, 72, 42}, style);
  g.AddControl(aboutBox_);
  // Button rectangles are in panel coordinates, each 186 x 27, and OnPanel maps them onto the
  // panel's place in the editor (340, 160).
  const IRect buttons[] = {{405, 92, 591, 119}, {405, 134, 591, 161}, {405, 178, 591, 205}};
  const int params[] = {kSaveDefaultSetting, kResetDefaultSetting, kEditXmlConfig};
  // Rectangle i goes with parameter i: save default, reset default, edit XML config.
  for (int i = 0; i < 3; ++i)
    aboutBox_->AddPanelControl(new IInvisibleSwitchControl(this, aboutBox_->OnPanel(buttons[i]), params[i]));
  aboutBox_->SetLink(kestAboutBox::kProductPage);
}

// The level meters, their bands and peak markers: made in the order meters,
// bands, markers and added in their places of the list.
void Tessaro_v2::BuildMeters(IGraphics& g) {
  ycairo_canvas* canvas = gui_.canvas.get();
  ZeroRegistry* registry = &registry_;
  MeterControls& m = meterControls_;
  const IColour viewColour = AdjustColor(kRed, 100, 100, 50);
  const IColour outputColour = AdjustColor(kBlue, 100, 90, 30);
  // Every meter, band and marker spans 0 to -24 dB; view meters use the red colour and the true
  // flag, output meters the blue one and false.
  for (int ch = 0; ch < 2; ++ch) {
    m.viewMeter[ch] = new IMeter(this, canvas, kViewMeter[ch], registry, viewColour, true, 0.0, -24.0);
    m.outputMeter[ch] = new IMeter(this, canvas, kOutputMeter[ch], registry, outputColour, false, 0.0, -24.0);
  }
  for (int ch = 0; ch < 2; ++ch) {
    m.outputBand[ch] =
        new IMeterRange(this, canvas, kOutputMeter[ch], registry, AdjustColor(kBlue, 100, 60, 50), 10, 0.0, -24.0);
  }
  for (int ch = 0; ch < 2; ++ch) {
    m.inputBand[ch] =
        new IMeterRange(this, canvas, kViewMeter[ch], registry, AdjustColor(kBlue, 80, 100, 25), 6, 0.0, -24.0);
  }
  for (int ch = 0; ch < 2; ++ch) {
    m.viewMarker[ch] = new IMeterBar(this, canvas, kViewMeter[ch], registry, kLight, true, 0.0, -24.0);
  }
  for (int ch = 0; ch < 2; ++ch) {
    m.outputMarker[ch] = new IMeterBar(this, canvas, kOutputMeter[ch], registry, kLight, false, 0.0, -24.0);
  }
  // Creation order does not matter; this adding order does. Per channel it is meter, then band,
  // then marker, so the marker draws on top; both view channels come before the output ones.
  for (int ch = 0; ch < 2; ++ch) {
    g.AddControl(m.viewMeter[ch]);
    g.AddControl(m.inputBand[ch]);
    g.AddControl(m.viewMarker[ch]);
  }
  for (int ch = 0; ch < 2; ++ch) {
    g.AddControl(m.outputMeter[ch]);
    g.AddControl(m.outputBand[ch]);
    g.AddControl(m.outputMarker[ch]);
  }
}

void Tessaro_v2::BuildHistoryDisplay(IGraphics& g, const ITextStyle& s18, const ITextStyle& s24) {
  ycairo_canvas* canvas = gui_.canvas.get();
  // The display, the three overlays, both scale-line sets and the frequency grid all share this
  // one rectangle.
  constexpr IRect kRect{5, 45, 993, 687};
  auto* display = new FFTWaveSwitcher(this, canvas, kRect, kMeterViewSpectrum, &registry_, {201, 255, 165, 0}, s24);
  g.AddControl(display);
  const IColour inputColour{255, 49, 85, 225};
  display->SetCurveColours(FFTWaveSwitcher::kInput, AdjustColor(inputColour, 65, 100, 50),
                           AdjustColor(inputColour, 85, 100, 50));
  display->SetVisibility(true, FFTWaveSwitcher::kInput);
  display->SetGlow(FFTWaveSwitcher::kInput, false);
  display->SetLine(FFTWaveSwitcher::kInput, true, 2.1);
  display->SetCurveColours(FFTWaveSwitcher::kOutput, kBlue, AdjustColor(kBlue, 100, 100, 60));
  display->SetLine(FFTWaveSwitcher::kOutput, false, 3.1);
  display->SetGlow(FFTWaveSwitcher::kOutput, false);
  display->SetCurveColour(FFTWaveSwitcher::kAnalyser1, kBlue);
  display->SetCurveColour(FFTWaveSwitcher::kAnalyser0, inputColour);
  display->SetLine(FFTWaveSwitcher::kAnalyser1, true, 3.1);
  display->SetGlow(FFTWaveSwitcher::kAnalyser1, true);
  const IColour rmsColour{166, 222, 145, 31};
  display->SetCurveColours(FFTWaveSwitcher::kOutputRms, AdjustColor(rmsColour, 100, 90, 40), rmsColour);
  display->SetLine(FFTWaveSwitcher::kOutputRms, true, 4.1);
  display->SetFill(FFTWaveSwitcher::kOutputRms, false);

  // The overlays hang from the top edge: they receive the gain taken away.
  const auto overlay = [&](rHx4* curve) {
    // A -24 to 0 dB range, the same span the meters and the scale lines below use.
    curve->SetRange(-24.0, 0.0);
    curve->SetDbMode(true);
    curve->SetTopAnchored(true);
    return curve;
  };
  constexpr IColour kYellow{255, 255, 255, 0};
  ispCurve_ = overlay(new rHx4(this, canvas, kRect, &registry_));
  ispCurve_->SetColours(kYellow, kYellow, kYellow);
  ispCurve_->SetLine(true, 1.5);
  ispCurve_->SetGlow(false);
  ispCurve_->SetFill(false);
  display->AddCurve(ispCurve_, "ISP", false);
  reduceCurve_ = overlay(new rHx4(this, canvas, kRect, &registry_));
  reduceCurve_->SetColours(AdjustColor(kRed, 140, 100, 50), AdjustColor(kRed, 100, 100, 20), {255, 226, 38, 29});
  reduceCurve_->SetLine(true, 2.5);
  reduceCurve_->SetGlow(true);
  reduceCurve_->SetFill(true);
  display->AddCurve(reduceCurve_, "Reduce", false);
  // The over-dot row shares the overlay setup, done in place so the member keeps its own type for
  // SetDot.
  oversRow_ = new rHx_OverDot(this, canvas, kRect, &registry_);
  overlay(oversRow_)->SetColours(kYellow, kYellow, kYellow);
  oversRow_->SetDot(0.02, 3.2);
  display->AddCurve(oversRow_, "ISP Over", true);
  display->SetMirroredParams(kShowInputWave, kShowOutputWave);
  // The analyser spans 15 Hz to 21 kHz, the same range the frequency grid is given below, so grid
  // lines fall on the analyser's frequencies.
  display->SetSampleRate(SampleRate(), 15.0, 21000.0);
  display->Analyser().SetOctaveGain(3.0);
  historyDisplay_ = display;

  // Each scale-line set spans 0 to -24 dB like the overlays, with ticks running 0.9 of the width,
  // and lets the mouse through to the display beneath.
  const auto historyScale = [&](const auto& ticks, bool hidden) {
    auto* lines = new vuLines_cairo(this, canvas, kRect, &registry_, {38, 255, 130, 0}, s18, ticks.data(),
                                    static_cast<int>(ticks.size()), 0.0, -24.0);
    lines->SetTickLengthFraction(0.9);
    lines->SetHidden(hidden);
    lines->SetPassThrough(true);  // the display below takes the mouse
    g.AddControl(lines);
    return lines;
  };
  // Fine ticks start shown and coarse ticks hidden.
  meterControls_.historyFine = historyScale(kFineTicks, false);
  meterControls_.historyCoarse = historyScale(kCoarseTicks, true);
  ITextStyle dim = s24;
  dim.colour = {255, 96, 100, 112};
  // The grid starts hidden and passes the mouse through, like the scale lines.
  freqGrid_ = new gFFTFreqDraw_cairo(this, canvas, kRect, {84, 255, 130, 0}, s24, {38, 255, 130, 0}, dim);
  freqGrid_->SetFrequencyRange(15.0, 21000.0);
  freqGrid_->SetHidden(true);
  freqGrid_->SetPassThrough(true);
  g.AddControl(freqGrid_);
  meterFeed_.SetHistoryDisplay(display);
  // The looks the state carries: the construction's own, unless a stored
  // default setting brought others.
  display->ApplySettings(display_, false);
  // Runs once per affecting parameter, after the scales and grid exist, so their visibility and
  // range follow the current values.
  for (int index : {kHistory, kDbScale, kShowInputWave, kShowOutputWave, kMeterViewSpectrum})
    HistoryDisplayReaction(index);
}

void Tessaro_v2::BuildMeterScales(IGraphics& g, const ITextStyle& style) {
  // Scale lines with fine ticks over a meter pair, ticks reaching 0.4 of the width, on the same 0
  // to -24 dB span as the meters.
  const auto scale = [&](const IRect& r) {
    auto* lines = new vuLines_cairo(this, gui_.canvas.get(), r, &registry_, {255, 0, 0, 0}, style, kFineTicks.data(),
                                    static_cast<int>(kFineTicks.size()), 0.0, -24.0);
    lines->SetTickLengthFraction(0.4);
    g.AddControl(lines);
    return lines;
  };
  // Each rectangle is the union of its two channel meters: 1149..1199 for view and 1201..1277 for
  // output.
  meterControls_.viewScale = scale({1149, 81, 1199, 716});
  meterControls_.outputScale = scale({1201, 81, 1277, 716});
}

void Tessaro_v2::BuildReadouts(IGraphics& g, const ITextStyle& s18) {
  ITextStyle style = s18;
  style.size = 15;
  style.entryBackground = kPanel;
  // The hold is computed for the rate the editor starts with.
  constexpr int kReadoutRate = 30;
  // The readouts sit in the meters' x columns, from y 55 down to 79, just above the meters' top at
  // 81.
  const IRect output[2] = {{1201, 55, 1239, 79}, {1239, 55, 1277, 79}};
  const IRect view[2] = {{1149, 55, 1174, 79}, {1174, 55, 1199, 79}};
  for (int ch = 0; ch < 2; ++ch) {
    meterControls_.outputReadout[ch] =
        new ITextVU(this, gui_.canvas.get(), output[ch], &registry_, style, 10.0, kReadoutRate, true);
    g.AddControl(meterControls_.outputReadout[ch]);
  }
  for (int ch = 0; ch < 2; ++ch) {
    auto* readout = new ITextVU(this, gui_.canvas.get(), view[ch], &registry_, style, 10.0, kReadoutRate, false);
    // View readouts show reduction as integers; output readouts do not use these modes.
    readout->SetReductionMode(true);
    readout->SetIntegerMode(true);
    meterControls_.viewReadout[ch] = readout;
    g.AddControl(readout);
  }
}

}  // namespace tessaro
