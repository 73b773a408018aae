// The physical limit of a Maildir duplicate scan, measured by doing only
// what no implementation can avoid:
//
//   maildir_probe headers DIR          read the header block of every file
//                                      in DIR/cur and DIR/new, in parallel
//   maildir_probe renames DIR TRASH K  rename K files of DIR/cur and DIR/new
//                                      into TRASH/cur (one folder), never
//                                      replacing
//
// Prints what it did on standard output; the benchmark times it.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> files;
  for (const char* sub : {"/cur/", "/new/"}) {
    DIR* d = ::opendir((dir + sub).c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + sub + e->d_name);
    ::closedir(d);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "headers") == 0) {
    std::vector<std::string> files = List(argv[2]);
    std::atomic<size_t> next{0}, bytes{0};
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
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
  std::fprintf(stderr, "usage: maildir_probe headers DIR | renames DIR TRASH K\n");
  return 2;
}
