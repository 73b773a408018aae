#pragma once
// ASCII text helpers for every character width: the blank and white-space
// tests, lower-casing and comparison regardless of ASCII letter case. Only
// ASCII letters have a case here; every other code unit stays as it is.

#include <string_view>

namespace fennrow::ascii {

// Space or horizontal tab: the blanks of mail header folding.
template <typename Char>
constexpr bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

// Space, tab, line feed, vertical tab, form feed, carriage return.
template <typename Char>
constexpr bool IsSpace(Char c) {
  return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

template <typename Char>
constexpr Char ToLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr Char ToUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

namespace detail {
template <typename Char>
constexpr bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}
}  // namespace detail

// Equal but for the case of ASCII letters.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return detail::EqualsIgnoringCase(a, b); }
constexpr bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return detail::EqualsIgnoringCase(a, b);
}

}  // namespace fennrow::ascii
