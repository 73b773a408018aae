#include "tests/support/run_program.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/posix/file_descriptor.h"

namespace fennrow::testing {

ProgramRun RunProgram(const std::vector<std::string>& args, bool keepOutput,
                      const std::map<std::string, std::string>& env, uid_t uid) {
  int ends[2] = {-1, -1};
  if (keepOutput && ::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  platform::posix::FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = keepOutput ? writeEnd.get() : ::open("/dev/null", O_RDWR);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  if (keepOutput) {
    writeEnd.Reset();
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      run.output.append(buffer, static_cast<size_t>(n));
    }
    readEnd.Reset();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace fennrow::testing
