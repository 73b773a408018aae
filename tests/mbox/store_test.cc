// The mbox store on real files: how files are split, what a message's
// properties are, which files of a folder tree are folders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dedup/scan.h"
#include "headers/text.h"
#include "mbox/reader.h"
#include "mbox/store.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/utf8.h"
#include "store/serial_date.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/recording_context.h"
#include "tests/support/temp_folder.h"

namespace fennrow::mbox {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Message(const std::string& subject, const std::string& body, const std::string& eol = "\n",
                    const std::string& extra = "") {
  return "From sender@example.org Tue Jan  2 03:04:05 2024" + eol + "From: Sender <sender@example.org>" + eol +
         "Subject: " + subject + eol + "Date: Tue, 2 Jan 2024 03:04:05 +0000" + eol + extra + eol + body;
}

MboxFile Read(const fs::path& path, bool messageIds = false, uint64_t pieceBytes = kPieceBytes, unsigned pieces = 0) {
  auto calls = platform::posix::RealSystemCalls();
  const platform::posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  return ReadMbox(*calls, fd.get(), path.string(), messageIds, pieceBytes, pieces);
}

// Each case: the messages as written one after another; the file is their
// concatenation and must split exactly at their starts.
TEST(MboxReader, SplitsAtSeparatorsOnlyAndKeepsEveryByte) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"mboxo quoting", {Message("one", "text\n>From the body, quoted once\n\n"), Message("two", "end\n")}},
      {"mboxrd quoting",
       {Message("one", ">From one\n>>From two\n>>>From three\n\n"), Message("two", "x\n>From y\n")}},
      {"From inside a line", {Message("one", "see the From line below\n  From indented\n\n"), Message("two", "b\n")}},
      {"no final newline", {Message("one", "a\n\n"), Message("two", "b\n\n"), Message("three", "last line")}},
      {"CRLF", {Message("one", "a\r\n>From b\r\n\r\n", "\r\n"), Message("two", "c\r\n", "\r\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    std::string whole;
    std::vector<uint64_t> starts;
    for (const std::string& m : c.messages) {
      starts.push_back(whole.size());
      whole += m;
    }
    Write(tmp / "box", whole);
    const MboxFile file = Read(tmp / "box");
    ASSERT_EQ(file.messages.size(), c.messages.size());
    for (size_t k = 0; k < c.messages.size(); ++k) {
      EXPECT_EQ(file.messages[k].offset, starts[k]);
      EXPECT_EQ(file.messages[k].length, c.messages[k].size());
      EXPECT_TRUE(file.messages[k].isMail);
      EXPECT_FALSE(file.messages[k].deleted);
      // The body starts after the header's empty line.
      const std::string_view message(c.messages[k]);
      const size_t bodyAt = file.messages[k].body - starts[k];
      EXPECT_TRUE(message.substr(0, bodyAt).ends_with("\n\n") || message.substr(0, bodyAt).ends_with("\r\n\r\n"));
    }
    EXPECT_EQ(file.Subject(0), u"one");
    EXPECT_EQ(file.SenderName(0), u"Sender");
  }
}

// The texts of a file's messages lie in shared blocks: enough messages to
// fill several, each with texts of its own (some long, some empty), must
// each read back their own.
TEST(MboxReader, KeepsEachMessagesTextsApartAcrossTextBlocks) {
  testing::TempFolder tmp;
  const auto subject = [](size_t k) { return k % 7 == 0 ? std::string() : "subject " + std::string(k % 300, 'x') + std::to_string(k); };
  std::string whole;
  constexpr size_t kMessages = 3000;
  for (size_t k = 0; k < kMessages; ++k) {
    whole += "From a@example.org Tue Jan  2 03:04:05 2024\nFrom: Sender " + std::to_string(k) +
             " <a@example.org>\nSubject: " + subject(k) + "\nMessage-ID: <" + std::to_string(k) + "@example.org>\n\nbody\n\n";
  }
  Write(tmp / "box", whole);
  for (const bool messageIds : {false, true}) {
    SCOPED_TRACE(messageIds);
    const MboxFile file = Read(tmp / "box", messageIds);
    ASSERT_EQ(file.messages.size(), kMessages);
    for (size_t k = 0; k < kMessages; ++k) {
      ASSERT_EQ(file.Subject(k), headers::Utf8ToUtf16(subject(k))) << k;
      ASSERT_EQ(file.SenderName(k), u"Sender " + headers::Utf8ToUtf16(std::to_string(k))) << k;
      ASSERT_EQ(file.MessageId(k), messageIds ? std::to_string(k) + "@example.org" : "") << k;
    }
  }
}

// Everything a read gives of each message, one line each.
std::vector<std::string> Described(const MboxFile& file) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < file.messages.size(); ++k) {
    const MboxMessage& m = file.messages[k];
    lines.push_back(std::to_string(m.offset) + " " + std::to_string(m.length) + " " + std::to_string(m.body) + " " +
                    std::to_string(m.sent) + " " + std::to_string(m.received) + " " + std::to_string(m.isMail) + " " +
                    std::to_string(m.deleted) + " " + platform::posix::Utf16ToUtf8(file.Subject(k)) + " | " +
                    platform::posix::Utf16ToUtf8(file.SenderName(k)) + " | " + std::string(file.MessageId(k)));
  }
  return lines;
}

