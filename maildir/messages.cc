#include "maildir/messages.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "headers/header_parser.h"
#include "maildir/names.h"
#include "maildir/parallel.h"
#include "headers/text.h"

namespace fennrow::maildir {

using headers::HeaderParser;
using headers::HeaderSummary;
using headers::Utf8ToUtf16;
namespace {

// A header block fits in the first read almost always (a page: mail
// headers are 1-3 KiB), and a larger first read only copies body text out
// of the page cache; the limit keeps a huge file without an empty line from
// costing more than a little.
constexpr size_t kFirstRead = 4 * 1024;
constexpr size_t kHeaderLimit = 256 * 1024;
// Readers per processor the process may use, once a file has been found
// outside the page cache. A reader whose file is not in the cache waits for
// the disk, not for a processor: with several reads outstanding the disk
// serves them together, and the processor decodes one header while the
// others arrive. With the headers cached, one reader per processor is as
// fast, and more only take turns on the processors: four per processor
// made a dry run over 10^5 cached messages on 15 processors a sixth slower.
constexpr unsigned kReadersPerProcessor = 4;
constexpr unsigned kMostReaders = 64;
// The UTF-16 units of a common mail's subject and sender name together.
constexpr size_t kTextsPerMessage = 96;
// And for its Message-ID, where that is read.
constexpr size_t kIdBytesPerMessage = 48;
// A body is read in pieces of this size: small, since every thread that
// reads bodies holds one, and its heap keeps the room once the body is done.
constexpr size_t kBodyPiece = 16 * 1024;
// Files handed to a reader at a time.
constexpr size_t kBatch = MessageList::kBatch;
using Record = MessageList::Record;

// Reads message files one after another; one per thread.
//
// The files of a batch are read a few at a time, and their headers parsed
// after: a file's open, read and close take the processor through so much
// of the kernel that the parser, run between them, would find little of
// its code and tables in the cache each time.
class Reader {
 public:
  // Files whose first bytes are read before their headers are parsed.
  static constexpr size_t kTogether = 8;

  // What Fetch read of a file, for Finish.
  struct Fetched {
    FileDescriptor fd;  // open until the file is finished
    bool regular = false;  // open, and a regular file: to be read
    bool read = false;     // false: nothing to finish (the file is gone, or unreadable)
    bool whole = false;
    size_t size = 0;  // of what was read
    size_t fileSize = 0;
  };

  // `diskReads`, when given, is shared by the readers of one folder: each
  // asks the page cache for a file's first bytes before it reads them the
  // usual way, until one of them finds a file that is not there (or that
  // the system cannot tell) and sets it.
  explicit Reader(SystemCalls& calls, std::atomic<bool>* diskReads = nullptr)
      : calls_(calls),
        buffer_(static_cast<char*>(::operator new[](kHeaderLimit + kTogether * kFirstRead, kBufferAlignment))),
        diskReads_(diskReads) {}

  // Fills `message` from the file `name` of the directory open as
  // `directory` (AT_FDCWD: `name` is the path), its texts appended to
  // `texts`; the error when it cannot be read. `path()` gives the file's
  // path for an error.
  template <typename PathOf>
  std::optional<RuntimeError> Read(int directory, const char* name, const PathOf& path, Record& message,
                                   std::u16string& texts) {
    Fetched got;
    if (std::optional<RuntimeError> failure = Fetch(directory, name, path, message, buffer_.get(), got)) {
      return failure;
    }
    return got.read ? Finish(path, buffer_.get(), got, message, texts) : std::nullopt;
  }

  // Read's first step: the file opened, and its first bytes read into
  // `into` (kFirstRead bytes of room). A file gone is Gone in `message`,
  // and nothing is read.
  template <typename PathOf>
  std::optional<RuntimeError> Fetch(int directory, const char* name, const PathOf& path, Record& message, char* into,
                                    Fetched& got) {
    got = Fetched();
    const int opened = Hold(Open(directory, name), got);
    if (std::optional<RuntimeError> failure = Opened(opened, path, message, got)) return failure;
    if (!got.regular) return std::nullopt;
    if (std::optional<RuntimeError> failure = ReadUpTo(path, into, kFirstRead, got)) return failure;
    got.read = true;
    return std::nullopt;
  }

