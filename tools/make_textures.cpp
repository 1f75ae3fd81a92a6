// make_textures: paints the demo's three textures (tree bark, a mass of leaves
// with soft alpha edges, and the ground) and writes them as Targa files into
// the folder named on the command line, through the library's write_targa.
//
// Every random choice comes from fixed seeds through an integer hash, and the
// painting uses only exactly rounded float operations (the build turns off
// fused multiply-add), so g++ and clang regenerate the committed files byte
// for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <targa/encoder.h>

namespace {

constexpr int texture_size = 256;  // width and height of every texture, and the period it tiles with

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
float smoothstep(float edge0, float edge1, float v) {
  const float t = clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3.0f - 2.0f * t);
}
int wrap(int v, int period) { return ((v % period) + period) % period; }

struct Colour { float r, g, b; };
Colour mix(Colour a, Colour b, float t) { return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)}; }
Colour scale(Colour c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// A tiling picture with straight (not premultiplied) alpha; y = 0 is the top row.
struct Image {
  std::vector<Colour> rgb = std::vector<Colour>(texture_size * texture_size);
  std::vector<float> alpha = std::vector<float>(texture_size * texture_size, 1.0f);
  int index(int x, int y) const { return wrap(y, texture_size) * texture_size + wrap(x, texture_size); }
};

// ---------------------------------------------------------------------------
// Randomness and noise. Both noises repeat after texture_size texels, which
// lets the textures wrap round a trunk or a cone and repeat across the floor.

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = seed ^ (x * 0x8da6b343u) ^ (y * 0xd8163841u);
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  return h ^ (h >> 16);
}
float unit_from_hash(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Uniform random numbers from a seed: simply the hash of a running counter.
// Two draws never sit in the arguments of one call, as the compiler chooses
// the order in which those are evaluated.
struct Rng {
  std::uint32_t seed, counter = 0;
  float uniform(float lo, float hi) { return lerp(lo, hi, unit_from_hash(hash(counter++, 0, seed))); }
};

// Smoothly interpolated random values on a lattice of period_x x period_y cells.
float value_noise(float u, float v, int period_x, int period_y, std::uint32_t seed) {
  const float fu = std::floor(u), fv = std::floor(v);
  const int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
  const float tu = smoothstep(0.0f, 1.0f, u - fu), tv = smoothstep(0.0f, 1.0f, v - fv);
  auto corner = [&](int du, int dv) {
    return unit_from_hash(hash(wrap(iu + du, period_x), wrap(iv + dv, period_y), seed));
  };
  return lerp(lerp(corner(0, 0), corner(1, 0), tu), lerp(corner(0, 1), corner(1, 1), tu), tv);
}

// Fractal value noise at texel (x, y), in 0..1. The first octave has
// cells_x x cells_y lattice cells across the texture; unequal counts stretch
// the pattern, which is how the bark gets its vertical grain.
float fbm(float x, float y, int cells_x, int cells_y, int octaves, std::uint32_t seed) {
  float sum = 0.0f, weight = 0.0f, amplitude = 1.0f;
  for (int o = 0; o < octaves; ++o, cells_x *= 2, cells_y *= 2, amplitude *= 0.5f) {
    const float u = x * static_cast<float>(cells_x) / texture_size;
    const float v = y * static_cast<float>(cells_y) / texture_size;
    sum += amplitude * value_noise(u, v, cells_x, cells_y, seed + static_cast<std::uint32_t>(o) * 101u);
    weight += amplitude;
  }
  return sum / weight;
}

// Cellular noise: with one jittered point per lattice cell, the gap between
// the distances to the nearest and the second-nearest point, in cell units.
// It falls to zero on the borders between cells, tracing a network of cracks.
float cell_border(float x, float y, int cells_x, int cells_y, std::uint32_t seed) {
  const float u = x * static_cast<float>(cells_x) / texture_size;
  const float v = y * static_cast<float>(cells_y) / texture_size;
  const int cu = static_cast<int>(std::floor(u)), cv = static_cast<int>(std::floor(v));
  float nearest = 9.0f, second = 9.0f;
  for (int j = cv - 1; j <= cv + 1; ++j) {
    for (int i = cu - 1; i <= cu + 1; ++i) {
      const std::uint32_t h = hash(wrap(i, cells_x), wrap(j, cells_y), seed);
      const float du = static_cast<float>(i) + unit_from_hash(h) - u;
      const float dv = static_cast<float>(j) + unit_from_hash(h * 0x9e3779b9u) - v;
      const float d = std::sqrt(du * du + dv * dv);
      second = std::min(second, std::max(nearest, d));
      nearest = std::min(nearest, d);
    }
  }
  return second - nearest;
}

// ---------------------------------------------------------------------------
// Painting shapes, always wrapping round the edges so the result still tiles.

// Calls visit(index, dx, dy) for each texel in the square of half-side
// `radius` round (cx, cy); dx, dy run from that centre to the texel's centre.
template <class Visit>
void for_each_texel_near(const Image& image, float cx, float cy, float radius, Visit visit) {
  const int x0 = static_cast<int>(std::floor(cx - radius)), x1 = static_cast<int>(std::ceil(cx + radius));
  const int y0 = static_cast<int>(std::floor(cy - radius)), y1 = static_cast<int>(std::ceil(cy + radius));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      visit(image.index(x, y), static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
    }
  }
}

