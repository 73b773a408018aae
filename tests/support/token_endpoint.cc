#include "tests/support/token_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace fennrow::testing {
namespace {

// The value of `name` in a form body ("a=1&token=xyz"), percent-decoded.
std::string FormValue(const std::string& body, const std::string& name) {
  size_t at = 0;
  while (at <= body.size()) {
    const size_t end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) {
      std::string value;
      for (size_t i = name.size() + 1; i < pair.size(); ++i) {
        if (pair[i] == '%' && i + 2 < pair.size()) {
          value += static_cast<char>(std::strtol(pair.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          value += pair[i] == '+' ? ' ' : pair[i];
        }
      }
      return value;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

TokenEndpoint::TokenEndpoint(std::map<std::string, Grant> grants, std::function<void(const std::string&)> onRequest)
    : grants_(std::move(grants)), onRequest_(std::move(onRequest)), listener_("token endpoint") {
  thread_ = std::thread([this] { Serve(); });
}

TokenEndpoint::~TokenEndpoint() {
  listener_.Stop();
  thread_.join();
}

std::string TokenEndpoint::Url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/introspect";
}

void TokenEndpoint::Serve() {
  for (int client; (client = listener_.Accept()) >= 0;) {
    Answer(client);
    ::close(client);
  }
}

void TokenEndpoint::Answer(int client) {
  // The request: headers, then as many bytes of body as Content-Length says.
  std::string request;
  size_t bodyAt = std::string::npos, length = 0;
  char buffer[4096];
  while (bodyAt == std::string::npos || request.size() < bodyAt + length) {
    pollfd fd{client, POLLIN, 0};
    if (::poll(&fd, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
    if (bodyAt == std::string::npos) {
      const size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyAt = end + 4;
      for (const char* header : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const size_t at = request.find(header);
        if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 17, nullptr, 10);
      }
    }
  }
  const std::string token = FormValue(request.substr(bodyAt, length), "token");
  ++requests_;
  if (onRequest_) onRequest_(token);
  const auto found = grants_.find(token);
  // An expired token is no longer active (RFC 7662 2.2).
  const bool active = found != grants_.end() && found->second.expires > std::time(nullptr);
  const std::string body = !active
                               ? std::string("{\"active\":false}")
                               : "{\"active\":true,\"username\":\"" + found->second.user +
                                     "\",\"exp\":" + std::to_string(found->second.expires) + "}";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace fennrow::testing