  // Fetch of `count` files (at most kTogether) at once through `group`:
  // the `k`th is `names[k]` in `directories[k]`, read into Slot(k), its
  // record `messages[k]`, what was read of it got[k] and its error
  // failures[k]. `path(k)` gives its path.
  template <typename PathOf>
  void FetchTogether(SystemCalls::Group& group, size_t count, const int directories[], const char* const names[],
                     const PathOf& path, Record messages[], Fetched got[], std::optional<RuntimeError> failures[]) {
    // Once files have had to come from the disk, they are opened one by
    // one: an open that must read the file's inode is handed to a kernel
    // thread when it comes in a group, which took a third more system
    // time for a cold dry run over 10^5 files than a plain open that waits.
    const bool fromDisk = diskReads_ && diskReads_->load(std::memory_order_relaxed);
    int opened[kTogether];
    // Each descriptor held by its file's `got` as soon as it is open.
    const auto openOne = [&](size_t k) { opened[k] = Hold(Open(directories[k], names[k]), got[k]); };
    for (size_t k = 0; k < count; ++k) got[k] = Fetched();
    const bool keptAccessTime = keepAccessTime_;
    if (fromDisk) {
      for (size_t k = 0; k < count; ++k) openOne(k);
    } else {
      group.OpenAt(count, directories, names, OpenFlags(), opened);
      for (size_t k = 0; k < count; ++k) Hold(opened[k], got[k]);
    }
    int fds[kTogether];
    char* into[kTogether];
    size_t reading[kTogether];  // the files of fds, by their place in the group
    size_t toRead = 0;
    for (size_t k = 0; k < count; ++k) {
      if (!fromDisk && opened[k] == -EPERM && keptAccessTime) {
        keepAccessTime_ = false;
        openOne(k);
      }
      const auto pathOfFile = [&] { return path(k); };
      failures[k] = Opened(opened[k], pathOfFile, messages[k], got[k]);
      if (!failures[k] && got[k].regular) {
        // Only the header is wanted: from the disk, the read brings in the
        // pages asked for and not the file's next ones as well, which
        // halved what a cold dry run read and made it a tenth faster.
        if (fromDisk) (void)calls_.Fadvise(got[k].fd.get(), POSIX_FADV_RANDOM);
        fds[toRead] = got[k].fd.get();
        into[toRead] = Slot(k);
        reading[toRead++] = k;
      }
    }
    ssize_t results[kTogether];
    const bool cachedOnly = diskReads_ && !fromDisk;
    group.Read(toRead, fds, into, kFirstRead, cachedOnly, results);
    size_t again = 0;  // what the page cache does not hold, read plainly now
    for (size_t i = 0; i < toRead; ++i) {
      const size_t k = reading[i];
      if (cachedOnly && results[i] < 0 && NotCached(static_cast<int>(-results[i]))) {
        fds[again] = fds[i];
        into[again] = into[i];
        reading[again++] = k;
      } else {
        failures[k] = FirstRead(results[i], [&] { return path(k); }, into[i], got[k]);
      }
    }
    if (again == 0) return;
    diskReads_->store(true, std::memory_order_relaxed);
    group.Read(again, fds, into, kFirstRead, false, results);
    for (size_t i = 0; i < again; ++i) {
      const size_t k = reading[i];
      failures[k] = FirstRead(results[i], [&] { return path(k); }, into[i], got[k]);
    }
  }

  // Read's last step: the header of what Fetch read into `from` parsed
  // into `message` and `texts`, the file read on where the header goes on.
  template <typename PathOf>
  std::optional<RuntimeError> Finish(const PathOf& path, const char* from, Fetched& got, Record& message,
                                     std::u16string& texts, std::string* ids = nullptr) {
    // The texts go straight into the batch's block.
    message.textOffset = Offset(texts.size());
    const size_t idStart = ids ? ids->size() : 0;
    const auto parse = [&](std::string_view block) {
      return ids ? parser_.ParseInto(block, texts, *ids) : parser_.ParseInto(block, texts);
    };
    HeaderSummary headers = parse(std::string_view(from, got.size));
    blockSize_ = got.size;
    if (!got.whole && !headers.complete) {
      // A header longer than the first read (rare): parsed again with more
      // as it is read on.
      if (from != buffer_.get()) std::memcpy(buffer_.get(), from, got.size);
      size_t limit = kFirstRead;
      while (!got.whole && !headers.complete && limit < kHeaderLimit) {
        limit = std::min(limit * 4, kHeaderLimit);
        if (std::optional<RuntimeError> failure = ReadUpTo(path, buffer_.get(), limit, got)) return failure;
        texts.resize(message.textOffset);
        if (ids) ids->resize(idStart);
        headers = parse(std::string_view(buffer_.get(), got.size));
      }
      blockSize_ = got.size;
    }
    message.kind = headers.isMail ? Message::Kind::Mail : Message::Kind::Other;
    message.sent = headers.hasDate ? headers.date : message.received;
    message.subjectSize = Offset(headers.subjectSize);
    message.senderSize = Offset(headers.senderSize);
    return std::nullopt;
  }

