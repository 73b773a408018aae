#include "imap/oauth2.h"

#include <algorithm>

namespace fennrow::imap {

bool IsBearerToken(std::string_view token) {
  const size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(end + 1), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/';
  });
}

std::string OAuthBearerMessage(std::string_view user, std::string_view host, uint16_t port, std::string_view token) {
  std::string message = "n,a=";
  for (char c : user) {
    if (c == ',') {
      message += "=2C";
    } else if (c == '=') {
      message += "=3D";
    } else {
      message += c;
    }
  }
  message += ",\x01host=";
  message += host;
  message += "\x01port=" + std::to_string(port) + "\x01" + "auth=Bearer ";
  message += token;
  message += "\x01\x01";
  return message;
}

std::string XOAuth2Message(std::string_view user, std::string_view token) {
  std::string message = "user=";
  message += user;
  message += "\x01" "auth=Bearer ";
  message += token;
  message += "\x01\x01";
  return message;
}

std::string ErrorStatus(std::string_view json) {
  constexpr std::string_view key = "\"status\"";
  const size_t at = json.find(key);
  if (at == std::string_view::npos) return {};
  size_t i = json.find_first_not_of(" \t\r\n", at + key.size());
  if (i == std::string_view::npos || json[i] != ':') return {};
  i = json.find_first_not_of(" \t\r\n", i + 1);
  if (i == std::string_view::npos) return {};
  std::string status;
  // A string, or a number as some servers write an HTTP status.
  const bool quoted = json[i] == '"';
  for (size_t k = quoted ? i + 1 : i; k < json.size() && status.size() < 100; ++k) {
    const char c = json[k];
    if (quoted ? c == '"' : (c == ',' || c == '}' || c == ' ')) break;
    // An escaped character stands for itself ("\u..." keeps its digits).
    if (c == '\\' && quoted && ++k == json.size()) break;
    if (json[k] >= 0x20 && json[k] < 0x7F) status += json[k];
  }
  return status;
}

}  // namespace fennrow::imap
