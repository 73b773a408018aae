#pragma once
// Shared pieces of the conversion tables: readable Variants in failure
// messages, and the row check that an input was left as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "util/convert.h"
#include "util/variant.h"

namespace fennrow {

inline std::string Utf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "Double 2.5", "String \"abc\"", "Currency 1.2345" ...
inline std::string Describe(const Variant& v) {
  std::string out = KindName(v.Kind());
  char buf[64];
  switch (v.Kind()) {
    case VariantKind::Empty:
    case VariantKind::Null:
      return out;
    case VariantKind::Single:
      std::snprintf(buf, sizeof buf, " %.9g", static_cast<double>(v.AsSingle()));
      return out + buf;
    case VariantKind::Double:
      std::snprintf(buf, sizeof buf, " %.17g", v.AsDouble());
      return out + buf;
    case VariantKind::Date:
      std::snprintf(buf, sizeof buf, " %.17g", v.AsDate());
      return out + buf;
    case VariantKind::Error:
      std::snprintf(buf, sizeof buf, " 0x%08X", static_cast<unsigned>(v.AsError()));
      return out + buf;
    case VariantKind::Object:
      return out + (v.AsObject() ? " (object)" : " Nothing");
    case VariantKind::String:
      return out + " \"" + Utf8(v.AsString()) + "\"";
    default:
      return out + " " + Utf8(TextForm(v));
  }
}

inline void PrintTo(const Variant& v, std::ostream* os) { *os << Describe(v); }

}  // namespace fennrow

// The trace of one table row: its source line and its input.
#define TRACE_ROW(row) SCOPED_TRACE(::testing::Message() << "row at line " << (row).line << ": " \
                                                         << ::fennrow::Describe((row).input))

