// The matching modes on Maildir stores on disk: the literal reference
// (matching_reference.h) over a random Maildir++ store decides the same
// moves, originals, groups, deciding steps and near misses as the real
// fennrow, and counts the same mails without a Message-ID, in every
// combination of --match (with and without --ignore-body),
// --across-folders, --keep and --protect/--prefer. The stores hold what
// users have: copies imported again (new received times), copies in other
// folders, one Message-ID with a changed body, bodies that agree only
// once normalised (CRLF, blanks at line ends, blank lines at the end),
// Message-IDs with comments around them, mails without Message-ID or
// Date, and files that are no mail.
//
// The same on an IMAP account: each random store served by the test's
// Dovecot, fennrow over imaps:// moves what the reference decides over
// the same mailboxes, and what fennrow moves on the same maildir.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/utf8.h"
#include "tests/cli/e2e.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/matching_reference.h"

namespace fennrow::e2e {
namespace {

using testing::Move;
using testing::Outcome;
using testing::Pair;
using testing::RefFolder;
using testing::RefMail;
using testing::RefStore;
using testing::Rules;

constexpr int64_t kT0 = 1719795600;  // 2024-07-01 01:00:00 UTC

std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
std::string Narrow(const std::u16string& ascii) { return {ascii.begin(), ascii.end()}; }

// What a reference mail is on disk besides its properties.
struct DiskMail {
  RefMail ref;
  std::string folder;  // as the listing names it: "." or ".Work"
  bool hasDate = true;
  std::string idField;  // the Message-ID field's value; empty: no field
  std::string rawBody;
};

// The folders a store may have, in the order the scan visits them, with
// their parents' indexes.
const std::pair<const char*, int> kFolders[] = {{".", -1}, {".Archive", 0}, {".Archive.2019", 1}, {".Sent", 0}, {".Work", 0}};

// A body as one of the mail programs that had it wrote it: the same text
// once normalised.
std::string Spelled(const std::string& body, std::mt19937& rng) {
  std::string lines = "Body " + body + ".\nSecond line.\n";
  std::string out;
  const unsigned style = rng() % 4;
  for (char c : lines) {
    if (c == '\n') {
      if (style == 1) out += "  ";
      if (style == 2) out += "\t";
      out += style == 3 ? "\r\n" : "\n";
    } else {
      out += c;
    }
  }
  if (rng() % 3 == 0) out += style == 3 ? "\r\n\r\n" : "\n\n";
  return out;
}

std::string IdField(const std::string& id, std::mt19937& rng) {
  switch (rng() % 3) {
    case 0: return "<" + id + ">";
    case 1: return " <" + id + "> (resent)";
    default: return "(copy) <" + id + ">";
  }
}

struct RandomDiskStore {
  RefStore ref;
  std::vector<DiskMail> mails;
};

RandomDiskStore RandomStore(std::mt19937& rng) {
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  RandomDiskStore store;
  std::vector<int> present;  // index in kFolders -> index in ref.folders, or -1
  for (size_t f = 0; f < std::size(kFolders); ++f) {
    const int parent = kFolders[f].second;
    const bool here = f == 0 || (present[static_cast<size_t>(parent)] >= 0 && pick(3) != 0);
    present.push_back(here ? static_cast<int>(store.ref.folders.size()) : -1);
    if (here) {
      store.ref.folders.push_back({Wide(kFolders[f].first), parent < 0 ? -1 : present[static_cast<size_t>(parent)], {}});
    }
  }
  static const char* const subjects[] = {"Mail a", "Mail A", "会議"};
  static const char* const senders[] = {"Ann <ann@example.jp>", "山田 <yamada@example.jp>", "x@example.jp"};
  static const int64_t times[] = {0, 60, 3600, 365 * 86400};
  static const char* const bodies[] = {"A", "B", "C"};
  std::vector<DiskMail> originals;
  const size_t size = 1 + pick(24);
  for (size_t k = 0; k < size; ++k) {
    DiskMail mail;
    const bool copy = !originals.empty() && pick(2) == 0;
    if (copy) {
      mail = originals[pick(originals.size())];
      if (pick(2) == 0) mail.ref.props.ReceivedTime = static_cast<double>(kT0 + times[pick(std::size(times))]);
      if (!mail.hasDate) mail.ref.props.SentOn = mail.ref.props.ReceivedTime;
      if (pick(8) == 0) mail.ref.body = bodies[pick(std::size(bodies))];
      if (pick(12) == 0) mail.ref.messageId.reset();
    } else {
      mail.hasDate = pick(10) != 0;
      mail.ref.props.ReceivedTime = static_cast<double>(kT0 + times[pick(std::size(times))]);
      mail.ref.props.SentOn = mail.hasDate ? static_cast<double>(kT0 + times[pick(std::size(times))] - 30)
                                           : mail.ref.props.ReceivedTime;
      mail.ref.props.Subject = platform::posix::Utf8ToUtf16(subjects[pick(std::size(subjects))]);
      mail.ref.props.SenderName = Wide(std::to_string(pick(std::size(senders))));  // an index until written
      if (pick(8) != 0) mail.ref.messageId = "id" + std::to_string(pick(6)) + "@example.com";
      mail.ref.body = bodies[pick(std::size(bodies))];
      mail.ref.mail = pick(12) != 0;
      originals.push_back(mail);
    }
    mail.idField = mail.ref.messageId ? IdField(*mail.ref.messageId, rng) : "";
    mail.rawBody = Spelled(mail.ref.body, rng);
    const RefFolder& folder = store.ref.folders[pick(store.ref.folders.size())];
    mail.folder = Narrow(folder.name);
    char name[32];
    std::snprintf(name, sizeof name, "m%03zu.fr", k);
    const bool inNew = pick(6) == 0;
    const std::string path =
        (mail.folder == "." ? "" : mail.folder + "/") + (inNew ? "new/" : "cur/") + name + (inNew ? "" : ":2,S");
    mail.ref.label = Wide(path);
    store.mails.push_back(mail);
  }
  // The names are in byte order of their unique parts: the order of the
  // items within each folder.
  for (DiskMail& mail : store.mails) {
    for (RefFolder& folder : store.ref.folders) {
      if (Narrow(folder.name) == mail.folder) folder.items.push_back(mail.ref);
    }
  }
  // The sender's names as the store reads them.
  for (RefFolder& folder : store.ref.folders) {
    for (RefMail& mail : folder.items) {
      const std::string from = senders[std::stoul(Narrow(mail.props.SenderName))];
      const size_t angle = from.find(" <");
      mail.props.SenderName = platform::posix::Utf8ToUtf16(angle == std::string::npos ? from : from.substr(0, angle));
    }
  }
  return store;
}

// The header field that names a mail written with a label (WriteStore),
// wherever a server has put its file.
constexpr std::string_view kLabelField = "X-Test-Label: ";

void WriteStore(const fs::path& root, const RandomDiskStore& store, bool labelled = false) {
  for (const RefFolder& folder : store.ref.folders) {
    MakeMaildir(folder.name == u"." ? root : root / Narrow(folder.name));
  }
  static const char* const senders[] = {"Ann <ann@example.jp>", "山田 <yamada@example.jp>", "x@example.jp"};
  for (const DiskMail& mail : store.mails) {
    std::string text;
    if (!mail.ref.mail) {
      text = std::string("\x89PNG\r\n\x1a\n\0\0\0", 11);
    } else {
      const size_t sender = std::stoul(Narrow(mail.ref.props.SenderName));
      text = "Subject: " + platform::posix::Utf16ToUtf8(mail.ref.props.Subject) + "\n" + "From: " + senders[sender] + "\n";
      if (mail.hasDate) text += "Date: " + fixture::RfcDate(static_cast<int64_t>(mail.ref.props.SentOn)) + "\n";
      if (!mail.idField.empty()) text += "Message-ID: " + mail.idField + "\n";
      if (labelled) text += std::string(kLabelField) + Narrow(mail.ref.label) + "\n";
      text += "\n" + mail.rawBody;
    }
    WriteFile(root / Narrow(mail.ref.label), text, static_cast<int64_t>(mail.ref.props.ReceivedTime));
  }
}

// The value of "key":"..." or "key":N in a JSON line of the listing (the
// values the test names hold no escapes).
std::string Field(const std::string& line, const std::string& key) {
  const std::regex pattern("\"" + key + "\":(\"([^\"]*)\"|([0-9]+))");
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) return "";
  return match[2].matched ? match[2].str() : match[3].str();
}

dedup::KeptBy KeptByOf(const std::string& name) {
  for (dedup::KeptBy step : {dedup::KeptBy::Protect, dedup::KeptBy::Prefer, dedup::KeptBy::Oldest,
                             dedup::KeptBy::Newest, dedup::KeptBy::Order}) {
    if (dedup::KeptByName(step) == name) return step;
  }
  ADD_FAILURE() << "kept_by " << name;
  return dedup::KeptBy::Order;
}

// What fennrow listed and said.
Outcome Listed(const RunResult& run) {
  Outcome out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const Pair pair{Wide(Field(line, "original")), Wide(Field(line, "path"))};
    if (!Field(line, "near_miss").empty()) {
      out.nearMisses.push_back(pair);
    } else {
      out.moves.push_back({pair.second, pair.first, static_cast<uint32_t>(std::stoul(Field(line, "group"))),
                           KeptByOf(Field(line, "kept_by"))});
    }
  }
  std::smatch match;
  if (std::regex_search(run.err, match, std::regex("fennrow: ([0-9]+) mails? without a Message-ID"))) {
    out.withoutMessageId = std::stoull(match[1].str());
  }
  return out;
}

