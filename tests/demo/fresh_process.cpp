// Forks a child that starts the demo in its own directory and sends back, over
// a pipe, the GL errors, the texture state and the first frame it drew.
#include "fresh_process.h"

#include <GL/freeglut.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "callbacks.h"
#include "demo_window.h"
#include "gl_errors.h"
#include "scene.h"

namespace {

// Collects the child's report as raw bytes with no tags or padding between fields. Parent and
// child are the same program after a fork, so type sizes and byte order agree, but Reader must
// take the fields in exactly the order they were put.
class Writer {
 public:
  void put(const void* data, std::size_t bytes) {
    const char* from = static_cast<const char*>(data);
    out_.insert(out_.end(), from, from + bytes);
  }
  void put_int(std::int64_t value) { put(&value, sizeof value); }
  template <typename T>
  void put_vector(const std::vector<T>& values) {
    // The element count goes first, as 8 bytes, then the elements as they lie in memory, so T must
    // be trivially copyable. Three ints take 8 + 12 = 20 bytes.
    put_int(static_cast<std::int64_t>(values.size()));
    if (!values.empty()) put(values.data(), values.size() * sizeof(T));
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  // Only a reference is kept, so the string must outlive the Reader.
  explicit Reader(const std::string& in) : in_(in) {}
  bool get(void* data, std::size_t bytes) {
    // at_ never passes the end, so the subtraction cannot wrap. A short read leaves data and at_
    // unchanged, and ok_ stays false from then on, which lets the caller check once at the end.
    if (in_.size() - at_ < bytes) return ok_ = false;
    std::memcpy(data, in_.data() + at_, bytes);
    at_ += bytes;
    return true;
  }
  std::int64_t get_int() {
    std::int64_t value = 0;
    get(&value, sizeof value);
    return value;
  }
  template <typename T>
  void get_vector(std::vector<T>& values) {
    const std::int64_t count = get_int();
    // Dividing the bytes left avoids the overflow that multiplying a huge count could cause, and
    // stops a bad count before resize() allocates. With 10 bytes left, at most two 4-byte elements
    // are accepted.
    if (count < 0 || static_cast<std::uint64_t>(count) > (in_.size() - at_) / sizeof(T)) {
      ok_ = false;
      return;
    }
    values.resize(static_cast<std::size_t>(count));
    if (count > 0) get(values.data(), values.size() * sizeof(T));
  }
  // Bytes left over count as a failure too, since they mean the two sides disagree about the
  // layout.
  bool ok() const { return ok_ && at_ == in_.size(); }

 private:
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::vector<int> as_ints(const std::vector<GLenum>& errors) { return std::vector<int>(errors.begin(), errors.end()); }

// The child's work; it never returns.
[[noreturn]] void run_child(const std::string& dir, int out) {
  alarm(120);  // a child that hangs ends, so the parent's read ends too
  Writer w;
  // The directory must be entered before init_scene(), which reads the textures from it. Statuses
  // 3, 4 and 5 reach the parent's failure text and tell which step failed.
  if (chdir(dir.c_str()) != 0) _exit(3);
  open_demo_window();
  pending_gl_errors();  // anything GLUT's window creation left is not the demo's
  init_scene();
  w.put_vector(as_ints(pending_gl_errors()));
  reshape(640, 480);
  // The fork copies the parent's swap counter, so the check is for one more than before, not for a
  // count of 1.
  const int swaps = swap_count();
  display();
  if (swap_count() != swaps + 1) _exit(4);
  w.put_vector(as_ints(pending_gl_errors()));
  w.put(texture_ids, sizeof texture_ids);
  // The frame is already captured and the errors collected, so these binds and queries cannot
  // affect either. The order of the seven values must match the parent's TextureState initialiser.
  for (GLuint id : texture_ids) {
    glBindTexture(GL_TEXTURE_2D, id);
    GLint v[7] = {};
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &v[1]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &v[2]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v[3]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v[4]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v[5]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v[6]);
    w.put(v, sizeof v);
  }
  const Frame& frame = last_swapped_frame();
  w.put_int(frame.width);
  w.put_int(frame.height);
  w.put_vector(frame.rgba);
  w.put_vector(frame.depth);
  w.put(frame.projection, sizeof frame.projection);
  w.put(frame.viewport, sizeof frame.viewport);

  const std::string& bytes = w.bytes();
  std::size_t sent = 0;
  // A pipe takes only part of a large report at a time: a 640 x 480 frame alone is about 2.4 MB.
  // write() may therefore send less than asked, or block until the parent reads.
  while (sent < bytes.size()) {
    const ssize_t n = write(out, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(5);
    sent += static_cast<std::size_t>(n);
  }
  close(out);
  _exit(0);  // no exit handlers: the parent's process state is not this child's to tear down
}

}  // namespace

StartUpResult start_up_in_new_process(const TextureSet& set) {
  StartUpResult result;
  if (!display_is_set()) {
    result.failure = "DISPLAY is not set: run the GL tests under an X server, e.g. scripts/with-xvfb ctest -L gl";
    return result;
  }
  TempDir dir;
  if (dir.path().empty() || !write_texture_set(dir.path(), set)) {
    result.failure = "could not write the texture files";
    return result;
  }
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    result.failure = "no pipe";
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    result.failure = "no fork";
    return result;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    // run_child() leaves through _exit(), so the child's copy of dir is never destroyed and the
    // directory stays for the parent to remove.
    run_child(dir.path(), pipe_ends[1]);
  }
  // While the parent held a write end itself, read() would never report the end of the data.
  close(pipe_ends[1]);
  std::string bytes;
  char buffer[65536];
  // Reading to the end comes before waitpid(): a child blocked on a full pipe could not exit, and
  // both processes would wait for each other.
  for (;;) {
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A report from a failed child may be cut short, so it is not parsed. A child ended by its alarm
  // shows up here as ended by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.failure = WIFEXITED(status) ? "child exited with status " + std::to_string(WEXITSTATUS(status))
                                       : "child ended by signal " + std::to_string(WTERMSIG(status));
    return result;
  }

  Reader r(bytes);
  r.get_vector(result.errors_after_init);
  r.get_vector(result.errors_after_frame);
  r.get(result.texture_ids, sizeof result.texture_ids);
  for (TextureState& t : result.textures) {
    GLint v[7] = {};
    r.get(v, sizeof v);
    t = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  result.first_frame.width = static_cast<int>(r.get_int());
  result.first_frame.height = static_cast<int>(r.get_int());
  r.get_vector(result.first_frame.rgba);
  r.get_vector(result.first_frame.depth);
  r.get(result.first_frame.projection, sizeof result.first_frame.projection);
  r.get(result.first_frame.viewport, sizeof result.first_frame.viewport);
  // The fields read so far stay in result, so callers should look at failure first.
  if (!r.ok()) result.failure = "the child's report is malformed";
  return result;
}
