// The journal of a run on an IMAP account: its records byte for byte, and
// what the disk must have done before a batch may go out, through the
// system-call seam. (What a failing disk does to a whole run is shown in
// tests/cli/imap_run_test.cc.)

#include "imap/journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/faulty_calls.h"
#include "tests/support/journal_line.h"
#include "tests/support/temp_folder.h"

namespace fennrow::imap {
namespace {

using fixture::ExpectedJournalLine;
using fixture::FaultyCalls;

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

MoveBatch Batch(std::string mailbox, std::vector<BatchMessage> messages) {
  MoveBatch batch;
  batch.mailbox = std::move(mailbox);
  batch.uidValidity = 7;
  batch.trashUidValidity = 8;
  batch.trashUidNext = 20;
  batch.messages = std::move(messages);
  return batch;
}

// The bytes of the records, which journals already on users' disks hold
// and every later version must read alike, and what they read back as.
TEST(ImapJournal, WritesTheRecordsByteForByte) {
  testing::TempFolder dir;
  const std::string path = (dir / "journal").string();
  CopyResult copies;
  copies.uidValidity = 8;
  copies.uids = {3, 5};
  copies.trashUids = {20, 21};
  {
    JournalWriter journal(path, "imaps://alice@example.org", "Deleted\tItems");
    journal.Before(Batch("Lists/50%", {{3, 120, 1704103200, 0xabc}, {5, 99, -1, 1}}));
    journal.Copied(copies);
    journal.After(&copies);
    journal.Before(Batch("INBOX", {{9, 10, 0, 0}}));
    journal.After(nullptr);
    journal.Close();
  }
  EXPECT_EQ(Read(path),
            ExpectedJournalLine("fennrow-imap-journal\t1\timaps://alice@example.org\tDeleted%09Items") +
                ExpectedJournalLine("M\t1\tLists/50%25\t7\t8\t20\t3:120:1704103200:0000000000000abc,"
                                    "5:99:-1:0000000000000001") +
                ExpectedJournalLine("C\t1\t8\t3=20,5=21") + ExpectedJournalLine("D\t1\t8\t3=20,5=21") +
                ExpectedJournalLine("M\t2\tINBOX\t7\t8\t20\t9:10:0:0000000000000000") +
                ExpectedJournalLine("F\t2"));

  const JournalContents contents = ReadJournal(path);
  EXPECT_EQ(contents.store, "imaps://alice@example.org");
  EXPECT_EQ(contents.trash, "Deleted\tItems");
  EXPECT_EQ(contents.damagedLines, 0);
  ASSERT_EQ(contents.batches.size(), 2u);
  const JournalBatch& first = contents.batches[0];
  EXPECT_EQ(first.mailbox, "Lists/50%");
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(first.messages[1].internalDate, -1);
  EXPECT_EQ(first.messages[0].fingerprint, 0xabcu);
  EXPECT_EQ(first.copied, (std::map<uint32_t, uint32_t>{{3, 20}, {5, 21}}));
  EXPECT_EQ(first.done, first.copied);
  EXPECT_EQ(first.doneValidity, 8u);
  EXPECT_FALSE(first.failed);
  EXPECT_TRUE(contents.batches[1].failed);
}

// Before a batch goes out its record is on the disk, and so is the
// journal's entry in its folder; when either cannot be, the batch must not
// go out.
TEST(ImapJournal, ABatchMayGoOutOnlyOnceItsRecordIsOnTheDisk) {
  testing::TempFolder dir;
  const std::string folder = (dir / "journals").string(), path = folder + "/journal";
  std::filesystem::create_directory(folder);
  {
    FaultyCalls calls;
    calls.Record(true);
    JournalWriter journal(path, "imaps://alice@example.org", "Trash", calls);
    journal.Before(Batch("INBOX", {{3, 120, 1704103200, 1}}));
    std::vector<std::string> order;
    for (const FaultyCalls::Event& event : calls.Events()) {
      const char* call = event.call == FaultyCalls::Call::Write       ? "write "
                         : event.call == FaultyCalls::Call::Fdatasync ? "fdatasync "
                         : event.call == FaultyCalls::Call::Fsync     ? "fsync "
                                                                      : "other ";
      order.push_back(call + event.path + (event.data.rfind("M\t", 0) == 0 ? " M" : ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"write " + path, "fdatasync " + path, "fsync " + folder,
                                               "write " + path + " M", "fdatasync " + path}));
  }

  struct Row {
    const char* name;
    FaultyCalls::Call call;
    std::string path;
    int error;
    std::string message;
  };
  const Row rows[] = {
      {"cannot create", FaultyCalls::Call::Open, "/journal", EACCES,
       "cannot create journal " + path + ": open failed: Permission denied"},
      {"disk full", FaultyCalls::Call::Write, "/journal", ENOSPC,
       "cannot write journal " + path + ": write failed: No space left on device"},
      {"the record cannot be synced", FaultyCalls::Call::Fdatasync, "/journal", EIO,
       "cannot sync journal " + path + ": fdatasync failed: Input/output error"},
      {"the folder cannot be synced", FaultyCalls::Call::Fsync, "/journals", EIO,
       "cannot sync the folder " + folder + ": fsync failed: Input/output error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(path);
    FaultyCalls calls;
    calls.Fail(row.call, row.path, row.error);
    JournalWriter journal(path, "imaps://alice@example.org", "Trash", calls);
    try {
      journal.Before(Batch("INBOX", {{3, 120, 1704103200, 1}}));
      ADD_FAILURE() << "the batch would go out";
    } catch (const JournalError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }

  // Nor is the journal ever written over another file.
  std::filesystem::remove(path);
  {
    std::ofstream(path) << "precious";
  }
  JournalWriter journal(path, "imaps://alice@example.org", "Trash");
  EXPECT_THROW(journal.Before(Batch("INBOX", {{3, 120, 1704103200, 1}})), JournalError);
  EXPECT_EQ(Read(path), "precious");
}

}  // namespace
}  // namespace fennrow::imap
