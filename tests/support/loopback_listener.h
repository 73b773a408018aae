#pragma once
// A TCP socket listening on a free port of 127.0.0.1 for the test servers
// that run on threads of their own (the cutting relay, the token
// endpoint), with a pipe that ends every wait on it.

#include <cstdint>

namespace fennrow::testing {

class LoopbackListener {
 public:
  // Throws std::runtime_error naming `what` when it cannot listen.
  explicit LoopbackListener(const char* what);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }
  // The next connection (close-on-exec), waited for; -1 once Stop() was
  // called.
  int Accept();
  // Ends the waits of Accept and of everyone polling StopFd(), for good.
  void Stop();
  // Readable once Stop() was called.
  int StopFd() const { return stop_[0]; }

 private:
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
};

}  // namespace fennrow::testing
