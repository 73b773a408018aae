// The physical limit of a Maildir duplicate scan, measured by doing only
// what no implementation can avoid:
//
//   maildir_probe headers DIR          read the header block of every file
//                                      in DIR/cur and DIR/new (and in those
//                                      of its Maildir++ folders but the
//                                      trash), in parallel
//   maildir_probe candidates DIR       the same, and then the whole file of
//                                      every message whose Message-ID
//                                      another one has, in parallel: the
//                                      least a Message-ID mode with a body
//                                      check reads
//   maildir_probe renames DIR TRASH K  rename K files of DIR/cur and DIR/new
//                                      into TRASH/cur (one folder), never
//                                      replacing
//   maildir_probe evict DIR            drop the cached pages of every file
//                                      in DIR/cur and DIR/new (and of the
//                                      two directories), for a cold run
//   maildir_probe usage OUT CMD...     run CMD and write its user and
//                                      system seconds (to the millisecond)
//                                      and peak memory in KiB to OUT, as
//                                      GNU time's "%U %S %M" would with
//                                      three decimals; exits as CMD does
//   maildir_probe unread DIR NAMES     for each unique name X of the file
//                                      NAMES (one a line), puts the read
//                                      mail DIR/cur/X:2,S back into new/
//                                      as DIR/new/X
//   maildir_probe client DIR NAMES WAIT
//                                      a busy mail client: once the file
//                                      WAIT exists and is not empty, marks
//                                      each of them read, DIR/new/X to
//                                      DIR/cur/X:2,S, as fast as it can
//
// The header read runs one thread per processor the process may use (as
// taskset leaves them), as fennrow does.
// Prints what it did on standard output; the benchmark times it.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

void ListMaildir(const std::string& dir, std::vector<std::string>& files) {
  for (const char* sub : {"/cur/", "/new/"}) {
    DIR* d = ::opendir((dir + sub).c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + sub + e->d_name);
    ::closedir(d);
  }
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> files;
  ListMaildir(dir, files);
  if (DIR* d = ::opendir(dir.c_str())) {
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 1 && name[0] == '.' && name != ".." && name != ".Trash" && e->d_type == DT_DIR)
        folders.push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const std::string& folder : folders) ListMaildir(folder, files);
  }
  return files;
}

// Reads until the blank line that ends the header block.
size_t ReadHeader(const std::string& path, std::vector<char>& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (;;) {
    if (buffer.size() < total + 4096) buffer.resize(total + 4096);
    ssize_t n = ::read(fd, buffer.data() + total, 4096);
    if (n <= 0) break;
    size_t from = total > 3 ? total - 3 : 0;
    total += static_cast<size_t>(n);
    bool end = false;
    for (size_t i = from; i + 1 < total && !end; ++i)
      end = buffer[i] == '\n' && (buffer[i + 1] == '\n' || (buffer[i + 1] == '\r' && i + 2 < total && buffer[i + 2] == '\n'));
    if (end) break;
  }
  ::close(fd);
  return total;
}

// The value of the header block's Message-ID field, or empty.
std::string MessageId(const char* p, size_t size) {
  static const char kName[] = "message-id:";
  for (size_t i = 0; i + sizeof kName < size; ++i) {
    if (i > 0 && p[i - 1] != '\n') continue;
    if (::strncasecmp(p + i, kName, sizeof kName - 1) != 0) continue;
    size_t from = i + sizeof kName - 1, to = from;
    while (to < size && p[to] != '\n' && p[to] != '\r') ++to;
    return std::string(p + from, to - from);
  }
  return "";
}

