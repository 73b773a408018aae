// The IMAP store's reading of Message-IDs and bodies against a server that
// answers what a test scripts: the replies Dovecot never gives (a text
// longer than the message, given twice in one response or in two, in part,
// of another section, NIL or not at all, and messages nobody asked for)
// leave that message's body unread, and never bring the store down; the
// commands it sends for them; and the fingerprint batches are journaled
// with.

#include "imap/store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headers/body.h"

namespace fennrow::imap {
namespace {

// An IMAP server on a free loopback port that reads one connection at a
// time and answers each command line by `answer` (the line without its
// tag, e.g. "UID FETCH 1:3 (UID ...)"): the untagged lines it returns,
// then "<tag> OK done"; or, where they hold kCut, what stands before it,
// and then it closes the connection. It keeps the lines it was sent.
constexpr std::string_view kCut = "<cut>";

class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  uint16_t Port() const { return port_; }
  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      Talk(client);
      ::close(client);
    }
  }

  void Talk(int client) {
    Send(client, "* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] scripted\r\n");
    std::string pending;
    char buffer[4096];
    for (;;) {
      const size_t end = pending.find("\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      const size_t blank = line.find(' ');
      const std::string tag = line.substr(0, blank);
      const std::string command = blank == std::string::npos ? "" : line.substr(blank + 1);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(command);
      }
      if (command == "LOGOUT") {
        Send(client, "* BYE\r\n" + tag + " OK done\r\n");
        return;
      }
      const std::string answer = answer_(command);
      if (const size_t cut = answer.find(kCut); cut != std::string::npos) {
        Send(client, answer.substr(0, cut));
        return;
      }
      Send(client, answer + tag + " OK done\r\n");
    }
  }

  static void Send(int client, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = ::send(client, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string Literal(const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; }

// The messages of the scripted INBOX: one Message-ID for all but the 9th,
// the same subject and time for all, so that the sort leaves them in UID
// order; each of size 40 but the third.
constexpr int kMessages = 10;
std::string HeaderOf(int uid) {
  const std::string id = uid == 9 ? "" : uid == 1 ? "Message-ID: (first)\r\n <same@example.org>\r\n"
                                                  : "Message-Id: <same@example.org>\r\n";
  return "Subject: s\r\n" + id + "From: a@example.org\r\n\r\n";
}
uint32_t SizeOf(int uid) { return uid == 3 ? 10 : 40; }

std::string Answer(const std::string& command) {
  if (command == "CAPABILITY") return "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n";
  if (command.rfind("LIST ", 0) == 0) return "* LIST () \"/\" INBOX\r\n";
  if (command.rfind("EXAMINE ", 0) == 0)
    return "* " + std::to_string(kMessages) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 11] n\r\n";
  if (command.rfind("UID FETCH ", 0) != 0) return "";
  std::string out;
  if (command.find("HEADER.FIELDS") != std::string::npos) {
    for (int uid = 1; uid <= kMessages; ++uid)
      out += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
             " INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE " + std::to_string(SizeOf(uid)) +
             " BODY[HEADER.FIELDS (DATE SUBJECT FROM MESSAGE-ID)] " + Literal(HeaderOf(uid)) + ")\r\n";
    return out;
  }
  const auto text = [](int uid, const std::string& item) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " " + item + ")\r\n";
  };
  out += text(1, "BODY[TEXT] " + Literal("Hello.  \r\nBye.\r\n"));
  out += text(2, "BODY[TEXT] NIL");
  out += text(3, "BODY[TEXT] " + Literal("longer than the ten bytes of its message\r\n"));  // > RFC822.SIZE
  out += text(4, "BODY[TEXT] " + Literal("Hello.\r\n"));
  out += text(4, "BODY[TEXT] " + Literal("Hello again.\r\n"));
  out += text(5, "BODY[TEXT] " + Literal("Hello.\r\n") + " BODY[TEXT] " + Literal("Bye.\r\n"));
  // 10: no answer at all.
  out += text(6, "BODY[TEXT]<2> " + Literal("llo.\r\n"));
  out += text(7, "BODY[HEADER] " + Literal("X: y\r\n\r\n"));
  out += text(8, "BODY[TEXT] " + Literal("Hello.\nBye.\n\n"));
  out += text(99, "BODY[TEXT] " + Literal("Nobody asked.\r\n"));
  out += "* 9 FETCH (FLAGS (\\Seen))\r\n";
  return out;
}

StoreOptions ScriptedStore(const ScriptedServer& server) {
  StoreOptions options;
  options.connection.account.implicitTls = false;
  options.connection.account.user = "alice";
  options.connection.account.host = "127.0.0.1";
  options.connection.account.port = server.Port();
  options.connection.account.mailbox = "INBOX";
  options.connection.allowPlaintext = true;
  options.connection.password = [] { return std::string("secret"); };
  options.dryRun = true;
  options.messageIds = true;
  options.reconnects = 0;
  return options;
}

std::shared_ptr<host::Items> SortedInbox(Store& store) {
  auto items = store.GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox)->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]", false);
  return items;
}

