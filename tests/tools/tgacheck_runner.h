// Runs the real tgacheck executable as a child process and hands back what
// it printed and how it ended, for the checker's tests.
#pragma once

#include <string>
#include <vector>

namespace tgacheck_test {

struct Run {
  int status = -1;       // the exit status, or -1 when it did not exit normally (a crash)
  int signal = 0;        // the signal that ended it, if one did
  std::string out;       // standard output
  std::string err;       // standard error
  std::vector<std::string> out_lines() const;
};

// Runs tgacheck with these arguments, from the current folder.
Run run_tgacheck(const std::vector<std::string>& arguments);

}  // namespace tgacheck_test
