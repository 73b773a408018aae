// Measures the header parser on hostile and on common fields.
//
//   header_bench [BYTES ...]     default: 12500 25000 50000 100000 200000
//   header_bench --maildir DIR [LIMIT]
//
// For each size it builds a Subject: and a From: field of that many bytes
// from a repeated piece and times HeaderParser::Parse on the block, best
// of three. Time linear in the size shows as a steady ns_per_byte. Prints
// one line per case and size:
//   headers case=NAME bytes=B seconds=S ns_per_byte=X
//
// With --maildir it reads the first 4 KiB of up to LIMIT files (default
// 100000) of DIR (a directory of message files, cur/ of a folder) into
// memory and times HeaderParser::ParseInto over all of them, best of five,
// on one thread: the decoding cost per message of real mail, apart from
// the reading. Each block is copied into one buffer and parsed there, as
// a reader parses it; the copy alone is timed as well. Prints:
//   headers maildir=DIR messages=N ns_per_message=X copy_ns_per_message=C text_units=T

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "headers/header_parser.h"

namespace {

struct Case {
  const char* name;
  const char* field;  // "Subject" or "From"
  const char* piece;  // repeated to the size
};

constexpr Case kCases[] = {
    {"stray_words_blank", "Subject", "=?a?Q?x "},
    {"stray_words_joined", "Subject", "=?a?Q?x"},
    {"stray_starts", "Subject", "=?"},
    {"open_charset", "Subject", "=?abcdefgh"},
    {"encoded_words", "Subject", "=?UTF-8?B?44GC44GE?= "},
    {"plain_text", "Subject", "hello world "},
    {"stray_words_from", "From", "=?a?Q?x "},
    {"angle_brackets_from", "From", "<<a "},
};

double Seconds(fennrow::headers::HeaderParser& parser, const std::string& block) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const fennrow::headers::MessageHeaders headers = parser.Parse(block);
    const auto t1 = std::chrono::steady_clock::now();
    if (!headers.isMail) std::abort();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// The first 4 KiB of up to `limit` files of `dir`, in the order listed.
std::vector<std::string> ReadBlocks(const char* dir, size_t limit) {
  std::vector<std::string> blocks;
  DIR* d = opendir(dir);
  if (!d) {
    std::perror(dir);
    std::exit(2);
  }
  const int dirFd = dirfd(d);
  while (blocks.size() < limit) {
    const dirent* entry = readdir(d);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string block(4096, '\0');
    const ssize_t n = read(fd, block.data(), block.size());
    close(fd);
    if (n <= 0) continue;
    block.resize(static_cast<size_t>(n));
    blocks.push_back(std::move(block));
  }
  closedir(d);
  return blocks;
}

int RunMaildir(const char* dir, size_t limit) {
  const std::vector<std::string> blocks = ReadBlocks(dir, limit);
  if (blocks.empty()) {
    std::fprintf(stderr, "header_bench: no message files in %s\n", dir);
    return 2;
  }
  fennrow::headers::HeaderParser parser;
  std::u16string texts;
  texts.reserve(blocks.size() * 96);
  // Each block is parsed from one buffer it is copied into first, as a
  // reader parses what read() has just copied into its buffer: the copy
  // takes the cache misses of blocks spread over memory, and the parse
  // finds its block in the cache. The copy alone is timed too.
  std::string buffer(4096, '\0');
  const auto copy = [&](const std::string& block) {
    std::memcpy(buffer.data(), block.data(), block.size());
    return std::string_view(buffer.data(), block.size());
  };
  double best = 1e9, bestCopy = 1e9;
  size_t units = 0, sum = 0;
  for (int run = 0; run < 5; ++run) {
    texts.clear();
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& block : blocks) parser.ParseInto(copy(block), texts);
    const auto t1 = std::chrono::steady_clock::now();
    for (const std::string& block : blocks) sum += static_cast<unsigned char>(copy(block).back());
    const auto t2 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
    units = texts.size();
  }
  const double n = static_cast<double>(blocks.size());
  std::printf("headers maildir=%s messages=%zu ns_per_message=%.1f copy_ns_per_message=%.1f text_units=%zu%s\n", dir,
              blocks.size(), best * 1e9 / n, bestCopy * 1e9 / n, units, sum == 0 ? " (empty blocks)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--maildir") == 0) {
    return RunMaildir(argv[2], argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 100000);
  }
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {12500, 25000, 50000, 100000, 200000};
  fennrow::headers::HeaderParser parser;
  for (const Case& c : kCases) {
    for (size_t size : sizes) {
      std::string value;
      while (value.size() < size) value += c.piece;
      value.resize(size);
      const std::string block = std::string(c.field) + ": " + value + "\n\nbody\n";
      const double seconds = Seconds(parser, block);
      std::printf("headers case=%s bytes=%zu seconds=%.6f ns_per_byte=%.1f\n", c.name, size, seconds,
                  seconds * 1e9 / static_cast<double>(size));
      std::fflush(stdout);
    }
  }
  return 0;
}
