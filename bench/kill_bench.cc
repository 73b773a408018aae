// Kills fennrow with SIGKILL at random moments of a run over a generated
// store and checks, after each kill, that every message is present exactly
// once, byte for byte, in its folder or in the trash, and that `fennrow
// undo` of the run's journal puts every moved message back.
//
//   kill_bench [--messages N] [--runs R] [--seed S] [--work DIR]
//              [--fennrow PATH] [--gen PATH]
//
// N messages (default 20000) in four Maildir++ folders of a store made by
// maildir_gen (10% copies); R runs (default 1000). Half the runs are killed
// at a moment drawn from the length of a whole run (the listing, the
// header reads, the moves), half once the journal has reached a size drawn
// from that of a whole run's journal (among the records and the moves). A
// run that ends before its moment is not killed. Prints one line per 100
// runs and then
//   kill_bench runs=R kill_points=K kills_after_moves_began=M
//     messages_checked=C lost=L doubled=D not_restored=U
// Lost, doubled and not restored must be 0.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "kill_bench: %s\n", what.c_str());
  std::exit(1);
}

// Starts `argv`, with standard output and error to /dev/null.
pid_t Start(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid`, calling `poll` every 100 microseconds until it returns
// true (then kills the process) or the process ends. True when killed.
bool Watch(pid_t pid, const std::function<bool()>& poll) {
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed && poll()) {
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int Run(const std::vector<std::string>& argv) {
  const pid_t pid = Start(argv);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t Fnv(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  const fennrow::platform::posix::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Every message file below `root` (cur/ and new/ of any folder), by path.
std::vector<std::string> MessageFiles(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string sub = entry.path().parent_path().filename().string();
    if (sub == "cur" || sub == "new") files.push_back(entry.path().string());
  }
  return files;
}

struct Original {
  std::string path;  // relative to the store root
  uint64_t hash = 0;
  uintmax_t size = 0;
};

// A copy of `from` made of hard links: the same files under new names.
void LinkCopy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

struct Totals {
  int runs = 0, killPoints = 0, afterMoves = 0;
  long checked = 0, lost = 0, doubled = 0, notRestored = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int messages = 20000, runs = 1000;
  unsigned seed = 20261221;
  std::string work = (fs::temp_directory_path() / "fennrow-kill-bench").string();
  std::string fennrow = FENNROW_BINARY, gen = MAILDIR_GEN_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--messages") messages = std::atoi(value().c_str());
    else if (arg == "--runs") runs = std::atoi(value().c_str());
    else if (arg == "--seed") seed = static_cast<unsigned>(std::atol(value().c_str()));
    else if (arg == "--work") work = value();
    else if (arg == "--fennrow") fennrow = value();
    else if (arg == "--gen") gen = value();
    else Die("unknown argument " + arg);
  }

  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path pristine = fs::path(work) / "pristine" / "Maildir";
  fs::create_directories(pristine.parent_path());
  const char* const folders[] = {"", "/.Lists", "/.Work", "/.Work.Old"};
  for (int f = 0; f < 4; ++f) {
    const std::string dir = pristine.string() + folders[f];
    if (Run({gen, dir, std::to_string(messages / 4), "10", std::to_string(seed + static_cast<unsigned>(f))}) != 0) {
      Die("maildir_gen failed for " + dir);
    }
  }

  // What each message is: by inode, since the runs move links to it.
  std::map<ino_t, Original> originals;
  for (const std::string& file : MessageFiles(pristine.string())) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) Die("cannot examine " + file);
    const std::string text = ReadAll(file);
    originals[st.st_ino] = {fs::relative(file, pristine).string(), Fnv(text), text.size()};
  }
  std::printf("kill_bench messages=%zu folders=4\n", originals.size());

  // One whole run: how long it takes, how large its journal grows.
  double wholeSeconds = 0;
  uintmax_t wholeJournal = 0;
  {
    const fs::path round = fs::path(work) / "whole";
    LinkCopy(pristine, round / "Maildir");
    const auto start = Clock::now();
    if (Run({fennrow, "--subfolders", "--quiet", "--journal", (round / "journal").string(),
             (round / "Maildir").string()}) != 0) {
      Die("a whole run failed");
    }
    wholeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    wholeJournal = fs::file_size(round / "journal");
    fs::remove_all(round);
  }
  std::printf("kill_bench whole_run_seconds=%.3f journal_bytes=%ju\n", wholeSeconds, wholeJournal);

  std::mt19937 rng(seed);
  Totals totals;
  for (int r = 0; r < runs; ++r) {
    const fs::path round = fs::path(work) / "round";
    const fs::path root = round / "Maildir", journal = round / "journal";
    fs::remove_all(round);
    LinkCopy(pristine, root);
    const bool bySize = r % 2 == 1;
    const double moment = std::uniform_real_distribution<double>(0.0, 1.1)(rng) * wholeSeconds;
    const uintmax_t size = std::uniform_int_distribution<uintmax_t>(1, wholeJournal)(rng);
    const auto start = Clock::now();
    const pid_t pid =
        Start({fennrow, "--subfolders", "--quiet", "--journal", journal.string(), root.string()});
    const bool killed = Watch(pid, [&] {
      if (!bySize) return std::chrono::duration<double>(Clock::now() - start).count() >= moment;
      std::error_code ec;
      const uintmax_t now = fs::file_size(journal, ec);
      return !ec && now >= size;
    });
    ++totals.runs;
    totals.killPoints += killed;

    // Every message once, unchanged, in its folder or in the trash.
    std::map<ino_t, int> seen;
    int inTrash = 0;
    for (const std::string& file : MessageFiles(root.string())) {
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) continue;
      const auto found = originals.find(st.st_ino);
      if (found == originals.end()) {
        std::printf("run %d: a file that was not there: %s\n", r, file.c_str());
        ++totals.doubled;
        continue;
      }
      if (++seen[st.st_ino] > 1) {
        std::printf("run %d: one message under two names: %s\n", r, file.c_str());
        ++totals.doubled;
      }
      const std::string text = ReadAll(file);
      if (Fnv(text) != found->second.hash || text.size() != found->second.size) {
        std::printf("run %d: changed: %s\n", r, file.c_str());
        ++totals.lost;
      }
      ++totals.checked;
      if (fs::relative(file, root).string() != found->second.path) ++inTrash;
    }
    for (const auto& [ino, original] : originals) {
      if (!seen.count(ino)) {
        std::printf("run %d: lost: %s\n", r, original.path.c_str());
        ++totals.lost;
      }
    }
    if (killed && inTrash > 0) ++totals.afterMoves;
    if (inTrash > 0 && !fs::exists(journal)) {
      std::printf("run %d: moves without a journal\n", r);
      totals.notRestored += inTrash;
    }

    // Undo puts every moved message back under its own name.
    if (fs::exists(journal)) Run({fennrow, "undo", journal.string()});
    for (const auto& [ino, original] : originals) {
      struct stat st {};
      const std::string path = (root / original.path).string();
      if (::lstat(path.c_str(), &st) != 0 || st.st_ino != ino) {
        std::printf("run %d: not restored: %s\n", r, original.path.c_str());
        ++totals.notRestored;
      }
    }
    if ((r + 1) % 100 == 0) {
      std::printf("kill_bench progress runs=%d kill_points=%d kills_after_moves_began=%d lost=%ld doubled=%ld "
                  "not_restored=%ld\n",
                  totals.runs, totals.killPoints, totals.afterMoves, totals.lost, totals.doubled,
                  totals.notRestored);
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  std::printf("kill_bench runs=%d kill_points=%d kills_after_moves_began=%d messages_checked=%ld lost=%ld "
              "doubled=%ld not_restored=%ld\n",
              totals.runs, totals.killPoints, totals.afterMoves, totals.checked, totals.lost, totals.doubled,
              totals.notRestored);
  return totals.lost + totals.doubled + totals.notRestored == 0 ? 0 : 1;
}