// One combination of the options of a round (of 3 * 2 * 2 * 4), with the
// folder patterns drawn for it from `protects` and `prefers`.
struct Combination {
  int mode = 0;  // keys, Message-ID, Message-ID without the bodies
  dedup::MatchOptions options;
  bool subfolders = false;
  Rules rule;
  std::vector<std::string> protect, prefer;

  // fennrow's flags for it (but --subfolders), the patterns as `spell`
  // writes them.
  std::vector<std::string> Flags(const std::function<std::string(const std::string&)>& spell = {}) const {
    std::vector<std::string> args = {"--keep", options.keep == dedup::KeepRule::Newest ? "newest" : "oldest",
                                     options.keys.SDT ? "--sent-time" : "--no-sent-time",
                                     options.keys.RDT ? "--received-time" : "--no-received-time",
                                     mode == 0 ? "--match=keys" : "--match=message-id"};
    if (options.ignoreBody) args.push_back("--ignore-body");
    if (options.acrossFolders) args.push_back("--across-folders");
    for (const std::string& pattern : protect) args.insert(args.end(), {"--protect", spell ? spell(pattern) : pattern});
    for (const std::string& pattern : prefer) args.insert(args.end(), {"--prefer", spell ? spell(pattern) : pattern});
    return args;
  }
};