TEST(ImapStoreTest, HostileTextsLeaveTheirMessagesUnreadAndTheOthersRead) {
  ScriptedServer server(Answer);
  const std::shared_ptr<Store> store = OpenStore(ScriptedStore(server));
  const auto items = SortedInbox(*store);
  ASSERT_EQ(items->Count(), kMessages);

  EXPECT_EQ(store->MessageId(*items, 1), "same@example.org");
  EXPECT_EQ(store->MessageId(*items, 2), "same@example.org");
  EXPECT_EQ(store->MessageId(*items, 9), "");

  std::vector<int32_t> all;
  for (int32_t i = 1; i <= kMessages; ++i) all.push_back(i);
  const std::vector<host::BodyPrint> prints = store->ReadBodies(*items, all);
  ASSERT_EQ(prints.size(), all.size());
  const headers::BodyPrint hello = headers::PrintBody("Hello.\nBye.\n");
  for (int uid = 1; uid <= kMessages; ++uid) {
    SCOPED_TRACE("UID " + std::to_string(uid));
    const host::BodyPrint& print = prints[static_cast<size_t>(uid - 1)];
    const bool good = uid == 1 || uid == 8;
    EXPECT_EQ(print.read, good);
    if (good) {
      EXPECT_EQ(print.digest, hello.digest);
    }
  }
  EXPECT_EQ(prints[0].size, 16u);
  EXPECT_EQ(prints[7].size, 13u);

  // One command for the texts, BODY.PEEK only, the UIDs asked for as a set.
  std::vector<std::string> texts;
  for (const std::string& line : server.Lines())
    if (line.find("BODY.PEEK[TEXT]") != std::string::npos) texts.push_back(line);
  EXPECT_EQ(texts, std::vector<std::string>{"UID FETCH 1:10 (UID BODY.PEEK[TEXT])"});
}

// The header fetch asks for the Message-ID only where the store was asked
// to read it.
TEST(ImapStoreTest, TheMessageIdIsFetchedOnlyWhenAskedFor) {
  for (const bool messageIds : {false, true}) {
    ScriptedServer server(Answer);
    StoreOptions options = ScriptedStore(server);
    options.messageIds = messageIds;
    const std::shared_ptr<Store> store = OpenStore(options);
    const auto items = SortedInbox(*store);
    EXPECT_EQ(store->MessageId(*items, 2), messageIds ? "same@example.org" : "");
    std::vector<std::string> fetches;
    for (const std::string& line : server.Lines())
      if (line.rfind("UID FETCH", 0) == 0) fetches.push_back(line);
    const std::string fields = messageIds ? "(DATE SUBJECT FROM MESSAGE-ID)" : "(DATE SUBJECT FROM)";
    EXPECT_EQ(fetches, std::vector<std::string>{"UID FETCH 1:10 (UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS " +
                                                fields + "])"});
  }
}

// A literal that holds more than it announced ends the response where the
// parser finds no end: the connection counts as lost, and the request
// throws like any other lost connection.
TEST(ImapStoreTest, ATextLongerThanItsLiteralIsALostConnection) {
  ScriptedServer server([](const std::string& command) {
    if (command.find("BODY.PEEK[TEXT]") == std::string::npos) return Answer(command);
    return "* 1 FETCH (UID 1 BODY[TEXT] {5}\r\nHello, and more than five bytes.\r\n)\r\n" + Answer(command);
  });
  const std::shared_ptr<Store> store = OpenStore(ScriptedStore(server));
  const auto items = SortedInbox(*store);
  EXPECT_THROW(store->ReadBodies(*items, {1, 2}), RuntimeError);
  EXPECT_TRUE(store->Lost());
}

// A connection lost while the texts are read is made again, the mailbox
// selected again, and the texts read again from the start.
TEST(ImapStoreTest, AConnectionLostWhileTextsAreReadIsMadeAgain) {
  int textFetches = 0;
  ScriptedServer server([&](const std::string& command) {
    const std::string answer = Answer(command);
    if (command.find("BODY.PEEK[TEXT]") == std::string::npos || ++textFetches > 1) return answer;
    return answer.substr(0, answer.size() / 2) + std::string(kCut);
  });
  StoreOptions options = ScriptedStore(server);
  options.reconnects = 1;
  std::vector<std::string> notes;
  options.onReconnected = [&](const std::string& note) { notes.push_back(note); };
  const std::shared_ptr<Store> store = OpenStore(options);
  const auto items = SortedInbox(*store);
  const std::vector<host::BodyPrint> prints = store->ReadBodies(*items, {1, 2, 8});
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_TRUE(prints[0].read);
  EXPECT_FALSE(prints[1].read);
  EXPECT_TRUE(prints[2].read);
  EXPECT_EQ(prints[0].digest, prints[2].digest);
  EXPECT_EQ(textFetches, 2);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("reconnected"), std::string::npos) << notes[0];
  std::vector<std::string> selects;
  for (const std::string& line : server.Lines())
    if (line.rfind("EXAMINE ", 0) == 0) selects.push_back(line);
  EXPECT_EQ(selects.size(), 2u) << "the mailbox is selected again on the new connection";
}

// The fingerprint that a batch journals is that of Date:, Subject: and
// From: alone, as undo fetches them, wherever the Message-ID field stands
// and however it is folded or spelled.
TEST(ImapStoreTest, TheFingerprintLeavesTheMessageIdOut) {
  const std::string three = "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: s\r\n folded\r\nFrom: a@b\r\n\r\n";
  for (const char* withId : {
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: s\r\n folded\r\nFrom: a@b\r\nMessage-ID: <x@y>\r\n\r\n",
           "Message-Id:\r\n <x@y>\r\n\t(folded)\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: s\r\n folded\r\n"
           "From: a@b\r\n\r\n",
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMESSAGE-ID : <x@y>\r\nSubject: s\r\n folded\r\nFrom: a@b\r\n\r\n"}) {
    EXPECT_EQ(Fingerprint(withId), Fingerprint(three)) << withId;
  }
  // A field whose name only starts so is no Message-ID.
  EXPECT_NE(Fingerprint("Message-IDs: <x@y>\r\n" + three), Fingerprint(three));
  EXPECT_NE(Fingerprint("Subject: t\r\n\r\n"), Fingerprint("Subject: s\r\n\r\n"));
}

}  // namespace
}  // namespace fennrow::imap