// Reads the whole file.
size_t ReadAll(const std::string& path, std::vector<char>& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Asks the kernel to forget the file's cached pages; clean pages go at once.
size_t Evict(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return 0;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "headers") == 0) {
    std::vector<std::string> files = List(argv[2]);
    std::atomic<size_t> next{0}, bytes{0};
    unsigned threads = UsableProcessors();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        std::vector<char> buffer;
        size_t mine = 0;
        for (size_t i; (i = next.fetch_add(1)) < files.size();) mine += ReadHeader(files[i], buffer);
        bytes += mine;
      });
    for (auto& t : pool) t.join();
    std::printf("headers files=%zu bytes=%zu threads=%u\n", files.size(), bytes.load(), threads);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "candidates") == 0) {
    std::vector<std::string> files = List(argv[2]);
    std::vector<std::string> ids(files.size());
    std::atomic<size_t> next{0}, bytes{0};
    unsigned threads = UsableProcessors();
    const auto parallel = [&](auto each) {
      next = 0;
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(each);
      for (auto& t : pool) t.join();
    };
    parallel([&] {
      std::vector<char> buffer;
      size_t mine = 0;
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        const size_t size = ReadHeader(files[i], buffer);
        mine += size;
        ids[i] = MessageId(buffer.data(), size);
      }
      bytes += mine;
    });
    std::unordered_map<std::string_view, uint32_t> count;
    count.reserve(files.size());
    for (const std::string& id : ids)
      if (!id.empty()) ++count[id];
    std::vector<size_t> candidates;
    for (size_t i = 0; i < files.size(); ++i)
      if (!ids[i].empty() && count[ids[i]] > 1) candidates.push_back(i);
    std::atomic<size_t> bodyBytes{0};
    parallel([&] {
      std::vector<char> buffer(1 << 16);
      size_t mine = 0;
      for (size_t i; (i = next.fetch_add(1)) < candidates.size();) mine += ReadAll(files[candidates[i]], buffer);
      bodyBytes += mine;
    });
    std::printf("candidates files=%zu header_bytes=%zu candidates=%zu candidate_bytes=%zu threads=%u\n", files.size(),
                bytes.load(), candidates.size(), bodyBytes.load(), threads);
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "renames") == 0) {
    std::vector<std::string> files = List(argv[2]);
    const std::string trash = std::string(argv[3]) + "/cur/";
    size_t want = std::strtoul(argv[4], nullptr, 10), done = 0;
    ::mkdir(argv[3], 0700);
    ::mkdir(trash.c_str(), 0700);
    // Spread over the folder as duplicates would be.
    size_t step = want ? std::max<size_t>(1, files.size() / want) : 1;
    for (size_t i = 0; i < files.size() && done < want; i += step) {
      std::string target = trash + files[i].substr(files[i].rfind('/') + 1);
      if (::renameat2(AT_FDCWD, files[i].c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        std::perror(files[i].c_str());
        return 1;
      }
      ++done;
    }
    std::printf("renames files=%zu\n", done);
    return done == want ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "evict") == 0) {
    size_t done = 0;
    for (const std::string& file : List(argv[2])) done += Evict(file, 0);
    for (const char* sub : {"/cur", "/new", ""}) done += Evict(argv[2] + std::string(sub), O_DIRECTORY);
    std::printf("evict files=%zu\n", done);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "usage") == 0) {
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      ::execvp(argv[3], argv + 3);
      std::perror(argv[3]);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
      if (errno != EINTR) {
        std::perror("wait4");
        return 1;
      }
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
      std::perror(argv[2]);
      return 1;
    }
    std::fprintf(out, "%.3f %.3f %ld\n", seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss);
    std::fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  if ((argc >= 4 && std::strcmp(argv[1], "unread") == 0) || (argc >= 5 && std::strcmp(argv[1], "client") == 0)) {
    const bool client = argv[1][0] == 'c';
    std::vector<std::string> names;
    if (FILE* in = std::fopen(argv[3], "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, in)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names.push_back(name);
      }
      std::fclose(in);
    } else {
      std::perror(argv[3]);
      return 1;
    }
    const std::string dir = argv[2];
    if (client) {
      struct stat status {};
      while (::stat(argv[4], &status) != 0 || status.st_size == 0) ::usleep(200);
    }
    size_t done = 0;
    for (const std::string& name : names) {
      const std::string read = dir + "/cur/" + name + ":2,S", unread = dir + "/new/" + name;
      const std::string& from = client ? unread : read;
      const std::string& to = client ? read : unread;
      // The client's mail may have been moved into the trash already.
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ++done;
      } else if (!client) {
        std::perror(from.c_str());
        return 1;
      }
    }
    std::printf("%s renamed=%zu\n", argv[1], done);
    return 0;
  }
  std::fprintf(stderr,
               "usage: maildir_probe headers DIR | candidates DIR | renames DIR TRASH K | evict DIR | usage OUT CMD... | unread DIR NAMES"
               " | client DIR NAMES WAIT\n");
  return 2;
}
