#pragma once
// A password or an access token on its way: its bytes are wiped when it
// goes, wherever it is left. Room for `capacity` bytes is taken at once, so
// that growing up to it leaves no copy behind in freed memory.

#include <algorithm>
#include <cstddef>
#include <string>

namespace fennrow {

struct Secret {
  explicit Secret(size_t capacity = 0) { text.reserve(capacity); }
  explicit Secret(std::string moved) : text(std::move(moved)) {}
  ~Secret() { Wipe(text); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Overwrites every byte of `s`, in place.
  static void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

  std::string text;
};

}  // namespace fennrow
