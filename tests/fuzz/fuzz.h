#pragma once
// Fuzz targets: functions that take any bytes and check what must hold for
// every input. Each target runs in two ways:
//   - under libFuzzer (the `fuzz` preset, clang), one program per target,
//     through fuzz_main.cc; a failed check aborts, which libFuzzer reports
//     with the input that caused it;
//   - in the ordinary test programs (replay_test.cc), over the seed corpus
//     and every input that ever failed (regressions/), where a failed check
//     is a test failure.
//
//   FENNROW_FUZZ_TARGET(IniFile) {
//     // data, size: the input
//     FENNROW_FUZZ_CHECK(something that must hold);
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fennrow::fuzz {

struct Target {
  const char* name;
  void (*run)(const uint8_t* data, size_t size);
};

// Every target linked into the program, in the order of registration.
std::vector<Target>& Targets();

struct Registrar {
  Registrar(const char* name, void (*run)(const uint8_t*, size_t)) {
    Targets().push_back({name, run});
  }
};

// What a failed check does: libFuzzer's programs abort, the replay test
// records a failure and goes on.
using FailureHandler = void (*)(const char* condition, const char* file, int line);
void SetFailureHandler(FailureHandler handler);
void Fail(const char* condition, const char* file, int line);

// The input cut into fields at each byte `separator`: at most `count`
// fields, the last one taking the rest; missing fields are empty.
std::vector<std::string_view> Fields(const uint8_t* data, size_t size, char separator,
                                     size_t count);

// The input as 16-bit text: a byte below 0x80 is that character; a byte
// from 0x80 up takes the byte after it as the low half of a code unit
// ((byte & 0x7F) << 8 | next), so that ASCII stays easy to reach and every
// code unit can be reached.
std::u16string Text16(std::string_view bytes);

}  // namespace fennrow::fuzz

#define FENNROW_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::fennrow::fuzz::Fail(#condition, __FILE__, __LINE__))

#define FENNROW_FUZZ_TARGET(name)                                                  \
  static void FuzzTarget_##name(const uint8_t* data, size_t size);                 \
  static const ::fennrow::fuzz::Registrar fuzz_registrar_##name(#name, FuzzTarget_##name); \
  static void FuzzTarget_##name([[maybe_unused]] const uint8_t* data, [[maybe_unused]] size_t size)
