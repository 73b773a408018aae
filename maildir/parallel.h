#pragma once
// Work of the store's own that several processors share: the processors
// the process may use, and tasks run on them together.

#include <cstddef>
#include <functional>

namespace fennrow::maildir {

// The processors this process may run on (taskset and cgroups narrow them),
// which the machine's count overstates.
unsigned UsableProcessors();

// Gives the calling thread a descriptor table of its own, a copy of the
// process's, where the system allows it (else it keeps the shared one).
// Every open and close takes the lock of the table it works on: threads
// that open a file each for thousands of messages, sharing one table,
// spend a good part of their time waiting for that lock. The thread's
// copies keep the process's files open until it ends, and what it opens
// afterwards no other thread can use: for threads that open, read and
// close their own files only.
void UseOwnDescriptorTable();

// Runs task(0) ... task(count - 1), each on a thread of its own but the
// last, which runs on this one; where no thread can be started, the tasks
// left run here too. The tasks must not throw.
void RunTogether(size_t count, const std::function<void(size_t)>& task);

}  // namespace fennrow::maildir
