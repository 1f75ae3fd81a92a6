// frame_time: how long the demo takes to draw one frame, with fog off and on,
// beside a bare frame that only clears the buffers and swaps them.
//
// The window is opened as main opens it (640 x 480, double-buffered, with
// alpha and depth) and the real callbacks draw into it: init_scene in the
// folder that holds the textures, reshape, then display() once a frame. Each
// timed frame is display() followed by glFinish(): the GL may queue the
// drawing and do it later, and glFinish waits until it is done, so the time
// is that of the frame's whole GL work and not only of issuing it.
//
// Usage: frame_time [frames]   (default 1000 per case). Needs DISPLAY; the
// figures are meant for Mesa's llvmpipe, which scripts/with-xvfb gives, and
// the program fails on any other renderer.
#include <GL/freeglut.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "callbacks.h"
#include "scene.h"

namespace {

constexpr const char* demo_dir = FOG_DEMO_DIR;
constexpr int width = 640;
constexpr int height = 480;
// The cases take turns, each drawing a tenth of its frames at a time, so
// that a change in the machine's load while the program runs weighs on all of
// them alike. Each turn starts with a few frames that are not timed.
constexpr int rounds = 10;
constexpr int settle_frames = 5;

[[noreturn]] void fail(const std::string& message) { demo_bench::fail("frame_time", message); }

bool visible = false;

void note_visibility(int state) { visible = state == GLUT_VISIBLE; }

// The program calls display() itself; GLUT only needs a display callback to
// be there while it handles events.
void draw_nothing() {}

void open_window(int& argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
  glutInitWindowSize(width, height);
  glutCreateWindow("...Fog, Alpha Masking & Blending...");
  glutDisplayFunc(draw_nothing);
  glutVisibilityFunc(note_visibility);
  // The window is mapped once GLUT has handled the server's events; the
  // wait is bounded by the clock, not by a count of rounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!visible && std::chrono::steady_clock::now() < deadline) {
    glutMainLoopEvent();
    if (!visible) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!visible) fail("the window was not shown");
  if (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height) {
    fail("the window is not " + std::to_string(width) + " x " + std::to_string(height));
  }
}

void load_scene() {
  if (chdir(demo_dir) != 0) fail(std::string("cannot enter ") + demo_dir);
  // A texture that fails to load is drawn without, which would make the
  // frames cheaper than the demo's.
  for (const char* file : texture_files) {
    if (access(file, R_OK) != 0) fail(std::string(file) + " is missing from " + demo_dir);
  }
  init_scene();
  reshape(width, height);
}

void bare_frame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSwapBuffers();
}

void frame_with_fog_off() {
  fog_off();
  display();
}

void frame_with_fog_on() {
  fog_on();
  display();
}

// Appends to ms the time of each of `frames` calls of draw, each followed by
// glFinish, in ms, after a few frames that are not timed.
void time_frames(void (*draw)(), int frames, std::vector<double>& ms) {
  for (int frame = 0; frame < settle_frames; ++frame) {
    draw();
    glFinish();
    glutMainLoopEvent();
  }
  for (int frame = 0; frame < frames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    draw();
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // The server's events are handled between frames, as GLUT's loop would,
    // and outside the timing.
    glutMainLoopEvent();
  }
}

struct Summary {
  double median_ms;
  double p90_ms;
  double frames_per_second;  // frames over their summed time
};

Summary summarise(std::vector<double> ms) {
  double total = 0.0;
  for (double figure : ms) total += figure;
  std::sort(ms.begin(), ms.end());
  const std::size_t p90 = std::min(ms.size() - 1, ms.size() * 9 / 10);
  return {demo_bench::median_of_sorted(ms), ms[p90], 1000.0 * static_cast<double>(ms.size()) / total};
}


}  // namespace

int main(int argc, char** argv) {
  demo_bench::require_display("frame_time");
  // GLUT takes its own options out of argv; what is left is the frame count.
  open_window(argc, argv);
  const int frames = demo_bench::count_argument(argc, argv, "frame_time", "frames", 1000, 1000000);

  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::printf("GL renderer: %s\n", renderer != nullptr ? renderer : "(none)");
  if (renderer == nullptr || std::strstr(renderer, "llvmpipe") == nullptr) {
    fail("the figures are for Mesa's llvmpipe; run it under scripts/with-xvfb");
  }
  load_scene();

  struct Case {
    const char* name;
    void (*draw)();
    std::vector<double> ms;
  };
  Case cases[] = {{"fog off", frame_with_fog_off, {}}, {"fog on", frame_with_fog_on, {}}, {"bare frame", bare_frame, {}}};
  for (int round = 0; round < rounds; ++round) {
    const int turn_frames = frames / rounds + (round < frames % rounds ? 1 : 0);
    for (Case& timed : cases) time_frames(timed.draw, turn_frames, timed.ms);
  }

  // The GL keeps the first error it meets until it is read, so one look at
  // the end covers every frame.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) fail("GL error " + std::to_string(error) + " while drawing");

  std::printf("Frame time at %d x %d, %d frames a case, each frame followed by glFinish:\n", width, height, frames);
  std::printf("  %-12s %10s %10s %10s %14s\n", "case", "median ms", "p90 ms", "frames/s", "x bare frame");
  const Summary bare = summarise(cases[2].ms);
  for (const Case& timed : cases) {
    const Summary summary = summarise(timed.ms);
    std::printf("  %-12s %10.3f %10.3f %10.1f %14.2f\n", timed.name, summary.median_ms, summary.p90_ms,
                summary.frames_per_second, summary.median_ms / bare.median_ms);
  }
  std::printf("  (frames/s: frames over their summed time; x bare frame: median over the bare frame's median)\n");
  return 0;
}
