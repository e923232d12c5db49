// The about panel: a picture that opens over the editor when the user clicks
// the product mark in the top-left corner. It names the product, its version,
// build and platform, scrolls a line of information, and carries the buttons
// drawn in the picture: three settings buttons (controls of their own, bound
// to plug-in parameters, which the panel shows and hides with itself), the
// link to the product page, and Close, which is any other press on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "editor/IControl.h"
#include "editor/Kest_TextControls.h"
#include "editor/ycairo.h"
#include "meters/ZeroObject.h"

namespace tessaro {

class kestAboutBox : public IBitmapOverlayControl, public ycairo_gui, public ycairo_text, public ZeroObject {
 public:
  static constexpr const char* kProductPage = "https://www.kest-audio.com/tessaro/";
  // Where the picture puts its texts and its link button, in picture pixels.
  static constexpr IRect kLinkArea{405, 222, 591, 249};
  static constexpr int kTextLeft = 40, kTextRight = 364, kFirstTextTop = 140, kTextLineHeight = 30;

  // The picture lies at (x, y); a press in openingArea shows it.
  kestAboutBox(IPlugBase* plug, ycairo_canvas* canvas, IGraphics* graphics, IBitmapStrip* picture, int x, int y,
               const IRect& openingArea, const ITextStyle& style);
  ~kestAboutBox() override;

  // A rectangle of the picture (in its own pixels) in editor pixels at the
  // design scale: where the panel's buttons are built.
  IRect OnPanel(const IRect& picture) const;
  // A settings button, built at its place on the panel: given to the
  // graphics core (which owns it from then on) and shown only with the
  // panel. Adding the same control again does nothing.
  void AddPanelControl(IControl* control);
  // (Re)creates the link button with the address.
  void SetLink(const char* url);

  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void Paint(IGraphics& graphics) override;
  void SetScale(double factor) override;

  bool Shown() const { return value_ >= 0.5; }
  // The texts the panel writes, top to bottom, and the scrolling line's.
  const std::vector<std::string>& TextLines() const { return lines_; }
  const ITextScroll& ScrollingLine() const { return *scroll_; }
  const IURLControl* Link() const { return link_.get(); }
  // The settings buttons, in the order added.
  const std::vector<IControl*>& PanelControls() const { return panel_; }

 private:
  // The rectangle of a picture area at the current scale.
  IRect Place(const IRect& relative) const;
  void ShowPanel(bool shown);
  void PlaceChild(IControl& child, const IRect& relative);

  IGraphics* owner_;
  int x_, y_;
  double scale_ = 1.0;
  ITextStyle unscaledStyle_;
  std::vector<std::string> lines_;
  std::unique_ptr<ITextScroll> scroll_;
  std::unique_ptr<IURLControl> link_;
  std::vector<IControl*> panel_;  // owned by the graphics core
  bool firstShowDone_ = false;
};

// The about panel as the editor creates it.
class kestAboutEntry : public kestAboutBox {
 public:
  using kestAboutBox::kestAboutBox;
};

}  // namespace tessaro
