// Opens the demo's window inside a test process the way main does, and makes
// the private working directories that the textures are read from.
#pragma once

#include <string>

// The title main gives the window.
inline constexpr const char* demo_title = "...Fog, Alpha Masking & Blending...";

// True when DISPLAY names an X server to open windows on.
bool display_is_set();

// glutInit, glutInitDisplayMode(GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH),
// glutInitWindowSize(640, 480) and glutCreateWindow, as main does. GLUT can
// be initialised only once in a process. The tests call display() themselves,
// so the window's display callback draws nothing: handling GLUT's events
// never draws a frame behind a test's back.
void open_demo_window();

// Resizes the window and handles GLUT's events until it has the new size.
// Returns false if it does not get that size.
bool resize_window(int width, int height);

// A new directory of its own under TMPDIR (or /tmp), removed with all it
// holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