// Straight-alpha "over". A texel that was fully clear takes the new colour
// outright, so a soft edge never fades towards whatever sat underneath.
void paint_over(Image& image, int i, Colour colour, float coverage) {
  const float total = coverage + image.alpha[i] * (1.0f - coverage);
  if (total <= 0.0f) return;
  image.rgb[i] = mix(image.rgb[i], colour, coverage / total);
  image.alpha[i] = total;
}

// An antialiased line with round ends: a twig or a blade of grass.
void paint_segment(Image& image, float x0, float y0, float x1, float y1, float half_width, Colour colour) {
  const float lx = x1 - x0, ly = y1 - y0, length2 = std::max(1e-6f, lx * lx + ly * ly);
  const float reach = 0.5f * std::sqrt(length2) + half_width + 1.0f;
  for_each_texel_near(image, x0 + 0.5f * lx, y0 + 0.5f * ly, reach, [&](int i, float dx, float dy) {
    const float px = dx + 0.5f * lx, py = dy + 0.5f * ly;  // now relative to (x0, y0)
    const float s = clamp01((px * lx + py * ly) / length2);
    const float ex = px - s * lx, ey = py - s * ly;
    const float coverage = clamp01(half_width + 0.5f - std::sqrt(ex * ex + ey * ey));
    if (coverage > 0.0f) paint_over(image, i, colour, coverage);
  });
}

// ---------------------------------------------------------------------------
// Bark: long plates split by a stretched, wavering network of furrows that
// open and close along their length; fibres, roughness and small scales on
// the plates; embossed so the light seems to come from the top left.

Image make_bark() {
  constexpr float warp_texels = 26.0f;                         // sideways wander of the grain
  constexpr float furrow_narrow = 0.08f, furrow_wide = 0.55f;  // in cells of the crack network
  constexpr float emboss = 1.6f;
  const Colour furrow{0.06f, 0.045f, 0.035f}, plate_dark{0.24f, 0.18f, 0.13f};
  const Colour plate_light{0.47f, 0.40f, 0.32f}, lichen{0.50f, 0.50f, 0.42f};
  Image image;
  std::vector<float> height(texture_size * texture_size);
  for (int y = 0; y < texture_size; ++y) {
    for (int x = 0; x < texture_size; ++x) {
      const float fy = static_cast<float>(y);
      const float fx = static_cast<float>(x) + warp_texels * (fbm(x, fy, 4, 2, 2, 11) - 0.5f);
      const float width = lerp(furrow_narrow, furrow_wide, smoothstep(0.35f, 0.7f, fbm(fx, fy, 8, 4, 2, 31)));
      const float border = cell_border(fx, fy, 12, 2, 23) + 0.25f * (fbm(fx, fy, 16, 6, 3, 29) - 0.5f);
      const float fibre = fbm(fx, fy, 96, 4, 2, 37);
      const float rough = fbm(fx, fy, 32, 24, 3, 53);
      const float scales = smoothstep(0.0f, 0.12f, cell_border(fx, fy, 40, 10, 59));
      height[image.index(x, y)] =
          smoothstep(0.0f, width, border) * (0.25f + 0.3f * fibre + 0.35f * rough + 0.1f * scales);
    }
  }
  for (int y = 0; y < texture_size; ++y) {
    for (int x = 0; x < texture_size; ++x) {
      const int i = image.index(x, y);
      const float h = height[i];
      const float slope = height[image.index(x - 1, y - 1)] - height[image.index(x + 1, y + 1)];
      Colour c = h < 0.3f ? mix(furrow, plate_dark, h / 0.3f) : mix(plate_dark, plate_light, (h - 0.3f) / 0.7f);
      c = mix(c, lichen, 0.4f * smoothstep(0.55f, 0.75f, fbm(x, y, 4, 4, 3, 41)) * h);
      image.rgb[i] = scale(c, 1.0f + emboss * slope);
    }
  }
  return image;
}

