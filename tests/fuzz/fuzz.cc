/*
 * Keeps the process-wide target list and failure handler, and cuts raw input into fields or 16-bit
 * text. Registrars fill the list during static initialization; a failed check reaches the current
 * handler through Fail, which aborts by default.
 */
#include "tests/fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>

namespace fennrow::fuzz {
namespace {

void Abort(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

FailureHandler handler = Abort;

}  // namespace

std::vector<Target>& Targets() {
  // Built on first call, so registrars in other source files can run in any order.
  static std::vector<Target> targets;
  return targets;
}

void SetFailureHandler(FailureHandler h) { handler = h; }

void Fail(const char* condition, const char* file, int line) { handler(condition, file, line); }

std::vector<std::string_view> Fields(const uint8_t* data, size_t size, char separator,
                                     size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const size_t at = rest.find(separator);
    if (at == std::string_view::npos) break;
    fields.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  // With separator ',' and count 3, "a,b,c,d" gives "a", "b", "c,d"; the views point into data.
  fields.push_back(rest);
  while (fields.size() < count) fields.emplace_back();
  return fields;
}

std::u16string Text16(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80 || i + 1 == bytes.size()) {
      text.push_back(static_cast<char16_t>(byte));
    } else {
      const auto next = static_cast<unsigned char>(bytes[++i]);
      // 0xB0 0x42 gives 0x3042; a high byte at the very end stands alone.
      text.push_back(static_cast<char16_t>((byte & 0x7F) << 8 | next));
    }
  }
  return text;
}

}  // namespace fennrow::fuzz
