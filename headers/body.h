#pragma once
// The text of a message after its header, as the matching by Message-ID
// compares it: two bodies agree when they are equal once line endings are
// normalised, the spaces and tabs at the end of each line removed and the
// blank lines at the end dropped. What is compared is the normal form's
// SHA-256, so that a body is read once, in pieces, and never kept.
//
// The normal form: the body split into lines at each LF; from each line
// the spaces, tabs and CRs at its end removed (so that CRLF and LF are one
// line ending); the lines after the last one that is not empty dropped;
// each line that is left followed by one LF. "a \r\nb\r\n\r\n", "a\nb" and
// "a\nb\n\n" all read "a\nb\n"; a body of blank lines only reads as empty.
// A run of more than 64 KiB of blanks is kept as it stands, which can only
// make two bodies differ that would agree, never the other way round.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "headers/sha256.h"

namespace fennrow::headers {

// Two bodies agree when their digests are equal; their sizes may differ.
struct BodyPrint {
  uint64_t size = 0;                 // bytes of the body as read
  std::array<uint8_t, 32> digest{};  // SHA-256 of its normal form
};

// Reads one body in pieces. Not copyable; one per body.
class BodyNormaliser {
 public:
  BodyNormaliser();
  ~BodyNormaliser();
  BodyNormaliser(const BodyNormaliser&) = delete;
  BodyNormaliser& operator=(const BodyNormaliser&) = delete;

  // The next bytes of the body; pieces may end anywhere, also between a
  // CR and its LF.
  void Add(std::string_view bytes);
  // The print of all the pieces added. Call once.
  BodyPrint Finish();

  // The normal form itself, of a body read whole: what Finish digests.
  static std::string NormalForm(std::string_view body);

 private:
  explicit BodyNormaliser(std::string* text);
  void Emit(std::string_view bytes);
  void Flush();

  std::optional<Sha256> checksum_;    // none while NormalForm collects the form
  std::string* text_ = nullptr;  // where NormalForm collects the form
  std::string out_;              // normal form not yet digested
  std::string blanks_;           // blanks since the last other byte of the line
  uint64_t breaks_ = 0;          // line breaks since the last other byte
  uint64_t size_ = 0;
  bool any_ = false;             // an other byte was emitted
};

// The print of a body read whole.
BodyPrint PrintBody(std::string_view body);

}  // namespace fennrow::headers
