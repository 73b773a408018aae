#include "store/errors.h"

#include <cstring>

#include "platform/posix/utf8.h"

namespace fennrow::store {

using platform::posix::Utf8ToUtf16;

std::u16string Quoted(std::string_view path) { return u"\"" + Utf8ToUtf16(path) + u"\""; }

RuntimeError SystemError(std::u16string_view what, std::string_view path, int error) {
  // strerrordesc_np: thread-safe and never translated, unlike strerror.
  const char* text = strerrordesc_np(error);
  std::u16string description(what);
  description += u" ";
  description += Quoted(path);
  description += u": ";
  description += text ? Utf8ToUtf16(text) : u"error " + Utf8ToUtf16(std::to_string(error));
  return StoreError(std::move(description));
}

}  // namespace fennrow::store
