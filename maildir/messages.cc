#include "maildir/messages.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/header_parser.h"
#include "maildir/names.h"
#include "maildir/text.h"

namespace fennrow::maildir {
namespace {

// A header block fits in the first read almost always; the limit keeps a
// huge file without an empty line from costing more than a little.
constexpr size_t kFirstRead = 16 * 1024;
constexpr size_t kHeaderLimit = 256 * 1024;
// Files handed to a thread at a time, and the least number of files that is
// worth a thread of its own.
constexpr size_t kBatch = 64;
constexpr size_t kFilesPerThread = 256;

// Reads message files one after another; one per thread.
class Reader {
 public:
  explicit Reader(SystemCalls& calls) : calls_(calls), buffer_(new char[kHeaderLimit]) {}

  // Fills `message` from the file at `path`; the error when it cannot be read.
  std::optional<RuntimeError> Read(const std::string& path, Message& message) {
    const int fd = RetryOnInterrupt([&] {
      return calls_.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    });
    if (fd < 0) {
      // Moved away meanwhile (a mail reader marking it read, say), or
      // replaced by a link: no item either way.
      if (errno == ENOENT || errno == ELOOP) {
        message.kind = Message::Kind::Gone;
        return std::nullopt;
      }
      return SystemError(u"cannot read the message file", path, errno);
    }
    std::optional<RuntimeError> failure = ReadOpen(fd, path, message);
    calls_.Close(fd);
    return failure;
  }

 private:
  std::optional<RuntimeError> ReadOpen(int fd, const std::string& path, Message& message) {
    struct stat status {};
    if (calls_.Fstat(fd, &status) != 0) return SystemError(u"cannot read the message file", path, errno);
    if (!S_ISREG(status.st_mode)) {
      message.kind = Message::Kind::Gone;
      return std::nullopt;
    }
    message.received = status.st_mtim.tv_sec;
    const size_t size = static_cast<size_t>(std::max<off_t>(status.st_size, 0));
    size_t have = 0;
    size_t limit = kFirstRead;
    for (;;) {
      const ssize_t n = RetryOnInterrupt([&] { return calls_.Read(fd, buffer_.get() + have, limit - have); });
      if (n < 0) return SystemError(u"cannot read the message file", path, errno);
      if (n == 0) break;
      have += static_cast<size_t>(n);
      // A file read to its size needs no call to see its end.
      if (have == size) break;
      if (FindHeaderEnd(std::string_view(buffer_.get(), have)) != std::string_view::npos) break;
      if (have == limit) {
        if (limit == kHeaderLimit) break;
        limit = std::min(limit * 4, kHeaderLimit);
      }
    }
    MessageHeaders headers = parser_.Parse(std::string_view(buffer_.get(), have));
    message.kind = headers.isMail ? Message::Kind::Mail : Message::Kind::Other;
    message.sent = headers.hasDate ? headers.date : message.received;
    message.subject = std::move(headers.subject);
    message.senderName = std::move(headers.senderName);
    return std::nullopt;
  }

  SystemCalls& calls_;
  std::unique_ptr<char[]> buffer_;
  HeaderParser parser_;
};

void ListFiles(SystemCalls& calls, const std::string& folder, bool inNew, std::vector<Message>& out) {
  const std::string directory = JoinPath(folder, inNew ? "new" : "cur");
  for (DirectoryEntry& entry : ListDirectory(calls, directory)) {
    if (entry.name.front() == '.') continue;
    if (entry.type == DT_UNKNOWN) {
      struct stat status {};
      if (!Lstat(JoinPath(directory, entry.name), status) || !S_ISREG(status.st_mode)) continue;
    } else if (entry.type != DT_REG) {
      continue;
    }
    Message message;
    message.name = std::move(entry.name);
    message.inNew = inNew;
    out.push_back(std::move(message));
  }
}

}  // namespace

MessageList ReadMessages(SystemCalls& calls, const std::string& folder, unsigned threads) {
  MessageList list;
  ListFiles(calls, folder, false, list.messages);
  ListFiles(calls, folder, true, list.messages);
  std::sort(list.messages.begin(), list.messages.end(), [](const Message& a, const Message& b) {
    const std::string_view ua = UniquePart(a.name), ub = UniquePart(b.name);
    if (ua != ub) return ua < ub;
    if (a.name != b.name) return a.name < b.name;
    return a.inNew < b.inNew;
  });

  const size_t n = list.messages.size();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t useful = std::max<size_t>(1, (n + kFilesPerThread - 1) / kFilesPerThread);
  const size_t workers = std::min<size_t>(threads, useful);

  std::atomic<size_t> next{0};
  std::vector<std::vector<std::pair<uint32_t, RuntimeError>>> failures(workers);
  std::vector<std::exception_ptr> crashes(workers);
  const auto work = [&](size_t worker) {
    try {
      Reader reader(calls);
      for (;;) {
        const size_t begin = next.fetch_add(kBatch);
        if (begin >= n) break;
        for (size_t i = begin; i < std::min(n, begin + kBatch); ++i) {
          Message& message = list.messages[i];
          const std::string path = JoinPath(JoinPath(folder, message.inNew ? "new" : "cur"), message.name);
          if (std::optional<RuntimeError> failure = reader.Read(path, message)) {
            message.kind = Message::Kind::Unreadable;
            failures[worker].emplace_back(static_cast<uint32_t>(i), std::move(*failure));
          }
        }
      }
    } catch (...) {
      crashes[worker] = std::current_exception();
    }
  };

  std::vector<std::thread> pool;
  for (size_t w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;  // fewer threads then; the others take the work
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();

  for (const std::exception_ptr& crash : crashes) {
    if (!crash) continue;
    try {
      std::rethrow_exception(crash);
    } catch (const RuntimeError&) {
      throw;
    } catch (const std::exception& e) {
      throw StoreError(u"cannot read the folder " + Quoted(folder) + u": " + Utf8ToUtf16(e.what()));
    }
  }
  for (auto& part : failures) {
    for (auto& failure : part) list.errors.push_back(std::move(failure));
  }
  std::sort(list.errors.begin(), list.errors.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

}  // namespace fennrow::maildir
