#pragma once
// A TCP relay on a free loopback port that passes every connection on to a
// port of 127.0.0.1, byte for byte in both directions, and cuts one of
// them on request at an exact byte of what the server sends: the client
// gets the bytes up to there and then the end of the stream, as when a
// connection drops half-way through a response. It understands nothing of
// what it carries, so TLS goes through it as well as plain text.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace fennrow::testing {

class CuttingRelay {
 public:
  explicit CuttingRelay(uint16_t target);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  uint16_t Port() const { return listener_.Port(); }
  // Bytes passed from the server to the clients so far, over every
  // connection.
  uint64_t ServerBytes() const { return serverBytes_.load(); }
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }
  // Connections not yet closed by either side: a closed one may still have
  // passed on the server's last bytes, so a cut is armed once only the
  // connection it is meant for is open.
  int Open() const { return open_.load(); }
  // The connection that carries server byte number `total` (counted as
  // ServerBytes counts, from 1) delivers it and is then closed both ways.
  // Once only; 0 disarms.
  void CutAt(uint64_t total) { cutAt_.store(total); }
  // How many connections were cut.
  int Cuts() const { return cuts_.load(); }

 private:
  void Accept();
  void Relay(int client, int server);

  uint16_t target_;
  LoopbackListener listener_;  // stopped to end every thread
  std::atomic<uint64_t> serverBytes_{0};
  std::atomic<uint64_t> cutAt_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;  // guards the sharing of ServerBytes between connections
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

}  // namespace fennrow::testing