  // What the last Read read of its file: the header block and perhaps more.
  std::string_view LastBlock() const { return {buffer_.get(), blockSize_}; }

  // Room for the first bytes of the `k`th of kTogether files, after the
  // buffer in the reader's one block.
  char* Slot(size_t k) { return buffer_.get() + kHeaderLimit + k * kFirstRead; }

  // `name` copied and ended by a NUL, as the name of the `k`th of
  // kTogether files: the names of a batch lie one after another, with
  // none ended.
  const char* Name(size_t k, std::string_view name) {
    char* const to = names_[k];
    std::memcpy(to, name.data(), name.size());
    to[name.size()] = '\0';
    return to;
  }

 private:
  // The scan reads a header, which is not reading the mail: the file's
  // access time stays as it was, which also spares the file system a
  // metadata write per file (on relatime, one for every file whose access
  // time is a day old, or older than a change of its links). Only the
  // file's owner (or root) may ask that; for another user's files the
  // reader opens as usual from the first refusal on.
  int OpenFlags() const {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    return keepAccessTime_ ? kFlags | O_NOATIME : kFlags;
  }
  // The file's descriptor, or -errno.
  int Open(int directory, const char* name) {
    int fd = RetryOnInterrupt([&] { return calls_.OpenAt(directory, name, OpenFlags(), 0); });
    if (fd < 0 && errno == EPERM && keepAccessTime_) {
      keepAccessTime_ = false;
      fd = RetryOnInterrupt([&] { return calls_.OpenAt(directory, name, OpenFlags(), 0); });
    }
    return fd >= 0 ? fd : -errno;
  }

  // `opened` (a descriptor, or -errno), the descriptor now held by `got`.
  int Hold(int opened, Fetched& got) {
    if (opened >= 0) got.fd = FileDescriptor(calls_, opened);
    return opened;
  }

  // What an open gave (a descriptor, which `got` holds already, or
  // -errno), and the file's status into `message`; nothing to read where
  // the file is gone or no regular file.
  template <typename PathOf>
  std::optional<RuntimeError> Opened(int fd, const PathOf& path, Record& message, Fetched& got) {
    if (fd < 0) {
      // Moved away meanwhile (a mail reader marking it read, say), or
      // replaced by a link: no item either way.
      if (fd == -ENOENT || fd == -ELOOP) {
        message.kind = Message::Kind::Gone;
        return std::nullopt;
      }
      return SystemError(u"cannot read the message file", path(), -fd);
    }
    struct stat status {};
    if (calls_.Fstat(fd, &status) != 0) return SystemError(u"cannot read the message file", path(), errno);
    if (!S_ISREG(status.st_mode)) {
      message.kind = Message::Kind::Gone;
      return std::nullopt;
    }
    got.regular = true;
    message.received = status.st_mtim.tv_sec;
    message.inode = status.st_ino;
    got.fileSize = static_cast<size_t>(std::max<off_t>(status.st_size, 0));
    return std::nullopt;
  }

  // What a file's first read gave (bytes, or -errno) taken into `got`,
  // the file read on where that was short of kFirstRead and of its end.
  template <typename PathOf>
  std::optional<RuntimeError> FirstRead(ssize_t result, const PathOf& path, char* into, Fetched& got) {
    if (result < 0) return SystemError(u"cannot read the message file", path(), static_cast<int>(-result));
    got.size = static_cast<size_t>(result);
    got.whole = result == 0 || got.size == got.fileSize;
    if (std::optional<RuntimeError> failure = ReadUpTo(path, into, kFirstRead, got)) return failure;
    got.read = true;
    return std::nullopt;
  }

  // Reads the file on into `buffer`, after the bytes `got` has, until it
  // has `limit` bytes or the whole file. (A group's first reads ask the
  // page cache first; these come after them, or read a file on its own.)
  template <typename PathOf>
  std::optional<RuntimeError> ReadUpTo(const PathOf& path, char* buffer, size_t limit, Fetched& got) {
    while (!got.whole && got.size < limit) {
      const ssize_t n = RetryOnInterrupt(
          [&] { return calls_.Read(got.fd.get(), buffer + got.size, limit - got.size); });
      if (n < 0) return SystemError(u"cannot read the message file", path(), errno);
      got.size += static_cast<size_t>(n);
      // A file read to its end, or to its size, needs no call to see its end.
      got.whole = n == 0 || got.size == got.fileSize;
    }
    return std::nullopt;
  }

