#pragma once
// An OAuth 2.0 token introspection endpoint (RFC 7662) on a free loopback
// port, for Dovecot's oauth2 passdb in the tests: it answers each POST of
// "token=..." with what it was told of that token, one request per
// connection, on a thread of its own. It knows nothing of any real
// provider and holds no secret but the test's made-up tokens.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loopback_listener.h"

namespace fennrow::testing {

class TokenEndpoint {
 public:
  // What the endpoint says of a token: active for `user` until `expires`
  // (seconds since 1970; in the past for an expired token), then inactive,
  // as a provider's endpoint says. A token it was not told of is inactive.
  struct Grant {
    std::string user;
    int64_t expires = 0;
  };
  // `onRequest`, when given, is called with each token asked about, while
  // the server that asks waits for the answer.
  explicit TokenEndpoint(std::map<std::string, Grant> grants,
                         std::function<void(const std::string& token)> onRequest = nullptr);
  ~TokenEndpoint();
  TokenEndpoint(const TokenEndpoint&) = delete;
  TokenEndpoint& operator=(const TokenEndpoint&) = delete;

  // http://127.0.0.1:PORT/introspect
  std::string Url() const;
  // Requests answered so far.
  int Requests() const { return requests_.load(); }

 private:
  void Serve();
  void Answer(int client);

  std::map<std::string, Grant> grants_;
  std::function<void(const std::string&)> onRequest_;
  LoopbackListener listener_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace fennrow::testing
