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

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/utf8.h"
#include "tests/cli/e2e.h"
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

void WriteStore(const fs::path& root, const RandomDiskStore& store) {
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

TEST(FennrowMatchDifferential, SameMovesAsTheLiteralReferenceOnMaildir) {
  std::mt19937 rng(20260214);
  static const char* const protects[] = {".Sent*", ".Archive*", "."};
  static const char* const prefers[] = {".Work", ".Archive.2019", ".", ".Archive*"};
  std::map<dedup::KeptBy, int> steps;
  int moved = 0, nearMisses = 0, without = 0;
  // Every combination of the options twice, each on a store of its own.
  constexpr int kCombinations = 3 * 2 * 2 * 4;
  for (int round = 0; round < 2 * kCombinations; ++round) {
    const int mode = round % 3, across = round / 3 % 2, newest = round / 6 % 2, rules = round / 12 % 4;
    const RandomDiskStore store = RandomStore(rng);
    dedup::MatchOptions options;
    options.mode = mode == 0 ? dedup::MatchMode::Keys : dedup::MatchMode::MessageId;
    options.ignoreBody = mode == 2;
    options.acrossFolders = across == 1;
    options.keep = newest ? dedup::KeepRule::Newest : dedup::KeepRule::Oldest;
    options.keys = {rng() % 2 == 0, rng() % 2 == 0};
    const bool subfolders = rng() % 5 != 0;
    Rules rule;
    rule.matches = [](const std::u16string& pattern, const std::u16string& name) {
      return ::fnmatch(Narrow(pattern).c_str(), Narrow(name).c_str(), 0) == 0;
    };
    std::vector<std::string> args = {"--list", "--format=json", "--keep", newest ? "newest" : "oldest",
                                     options.keys.SDT ? "--sent-time" : "--no-sent-time",
                                     options.keys.RDT ? "--received-time" : "--no-received-time"};
    if (mode == 0) args.push_back("--match=keys");
    if (mode != 0) args.insert(args.end(), {"--match=message-id", "--near-misses"});
    if (mode == 2) args.push_back("--ignore-body");
    if (across) args.push_back("--across-folders");
    if (subfolders) args.push_back("--subfolders");
    if (rules & 1) {
      const std::string pattern = protects[rng() % std::size(protects)];
      rule.protect.insert(Wide(pattern));
      args.insert(args.end(), {"--protect", pattern});
    }
    if (rules & 2) {
      for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) {
        const std::string pattern = prefers[rng() % std::size(prefers)];
        rule.prefer.push_back(Wide(pattern));
        args.insert(args.end(), {"--prefer", pattern});
      }
    }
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
  for (dedup::KeptBy step : {dedup::KeptBy::Protect, dedup::KeptBy::Prefer, dedup::KeptBy::Oldest,
                             dedup::KeptBy::Newest, dedup::KeptBy::Order}) {
    EXPECT_GT(steps[step], 5) << dedup::KeptByName(step);
  }
  EXPECT_GT(moved, 100);
  EXPECT_GT(nearMisses, 10);
  EXPECT_GT(without, 10);
}

}  // namespace
}  // namespace fennrow::e2e
