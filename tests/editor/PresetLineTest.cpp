// The preset line over real plug-in instances: its menus, arrows, text
// entries, message boxes and the clipboard between two instances, answered
// by a scripted editor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor/IGraphicsHeadless.h"
#include "editor/Kest_PresetXML.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// A host callback that answers 0 to every request, so the plug-in runs without a host.
std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

// One clipboard for every editor of the process, as a desktop has.
std::string gClipboard;

// Answers menus by the labels of a path ("Move preset...", "Loud"), message
// boxes with a fixed answer, text fields and file dialogs at once, and
// records what it was shown.
class ScriptedEditor : public IGraphicsHeadless {
 public:
  using IGraphicsHeadless::IGraphicsHeadless;
  // The shown menu is recorded, then the path is walked one label per level; the last item
  // matching a label wins. A missing label, or an empty path, returns nullptr as a dismissal
  // would. At an item without a submenu, or at the path's last label, chosen is set on the menu
  // that holds it and that menu is returned. For example {"Loud","Slam"} descends into Loud and
  // chooses Slam there.
  IMenu* ShowPopupMenu(IMenu& menu, const IRect&) override {
    shownMenus.push_back(Describe(menu));
    IMenu* at = &menu;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      int found = -1;
      for (int i = 0; i < at->NumItems(); ++i)
        if (at->items[static_cast<std::size_t>(i)].text == path[depth]) found = i;
      if (found < 0) return nullptr;
      IMenu* sub = at->items[static_cast<std::size_t>(found)].submenu.get();
      if (!sub || depth + 1 == path.size()) {
        at->chosen = found;
        return at;
      }
      at = sub;
    }
    return nullptr;
  }
  // Records "caption: text" with the buttons offered and returns the scripted answer.
  int ShowAlert(const char* text, const char* caption, int type) override {
    alerts.push_back(std::string(caption) + ": " + text + (type == kAlertTypeOkCancel ? " [OK/Cancel]" : " [OK]"));
    return alertAnswer;
  }
  // Records the text the field opened with, and commits typed through CommitEntryText at once
  // unless typed is empty.
  void ShowTextEntry(IControl* control, const ITextStyle&, const IRect&, const char* text,
                     IParameter* param) override {
    entryOffered.push_back(text);
    if (!typed.empty()) CommitEntryText(control, param, typed);
  }
  // Both clipboard hooks use the one global string, so text set by one instance's editor is read
  // by another's.
  bool ClipboardText(std::string& text) override {
    text = gClipboard;
    return true;
  }
  bool SetClipboardText(const char* text) override {
    gClipboard = text;
    return true;
  }
  // Every file dialog returns the scripted file, whatever filter or title is asked for.
  void AskForFile(std::string& path, int, std::string&, const char*) override { path = file; }

  // "label" per item, "label{sub, ...}" for a submenu, "label*" when checked.
  static std::string Describe(const IMenu& menu) {
    std::string out;
    for (const IMenuItem& item : menu.items) {
      if (!out.empty()) out += ", ";
      out += (item.flags & IMenuItem::kSeparator) ? std::string("-") : item.text;
      if (item.flags & IMenuItem::kChecked) out += "*";
      if (item.submenu) out += "{" + Describe(*item.submenu) + "}";
    }
    return out;
  }

  // Labels for the next ShowPopupMenu, from the top level down; cleared by Choose({}) to dismiss.
  std::vector<std::string> path;
  int alertAnswer = kAlertOk;
  std::string typed;
  std::string file;
  std::vector<std::string> shownMenus, alerts, entryOffered;
};

