#include "platform/posix/own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fennrow::platform::posix {

OwnFile OpenOwnFile(SystemCalls& calls, const std::string& path, mode_t forbidden, off_t maxSize) {
  OwnFile file;
  file.fd = OpenFile(calls, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  const auto refuse = [&](OwnFileProblem problem) {
    file.problem = problem;
    file.fd.Reset();
    return std::move(file);
  };
  if (!file.fd.valid()) {
    file.error = errno;
    return refuse(OwnFileProblem::CannotOpen);
  }
  if (calls.Fstat(file.fd.get(), &file.status) != 0) {
    file.error = errno;
    return refuse(OwnFileProblem::CannotExamine);
  }
  if (!S_ISREG(file.status.st_mode)) return refuse(OwnFileProblem::NotRegular);
  if (file.status.st_uid != ::getuid()) return refuse(OwnFileProblem::OtherOwner);
  if ((file.status.st_mode & forbidden) != 0) return refuse(OwnFileProblem::OpenToOthers);
  if (file.status.st_size > maxSize) return refuse(OwnFileProblem::TooLarge);
  return file;
}

}  // namespace fennrow::platform::posix
