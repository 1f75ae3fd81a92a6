// Locates the surface behind a pixel by unprojecting its depth, and tests it
// against the cones of the three trees and the plane of the floor.
#include "scene_layout.h"

#include <GL/glu.h>

#include <cmath>

namespace {

struct Cone {
  double base_y, height, radius;  // an upright cone, its base at base_y
};

struct Tree {
  double x, z;
  Cone cones[3];
};

const Tree tree_a{-5.0, -25.0, {{5.0, 10.0, 7.0}, {10.0, 7.0, 5.0}, {10.0, 30.0, 3.0}}};
const Tree tree_b{5.0, -28.0, {{5.0, 10.0, 7.0}, {10.0, 7.0, 5.0}, {10.0, 30.0, 3.0}}};
const Tree tree_c{1.0, -60.0, {{5.0, 5.0, 7.0}, {10.0, 7.0, 5.0}, {10.0, 50.0, 3.0}}};

constexpr double pi = 3.14159265358979323846;

// Room for the depth buffer's precision.
constexpr double tolerance = 0.08;

// The cones are drawn with 12 slices, so their surface lies between the
// inscribed and the circumscribed circle of each 12-gon.
bool on_cone(const EyePoint& p, const Tree& tree, const Cone& cone) {
  const double along = (p.y - cone.base_y) / cone.height;
  if (along < -tolerance / cone.height || along > 1.0 + tolerance / cone.height) return false;
  const double outer = cone.radius * (1.0 - along);
  const double inner = outer * std::cos(pi / 12.0);
  const double r = std::hypot(p.x - tree.x, p.z - tree.z);
  return r >= inner - tolerance && r <= outer + tolerance;
}

// The trunks: upright, radius 2 at the floor narrowing to 1.5 at 30 high.
bool on_trunk(const EyePoint& p, const Tree& tree) {
  if (p.y < -tolerance || p.y > 30.0 + tolerance) return false;
  const double outer = 2.0 - 0.5 * p.y / 30.0;
  const double r = std::hypot(p.x - tree.x, p.z - tree.z);
  return r >= outer * std::cos(pi / 12.0) - tolerance && r <= outer + tolerance;
}

bool on_foliage(const EyePoint& p, const Tree& tree) {
  for (const Cone& cone : tree.cones) {
    if (on_cone(p, tree, cone)) return true;
  }
  return false;
}

}  // namespace

bool eye_point(const Frame& frame, int x, int y, EyePoint& point) {
  const float depth = frame.depth_at(x, y);
  if (depth >= 1.0f) return false;
  // The projection of the frame times the translation by (0, -4, 0).
  double projection[16];
  for (int i = 0; i < 16; ++i) projection[i] = frame.projection[i];
  for (int i = 0; i < 4; ++i) projection[12 + i] -= 4.0 * frame.projection[4 + i];
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return gluUnProject(x + 0.5, y + 0.5, depth, identity, projection, frame.viewport, &point.x, &point.y, &point.z) ==
         GL_TRUE;
}

Surface surface_at(const Frame& frame, int x, int y) {
  EyePoint p{};
  if (!eye_point(frame, x, y, p)) return Surface::nothing;
  if (on_trunk(p, tree_a) || on_trunk(p, tree_b) || on_trunk(p, tree_c)) return Surface::other;
  const bool floor = std::fabs(p.y) < tolerance && p.x > -49.0 - tolerance && p.x < 51.0 + tolerance &&
                     p.z > -95.0 - tolerance && p.z < 5.0 + tolerance;
  const bool a = on_foliage(p, tree_a);
  const bool b = on_foliage(p, tree_b);
  const bool c = on_foliage(p, tree_c);
  if (floor + a + b + c != 1) return Surface::other;
  if (floor) return Surface::floor;
  if (a) return Surface::foliage_a;
  if (b) return Surface::foliage_b;
  return Surface::foliage_c;
}

bool is_clear_colour(const Pixel& p) { return p.r == 255 && p.g == 255 && p.b == 255; }

bool is_leaf_green(const Pixel& p) { return p.r <= 2 && p.b <= 2 && p.g > 2; }

bool is_floor_blue(const Pixel& p) { return p.r <= 2 && p.g <= 2 && p.b > 2; }

bool is_mixed(const Pixel& p) { return !is_clear_colour(p) && (p.r > 2) + (p.g > 2) + (p.b > 2) >= 2; }
