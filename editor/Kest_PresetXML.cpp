/*
 * Preset-line control that paints the library's display name and two triangle arrows placed from
 * its right edge, and turns clicks into PresetLibrary calls. Each read or edit of the library
 * happens inside a short lock on its StateMutex; menus, alerts and file choosers run with the lock
 * released, using copies taken beforehand. Edit-menu choices are routed by item text, and by which
 * submenu they came from, through RunEditItem. Choices that need a name go through StartTextEntry,
 * which sets the library's entry mode so that TextEntryResult can pass the typed text to
 * CompleteTextEntry. Paint stores the name it showed in shown_, which NeedsRedraw compares with
 * the library's current name.
 */
#include "editor/Kest_PresetXML.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <memory>

#include "editor/IGraphics.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

int CairoAlignment(int styleAlign) {
  // Any alignment other than left or right is centred.
  if (styleAlign == ITextStyle::kLeft) return ycairo_text::kLeft;
  if (styleAlign == ITextStyle::kRight) return ycairo_text::kRight;
  return ycairo_text::kCentre;
}

bool EndsWithXml(const std::string& path) {
  // The match ignores case: "a.XML" matches, while a path shorter than four characters never does.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".xml";
}

std::string FileName(const std::string& path) {
  // Only '/' separates folders: "/a/b.xml" gives "b.xml", and a path without a slash is returned
  // whole.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A triangle 8 pixels high (at scale 1) around the vertical centre between
// x0 and x1, its point at x1.
void FillArrow(cairo_t* cr, double x0, double x1, double centre, double halfHeight) {
  cairo_move_to(cr, x0, centre - halfHeight);
  cairo_line_to(cr, x1, centre);
  cairo_line_to(cr, x0, centre + halfHeight);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

Kest_PresetXML::Kest_PresetXML(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, const ITextStyle& style,
                               PresetLibrary& library, ZeroRegistry* registry)
    : IControl(plug, rect),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      ZeroObject(registry),
      library_(library),
      unscaledStyle_(style) {
  textStyle_ = style;
  // Typed names are limited to the library's maximum entry length.
  textEntryLimit_ = PresetLibrary::kMaxEntryLength;
  PlaceArrows();
}

void Kest_PresetXML::PlaceArrows() {
  // Spans measured from the right edge, as drawn at scale 1.
  const auto span = [this](int from, int to) {
    // Both arrows are measured from the right edge at the current scale: with R = 300 and scale 2
    // the left arrow spans 220..250 and the right one 270..298. It must be rerun whenever rect_ or
    // scale_ changes.
    return IRect{rect_.R - static_cast<int>(std::lround(from * scale_)), rect_.T,
                 rect_.R - static_cast<int>(std::lround(to * scale_)), rect_.B};
  };
  leftArrow_ = span(40, 25);
  rightArrow_ = span(15, 1);
}

void Kest_PresetXML::SetScale(double factor) {
  // An invalid factor leaves scale, font and arrows untouched.
  if (!std::isfinite(factor) || factor <= 0.0) return;
  scale_ = factor;
  textStyle_ = unscaledStyle_;
  textStyle_.size = static_cast<int>(std::trunc(unscaledStyle_.size * factor));
  textStyle_.cachedFont = nullptr;
  PlaceArrows();
  MarkDirty(false);
}

void Kest_PresetXML::SetRect(const IRect& rect) {
  // The base class updates rect_ first, because the arrows are computed from it.
  IControl::SetRect(rect);
  PlaceArrows();
}

bool Kest_PresetXML::NeedsRedraw() const {
  // The base dirty flag is checked first, so the lock is taken only when the control is not
  // already due.
  if (IControl::NeedsRedraw()) return true;
  const Lock lock(library_.StateMutex());
  return library_.CheckPending() || library_.DisplayName() != shown_;
}

void Kest_PresetXML::Paint(IGraphics& graphics) {
  {
    const Lock lock(library_.StateMutex());
    // The library is told about every paint, even when nothing is drawn because it is not loaded.
    library_.FrameDrawn(graphics.PressInProgress(), graphics.FrameRate());
    // shown_ is updated before the Loaded check, so NeedsRedraw settles even when nothing is
    // drawn.
    shown_ = library_.DisplayName();
    if (!library_.Loaded()) return;
  }
  cairo_t* cr = Context();
  if (!cr) return;
  BeginPaint(rect_);
  if (!shown_.empty()) {
    // The name is drawn at 0.8 of the style size across the whole control.
    ShowText(cr, shown_.c_str(), 0.8 * textStyle_.size, textStyle_.colour, rect_,
             CairoAlignment(textStyle_.align));
  }
  cairo_set_source_rgb(cr, kArrowRed, kArrowGreen, kArrowBlue);
  const double centre = 0.5 * (rect_.T + rect_.B);
  // Each arrow is 8 px tall at scale 1.
  const double half = 4.0 * scale_;
  FillArrow(cr, rightArrow_.L, rightArrow_.R, centre, half);
  // Swapping the x ends puts the left arrow's tip at its left edge and the right arrow's tip at
  // its right edge.
  FillArrow(cr, leftArrow_.R, leftArrow_.L, centre, half);
  EndPaint();
}

void Kest_PresetXML::MouseDown(int x, int y, const IMouseState& mouse) {
  // Right click is checked first, so a right click on an arrow opens the edit menu.
  if (mouse.right) {
    ShowEditMenu();
  } else if (rightArrow_.Contains(x, y)) {
    const Lock lock(library_.StateMutex());
    library_.StepPreset(+1);
  } else if (leftArrow_.Contains(x, y)) {
    const Lock lock(library_.StateMutex());
    library_.StepPreset(-1);
  } else {
    ShowPresetMenu();
  }
  MarkDirty(false);
}

void Kest_PresetXML::Message(const std::string& text) { PostStatusText(text.c_str()); }

std::string Kest_PresetXML::CurrentCategory() const {
  const auto& entries = library_.Entries();
  const int current = library_.CurrentIndex();
  // The caller holds the lock; an out-of-range current index gives an empty category.
  return current >= 0 && current < static_cast<int>(entries.size()) ? entries[current].category : std::string();
}

std::vector<std::string> Kest_PresetXML::OtherCategories() const {
  std::vector<std::string> categories = library_.Categories();
  const std::string own = CurrentCategory();
  // Every copy of the current category is removed.
  std::erase(categories, own);
  return categories;
}

void Kest_PresetXML::ShowPresetMenu() {
  if (!graphics_) return;
  // A copy: a host may load another library while the menu is open.
  std::vector<PresetEntry> entries;
  std::vector<std::string> categories;
  int current = 0;
  {
    const Lock lock(library_.StateMutex());
    entries = library_.Entries();
    categories = library_.Categories();
    current = library_.CurrentIndex();
  }
  IMenu menu;
  // maps[0] stands for the top menu; every submenu follows with the entry index of each of its
  // items.
  std::vector<MenuMap> maps{{&menu, {}}};
  for (const std::string& category : categories) {
    auto sub = std::make_unique<IMenu>();
    // The raw pointer stays valid because the top menu owns the submenu after AddSubmenu, for as
    // long as menu lives.
    MenuMap map{sub.get(), {}};
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      if (entries[i].category != category) continue;
      sub->AddItem(entries[i].name, i == current ? IMenuItem::kChecked : 0);
      map.entries.push_back(i);
    }
    menu.AddSubmenu(category, std::move(sub));
    // The submenu's own item in the top menu stands for no entry. With categories {Bass} and
    // entries [0 in Bass, 1 uncategorised] the top map is [-1, 1] and the Bass map is [0].
    maps[0].entries.push_back(-1);
    maps.push_back(std::move(map));
  }
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    if (!entries[i].category.empty()) continue;
    menu.AddItem(entries[i].name, i == current ? IMenuItem::kChecked : 0);
    maps[0].entries.push_back(i);
  }
  // The menu the choice came from is returned, or null when nothing was chosen.
  const IMenu* chosen = graphics_->ShowPopupMenu(menu, rect_);
  if (!chosen) return;
  for (const MenuMap& map : maps) {
    // Only the map of the chosen menu with an in-range index applies; a -1 entry selects nothing.
    if (map.menu != chosen || chosen->chosen < 0 || chosen->chosen >= static_cast<int>(map.entries.size())) continue;
    const int entry = map.entries[static_cast<std::size_t>(chosen->chosen)];
    const Lock lock(library_.StateMutex());
    if (entry >= 0) library_.SelectPreset(entry);
  }
}

