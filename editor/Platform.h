// The seam between the editor and the desktop it runs on: the plug-in asks
// for its editor here and gets the graphics core of the platform it was built
// for (X11 on Linux, Win32 on Windows) with the cairo canvas bound to it.
#pragma once

#include <memory>

#include "editor/IGraphics.h"
#include "editor/ycairo.h"

namespace tessaro {

class IPlugBase;

// The graphics core for this platform and the cairo canvas bound to it, with
// the embedded font loaded.
struct EditorParts {
  std::unique_ptr<IGraphics> graphics;
  std::unique_ptr<ycairo_canvas> canvas;
};
EditorParts MakeEditor(IPlugBase* plug, int width, int height, int frameRate);

// How many editor windows are open in this process.
int OpenEditorWindowCount();

}  // namespace tessaro