// Catches what the preset line posts for the message line.
class MessageProbe : public ZeroObject {
 public:
  explicit MessageProbe(ZeroRegistry* registry) : ZeroObject(registry) {}
  void ReceiveStatusText(const char* text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// A plug-in instance with the preset line on a scripted editor.
struct Instance {
  // Members are built in declaration order, so registry exists before probe registers with it. The
  // plug-in is opened through its dispatcher before the preset line is built over its presets on
  // the same registry. The 30 passed to the editor is the rate NameIsMarkedOnceTheSoundDiffers
  // counts frames against, 4 * 30 frames as four seconds.
  Instance()
      : plug(std::make_unique<Tessaro_v2>(&SilentHost)),
        editor(plug.get(), 1280, 720, 30),
        probe(&registry) {
    AEffect* e = plug->Effect();
    e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
    line = new Kest_PresetXML(plug.get(), nullptr, {376, 5, 876, 31}, ITextStyle("Ubuntu", 25, {255, 127, 127, 127}),
                              plug->Presets(), &registry);
    editor.AddControl(line);
  }
  // The path is set before the press at 500,18 inside the line. The tests show a left press
  // opening the preset menu and a right press the edit menu.
  void Choose(std::vector<std::string> path, bool right = false) {
    editor.path = std::move(path);
    const IMouseState mouse{!right, right, false, false, false};
    line->MouseDown(500, 18, mouse);
  }
  double Amount() const { return plug->GetParam(kAmount)->Value(); }
  // The value is clamped, then reported as a host change so the plug-in takes it up.
  void SetAmount(double dB) {
    plug->GetParam(kAmount)->SetClamped(dB);
    plug->ParameterChanged(kAmount, kSourceHost);
  }
  // Indexes the entries by CurrentIndex without a check, so a current preset must exist.
  const std::string& CurrentName() const {
    return plug->Presets().Entries()[static_cast<std::size_t>(plug->Presets().CurrentIndex())].name;
  }

  std::unique_ptr<Tessaro_v2> plug;
  ScriptedEditor editor;
  ZeroRegistry registry;
  MessageProbe probe;
  Kest_PresetXML* line = nullptr;
};

class PresetLine : public ::testing::Test {
 protected:
  // Each process gets its own temporary folder, and APPDATA points at it so the "Kest-Audio"
  // preset folder is created there. The clipboard is emptied so no test sees another's text.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("tessaro-presetline-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (const char* old = std::getenv("APPDATA")) saved_ = old, hadOld_ = true;
    setenv("APPDATA", dir_.c_str(), 1);
    gClipboard.clear();
  }
  // Restores APPDATA as it was, unsetting it if it was absent, then removes the folder.
  void TearDown() override {
    if (hadOld_)
      setenv("APPDATA", saved_.c_str(), 1);
    else
      unsetenv("APPDATA");
    fs::remove_all(dir_);
  }
  std::string Folder() const { return (dir_ / "Kest-Audio").string() + "/"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes a library whose presets hold the instance's state at the given
  // Amount values (a placeholder holds the state too, as the editor writes it).
  struct Preset {
    std::string category, name;
    double amount;
  };
  // Each entry first sets Amount and then captures the whole current state, so a preset holds the
  // instance's state at that Amount. Placeholders are captured the same way. The instance is left
  // at the last entry's Amount. The text goes to test.xml and is loaded with false as the second
  // argument.
  std::string Library(Instance& at, const std::vector<Preset>& entries) {
    std::string text = "<?xml version=\"1.0\"?>\n<Presets>\n";
    for (const Preset& entry : entries) {
      at.SetAmount(entry.amount);
      text += "<preset category=\"" + entry.category + "\" preset=\"" + entry.name + "\">" +
              at.plug->Presets().CurrentStateText() + "</preset>\n";
    }
    text += "</Presets>\n";
    const std::string path = Folder() + "test.xml";
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_TRUE(at.plug->Presets().LoadPresetFile(path, false));
    return path;
  }

  fs::path dir_;
  std::string saved_;
  bool hadOld_ = false;
};

// Categories come first as submenus sorted by name (Empty, Loud, Soft), then the uncategorised
// presets in file order. Alpha is checked as current after loading. Choosing Loud/Slam applies its
// Amount of 4.0.
TEST_F(PresetLine, MenuGroupsCategoriesSortedThenPresetsWithoutOneAndChoosingApplies) {
  Instance a;
  Library(a, {{"", "Alpha", 1.0},
              {"Loud", "Punch", 2.0},
              {"Soft", "Air", 3.0},
              {"Loud", "Slam", 4.0},
              {"", "Beta", 5.0},
              {"Empty", "empty", 0.0}});
  a.Choose({"Loud", "Slam"});
  ASSERT_EQ(a.editor.shownMenus.size(), 1u);
  EXPECT_EQ(a.editor.shownMenus[0], "Empty{empty}, Loud{Punch, Slam}, Soft{Air}, Alpha*, Beta");
  EXPECT_EQ(a.CurrentName(), "Slam");
  EXPECT_DOUBLE_EQ(a.Amount(), 4.0);
  // The chosen preset is the checked one next time.
  a.Choose({});
  EXPECT_EQ(a.editor.shownMenus[1], "Empty{empty}, Loud{Punch, Slam*}, Soft{Air}, Alpha, Beta");
  EXPECT_DOUBLE_EQ(a.Amount(), 4.0);  // dismissed: nothing applied
}

// The placeholders are skipped, leaving One and Two. Right goes One to Two and wraps to One; left
// wraps from One to Two and back. Each press lands 2 pixels inside the arrow at the line's mid
// height.
TEST_F(PresetLine, ArrowsStepOverPlaceholdersAndWrap) {
  Instance a;
  Library(a, {{"", "One", 1.0}, {"Cat", "empty", 9.0}, {"", "Two", 2.0}, {"X", "empty", 9.0}});
  a.plug->Presets().SelectPreset(0);
  const IMouseState left{true, false, false, false, false};
  const IRect right = a.line->RightArrow(), back = a.line->LeftArrow();
  EXPECT_EQ(right, (IRect{861, 5, 875, 31}));
  EXPECT_EQ(back, (IRect{836, 5, 851, 31}));
  const std::pair<const IRect*, std::string> steps[] = {{&right, "Two"}, {&right, "One"}, {&back, "Two"}, {&back, "One"}};
  for (const auto& [arrow, expected] : steps) {
    a.line->MouseDown(arrow->L + 2, 18, left);
    EXPECT_EQ(a.CurrentName(), expected);
    EXPECT_DOUBLE_EQ(a.Amount(), expected == "One" ? 1.0 : 2.0);
  }
  EXPECT_TRUE(a.editor.shownMenus.empty());  // arrows open no menu
}

// Move preset lists "..." and the categories other than Loud, the current one. Rename category
// lists all of them and marks Loud.
TEST_F(PresetLine, EditMenuOffersItsItemsInOrder) {
  Instance a;
  Library(a, {{"Loud", "Punch", 1.0}, {"Soft", "Air", 2.0}, {"", "Plain", 3.0}});
  a.plug->Presets().SelectPreset(0);
  a.Choose({}, true);
  ASSERT_EQ(a.editor.shownMenus.size(), 1u);
  EXPECT_EQ(a.editor.shownMenus[0],
            "Save preset to clipboard, Load preset from clipboard, -, Save/Update current changes, "
            "Save as new preset, New category, -, Move preset...{..., Soft}, Delete preset, "
            "Delete category...{Soft, Loud}, Rename preset, Rename category...{..., Soft, Loud*}, -, "
            "Load XML preset file, Create new XML preset file, Delete/Recreate default preset file");
}

// The placeholder is not counted, so Loud has 1 preset and refuses, leaving the file as it was.
// Spare holds only a placeholder, so it goes without a message and vanishes from the file and the
// category list.
TEST_F(PresetLine, DeletingACategoryNeedsItEmpty) {
  Instance a;
  const std::string path =
      Library(a, {{"Loud", "Punch", 1.0}, {"Loud", "empty", 0.0}, {"Spare", "empty", 0.0}});
  a.plug->Presets().SelectPreset(0);
  a.Choose({"Delete category...", "Loud"}, true);
  ASSERT_EQ(a.editor.alerts.size(), 1u);
  EXPECT_EQ(a.editor.alerts[0], "Error: Category has 1 presets.  Must be empty to delete category. [OK]");
  EXPECT_NE(Read(path).find("category=\"Loud\" preset=\"Punch\""), std::string::npos);

  a.Choose({"Delete category...", "Spare"}, true);
  EXPECT_EQ(a.editor.alerts.size(), 1u);  // no message: it went
  EXPECT_EQ(Read(path).find("Spare"), std::string::npos);
  EXPECT_EQ(a.plug->Presets().Categories(), (std::vector<std::string>{"Loud"}));
}

// Cancelling leaves Drop in the file. Confirming removes it and makes Keep current.
TEST_F(PresetLine, DeletingAPresetAsksFirst) {
  Instance a;
  const std::string path = Library(a, {{"", "Keep", 1.0}, {"", "Drop", 2.0}});
  a.plug->Presets().SelectPreset(1);
  a.editor.alertAnswer = IGraphics::kAlertCancel;
  a.Choose({"Delete preset"}, true);
  EXPECT_EQ(a.editor.alerts.back(), "Warning: Do you want to delete this preset? [OK/Cancel]");
  EXPECT_NE(Read(path).find("\"Drop\""), std::string::npos);
  a.editor.alertAnswer = IGraphics::kAlertOk;
  a.Choose({"Delete preset"}, true);
  EXPECT_EQ(Read(path).find("\"Drop\""), std::string::npos);
  EXPECT_EQ(a.CurrentName(), "Keep");
}

// The new preset takes the typed name and the current category, and holds the state at Amount 6.5.
// Renaming the category offers its old name; renaming the preset then offers Punch's name and
// writes both new names to the file.
TEST_F(PresetLine, TextEntriesCreateAndRename) {
  Instance a;
  const std::string path = Library(a, {{"Loud", "Punch", 1.0}, {"", "Plain", 2.0}});
  a.plug->Presets().SelectPreset(0);
  a.SetAmount(6.5);
  a.editor.typed = "Mine";
  a.Choose({"Save as new preset"}, true);
  EXPECT_EQ(a.editor.entryOffered.back(), "New Preset");
  EXPECT_EQ(a.CurrentName(), "Mine");
  const PresetEntry& mine = a.plug->Presets().Entries().back();
  EXPECT_EQ(mine.category, "Loud");  // the category in use
  EXPECT_TRUE(a.plug->StateMatchesText(mine.data));  // the sound of the moment

  a.editor.typed = "Louder";
  a.Choose({"Rename category...", "Loud"}, true);
  EXPECT_EQ(a.editor.entryOffered.back(), "Loud");
  EXPECT_EQ(a.plug->Presets().Categories(), (std::vector<std::string>{"Louder"}));

  a.editor.typed = "Renamed";
  a.Choose({"Rename preset"}, true);
  EXPECT_EQ(a.editor.entryOffered.back(), "Punch");  // the category's first preset became current
  EXPECT_NE(Read(path).find("category=\"Louder\" preset=\"Renamed\""), std::string::npos);
}

// The clipboard text starts with the prefix and the current name in braces. b adds it in memory,
// applies 7.5 and keeps its file as it was. Foreign text changes neither state nor entries and
// posts one message.
TEST_F(PresetLine, ClipboardCarriesAPresetBetweenInstances) {
  Instance a, b;
  a.SetAmount(7.5);
  a.Choose({"Save preset to clipboard"}, true);
  EXPECT_EQ(gClipboard.rfind("Tessaro_v2ClipboardPreset:{" + a.CurrentName() + "}", 0), 0u) << gClipboard;

  const std::string file = Read(b.plug->Presets().Path());
  const std::size_t entries = b.plug->Presets().Entries().size();
  ASSERT_NE(b.Amount(), 7.5);
  b.Choose({"Load preset from clipboard"}, true);
  EXPECT_DOUBLE_EQ(b.Amount(), 7.5);
  EXPECT_EQ(b.plug->Presets().Entries().size(), entries + 1);
  EXPECT_EQ(b.CurrentName(), a.CurrentName());
  EXPECT_EQ(Read(b.plug->Presets().Path()), file);  // in memory only
  EXPECT_TRUE(b.probe.messages.empty());

  // Anything else is refused and said so.
  gClipboard = "Some other text that is long enough to look like a state but is none of ours at all, really.";
  b.SetAmount(3.0);
  b.Choose({"Load preset from clipboard"}, true);
  EXPECT_DOUBLE_EQ(b.Amount(), 3.0);
  EXPECT_EQ(b.plug->Presets().Entries().size(), entries + 1);
  EXPECT_EQ(b.probe.messages, (std::vector<std::string>{"The clipboard holds no preset."}));
}

// A truncated file is reported by name and leaves the file, the entries and the path unchanged. A
// new file gets .xml appended and holds one entry named after program 0.
TEST_F(PresetLine, FilesFromTheDialogs) {
  Instance a;
  const std::string before = a.plug->Presets().Path();
  const std::vector<PresetEntry> list = a.plug->Presets().Entries();
  // Not a preset file: said on the message line, the file untouched.
  const std::string broken = Folder() + "broken.xml";
  std::ofstream(broken) << "<Presets><preset";
  a.editor.file = broken;
  a.Choose({"Load XML preset file"}, true);
  EXPECT_EQ(a.probe.messages, (std::vector<std::string>{"broken.xml is not a preset file."}));
  EXPECT_EQ(Read(broken), "<Presets><preset");
  EXPECT_EQ(a.plug->Presets().Entries(), list);
  EXPECT_EQ(a.plug->Presets().Path(), before);

  // A new file gets its extension and holds the first program.
  a.editor.file = Folder() + "fresh";
  a.Choose({"Create new XML preset file"}, true);
  EXPECT_EQ(a.plug->Presets().Path(), Folder() + "fresh.xml");
  ASSERT_EQ(a.plug->Presets().Entries().size(), 1u);
  EXPECT_EQ(a.CurrentName(), a.plug->GetProgram(0)->name);
}

// Cancelling posts nothing. Confirming posts "Presets recreated." and leaves exactly one file
// starting with "Tessaro_v2 " in the folder.
TEST_F(PresetLine, RecreatingTheDefaultFileKeepsABackupAndSaysSo) {
  Instance a;
  a.editor.alertAnswer = IGraphics::kAlertCancel;
  a.Choose({"Delete/Recreate default preset file"}, true);
  EXPECT_EQ(a.editor.alerts.back(),
            "Warning: Do you want to backup and recreate the default preset file? [OK/Cancel]");
  EXPECT_TRUE(a.probe.messages.empty());
  a.editor.alertAnswer = IGraphics::kAlertOk;
  a.Choose({"Delete/Recreate default preset file"}, true);
  EXPECT_EQ(a.probe.messages, (std::vector<std::string>{"Presets recreated."}));
  int backups = 0;
  for (const auto& f : fs::directory_iterator(Folder()))
    if (f.path().filename().string().starts_with("Tessaro_v2 ")) ++backups;
  EXPECT_EQ(backups, 1);
}

TEST_F(PresetLine, NameIsMarkedOnceTheSoundDiffers) {
  Instance a;
  Library(a, {{"", "Plain", 2.0}});
  a.plug->Presets().SelectPreset(0);
  // Each frame asserts that the line asked for a redraw or no check is pending, then marks it
  // clean and paints it. The first 121 frames let the name settle; after the change, 120 frames
  // still show "Plain" and the 121st adds the "*".
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(a.line->NeedsRedraw() || !a.plug->Presets().CheckPending());
      a.line->MarkClean();
      a.line->Paint(a.editor);
    }
  };
  frames(4 * 30 + 1);
  EXPECT_EQ(a.line->ShownName(), "Plain");
  a.SetAmount(5.0);
  a.plug->Presets().RequestModificationCheck();
  frames(4 * 30);
  EXPECT_EQ(a.line->ShownName(), "Plain");  // four seconds of frames first
  frames(1);
  EXPECT_EQ(a.line->ShownName(), "Plain*");
}

}  // namespace
}  // namespace tessaro
