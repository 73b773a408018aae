#include "cli/credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/own_file.h"
#include "platform/posix/system_reason.h"
#include "util/secret.h"

extern char** environ;

namespace fennrow::cli {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::OwnFileProblem;
using platform::posix::SystemReason;


// A password or token command as it runs: killed and waited for, unless it ended
// on its own, however the reading of its output is left.
class Command {
 public:
  explicit Command(pid_t pid) : pid_(pid) {}
  ~Command() {
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Whether it has exited (or was killed by someone); does not wait.
  bool Ended() {
    if (!ended_) {
      pid_t r;
      while ((r = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
      }
      ended_ = r == pid_ || r < 0;
    }
    return ended_;
  }
  // waitpid's status, once Ended.
  int Status() const { return status_; }

 private:
  pid_t pid_;
  int status_ = 0;
  bool ended_ = false;
};

// The words of a netrc file: blanks separate them, double quotes may hold
// blanks, a backslash escapes the next character.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(" \t\r\n", text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
      ++i;
    } else {
      for (; i < text.size() && !std::strchr(" \t\r\n", text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string DefaultNetrcPath() {
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) dir = found->pw_dir;
  }
  return dir.empty() ? std::string() : dir + "/.netrc";
}

std::string NetrcPassword(const std::string& path, const std::string& host, const std::string& user) {
  const std::string tooLarge = path + " is larger than " + std::to_string(kMaxNetrcSize >> 20) + " MiB; it is not read";
  platform::posix::OwnFile file =
      platform::posix::OpenOwnFile(*platform::posix::RealSystemCalls(), path, 077, static_cast<off_t>(kMaxNetrcSize));
  switch (file.problem) {
    case OwnFileProblem::None:
      break;
    case OwnFileProblem::CannotOpen:
      if (file.error == ENOENT)
        throw CredentialError("no password for " + user + "@" + host + ": there is no " + path +
                              " (or give --password-command)");
      throw CredentialError("cannot read " + path + ": " + SystemReason("open", file.error));
    case OwnFileProblem::CannotExamine:
      throw CredentialError("cannot examine " + path + ": " + SystemReason("fstat", file.error));
    case OwnFileProblem::NotRegular:
      throw CredentialError(path + " is not a regular file");
    case OwnFileProblem::OtherOwner:
      throw CredentialError(path + " belongs to another user; it is not used");
    case OwnFileProblem::OpenToOthers:
      throw CredentialError(path + " may be read or changed by other users; it is not used until only its owner can "
                            "(chmod 600 " + path + ")");
    case OwnFileProblem::TooLarge:
      throw CredentialError(tooLarge);
  }
  const FileDescriptor fd = std::move(file.fd);
  std::string text;
  text.reserve(kMaxNetrcSize);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CredentialError("cannot read " + path + ": " + SystemReason("read", errno));
    if (n == 0) break;
    // It may have grown since it was examined.
    if (text.size() + static_cast<size_t>(n) > kMaxNetrcSize) throw CredentialError(tooLarge);
    text.append(buffer, static_cast<size_t>(n));
  }
  std::fill(std::begin(buffer), std::end(buffer), '\0');

  const std::vector<std::string> words = Words(text);
  std::fill(text.begin(), text.end(), '\0');
  // Entries run from one "machine" or "default" to the next.
  std::string found;
  bool have = false;
  for (size_t i = 0; i < words.size() && !have; ++i) {
    const bool isDefault = words[i] == "default";
    if (!(words[i] == "machine" && i + 1 < words.size()) && !isDefault) continue;
    const bool hostMatches = isDefault || words[i + 1] == host;
    size_t k = isDefault ? i + 1 : i + 2;
    std::string login, password;
    bool hasPassword = false;
    for (; k + 1 < words.size() && words[k] != "machine" && words[k] != "default"; k += 2) {
      if (words[k] == "login") login = words[k + 1];
      if (words[k] == "password") password = words[k + 1], hasPassword = true;
      if (words[k] == "macdef") break;
    }
    if (hostMatches && hasPassword && (login.empty() || login == user)) {
      found = password;
      have = true;
    }
    i = k - 1;
  }
  if (!have) throw CredentialError("no password for " + user + "@" + host + " in " + path);
  return found;
}

namespace {

// The first line that `command` prints; `what` names the command and
// `secret` what it prints, in the messages.
std::string FirstLineOf(const std::string& command, std::chrono::milliseconds timeLimit, const std::string& what,
                        const char* secret) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw CredentialError("cannot run the " + what + ": " + SystemReason("pipe2", errno));
  const FileDescriptor output(pipeFds[0]);
  FileDescriptor input(pipeFds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  input.Reset();
  if (spawned != 0) throw CredentialError("cannot run the " + what + ": " + SystemReason("posix_spawn", spawned));
  Command running(pid);
  // Told when the command exits; without one (before Linux 5.3), asked
  // every few milliseconds.
  const FileDescriptor exits(::pidfd_open(pid, 0));
  ::fcntl(output.get(), F_SETFL, O_NONBLOCK);

  Secret line(kMaxPasswordLine);
  bool lineEnded = false, outputEnded = false, tooLong = false;
  // Reads what the pipe holds, up to its usual capacity, so that a command
  // that never stops printing still lets the time be checked.
  const auto readWaiting = [&] {
    char buffer[4096];
    for (int chunk = 0; chunk < 16 && !outputEnded && !tooLong; ++chunk) {
      const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        outputEnded = true;
        break;
      }
      if (!lineEnded) {
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        const size_t take = end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n);
        tooLong = line.text.size() + take > kMaxPasswordLine;
        if (!tooLong) line.text.append(buffer, take);
        lineEnded = end != nullptr;
      }
      std::fill(std::begin(buffer), std::end(buffer), '\0');
    }
  };
  for (;;) {
    // Once it has exited, what it printed is in the pipe; what it left
    // running may print on, unread.
    const bool ended = running.Ended();
    readWaiting();
    if (tooLong)
      throw CredentialError("the " + what + " printed more than " + std::to_string(kMaxPasswordLine) +
                            " bytes before its first line break");
    if (ended) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeLimit.count()) / 1000);
      throw CredentialError("the " + what + " did not finish within " + seconds +
                            " seconds; it was stopped");
    }
    pollfd waits[2] = {{outputEnded ? -1 : output.get(), POLLIN, 0}, {exits.get(), POLLIN, 0}};
    const auto wait = exits.valid() ? left.count() : std::min<decltype(left.count())>(left.count(), 10);
    ::poll(waits, 2, static_cast<int>(std::min<decltype(wait)>(wait, 60000)));
  }
  const int status = running.Status();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw CredentialError("the " + what + " failed (" +
                          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                             : std::string("killed by a signal")) +
                          ")");
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.empty()) throw CredentialError("the " + what + " printed no " + secret);
  return std::move(line.text);
}

}  // namespace

std::string CommandPassword(const std::string& command, std::chrono::milliseconds timeLimit) {
  return FirstLineOf(command, timeLimit, "password command", "password");
}

std::string CommandAccessToken(const std::string& command, std::chrono::milliseconds timeLimit) {
  return FirstLineOf(command, timeLimit, "OAuth 2.0 command", "access token");
}

}  // namespace fennrow::cli
