// The journal format every store shares, and the rules of reading it, held
// to by the journal of each store alike.

#include "store/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "imap/journal.h"
#include "maildir/journal.h"
#include "tests/support/maildir_fixture.h"

namespace fennrow::store {
namespace {

using fixture::FaultyCalls;
using fixture::ReadFile;
using fixture::WriteFile;

TEST(JournalPaths, EscapingRoundTrips) {
  const std::string rows[] = {"", "/plain/path", "/with\ttab/and\nnewline", "/100%/x%41",
                              "/日本語/メール:2,S", std::string("/ctl\x01\x7f\r", 8)};
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    std::string escaped = EscapePath(path);
    EXPECT_EQ(escaped.find_first_of("\t\n\r"), std::string::npos);
    EXPECT_EQ(UnescapePath(escaped), path);
  }
  EXPECT_EQ(UnescapePath("%4"), std::nullopt);
  EXPECT_EQ(UnescapePath("%zz"), std::nullopt);
}

// What a store's reader made of a file: its moves (entries or batches),
// and what it could not read.
struct ReadBack {
  size_t moves = 0;
  JournalSummary summary;
};

// A store's journal as the test sees it: one written with four moves, each
// confirmed, and a file read back.
struct StoreJournal {
  const char* name;
  std::function<void(const std::string& path, const std::string& trash)> write;
  // Throws JournalError.
  std::function<ReadBack(const std::string& path, SystemCalls& calls)> read;
};

const StoreJournal kStores[] = {
    {"maildir",
     [](const std::string& path, const std::string& trash) {
       maildir::JournalWriter journal(path, "/store", trash);
       for (int i = 0; i < 4; ++i) {
         struct stat status {};
         status.st_ino = static_cast<ino_t>(100 + i);
         const std::string name = "m" + std::to_string(i) + ":2,S";
         journal.Intend("/store/cur/" + name, trash + "/cur/" + name, status);
         journal.Done(trash + "/cur/" + name);
       }
       journal.Close();
     },
     [](const std::string& path, SystemCalls& calls) {
       const maildir::JournalContents contents = maildir::ReadJournal(path, calls);
       return ReadBack{contents.entries.size(), contents};
     }},
    {"IMAP",
     [](const std::string& path, const std::string&) {
       imap::JournalWriter journal(path, "imaps://alice@example.org", "Trash");
       for (uint32_t i = 1; i <= 4; ++i) {
         imap::MoveBatch batch;
         batch.mailbox = "INBOX";
         batch.uidValidity = 7;
         batch.trashUidValidity = 8;
         batch.trashUidNext = i;
         batch.messages = {{i, 120, 1704103200, 0x1234 + i}};
         journal.Before(batch);
         imap::CopyResult moved;
         moved.uidValidity = 8;
         moved.uids = {i};
         moved.trashUids = {i};
         journal.After(&moved);
       }
       journal.Close();
     },
     [](const std::string& path, SystemCalls& calls) {
       const imap::JournalContents contents = imap::ReadJournal(path, calls);
       return ReadBack{contents.batches.size(), contents};
     }},
};

// A crash leaves the file cut anywhere, in its header too: each store reads
// what was whole and no more, and tells that from damage.
TEST(JournalsOfEveryStore, ACutOffJournalReadsUpToItsLastWholeLine) {
  for (const StoreJournal& store : kStores) {
    SCOPED_TRACE(store.name);
    fixture::TempDir dir;
    fixture::MakeMaildir(dir / "trash");
    const std::string path = dir / "journal";
    store.write(path, dir / "trash");
    const std::string full = ReadFile(path);
    SystemCalls& calls = *platform::posix::RealSystemCalls();
    size_t wholeMoves = 0;
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      WriteFile(path, full.substr(0, cut));
      // The whole M lines in the cut text.
      size_t expected = 0;
      for (size_t at = full.find("\nM\t"); at != std::string::npos && at < cut; at = full.find("\nM\t", at + 1)) {
        if (full.find('\n', at + 1) < cut) ++expected;
      }
      ReadBack read;
      ASSERT_NO_THROW(read = store.read(path, calls));
      EXPECT_EQ(read.moves, expected);
      EXPECT_FALSE(read.summary.damagedBeforeEnd);
      EXPECT_LE(read.summary.damagedLines, 1);
      EXPECT_GE(read.moves, wholeMoves);
      wholeMoves = read.moves;
    }
    EXPECT_EQ(wholeMoves, 4u);

    // A changed byte in the middle is damage, not a crash's cut.
    std::string damaged = full;
    damaged[full.find("\nM\t") + 5] ^= 1;
    WriteFile(path, damaged);
    const ReadBack read = store.read(path, calls);
    EXPECT_EQ(read.moves, 3u);
    EXPECT_TRUE(read.summary.damagedBeforeEnd);

    WriteFile(path, "Subject: not a journal\n\n");
    EXPECT_THROW(store.read(path, calls), JournalError);
    EXPECT_THROW(store.read(dir / "missing", calls), JournalError);

    // A read that fails is no end of the file.
    WriteFile(path, full);
    FaultyCalls failing;
    failing.Fail(FaultyCalls::Call::Read, "/journal", EIO);
    try {
      store.read(path, failing);
      ADD_FAILURE() << "a failed read was taken for the end of the journal";
    } catch (const JournalError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read journal " + path + ": read failed: Input/output error");
    }
  }
}

}  // namespace
}  // namespace fennrow::store
