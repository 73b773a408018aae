#include "imap/account.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "imap/errors.h"
#include "platform/unique_object.h"

namespace fennrow::imap {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text, const char* what) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw Failure(std::string("bad percent escape in the ") + what + " of the IMAP address");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::string Account::Address() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string text = implicitTls ? "imaps://" : "imap://";
  text += user + "@" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return text;
}

bool IsAccountAddress(std::string_view text) {
  return text.substr(0, 7) == "imap://" || text.substr(0, 8) == "imaps://";
}

Account ParseAccountAddress(std::string_view text) {
  Account account;
  std::string_view rest;
  if (text.substr(0, 8) == "imaps://") {
    account.implicitTls = true;
    account.port = 993;
    rest = text.substr(8);
  } else if (text.substr(0, 7) == "imap://") {
    account.implicitTls = false;
    account.port = 143;
    rest = text.substr(7);
  } else {
    throw Failure("an IMAP address starts with imaps:// or imap://");
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash + 1);
    if (path.find('?') != std::string_view::npos || path.find('#') != std::string_view::npos)
      throw Failure("an IMAP address takes no query or fragment");
    account.mailbox = PercentDecoded(path, "mailbox");
  }
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) throw Failure("the IMAP address names no user (imaps://USER@HOST/MAILBOX)");
  std::string_view user = authority.substr(0, at);
  if (user.find(':') != std::string_view::npos)
    throw Failure("a password may not be part of the IMAP address; use ~/.netrc or --password-command");
  account.user = PercentDecoded(user, "user name");
  if (account.user.empty()) throw Failure("the IMAP address names no user (imaps://USER@HOST/MAILBOX)");
  std::string_view hostPort = authority.substr(at + 1);
  std::string_view portText;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) throw Failure("unclosed '[' in the host of the IMAP address");
    account.host = std::string(hostPort.substr(1, close - 1));
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw Failure("unexpected text after the host of the IMAP address");
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    const size_t colon = hostPort.find(':');
    account.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = hostPort.substr(colon + 1);
      hasPort = true;
    }
  }
  if (account.host.empty()) throw Failure("the IMAP address names no host");
  if (account.host.find_first_of("/%@ ") != std::string::npos) throw Failure("bad host in the IMAP address");
  if (hasPort) {
    if (portText.empty()) throw Failure("empty port in the IMAP address");
    uint32_t port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9' || port > 65535) throw Failure("bad port in the IMAP address");
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) throw Failure("bad port in the IMAP address");
    account.port = static_cast<uint16_t>(port);
  }
  return account;
}

bool ResolvesToLoopbackOnly(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  platform::UniqueObject<addrinfo*, &::freeaddrinfo> found;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, found.put()) != 0 || !found) return false;
  bool loopback = true;
  for (const addrinfo* a = found.get(); a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    } else {
      loopback = false;
    }
  }
  return loopback;
}

}  // namespace fennrow::imap