  // A batch's texts are at most kBatch header blocks of kHeaderLimit bytes.
  static uint32_t Offset(size_t n) { return static_cast<uint32_t>(n); }

  // The buffer starts on a cache line, and so does each slot (kHeaderLimit
  // and kFirstRead are whole pages). Into a buffer 16 bytes past the start
  // of a page, as the allocator gives a large block, the kernel's copies
  // from the page cache of a dry run over 10^5 cached files took three and
  // a half times as long, a fifth of its system time: the processor
  // seems to hold each load of the copy back for the store 16 bytes before
  // it, whose address agrees with it in the bits within a page. On a cache
  // line, 0 or 64 bytes past a page's start, the copies are as fast as the
  // header read's.
  static constexpr std::align_val_t kBufferAlignment{64};
  struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, kBufferAlignment); }
  };

  SystemCalls& calls_;
  std::unique_ptr<char[], AlignedDelete> buffer_;  // kHeaderLimit, then the slots
  size_t blockSize_ = 0;
  bool keepAccessTime_ = true;
  std::atomic<bool>* diskReads_;
  HeaderParser parser_;
  char names_[kTogether][NAME_MAX + 1];
};

// Files go from the listing to the readers in batches, so that reading
// starts while the folder is still being listed: listing 10^5 names takes
// about half as long as reading their headers.
class ReadQueue {
 public:
  // Up to `cachedThreads` readers while every file read was in the page
  // cache, up to `diskThreads` once one was not.
  ReadQueue(SystemCalls& calls, const MailDirectories& directories, unsigned cachedThreads, unsigned diskThreads,
            bool messageIds)
      : calls_(calls),
        directories_(directories),
        curPath_(directories.PathOf(false)),
        newPath_(directories.PathOf(true)),
        messageIds_(messageIds),
        cachedThreads_(cachedThreads),
        diskThreads_(diskThreads) {}

  ~ReadQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Add(std::string_view name, bool inNew) {
    if (!pending_) {
      pending_ = std::make_unique<MessageList::Batch>();
      pending_->records.reserve(kBatch);
    }
    Record& record = pending_->records.emplace_back();
    record.nameOffset = static_cast<uint32_t>(pending_->names.size());
    record.nameSize = static_cast<uint16_t>(name.size());  // a file name has at most 255 bytes
    record.inNew = inNew;
    pending_->names += name;
    if (pending_->records.size() == kBatch) Publish();
  }

  // Ends the listing, reads what is left on this thread too and gathers
  // the records in the order they were listed.
  MessageList Finish() {
    Publish();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    Work();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (crash_) Rethrow();
    MessageList list;
    for (const auto& batch : batches_) {
      const auto offset = static_cast<uint32_t>(list.size());
      for (auto& [index, failure] : batch->failures) list.errors.emplace_back(offset + index, std::move(failure));
      list.Append(std::move(batch->messages));
    }
    return list;
  }

 private:
  struct Batch {
    std::unique_ptr<MessageList::Batch> messages;
    std::vector<std::pair<uint32_t, RuntimeError>> failures;  // by index into `messages`
  };

