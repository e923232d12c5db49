// Antialiased round dots blended straight into an opaque picture of 32-bit
// 0x..RRGGBB pixels, with the blend operators a dot trail offers, as cairo
// composites a filled circle onto an RGB24 surface. A trail draws a hundred
// small dots a frame; cairo's setup of each fill (path, scan conversion, a
// general compositing pass for the blend modes) costs ten times the dots.
#pragma once

#include <cstdint>
#include <optional>

#include "editor/EditorTypes.h"

namespace tessaro::disc {

enum class Blend { kOver, kAdd, kMultiply, kLighten, kDifference, kHardLight, kColourDodge };

// The blend for a cairo operator number, when it is one drawn here.
std::optional<Blend> FromCairoOperator(int op);

// Fills the circle at (cx, cy) of the given radius (pixel edges at whole
// numbers, as in cairo) with colour, changing only the pixels inside clip.
// Coordinates that are not finite, or a radius that is not positive, draw
// nothing.
void Fill(std::uint32_t* pixels, int stride, const IRect& clip, double cx, double cy, double radius,
          const IColour& colour, Blend blend);

}  // namespace tessaro::disc
