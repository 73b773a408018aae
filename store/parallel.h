#pragma once
// Work that several processors share: the processors the process may use,
// and tasks run on them together.

#include <cstddef>
#include <functional>

namespace fennrow::store {

// The processors this process may run on (taskset and cgroups narrow them),
// which the machine's count overstates.
unsigned UsableProcessors();

// Runs task(0) ... task(count - 1), each on a thread of its own but the
// last, which runs on this one; where no thread can be started, the tasks
// left run here too. The tasks must not throw.
void RunTogether(size_t count, const std::function<void(size_t)>& task);

}  // namespace fennrow::store
