// The locks of an mbox and Thunderbird's profile lock, on real files and
// with real processes holding them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mbox/lock.h"
#include "store/errors.h"
#include "tests/support/temp_folder.h"

namespace fennrow::mbox {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A process id that is surely gone: a child that has ended and been reaped.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child that holds an fcntl write lock on `path` until destroyed.
class LockingChild {
 public:
  explicit LockingChild(const fs::path& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~LockingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

int BusyNumber(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

TEST(MboxLock, TakesTheDotLockClearsAStaleOneAndRefusesAHeldOne) {
  testing::TempFolder tmp;
  const fs::path box = tmp / "Inbox";
  Write(box, "");
  auto calls = platform::posix::RealSystemCalls();
  const int fd = ::open(box.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    MboxLock lock(*calls, box.string(), fd);
    std::ifstream in(tmp / "Inbox.lock");
    pid_t holder = 0;
    in >> holder;
    EXPECT_EQ(holder, ::getpid());
  }
  EXPECT_FALSE(fs::exists(tmp / "Inbox.lock"));

  // Left by a process that has gone: cleared.
  Write(tmp / "Inbox.lock", std::to_string(GonePid()) + "\n");
  { MboxLock lock(*calls, box.string(), fd); }
  EXPECT_FALSE(fs::exists(tmp / "Inbox.lock"));

  // Held by a live process, or naming none: refused, and left alone.
  for (const std::string& content : {std::to_string(::getppid()) + "\n", std::string()}) {
    Write(tmp / "Inbox.lock", content);
    EXPECT_EQ(BusyNumber([&] { MboxLock lock(*calls, box.string(), fd); }), store::kStoreBusy);
    EXPECT_TRUE(fs::exists(tmp / "Inbox.lock"));
    fs::remove(tmp / "Inbox.lock");
  }

  // Another process's record lock: refused, and the dot-lock taken for it
  // is gone again.
  {
    LockingChild other(box);
    EXPECT_EQ(BusyNumber([&] { MboxLock lock(*calls, box.string(), fd); }), store::kStoreBusy);
    EXPECT_FALSE(fs::exists(tmp / "Inbox.lock"));
  }
  ::close(fd);
}

TEST(ProfileLock, RefusesWhileThunderbirdHoldsTheProfile) {
  testing::TempFolder tmp;
  const fs::path profile = tmp / "abcd.default";
  const fs::path folders = profile / "Mail" / "Local Folders";
  fs::create_directories(folders / "Inbox.sbd");
  Write(profile / "prefs.js", "");
  auto calls = platform::posix::RealSystemCalls();
  EXPECT_EQ(ProfileOf(*calls, (folders / "Inbox.sbd").string()), profile.string());
  EXPECT_EQ(ProfileOf(*calls, tmp.path().string()), "");

  EXPECT_EQ(BusyNumber([&] { CheckProfileLock(*calls, profile.string()); }), 0);
  fs::create_symlink("127.0.1.1:+" + std::to_string(::getppid()), profile / "lock");
  EXPECT_EQ(BusyNumber([&] { CheckProfileLock(*calls, profile.string()); }), store::kStoreBusy);
  fs::remove(profile / "lock");
  // Left by a Thunderbird that crashed.
  fs::create_symlink("127.0.1.1:+" + std::to_string(GonePid()), profile / "lock");
  EXPECT_EQ(BusyNumber([&] { CheckProfileLock(*calls, profile.string()); }), 0);

  Write(profile / ".parentlock", "");
  EXPECT_EQ(BusyNumber([&] { CheckProfileLock(*calls, profile.string()); }), 0);
  LockingChild thunderbird(profile / ".parentlock");
  EXPECT_EQ(BusyNumber([&] { CheckProfileLock(*calls, profile.string()); }), store::kStoreBusy);
}

}  // namespace
}  // namespace fennrow::mbox
