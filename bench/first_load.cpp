// first_load: the time of the first loads in a fresh process, as the demo
// makes them at start-up: bark.tga, leaves.tga and floor.tga in that order,
// each loaded once, by TargaImage::load, stb_image's stbi_load or
// SDL2_image's IMG_Load.
//
// Every measurement is a process of its own (this program run again with
// --child LIBRARY), so each library starts with nothing of its own set up:
// no heap grown, no page of its code or data touched yet, no symbol bound.
// The files come from the page cache; one uncounted round first makes sure
// of that. What is timed is the three loads inside the process, from before
// the first to after the last, not the process's start. The rounds take the
// libraries in turn, so that a slow spell of the machine falls on all of
// them alike, and each figure is the median of the rounds.
//
// Usage: first_load [rounds]   (default 9, at most 1000).
#include <SDL.h>
#include <SDL_image.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <targa/image.h>

using targa::TargaImage;
using targa::TargaResult;

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

namespace {

const char* const textures[] = {"bark.tga", "leaves.tga", "floor.tga"};
constexpr int texture_count = 3;
const char* const libraries[] = {"load", "stb", "sdl"};
constexpr int library_count = 3;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "first_load: %s\n", message.c_str());
  std::exit(1);
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One load of `path`, its pixels released again; false if it failed.
bool load_once(const std::string& library, const std::string& path) {
  if (library == "load") {
    TargaImage image;
    return image.load(path.c_str()) == static_cast<int>(TargaResult::ok);
  }
  if (library == "stb") {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    stbi_image_free(pixels);
    return pixels != nullptr;
  }
  SDL_Surface* surface = IMG_Load(path.c_str());
  SDL_FreeSurface(surface);
  return surface != nullptr;
}

// In the child: loads the three textures in order and prints each load's ms
// on one line. The pixels are released at once; the demo keeps them, which
// makes no difference to the loads that follow, as each takes new memory.
int run_child(const std::string& library) {
  double ms[texture_count];
  for (int at = 0; at < texture_count; ++at) {
    const std::string path = std::string(LOADER_BENCH_DATA_DIR) + "/" + textures[at];
    const double start = monotonic_ms();
    const bool loaded = load_once(library, path);
    ms[at] = monotonic_ms() - start;
    if (!loaded) {
      std::fprintf(stderr, "first_load: %s cannot load %s\n", library.c_str(), path.c_str());
      return 1;
    }
  }
  std::printf("%.6f %.6f %.6f\n", ms[0], ms[1], ms[2]);
  return 0;
}

// Runs one child for `library` and returns its three times.
std::vector<double> measure(const std::string& library) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) fail("cannot make a pipe");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    close(pipe_ends[0]);
    if (dup2(pipe_ends[1], STDOUT_FILENO) < 0) _exit(126);
    close(pipe_ends[1]);
    execl("/proc/self/exe", "first_load", "--child", library.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read from the child");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the child process for " + library + " failed");
  }
  std::vector<double> ms(texture_count);
  if (std::sscanf(text.c_str(), "%lf %lf %lf", &ms[0], &ms[1], &ms[2]) != texture_count) {
    fail("the child process for " + library + " printed no times");
  }
  return ms;
}

double median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  const std::size_t middle = figures.size() / 2;
  return figures.size() % 2 == 1 ? figures[middle] : (figures[middle - 1] + figures[middle]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2]);
  int rounds = 9;
  if (argc == 2) {
    char* end = nullptr;
    const long count = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || count < 1 || count > 1000) fail("usage: first_load [rounds, 1 to 1000]");
    rounds = static_cast<int>(count);
  } else if (argc > 2) {
    fail("usage: first_load [rounds, 1 to 1000]");
  }

  for (const char* library : libraries) measure(library);  // warms the page cache, uncounted
  // times[library][texture, then the three together] over the rounds.
  std::vector<std::vector<std::vector<double>>> times(library_count,
                                                      std::vector<std::vector<double>>(texture_count + 1));
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < library_count; ++turn) {
      const int library = (round + turn) % library_count;
      const std::vector<double> ms = measure(libraries[library]);
      double total = 0;
      for (int at = 0; at < texture_count; ++at) {
        times[library][at].push_back(ms[at]);
        total += ms[at];
      }
      times[library][texture_count].push_back(total);
    }
  }

  std::printf("First loads in a fresh process: %s, %s, %s in that order, each once, from %s.\n", textures[0],
              textures[1], textures[2], LOADER_BENCH_DATA_DIR);
  std::printf("Median ms of %d processes for each library:\n", rounds);
  std::printf("%-10s %10s %10s %10s %10s\n", "library", textures[0], textures[1], textures[2], "all three");
  for (int library = 0; library < library_count; ++library) {
    std::printf("%-10s", libraries[library]);
    for (int at = 0; at <= texture_count; ++at) std::printf(" %10.3f", median(times[library][at]));
    std::printf("\n");
  }
  return 0;
}
