#include "maildir/parallel.h"

#include <sched.h>

namespace fennrow::maildir {

void UseOwnDescriptorTable() {
  // A sandbox may refuse it; the shared table serves as well, only slower.
  (void)unshare(CLONE_FILES);
}

}  // namespace fennrow::maildir