void Kest_PresetXML::ShowEditMenu() {
  if (!graphics_) return;
  std::string own;
  std::vector<std::string> others;
  {
    const Lock lock(library_.StateMutex());
    // Category names are copied under the lock; the menu is built and shown without it.
    own = CurrentCategory();
    others = OtherCategories();
  }
  IMenu menu;
  menu.AddItem(kSaveToClipboard);
  menu.AddItem(kLoadFromClipboard);
  menu.AddSeparator();
  menu.AddItem(kSaveChanges);
  menu.AddItem(kSaveAsNew);
  menu.AddItem(kNewCategory);
  menu.AddSeparator();
  auto move = std::make_unique<IMenu>();
  move->AddItem(kNoCategory);
  for (const std::string& c : others) move->AddItem(c);
  // Pointers to the submenus are kept before ownership moves, so the chosen menu can be recognised
  // afterwards.
  const IMenu* moveMenu = move.get();
  menu.AddSubmenu(kMovePreset, std::move(move));
  menu.AddItem(kDeletePreset);
  // "No category" cannot be deleted, so it is not offered.
  auto remove = std::make_unique<IMenu>();
  for (const std::string& c : others) remove->AddItem(c);
  // The current category is listed last.
  if (!own.empty()) remove->AddItem(own);
  const IMenu* removeMenu = remove.get();
  const bool nothingToRemove = remove->NumItems() == 0;
  // Delete category is greyed when no category besides "no category" exists.
  menu.AddSubmenu(kDeleteCategory, std::move(remove)).flags |= nothingToRemove ? IMenuItem::kGreyed : 0;
  menu.AddItem(kRenamePreset);
  auto rename = std::make_unique<IMenu>();
  // The current category is checked: "..." when the preset has none, otherwise its own name at the
  // end.
  rename->AddItem(kNoCategory, own.empty() ? IMenuItem::kChecked : 0);
  for (const std::string& c : others) rename->AddItem(c);
  if (!own.empty()) rename->AddItem(own, IMenuItem::kChecked);
  const IMenu* renameMenu = rename.get();
  menu.AddSubmenu(kRenameCategory, std::move(rename));
  menu.AddSeparator();
  menu.AddItem(kLoadFile);
  menu.AddItem(kCreateFile);
  menu.AddItem(kRecreateDefault);

  IMenu* chosen = graphics_->ShowPopupMenu(menu, rect_);
  // A missing or out-of-range choice does nothing.
  if (!chosen || chosen->chosen < 0 || chosen->chosen >= chosen->NumItems()) return;
  const std::string text = chosen->items[static_cast<std::size_t>(chosen->chosen)].text;
  // The "..." item means the empty category.
  const std::string category = text == kNoCategory ? std::string() : text;
  if (chosen == moveMenu) {
    RunEditItem(kMovePreset, category);
  } else if (chosen == removeMenu) {
    RunEditItem(kDeleteCategory, category);
  } else if (chosen == renameMenu) {
    RunEditItem(kRenameCategory, category);
  } else {
    // A top-level item is dispatched by its text, with no category.
    RunEditItem(text, {});
  }
}

