// fennrow on mbox files: the real binary on files in temporary folders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/posix/file_descriptor.h"

#include "tests/cli/e2e.h"

namespace fennrow::e2e {
namespace {

std::string Mail(const std::string& subject, const std::string& date) {
  return "From sender@example.org Tue Jan  2 03:04:05 2024\nFrom: Sender <sender@example.org>\nSubject: " +
         subject + "\nDate: " + date + "\n\nbody of " + subject + "\n\n";
}

RunOptions Isolated(const TempDir& tmp) {
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  options.env["HOME"] = (tmp / "home").string();
  return options;
}

TEST(FennrowMbox, ListsATreesDuplicatesAsFileAndOffsetAndRefusesToRewrite) {
  TempDir tmp;
  const fs::path root = tmp / "Local Folders";
  fs::create_directories(root / "Inbox.sbd");
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
  WriteFile(root / "Inbox", a + b + a);
  WriteFile(root / "Inbox.sbd" / "Work", b + b);
  WriteFile(root / "Inbox.msf", "index");

  RunResult run = RunFennrow({"--dry-run", "--list", "--format=tsv", root.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string second = std::to_string(a.size() + b.size());
  EXPECT_EQ(run.out, "Inbox:" + second + "\tInbox:0\tone\n" + "Inbox.sbd/Work:" + std::to_string(b.size()) +
                         "\tInbox.sbd/Work:0\ttwo\n");
  EXPECT_EQ(MovedInSummary(run.err), 2);

  // One file: its entries are named beside it.
  run = RunFennrow({"--dry-run", "--list", "--format=tsv", (root / "Inbox").string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Inbox:" + second + "\tInbox:0\tone\n");

  // Rewriting is refused, and nothing is touched.
  const std::string before = ReadFile(root / "Inbox");
  run = RunFennrow({(root / "Inbox").string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("left as it is"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(root / "Inbox"), before);
  EXPECT_FALSE(fs::exists(root / "Trash"));
}

// Bytes at `offset` of the file open as `fd`.
void WriteAt(int fd, uint64_t offset, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
}

// An mbox past 4 GiB, its first message's body a hole of zeros: offsets
// beyond 32 bits are listed as they are, and copies on either side of the
// hole are found.
TEST(FennrowMbox, ListsOffsetsPastFourGibibytes) {
  TempDir tmp;
  const fs::path box = tmp / "Archive";
  const std::string a = Mail("one", "Tue, 2 Jan 2024 03:04:05 +0000");
  const std::string b = Mail("two", "Wed, 3 Jan 2024 03:04:05 +0000");
  const std::string big = Mail("big", "Thu, 4 Jan 2024 03:04:05 +0000");
  const uint64_t afterHole = (uint64_t{1} << 32) + 4096;
  {
    const platform::posix::FileDescriptor fd(::open(box.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    WriteAt(fd.get(), 0, a + big);
    if (::ftruncate(fd.get(), static_cast<off_t>(afterHole - 1)) != 0) GTEST_SKIP() << "the file system holds no file of 4 GiB";
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    if (st.st_blocks * 512 > (1 << 26)) GTEST_SKIP() << "the file system holds no sparse file: it allocated the hole";
    WriteAt(fd.get(), afterHole - 1, "\n" + b + a + b);
  }
  const uint64_t bAt = afterHole, aAgain = bAt + b.size(), bAgain = aAgain + a.size();
  ASSERT_GT(aAgain, uint64_t{1} << 32);

  RunResult run = RunFennrow({"--dry-run", "--list", "--format=tsv", box.string()}, Isolated(tmp));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Archive:" + std::to_string(bAgain) + "\tArchive:" + std::to_string(bAt) + "\ttwo\n" +
                         "Archive:" + std::to_string(aAgain) + "\tArchive:0\tone\n");
  EXPECT_EQ(MovedInSummary(run.err), 2);
}

}  // namespace
}  // namespace fennrow::e2e
