// The preset line of the editor: the name of the library preset in use, with
// "*" once the sound differs from it, and two arrows at its right end that
// step through the library. A left click on the name opens the library
// grouped by category; a right click opens the menu that saves, renames,
// moves and deletes presets and categories, exchanges presets through the
// clipboard and chooses or recreates library files. The library itself lives
// in the plug-in (it belongs to the state even while no editor exists); this
// control only shows it and edits it. Editor thread; it holds the plug-in
// lock (under which a host's state load replaces the library) while it reads
// or edits the library, never while a menu or dialog waits for the user.
#pragma once

#include <string>
#include <vector>

#include "editor/IControl.h"
#include "editor/ycairo.h"
#include "meters/ZeroObject.h"
#include "settings/PresetLibrary.h"

namespace tessaro {

class Kest_PresetXML : public IControl, public ycairo_gui, public ycairo_text, public ZeroObject {
 public:
  // The editing menu, in its order; separators lie between the groups.
  static constexpr const char* kSaveToClipboard = "Save preset to clipboard";
  static constexpr const char* kLoadFromClipboard = "Load preset from clipboard";
  static constexpr const char* kSaveChanges = "Save/Update current changes";
  static constexpr const char* kSaveAsNew = "Save as new preset";
  static constexpr const char* kNewCategory = "New category";
  static constexpr const char* kMovePreset = "Move preset...";
  static constexpr const char* kDeletePreset = "Delete preset";
  static constexpr const char* kDeleteCategory = "Delete category...";
  static constexpr const char* kRenamePreset = "Rename preset";
  static constexpr const char* kRenameCategory = "Rename category...";
  static constexpr const char* kLoadFile = "Load XML preset file";
  static constexpr const char* kCreateFile = "Create new XML preset file";
  static constexpr const char* kRecreateDefault = "Delete/Recreate default preset file";
  // Stands for "no category" in the category submenus.
  static constexpr const char* kNoCategory = "...";
  // The arrows' fill.
  static constexpr double kArrowRed = 0.7490196078431373, kArrowGreen = 0.40784313725490196, kArrowBlue = 0.0;

  Kest_PresetXML(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, const ITextStyle& style,
                 PresetLibrary& library, ZeroRegistry* registry);

  // Left: an arrow steps, the name opens the library menu. Right: the
  // editing menu.
  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void Paint(IGraphics& graphics) override;
  void SetScale(double factor) override;
  void SetRect(const IRect& rect) override;
  // What the user typed for a new or renamed preset or category.
  void TextEntryResult(const char* text) override;
  // Painted every frame while a modification check is pending (it counts
  // frames), and whenever the name to show changed.
  bool NeedsRedraw() const override;

  // The two arrow areas: the triangles' spans across the control's height.
  const IRect& LeftArrow() const { return leftArrow_; }
  const IRect& RightArrow() const { return rightArrow_; }
  PresetLibrary& Library() { return library_; }
  // The name last painted ("*" included).
  const std::string& ShownName() const { return shown_; }

 private:
  // The menus' entries mapped back to the library: per menu, the entry each
  // item stands for (-1 for none).
  struct MenuMap {
    const IMenu* menu;
    std::vector<int> entries;
  };

  void ShowPresetMenu();
  void ShowEditMenu();
  void RunEditItem(const std::string& item, const std::string& category);
  void StartTextEntry(int mode, const std::string& text);
  void SaveToClipboard();
  void LoadFromClipboard();
  void LoadFile();
  void CreateFile();
  void RecreateDefault();
  void DeleteCategory(const std::string& category);
  void RenameCategory(const std::string& category);
  // The current entry's category; empty without one.
  std::string CurrentCategory() const;
  // Categories to move to: sorted, without the current entry's.
  std::vector<std::string> OtherCategories() const;
  void Message(const std::string& text);
  void PlaceArrows();

  PresetLibrary& library_;
  ITextStyle unscaledStyle_;
  double scale_ = 1.0;
  IRect leftArrow_, rightArrow_;
  std::string shown_;
};

}  // namespace tessaro