// ---------------------------------------------------------------------------
// Leaves: sprays of pointed leaves round short twigs, painted back to front.
// Each leaf border is a linear alpha ramp several texels wide, so blending
// shows soft edges while an alpha test cuts a crisp silhouette from them.

constexpr float leaf_feather = 5.0f;  // width in texels of the alpha ramp at a leaf border
constexpr float vein_spacing = 6.0f;
constexpr int spray_count = 28;

struct Leaf {
  float cx, cy;  // centre
  float ax, ay;  // unit vector from stalk to tip
  float half_length, half_width;
  Colour colour;
};

// Half-width of a leaf at t in -1 (stalk) .. 1 (tip), peaking at 1: rounded
// at the stalk, widest a third of the way up, pointed at the tip.
float leaf_profile(float t) { return (1.0f - t) * std::sqrt(1.0f + t) / 1.0886621f; }

void paint_leaf(Image& image, const Leaf& leaf) {
  const Colour midrib{0.62f, 0.72f, 0.30f};
  for_each_texel_near(image, leaf.cx, leaf.cy, leaf.half_length + leaf_feather, [&](int i, float dx, float dy) {
    const float u = dx * leaf.ax + dy * leaf.ay;  // along the midrib
    const float v = dy * leaf.ax - dx * leaf.ay;  // across it
    const float t = u / leaf.half_length;
    if (t <= -1.0f || t >= 1.0f) return;
    const float inside = leaf.half_width * leaf_profile(t) - std::fabs(v);  // texels in from the border
    const float coverage = clamp01(inside / leaf_feather + 0.5f);
    if (coverage <= 0.0f) return;
    // The leaf is folded along the midrib, so one half faces the light; the rim curls away.
    const float shade = (v > 0.0f ? 1.08f : 0.90f) * (0.72f + 0.28f * smoothstep(0.0f, 4.0f, inside));
    // Side veins leave the midrib slanting towards the tip.
    const float vein_phase = std::fabs(std::fmod(u - 1.4f * std::fabs(v) + 64.0f, vein_spacing) - 0.5f * vein_spacing);
    const float vein = 0.14f * (1.0f - smoothstep(0.2f, 0.9f, vein_phase));
    const float rib = (1.0f - smoothstep(0.3f, 1.2f, std::fabs(v))) * (t < 0.85f ? 0.7f : 0.0f);
    paint_over(image, i, mix(scale(leaf.colour, shade + vein), midrib, rib), coverage);
  });
}

