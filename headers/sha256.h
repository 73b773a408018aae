#pragma once
// SHA-256 of bytes added in pieces, by nettle, which uses the processor's
// SHA instructions where it has them: the bodies' prints (body.h) and the
// digests the mbox journals keep.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sha256_ctx;  // nettle's

namespace fennrow::headers {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view bytes);
  // The digest of everything added; the object starts again, empty.
  std::array<uint8_t, 32> Finish();
  // Finish, as 64 lowercase hex digits.
  std::string Hex();

 private:
  std::unique_ptr<sha256_ctx> context_;
};

}  // namespace fennrow::headers
