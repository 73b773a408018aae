#pragma once
// The module modSPF of the utility library: every function, whatever part
// of the library it belongs to.

#include "util/spf_convert.h"
#include "util/spf_profile.h"
#include "util/spf_strings.h"
