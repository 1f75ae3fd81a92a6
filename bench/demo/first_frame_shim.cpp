// Preloaded into fog_alpha_demo by first_frame: its glutSwapBuffers hands the
// first swap on to GLUT's own, then writes the CLOCK_MONOTONIC time, in
// nanoseconds, to the file descriptor named by FOG_FIRST_FRAME_FD and ends the
// process at once with status 0. The demo's first swap comes from display()
// after it has drawn FRAME_LIST, so the time is that of the first real frame.
//
// Without FOG_FIRST_FRAME_FD every swap is only handed on.
#include <GL/glut.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using GlutFunction = void (*)();

// GLUT's glutSwapBuffers, in the libraries loaded after this one.
GlutFunction glut_swap_buffers() {
  void* symbol = dlsym(RTLD_NEXT, "glutSwapBuffers");
  GlutFunction function = nullptr;
  static_assert(sizeof function == sizeof symbol, "a function pointer must fit a data pointer");
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

void write_stamp(int fd) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lld\n", nanoseconds);
  if (length > 0 && write(fd, text, static_cast<std::size_t>(length)) == length) return;
  _exit(1);
}

}  // namespace

extern "C" void glutSwapBuffers(void) {
  static const GlutFunction next = glut_swap_buffers();
  if (next != nullptr) next();
  const char* fd = std::getenv("FOG_FIRST_FRAME_FD");
  if (fd == nullptr || fd[0] == '\0') return;
  // The software GL draws the frame when the swap flushes it, so the stamp
  // is taken after GLUT's swap has returned: the figure counts the drawing.
  write_stamp(std::atoi(fd));
  // _exit, not exit: the run is over, and GLUT's and the GL's teardown is
  // not part of it.
  _exit(0);
}