template <size_t P, size_t Q>
Combination CombinationOf(int round, std::mt19937& rng, const char* const (&protects)[P],
                          const char* const (&prefers)[Q]) {
  Combination c;
  c.mode = round % 3;
  const int across = round / 3 % 2, newest = round / 6 % 2, rules = round / 12 % 4;
  c.options.mode = c.mode == 0 ? dedup::MatchMode::Keys : dedup::MatchMode::MessageId;
  c.options.ignoreBody = c.mode == 2;
  c.options.acrossFolders = across == 1;
  c.options.keep = newest ? dedup::KeepRule::Newest : dedup::KeepRule::Oldest;
  c.options.keys = {rng() % 2 == 0, rng() % 2 == 0};
  c.subfolders = rng() % 5 != 0;
  c.rule.matches = [](const std::u16string& pattern, const std::u16string& name) {
    return ::fnmatch(Narrow(pattern).c_str(), Narrow(name).c_str(), 0) == 0;
  };
  if (rules & 1) {
    c.protect.push_back(protects[rng() % P]);
    c.rule.protect.insert(Wide(c.protect.back()));
  }
  if (rules & 2) {
    for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) {
      c.prefer.push_back(prefers[rng() % Q]);
      c.rule.prefer.push_back(Wide(c.prefer.back()));
    }
  }
  return c;
}

// Every step of the choice chose the kept copy of more than `least` moves.
void ExpectEveryStep(std::map<dedup::KeptBy, int>& steps, int least) {
  for (dedup::KeptBy step : {dedup::KeptBy::Protect, dedup::KeptBy::Prefer, dedup::KeptBy::Oldest,
                             dedup::KeptBy::Newest, dedup::KeptBy::Order}) {
    EXPECT_GT(steps[step], least) << dedup::KeptByName(step);
  }
}

