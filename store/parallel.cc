#include "store/parallel.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace fennrow::store {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void RunTogether(size_t count, const std::function<void(size_t)>& task) {
  std::vector<std::thread> threads;
  size_t next = 0;
  for (; next + 1 < count; ++next) {
    try {
      threads.emplace_back(task, next);
    } catch (const std::system_error&) {
      break;  // this thread takes the rest
    }
  }
  for (; next < count; ++next) task(next);
  for (std::thread& t : threads) t.join();
}

}  // namespace fennrow::store