  void Publish() {
    if (!pending_) return;
    pending_->names.shrink_to_fit();
    auto batch = std::make_unique<Batch>();
    batch->messages = std::move(pending_);
    size_t published;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::move(batch));
      published = batches_.size();
    }
    ready_.notify_one();
    // One reader per batch up to the limit; this thread reads once it has
    // listed everything, so a small folder starts no thread at all.
    const unsigned limit = diskReads_.load(std::memory_order_relaxed) ? diskThreads_ : cachedThreads_;
    if (published > 1 && threads_.size() + 1 < limit) {
      try {
        // A reader opens only its own files: the directories' descriptors
        // are open before it starts, and its copies of them serve it.
        threads_.emplace_back([this] {
          UseOwnDescriptorTable();
          Work();
        });
      } catch (const std::system_error&) {
        cachedThreads_ = diskThreads_ = static_cast<unsigned>(threads_.size() + 1);  // the others take the work
      }
    }
  }

  // Reads batches until the listing is done and none is left.
  void Work() {
    try {
      Reader reader(calls_, &diskReads_);
      // Made here, on the thread that reads: the files a group opens go
      // into this thread's descriptor table.
      const std::unique_ptr<SystemCalls::Group> group = calls_.NewGroup();
      for (;;) {
        Batch* batch = nullptr;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          ready_.wait(lock, [&] { return next_ < batches_.size() || done_; });
          if (next_ == batches_.size()) return;
          batch = batches_[next_++].get();
        }
        MessageList::Batch& messages = *batch->messages;
        // Room for the texts of a batch of common mail at once, rather than
        // growing it (and copying) again and again; what is left over goes
        // when the batch is read.
        messages.texts.reserve(messages.records.size() * kTextsPerMessage);
        if (messageIds_) {
          messages.ids.reserve(messages.records.size() * kIdBytesPerMessage);
          messages.idEnds.reserve(messages.records.size());
        }
        const size_t count = messages.records.size();
        Reader::Fetched got[Reader::kTogether];
        std::optional<RuntimeError> failures[Reader::kTogether];
        for (size_t first = 0; first < count; first += Reader::kTogether) {
          const size_t last = std::min(count, first + Reader::kTogether);
          const auto pathOf = [&](size_t i) {
            const Record& message = messages.records[i];
            return JoinPath(message.inNew ? newPath_ : curPath_,
                            std::string_view(messages.names.data() + message.nameOffset, message.nameSize));
          };
          int directories[Reader::kTogether];
          const char* names[Reader::kTogether];
          for (size_t i = first; i < last; ++i) {
            const Record& message = messages.records[i];
            // The name, copied and ended by a NUL for the call.
            directories[i - first] = directories_.Of(message.inNew);
            names[i - first] = reader.Name(
                i - first, std::string_view(messages.names.data() + message.nameOffset, message.nameSize));
          }
          reader.FetchTogether(
              *group, last - first, directories, names, [&](size_t k) { return pathOf(first + k); },
              &messages.records[first], got, failures);
          for (size_t i = first; i < last; ++i) {
            Reader::Fetched& fetched = got[i - first];
            std::optional<RuntimeError>& failure = failures[i - first];
            if (!failure && fetched.read) {
              failure = reader.Finish([&] { return pathOf(i); }, reader.Slot(i - first), fetched,
                                      messages.records[i], messages.texts, messageIds_ ? &messages.ids : nullptr);
            }
            if (messageIds_) messages.idEnds.push_back(static_cast<uint32_t>(messages.ids.size()));
            if (failure) {
              messages.records[i].kind = Message::Kind::Unreadable;
              batch->failures.emplace_back(static_cast<uint32_t>(i), std::move(*failure));
            }
          }
          CloseTogether(got, last - first);
        }
        messages.texts.shrink_to_fit();
        messages.ids.shrink_to_fit();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!crash_) crash_ = std::current_exception();
      next_ = batches_.size();  // the others stop too
    }
  }

  // Closes the files of a group read together, one call for each run of
  // descriptors numbered one after another in the order they were opened:
  // a thread's descriptor table gives out its lowest free numbers in turn,
  // so that a group's files mostly take one or two runs. Every number of
  // such a run is one of the group's; another descriptor (one the thread
  // had before, or one another thread sharing its table opened meanwhile)
  // lies between runs and stays open. Where another thread's close let a
  // file take a lower number, its neighbours are closed apart: no more
  // than that.
  void CloseTogether(Reader::Fetched* got, size_t count) {
    int fds[Reader::kTogether];
    size_t open = 0;
    for (size_t k = 0; k < count; ++k) {
      if (got[k].fd.valid()) fds[open++] = got[k].fd.release();
    }
    for (size_t first = 0, last = 0; first < open; first = last + 1) {
      last = first;
      while (last + 1 < open && fds[last + 1] == fds[last] + 1) ++last;
      if (last == first ||
          calls_.CloseRange(static_cast<unsigned>(fds[first]), static_cast<unsigned>(fds[last])) != 0) {
        for (size_t k = first; k <= last; ++k) calls_.Close(fds[k]);
      }
    }
  }

  [[noreturn]] void Rethrow() {
    try {
      std::rethrow_exception(crash_);
    } catch (const RuntimeError&) {
      throw;
    } catch (const std::exception& e) {
      throw StoreError(u"cannot read the folder " + Quoted(directories_.Folder()) + u": " + Utf8ToUtf16(e.what()));
    }
  }

  SystemCalls& calls_;
  // cur/ and new/, open for all the readers, and their paths for errors.
  const MailDirectories& directories_;
  const std::string curPath_, newPath_;
  const bool messageIds_;
  unsigned cachedThreads_, diskThreads_;
  std::atomic<bool> diskReads_{false};
  std::unique_ptr<MessageList::Batch> pending_;  // the listing's batch being filled
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Batch>> batches_;  // guarded; each batch belongs to one reader once taken
  size_t next_ = 0;                               // guarded
  bool done_ = false;                             // guarded
  std::exception_ptr crash_;                      // guarded
};

