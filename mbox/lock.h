#pragma once
// The locks mail clients honour on an mbox, taken before it is read and
// held until its rewrite is in place; and Thunderbird's profile lock,
// which says that Thunderbird has the folders open.

#include <sys/types.h>

#include <string>

#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

// Held for the mbox at `path`, open as `fd` (read and write), for as long
// as the object lives:
//   - the dot-lock NAME.lock, created with O_EXCL and holding the taker's
//     process id; one whose process is gone (on this machine) is cleared
//     and taken;
//   - an fcntl write lock on the whole file.
// Throws RuntimeError store::kStoreBusy naming the file while another
// process holds either, and the system's error when the lock file
// cannot be created for another reason. The destructor removes the
// dot-lock and releases the record lock.
class MboxLock {
 public:
  MboxLock(SystemCalls& calls, std::string path, int fd);
  ~MboxLock();
  MboxLock(const MboxLock&) = delete;
  MboxLock& operator=(const MboxLock&) = delete;

 private:
  SystemCalls& calls_;
  std::string path_, dotLock_;
  int fd_;
};

// Whether process `pid` lives on this machine (one that exists but is
// another user's counts).
bool ProcessAlive(pid_t pid);

// The Thunderbird profile that the mbox folder `folder` lies in (the
// nearest folder above it, itself included, that holds "prefs.js" or a
// profile lock), or "" when it lies in none.
std::string ProfileOf(SystemCalls& calls, const std::string& folder);

// Throws RuntimeError store::kStoreBusy, naming the profile, while
// Thunderbird holds the profile `profile`: its "lock" symbolic link names
// a process that is alive (or names none that can be read), or another
// process holds an fcntl lock on ".parentlock" or "parent.lock".
void CheckProfileLock(SystemCalls& calls, const std::string& profile);

}  // namespace fennrow::mbox
