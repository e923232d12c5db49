// Editor resizing: the controller that owns the editor's scale factor, the
// drag handle in the bottom-right corner, the two edge handles that change
// width or height alone, the window size per view mode, and the scale every
// instance shares through GuiScale.ini in the user's documents folder.
// Everything here runs on the editor thread; the controller allocates only
// when it rescales (the bitmaps are resampled again).
#pragma once

#include <array>
#include <string>

#include "editor/IGraphics.h"

namespace tessaro {

// The controller's values that travel with the plug-in state: view mode,
// unscaled window width and height and the current mode's size limits (-1
// means unset), and the scale factor with its limits. The plug-in owns it so
// that the state layout does not depend on whether an editor was built.
struct ResizeState {
  enum Value : int { kViewMode = 0, kWidth, kHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight };
  static constexpr int kNumValues = 7;
  static constexpr double kMinValue = -1.0;
  static constexpr double kMaxValue = 1000000.0;

  std::array<double, kNumValues> values = {-1, -1, -1, -1, -1, -1, -1};
  double scale = 1.0;
  double minScale = 0.5;
  double maxScale = 1.25;

  void SetValueClamped(int i, double v);
};

// The scale file: section "gui", key "guiscale".
namespace guiscale {
// The stored scale; false when the file is missing, does not parse or holds
// no finite number under the key.
bool Read(const std::string& path, double& scale);
// Writes the key, keeping the file's other sections and keys; creates the
// file. False when it cannot be written.
bool Write(const std::string& path, double scale);
// A drag position's scale: the mean of x and y over the mean of the unscaled
// size, clamped to the limits, in even hundredths (steps of 0.02).
double SnapScale(double x, double y, double width, double height, double minScale, double maxScale);
}  // namespace guiscale

class IPlugGUIResize;

// A thin handle along the right edge (width) or the bottom edge (height).
class IEdgeHandle : public IControl {
 public:
  IEdgeHandle(IPlugBase* plug, IPlugGUIResize& owner, bool horizontal);
  void Paint(IGraphics&) override {}
  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) override;
  void MouseOver(int x, int y, const IMouseState& mouse) override;

 protected:
  IPlugGUIResize& owner_;
  bool horizontal_;
};

class HorisontalResizing : public IEdgeHandle {
 public:
  HorisontalResizing(IPlugBase* plug, IPlugGUIResize& owner) : IEdgeHandle(plug, owner, true) {}
};

class VerticalResizing : public IEdgeHandle {
 public:
  VerticalResizing(IPlugBase* plug, IPlugGUIResize& owner) : IEdgeHandle(plug, owner, false) {}
};

class IPlugGUIResize : public IControl, public IResizeLink {
 public:
  static constexpr int kHandleSize = 32;
  static constexpr int kMinHandleSize = 16;
  static constexpr int kMaxViewModes = 4;

  // Reads the scale file (creating it with scale 1 when there is none) and
  // creates the edge handles. The graphics core must not be attached yet.
  IPlugGUIResize(IPlugBase* plug, IGraphics& graphics, ResizeState& state);
  ~IPlugGUIResize() override;

  void SetScaleLimits(double minPercent, double maxPercent);
  void SetViewModeLimits(int mode, double minWidth, double minHeight, double maxWidth, double maxHeight);
  void SetScaleMode(bool on) { scaleMode_ = on; }
  void SetModifierScaling(bool on) { modifierScaling_ = on; }
  void SetScalesGraphics(bool on) { scalesGraphics_ = on; }
  void SetDeferred(bool on) { deferred_ = on; }
  void SetHandleColour(const IColour& colour) { handleColour_ = colour; }

  // Sizes the graphics core for the current scale before it is attached, so
  // that the host's first size query already answers the scaled size.
  void SizeBeforeAttach();
  // Rereads the shared scale, sizes the editor (asking the host for the
  // window size when it changed), rescales every control and its pictures,
  // and marks everything dirty. The state's record of view mode and size
  // changes only when the user changes them.
  void Apply();
  // The pointer at (x, y) in window pixels asks for a new scale or size.
  void DragTo(int x, int y, bool control);
  void EdgeDragTo(bool horizontal, int x, int y);

  double Scale() const { return scale_; }
  double MinScale() const { return state_.minScale; }
  double MaxScale() const { return state_.maxScale; }
  double UnscaledWidth() const { return width_; }
  double UnscaledHeight() const { return height_; }
  int ScaledWidth() const { return scaledW_; }
  int ScaledHeight() const { return scaledH_; }
  int ViewMode() const { return viewMode_; }
  bool UsesScaleFile() const { return useFile_; }
  const std::string& ScaleFilePath() const { return iniPath_; }
  bool Dragging() const { return dragging_; }

  // --- IControl ---
  void Paint(IGraphics& graphics) override;
  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) override;
  void MouseUp(int x, int y, const IMouseState& mouse) override;
  void DoubleClick(int x, int y, const IMouseState& mouse) override;
  void MouseOver(int x, int y, const IMouseState& mouse) override;

  // --- IResizeLink ---
  // The factor the editor is drawn at: 1 unless size changes scale the graphics.
  double ScaleFactor() const override { return DrawnScale(); }
  void ApplyPendingResize() override { Apply(); }
  bool HostSized(int width, int height) override;
  bool PaintsWholeEditor() const override { return previewing_; }
  void PaintWholeEditor(IGraphics& graphics, const IRect& rect) override;
  void SetHandleSelected(bool selected) override { scaleMode_ = selected; }
  IControl* TakeHandleControl() override;
  void EditorOpened() override { Apply(); }

 private:
  struct Limits {
    double minW = 0.0, minH = 0.0, maxW = 999999999999.0, maxH = 999999999999.0;
  };
  bool ScaleModeFor(const IMouseState& mouse) const {
    return scaleMode_ || (modifierScaling_ && mouse.control);
  }
  void ClampSize();
  void StoreScale();
  void LayOutHandles();
  void RescaleControls();
  void RecordState();
  // Apply for a change the user made: the state records it.
  void ApplyChange();
  void AdoptStoredSize();
  int HandleSize() const;
  double DrawnScale() const { return scalesGraphics_ ? scale_ : 1.0; }

  IGraphics& graphics_;
  // The values the plug-in state records; a loaded state may change them
  // behind our back, so the scale in use is our own.
  ResizeState& state_;
  double scale_ = 1.0;
  std::array<double, ResizeState::kNumValues> recorded_{};
  int viewMode_ = 0;
  std::array<Limits, kMaxViewModes> limits_{};
  double width_, height_;
  int scaledW_, scaledH_;
  IColour handleColour_{160, 210, 210, 210};
  bool useFile_ = false;
  bool scaleMode_ = false;
  bool modifierScaling_ = false;
  bool scalesGraphics_ = false;
  bool deferred_ = true;
  bool dragging_ = false;
  bool previewing_ = false;
  double previewScale_ = 1.0;
  LICE_MemBitmap beforePreview_;
  double bitmapScale_ = 1.0;
  std::string iniPath_;
  HorisontalResizing* horizontal_;
  VerticalResizing* vertical_;
  int handed_ = 0;  // how many of the three handles the graphics core took
};

}  // namespace tessaro
