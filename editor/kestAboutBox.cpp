/*
 * An overlay bitmap control that toggles a panel with product lines, a scrolling information text,
 * a link and any controls added to it. Each press toggles the control's value between 0 and 1, and
 * ShowPanel then brings layer, press area and every child's hidden state in line with Shown().
 * Child positions are given in unscaled units relative to (x_, y_) and mapped through Place, which
 * SetScale reapplies to the scroll text and link. While shown, each paint marks all other controls
 * dirty so the panel stays drawn over them.
 */
#include "editor/kestAboutBox.h"

#include <algorithm>
#include <cmath>

#include "core/IPlugBase.h"
#include "editor/IGraphics.h"

namespace tessaro {
namespace {

std::string VersionText(std::int32_t version) {
  // Top bits give the major number, then one byte each: 0x010203 gives v1.2.3.
  return "Version v" + std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

std::string ApiText(int api) {
  switch (api) {
    case 0:
      return "Format VST 2.4";
    case 1:
      return "Format LV2";
    default:
      // Unknown format numbers are shown as the number.
      return "Format " + std::to_string(api);
  }
}

constexpr const char* kInformation =
    "Tessaro is a stereo mastering limiter: oversampled, true-peak safe, with nine limiter characters, "
    "loudness metering and a history of every gain change.  Made by Kest-Audio.  Thank you for listening with it.";

}  // namespace

kestAboutBox::kestAboutBox(IPlugBase* plug, ycairo_canvas* canvas, IGraphics* graphics, IBitmapStrip* picture, int x,
                           int y, const IRect& openingArea, const ITextStyle& style)
    : IBitmapOverlayControl(plug, x, y, -1, picture, openingArea),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      owner_(graphics),
      x_(x),
      y_(y),
      unscaledStyle_(style) {
  textStyle_ = style;
  const std::string name = plug ? plug->EffectName() : "";
  lines_ = {"Product " + name, VersionText(plug ? plug->Version() : 0), "Build 20210614 084906",
            "Platform x64", ApiText(plug ? plug->PluginApi() : 0)};
  ITextStyle small = style;
  // The scroll text is 6 smaller than the style, at least 1.
  small.size = std::max(1, style.size - 6);
  // The scroll text sits in the row after the last product line.
  const int top = kFirstTextTop + static_cast<int>(lines_.size()) * kTextLineHeight;
  scroll_ = std::make_unique<ITextScroll>(plug, canvas, Place({kTextLeft, top, kTextRight, top + kTextLineHeight}),
                                         small, "");
  // link_ must exist before ShowPanel, which dereferences it.
  SetLink(kProductPage);
  ShowPanel(false);
}

kestAboutBox::~kestAboutBox() = default;

IRect kestAboutBox::Place(const IRect& relative) const {
  const auto s = [this](int v) { return static_cast<int>(std::lround(v * scale_)); };
  // Example: scale 1.5, x_ 10 and L 20 give 45.
  return {s(x_ + relative.L), s(y_ + relative.T), s(x_ + relative.R), s(y_ + relative.B)};
}

void kestAboutBox::PlaceChild(IControl& child, const IRect& relative) {
  const IRect r = Place(relative);
  child.SetTargetRect(r);
  // Target and drawn rect get the same place.
  child.SetRect(r);
  child.SetScale(scale_);
}

void kestAboutBox::SetLink(const char* url) {
  // Replaces any previous link control; its hidden state follows the panel.
  link_ = std::make_unique<IURLControl>(plug_, Place(kLinkArea), url ? url : "");
  link_->SetGraphics(owner_);
  link_->SetHidden(!Shown());
}

IRect kestAboutBox::OnPanel(const IRect& picture) const {
  // Unscaled, unlike Place.
  return {x_ + picture.L, y_ + picture.T, x_ + picture.R, y_ + picture.B};
}

void kestAboutBox::AddPanelControl(IControl* control) {
  if (!control) return;
  // A control already added is ignored, so it isn't added to the editor twice.
  if (std::find(panel_.begin(), panel_.end(), control) != panel_.end()) return;
  panel_.push_back(control);
  if (owner_) owner_->AddControl(control);
  control->SetHidden(!Shown());
}

void kestAboutBox::ShowPanel(bool shown) {
  layer_ = shown ? 2 : 0;
  // Hidden, the box's press area moves to OffTarget().
  targetRect_ = shown ? rect_ : OffTarget();
  link_->SetHidden(!shown);
  for (IControl* c : panel_) c->SetHidden(!shown);
  // The scroll text is set only on the first show.
  if (shown && !firstShowDone_) {
    firstShowDone_ = true;
    scroll_->SetGraphics(owner_);
    scroll_->SetScrollText(kInformation);
  }
}

void kestAboutBox::MouseDown(int x, int y, const IMouseState& mouse) {
  // While shown, a press on the link goes only to the link and doesn't toggle the panel.
  if (Shown() && link_->Rect().Contains(x, y)) {
    link_->MouseDown(x, y, mouse);
    return;
  }
  // value_ alternates: 0 + 1 stays 1, while 1 + 1 passes 1.001 and is reset to 0 below.
  value_ += 1.0;
  for (IControl* c : panel_) {
    // Only the first shown panel control under the press gets it.
    if (!Shown() || c->IsHidden() || !c->TargetRect().Contains(x, y)) continue;
    // Every press acts: the button starts from off, and its change reaches
    // the plug-in once, through the button's own push.
    c->SetValue(0.0);
    c->MouseDown(x, y, mouse);
    break;
  }
  if (value_ > 1.001) value_ = 0.0;
  // Brings layer, press area and children in line with the toggled state.
  ShowPanel(Shown());
  MarkDirty(true);
  redraw_ = true;
  // Hidden again, the panel leaves the editor beneath to repaint.
  if (!Shown() && owner_) {
    for (int i = 0; i < owner_->NumControls(); ++i) owner_->GetControl(i)->MarkDirty(false);
  }
}

void kestAboutBox::Paint(IGraphics& graphics) {
  IBitmapOverlayControl::Paint(graphics);
  if (!Shown()) return;
  layer_ = 2;
  if (cairo_t* cr = Context()) {
    BeginPaint(rect_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const int top = kFirstTextTop + static_cast<int>(i) * kTextLineHeight;
      // Text is drawn at 80% of the scaled style size, centred in each row.
      ShowText(cr, lines_[i].c_str(), 0.8 * textStyle_.size, textStyle_.colour,
               Place({kTextLeft, top, kTextRight, top + kTextLineHeight}), ycairo_text::kCentre);
    }
    EndPaint();
  }
  scroll_->SetGraphics(&graphics);
  scroll_->MarkClean();
  scroll_->Paint(graphics);
  link_->SetHidden(false);
  // Whatever repaints beneath must not cover the panel: everything repaints
  // with it, the panel on top by its place in the list.
  for (int i = 0; i < graphics.NumControls(); ++i) {
    IControl* c = graphics.GetControl(i);
    if (c != this) c->MarkDirty(false);
  }
}

void kestAboutBox::SetScale(double factor) {
  if (!std::isfinite(factor) || factor <= 0.0) return;
  IBitmapOverlayControl::SetScale(factor);
  scale_ = factor;
  textStyle_ = unscaledStyle_;
  // Size truncated: 13 at scale 1.5 gives 19; the cached font is dropped with the size change.
  textStyle_.size = static_cast<int>(std::trunc(unscaledStyle_.size * factor));
  textStyle_.cachedFont = nullptr;
  const int top = kFirstTextTop + static_cast<int>(lines_.size()) * kTextLineHeight;
  PlaceChild(*scroll_, {kTextLeft, top, kTextRight, top + kTextLineHeight});
  PlaceChild(*link_, kLinkArea);
  // Reapplies layer, target and children for the current state.
  ShowPanel(Shown());
}

}  // namespace tessaro
