#pragma once
// Shared pieces of the conversion tables: readable Variants in failure
// messages, and the row check that an input was left as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "util/convert.h"
#include "util/error.h"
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


// An object whose default value is fixed, like a folder object that gives
// its path text.
class ValueObject : public AutomationObject {
 public:
  explicit ValueObject(Variant value) : value_(std::move(value)) {}
  Variant DefaultValue() const override { return value_; }

 private:
  Variant value_;
};

inline Variant ObjectOf(Variant value) { return Variant(std::make_shared<ValueObject>(std::move(value))); }

// An object reference to nothing.
inline Variant Nothing() { return Variant(std::shared_ptr<AutomationObject>()); }

// The trace of one table row: its source line and its input.
#define TRACE_ROW(row) SCOPED_TRACE(::testing::Message() << "row at line " << (row).line << ": " \
                                                         << ::fennrow::Describe((row).input))


// Wine-style conversion rows: {input kind, input, expected kind, expected}
// or {input kind, input, expected error}. The kinds are the factories of
// namespace row_kind, so that a row reads CONV(Double, 2.5, Long, 2).
namespace row_kind {
inline Variant Empty(int) { return Variant::Empty(); }
inline Variant Null(int) { return Variant::Null(); }
inline Variant Boolean(bool v) { return Variant(v); }
inline Variant Integer(int v) { return Variant(static_cast<int16_t>(v)); }
inline Variant Long(int64_t v) { return Variant(static_cast<int32_t>(v)); }
inline Variant Single(double v) { return Variant(static_cast<float>(v)); }
inline Variant Double(double v) { return Variant(v); }
inline Variant Currency(int64_t ten_thousandths) { return Variant::Currency(ten_thousandths); }
inline Variant Decimal(const char16_t* text) { return Variant::Decimal(text); }
inline Variant Date(double serial) { return Variant::Date(serial); }
inline Variant String(const char16_t* text) { return Variant(text); }
inline Variant Error(int64_t code) { return Variant::Error(static_cast<int32_t>(code)); }
}  // namespace row_kind

struct ConvRow {
  Variant input;
  Variant expected;
  int32_t error;  // 0, or the run-time error the conversion raises
  int line;
};

#define CONV(kind, value, expected_kind, expected) \
  ::fennrow::ConvRow { ::fennrow::row_kind::kind(value), ::fennrow::row_kind::expected_kind(expected), 0, __LINE__ }
#define CONV_FAILS(kind, value, error) \
  ::fennrow::ConvRow { ::fennrow::row_kind::kind(value), Variant(), error, __LINE__ }

// Same kind and value; Decimals by value, so that 1.0 (scale 1) is 1.
inline bool SameValue(const Variant& a, const Variant& b) {
  if (a.Kind() == VariantKind::Decimal && b.Kind() == VariantKind::Decimal) {
    return CompareDecimal(a.AsDecimal(), b.AsDecimal()) == 0;
  }
  return a == b;
}

// Runs every row through `convert` (a Variant to a Variant of the target
// kind) and checks its result or its run-time error.
template <size_t N, typename F>
void CheckRows(const ConvRow (&rows)[N], F convert) {
  for (const ConvRow& row : rows) {
    TRACE_ROW(row);
    try {
      Variant result = convert(row.input);
      if (row.error) {
        ADD_FAILURE() << "expected error " << row.error << ", got " << Describe(result);
      } else {
        EXPECT_TRUE(SameValue(result, row.expected))
            << "expected " << Describe(row.expected) << ", got " << Describe(result);
      }
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), row.error) << "raised error " << e.Number();
    }
  }
}

// Row loops of any row type that has `input` and `line`.
template <typename Row, size_t N, typename F>
void ForEachRow(const Row (&rows)[N], F check) {
  for (const Row& row : rows) {
    TRACE_ROW(row);
    check(row);
  }
}

}  // namespace fennrow
