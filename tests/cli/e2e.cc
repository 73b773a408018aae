#include "tests/cli/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/posix/file_descriptor.h"

extern char** environ;

namespace fennrow::e2e {

using platform::posix::FileDescriptor;

std::string FennrowBinary() { return FENNROW_BINARY; }

int StatusInGuide(const std::string& phrase) {
  const std::string guide = ReadFile(FENNROW_GUIDE);
  const size_t table = guide.find("\n## Exit status\n");
  if (table == std::string::npos) {
    ADD_FAILURE() << "the guide has no section Exit status";
    return -1;
  }
  // The rows: "| <status> | <meaning> |", up to the first line that is none.
  static const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
  int status = -1, rows = 0;
  size_t at = guide.find("\n|", table);
  for (size_t end; at != std::string::npos && guide.compare(at, 2, "\n|") == 0; at = end) {
    end = guide.find('\n', at + 1);
    const std::string line = guide.substr(at + 1, end - at - 1);
    std::smatch m;
    if (std::regex_match(line, m, row) && m[2].str().find(phrase) != std::string::npos) {
      status = std::stoi(m[1].str());
      ++rows;
    }
  }
  if (rows != 1) {
    ADD_FAILURE() << rows << " rows of the guide's exit status table name \"" << phrase << "\"";
    return -1;
  }
  return status;
}

namespace {

std::string Slurp(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int TempFile() {
  char name[] = "/tmp/fennrow-e2e-out-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  return fd;
}

}  // namespace

RunResult RunFennrow(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {FennrowBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : options.env) {
    if (value) env[key] = *value; else env.erase(key);
  }
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const FileDescriptor out(TempFile()), err(TempFile());
  FileDescriptor master, slave;
  if (options.terminal) {
    struct termios raw {};
    cfmakeraw(&raw);
    int masterFd = -1, slaveFd = -1;
    if (::openpty(&masterFd, &slaveFd, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    master = FileDescriptor(masterFd);
    slave = FileDescriptor(slaveFd);
    ::fcntl(master.get(), F_SETFL, O_NONBLOCK);
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out.get(), STDOUT_FILENO);
    ::dup2(options.terminal ? slave.get() : err.get(), STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    if (options.uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0) _exit(126);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  RunResult result;
  std::string shown;
  auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; master.valid() && (n = ::read(master.get(), buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<size_t>(n));
  };
  slave.Reset();
  int status = 0;
  bool watching = static_cast<bool>(options.whileRunning);
  for (;;) {
    pid_t done = ::waitpid(pid, &status, watching || options.terminal ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    drain();
    if (watching) watching = options.whileRunning(pid);
    if (watching || options.terminal) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  drain();
  master.Reset();
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = Slurp(out.get());
  result.err = options.terminal ? shown : Slurp(err.get());
  return result;
}

int MovedInSummary(const std::string& err) {
  std::smatch m;
  static const std::regex pattern("([0-9]+) duplicates? (moved|would move)");
  if (!std::regex_search(err, m, pattern)) return -1;
  return std::stoi(m[1]);
}

}  // namespace fennrow::e2e