void ListFiles(SystemCalls& calls, const MailDirectories& directories, bool inNew, ReadQueue& queue) {
  const int directory = directories.Of(inNew);
  ForEachEntryIn(calls, directory, directories.PathOf(inNew), [&](DirectoryEntry& entry) {
    if (entry.name.front() == '.') return;
    if (entry.type == DT_UNKNOWN) {
      struct stat status {};
      if (calls.LstatAt(directory, entry.name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    } else if (entry.type != DT_REG) {
      return;
    }
    queue.Add(entry.name, inNew);
  });
}

}  // namespace

bool NameOrder(const Message& a, const Message& b) {
  if (const int c = UniquePart(a.name).compare(UniquePart(b.name)); c != 0) return c < 0;
  if (const int c = a.name.compare(b.name); c != 0) return c < 0;
  return a.inNew < b.inNew;
}

MessageList ReadMessages(SystemCalls& calls, const MailDirectories& directories, unsigned threads, bool messageIds) {
  const unsigned processors = UsableProcessors();
  // Two readers at least, so that one reads while this thread lists, and
  // finds out early whether the folder's files are in the page cache.
  ReadQueue queue(calls, directories, threads ? threads : std::clamp(processors, 2u, kMostReaders),
                  threads ? threads : std::min(kReadersPerProcessor * processors, kMostReaders), messageIds);
  ListFiles(calls, directories, false, queue);
  ListFiles(calls, directories, true, queue);
  return queue.Finish();
}

MessageFile ReadMessageFile(SystemCalls& calls, const std::string& path) {
  Reader reader(calls);
  Record record;
  std::u16string texts;
  if (std::optional<RuntimeError> failure = reader.Read(AT_FDCWD, path.c_str(), [&] { return path; }, record, texts)) {
    throw *failure;
  }
  if (record.kind == Message::Kind::Gone) throw StoreError(Quoted(path) + u" is no message file: not a regular file");
  MessageFile file;
  file.kind = record.kind;
  file.sent = record.sent;
  file.received = record.received;
  file.subject = texts.substr(record.textOffset, record.subjectSize);
  file.senderName = texts.substr(record.textOffset + record.subjectSize, record.senderSize);
  file.block = std::string(reader.LastBlock());
  return file;
}

std::optional<headers::BodyPrint> ReadBody(SystemCalls& calls, int directory, const std::string& name,
                                           const std::string& path, uint64_t inode) {
  FileDescriptor fd(calls, RetryOnInterrupt([&] {
                      return calls.OpenAt(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
                    }));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw SystemError(u"cannot read the message file", path, errno);
  }
  struct stat status {};
  if (calls.Fstat(fd.get(), &status) != 0) throw SystemError(u"cannot read the message file", path, errno);
  if (!S_ISREG(status.st_mode) || status.st_ino != inode) return std::nullopt;
  // The whole file is read once: a body is compared only where another
  // mail has its Message-ID.
  (void)calls.Fadvise(fd.get(), POSIX_FADV_SEQUENTIAL);
  headers::BodyNormaliser body;
  // Where the header ends, as FindHeaderEnd finds it, met piece by piece:
  // the first line that is empty or holds only a CR, at the file's start
  // or after a line feed.
  enum { LineStart, LineStartCr, InLine, InBody } at = LineStart;
  std::unique_ptr<char[]> buffer(new char[kBodyPiece]);
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return calls.Read(fd.get(), buffer.get(), kBodyPiece); });
    if (n < 0) throw SystemError(u"cannot read the message file", path, errno);
    if (n == 0) break;
    std::string_view piece(buffer.get(), static_cast<size_t>(n));
    size_t k = 0;
    for (; at != InBody && k < piece.size(); ++k) {
      const char c = piece[k];
      if (at == InLine) {
        if (c == '\n') at = LineStart;
      } else if (c == '\n') {
        at = InBody;
      } else {
        at = at == LineStart && c == '\r' ? LineStartCr : InLine;
      }
    }
    if (at == InBody) body.Add(piece.substr(k));
  }
  return body.Finish();
}

}  // namespace fennrow::maildir
