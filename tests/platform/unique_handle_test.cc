// The owners of Win32 handles: each handle freed once, by its own function,
// and the invalid value of its kind meaning "nothing held".

#include "platform/win32/unique_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

#include "tests/platform/layer.h"

namespace fennrow::platform::win32 {
namespace {

int closed = 0;
void CountClose(int) { ++closed; }

TEST(UniqueHandle, ClosesOnceWhateverTheMoves) {
  using counted = unique_handle<int, &CountClose>;
  closed = 0;
  {
    counted a(5);
    counted b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 5);
    counted c(7);
    c = std::move(b);  // closes 7
    EXPECT_EQ(closed, 1);
    *c.put() = 9;  // closes 5
    EXPECT_EQ(closed, 2);
    int kept = c.release();
    EXPECT_EQ(kept, 9);
  }
  EXPECT_EQ(closed, 2);  // released, never closed

  // The registry key owner with the real RegCloseKey.
  unique_hkey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_TRUE(key);
  HKEY raw = key.get();
  key.reset();
  EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);  // already closed
}

struct MinusOne {
  static int value() noexcept { return -1; }
};

TEST(UniqueHandle, TheInvalidValueOfItsKindIsTheEmptyState) {
  using counted = unique_handle<int, &CountClose, MinusOne>;
  closed = 0;
  {
    counted empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), -1);
    counted zero(0);  // a real handle of this kind
    EXPECT_TRUE(zero);
    EXPECT_EQ(zero.release(), 0);
    EXPECT_EQ(zero.get(), -1);
    counted held(0);
    held.reset(-1);
    EXPECT_EQ(closed, 1);
    *held.put() = -1;
  }
  EXPECT_EQ(closed, 1);
}

TEST(UniqueHandle, AFileIsClosedWhenItsOwnerGoes) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "held.txt";
  testing::WriteAll(file, "x");
  const auto open = [&] {
    return unique_file_handle(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  unique_file_handle held = open();
  ASSERT_TRUE(held);
  unique_file_handle refused = open();  // no sharing while held
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.get(), INVALID_HANDLE_VALUE);
  held.reset();
  EXPECT_TRUE(open());
}

// A device context is freed only as it was made: one from GetDC needs its
// window for ReleaseDC, and neither owner takes the other's handle.
static_assert(!std::is_constructible_v<unique_window_dc, HDC>);
static_assert(!std::is_constructible_v<unique_memory_dc, window_dc>);
static_assert(!std::is_constructible_v<unique_hfont, HICON>);

}  // namespace
}  // namespace fennrow::platform::win32
