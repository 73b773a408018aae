// Opens each dialog with the Win32 forms toolkit and saves a picture of its
// window as DIR/<form>.png, as the screen shows it, and pictures of the
// ribbon button's icon as Windows draws it at 16 and 32 pixels
// (DIR/ribbon-icon-16.png, DIR/ribbon-icon-32.png):
//
//   form_screenshots.exe DIR
//
// tools/screenshots runs it under Wine and Xvfb and keeps the pictures in
// docs/. Exits non-zero when a dialog did not appear or its picture is one
// flat colour.

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dedup/frmOfficeAddIn.h"
#include "options/frmAbout.h"
#include "options/frmOption.h"
#include "platform/services.h"
#include "platform/win32/forms_win32.h"
#include "platform/win32/unique_handle.h"
#include "tests/support/main_dialog_owner.h"
#include "tests/support/memory_host.h"
#include "tests/support/window_driver.h"

namespace fennrow::testing {
namespace {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  PutBig32(png, Crc32(body.data(), body.size()));
}

// An RGB picture as a PNG file, in stored (uncompressed) deflate blocks;
// tools/screenshots recompresses it.
std::vector<uint8_t> Png(int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const auto row = rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3;
    raw.insert(raw.end(), row, row + width * 3);
  }
  std::vector<uint8_t> zlib{0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t size = std::min<size_t>(65535, raw.size() - at);
    zlib.push_back(at + size >= raw.size() ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(size));
    zlib.push_back(static_cast<uint8_t>(size >> 8));
    zlib.push_back(static_cast<uint8_t>(~size));
    zlib.push_back(static_cast<uint8_t>(~size >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(at),
                raw.begin() + static_cast<ptrdiff_t>(at + size));
    if (raw.empty()) break;
  }
  PutBig32(zlib, (b << 16) | a);
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", zlib);
  Chunk(png, "IEND", {});
  return png;
}

// A 32-bit picture of `width` x `height` pixels, top row first, selected
// into a memory DC compatible with the screen for drawing and copying in.
class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width), height_(height), memory_(CreateCompatibleDC(screen_.get().dc)), bitmap_([&] {
          BITMAPINFO info{};
          info.bmiHeader.biSize = sizeof info.bmiHeader;
          info.bmiHeader.biWidth = width;
          info.bmiHeader.biHeight = -height;
          info.bmiHeader.biPlanes = 1;
          info.bmiHeader.biBitCount = 32;
          return CreateDIBSection(screen_.get().dc, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        }()),
        previous_(SelectObject(memory_.get(), bitmap_.get())) {}
  ~Canvas() { SelectObject(memory_.get(), previous_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC Screen() const { return screen_.get().dc; }
  HDC Dc() const { return memory_.get(); }

  // Writes the picture as a PNG file; false when it is of one colour.
  bool Save(const std::string& file) const {
    GdiFlush();
    std::vector<uint8_t> rgb;
    const auto* pixels = static_cast<const uint8_t*>(bits_);
    bool varied = false;
    for (int i = 0; i < width_ * height_; ++i) {
      rgb.insert(rgb.end(), {pixels[i * 4 + 2], pixels[i * 4 + 1], pixels[i * 4]});
      varied = varied || std::memcmp(pixels + i * 4, pixels, 3) != 0;
    }
    const std::vector<uint8_t> png = Png(width_, height_, rgb);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    return varied;
  }

 private:
  const int width_, height_;
  const platform::win32::unique_window_dc screen_ = platform::win32::GetWindowDc(nullptr);
  const platform::win32::unique_memory_dc memory_;
  void* bits_ = nullptr;
  const platform::win32::unique_hbitmap bitmap_;
  const HGDIOBJ previous_;
};

// The window's rectangle as the screen shows it. Returns false for a
// picture of one colour.
bool Shoot(HWND window, const std::string& file) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  const Canvas canvas(width, height);
  BitBlt(canvas.Dc(), 0, 0, width, height, canvas.Screen(), rect.left, rect.top, SRCCOPY);
  return canvas.Save(file);
}

// The add-in's icon drawn by Windows at `size` x `size` pixels on the
// ribbon's white, as the ribbon shows the button's picture small (16) and
// large (32).
bool SaveIcon(int size, const std::string& file) {
  const platform::win32::unique_hicon icon = platform::win32::LoadAddinIcon();
  if (!icon) return false;
  const Canvas canvas(size, size);
  const RECT all{0, 0, size, size};
  FillRect(canvas.Dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const bool drawn = DrawIconEx(canvas.Dc(), 0, 0, icon.get(), size, size, 0, nullptr, DI_NORMAL);
  canvas.Save(file);
  std::printf("%s %s\n", drawn ? "saved" : "FAILED", file.c_str());
  return drawn;
}

// Shows a dialog with `show`, photographs the window captioned `caption`
// once it is painted, and closes it by its close box.
bool Photograph(const std::function<void()>& show, const std::wstring& caption, const std::string& file) {
  bool ok = false;
  std::thread photographer([&] {
    HWND window = WaitForWindow(caption);
    if (window == nullptr) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                                               RDW_UPDATENOW);
    Sleep(300);  // the X server shows what was drawn
    ok = Shoot(window, file);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  show();
  photographer.join();
  std::printf("%s %s\n", ok ? "saved" : "FAILED", file.c_str());
  return ok;
}

int Run(const std::string& folder) {
  platform::InstallSystemServices();
  platform::win32::InstallForms();
  bool ok = true;
  {
    MemoryStore store;
    dedup::frmOfficeAddIn main;
    TestOwner owner(main, store.Application());
    ok &= Photograph([&] { owner.Show(); }, L"Outlook重複メール削除アドイン", folder + "\\frmOfficeAddIn.png");
  }
  {
    options::frmOption option;
    ok &= Photograph([&] { option.Show(); }, L"オプション", folder + "\\frmOption.png");
  }
  {
    options::frmAbout about;
    ok &= Photograph([&] { about.Show(); }, L"Fennrow のバージョン情報", folder + "\\frmAbout.png");
  }
  for (int size : {16, 32}) {
    ok &= SaveIcon(size, folder + "\\ribbon-icon-" + std::to_string(size) + ".png");
  }
  platform::win32::UninstallForms();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace fennrow::testing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: form_screenshots DIR\n");
    return 2;
  }
  return fennrow::testing::Run(argv[1]);
}