// A large file is read in pieces on several threads, split where a "From "
// line follows an empty line: they must give what one read from the start
// gives, whatever lies around the places where they start. The messages
// (a fixed random mix) have bodies with unquoted "From " lines after empty
// lines and without (which GMime takes for separators), quoted ones, MIME parts, CRLF line ends, headers with
// no empty line after them, no Date, Thunderbird's deleted flag.
TEST(MboxReader, ReadsALargeFileInPiecesAsInOne) {
  testing::TempFolder tmp;
  std::mt19937 random(7);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::string whole;
  for (int k = 0; k < 400; ++k) {
    const std::string eol = pick(5) == 0 ? "\r\n" : "\n";
    std::string m = "From sender" + std::to_string(k) + "@example.org Tue Jan  2 03:04:" + std::to_string(10 + pick(50)) +
                    " 2024" + eol + "From: Sender " + std::to_string(pick(9)) + " <s@example.org>" + eol + "Subject: =?UTF-8?B?" +
                    (pick(2) ? std::string("5pel5pys6Kqe") : std::string("SGVsbG8=")) + "?= " + std::to_string(k) + eol;
    if (pick(4) != 0) m += "Date: Tue, 2 Jan 2024 0" + std::to_string(pick(10)) + ":04:05 +0900" + eol;
    if (pick(6) == 0) m += "X-Mozilla-Status: " + std::string(pick(2) ? "0009" : "0001") + eol;
    m += "Message-ID: <" + std::to_string(pick(300)) + "@example.org>" + eol;
    if (pick(8) == 0) {
      // No empty line: the header runs to the next message.
      whole += m;
      continue;
    }
    const bool mime = pick(3) == 0;
    if (mime) m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(k) + "\"" + eol;
    m += eol;
    if (mime) m += "--b" + std::to_string(k) + eol + "Content-Type: text/plain" + eol + eol;
    for (unsigned line = 0, lines = 1 + pick(300); line < lines; ++line) {
      switch (pick(40)) {
        // GMime starts a message there; a header line after it, as a
        // reader unquoting mboxo would make of "From " too.
        case 0: m += eol + "From the body after an empty line" + eol + "X-Note: a" + eol; break;
        case 1: m += "From the body" + eol + "X-Note: b" + eol; break;
        case 2: m += ">From quoted" + eol + eol; break;
        case 3: m += eol; break;
        default: m += std::string(1 + pick(70), static_cast<char>('a' + pick(26))) + eol;
      }
    }
    if (mime) m += "--b" + std::to_string(k) + "--" + eol;
    if (pick(10) != 0) m += eol;
    whole += m;
  }
  Write(tmp / "box", whole);
  for (const bool messageIds : {false, true}) {
    const std::vector<std::string> once = Described(Read(tmp / "box", messageIds, whole.size() + 1));
    ASSERT_GT(once.size(), 400u);
    for (const auto& [pieceBytes, pieces] : std::vector<std::pair<uint64_t, unsigned>>{{4096, 3}, {4096, 16}, {512, 64}}) {
      SCOPED_TRACE(std::to_string(pieces) + " pieces of at least " + std::to_string(pieceBytes) + " bytes, message IDs " +
                   std::to_string(messageIds));
      EXPECT_EQ(Described(Read(tmp / "box", messageIds, pieceBytes, pieces)), once);
    }
  }
  // Where the file cannot be opened again for a piece, one read takes it all.
  fixture::FaultyCalls calls;
  const platform::posix::FileDescriptor fd(::open((tmp / "box").c_str(), O_RDONLY | O_CLOEXEC));
  calls.Fail(fixture::FaultyCalls::Call::Open, "/proc/self/fd/" + std::to_string(fd.get()), EACCES);
  EXPECT_EQ(Described(ReadMbox(calls, fd.get(), (tmp / "box").string(), false, 4096, 8)), Described(Read(tmp / "box")));
  EXPECT_GT(calls.Count(fixture::FaultyCalls::Call::Open), 0);
}

