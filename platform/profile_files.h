#pragma once
// The ANSI initialization-file functions, in the shape of Windows'
// GetPrivateProfileStringA and WritePrivateProfileStringA (the member names
// differ, since <windows.h> makes macros of those). All texts are
// code page 932 bytes; a text ends at its first NUL, as it would in C.
//
// The file format: a section starts with a line "[name]"; its entries are
// lines "key=value" up to the next section line; lines before the first
// section belong to the section with the empty name. Section and key names
// are compared without regard to the case of ASCII letters. Blanks (space,
// tab, vertical tab, form feed, carriage return, line feed and 0x1A) around
// names and values are ignored, a value in matching double or single quotes
// loses them, and there are no comments: a line "; x=1" is the key "; x".
// Of repeated sections or keys the first one counts.

#include <cstdint>
#include <span>
#include <string>

#include "platform/services.h"

namespace fennrow::platform {

// Error codes of the last-error model, as Windows numbers them.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorFileTooLarge = 223;

class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;

  // Copies the value of key in section of file into buffer, or default_value
  // (less its trailing spaces, and read like a value) when the file, the section or the key is
  // missing or the file cannot be read. A text longer than the buffer is cut
  // to buffer.size() - 1 bytes. Returns the number of bytes copied, without
  // the NUL that follows them; an empty buffer receives nothing.
  virtual uint32_t GetString(const std::string& section, const std::string& key,
                             const std::string& default_value, std::span<char> buffer,
                             const std::string& file) = 0;

  // Sets key in section of file to value, creating the file, the section or
  // the key when missing and changing an existing key in place. Returns
  // false when the write is refused; LastError() then tells why, and the
  // file is as it was. A section, key or value holding a line break is
  // refused (invalid parameter): it would write a line of its own. (The
  // Linux writer also refuses any other entry that would not read back as
  // written, such as a key holding '='.)
  virtual bool WriteString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& file) = 0;

  // The error code of the last call that failed, read right after it.
  virtual uint32_t LastError() const = 0;
};

}  // namespace fennrow::platform
