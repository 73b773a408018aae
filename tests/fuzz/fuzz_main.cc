// The libFuzzer entry point of a program built from one target.

#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const fennrow::fuzz::Target& target : fennrow::fuzz::Targets()) target.run(data, size);
  return 0;
}
