#include "platform/posix/ring.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/posix/system_reason.h"

namespace fennrow::platform::posix {
namespace {

bool Supports(int fd, std::initializer_list<unsigned> operations) {
  // The probe lists every operation the kernel knows, up to 256.
  constexpr unsigned kOperations = 256;
  std::vector<unsigned char> room(sizeof(io_uring_probe) + kOperations * sizeof(io_uring_probe_op));
  auto* probe = reinterpret_cast<io_uring_probe*>(room.data());
  if (::syscall(__NR_io_uring_register, fd, IORING_REGISTER_PROBE, probe, kOperations) != 0) return false;
  return std::all_of(operations.begin(), operations.end(), [&](unsigned operation) {
    return operation < probe->ops_len && (probe->ops[operation].flags & IO_URING_OP_SUPPORTED) != 0;
  });
}

void* Map(int fd, size_t size, off_t what) {
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, what);
  return at == MAP_FAILED ? nullptr : at;
}

template <typename T>
T* At(void* ring, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(ring) + offset);
}

}  // namespace

std::unique_ptr<Ring> Ring::Make() {
  io_uring_params params{};
  int fd = -1;
  // Completions handled only when this thread asks for them, which it does
  // whenever it waits (Linux 6.1); else at its next system call (5.19).
  for (const unsigned flags :
       {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, unsigned{IORING_SETUP_COOP_TASKRUN}, 0u}) {
    params = io_uring_params{};
    params.flags = flags;
    fd = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &params));
    if (fd >= 0 || errno != EINVAL) break;
  }
  if (fd < 0) return nullptr;
  FileDescriptor owned(fd);
  std::unique_ptr<Ring> ring(new Ring());
  ring->fd_ = std::move(owned);
  // Reads at the file's offset (5.6), as a read on its own would.
  if ((params.features & IORING_FEAT_RW_CUR_POS) == 0 || !Supports(fd, {IORING_OP_OPENAT, IORING_OP_READ})) {
    return nullptr;
  }

  ring->sqRingSize_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring->cqRingSize_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool oneMapping = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (oneMapping) ring->sqRingSize_ = ring->cqRingSize_ = std::max(ring->sqRingSize_, ring->cqRingSize_);
  ring->sqRing_ = Map(fd, ring->sqRingSize_, IORING_OFF_SQ_RING);
  if (!ring->sqRing_) return nullptr;
  ring->cqRing_ = oneMapping ? ring->sqRing_ : Map(fd, ring->cqRingSize_, IORING_OFF_CQ_RING);
  if (!ring->cqRing_) return nullptr;
  ring->sqesSize_ = params.sq_entries * sizeof(io_uring_sqe);
  ring->sqes_ = static_cast<io_uring_sqe*>(Map(fd, ring->sqesSize_, IORING_OFF_SQES));
  if (!ring->sqes_) return nullptr;

  ring->sqHead_ = At<unsigned>(ring->sqRing_, params.sq_off.head);
  ring->sqTail_ = At<unsigned>(ring->sqRing_, params.sq_off.tail);
  ring->sqMask_ = At<unsigned>(ring->sqRing_, params.sq_off.ring_mask);
  ring->sqArray_ = At<unsigned>(ring->sqRing_, params.sq_off.array);
  ring->cqHead_ = At<unsigned>(ring->cqRing_, params.cq_off.head);
  ring->cqTail_ = At<unsigned>(ring->cqRing_, params.cq_off.tail);
  ring->cqMask_ = At<unsigned>(ring->cqRing_, params.cq_off.ring_mask);
  ring->cqes_ = At<io_uring_cqe>(ring->cqRing_, params.cq_off.cqes);
  // Entries are handed over in the order they are filled: the kernel's
  // index of each slot is the slot itself.
  for (unsigned i = 0; i < params.sq_entries; ++i) ring->sqArray_[i] = i;
  ring->tail_ = *ring->sqTail_;
  return ring;
}

Ring::~Ring() {
  if (sqes_) ::munmap(sqes_, sqesSize_);
  if (cqRing_ && cqRing_ != sqRing_) ::munmap(cqRing_, cqRingSize_);
  if (sqRing_) ::munmap(sqRing_, sqRingSize_);
}

io_uring_sqe& Ring::Add(uint64_t tag, uint8_t operation, int fd, const void* address) {
  if (waiting_ == kEntries) {
    std::fputs("fennrow: more calls put in a ring than it holds\n", stderr);
    std::abort();
  }
  io_uring_sqe& entry = sqes_[tail_ & *sqMask_];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = operation;
  entry.fd = fd;
  entry.addr = reinterpret_cast<uintptr_t>(address);
  entry.user_data = tag;
  ++tail_;
  ++waiting_;
  return entry;
}

void Ring::Enter(unsigned completions) {
  const unsigned untaken = tail_ - __atomic_load_n(sqHead_, __ATOMIC_ACQUIRE);
  if (::syscall(__NR_io_uring_enter, fd_.get(), untaken, completions, IORING_ENTER_GETEVENTS, nullptr, 0) >= 0) return;
  // A signal, or the kernel short of memory for a moment: the caller reaps
  // what has completed and asks again.
  if (errno == EINTR || errno == EAGAIN || errno == EBUSY) return;
  // Anything else is a fault of this code. The kernel may still write into
  // the buffers of the calls in flight, so no unwinding can be safe.
  std::fprintf(stderr, "fennrow: %s\n", SystemReason("io_uring_enter", errno).c_str());
  std::abort();
}

}  // namespace fennrow::platform::posix