TEST(MboxReader, RefusesAFileThatIsNoMbox) {
  testing::TempFolder tmp;
  Write(tmp / "notes", "Subject: not an mbox\n\ntext\n");
  EXPECT_THROW(Read(tmp / "notes"), RuntimeError);
  Write(tmp / "empty", "");
  EXPECT_TRUE(Read(tmp / "empty").messages.empty());
}

TEST(MboxReader, ReadsTheSeparatorsDate) {
  struct Case {
    const char* line;
    std::optional<int64_t> seconds;
  };
  const int64_t t = 1704164645;  // 2024-01-02 03:04:05 UTC
  const std::vector<Case> cases = {
      {"From sender@example.org Tue Jan  2 03:04:05 2024", t},
      {"From - Tue Jan 02 03:04:05 2024\r\n", t},
      {"From MAILER-DAEMON Tue Jan  2 04:04:05 +0100 2024", t},
      {"From a@b Tue Jan  2 04:04:05 2024 +0100", t},
      {"From a@b Tue Jan  2 03:04 2024", t - 5},
      {"From a@b", std::nullopt},
      {"From a@b Tue Feb 30 03:04:05 2024", std::nullopt},
      {"From a@b Tue Jan  2 25:04:05 2024", std::nullopt},
      {"Subject: Tue Jan  2 03:04:05 2024", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SeparatorTime(c.line), c.seconds);
  }
}

// The folders a scan of `store` walks below its Inbox, by path relative to
// `base`, depth first.
void Walk(host::MAPIFolder& folder, const fs::path& base, std::vector<std::string>& out) {
  std::shared_ptr<host::Folders> children = folder.GetFolders();
  for (int32_t i = 1; i <= children->Count(); ++i) {
    std::shared_ptr<host::MAPIFolder> child = children->Item(i);
    out.push_back(fs::relative(*FolderPath(*child), base).string());
    Walk(*child, base, out);
  }
}

TEST(MboxStore, WalksAThunderbirdTreeAndLeavesItsOtherFilesAlone) {
  testing::TempFolder tmp;
  const fs::path root = tmp / "Local Folders";
  Write(root / "Inbox", Message("a", "x\n"));
  Write(root / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  Write(root / "Inbox.sbd" / "Work", Message("b", "y\n"));
  Write(root / "Inbox.sbd" / "Work.sbd" / "Deep", "");
  Write(root / "Inbox.sbd" / "Work.msf", "");
  Write(root / "Orphan.sbd" / "Child", Message("c", "z\n"));
  Write(root / "Trash", Message("t", "gone\n"));
  Write(root / "popstate.dat", "From this is no folder\n");
  Write(root / "filterlog.html", "");
  Write(root / "Inbox.fennrow-20240102-030405", Message("a", "x\n"));
  Write(root / "Unsent Messages", "");
  Write(root / "notes", "not mail\n");
  fs::create_symlink(root / "Inbox", root / "Link");

  ASSERT_TRUE(IsFolderTree(root.string()));
  ASSERT_FALSE(IsFolderTree((root / "Inbox.sbd" / "Work.sbd" / "Deep").string()));
  StoreOptions options;
  options.path = root.string();
  options.dryRun = true;
  const std::shared_ptr<Store> store = OpenStore(options);
  EXPECT_TRUE(store->IsTree());
  EXPECT_EQ(store->TrashPath(), (root / "Trash").string());
  std::shared_ptr<host::MAPIFolder> inbox = store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox);
  EXPECT_EQ(inbox->GetItems()->Count(), 0);
  std::vector<std::string> walked;
  Walk(*inbox, root, walked);
  EXPECT_EQ(walked, (std::vector<std::string>{"Inbox", "Inbox.sbd/Work", "Inbox.sbd/Work.sbd/Deep", "Orphan",
                                              "Orphan.sbd/Child", "Unsent Messages"}));

  // Opened on one file, its .sbd/ holds its subfolders and the trash lies
  // beside it.
  options.path = (root / "Inbox").string();
  const std::shared_ptr<Store> one = OpenStore(options);
  EXPECT_FALSE(one->IsTree());
  EXPECT_EQ(one->TrashPath(), (root / "Trash").string());
  walked.clear();
  Walk(*one->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox), root, walked);
  EXPECT_EQ(walked, (std::vector<std::string>{"Inbox.sbd/Work", "Inbox.sbd/Work.sbd/Deep"}));
}

