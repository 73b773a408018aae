#include "cli/credentials.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/file_descriptor.h"

extern char** environ;

namespace fennrow::cli {
namespace {

using platform::posix::FileDescriptor;

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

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
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT)
      throw CredentialError("no password for " + user + "@" + host + ": there is no " + path +
                            " (or give --password-command)");
    throw CredentialError(Reason("cannot read " + path, errno));
  }
  struct stat st {};
  std::string text;
  std::string problem;
  if (::fstat(fd.get(), &st) != 0) {
    problem = Reason("cannot examine " + path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = path + " is not a regular file";
  } else if (st.st_uid != ::getuid()) {
    problem = path + " belongs to another user; it is not used";
  } else if ((st.st_mode & 077) != 0) {
    problem = path + " may be read or changed by other users; it is not used until only its owner can (chmod 600 " +
              path + ")";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = Reason("cannot read " + path, errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  if (!problem.empty()) throw CredentialError(problem);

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

std::string CommandPassword(const std::string& command) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw CredentialError(Reason("cannot run the password command", errno));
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
  if (spawned != 0) {
    throw CredentialError(Reason("cannot run the password command", spawned));
  }
  std::string printed;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string password = printed.substr(0, printed.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::fill(printed.begin(), printed.end(), '\0');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw CredentialError("the password command failed (" +
                          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                             : std::string("killed by a signal")) +
                          ")");
  if (password.empty()) throw CredentialError("the password command printed no password");
  return password;
}

}  // namespace fennrow::cli
