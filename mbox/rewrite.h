#pragma once
// The pieces of a safe rewrite of an mbox, shared by a run (store.cc) and
// its undo (undo.cc): the SHA-256 of bytes read in pieces, the copy of a
// range of one file into the new one, the new file beside the original
// that replaces it in one rename, and the files a client keeps beside it.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

// SHA-256 of what is added, as 64 lowercase hex digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(std::string_view bytes);
  // The digest of everything added; the object takes no more.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads `length` bytes of `fd` (named `path` in errors) from `offset` in
// pieces and hands each to `piece`. Throws RuntimeError naming the file
// when they cannot be read, or the file ends before them.
void ReadRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length,
               const std::function<void(std::string_view)>& piece);

// The SHA-256 of `length` bytes of `fd` from `offset`, or "" when the
// file ends before them. Throws RuntimeError when they cannot be read.
std::string DigestOfRange(SystemCalls& calls, int fd, const std::string& path, uint64_t offset, uint64_t length);

// The names a rewrite of the mbox `path` uses beside it.
std::string NewFileName(const std::string& path);     // ".NAME.fennrow-new"
std::string IndexFileName(const std::string& path);   // "NAME.msf", Thunderbird's index
// Whether `backup` is a name a rewrite of `path` keeps its original
// under: NAME.fennrow- and digits and '-' in the same folder.
bool IsBackupName(const std::string& path, const std::string& backup);

// The new content of the mbox `path`, written to NewFileName(path),
// created with O_EXCL (never over another file: one left by a run that
// was stopped is named in the error), its SHA-256 taken as it is written.
// Replace() puts it in the original's place in one rename; destroying it
// before removes it. Every member throws RuntimeError naming the file.
class NewFile {
 public:
  // `mode`: the original's permissions, which the new file takes.
  NewFile(SystemCalls& calls, std::string path, mode_t mode);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(std::string_view bytes);
  // Sets the modification time the file will have.
  void SetTime(const struct timespec& mtime);
  // Puts the content on the disk.
  void Sync();
  uint64_t size() const { return size_; }
  std::string Digest();
  const std::string& name() const { return name_; }
  // Renames the file over `path`, in one step; the caller syncs the
  // folder.
  void Replace();
  // Removes the file (as the destructor does, but failures are thrown).
  void Discard();

 private:
  SystemCalls& calls_;
  std::string path_, name_;
  platform::posix::FileDescriptor fd_;
  Sha256 digest_;
  std::string hex_;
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
