#include "headers/message_id.h"

#include <gmime/gmime.h>

#include "headers/address.h"
#include "headers/field_decoder.h"
#include "headers/fields.h"

namespace fennrow::headers {

std::optional<std::string_view> FastMessageId(std::string_view raw) {
  const std::string_view value = TrimBlanks(raw);
  if (value.size() < 2 || value.front() != '<' || value.back() != '>') return std::nullopt;
  const std::string_view id = value.substr(1, value.size() - 2);
  if (!IsPlainAddress(id)) return std::nullopt;
  return id;
}

std::string LibraryMessageId(std::string_view raw) {
  InitGMime();
  // GMime reads a C string; a field's value holds no NUL (a header block
  // with one is no mail).
  const std::string text(raw);
  const GText id(g_mime_utils_decode_message_id(text.c_str()));
  return id ? std::string(id.get()) : std::string();
}

}  // namespace fennrow::headers