TEST(MboxStore, DeletedMessagesAreNoMailAndReceivedIsTheSeparatorsDate) {
  testing::TempFolder tmp;
  const std::string status = "X-Mozilla-Status: ";
  Write(tmp / "Inbox", Message("kept", "a\n\n", "\n", status + "0001\n") +
                           Message("deleted", "b\n\n", "\n", status + "0009\n") +
                           Message("deleted only", "c\n\n", "\n", status + "0008\n") +
                           Message("flags without deletion", "d\n", "\n", status + "8003\n"));
  StoreOptions options;
  options.path = (tmp / "Inbox").string();
  options.dryRun = true;
  const std::shared_ptr<Store> store = OpenStore(options);
  std::shared_ptr<host::Items> items =
      store->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox)->GetItems();
  ASSERT_EQ(items->Count(), 4);
  std::vector<std::u16string> mail;
  for (int32_t i = 1; i <= items->Count(); ++i) {
    if (std::shared_ptr<host::MailItem> m = items->Item(i)->AsMailItem()) {
      mail.push_back(m->Subject());
      EXPECT_EQ(m->ReceivedTime(), store::SerialDateFromUnix(1704164645));
    }
  }
  EXPECT_EQ(mail, (std::vector<std::u16string>{u"kept", u"flags without deletion"}));
}

// Mail that another program appends while the scan reads: the calls append
// `mail` to the file at the first read after the reader took its size.
class AppendingCalls : public platform::posix::SystemCalls {
 public:
  AppendingCalls(fs::path path, std::string mail) : path_(std::move(path)), mail_(std::move(mail)) {}
  int Fstat(int fd, struct stat* status) override {
    armed_ = true;
    return SystemCalls::Fstat(fd, status);
  }
  ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) override {
    if (armed_ && !appended_) {
      appended_ = true;
      std::ofstream(path_, std::ios::binary | std::ios::app) << mail_;
    }
    return SystemCalls::Pread(fd, buffer, size, offset);
  }
  bool appended_ = false;

 private:
  bool armed_ = false;
  fs::path path_;
  std::string mail_;
};

class Moves : public MoveObserver {
 public:
  std::vector<uint64_t> offsets;
  void Moved(const std::string& file, uint64_t offset) override {
    (void)file;
    offsets.push_back(offset);
  }
};

TEST(MboxStore, AScanDecidesOnTheFileAsItWasWhenMailArrivesMeanwhile) {
  testing::TempFolder tmp;
  const std::string a = Message("one", "a\n\n"), b = Message("two", "b\n\n");
  Write(tmp / "Inbox", a + b + a);
  const auto calls = std::make_shared<AppendingCalls>(tmp / "Inbox", a + b);
  auto moves = std::make_shared<Moves>();
  StoreOptions options;
  options.path = (tmp / "Inbox").string();
  options.dryRun = true;
  options.systemCalls = calls;
  options.observer = moves;
  testing::RecordingContext context;
  dedup::RDMail(OpenStore(options), {false, true}, context);

  ASSERT_TRUE(calls->appended_);
  EXPECT_EQ(moves->offsets, std::vector<uint64_t>{a.size() + b.size()});
  EXPECT_TRUE(context.messages.empty());
  EXPECT_EQ(fs::file_size(tmp / "Inbox"), 3 * a.size() + 2 * b.size());
}

}  // namespace
}  // namespace fennrow::mbox
