#pragma once
// Work of the store's own that several processors share: the processors
// the process may use and tasks run on them together (store/parallel.h),
// and a descriptor table for each reading thread.

#include "store/parallel.h"

namespace fennrow::maildir {

using store::RunTogether;
using store::UsableProcessors;

// Gives the calling thread a descriptor table of its own, a copy of the
// process's, where the system allows it (else it keeps the shared one).
// Every open and close takes the lock of the table it works on: threads
// that open a file each for thousands of messages, sharing one table,
// spend a good part of their time waiting for that lock. The thread's
// copies keep the process's files open until it ends, and what it opens
// afterwards no other thread can use: for threads that open, read and
// close their own files only.
void UseOwnDescriptorTable();

}  // namespace fennrow::maildir
