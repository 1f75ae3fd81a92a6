// Where the demo's trees and floor stand, in eye coordinates, and what a
// pixel of a captured frame shows: found from the pixel's depth, so that
// trees in front of one another are still told apart.
#pragma once

#include "frame_capture.h"

struct EyePoint {
  double x, y, z;
};

// The eye coordinates of the surface drawn at pixel (x, y) of the frame,
// which was drawn with its projection moved by (0, -4, 0) (the eye 4 units
// above the floor) and the identity model-view. Returns false where nothing
// was drawn.
bool eye_point(const Frame& frame, int x, int y, EyePoint& point);

enum class Surface {
  nothing,    // the clear colour
  floor,      // the plane y = 0, x from -49 to 51, z from -95 to 5
  foliage_a,  // tree A's cones, around the upright axis through (-5, 0, -25)
  foliage_b,  // tree B's cones, around (5, 0, -28)
  foliage_c,  // tree C's cones, around (1, 0, -60)
  other,      // a trunk, or a point on two surfaces at once
};

Surface surface_at(const Frame& frame, int x, int y);

// Colour classes for the tests' textures of pure primaries: bark red,
// leaves green, floor blue, on the white clear colour. Lighting only scales
// a pure colour, so a pixel with two colours in it comes from blending.
bool is_clear_colour(const Pixel& p);
bool is_leaf_green(const Pixel& p);
bool is_floor_blue(const Pixel& p);
bool is_mixed(const Pixel& p);
