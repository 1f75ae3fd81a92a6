/* targa_load_rgba_file on inputs that can be read only once: a pipe as
 * /dev/stdin and a FIFO. The path is opened once, so the pixels are those
 * of the same file read from disk, and a FIFO whose writer has gone does
 * not leave the call waiting for a second writer. An alarm bounds every
 * wait: a call that hangs fails the test rather than blocking it. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <targa/targa.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static unsigned char* read_whole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc((size_t)length);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

/* A child that writes the bytes into `fd` and exits. */
static pid_t feed(int fd, const unsigned char* bytes, size_t size) {
  const pid_t child = fork();
  if (child == 0) {
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = write(fd, bytes + done, size - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) _exit(1);
      done += (size_t)wrote;
    }
    _exit(0);
  }
  return child;
}

/* Loads `path` and compares it with the pixels read from disk. */
static void load_and_compare(const char* path, const unsigned char* expected, int width, int height,
                             const char* what) {
  char reason[256] = "";
  int got_width = 0, got_height = 0;
  unsigned char* rgba = targa_load_rgba_file(path, &got_width, &got_height, reason, sizeof reason);
  if (rgba == NULL) fprintf(stderr, "%s: %s\n", what, reason);
  check(rgba != NULL, what);
  check(rgba == NULL || (got_width == width && got_height == height &&
                         memcmp(rgba, expected, (size_t)width * (size_t)height * 4) == 0),
        what);
  targa_free(rgba);
}

int main(int argc, char** argv) {
  size_t size = 0;
  unsigned char* bytes;
  unsigned char* expected;
  char reason[256];
  int width = 0, height = 0;
  int fds[2];
  pid_t child;
  int status = 0;
  char fifo[4096];

  if (argc != 3) {
    fprintf(stderr, "usage: load_streams INPUT.tga SCRATCH_FOLDER\n");
    return 2;
  }
  bytes = read_whole(argv[1], &size);
  expected = targa_load_rgba_file(argv[1], &width, &height, reason, sizeof reason);
  if (bytes == NULL || expected == NULL) {
    fprintf(stderr, "%s cannot be read: %s\n", argv[1], reason);
    return 1;
  }
  alarm(60);

  /* A pipe as standard input. */
  if (pipe(fds) != 0) return 1;
  child = feed(fds[1], bytes, size);
  close(fds[1]);
  if (dup2(fds[0], STDIN_FILENO) < 0) return 1;
  close(fds[0]);
  load_and_compare("/dev/stdin", expected, width, height, "a pipe as /dev/stdin reads as the file");
  waitpid(child, &status, 0);

  /* A FIFO, whose one writer writes the file and goes. */
  snprintf(fifo, sizeof fifo, "%s/load_streams.fifo", argv[2]);
  unlink(fifo);
  if (mkfifo(fifo, 0600) != 0) {
    perror("mkfifo");
    return 1;
  }
  child = fork();
  if (child == 0) {
    const int fd = open(fifo, O_WRONLY);
    if (fd < 0) _exit(1);
    waitpid(feed(fd, bytes, size), &status, 0);
    _exit(0);
  }
  load_and_compare(fifo, expected, width, height, "a FIFO reads as the file, opened once");
  waitpid(child, &status, 0);
  unlink(fifo);

  targa_free(expected);
  free(bytes);
  return failures == 0 ? 0 : 1;
}
