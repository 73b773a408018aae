#pragma once
// The errors the IMAP store raises: every store's numbers (HRESULTs, as a
// store's errors are in Outlook), with descriptions that name the
// server, the mailbox and what failed.

#include <string>
#include <string_view>

#include "platform/posix/utf8.h"
#include "store/errors.h"
#include "util/error.h"

namespace fennrow::imap {

using store::kBadIndex;
using store::kInvalidArgument;
using store::kStoreFailure;

// A failure described in UTF-8.
inline RuntimeError Failure(std::string_view description) {
  return {kStoreFailure, platform::posix::Utf8ToUtf16(description)};
}

}  // namespace fennrow::imap
