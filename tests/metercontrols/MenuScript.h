// A headless graphics core that answers menus with a path of item indices
// (into submenus as deep as the path goes) and colour choosers with a fixed
// colour, and records what the menus offered.
#pragma once

#include <string>
#include <vector>

#include "editor/IGraphicsHeadless.h"

namespace tessaro::testing {

class MenuScript : public IGraphicsHeadless {
 public:
  using IGraphicsHeadless::IGraphicsHeadless;
  IMenu* ShowPopupMenu(IMenu& menu, const IRect&) override {
    labels = Labels(menu);
    IMenu* at = &menu;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      const int item = path[depth];
      if (item < 0 || item >= at->NumItems()) return nullptr;
      IMenu* sub = at->items[static_cast<std::size_t>(item)].submenu.get();
      if (!sub || depth + 1 == path.size()) {
        checked.clear();
        for (const IMenuItem& i : at->items) checked.push_back((i.flags & IMenuItem::kChecked) != 0);
        at->chosen = item;
        return at;
      }
      subLabels = Labels(*sub);
      at = sub;
    }
    return nullptr;
  }
  bool AskForColour(IColour& c, const char* title) override {
    titles.push_back(title ? title : "");
    c = colour;
    return true;
  }
  static std::vector<std::string> Labels(const IMenu& menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu.NumItems(); ++i) out.push_back(menu.ItemLabel(i));
    return out;
  }

  std::vector<int> path;  // empty: the menu is dismissed
  IColour colour{255, 0, 200, 0};
  std::vector<std::string> labels, subLabels, titles;
  std::vector<bool> checked;  // of the menu the last item was chosen in
};

}  // namespace tessaro::testing