TEST(FennrowMatchDifferential, SameMovesAsTheLiteralReferenceOnMaildir) {
  std::mt19937 rng(20260214);
  static const char* const protects[] = {".Sent*", ".Archive*", "."};
  static const char* const prefers[] = {".Work", ".Archive.2019", ".", ".Archive*"};
  std::map<dedup::KeptBy, int> steps;
  int moved = 0, nearMisses = 0, without = 0;
  // Every combination of the options twice, each on a store of its own.
  constexpr int kCombinations = 3 * 2 * 2 * 4;
  for (int round = 0; round < 2 * kCombinations; ++round) {
    const RandomDiskStore store = RandomStore(rng);
    const Combination c = CombinationOf(round, rng, protects, prefers);
    const dedup::MatchOptions& options = c.options;
    const bool subfolders = c.subfolders;
    const Rules& rule = c.rule;
    std::vector<std::string> args = c.Flags();
    args.insert(args.begin(), {"--list", "--format=json"});
    if (c.mode != 0) args.push_back("--near-misses");
    if (subfolders) args.push_back("--subfolders");
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("round " + std::to_string(round) + ":" + shown);

    TempDir tmp;
    const fs::path root = tmp / "Maildir";
    WriteStore(root, store);
    const auto before = MailSnapshot(root);
    args.insert(args.end(), {"--journal", (tmp / "journal").string(), root.string()});
    RunOptions isolated;
    isolated.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    isolated.env["HOME"] = (tmp / "home").string();
    const RunResult run = RunFennrow(args, isolated);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    Outcome expected = testing::Reference(store.ref, options, rule, subfolders);
    expected.bodiesRead.clear();  // not seen from outside; the in-memory test checks them
    testing::ExpectSame(expected, Listed(run));
    EXPECT_EQ(MovedInSummary(run.err), static_cast<int>(expected.moves.size())) << run.err;
    // What was listed as moving is what moved: the trash holds those files,
    // the store all others, each unchanged.
    std::map<std::string, std::string> stays = before, trashed;
    for (const Move& move : expected.moves) {
      const std::string path = Narrow(move.copy);
      const std::string name = path.substr(path.find_last_of('/') + 1);
      const std::string sub = path.find("new/") != std::string::npos ? "new/" : "cur/";
      trashed[".Trash/" + sub + name] = before.at(path);
      stays.erase(path);
    }
    std::map<std::string, std::string> after = MailSnapshot(root), inTrash;
    for (auto it = after.begin(); it != after.end();) {
      if (it->first.rfind(".Trash/", 0) == 0) {
        inTrash.insert(*it);
        it = after.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(Differences(stays, after), "");
    EXPECT_EQ(Differences(trashed, inTrash), "");
    if (HasFailure()) return;
    for (const Move& move : expected.moves) ++steps[move.keptBy];
    moved += static_cast<int>(expected.moves.size());
    nearMisses += static_cast<int>(expected.nearMisses.size());
    without += static_cast<int>(expected.withoutMessageId);
  }
  // The stores gave every rule something to decide.
  ExpectEveryStep(steps, 5);
  EXPECT_GT(moved, 100);
  EXPECT_GT(nearMisses, 10);
  EXPECT_GT(without, 10);
}

// The labels of the mails of a store written labelled, inside and outside
// its trash (".Trash" for both stores), and whether any file is flagged
// \Seen.
struct Labels {
  std::set<std::string> stay, trashed;
  bool anySeen = false;
};

Labels LabelsOf(const fs::path& root) {
  Labels labels;
  for (const auto& [path, text] : MailSnapshot(root)) {
    const size_t at = text.find(kLabelField);
    EXPECT_NE(at, std::string::npos) << path;
    if (at == std::string::npos) continue;
    const size_t from = at + kLabelField.size();
    const std::string label = text.substr(from, text.find('\n', from) - from);
    (path.rfind(".Trash/", 0) == 0 ? labels.trashed : labels.stay).insert(label);
    const size_t info = path.find(":2,");
    if (info != std::string::npos && path.find('S', info) != std::string::npos) labels.anySeen = true;
  }
  return labels;
}

// The store as the IMAP account serves it: every message is a mail there,
// no file is flagged \Seen, and the folders are named as the server names
// the mailboxes (".Archive.2019" is "Archive/2019", "." is INBOX).
std::u16string MailboxOf(const std::u16string& maildirName) {
  if (maildirName == u".") return u"INBOX";
  std::u16string name = maildirName.substr(maildirName[0] == u'.' ? 1 : 0);
  std::replace(name.begin(), name.end(), u'.', u'/');
  return name;
}

RandomDiskStore AsServed(RandomDiskStore store) {
  std::erase_if(store.mails, [](const DiskMail& mail) { return !mail.ref.mail; });
  const auto unseen = [](std::u16string& label) {
    if (label.size() > 4 && label.compare(label.size() - 4, 4, u":2,S") == 0) label.pop_back();
  };
  for (DiskMail& mail : store.mails) unseen(mail.ref.label);
  for (RefFolder& folder : store.ref.folders) {
    std::erase_if(folder.items, [](const RefMail& mail) { return !mail.mail; });
    for (RefMail& mail : folder.items) unseen(mail.label);
  }
  return store;
}

TEST(FennrowMatchDifferential, SameMovesAsTheLiteralReferenceOnImap) {
  if (!testing::DovecotServer::Installed()) GTEST_SKIP() << "Dovecot's IMAP server is not installed (tools/setup installs it)";
  std::mt19937 rng(20270104);
  static const char* const protects[] = {"Sent*", "Archive*", "INBOX"};
  static const char* const prefers[] = {"Work", "Archive/2019", "INBOX", "Archive*"};
  std::map<dedup::KeptBy, int> steps;
  int moved = 0, without = 0, withBodies = 0;
  constexpr int kCombinations = 3 * 2 * 2 * 4;
  for (int round = 0; round < kCombinations; ++round) {
    const RandomDiskStore store = AsServed(RandomStore(rng));
    const Combination c = CombinationOf(round, rng, protects, prefers);
    const dedup::MatchOptions& options = c.options;
    const bool subfolders = c.subfolders;
    std::vector<std::string> args = c.Flags();
    // The maildir's own run names the folders as the maildir does.
    std::vector<std::string> local = c.Flags([](const std::string& mailbox) {
      if (mailbox == "INBOX") return std::string(".");
      std::string name = "." + mailbox;
      std::replace(name.begin(), name.end(), '/', '.');
      return name;
    });
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("round " + std::to_string(round) + (subfolders ? " (whole account):" : " (INBOX):") + shown);

    TempDir tmp;
    const fs::path served = tmp / "served", maildir = tmp / "maildir";
    WriteStore(served, store, true);
    WriteStore(maildir, store, true);
    const Labels before = LabelsOf(served);
    ASSERT_FALSE(before.anySeen);

    RunOptions isolated;
    isolated.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    isolated.env["HOME"] = (tmp / "home").string();
    if (subfolders) local.push_back("--subfolders");
    local.insert(local.end(), {"--journal", (tmp / "maildir-journal").string(), maildir.string()});
    const RunResult byFiles = RunFennrow(local, isolated);
    ASSERT_EQ(byFiles.exitCode, 0) << byFiles.err;

    testing::DovecotServer server(tmp / "server", served);
    RunOptions remote = isolated;
    remote.env["HOME"] = server.Home().string();
    args.insert(args.end(), {"--ca-file", server.CaFile().string(), "--journal", (tmp / "journal").string(),
                             server.Address(subfolders ? "" : "INBOX")});
    const RunResult byImap = RunFennrow(args, remote);
    server.Stop();
    ASSERT_EQ(byImap.exitCode, 0) << byImap.err;

    // The reference over the mailboxes as the server names them.
    RefStore named = store.ref;
    for (RefFolder& folder : named.folders) folder.name = MailboxOf(folder.name);
    const Outcome expected = testing::Reference(named, options, c.rule, subfolders);
    Labels wanted;
    wanted.stay = before.stay;
    for (const Move& move : expected.moves) {
      wanted.trashed.insert(Narrow(move.copy));
      wanted.stay.erase(Narrow(move.copy));
    }
    const Labels byServer = LabelsOf(served), byMaildir = LabelsOf(maildir);
    EXPECT_EQ(byServer.trashed, wanted.trashed);
    EXPECT_EQ(byServer.stay, wanted.stay);
    EXPECT_EQ(byMaildir.trashed, wanted.trashed) << "fennrow on the same maildir";
    // Reading the bodies marked nothing \Seen.
    EXPECT_FALSE(byServer.anySeen);
    EXPECT_EQ(MovedInSummary(byImap.err), static_cast<int>(expected.moves.size())) << byImap.err;
    const Outcome said = Listed(byImap);
    EXPECT_EQ(said.withoutMessageId, expected.withoutMessageId) << byImap.err;
    if (HasFailure()) return;
    for (const Move& move : expected.moves) ++steps[move.keptBy];
    moved += static_cast<int>(expected.moves.size());
    without += static_cast<int>(expected.withoutMessageId);
    if (c.mode == 1 && !expected.bodiesRead.empty()) ++withBodies;
  }
  ExpectEveryStep(steps, 2);
  EXPECT_GT(moved, 50);
  EXPECT_GT(without, 5);
  EXPECT_GT(withBodies, 5);
}

}  // namespace
}  // namespace fennrow::e2e