Image make_leaves() {
  const Colour dark_green{0.10f, 0.28f, 0.07f}, yellow_green{0.42f, 0.60f, 0.16f}, twig{0.30f, 0.21f, 0.12f};
  Image image;
  // Clear texels keep a leaf green, so filtering at an edge cannot darken it.
  std::fill(image.rgb.begin(), image.rgb.end(), Colour{0.22f, 0.42f, 0.12f});
  std::fill(image.alpha.begin(), image.alpha.end(), 0.0f);
  Rng rng{7};
  for (int spray = 0; spray < spray_count; ++spray) {
    const float bx = rng.uniform(0.0f, texture_size), by = rng.uniform(0.0f, texture_size);
    const int leaf_count = static_cast<int>(rng.uniform(5.0f, 9.0f));
    // Later sprays lie in front of earlier ones, so they catch more light.
    const float depth = 0.62f + 0.45f * static_cast<float>(spray) / spray_count;
    for (int n = 0; n < leaf_count; ++n) {
      float ax = rng.uniform(-1.0f, 1.0f), ay = rng.uniform(-1.0f, 1.0f);
      const float norm = std::max(0.2f, std::sqrt(ax * ax + ay * ay));
      ax /= norm, ay /= norm;
      const float half_length = rng.uniform(15.0f, 25.0f);
      const float half_width = half_length * rng.uniform(0.38f, 0.52f);
      const float stalk = rng.uniform(3.0f, 8.0f);
      const float hue = rng.uniform(0.0f, 1.0f);
      const float brightness = depth * rng.uniform(0.85f, 1.15f);
      const float reach = stalk + half_length;
      const Colour colour = scale(mix(dark_green, yellow_green, hue), brightness);
      paint_segment(image, bx, by, bx + ax * stalk, by + ay * stalk, 1.1f, twig);
      paint_leaf(image, {bx + ax * reach, by + ay * reach, ax, ay, half_length, half_width, colour});
    }
  }
  return image;
}

// The demo compares blending with an alpha test at 0.45, so the leaves need
// plenty of clear and of solid texels and a real ramp either side of the cut.
bool leaf_alpha_is_soft(const Image& image) {
  constexpr int cut = 115;  // 0.45 * 255
  int clear = 0, solid = 0, below_cut = 0, above_cut = 0;
  for (float a : image.alpha) {
    const int v = static_cast<int>(clamp01(a) * 255.0f + 0.5f);
    clear += v == 0, solid += v == 255, below_cut += v > 0 && v <= cut, above_cut += v > cut && v < 255;
  }
  auto at_least = [](int count, int percent) { return count * 100 >= percent * texture_size * texture_size; };
  return at_least(clear, 15) && at_least(solid, 30) && at_least(below_cut + above_cut, 10) &&
         at_least(below_cut, 3) && at_least(above_cut, 3);
}

// ---------------------------------------------------------------------------
// Floor: broad patches of mottled soil and grass, pebbles on the soil and
// little tufts of blades in the grass.

constexpr int pebble_count = 160;
constexpr int tuft_count = 420;

// A rounded stone lit from the top left, casting a soft shadow to the bottom right.
void paint_pebble(Image& image, float cx, float cy, float radius, Colour colour) {
  for_each_texel_near(image, cx + 0.4f * radius, cy + 0.4f * radius, radius + 2.0f, [&](int i, float dx, float dy) {
    paint_over(image, i, Colour{0.0f, 0.0f, 0.0f}, 0.45f * clamp01(radius + 1.0f - std::sqrt(dx * dx + dy * dy)));
  });
  for_each_texel_near(image, cx, cy, radius + 1.0f, [&](int i, float dx, float dy) {
    const float d = std::sqrt(dx * dx + dy * dy);
    const float light = 1.0f - 0.3f * (dx + dy) / radius - 0.25f * (d / radius) * (d / radius);
    paint_over(image, i, scale(colour, light), clamp01(radius + 0.5f - d));
  });
}

// A few blades fanning out from one root.
void paint_tuft(Image& image, Rng& rng, float x, float y) {
  const Colour blade{0.30f, 0.46f, 0.12f}, pale_blade{0.55f, 0.62f, 0.25f};
  const int blades = static_cast<int>(rng.uniform(4.0f, 8.0f));
  for (int b = 0; b < blades; ++b) {
    const float dx = rng.uniform(-1.0f, 1.0f), dy = rng.uniform(-1.0f, 1.0f), length = rng.uniform(3.0f, 7.0f);
    const Colour c = mix(blade, pale_blade, rng.uniform(0.0f, 1.0f));
    paint_segment(image, x, y, x + dx * length, y + dy * length, 0.45f, c);
  }
}

