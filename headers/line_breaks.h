#pragma once
// Scanning a header block: its line breaks, found one after another, runs
// of printable ASCII (the names of its fields, encoded-words), and its
// first 8-bit byte.
//
// A header line is some 40 bytes long, and a call to memchr per line
// spends more on starting up than on searching. LineBreaks reads the block
// 64 bytes at a time into a mask of its '\n' bytes and hands out the
// breaks from the mask, so that the next line's break is usually a bit
// already known.

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fennrow::headers {

namespace detail {

// The position of the first byte at or after `from` for which `stops`
// holds; the size of the text when there is none. `marks16` gives a mask
// of the bytes of the 16 at a position for which it holds, one bit each.
template <typename Marks16, typename Stops>
size_t FirstMarked(std::string_view text, size_t from, Marks16 marks16, Stops stops) {
  size_t n = from;
#if defined(__SSE2__)
  for (; n + 16 <= text.size(); n += 16) {
    if (const unsigned mask = marks16(n)) return n + static_cast<size_t>(__builtin_ctz(mask));
  }
  // The last bytes, from the 16 that end the text, those before `n` left
  // out: an encoded-word mostly ends its field, and would be read a byte
  // at a time here.
  if (n < text.size() && text.size() >= 16) {
    const size_t last = text.size() - 16;
    const unsigned mask = marks16(last) >> (n - last);
    return mask ? n + static_cast<size_t>(__builtin_ctz(mask)) : text.size();
  }
#else
  (void)marks16;
#endif
  while (n < text.size() && !stops(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

#if defined(__SSE2__)
inline __m128i Load16(std::string_view text, size_t at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
}
#endif

}  // namespace detail

// The position of the first byte at or after `from` that is no printable
// ASCII (a control, a blank, DEL or 8-bit) or is `stop`; the size of the
// text when there is none.
inline size_t FirstNonPrintableOr(std::string_view text, size_t from, char stop) {
  const auto stops = [stop](unsigned char b) { return b < 33 || b > 126 || b == static_cast<unsigned char>(stop); };
#if defined(__SSE2__)
  // Signed, an 8-bit byte is below '!'.
  const __m128i bang = _mm_set1_epi8('!'), del = _mm_set1_epi8(0x7F), extra = _mm_set1_epi8(stop);
  const auto marks16 = [&](size_t at) {
    const __m128i bytes = detail::Load16(text, at);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmplt_epi8(bytes, bang), _mm_or_si128(_mm_cmpeq_epi8(bytes, del), _mm_cmpeq_epi8(bytes, extra)))));
  };
#else
  const auto marks16 = [](size_t) { return 0u; };
#endif
  return detail::FirstMarked(text, from, marks16, stops);
}

// The position of the first 8-bit byte of `text` or of `stop`; the size of
// the text when there is none.
inline size_t FirstEightBitOr(std::string_view text, char stop) {
  const auto stops = [stop](unsigned char b) { return b >= 0x80 || b == static_cast<unsigned char>(stop); };
#if defined(__SSE2__)
  const __m128i extra = _mm_set1_epi8(stop);
  const auto marks16 = [&](size_t at) {
    const __m128i bytes = detail::Load16(text, at);
    return static_cast<unsigned>(_mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, extra)));
  };
#else
  const auto marks16 = [](size_t) { return 0u; };
#endif
  return detail::FirstMarked(text, 0, marks16, stops);
}

class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text) : text_(text) {}

  // The position of the first '\n' at or after `from`, or npos. Cheapest
  // when `from` is just past the break found last.
  size_t Find(size_t from) {
    if (from >= text_.size()) return std::string_view::npos;
    const size_t chunk = from & ~size_t{63};
    if (chunk != chunk_) Load(chunk);
    uint64_t mask = mask_ & (~uint64_t{0} << (from - chunk_));
    while (mask == 0) {
      if (chunk_ + 64 >= text_.size()) return std::string_view::npos;
      Load(chunk_ + 64);
      mask = mask_;
    }
    return chunk_ + static_cast<size_t>(__builtin_ctzll(mask));
  }

 private:
  // Holds the '\n' bytes of the 64 (or fewer, at the end) bytes at
  // `chunk` in `mask_`, one bit each, the first byte in the lowest bit.
  void Load(size_t chunk) {
    chunk_ = chunk;
    const char* p = text_.data() + chunk;
    const size_t n = text_.size() - chunk;
    uint64_t mask = 0;
#if defined(__SSE2__)
    if (n >= 64) {
      // Written out: a header line is shorter than a chunk, so that nearly
      // every line loads one, and a loop's steps would cost as much as the
      // comparisons.
      const __m128i newline = _mm_set1_epi8('\n');
      const auto breaks = [&](int i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)))};
      };
      mask_ = breaks(0) | breaks(1) << 16 | breaks(2) << 32 | breaks(3) << 48;
      return;
    }
#endif
    for (size_t i = 0; i < n && i < 64; ++i) mask |= uint64_t{p[i] == '\n'} << i;
    mask_ = mask;
  }

  std::string_view text_;
  size_t chunk_ = std::string_view::npos;  // the chunk whose mask `mask_` holds
  uint64_t mask_ = 0;
};

}  // namespace fennrow::headers
