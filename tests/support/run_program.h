#pragma once
// Runs a program and waits for it, for the test harnesses and the
// benchmarks that drive other programs (openssl, doveadm, fennrow).

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace fennrow::testing {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // standard output and error together, when kept
};

// Runs `args` (looked up in PATH), with `env` added to the environment and,
// for a `uid` other than 0, as that user and its group of the same number.
// With `keepOutput` the two output streams are kept in the result;
// without, they go to /dev/null.
ProgramRun RunProgram(const std::vector<std::string>& args, bool keepOutput,
                      const std::map<std::string, std::string>& env = {}, uid_t uid = 0);

}  // namespace fennrow::testing
