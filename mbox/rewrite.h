#pragma once
// The pieces of a safe rewrite of an mbox, shared by a run (store.cc) and
// its undo (undo.cc): the SHA-256 of bytes read in pieces, the one pass
// over the original that copies what it keeps, the new file beside the
// original that replaces it in one rename, and the files a client keeps
// beside it.
// The export (export.h) makes its new mbox with the same new file, placed
// where no file has the name.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "headers/sha256.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

using headers::Sha256;

// Reads `length` bytes of `fd` (named `path` in errors) from `offset` in
// pieces and hands each to `piece`. Throws RuntimeError naming the file
// when they cannot be read, or the file ends before them.
void ReadRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length,
               const std::function<void(std::string_view)>& piece);

class NewFile;

// A range of the original that a rewrite keeps in the new file or moves
// to the trash.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool moves = false;
};

// What a rewrite learns in its one pass over the original.
struct Copied {
  std::string digest;                // of the original, whole
  std::string newDigest;             // of what was written to the new file
  std::vector<std::string> digests;  // of each moved span, in order
  std::vector<bool> endsLine;        // whether each moved span ends with a line feed
  // The bytes of the first moved spans, one after another: as many whole
  // spans as fit in the bytes the caller allows.
  std::string held;
  size_t heldSpans = 0;
};

// Reads the original, open as `fd` (named `path` in errors), once, from
// its start to the end of the last of `spans` (in the order of the file,
// one after another, none empty), in large pieces: writes the kept spans
// to `next` while two more threads digest the original whole and each
// span. Throws RuntimeError as ReadRange does, and as
// NewFile::Write does.
Copied CopyKept(SystemCalls& calls, int fd, const std::string& path, const std::vector<Span>& spans, NewFile& next,
                uint64_t hold);

// The SHA-256 of `length` bytes of `fd` from `offset`, or "" when the
// file ends before them. Throws RuntimeError when they cannot be read.
std::string DigestOfRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length);

// The names a rewrite of the mbox `path` uses beside it.
std::string NewFileName(const std::string& path);     // ".NAME.fennrow-new"
std::string IndexFileName(const std::string& path);   // "NAME.msf", Thunderbird's index
// Whether `backup` is a name a rewrite of `path` keeps its original
// under: NAME.fennrow- and digits and '-' in the same folder.
bool IsBackupName(const std::string& path, const std::string& backup);

// A new file beside the one it is to become, `path`: created with O_EXCL
// (never over another file), written, put on the disk, and only then
// given the name `path`, so that the name holds the old file or the new
// one, whole. Destroying it before removes it. Every member throws
// RuntimeError naming the file.
class NewFile {
 public:
  // The new content of the mbox `path`, written to NewFileName(path) with
  // the original's permissions `mode`; one left there by a run that was
  // stopped is named in the error.
  NewFile(SystemCalls& calls, std::string path, mode_t mode);
  // A file that is to be `path` without replacing any: written to `name`
  // beside it, mode 0600.
  NewFile(SystemCalls& calls, std::string path, std::string name);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(std::string_view bytes);
  // Sets the modification time the file will have.
  void SetTime(const struct timespec& mtime);
  // Puts the content on the disk.
  void Sync();
  uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // Renames the file over `path`, in one step (a rewrite: the original's
  // place). The caller syncs the folder.
  void Replace();
  // Gives the file the name `path` unless a file has it: one that another
  // program put there is left as it is, and the error says so. The caller
  // syncs the folder.
  void PlaceNoReplace();
  // Removes the file (as the destructor does, but failures are thrown).
  void Discard();

 private:
  // Creates name_; `rewrite`: with the permissions `mode`, and one there
  // already is a leftover of a stopped run.
  void Create(mode_t mode, bool rewrite);

  SystemCalls& calls_;
  std::string path_, name_;
  platform::posix::FileDescriptor fd_;
  uint64_t size_ = 0;
  bool placed_ = false;
};

// fsync of the folder `directory`. Throws RuntimeError naming it.
void SyncFolder(SystemCalls& calls, const std::string& directory);

// Whether `a` and `b` are the same file, unchanged: device, inode, size
// and modification time.
bool SameFile(const struct stat& a, const struct stat& b);

// Whether the file open as `fd` is still the one at `path`, and both are
// as `status` says (SameFile), by fstat and by lstat.
bool StillTheFile(SystemCalls& calls, const std::string& path, int fd, const struct stat& status);

// Opens the mbox `path` for a rewrite (read and write, no link followed).
// `trash`: created when missing, and written at its end only.
platform::posix::FileDescriptor OpenForRewrite(SystemCalls& calls, const std::string& path, bool trash);

}  // namespace fennrow::mbox