Image make_floor() {
  const Colour soil_dark{0.20f, 0.15f, 0.10f}, soil_light{0.43f, 0.33f, 0.22f};
  const Colour grass_dark{0.14f, 0.25f, 0.07f}, grass_light{0.36f, 0.47f, 0.15f};
  const Colour stones[] = {{0.55f, 0.52f, 0.47f}, {0.45f, 0.40f, 0.34f}, {0.62f, 0.58f, 0.50f}};
  Image image;
  std::vector<float> grassiness(texture_size * texture_size);
  for (int y = 0; y < texture_size; ++y) {
    for (int x = 0; x < texture_size; ++x) {
      const int i = image.index(x, y);
      const float grit = 0.85f + 0.3f * fbm(x, y, 128, 128, 1, 71);
      const Colour soil = mix(soil_dark, soil_light, fbm(x, y, 16, 16, 3, 67));
      const Colour grass = mix(grass_dark, grass_light, fbm(x, y, 24, 24, 3, 73));
      grassiness[i] = smoothstep(0.36f, 0.54f, fbm(x, y, 4, 4, 4, 61));
      image.rgb[i] = scale(mix(soil, grass, grassiness[i]), grit);
    }
  }
  Rng rng{19};
  auto grassiness_at = [&](float x, float y) {
    return grassiness[image.index(static_cast<int>(x), static_cast<int>(y))];
  };
  for (int n = 0; n < pebble_count; ++n) {
    const float x = rng.uniform(0.0f, texture_size), y = rng.uniform(0.0f, texture_size);
    const float radius = rng.uniform(1.2f, 3.8f);
    const Colour c = scale(stones[n % 3], rng.uniform(0.8f, 1.1f));
    if (grassiness_at(x, y) < 0.5f) paint_pebble(image, x, y, radius, c);
  }
  for (int n = 0; n < tuft_count; ++n) {
    const float x = rng.uniform(0.0f, texture_size), y = rng.uniform(0.0f, texture_size);
    if (grassiness_at(x, y) > 0.3f) paint_tuft(image, rng, x, y);
  }
  return image;
}

// ---------------------------------------------------------------------------
// Targa output

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(clamp01(v) * 255.0f + 0.5f); }

// Pixels as the Targa library takes them: red, green, blue (, alpha), bottom
// row first.
std::vector<std::uint8_t> bottom_up_pixels(const Image& image, bool with_alpha) {
  std::vector<std::uint8_t> out;
  for (int y = texture_size - 1; y >= 0; --y) {
    for (int x = 0; x < texture_size; ++x) {
      const int i = image.index(x, y);
      out.insert(out.end(), {to_byte(image.rgb[i].r), to_byte(image.rgb[i].g), to_byte(image.rgb[i].b)});
      if (with_alpha) out.push_back(to_byte(image.alpha[i]));
    }
  }
  return out;
}

// Writes a true-colour Targa file, uncompressed or run-length encoded, with
// its origin at the bottom left, so its rows go in bottom first. Says why
// on failure.
bool write_texture(const std::string& path, const Image& image, bool with_alpha, bool run_length) {
  const std::vector<std::uint8_t> pixels = bottom_up_pixels(image, with_alpha);
  targa::Encoder encoder;
  const targa::PixelFormat format = with_alpha ? targa::PixelFormat::rgba : targa::PixelFormat::rgb;
  if (encoder.set_run_length(run_length) != targa::Result::ok || encoder.set_file(path.c_str()) != targa::Result::ok ||
      encoder.start(texture_size, texture_size, format) != targa::Result::ok ||
      encoder.write_rows(pixels.data(), 0, texture_size) != targa::Result::ok ||
      encoder.finish() != targa::Result::ok) {
    std::fprintf(stderr, "make_textures: %s: %s\n", path.c_str(), encoder.reason());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_textures OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const Image leaves = make_leaves();
  if (!leaf_alpha_is_soft(leaves)) {
    std::fprintf(stderr, "make_textures: the leaf alpha lacks clear, solid or soft texels\n");
    return 1;
  }
  const bool written = write_texture(folder + "/bark.tga", make_bark(), false, true) &&
                       write_texture(folder + "/leaves.tga", leaves, true, false) &&
                       write_texture(folder + "/floor.tga", make_floor(), false, true);
  return written ? 0 : 1;
}
