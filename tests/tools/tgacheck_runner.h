// Runs the real tgacheck or tgaconvert executable as a child process and
// hands back what it printed and how it ended, for the tools' tests.
#pragma once

#include <string>
#include <vector>

namespace tgacheck_test {

struct Run {
  int status = -1;       // the exit status, or -1 when it did not exit normally (a crash)
  int signal = 0;        // the signal that ended it, if one did
  std::string out;       // standard output
  std::string err;       // standard error
  bool killed = false;   // it ran past RunWith::kill_after_seconds and was killed
  long max_resident_kib = 0;  // its peak resident memory, as the system counts it
  std::vector<std::string> out_lines() const;
};

// What the child gets besides its arguments.
struct RunWith {
  // Standard input: these bytes through a pipe when `pipe` is set, else
  // /dev/null.
  bool pipe = false;
  std::string input;
  // "NAME=value" entries set on top of this process's environment.
  std::vector<std::string> environment;
  // Standard output or standard error a terminal (a pseudo-terminal whose
  // output this process reads, newlines untranslated), as a user's shell
  // gives them; what the child wrote there is in Run::out or Run::err.
  bool terminal_out = false;
  bool terminal_err = false;
  // When above 0, the child runs under `ulimit -f` of this many blocks (of
  // 512 bytes for dash, the shell's own unit), through /bin/sh.
  long file_size_blocks = 0;
  // When above 0, the child runs under `ulimit -v` of this many KiB of
  // address space, through /bin/sh: an allocation past it fails.
  long address_space_kib = 0;
  // When above 0, a child still running after this many seconds is killed
  // (and the Run says so), so that a test of something that could hang
  // fails instead of waiting for ever.
  int kill_after_seconds = 0;
};

// Runs the program at this path with these arguments, from the current folder.
Run run_program(const std::string& program_path, const std::vector<std::string>& arguments, const RunWith& with = {});
// Runs tgacheck with these arguments, from the current folder.
Run run_tgacheck(const std::vector<std::string>& arguments, const RunWith& with = {});
// Runs tgaconvert the same way.
Run run_tgaconvert(const std::vector<std::string>& arguments, const RunWith& with = {});

}  // namespace tgacheck_test
