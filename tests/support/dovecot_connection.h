#pragma once
// What imap::Session needs to sign in to a test's Dovecot server as its
// user, over implicit TLS with the server's own certificate: for the tests
// and the benchmark that talk to the server without the binary.

#include <string>

#include "imap/session.h"
#include "tests/support/dovecot_server.h"

namespace fennrow::testing {

// For a server started with the default password.
inline imap::ConnectOptions ConnectionTo(const DovecotServer& server) {
  imap::ConnectOptions options;
  options.account.implicitTls = true;
  options.account.user = "alice";
  options.account.host = "127.0.0.1";
  options.account.port = server.ImapsPort();
  options.caFile = server.CaFile().string();
  options.password = [] { return DovecotOptions().password; };
  return options;
}

}  // namespace fennrow::testing
