// The test processes' demo window and temporary directories.
#include "demo_window.h"

#include <GL/freeglut.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

bool display_is_set() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

namespace {

// The tests call display() themselves; GLUT only needs a display callback
// to be there while it handles events.
void leave_drawing_to_the_test() {}

}  // namespace

void open_demo_window() {
  static char program[] = "demo_test";
  static char* argv[] = {program, nullptr};
  int argc = 1;
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
  glutInitWindowSize(640, 480);
  glutCreateWindow(demo_title);
  glutDisplayFunc(leave_drawing_to_the_test);
}

bool resize_window(int width, int height) {
  glutReshapeWindow(width, height);
  // With no window manager the server resizes at once; GLUT learns of it
  // from the events, however long a busy machine takes to deliver them. The
  // bound, in seconds of waiting, only keeps a lost resize from hanging.
  constexpr auto give_up_after = std::chrono::seconds(30);
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  do {
    glutMainLoopEvent();
    if (glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fog_demo_test_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
