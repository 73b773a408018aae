#pragma once
// A small io_uring of one thread: calls put in together and waited for
// together, at the cost of one system call for all of them. Used by the
// real system calls to open and read the files of a group at once.

#include <linux/io_uring.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/posix/file_descriptor.h"

namespace fennrow::platform::posix {

class Ring {
 public:
  // The most calls put in at a time.
  static constexpr unsigned kEntries = 16;

  // A ring, or nothing where the system has none to give (before Linux
  // 5.6, in a sandbox that refuses it, with io_uring disabled, out of
  // locked memory) or lacks the opening and reading calls.
  static std::unique_ptr<Ring> Make();
  ~Ring();
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // The next call's entry: `operation` on `fd` and `address`, the rest
  // zeroed, with `tag` for its completion. At most kEntries before Run.
  io_uring_sqe& Add(uint64_t tag, uint8_t operation, int fd, const void* address);
  // Puts in the calls added since the last Run and waits until each has
  // completed: `done(tag, result)` for each, in the order they complete
  // (result: what the call returns, or -errno; `done` must not throw).
  // The ring is empty again afterwards.
  template <typename Done>
  void Run(const Done& done) {
    __atomic_store_n(sqTail_, tail_, __ATOMIC_RELEASE);
    const unsigned mask = *cqMask_;
    unsigned head = *cqHead_;
    while (waiting_ > 0) {
      Enter(waiting_);
      for (const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE); head != tail; ++head, --waiting_) {
        const io_uring_cqe& completion = cqes_[head & mask];
        done(completion.user_data, completion.res);
      }
      __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    }
  }

 private:
  Ring() = default;
  // io_uring_enter: hands the kernel the entries it has not taken yet and
  // waits for up to `completions` of them (less when a signal came).
  void Enter(unsigned completions);

  FileDescriptor fd_;
  void* sqRing_ = nullptr;
  size_t sqRingSize_ = 0;
  void* cqRing_ = nullptr;  // sqRing_ where the two share one mapping
  size_t cqRingSize_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqesSize_ = 0;
  unsigned* sqHead_ = nullptr;
  unsigned* sqTail_ = nullptr;
  unsigned* sqMask_ = nullptr;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned* cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
  unsigned tail_ = 0;     // of the entries added; the kernel's from Run on
  unsigned waiting_ = 0;  // completions to come
};

}  // namespace fennrow::platform::posix
