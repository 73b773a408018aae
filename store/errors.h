#pragma once
// The errors every store raises. Their numbers are HRESULTs, as a store's
// errors are in Outlook; their descriptions say what failed and name the
// file, folder or mailbox.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace fennrow::store {

// A file or folder operation failed (E_FAIL).
inline constexpr int32_t kStoreFailure = static_cast<int32_t>(0x80004005u);
// An argument the store does not accept: a name space, a folder kind, a
// sort order, a move destination (E_INVALIDARG).
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
// Another run holds the store (HRESULT of ERROR_BUSY).
inline constexpr int32_t kStoreBusy = static_cast<int32_t>(0x800700AAu);
// A position outside a collection (DISP_E_BADINDEX).
inline constexpr int32_t kBadIndex = static_cast<int32_t>(0x8002000Bu);

// `path` in double quotes, as UTF-16 (bytes that are no UTF-8 become U+FFFD).
std::u16string Quoted(std::string_view path);

inline RuntimeError StoreError(std::u16string description) { return {kStoreFailure, std::move(description)}; }

// "<what> "<path>": <the system's text for `error`>", e.g.
// cannot read the message file "/m/cur/1": Permission denied
RuntimeError SystemError(std::u16string_view what, std::string_view path, int error);

}  // namespace fennrow::store