void Kest_PresetXML::RunEditItem(const std::string& item, const std::string& category) {
  std::string currentName;
  bool hasEntry = false;
  {
    // The current entry's name is copied under the lock; deleting and renaming a preset need a
    // current entry.
    const Lock lock(library_.StateMutex());
    const auto& entries = library_.Entries();
    const int current = library_.CurrentIndex();
    hasEntry = current >= 0 && current < static_cast<int>(entries.size());
    if (hasEntry) currentName = entries[static_cast<std::size_t>(current)].name;
  }
  if (item == kSaveToClipboard) {
    SaveToClipboard();
  } else if (item == kLoadFromClipboard) {
    LoadFromClipboard();
  } else if (item == kSaveChanges) {
    const Lock lock(library_.StateMutex());
    // Overwrites the current preset with the plug-in's current state text.
    library_.UpdatePreset(PresetLibrary::kSaveData, library_.CurrentStateText());
  } else if (item == kSaveAsNew) {
    StartTextEntry(PresetLibrary::kNewPreset, "New Preset");
  } else if (item == kNewCategory) {
    StartTextEntry(PresetLibrary::kNewCategory, "New Category");
  } else if (item == kMovePreset) {
    const Lock lock(library_.StateMutex());
    library_.UpdatePreset(PresetLibrary::kMoveToCategory, category);
  } else if (item == kDeletePreset) {
    // The confirmation runs without the lock; the preset is then deleted by the name copied
    // before.
    if (hasEntry && graphics_ &&
        graphics_->ShowAlert("Do you want to delete this preset?", "Warning", kAlertTypeOkCancel) ==
            IGraphics::kAlertOk) {
      const Lock lock(library_.StateMutex());
      library_.DeletePreset(currentName);
    }
  } else if (item == kDeleteCategory) {
    DeleteCategory(category);
  } else if (item == kRenamePreset) {
    if (hasEntry) StartTextEntry(PresetLibrary::kRenamePreset, currentName);
  } else if (item == kRenameCategory) {
    RenameCategory(category);
  } else if (item == kLoadFile) {
    LoadFile();
  } else if (item == kCreateFile) {
    CreateFile();
  } else if (item == kRecreateDefault) {
    RecreateDefault();
  }
}

