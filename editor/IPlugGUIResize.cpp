/*
 * Keeps the editor's scale factor and unscaled window size, shares the scale with other instances
 * through an ini file, and turns pointer drags and host resizes into a new layout. The corner
 * control (DragTo) and the two edge handles (EdgeDragTo) change either scale_ or width_/height_.
 * Apply then turns those into whole-pixel sizes, resizes the graphics core, rebuilds bitmaps when
 * the drawn scale moved, and places every other control from its design rectangle. RecordState
 * copies view mode, size and limits into the shared ResizeState under the plug-in mutex, and
 * AdoptStoredSize takes them back only when that record differs from what this controller last
 * wrote. With deferred scaling a drag only previews an outline, and the release commits the scale.
 */
#include "editor/IPlugGUIResize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/IPlugBase.h"

namespace tessaro {

// Indices outside 0..kNumValues-1 are ignored. NaN stores kMinValue (-1, the unset marker), and
// anything else is clamped to [-1, 1000000], so infinity stores as 1000000.
void ResizeState::SetValueClamped(int i, double v) {
  if (i < 0 || i >= kNumValues) return;
  values[static_cast<std::size_t>(i)] = std::isnan(v) ? kMinValue : std::clamp(v, kMinValue, kMaxValue);
}

// --- the scale file ---

namespace guiscale {
namespace {

// Both names are matched case-insensitively through SameName, so "[GUI]" and "GuiScale" also
// match.
constexpr const char* kSection = "gui";
constexpr const char* kKey = "guiscale";
// Strips spaces, tabs and carriage returns at both ends; a blank line comes back empty.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Only a is lowered, so b must already be lower case, as kSection and kKey are.
bool SameName(const std::string& a, const char* b) {
  const std::string lowered = [&] {
    std::string out = a;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }();
  return lowered == b;
}

// "[name]" gives name; anything else is no section header.
bool SectionName(const std::string& line, std::string& name) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = Trim(line.substr(1, line.size() - 2));
  return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  const auto eq = line.find('=');
  // line[0] is read only after an '=' was found, so the line has at least one character; lines
  // starting with ';' or '#' are comments.
  if (eq == std::string::npos || line[0] == ';' || line[0] == '#') return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// A file that cannot be opened gives no lines: Read then finds no key, and Write builds the file
// from nothing. Every line is stored trimmed, so Write puts lines back without their outer
// whitespace.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(Trim(line));
  return lines;
}

}  // namespace

// Only the first guiscale key inside a gui section counts; keys of the same name in other sections
// are skipped because each header resets inSection.
bool Read(const std::string& path, double& scale) {
  bool inSection = false;
  for (const std::string& line : Lines(path)) {
    std::string name, key, value;
    if (SectionName(line, name)) {
      inSection = SameName(name, kSection);
    } else if (inSection && KeyOf(line, key, value) && SameName(key, kKey)) {
      double v = 0.0;
      // The whole value must parse: "1.5x" fails because end stops at 'x', and "inf" parses but
      // fails isfinite. A first key that fails ends the search with false rather than trying later
      // ones.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(v)) return false;
      scale = v;
      return true;
    }
  }
  return false;
}

bool Write(const std::string& path, double scale) {
  char number[32];
  // to_chars without a format gives the shortest text that reads back as the same double, so 1.1
  // becomes "guiscale=1.1".
  const auto [end, error] = std::to_chars(number, number + sizeof number, scale);
  if (error != std::errc()) return false;
  const std::string entry = std::string(kKey) + "=" + std::string(number, end);

  std::vector<std::string> lines = Lines(path);
  bool inSection = false, written = false;
  // Index of the first header after the gui section; it stays at lines.size() when gui is the last
  // section.
  std::size_t sectionEnd = lines.size();
  bool haveSection = false;
  // Stops at the first matching key, so only that one is replaced.
  for (std::size_t i = 0; i < lines.size() && !written; ++i) {
    std::string name, key, value;
    if (SectionName(lines[i], name)) {
      if (inSection) sectionEnd = i;
      inSection = SameName(name, kSection);
      if (inSection) haveSection = true;
    } else if (inSection && KeyOf(lines[i], key, value) && SameName(key, kKey)) {
      lines[i] = entry;
      written = true;
    }
  }
  if (!written) {
    // Example: lines "[gui]", "a=1", "", "[x]" give sectionEnd 3; the blank line moves the insert
    // point back to 2, so the entry follows "a=1".
    if (haveSection) {
      // After the section's last non-blank line.
      std::size_t at = sectionEnd;
      while (at > 0 && lines[at - 1].empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    } else {
      // A blank line separates the new section from existing text.
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      lines.push_back("[" + std::string(kSection) + "]");
      lines.push_back(entry);
    }
  }
  // The whole file is rewritten from the vector; the result depends only on the stream's state
  // after the flush.
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  return static_cast<bool>(out.flush());
}

// Example: x 330, y 230 over a 300 by 200 size gives 280 / 250 = 1.12, which is kept. With x 333,
// s is 1.126, hundredths is 113 and becomes 112, so an odd step falls to the even one below. A
// size of zero or less gives 1 before clamping.
double SnapScale(double x, double y, double width, double height, double minScale, double maxScale) {
  const double size = (width + height) / 2.0;
  double s = size > 0.0 ? ((x + y) / 2.0) / size : 1.0;
  if (!std::isfinite(s)) s = 1.0;
  s = std::clamp(s, minScale, maxScale);
  int hundredths = static_cast<int>(s * 100.0 + 0.5);
  if (hundredths % 2 != 0) hundredths -= 1;
  return hundredths / 100.0;
}

}  // namespace guiscale

// --- edge handles ---

namespace {

// Thickness in window pixels of the edge handles placed by LayOutHandles.
constexpr int kEdgeThickness = 6;
// Two stored scales closer than this are the same.
constexpr double kSameScale = 1e-10;
constexpr int kCursorWE = 7, kCursorNS = 8, kCursorNWSE = 5;
// A press with no movement still counts as a change of scale.
constexpr double kReleaseNudge = 0.0001;

// Turns window pixels into unscaled units: (10,20,30,40) at 2 gives (5,10,15,20). An empty
// rectangle or a scale of zero or less gives an empty one.
IRectD Unscaled(const IRect& r, double s) {
  if (r.Empty() || s <= 0.0) return {};
  return {r.L / s, r.T / s, r.R / s, r.B / s};
}

}  // namespace

// Starts with an empty rectangle; LayOutHandles places it along its edge.
IEdgeHandle::IEdgeHandle(IPlugBase* plug, IPlugGUIResize& owner, bool horizontal)
    : IControl(plug, {}), owner_(owner), horizontal_(horizontal) {}

// Both the press and the drag forward the pointer, so a press alone already resizes along this
// handle's axis.
void IEdgeHandle::MouseDown(int x, int y, const IMouseState&) { owner_.EdgeDragTo(horizontal_, x, y); }

void IEdgeHandle::MouseDrag(int x, int y, int, int, const IMouseState&) {
  owner_.EdgeDragTo(horizontal_, x, y);
}

void IEdgeHandle::MouseOver(int, int, const IMouseState&) {
  // The cursor is set only once the control has a graphics pointer.
  if (graphics_) graphics_->SetCursorShape(horizontal_ ? kCursorWE : kCursorNS);
}

// --- the controller ---

IPlugGUIResize::IPlugGUIResize(IPlugBase* plug, IGraphics& graphics, ResizeState& state)
    : IControl(plug, {graphics.Width() - kHandleSize, graphics.Height() - kHandleSize, graphics.Width(),
                      graphics.Height()}),
      graphics_(graphics),
      state_(state),
      width_(graphics.Width()),
      height_(graphics.Height()),
      scaledW_(graphics.Width()),
      scaledH_(graphics.Height()),
      horizontal_(new HorisontalResizing(plug, *this)),
      vertical_(new VerticalResizing(plug, *this)) {
  // The record starts equal to the state, so AdoptStoredSize ignores the state's values until
  // something else changes them.
  recorded_ = state_.values;
  std::string folder;
  graphics.DocumentsDirectory(folder);
  if (!folder.empty() && plug) {
    if (folder.back() != '/') folder += '/';
    // The folder is the documents directory plus vendor and effect name; useFile_ is set only when
    // that directory exists after the attempt to create it.
    folder += std::string(plug->VendorName()) + "/" + plug->EffectName();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    useFile_ = std::filesystem::is_directory(folder, error);
    iniPath_ = folder + "/GuiScale.ini";
  }
  if (!useFile_) return;
  std::error_code error;
  double stored = 0.0;
  // A missing file is created with scale 1. An existing one's scale is used only within the
  // state's scale limits as they stand now.
  if (!std::filesystem::exists(iniPath_, error)) {
    guiscale::Write(iniPath_, 1.0);
  } else if (guiscale::Read(iniPath_, stored) && stored >= state_.minScale && stored <= state_.maxScale) {
    scale_ = stored;
  }
  // A file that does not parse, or holds a scale out of range, stays as it
  // is until the user picks a scale.
}

// handed_ counts the handles given to the graphics core, which are not deleted here. With handed_
// 1 the horizontal handle was given away and only the vertical one is deleted.
IPlugGUIResize::~IPlugGUIResize() {
  if (handed_ < 1) delete horizontal_;
  if (handed_ < 2) delete vertical_;
}

// Successive calls give the horizontal handle, the vertical handle, this controller, and then
// nullptr for good, with handed_ held at 3.
IControl* IPlugGUIResize::TakeHandleControl() {
  switch (handed_++) {
    case 0:
      return horizontal_;
    case 1:
      return vertical_;
    case 2:
      return this;
    default:
      handed_ = 3;
      return nullptr;
  }
}

// Percentages become factors, so 50 and 125 give 0.5 and 1.25. The current scale is clamped into
// them, with a maximum below the minimum taken as the minimum.
void IPlugGUIResize::SetScaleLimits(double minPercent, double maxPercent) {
  state_.minScale = minPercent / 100.0;
  state_.maxScale = maxPercent / 100.0;
  scale_ = std::clamp(scale_, state_.minScale, std::max(state_.minScale, state_.maxScale));
}

void IPlugGUIResize::SetViewModeLimits(int mode, double minWidth, double minHeight, double maxWidth,
                                       double maxHeight) {
  // An out-of-range mode is ignored.
  if (mode < 0 || mode >= kMaxViewModes) return;
  limits_[static_cast<std::size_t>(mode)] = {minWidth, minHeight, maxWidth, maxHeight};
  // ClampSize uses the current view mode's limits, whichever mode was just set.
  ClampSize();
}

// The default limits, from 0 to 999999999999, leave any positive size unchanged.
void IPlugGUIResize::ClampSize() {
  const Limits& l = limits_[static_cast<std::size_t>(viewMode_)];
  width_ = std::clamp(width_, l.minW, std::max(l.minW, l.maxW));
  height_ = std::clamp(height_, l.minH, std::max(l.minH, l.maxH));
}

int IPlugGUIResize::HandleSize() const {
  // 32 times the drawn scale, truncated and kept at 16 or more: 1.25 gives 40, and 0.4 gives 16.
  return std::max(kMinHandleSize, static_cast<int>(kHandleSize * DrawnScale()));
}

void IPlugGUIResize::StoreScale() {
  if (!useFile_) return;
  double stored = 0.0;
  // Skips the write when the file already holds this scale within 1e-10.
  if (guiscale::Read(iniPath_, stored) && std::fabs(stored - scale_) < kSameScale) return;
  guiscale::Write(iniPath_, scale_);
}

void IPlugGUIResize::AdoptStoredSize() {
  // A host thread's state load writes the record under the plug-in lock.
  std::unique_lock<PluginMutex> lock;
  // The lock is taken only when a plug-in exists; a default unique_lock holds nothing.
  if (plug_) lock = std::unique_lock<PluginMutex>(plug_->Mutex());
  // Only what a loaded state changed; our own record is what we have.
  if (state_.values == recorded_) return;
  recorded_ = state_.values;
  const auto& v = state_.values;
  const double mode = v[ResizeState::kViewMode];
  // The mode is taken only within [0, kMaxViewModes), truncated, so 2.7 gives 2.
  if (mode >= 0 && mode < kMaxViewModes) viewMode_ = static_cast<int>(mode);
  // Both values must be at least 1, so the -1 unset markers keep the current size.
  if (v[ResizeState::kWidth] >= 1 && v[ResizeState::kHeight] >= 1) {
    width_ = v[ResizeState::kWidth];
    height_ = v[ResizeState::kHeight];
  }
}

// Values are written in ResizeState::Value order, with the current mode's limits; the default
// limit 999999999999 is stored clamped to 1000000. recorded_ is set under the same lock, so
// AdoptStoredSize does not take this write back.
void IPlugGUIResize::RecordState() {
  const Limits& l = limits_[static_cast<std::size_t>(viewMode_)];
  const double values[ResizeState::kNumValues] = {
      static_cast<double>(viewMode_), width_, height_, l.minW, l.minH, l.maxW, l.maxH};
  std::unique_lock<PluginMutex> lock;
  if (plug_) lock = std::unique_lock<PluginMutex>(plug_->Mutex());
  for (int i = 0; i < ResizeState::kNumValues; ++i) state_.SetValueClamped(i, values[i]);
  state_.scale = scale_;
  recorded_ = state_.values;
}

void IPlugGUIResize::SizeBeforeAttach() {
  scaledW_ = ScaledLength(width_, scale_);
  scaledH_ = ScaledLength(height_, scale_);
  // The graphics core is asked for a new size only when the scaled size differs from its own.
  if (scaledW_ != graphics_.Width() || scaledH_ != graphics_.Height())
    graphics_.SetEditorSize(scaledW_, scaledH_);
}

// The order matters: the scale and the stored size come first, then clamping, then pixel sizes.
// SetEditorSize runs before RescaleControls because the background panel takes the graphics core's
// width and height. Bitmaps are rebuilt only when the drawn scale differs from the last rebuild.
void IPlugGUIResize::Apply() {
  // Another instance may have stored a scale since; a file that does not
  // parse leaves ours.
  double stored = 0.0;
  if (useFile_ && guiscale::Read(iniPath_, stored) && stored >= state_.minScale && stored <= state_.maxScale)
    scale_ = stored;
  // A loaded state brings its view mode and window size; in scale mode the
  // layout fixes the unscaled size.
  if (!scaleMode_) AdoptStoredSize();
  ClampSize();
  scaledW_ = ScaledLength(width_, scale_);
  scaledH_ = ScaledLength(height_, scale_);
  // Without scalesGraphics_ the drawn scale stays 1, and only the window size follows scale_.
  const double s = DrawnScale();
  graphics_.SetDrawScale(s);
  if (plug_) plug_->EditorLayoutChanged(viewMode_, width_, height_);
  if (scaledW_ != graphics_.Width() || scaledH_ != graphics_.Height())
    graphics_.SetEditorSize(scaledW_, scaledH_);
  if (s != bitmapScale_) {
    graphics_.RebuildScaledBitmaps(s);
    bitmapScale_ = s;
  }
  RescaleControls();
  LayOutHandles();
  {
    std::unique_lock<PluginMutex> lock;
    if (plug_) lock = std::unique_lock<PluginMutex>(plug_->Mutex());
    // Only the scale is written here; the size record changes in RecordState.
    state_.scale = scale_;
  }
  // Every control is dirtied so that the next paint redraws the whole editor.
  for (int i = 0; i < graphics_.NumControls(); ++i) graphics_.GetControl(i)->MarkDirty(false);
}

void IPlugGUIResize::ApplyChange() {
  // Apply runs first, so AdoptStoredSize still compares against the old record and RecordState
  // stores the clamped size.
  Apply();
  RecordState();
}

// Places each control from its design rectangle: (10,20,110,60) at 1.5 gives (15,30,165,90). The
// three resize controls are skipped because LayOutHandles places them.
void IPlugGUIResize::RescaleControls() {
  const double s = DrawnScale();
  for (int i = 0; i < graphics_.NumControls(); ++i) {
    IControl* c = graphics_.GetControl(i);
    if (c == this || c == horizontal_ || c == vertical_) continue;
    const IRectD& d = c->DesignRect();
    IRect r{static_cast<int>(std::lround(d.L * s)), static_cast<int>(std::lround(d.T * s)),
            static_cast<int>(std::lround(d.R * s)), static_cast<int>(std::lround(d.B * s))};
    // The background panel always fills the editor.
    if (i == 0) r = {0, 0, graphics_.Width(), graphics_.Height()};
    c->SetTargetRect(r);
    c->SetRect(r);
    c->SetScale(s);
    // Dirty areas are collected in unscaled units: whatever the control
    // covers once laid out, which may reach past its design rectangle.
    c->SetDRect(Unscaled(c->Rect().Union(c->TargetRect()), s));
  }
}

void IPlugGUIResize::LayOutHandles() {
  const int size = HandleSize();
  const double s = DrawnScale();
  // Example: scaled 600 by 400 with handle 32 puts the corner at (568,368,600,400), the right
  // handle at (594,0,600,368) and the bottom one at (0,394,568,400).
  rect_ = targetRect_ = {scaledW_ - size, scaledH_ - size, scaledW_, scaledH_};
  drect_ = Unscaled(rect_, s);
  const IRect right{scaledW_ - kEdgeThickness, 0, scaledW_, scaledH_ - size};
  const IRect bottom{0, scaledH_ - kEdgeThickness, scaledW_ - size, scaledH_};
  for (auto [handle, r] : {std::pair<IControl*, IRect>{horizontal_, right}, {vertical_, bottom}}) {
    handle->SetTargetRect(r);
    handle->SetRect(r);
    handle->SetDRect(Unscaled(r, s));
    // In scale mode the layout is fixed, so width or height alone cannot change.
    if (handle->IsHidden() != scaleMode_) handle->SetHidden(scaleMode_);
  }
}

void IPlugGUIResize::DragTo(int x, int y, bool control) {
  IMouseState mouse;
  mouse.control = control;
  // Scale mode applies while the handle is selected, or while control is held when modifier
  // scaling is on.
  if (ScaleModeFor(mouse)) {
    const double s = guiscale::SnapScale(x, y, width_, height_, state_.minScale, state_.maxScale);
    // With deferred scaling only the preview scale is kept and this control dirtied; MouseUp
    // commits it.
    if (scalesGraphics_ && deferred_) {
      previewScale_ = s;
      previewing_ = true;
      MarkDirty(false);
      return;
    }
    if (s != scale_) {
      scale_ = s;
      StoreScale();
      RecordState();
      // The new scale is stored and recorded at once, while the layout is left to the graphics
      // core, which calls ApplyPendingResize.
      graphics_.SetResizePending(true);
      for (int i = 0; i < graphics_.NumControls(); ++i) graphics_.GetControl(i)->MarkDirty(false);
    }
  } else {
    // Window pixels over the scale give the unscaled size: x 600 at 1.5 gives width 400.
    width_ = x / scale_;
    height_ = y / scale_;
    ClampSize();
    ApplyChange();
  }
  const int size = HandleSize();
  // The corner follows the pointer during the drag; MouseUp calls LayOutHandles, which puts it
  // back at the editor's corner.
  rect_ = targetRect_ = {x - size, y - size, x, y};
  drect_ = Unscaled(rect_, DrawnScale());
}

void IPlugGUIResize::EdgeDragTo(bool horizontal, int x, int y) {
  if (horizontal) {
    // Only the dragged axis follows the pointer; the other length is kept.
    width_ = x / scale_;
  } else {
    height_ = y / scale_;
  }
  ClampSize();
  ApplyChange();
}

void IPlugGUIResize::MouseDown(int, int, const IMouseState& mouse) {
  dragging_ = true;
  // The preview keeps the drag however far the pointer leaves the handle,
  // and draws its outline over the editor as it was at the press.
  if (ScaleModeFor(mouse) && scalesGraphics_ && deferred_) {
    // During a preview the dirty area is the whole editor, and the draw buffer is copied so that
    // PaintWholeEditor can restore it under the outline.
    targetRect_ = {0, 0, graphics_.Width(), graphics_.Height()};
    if (const LICE_SysBitmap* buffer = graphics_.DrawBuffer()) lice::Copy(beforePreview_, *buffer);
  }
}

void IPlugGUIResize::MouseDrag(int x, int y, int, int, const IMouseState& mouse) {
  // A drag counts only after a press on this control.
  if (dragging_) DragTo(x, y, mouse.control);
}

void IPlugGUIResize::MouseUp(int, int, const IMouseState&) {
  dragging_ = false;
  if (previewing_) {
    previewing_ = false;
    beforePreview_.Resize(0, 0);
    // Example: a preview of 1.12 commits 1.1201, capped at the maximum scale.
    scale_ = std::min(previewScale_ + kReleaseNudge, state_.maxScale);
    StoreScale();
    ApplyChange();
    return;
  }
  // Puts the corner back at the editor's corner after a drag moved it with the pointer.
  LayOutHandles();
}

bool IPlugGUIResize::HostSized(int width, int height) {
  // A drag applies its own size when it ends; the host's size is fitted
  // after it.
  if (dragging_) return false;
  // A zero or negative size on either side is ignored but reported as handled.
  if (width <= 0 || height <= 0 || width_ <= 0.0 || height_ <= 0.0) return true;
  if (scaleMode_) {
    // The largest scale of the steps a drag gives whose editor fits (the
    // lengths are whole pixels, rounded down).
    double fit = std::min(width / width_, height / height_);
    fit = std::clamp(std::isfinite(fit) ? fit : 1.0, state_.minScale, state_.maxScale);
    // The search starts one step above the fit, rounded up to even hundredths, and moves down by
    // 0.02. Example: with a maximum of 1.25, a fit of 1.25 starts at 126, and 1.26 is over the
    // maximum, so 1.24 is tried next.
    int hundredths = static_cast<int>(std::ceil(fit * 100.0)) + 1;
    if (hundredths % 2 != 0) hundredths += 1;
    const auto fits = [&](int h) {
      return ScaledLength(width_, h / 100.0) <= width && ScaledLength(height_, h / 100.0) <= height;
    };
    while (hundredths > 2 && (hundredths / 100.0 > state_.maxScale || !fits(hundredths))) hundredths -= 2;
    // The result never goes below minScale, even when no step fits.
    const double s = std::max(hundredths / 100.0, state_.minScale);
    if (s == scale_) return true;
    scale_ = s;
    StoreScale();
  } else {
    // Host pixels over the current scale give the unscaled size.
    width_ = width / scale_;
    height_ = height / scale_;
    ClampSize();
  }
  ApplyChange();
  return true;
}

void IPlugGUIResize::DoubleClick(int, int, const IMouseState&) {
  // Resets to scale 1 where the limits allow it.
  scale_ = std::clamp(1.0, state_.minScale, std::max(state_.minScale, state_.maxScale));
  StoreScale();
  ApplyChange();
}

void IPlugGUIResize::MouseOver(int, int, const IMouseState&) { graphics_.SetCursorShape(kCursorNWSE); }

// Draws lines from the bottom edge to the right edge of the corner rectangle, each more opaque
// than the last by 1 - x³. The last line has x 0 and full alpha, and the first has alpha 0 and is
// skipped. The packed colour is made opaque and the alpha goes to each line.
void IPlugGUIResize::Paint(IGraphics& graphics) {
  if (handleColour_.A == 0) return;
  LICE_SysBitmap* buffer = graphics.DrawBuffer();
  if (!buffer) return;
  const int size = rect_.W();
  const std::uint32_t argb = handleColour_.Packed() | 0xFF000000u;
  const int r = rect_.R - 1, b = rect_.B - 1;
  for (int i = 0; i <= size; ++i) {
    const double x = static_cast<double>(size - i) / size;
    const double alpha = handleColour_.A / 255.0 * (1.0 - x * x * x);
    if (alpha <= 0.0) continue;
    lice::Line(*buffer, rect_.L + i, b, r, b - (size - i), argb, static_cast<float>(alpha), lice::kCopyAlpha);
  }
}

void IPlugGUIResize::PaintWholeEditor(IGraphics& graphics, const IRect&) {
  LICE_SysBitmap* buffer = graphics.DrawBuffer();
  if (!buffer) return;
  // The editor as it was at the press, with the outline of the size the
  // release will give.
  if (beforePreview_.Width() == buffer->Width() && beforePreview_.Height() == buffer->Height())
    lice::Copy(*buffer, beforePreview_);
  // The preview size is clipped to the editor; the minus one keeps the outline's far edge on the
  // last pixel.
  const int w = std::min(ScaledLength(width_, previewScale_), graphics.Width()) - 1;
  const int h = std::min(ScaledLength(height_, previewScale_), graphics.Height()) - 1;
  const IColour outline{255, handleColour_.R, handleColour_.G, handleColour_.B};
  graphics.OutlineRect(outline, {0, 0, w, h});
}

}  // namespace tessaro
