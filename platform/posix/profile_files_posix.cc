#include "platform/posix/profile_files_posix.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/utf8.h"

namespace fennrow::platform::posix {
namespace {

int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EFBIG:
      return kErrorFileTooLarge;
    default:
      return 29;  // ERROR_WRITE_FAULT
  }
}

bool HasLineBreak(std::string_view text) {
  // Only up to the NUL: that is where the platform's texts end.
  text = text.substr(0, text.find('\0'));
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Writes content to a new file beside target and renames it over target.
// Returns 0 or the error code; on failure target is untouched and the
// temporary file is gone.
uint32_t ReplaceFile(const FileCalls& calls, const std::filesystem::path& target,
                     std::string_view content, const struct stat* existing) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  static unsigned counter = 0;
  std::string temp;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = (folder / ("." + target.filename().string() + ".fennrow-" +
                      std::to_string(::getpid()) + "-" + std::to_string(++counter)))
               .string();
    fd = FileDescriptor(calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return ErrorFromErrno(errno);
  }
  if (!fd.valid()) return ErrorFromErrno(EEXIST);

  uint32_t error = 0;
  if (existing != nullptr) {
    // Keep the file's permissions and owner; only root may give it back to
    // another owner, and a file that stays ours is no loss.
    if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) error = ErrorFromErrno(errno);
    if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) { /* kept as ours */ }
  }
  for (size_t done = 0; error == 0 && done < content.size();) {
    const ssize_t n = calls.write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = ErrorFromErrno(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0 && calls.fsync(fd.get()) != 0) error = ErrorFromErrno(errno);
  if (fd.Close() != 0 && error == 0) error = ErrorFromErrno(errno);
  if (error == 0 && calls.rename(temp.c_str(), target.c_str()) != 0) error = ErrorFromErrno(errno);
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself lasts once the folder is on disk too.
  const FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) ::fsync(folder_fd.get());
  return 0;
}

}  // namespace

FileCalls SystemFileCalls() { return {SystemOpen, ::write, ::fsync, ::rename}; }

std::filesystem::path PosixProfileFiles::ToPath(const std::string& file) const {
  // The core writes paths in the Windows form (a folder completed with a
  // backslash, then the file name); a backslash separates folders here as
  // it does under Wine.
  std::string path = Utf16ToUtf8(code_page_.ToUnicode(file.c_str()));
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::filesystem::path(path);
}

uint32_t PosixProfileFiles::GetString(const std::string& section, const std::string& key,
                                      const std::string& default_value, std::span<char> buffer,
                                      const std::string& file) {
  try {
    return ini::GetString(ToPath(file), section.c_str(), key.c_str(), default_value.c_str(),
                          buffer, &last_error_);
  } catch (const std::bad_alloc&) {
    last_error_ = kErrorNotEnoughMemory;
    return ini::CopyToBuffer({}, buffer);
  }
}

bool PosixProfileFiles::WriteString(const std::string& section, const std::string& key,
                                    const std::string& value, const std::string& file) {
  try {
    last_error_ = Write(section, key, value, file);
  } catch (const std::bad_alloc&) {
    last_error_ = kErrorNotEnoughMemory;
  } catch (const std::filesystem::filesystem_error& e) {
    last_error_ = ErrorFromErrno(e.code().value());
  }
  return last_error_ == 0;
}

uint32_t PosixProfileFiles::Write(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& file) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    return kErrorInvalidParameter;
  }
  std::filesystem::path target = ToPath(file);
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) return ErrorFromErrno(ec.value());
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return ErrorFromErrno(errno);
  std::string content;
  if (exists) {
    if (!S_ISREG(existing.st_mode)) return kErrorAccessDenied;
    if ((existing.st_mode & 0222) == 0) return kErrorAccessDenied;
    ini::Loaded loaded = ini::LoadFile(target);
    if (loaded.error != 0) return loaded.error;
    content = std::move(loaded.content);
  }
  const std::optional<std::string> updated = ini::SetValue(content, section, key, value);
  if (!updated) return kErrorInvalidParameter;
  if (updated->size() > ini::kMaxFileSize) return kErrorFileTooLarge;
  if (exists && *updated == content) return 0;
  return ReplaceFile(calls_, target, *updated, exists ? &existing : nullptr);
}

}  // namespace fennrow::platform::posix
