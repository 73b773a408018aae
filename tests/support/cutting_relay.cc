#include "tests/support/cutting_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace fennrow::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Writes all of `data`; false when the peer is gone.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CuttingRelay::CuttingRelay(uint16_t target) : target_(target), listener_("relay") {
  acceptor_ = std::thread([this] { Accept(); });
}

CuttingRelay::~CuttingRelay() {
  listener_.Stop();
  acceptor_.join();
  for (std::thread& relay : relays_) relay.join();
}

void CuttingRelay::Accept() {
  for (;;) {
    const int client = listener_.Accept();
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(target_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    ++connections_;
    ++open_;
    relays_.emplace_back([this, client, server] { Relay(client, server); });
  }
}

void CuttingRelay::Relay(int client, int server) {
  char buffer[16384];
  for (bool open = true; open;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {listener_.StopFd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) break;
    if (fds[0].revents) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      open = n > 0 && WriteAll(server, buffer, static_cast<size_t>(n));
    }
    if (open && fds[1].revents) {
      const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      size_t pass = static_cast<size_t>(n);
      bool cut = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t before = serverBytes_.load();
        const uint64_t at = cutAt_.load();
        if (at > before && at <= before + pass) {
          pass = static_cast<size_t>(at - before);
          cut = true;
          cutAt_.store(0);
        }
        serverBytes_ += pass;
      }
      open = WriteAll(client, buffer, pass) && !cut;
      if (cut) ++cuts_;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  ::close(server);
  --open_;
}

}  // namespace fennrow::testing