void Kest_PresetXML::StartTextEntry(int mode, const std::string& text) {
  {
    const Lock lock(library_.StateMutex());
    // The mode is set before the field is shown, so TextEntryResult knows what the typed text is
    // for.
    library_.SetEntryMode(mode);
  }
  if (graphics_) graphics_->ShowTextEntry(this, textStyle_, rect_, text.c_str(), nullptr);
}

void Kest_PresetXML::TextEntryResult(const char* text) {
  // A null result returns before touching the library.
  if (!text) return;
  {
    const Lock lock(library_.StateMutex());
    library_.CompleteTextEntry(text);
  }
  MarkDirty(false);
}

void Kest_PresetXML::SaveToClipboard() {
  std::string text;
  {
    const Lock lock(library_.StateMutex());
    text = library_.ClipboardText();
  }
  // The message is posted only when graphics exist and the copy failed.
  if (graphics_ && !graphics_->SetClipboardText(text.c_str()))
    Message("The clipboard cannot be reached.");
}

void Kest_PresetXML::LoadFromClipboard() {
  std::string text;
  bool loaded = false;
  if (graphics_ && graphics_->ClipboardText(text)) {
    const Lock lock(library_.StateMutex());
    loaded = library_.LoadClipboardText(text);
  }
  // The message also appears when there are no graphics or the clipboard could not be read.
  if (!loaded) {
    Message("The clipboard holds no preset.");
  }
}

void Kest_PresetXML::DeleteCategory(const std::string& category) {
  std::string message;
  {
    const Lock lock(library_.StateMutex());
    // No alert on success, on an empty message or without graphics; the alert is shown after the
    // lock is released.
    if (library_.DeleteCategory(category, &message) || message.empty() || !graphics_) return;
  }
  graphics_->ShowAlert(message.c_str(), "Error", kAlertTypeOk);
}

void Kest_PresetXML::RenameCategory(const std::string& category) {
  {
    const Lock lock(library_.StateMutex());
    const auto& entries = library_.Entries();
    // The first entry in the category becomes current and the field opens pre-filled with the
    // category name; an unknown category does nothing.
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [&](const PresetEntry& e) { return e.category == category; });
    if (first == entries.end()) return;
    library_.SetCurrentIndex(static_cast<int>(first - entries.begin()));
    library_.RequestModificationCheck();
  }
  StartTextEntry(PresetLibrary::kRenameCategory, category);
}

void Kest_PresetXML::LoadFile() {
  if (!graphics_) return;
  std::string path, folder = library_.Folder();
  graphics_->AskForFile(path, IGraphics::kFileOpen, folder, "xml");
  // An empty path ends the call without a message.
  if (path.empty()) return;
  bool loaded = false;
  {
    const Lock lock(library_.StateMutex());
    loaded = library_.LoadPresetFile(path, false);
  }
  if (!loaded) Message(FileName(path) + " is not a preset file.");
}

void Kest_PresetXML::CreateFile() {
  if (!graphics_) return;
  std::string path, folder = library_.Folder();
  graphics_->AskForFile(path, IGraphics::kFileSave, folder, "xml");
  if (path.empty()) return;
  // A library is found again by its extension.
  if (!EndsWithXml(path)) path += ".xml";
  bool made = false;
  {
    const Lock lock(library_.StateMutex());
    // The new file is loaded only if creating it succeeded.
    made = library_.CreatePresetFile(path, false) && library_.LoadPresetFile(path, false);
  }
  if (!made) Message(FileName(path) + " cannot be written.");
}

void Kest_PresetXML::RecreateDefault() {
  // Nothing happens unless the user confirms.
  if (!graphics_ || graphics_->ShowAlert("Do you want to backup and recreate the default preset file?", "Warning",
                                         kAlertTypeOkCancel) != IGraphics::kAlertOk) {
    return;
  }
  std::string message;
  {
    const Lock lock(library_.StateMutex());
    library_.RecreateDefaultPresetFile(&message);
  }
  // The library's message is posted whatever the outcome, even when empty.
  Message(message);
}

}  // namespace tessaro
