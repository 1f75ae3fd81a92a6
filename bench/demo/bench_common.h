// What first_frame and frame_time share: failing with a message, the check
// for an X display, the one count argument they take, and the median.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace demo_bench {

// Prints "PROGRAM: message" on stderr and exits with status 1.
[[noreturn]] inline void fail(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  std::exit(1);
}

inline void require_display(const char* program) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') fail(program, "DISPLAY is not set: run it under scripts/with-xvfb");
}

// The program's one optional argument, a count from 1 to `most`; without it,
// `fallback`. Fails with a usage line naming `what` on anything else.
inline int count_argument(int argc, char** argv, const char* program, const char* what, int fallback, long most) {
  if (argc < 2) return fallback;
  char* end = nullptr;
  const long count = std::strtol(argv[1], &end, 10);
  if (argc > 2 || *end != '\0' || count < 1 || count > most) {
    fail(program, "usage: " + std::string(program) + " [" + what + ", 1 to " + std::to_string(most) + "]");
  }
  return static_cast<int>(count);
}

// The median of `sorted`, which holds at least one figure in ascending order.
inline double median_of_sorted(const std::vector<double>& sorted) {
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
}

}  // namespace demo_bench
