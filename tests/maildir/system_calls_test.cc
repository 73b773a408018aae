#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/ring.h"
#include "tests/support/maildir_fixture.h"

namespace fennrow::maildir {
namespace {

using platform::posix::Ring;
using fixture::TempDir;
using fixture::WriteFile;

constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME;
constexpr size_t kSize = 64;  // of each read

// What a group made of the files `names` of `directory`: each open's
// result (a descriptor as "fd"), then each read's bytes or error, then
// what a plain read of the file gives after that.
std::vector<std::string> Outcome(SystemCalls& calls, int directory, const std::vector<const char*>& names,
                                 bool cachedOnly) {
  const std::unique_ptr<SystemCalls::Group> group = calls.NewGroup();
  const size_t count = names.size();
  std::vector<int> directories(count, directory), opened(count);
  group->OpenAt(count, directories.data(), names.data(), kFlags, opened.data());
  std::vector<std::string> outcome;
  std::vector<int> fds;
  for (const int result : opened) {
    outcome.push_back(result >= 0 ? "fd" : std::to_string(result));
    fds.push_back(result >= 0 ? result : 999999);  // a read of a bad descriptor fails, too
  }
  std::vector<std::vector<char>> room(count, std::vector<char>(kSize));
  std::vector<char*> buffers;
  for (std::vector<char>& buffer : room) buffers.push_back(buffer.data());
  std::vector<ssize_t> results(count);
  group->Read(count, fds.data(), buffers.data(), kSize, cachedOnly, results.data());
  for (size_t k = 0; k < count; ++k) {
    outcome.push_back(results[k] >= 0 ? std::string(room[k].data(), static_cast<size_t>(results[k]))
                                      : std::to_string(results[k]));
    if (opened[k] < 0) continue;
    const FileDescriptor file(opened[k]);
    // Read on from where the group's read left the file's offset.
    char rest[4 * kSize];
    const ssize_t n = ::read(file.get(), rest, sizeof rest);
    outcome.push_back("then " + (n >= 0 ? std::string(rest, static_cast<size_t>(n)) : std::to_string(-errno)));
  }
  return outcome;
}

// The real calls' groups go through an io_uring where there is one; they
// give what the calls one by one give, and leave each file's offset where
// a read would.
TEST(Groups, GiveWhatTheCallsOneByOneGive) {
  if (!Ring::Make()) GTEST_SKIP() << "no io_uring on this system";
  TempDir dir;
  std::string longer;
  while (longer.size() < kSize + 20) longer += "Received: from a by b\n";
  WriteFile(dir / "short", "Subject: short\n\nbody\n");
  WriteFile(dir / "empty", "");
  WriteFile(dir / "long", longer);
  ASSERT_EQ(::symlink((dir / "short").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  const FileDescriptor folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  const int directory = folder.get();
  const std::vector<const char*> names = {"short", "missing", "long", "link", "empty", "folder"};

  SystemCalls oneByOne;
  for (const bool cachedOnly : {false, true}) {
    const std::vector<std::string> expected = Outcome(oneByOne, directory, names, cachedOnly);
    EXPECT_EQ(Outcome(*RealSystemCalls(), directory, names, cachedOnly), expected) << cachedOnly;
    // What the calls one by one give, spelt out.
    EXPECT_EQ(expected, (std::vector<std::string>{
                            "fd", std::to_string(-ENOENT), "fd", std::to_string(-ELOOP), "fd", "fd",
                            "Subject: short\n\nbody\n", "then ", std::to_string(-EBADF), longer.substr(0, kSize),
                            "then " + longer.substr(kSize), std::to_string(-EBADF), "", "then ",
                            // A directory cannot say what it holds cached.
                            std::to_string(cachedOnly ? -EOPNOTSUPP : -EISDIR), "then " + std::to_string(-EISDIR)}))
        << cachedOnly;
  }
  // More than a ring holds at once. (From the page cache only, the calls
  // one by one stop at the folder.)
  std::vector<const char*> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), names.begin(), names.end());
  EXPECT_EQ(Outcome(*RealSystemCalls(), directory, thrice, false), Outcome(oneByOne, directory, thrice, false));
}

}  // namespace
}  // namespace fennrow::maildir
