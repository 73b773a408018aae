#pragma once
// The errors the Maildir store raises: those of every store (store/errors.h),
// whose descriptions name the file or folder.

#include "store/errors.h"

namespace fennrow::maildir {

using store::kBadIndex;
using store::kInvalidArgument;
using store::kStoreBusy;
using store::kStoreFailure;
using store::Quoted;
using store::StoreError;
using store::SystemError;

}  // namespace fennrow::maildir
