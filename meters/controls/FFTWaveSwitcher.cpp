/*
 * Drives a display that shows either an FFT spectrum or a set of scrolling level curves, chosen by
 * its value at the 0.5 mark. The feed hands level frames to PushFrame and spectrum samples to
 * PushSpectrum. Each paint in FFT mode averages the SpectrumFrames engine into the analyser's
 * input. Every change to visibility, mode, pause or hiding goes back to the feed through
 * FeedFlagsChanged, so the feed gathers only what is drawn. Settings and ApplySettings carry the
 * look and analysis set-up. A new size, window or frame count discards spectrum data the feed
 * still holds. The right-click menu keys each handler by the submenu it belongs to.
 */
#include "meters/controls/FFTWaveSwitcher.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <regex>
#include <utility>

#include "core/IPlugBase.h"
#include "editor/IGraphics.h"
#include "meters/controls/MeterFeed.h"
#include "meters/controls/MeterLevels.h"

namespace tessaro {
namespace {

// Menu labels; each one passes IsValidFftSize and is turned back into a size by atoi.
constexpr const char* kSizes[] = {"256", "512", "1024", "2048", "4096", "8192", "16384", "32768"};
// The item index is the window index given to SetWindow and read back from Window() to check an
// item.
constexpr const char* kWindows[] = {"Hann",          "Blackman",         "Blackman-Harris",
                                    "Hamming",       "Flattop",          "Kaiser-Bessel",
                                    "Blackman-Nuttall", "Gauss",         "Rectangular"};
// DecayMs turns these labels into milliseconds, for example "3 sec" into 3000 and "0.1 ms" into
// 0.1.
constexpr const char* kDecays[] = {"0.1 ms", "1 ms",   "10 ms", "50 ms", "150 ms", "300 ms", "500 ms",
                                   "1 sec",  "3 sec", "5 sec", "10 sec", "25 sec", "45 sec"};
constexpr const char* kSmoothings[] = {"off", "1/6", "1/5", "1/4", "1/3", "1/2", "2/3",
                                       "3/4", "1",   "1.5", "2",   "2.5", "3"};
// The values written when a smoothing is chosen; -1 stands for off.
constexpr double kSmoothingValues[] = {-1.0, 0.16666667, 0.2, 0.25, 0.3333333, 0.5, 0.66666667,
                                       0.75, 1.0,        1.5, 2.0,  2.5,       3.0};
// Used only to find the checked item, compared within kSmoothingTolerance; 0.3333333 lies 3.3e-6
// from 0.33333, so it checks "1/3".
constexpr double kSmoothingChecks[] = {-1.0, 0.16667, 0.2, 0.25, 0.33333, 0.5, 0.666667,
                                       0.75, 1.0,     1.5, 2.0,  2.5,     3.0};
constexpr double kDecayTolerance = 0.001;
constexpr double kSmoothingTolerance = 1e-4;

// A decay label in milliseconds: its number, times 1000 when in seconds.
double DecayMs(const std::string& label) {
  // Built once; it strips everything except digits, dots and commas before atof reads the number.
  static const std::regex kNotNumber("[^0-9.,]+");
  const double v = std::atof(std::regex_replace(label, kNotNumber, "").c_str());
  return label.find("sec") != std::string::npos ? v * 1000.0 : v;
}

int CheckedSmoothing(double stored) {
  // Any stored value up to 0.15, the off value -1 among them, checks "off"; a value matching no
  // entry returns -1 and checks nothing.
  if (stored <= 0.15) return 0;
  for (int i = 1; i < static_cast<int>(std::size(kSmoothingChecks)); ++i)
    if (std::fabs(stored - kSmoothingChecks[i]) <= kSmoothingTolerance) return i;
  return -1;
}

std::int32_t Flag(bool on) { return on ? IMenuItem::kChecked : 0; }

IColour Opaque(IColour c) {
  c.A = 255;
  return c;
}

// A menu, its handlers by submenu, and the choice that came back.
struct MenuActions {
  // Menu handlers keyed by the submenu pointer that the popup returns; Run calls the first match
  // and ignores a dismissed menu (null or chosen < 0).
  std::vector<std::pair<const IMenu*, std::function<void(int)>>> handlers;
  void On(const IMenu* menu, std::function<void(int)> handler) { handlers.emplace_back(menu, std::move(handler)); }
  void Run(const IMenu* chosen) {
    if (!chosen || chosen->chosen < 0) return;
    for (auto& [menu, handler] : handlers)
      if (menu == chosen) return handler(chosen->chosen);
  }
};

// A checked index of -1 checks nothing. The returned pointer is owned by the parent and serves as
// the MenuActions key.
IMenu* AddChoices(IMenu& parent, const std::string& title, const std::vector<std::string>& items, int checked) {
  auto sub = std::make_unique<IMenu>();
  for (int i = 0; i < static_cast<int>(items.size()); ++i)
    sub->AddItem(items[static_cast<std::size_t>(i)], i == checked ? IMenuItem::kChecked : 0);
  return parent.AddSubmenu(title, std::move(sub)).submenu.get();
}

}  // namespace

FFTWaveSwitcher::FFTWaveSwitcher(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, int paramIdx,
                                 ZeroRegistry* registry, const IColour& curveColour, const ITextStyle& style)
    : IControl(plug, rect, paramIdx),
      ZeroObject(registry),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      analyser_(std::make_unique<gFFTAnalyzer_cairo>(plug, canvas, rect, style)) {
  textStyle_ = style;
  pausedStyle_ = style;
  // Stays 15 until SetRect sizes it to the control's height.
  pausedStyle_.size = static_cast<int>(12 * 1.25);
  // Output, Input and Output RMS, in the list's order.
  for (const char* name : {"Output", "Input", "Output RMS"}) {
    // AddCurve takes ownership, so this pointer is kept only through owned_ and curves_.
    auto* curve = new rHx4(plug, canvas, rect, registry);
    curve->SetColours(curveColour, AdjustColor(curveColour, 100, 100, 0), Opaque(curveColour));
    curve->SetRange(-24.0, 0.0);
    AddCurve(curve, name, false);
  }
}

FFTWaveSwitcher::~FFTWaveSwitcher() {
  // Hands the feed a null history display before this control goes away.
  if (feed_) feed_->SetHistoryDisplay(nullptr);
}

void FFTWaveSwitcher::SetFeed(MeterFeed* feed) noexcept {
  feed_ = feed;
  // Tells the new feed the current wants at once instead of waiting for the next flag change.
  FeedFlagsChanged();
}

void FFTWaveSwitcher::FeedFlagsChanged() noexcept {
  // Waveforms are wanted while the control is visible; analyser samples only with the feed on, FFT
  // mode on and no pause.
  if (feed_) feed_->SetDisplayWants(ShowsWaveforms(), FeedsAnalyser());
}

void FFTWaveSwitcher::FramesRestarted() {
  // Only the spectrum data is dropped: it was written for the old frame layout, while waveform
  // data stays valid.
  if (feed_) feed_->DiscardPendingSpectrum();
}

// The curve takes the current rect and sample rate, so a curve added late matches the existing
// ones.
void FFTWaveSwitcher::AddCurve(rHx4* curve, std::string name, bool menuHidden) {
  owned_.emplace_back(curve);
  curve->SetRect(rect_);
  curve->SetSampleRate(fs_);
  curves_.push_back({curve, std::move(name), menuHidden});
}

void FFTWaveSwitcher::MarkEditorDirty() {
  // Before the control is attached, only it is marked; once attached, every control of the editor
  // is marked.
  if (!graphics_) {
    MarkDirty(false);
    return;
  }
  for (int i = 0; i < graphics_->NumControls(); ++i)
    if (IControl* c = graphics_->GetControl(i)) c->MarkDirty(false);
}

rHx4* FFTWaveSwitcher::Curve(int index) const {
  return index >= 0 && index < static_cast<int>(curves_.size()) ? curves_[static_cast<std::size_t>(index)].curve
                                                                : nullptr;
}

// Non-waveform codes give null, so setters can apply both maps and skip whichever does not match.
rHx4* FFTWaveSwitcher::MainCurveFor(int code) const {
  switch (code) {
    case kInput: return Curve(DisplaySettings::kCurveInput);
    case kOutput: return Curve(DisplaySettings::kCurveOutput);
    case kOutputRms: return Curve(DisplaySettings::kCurveOutputRms);
    default: return nullptr;
  }
}

gFFTAnalyzer::Curve* FFTWaveSwitcher::AnalyserCurveFor(int code) {
  switch (code) {
    case kAnalyser1: return &analyser_->CurveAt(1);
    case kAnalyser0: return &analyser_->CurveAt(0);
    case kAnalyser2: return &analyser_->CurveAt(2);
    default: return nullptr;
  }
}

void FFTWaveSwitcher::SetCurveColour(int code, const IColour& colour) {
  SetCurveColours(code, colour, Opaque(colour));
}

void FFTWaveSwitcher::SetCurveColours(int code, const IColour& start, const IColour& line) {
  // The end colour is derived from the start colour; analyser curves take only the start colour.
  if (rHx4* c = MainCurveFor(code)) c->SetColours(start, AdjustColor(start, 100, 100, 0), line);
  if (gFFTAnalyzer::Curve* a = AnalyserCurveFor(code)) a->colour = start;
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetLine(int code, bool on, double width) {
  if (rHx4* c = MainCurveFor(code)) c->SetLine(on, width);
  // Analyser curves take only the width; the on flag affects waveform curves alone.
  if (gFFTAnalyzer::Curve* a = AnalyserCurveFor(code)) a->lineWidth = width;
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetFill(int code, bool on) {
  if (rHx4* c = MainCurveFor(code)) c->SetFill(on);
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetGlow(int code, bool on) {
  if (rHx4* c = MainCurveFor(code)) c->SetGlow(on);
  // Of the analyser curves, only curve 1 gets glow from this setter.
  if (code == kAnalyser1) analyser_->CurveAt(1).glow = on;
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetVisibility(bool on, int code) {
  switch (code) {
    case kAnalyserFeed:
      feedOn_ = on;
      break;
    case kInput: inputOn_ = on; break;
    case kOutput: outputOn_ = on; break;
    case kOutputRms: rmsOn_ = on; break;
    // Unknown codes change nothing and do not notify the feed or repaint.
    default: return;
  }
  ApplyVisibility();
  FeedFlagsChanged();
  MarkEditorDirty();
}

void FFTWaveSwitcher::ApplyVisibility() {
  if (rHx4* c = MainCurveFor(kInput)) c->SetHidden(!inputOn_);
  if (rHx4* c = MainCurveFor(kOutput)) c->SetHidden(!outputOn_);
  if (rHx4* c = MainCurveFor(kOutputRms)) c->SetHidden(!rmsOn_);
}

void FFTWaveSwitcher::SetSampleRate(double fs, double lowHz, double highHz) {
  // A zero, negative or NaN rate is ignored; the frequency range changes only when both bounds are
  // positive.
  if (!(fs > 0.0)) return;
  fs_ = fs;
  analyser_->SetSampleRate(fs);
  if (lowHz > 0.0 && highHz > 0.0) analyser_->SetFrequencyRange(lowHz, highHz);
  for (const Entry& e : curves_) e.curve->SetSampleRate(fs);
  MarkEditorDirty();
}

void FFTWaveSwitcher::Reset() {
  analyser_->Reset();
  frames_.Reinitialise();
  // The waveform rings are cleared too, and everything the feed holds is discarded, not only the
  // spectrum.
  for (const Entry& e : curves_) e.curve->ResetRing();
  // What the feed holds was written for the display as it was.
  if (feed_) feed_->DiscardPending();
  MarkDirty(false);
}

void FFTWaveSwitcher::SetFloor(double db) {
  for (int code : {kInput, kOutput, kOutputRms})
    if (rHx4* c = MainCurveFor(code)) c->SetRange(db, 0.0);
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetTop(double db) {
  for (int code : {kInput, kOutput, kOutputRms}) {
    rHx4* c = MainCurveFor(code);
    // Likewise the bottom goes back to -24 dB here.
    if (c) c->SetRange(-24.0, db);
  }
  MarkEditorDirty();
}

void FFTWaveSwitcher::SetMirroredParams(int inputWave, int outputWave) {
  // Host parameters that the menu's Input and Output toggles also write; a negative index writes
  // nothing.
  inputParam_ = inputWave;
  outputParam_ = outputWave;
}

void FFTWaveSwitcher::SetMainCurveTimes(double attackMs, double releaseMs) {
  for (int code : {kInput, kOutput, kOutputRms})
    if (rHx4* c = MainCurveFor(code)) c->SetTimes(attackMs, releaseMs, fs_);
}

void FFTWaveSwitcher::SetFftSize(int size) {
  if (!IsValidFftSize(size)) return;
  // Compared before SetSize so that repeating the same size (4096 after 4096) keeps the feed's
  // pending spectrum.
  const bool changed = size != frames_.Size();
  fftSize_ = size;
  frames_.SetSize(size);
  analyser_->SetSize(size);
  if (changed) FramesRestarted();
}

DisplaySettings FFTWaveSwitcher::Settings() const {
  DisplaySettings s;
  s.analyserFeedOn = AnalyserFeedOn();
  s.inputWaveOn = inputOn_;
  s.outputWaveOn = outputOn_;
  s.fftMode = FftMode();
  s.outputRmsOn = rmsOn_;
  s.fftSize = fftSize_;
  s.window = frames_.Window();
  s.frameCount = frames_.FrameCount();
  for (int i = 0; i < DisplaySettings::kAnalyserCurves; ++i) {
    const gFFTAnalyzer::Curve& c = analyser_->CurveAt(i);
    s.analyser[static_cast<std::size_t>(i)] = {c.decayMs, c.smoothing, c.on, c.fillHidden, c.glow, c.colour};
  }
  s.octaveGainDb = octaveGainDb_;
  s.background = background_;
  s.guiColour = guiColour_;
  // Every curve is saved in list order, including those hidden from the menu, so ApplySettings can
  // match them by index.
  for (const Entry& e : curves_)
    s.curves.push_back({e.curve->StartColour(), e.curve->EndColour(), e.curve->LineColour(), e.curve->LineOn(),
                        e.curve->FillOn(), e.curve->GlowOn()});
  return s;
}

void FFTWaveSwitcher::ApplySettings(const DisplaySettings& settings, bool hasGuiColour) {
  DisplaySettings s = settings;
  // Validates a copy, leaving the caller's settings untouched.
  s.Validate();
  feedOn_ = s.analyserFeedOn;
  inputOn_ = s.inputWaveOn;
  outputOn_ = s.outputWaveOn;
  rmsOn_ = s.outputRmsOn;
  fftMode_ = s.fftMode;
  // The value mirrors the mode so that the 0.5 test in SetValueFromHost and the menu toggle agree
  // with it.
  value_ = s.fftMode ? 1.0 : 0.0;
  // Only a new analysis restarts what the display has gathered; a new look
  // keeps the history on screen.
  const bool newAnalysis =
      s.fftSize != fftSize_ || s.window != frames_.Window() || s.frameCount != frames_.FrameCount();
  if (newAnalysis) {
    // The frames themselves restart later through Reset, once the sample rate has been reapplied.
    SetFftSize(s.fftSize);
    frames_.SetWindow(s.window);
    frames_.SetFrameCount(s.frameCount);
  }
  for (int i = 0; i < DisplaySettings::kAnalyserCurves; ++i) {
    const AnalyserCurveStyle& a = s.analyser[static_cast<std::size_t>(i)];
    gFFTAnalyzer::Curve& c = analyser_->CurveAt(i);
    analyser_->SetDecay(i, a.decayMs);
    analyser_->SetSmoothing(i, a.smoothing);
    c.on = a.on;
    c.fillHidden = a.fillHidden;
    c.glow = a.glow;
    c.colour = a.colour;
  }
  octaveGainDb_ = s.octaveGainDb;
  analyser_->SetOctaveGain(octaveGainDb_);
  background_ = s.background;
  if (!background_.IsTransparent()) lastOpaque_ = background_;
  // Styles pair up by index up to the shorter list; each curve keeps its current line width.
  for (std::size_t i = 0; i < std::min(s.curves.size(), curves_.size()); ++i) {
    const CurveStyle& style = s.curves[i];
    rHx4* c = curves_[i].curve;
    c->SetColours(style.start, style.end, style.line);
    c->SetLine(style.lineOn, c->LineWidth());
    c->SetFill(style.fillOn);
    c->SetGlow(style.glow);
  }
  if (hasGuiColour) {
    guiColour_ = s.guiColour;
    // An unattached control only remembers the colour; it is installed when graphics are
    // available.
    if (graphics_) InstallGuiColour(guiColour_);
  }
  ApplyVisibility();
  if (newAnalysis) {
    SetSampleRate(fs_);
    Reset();
  }
  for (int code : {kInput, kOutput, kOutputRms})
    if (rHx4* c = MainCurveFor(code)) c->SetRange(-24.0, 0.0);
  FeedFlagsChanged();
  // Runs last, after the background has been replaced.
  UpdateOpaque();
}

void FFTWaveSwitcher::UpdateOpaque() {
  // A translucent background is laid over what is beneath (the first paint
  // of a cairo control goes through a group): only an opaque one hides it.
  SetPaintsOpaque(background_.A == 255);
}

void FFTWaveSwitcher::InstallGuiColour(const IColour& colour) {
  // Control 0 is replaced by a full-size panel in the opaque colour, and the control it displaces
  // is deleted.
  if (!graphics_ || graphics_->NumControls() == 0) return;
  auto* panel = new IPanelControl(plug_, {0, 0, graphics_->Width(), graphics_->Height()}, Opaque(colour));
  delete graphics_->ReplaceControl(0, panel);
  MarkEditorDirty();
}

void FFTWaveSwitcher::PushFrame(double output, double second, double input, double reduce, double isp,
                                double over) noexcept {
  // The parameters come in a different order from the list; this array reorders them. Values
  // beyond the list's length are dropped, and curves beyond six get nothing.
  const double values[] = {output, input, second, isp, reduce, over};
  // The list holds Output, Input, Output RMS, then ISP, Reduce, ISP Over.
  const std::size_t n = std::min(curves_.size(), std::size(values));
  for (std::size_t i = 0; i < n; ++i) curves_[i].curve->Push(values[i]);
}

void FFTWaveSwitcher::PushSpectrum(const double* first, int firstCount, const double* second,
                                   int secondCount) noexcept {
  // The two runs are a ring's wrap-around pieces, passed on in order.
  frames_.Push(first, firstCount, second, secondCount);
}

bool FFTWaveSwitcher::ShowsWaveforms() const noexcept { return !IsHidden(); }

bool FFTWaveSwitcher::FeedsAnalyser() const noexcept { return feedOn_ && fftMode_ && !paused_; }

void FFTWaveSwitcher::Poll() {
  // In FFT mode or while paused, every poll repaints: the spectrum moves and the legend blinks.
  bool changed = FftMode() || paused_;  // the legend blinks
  // TakeChanged comes first so that every curve's flag is taken, even after an earlier curve
  // already reported a change.
  for (const Entry& e : curves_) changed = e.curve->TakeChanged() || changed;
  if (changed) MarkDirty(false);
}

void FFTWaveSwitcher::SetValueFromHost(double value) {
  IControl::SetValueFromHost(value);
  value_ = value;
  fftMode_ = value >= 0.5;
  FeedFlagsChanged();
  UpdateOpaque();
  MarkDirty(false);
}

void FFTWaveSwitcher::SetRect(const IRect& rect) {
  IControl::SetRect(rect);
  analyser_->SetRect(rect);
  for (const Entry& e : curves_) e.curve->SetRect(rect);
  // The paused legend is 5% of the height, 15 for a 300-pixel control.
  pausedStyle_.size = static_cast<int>(rect.H() * 0.05);
}

void FFTWaveSwitcher::SetScale(double factor) {
  scale_ = factor;
  analyser_->SetScale(factor);
  for (const Entry& e : curves_) e.curve->SetScale(factor);
}

void FFTWaveSwitcher::SetHidden(bool hidden) {
  IControl::SetHidden(hidden);
  // A hidden control stops asking the feed for waveforms.
  FeedFlagsChanged();
}

void FFTWaveSwitcher::SetPaused(bool paused) {
  paused_ = paused;
  for (const Entry& e : curves_) e.curve->SetPaused(paused);
  FeedFlagsChanged();
  MarkDirty(false);
}

void FFTWaveSwitcher::Paint(IGraphics& graphics) {
  cairo_t* cr = Context();
  if (!cr || IsHidden()) return;
  BeginPaint(rect_);
  cairo_save(cr);
  if (FftMode()) {
    if (!background_.IsTransparent()) {
      cairo_set_source_rgba(cr, background_.R / 255.0, background_.G / 255.0, background_.B / 255.0,
                            background_.A / 255.0);
      cairo_rectangle(cr, rect_.L, rect_.T, rect_.W(), rect_.H());
      cairo_fill(cr);
    }
    // While frozen or paused, the analyser keeps showing its last curves.
    if (!analyser_->Frozen() && !paused_) {
      frames_.Average(analyser_->Input());
      const int engineBins = frames_.Bins();
      // Bins above the engine's count are zeroed: a 4096 engine gives 2049 bins, and a larger
      // analyser gets zeros above them.
      for (int k = engineBins; k < analyser_->Bins(); ++k) analyser_->Input()[k] = 0.0;
      analyser_->UpdateCurves(std::max(graphics.FrameRate(), 1));
    }
    analyser_->Paint(graphics);
  } else {
    cairo_identity_matrix(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_tolerance(cr, 0.9);
    if (!background_.IsTransparent()) {
      // SOURCE replaces the pixels, alpha included, instead of blending over them; OVER is
      // restored for the curves.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, background_.R / 255.0, background_.G / 255.0, background_.B / 255.0,
                            background_.A / 255.0);
      cairo_rectangle(cr, rect_.L, rect_.T, rect_.W(), rect_.H());
      cairo_fill(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The plain curves through their kept pictures; what follows them (the
    // overs row, its dots in whole pixels) and any that cannot be kept are
    // drawn directly.
    layered_.clear();
    std::size_t first = 0;
    // The leading curves, up to the first rHx_OverDot, go through the kept pictures.
    for (; first < curves_.size() && !dynamic_cast<rHx_OverDot*>(curves_[first].curve); ++first)
      layered_.push_back(curves_[first].curve);
    // If the kept pictures cannot be painted, every curve is drawn directly from the first one.
    if (!layers_.Paint(cr, rect_, layered_)) first = 0;
    for (std::size_t i = first; i < curves_.size(); ++i)
      if (!curves_[i].curve->IsHidden()) curves_[i].curve->Paint(graphics);
  }
  // Shown on even seconds only, which gives a one-second blink because Poll repaints while paused.
  if (paused_ && std::time(nullptr) % 2 == 0) {
    const int box = 40;
    // A 40-pixel-wide box centred horizontally, from the vertical centre down two text heights.
    const IRect legend{(rect_.L + rect_.R) / 2 - box / 2, (rect_.T + rect_.B) / 2, (rect_.L + rect_.R) / 2 + box / 2,
                       (rect_.T + rect_.B) / 2 + 2 * pausedStyle_.size};
    ShowText(cr, "PAUSED", pausedStyle_.size, pausedStyle_.colour, legend, ycairo_text::kCentre);
  }
  cairo_restore(cr);
  EndPaint();
}

void FFTWaveSwitcher::MouseDown(int x, int y, const IMouseState& mouse) {
  if (mouse.right) {
    // A right click only opens the menu and does not reach the analyser.
    ShowMenu(x, y);
    return;
  }
  if (FftMode()) analyser_->MouseDown(x, y, mouse);
  MarkDirty(false);
}

void FFTWaveSwitcher::MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) {
  if (FftMode()) analyser_->MouseDrag(x, y, dX, dY, mouse);
  MarkDirty(false);
}

void FFTWaveSwitcher::MouseUp(int x, int y, const IMouseState& mouse) {
  if (FftMode()) analyser_->MouseUp(x, y, mouse);
  MarkDirty(false);
}

void FFTWaveSwitcher::DoubleClick(int, int, const IMouseState&) {
  rHx4* input = MainCurveFor(kInput);
  // Toggles from the input curve's own pause state when that curve exists, or from paused_
  // otherwise.
  SetPaused(!(input ? input->Paused() : paused_));
}

void FFTWaveSwitcher::ShowMenu(int x, int y) {
  if (!graphics_) return;
  IMenu menu;
  MenuActions actions;
  menu.AddItem("FFT<->Waveform");
  menu.AddItem("Input Wave On", Flag(inputOn_));
  menu.AddItem("Output Wave On", Flag(outputOn_));
  menu.AddItem("Output RMS On", Flag(rmsOn_));
  menu.AddSeparator();
  menu.AddItem("Set GUI Color");
  const IMenu* background = AddChoices(menu, "Background...", {"Set Transparent", "Change Color"},
                                       background_.IsTransparent() ? 0 : -1);
  // Writes a toggled state to its host parameter so that the host follows the menu.
  auto mirror = [this](int param, bool on) {
    if (param >= 0 && plug_) plug_->SetParameterFromEditor(param, on ? 1.0 : 0.0);
  };
  // Captures by reference, which holds because Run calls the handlers before ShowMenu returns.
  actions.On(&menu, [&](int item) {
    switch (item) {
      case 0:
        // Flips the value between 0 and 1, and the mode with it.
        value_ = 1.0 - value_;
        fftMode_ = value_ >= 0.5;
        FeedFlagsChanged();
        UpdateOpaque();
        MarkDirty(true);
        break;
      case 1:
        SetVisibility(!inputOn_, kInput);
        mirror(inputParam_, inputOn_);
        break;
      case 2:
        SetVisibility(!outputOn_, kOutput);
        mirror(outputParam_, outputOn_);
        break;
      case 3: SetVisibility(!rmsOn_, kOutputRms); break;
      case 5: {
        IColour c = guiColour_;
        if (graphics_->AskForColour(c, "GUI Background Color")) {
          guiColour_ = Opaque(c);
          InstallGuiColour(guiColour_);
        }
        break;
      }
      default: break;
    }
  });
  actions.On(background, [&](int item) {
    if (item == 0) {
      // Toggles between the last opaque colour and a default IColour; lastOpaque_ keeps the colour
      // for the way back.
      background_ = background_.IsTransparent() ? lastOpaque_ : IColour{};
    } else if (item == 1) {
      IColour c = lastOpaque_;
      // The chosen colour is forced opaque and also remembered as lastOpaque_.
      if (graphics_->AskForColour(c, "Background Color")) background_ = lastOpaque_ = Opaque(c);
    }
    UpdateOpaque();
  });

  if (!FftMode()) {
    for (const Entry& e : curves_) {
      if (e.menuHidden) continue;
      rHx4* curve = e.curve;
      auto sub = std::make_unique<IMenu>();
      sub->AddItem("Change Start Color");
      sub->AddItem("Change End Color");
      sub->AddItem("Set Line Color");
      sub->AddItem("Line On", Flag(curve->LineOn()));
      sub->AddItem("Fill On", Flag(curve->FillOn()));
      sub->AddItem("Line Glow", Flag(curve->GlowOn()));
      const IMenu* m = menu.AddSubmenu(e.name + " Color...", std::move(sub)).submenu.get();
      const std::string name = e.name;
      // The curve pointer and a copy of the name are captured because e exists only in this loop;
      // the curve stays owned through owned_.
      actions.On(m, [this, curve, name](int item) {
        if (item <= 2) {
          static constexpr const char* kTitles[] = {" Start Color", " End Color", " Line Color"};
          IColour start = curve->StartColour(), end = curve->EndColour(), line = curve->LineColour();
          IColour* target = item == 0 ? &start : item == 1 ? &end : &line;
          IColour chosen = *target;
          // A cancelled dialog leaves all three colours as they were.
          if (!graphics_->AskForColour(chosen, (name + kTitles[item]).c_str())) return;
          chosen.A = target->A;  // the colour's alpha is kept
          *target = chosen;
          curve->SetColours(start, end, line);
        } else if (item == 3) {
          curve->SetLine(!curve->LineOn(), curve->LineWidth());
        } else if (item == 4) {
          curve->SetFill(!curve->FillOn());
        } else if (item == 5) {
          curve->SetGlow(!curve->GlowOn());
        }
      });
    }
  } else {
    for (int i = 0; i < gFFTAnalyzer::kCurves; ++i) {
      gFFTAnalyzer::Curve& c = analyser_->CurveAt(i);
      auto sub = std::make_unique<IMenu>();
      sub->AddItem("On/Off", Flag(c.on));
      sub->AddItem("Change Color");
      sub->AddItem("Set Line Glow", Flag(c.glow));
      sub->AddItem("Show Fill", Flag(!c.fillHidden));
      std::vector<std::string> decays(std::begin(kDecays), std::end(kDecays));
      int checkedDecay = -1;
      for (int d = 0; d < static_cast<int>(decays.size()); ++d)
        if (std::fabs(DecayMs(decays[static_cast<std::size_t>(d)]) - c.decayMs) <= kDecayTolerance) checkedDecay = d;
      const IMenu* decay = AddChoices(*sub, "Set Decay Speed...", decays, checkedDecay);
      const IMenu* smooth = AddChoices(*sub, "Set Octave Smooth...",
                                       std::vector<std::string>(std::begin(kSmoothings), std::end(kSmoothings)),
                                       CheckedSmoothing(c.smoothing));
      const IMenu* m = menu.AddSubmenu(std::string(c.name) + "...", std::move(sub)).submenu.get();
      // c refers to the analyser's own curve, which outlives the menu.
      actions.On(m, [this, &c](int item) {
        if (item == 0) {
          c.on = !c.on;
        } else if (item == 1) {
          IColour chosen = c.colour;
          if (graphics_->AskForColour(chosen, "Color")) {
            chosen.A = c.colour.A;
            c.colour = chosen;
          }
        } else if (item == 2) {
          c.glow = !c.glow;
        } else if (item == 3) {
          c.fillHidden = !c.fillHidden;
        }
      });
      actions.On(decay, [this, i](int item) {
        if (item < static_cast<int>(std::size(kDecays))) analyser_->SetDecay(i, DecayMs(kDecays[item]));
      });
      actions.On(smooth, [this, i](int item) {
        if (item < static_cast<int>(std::size(kSmoothingValues))) analyser_->SetSmoothing(i, kSmoothingValues[item]);
      });
    }
    int checkedSize = -1;
    for (int i = 0; i < static_cast<int>(std::size(kSizes)); ++i)
      if (std::atoi(kSizes[i]) == fftSize_) checkedSize = i;
    const IMenu* sizes =
        AddChoices(menu, "FFT Size...", std::vector<std::string>(std::begin(kSizes), std::end(kSizes)), checkedSize);
    const IMenu* windows = AddChoices(
        menu, "FFT Window...", std::vector<std::string>(std::begin(kWindows), std::end(kWindows)), frames_.Window());
    std::vector<std::string> counts;
    for (int f = kMinFftFrames; f <= kMaxFftFrames; ++f) counts.push_back(std::to_string(f));
    // Item i means i + 2 frames: item 0 is 2 and item 8 is 10.
    const IMenu* frameCounts = AddChoices(menu, "FFT Frames...", counts, frames_.FrameCount() - kMinFftFrames);
    std::vector<std::string> gains;
    int checkedGain = -1;
    for (int g = 0; g <= 6; ++g) {
      gains.push_back(std::to_string(g) + " dB");
      // A gain within 0.1 dB of a whole 0..6 dB checks that item.
      if (std::fabs(g - octaveGainDb_) <= 0.1) checkedGain = g;
    }
    const IMenu* octaveGains = AddChoices(menu, "FFT Octave Gain...", gains, checkedGain);
    menu.AddItem("FFT Reset");
    // The reset item is the last one added, so its index is the item count minus one.
    const int resetItem = menu.NumItems() - 1;
    actions.On(sizes, [this](int item) {
      if (item < static_cast<int>(std::size(kSizes))) SetFftSize(std::atoi(kSizes[item]));
    });
    actions.On(windows, [this](int item) {
      // Any choice, even the current window, discards the pending spectrum.
      frames_.SetWindow(item);
      FramesRestarted();
    });
    actions.On(frameCounts, [this](int item) {
      frames_.SetFrameCount(item + kMinFftFrames);
      FramesRestarted();
    });
    actions.On(octaveGains, [this](int item) {
      octaveGainDb_ = item;
      analyser_->SetOctaveGain(octaveGainDb_);
    });
    // The reset clears what the analyser shows; its settings stay.
    actions.handlers.front().second = [previous = actions.handlers.front().second, resetItem, this](int item) {
      if (item == resetItem) {
        analyser_->Reset();
        frames_.Reinitialise();
        FramesRestarted();
      } else {
        previous(item);
      }
    };
  }
  // The handlers run here, while the menu and the locals they capture are still alive.
  actions.Run(graphics_->ShowPopupMenu(menu, {x, y, x + 10, y + 10}));
  // Repaints after any menu, even a dismissed one.
  MarkDirty(false);
}

}  // namespace tessaro
