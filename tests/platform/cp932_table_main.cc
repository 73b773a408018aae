// Writes the Linux layer's code page 932 conversion of every code unit, of
// every single byte and of every two-byte sequence that starts with a byte
// of 0x80 or more, one line each, so that the Windows tests can hold the
// Win32 layer against it under Wine. Built with the host compiler during
// the Windows build.
//
//   E uuuu bb[bb]      code unit uuuu encodes to the bytes
//   D bb[bb] uuuu...   the bytes decode to the code units

#include <cstdio>
#include <string>

#include "platform/posix/code_page_932_posix.h"
#include "tests/platform/hex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  const fennrow::platform::posix::IconvCodePage932 code_page;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const std::string bytes = code_page.FromUnicode(std::u16string(1, static_cast<char16_t>(u)));
    std::fprintf(out, "E %04X %s\n", u, fennrow::testing::HexBytes(bytes).c_str());
  }
  auto decode = [&](std::string bytes) {
    std::fprintf(out, "D %s%s\n", fennrow::testing::HexBytes(bytes).c_str(),
                 fennrow::testing::HexUnits(code_page.ToUnicode(bytes)).c_str());
  };
  for (unsigned b = 0; b < 0x100; ++b) decode(std::string(1, static_cast<char>(b)));
  for (unsigned lead = 0x80; lead < 0x100; ++lead) {
    for (unsigned trail = 0; trail < 0x100; ++trail) {
      decode(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
