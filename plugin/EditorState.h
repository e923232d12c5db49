// The parts of the plug-in state that belong to editor objects: the resize
// controller's values and scale (their model lives with the controller,
// editor/IPlugGUIResize.h), the switchable value ranges of knobs (their
// model lives with the knob control, editor/KnobValuePoints.h), the XY trail's
// blend operator and the preset file in use. The plug-in owns them so that the
// state layout does not depend on whether an editor was built; the editor
// controls work on these same objects.
#pragma once

#include "editor/IPlugGUIResize.h"
#include "editor/KnobValuePoints.h"
