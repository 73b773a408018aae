#pragma once
// What the command-line tool's stores read of a mail beyond Outlook's
// object model, for its matching by Message-ID: the Message-ID of each mail
// item, read with its header, and the bodies of the few that share one.
// Outlook's adapters have no such interface; the add-in never asks for it.
//
// A store implements it beside its host::Application; the positions are
// those of a sorted collection of that store (Items::Sort), unchanged by
// any move since. Errors are RuntimeError, as everywhere in host/.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace fennrow::host {

// A body as the matching compares it: two bodies agree when their digests
// are equal (the digest of their normal form, headers/body.h); `size` is
// what the body holds as read, for the user to see.
struct BodyPrint {
  bool read = false;  // false: the body could not be read, and agrees with none
  uint64_t size = 0;
  std::array<uint8_t, 32> digest{};
};

class MessageContents {
 public:
  virtual ~MessageContents() = default;
  // The Message-ID of the mail item at `index` of `items`, as the header
  // layer reads it (without angle brackets, blanks and comments); empty
  // when it has none or one that cannot be read. A view valid as long as
  // `items` is not sorted again. Throws for a collection of another store
  // and for a position that holds no mail item.
  virtual std::string_view MessageId(Items& items, int32_t index) = 0;
  // The bodies of the mail items at `indexes` of `items`, one print each,
  // in that order: read together, so that a store can fetch them in one
  // request. A body that cannot be read has `read` false; a failure of the
  // whole request throws.
  virtual std::vector<BodyPrint> ReadBodies(Items& items, const std::vector<int32_t>& indexes) = 0;
};

}  // namespace fennrow::host
