// fennrow: moves duplicate mails of a Maildir store, an mbox store or an
// IMAP account into its trash, with a journal that `fennrow undo` reverses.

#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/credentials.h"
#include "cli/exit_status.h"
#include "cli/explain.h"
#include "cli/export_unique.h"
#include "cli/journal_observer.h"
#include "cli/listing.h"
#include "cli/near_miss.h"
#include "cli/places.h"
#include "cli/progress.h"
#include "cli/settings.h"
#include "cli/terminal.h"
#include "cli/text.h"
#include "dedup/matching.h"
#include "dedup/scan.h"
#include "imap/account.h"
#include "imap/journal.h"
#include "imap/store.h"
#include "imap/undo.h"
#include "maildir/filesystem.h"
#include "maildir/journal.h"
#include "maildir/store.h"
#include "maildir/store_lock.h"
#include "maildir/undo.h"
#include "mbox/journal.h"
#include "mbox/store.h"
#include "mbox/undo.h"
#include "platform/services.h"
#include "store/errors.h"
#include "store/journal.h"
#include "util/ascii.h"

namespace fennrow::cli {
namespace {

void Say(const std::string& line) { std::cerr << "fennrow: " << line << '\n'; }

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What `step` returns. A store's failure or a journal's that it throws
// ends the run with `status` and its text after `context`; a busy store is
// no usage error, since the same command works later.
template <typename Step>
auto FailingWith(int status, Step step, const std::string& context = "") -> decltype(step()) {
  try {
    return step();
  } catch (const RuntimeError& e) {
    throw Failure(e.Number() == store::kStoreBusy ? kFailed : status, context + ToUtf8(e.Description()));
  } catch (const store::JournalError& e) {
    throw Failure(status, context + e.what());
  }
}

// The journal named on the command line, made absolute; checked before the
// store is opened, which may create the trash: a journal is never written
// over another file.
std::optional<std::string> NamedJournal(const Arguments& args) {
  if (!args.journal) return std::nullopt;
  const std::string path = maildir::AbsolutePath(*args.journal);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) throw Failure(kUsage, "journal " + path + " exists already; name a new file");
  return path;
}

// The run's journal: the one named on the command line, else a new name
// in `folder`: the time of the run, and a number when two runs start
// within the same second.
std::string JournalPath(const std::optional<std::string>& named, const std::string& folder) {
  if (named) return *named;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = maildir::JoinPath(folder, std::string("fennrow-journal-") + stamp);
  std::string path = base + ".txt";
  struct stat st {};
  for (int n = 2; ::lstat(path.c_str(), &st) == 0; ++n) path = base + "-" + std::to_string(n) + ".txt";
  return path;
}

// Closes the run's journal, if there is one (none in a dry run); a journal
// that cannot be closed is said and fails the run. Returns what the
// summary says of it.
template <typename Journal>
std::string CloseJournal(std::optional<Journal>& journal, bool& journalFailed) {
  if (!journal) return "";
  try {
    journal->Close();
  } catch (const store::JournalError& e) {
    Say(e.what());
    journalFailed = true;
  }
  return journal->created() ? "; journal " + journal->path() : "; no journal (nothing moved)";
}

// The line that ends a scan, unless --quiet: what was walked, what moved
// to `trash`, what went wrong, and the journal.
void SaySummary(const Arguments& args, const TerminalContext& context, uint64_t moved, const std::string& trash,
                const std::string& journalNote, uint64_t withoutMessageId = 0, int otherFailures = 0) {
  if (args.quiet) return;
  const int failures = context.failures() + otherFailures;
  std::string line = Plural(context.folders(), "folder", "folders") + ", " +
                     Plural(context.items(), "mail item", "mail items") + ", " +
                     Plural(moved, "duplicate", "duplicates") + (args.dryRun ? " would move to " : " moved to ") +
                     trash;
  if (failures > 0) line += "; " + Plural(static_cast<uint64_t>(failures), "folder", "folders") + " failed";
  if (context.cancelled()) line += "; cancelled";
  if (args.dryRun) line += " (dry run: nothing moved)";
  Say(line + journalNote);
  if (withoutMessageId > 0) {
    Say(Plural(withoutMessageId, "mail without a Message-ID was", "mails without a Message-ID were") + " not compared");
  }
}

// Undoes the journal at `path`, whose contents `journal` summarises, by
// `undo`, and says how it went: what the journal lost, each message that
// stays where it is, the count. Returns the exit status.
int UndoAndReport(const std::string& path, const store::JournalSummary& journal,
                  const std::function<store::UndoResult(const std::function<void(const std::string&, const std::string&)>&)>& undo) {
  if (journal.damagedBeforeEnd)
    Say("journal " + path + " is damaged: " + Plural(static_cast<uint64_t>(journal.damagedLines), "line", "lines") +
        " could not be read; restoring what can be read");
  const store::UndoResult result = undo([](const std::string& message, const std::string& reason) {
    Say("not restored: " + message + ": " + reason);
  });
  Say(Plural(static_cast<uint64_t>(result.restored), "message", "messages") + " restored, " +
      std::to_string(result.inPlace) + " already in place, " + std::to_string(result.notRestored) + " not restored" +
      (result.neverMoved > 0 ? "; " + std::to_string(result.neverMoved) +
                                   " never moved (gone from " + (result.neverMoved == 1 ? "its" : "their") +
                                   " folder before the move: renamed or deleted by another program)"
                             : ""));
  return result.notRestored > 0 || journal.damagedBeforeEnd ? kFailed : kDone;
}

// The terminal's context, which also hands each folder's decided moves to
// the store before the folder's walk, so that their journal records reach
// the disk, together, before the first of them is made.
class RunContext : public TerminalContext {
 public:
  RunContext(std::shared_ptr<maildir::Store> store, bool includeSubfolders, bool showProgress, bool dryRun)
      : TerminalContext(includeSubfolders, showProgress, store->InboxPath(), dryRun), store_(std::move(store)) {}

  void MovesDecided(host::Items& items, const std::vector<int32_t>& positions) override {
    store_->PlanMoves(items, positions);
  }

 private:
  std::shared_ptr<maildir::Store> store_;
};

// The comparison options: the settings file, then the flags.
options::ComparisonOptions ComparisonOptionsOf(const Arguments& args) {
  options::ComparisonOptions options =
      args.settings ? ReadSettings(*args.settings, true) : ReadSettings(DefaultSettingsPath(), false);
  if (args.sentTime) options.SDT = *args.sentTime;
  if (args.receivedTime) options.RDT = *args.receivedTime;
  return options;
}

// The near misses of every folder the scan walks, read before it moves
// anything; named relative to `base`.
void ListNearMisses(host::Application& store, const std::string& base, const options::ComparisonOptions& options,
                    bool subfolders, Listing& listing) {
  ForEachScannedFolder(store, subfolders, [&](host::MAPIFolder& folder) {
    try {
      std::shared_ptr<host::Items> items = folder.GetItems();
      items->Sort(dedup::kSortOrder);
      const int32_t count = std::max(items->Count(), 0);
      for (const NearMissPair& pair : FindNearMisses(*items, count, options)) {
        std::shared_ptr<host::MailItem> kept = items->Item(pair.position)->AsMailItem();
        std::shared_ptr<host::MailItem> like = items->Item(pair.original)->AsMailItem();
        std::optional<Place> keptPlace = kept ? PlaceOf(*kept) : std::nullopt;
        std::optional<Place> likePlace = like ? PlaceOf(*like) : std::nullopt;
        if (!keptPlace || !likePlace) continue;
        ListEntry entry = EntryFor(base, *keptPlace, likePlace);
        entry.subject = ToUtf8(kept->Subject());
        entry.nearMiss = pair.why;
        listing.Add(std::move(entry));
      }
    } catch (const RuntimeError& e) {
      // The scan that follows reports the folder's failure.
      (void)e;
    }
  });
}

// The matching modes: the settings file, then the flags. `on` when any of
// them leaves the per-folder rule.
struct Matching {
  bool on = false;
  dedup::MatchOptions options;
  std::vector<std::string> protect, prefer;
};

Matching MatchingOf(const Arguments& args, const options::ComparisonOptions& comparison) {
  const MatchSettings settings =
      args.settings ? ReadMatchSettings(*args.settings, true) : ReadMatchSettings(DefaultSettingsPath(), false);
  Matching m;
  m.options.keys = comparison;
  const std::optional<dedup::MatchMode> mode = args.match ? args.match : settings.match;
  const std::optional<bool> across = args.acrossFolders ? args.acrossFolders : settings.acrossFolders;
  const std::optional<dedup::KeepRule> keep = args.keep ? args.keep : settings.keep;
  m.options.mode = mode.value_or(dedup::MatchMode::Keys);
  m.options.ignoreBody = args.ignoreBody;
  m.options.acrossFolders = across.value_or(false);
  m.options.keep = keep.value_or(dedup::KeepRule::Oldest);
  m.protect = args.protect;
  m.prefer = args.prefer;
  m.on = m.options.mode == dedup::MatchMode::MessageId || m.options.acrossFolders || keep || !m.protect.empty() ||
         !m.prefer.empty();
  if (args.ignoreBody && m.options.mode != dedup::MatchMode::MessageId) {
    throw Failure(kUsage, "--ignore-body has no use without --match=message-id");
  }
  return m;
}

// What --protect and --prefer match a folder's name against: the name as
// the listing spells it, relative to MAILDIR ("." for MAILDIR itself), and
// a Maildir++ folder beside MAILDIR (the store opened on one of them) by
// its own name, ".Work.2019".
std::string PatternName(const std::string& inbox, const std::string& folder) {
  const std::string name = FolderName(inbox, folder);
  return name == folder ? std::string(maildir::LastComponent(folder)) : name;
}

// Each folder's rule, by the name `nameOf` gives it (nullopt: neither
// protected nor preferred).
std::function<dedup::FolderRule(host::MAPIFolder&)> FolderRules(
    const Matching& matching, std::function<std::optional<std::string>(host::MAPIFolder&)> nameOf) {
  return [&matching, nameOf = std::move(nameOf)](host::MAPIFolder& folder) {
    dedup::FolderRule rule;
    const std::optional<std::string> folderName = nameOf(folder);
    if (!folderName) return rule;
    const std::string& name = *folderName;
    const auto matches = [&](const std::string& pattern) { return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0; };
    rule.protect = std::any_of(matching.protect.begin(), matching.protect.end(), matches);
    for (size_t k = 0; k < matching.prefer.size(); ++k) {
      if (matches(matching.prefer[k])) {
        rule.prefer = static_cast<uint32_t>(k);
        break;
      }
    }
    return rule;
  };
}

// The rules of the folders of a local store, named relative to `inbox`.
std::function<dedup::FolderRule(host::MAPIFolder&)> LocalFolderRules(const Matching& matching, std::string inbox) {
  return FolderRules(matching, [inbox = std::move(inbox)](host::MAPIFolder& folder) -> std::optional<std::string> {
    const std::optional<std::string> path = FolderPathOf(folder);
    if (!path) return std::nullopt;
    return PatternName(inbox, *path);
  });
}

int RunExplain(const Arguments& args) {
  const options::ComparisonOptions options = ComparisonOptionsOf(args);
  const bool byMessageId = MatchingOf(args, options).options.mode == dedup::MatchMode::MessageId;
  ExplainedFile files[2];
  FailingWith(kUsage, [&] {
    files[0] = ReadForExplain(args.operand, byMessageId && !args.ignoreBody);
    files[1] = ReadForExplain(args.second, byMessageId && !args.ignoreBody);
  });
  const Explanation explanation = byMessageId ? ExplainByMessageId(files[0], files[1], args.ignoreBody)
                                              : Explain(files[0], files[1], options);
  std::cout << explanation.text;
  return explanation.duplicate ? kDone : kFailed;
}

// Scans a store by the per-folder rule or the matching modes (`rules`
// naming the folders for --protect and --prefer), listing what --list and
// --near-misses ask for; near misses of the key mode name their folders
// relative to `base` (on IMAP, none). `finish`, when given, runs once the
// scan is over, before the listing ends: what a store does then (an mbox
// rewritten, an IMAP store's last batch) is listed too.
dedup::MatchSummary ScanListing(const Arguments& args, const std::shared_ptr<host::Application>& store,
                                host::MessageContents* contents, const std::string& base,
                                const std::function<dedup::FolderRule(host::MAPIFolder&)>& rules,
                                const options::ComparisonOptions& options, const Matching& matching, bool subfolders,
                                TerminalContext& context, const std::function<void()>& finish = {}) {
  const bool byMessageId = matching.on && matching.options.mode == dedup::MatchMode::MessageId;
  // A reader of the listing that goes away (`| head`) must not end the
  // scan in the middle: the lines are then lost, nothing else.
  ::signal(SIGPIPE, SIG_IGN);
  Listing listing(args.format, stdout, args.format == ListFormat::Text ? TerminalColumns(STDOUT_FILENO) : 0,
                  args.dryRun);
  if (args.list) context.SetListing(&listing);
  if (args.nearMisses && !byMessageId) ListNearMisses(*store, base, options, subfolders, listing);
  if (args.nearMisses && byMessageId) context.SetNearMisses(&listing);
  InstallCancelHandler();
  dedup::MatchSummary matched;
  if (matching.on) {
    matched = dedup::MatchMail(store, matching.options, context, contents, rules);
  } else {
    dedup::RDMail(store, options, context);
  }
  if (finish) finish();
  context.Finish();
  listing.Finish();
  return matched;
}

// How to reach an IMAP account: the address, the password source (or the
// token helper, from the command line or else the account's section of
// the settings file) and the certificate options of the command line.
// The token helper runs at every sign-in, a reconnection's too, so that
// a token that expired during a long run is replaced by a fresh one.
imap::ConnectOptions ConnectionOf(const Arguments& args, const imap::Account& account) {
  imap::ConnectOptions connection;
  connection.account = account;
  if (args.caFile) connection.caFile = maildir::AbsolutePath(*args.caFile);
  connection.allowPlaintext = args.allowPlaintext;
  std::optional<std::string> tokenCommand = args.oauth2Command;
  if (!tokenCommand && !args.passwordCommand) {
    tokenCommand = args.settings ? ReadOAuth2Command(*args.settings, true, account)
                                 : ReadOAuth2Command(DefaultSettingsPath(), false, account);
  }
  if (tokenCommand) {
    connection.accessToken = [command = *tokenCommand] { return CommandAccessToken(command); };
    return connection;
  }
  const std::optional<std::string> command = args.passwordCommand;
  connection.password = [command, account] {
    return command ? CommandPassword(*command) : NetrcPassword(DefaultNetrcPath(), account.host, account.user);
  };
  return connection;
}

int RunImapScan(const Arguments& args, const options::ComparisonOptions& options, const Matching& matching) {
  const imap::Account account = FailingWith(kUsage, [&] { return imap::ParseAccountAddress(args.operand); });
  const std::optional<std::string> named = NamedJournal(args);
  auto observer = std::make_shared<JournalObserver>();
  imap::StoreOptions request;
  request.connection = ConnectionOf(args, account);
  if (args.trash) request.trash = *args.trash;
  request.dryRun = args.dryRun;
  request.onConnectionLost = [] { RequestCancel(); };
  request.onReconnected = [](const std::string& line) { Say(line); };
  request.observer = observer;
  request.messageIds = matching.on && matching.options.mode == dedup::MatchMode::MessageId;
  const std::shared_ptr<imap::Store> store = FailingWith(kUsage, [&] { return imap::OpenStore(request); });
  // The trash is known once connected, before any batch.
  std::optional<imap::JournalWriter> journal;
  if (!args.dryRun) {
    journal.emplace(JournalPath(named, maildir::AbsolutePath(".")), store->Address(), store->TrashName());
    observer->imapJournal = &*journal;
  }

  // The whole account is INBOX and every mailbox beside and below it.
  const bool subfolders = args.subfolders || account.mailbox.empty();
  // Places on IMAP are relative to the account already: no base.
  TerminalContext context(subfolders, !args.quiet && ::isatty(STDERR_FILENO), "", args.dryRun);
  observer->context = &context;
  std::string finishFailure;
  // --protect and --prefer name the mailboxes as the server does.
  const auto nameOf = [](host::MAPIFolder& folder) { return imap::MailboxName(folder); };
  const dedup::MatchSummary matched =
      ScanListing(args, store, store.get(), "", FolderRules(matching, nameOf), options, matching, subfolders, context, [&] {
    // The last batch goes out, and is listed, before the listing ends.
    try {
      store->Finish();
    } catch (const RuntimeError& e) {
      finishFailure = ToUtf8(e.Description());
    }
  });
  if (!finishFailure.empty()) Say(finishFailure);
  // For benchmarks: how often the run waited for the server.
  if (const char* stats = std::getenv("FENNROW_STATS"); stats && *stats)
    std::cerr << "round trips: " << store->RoundTrips() << "\n";

  bool journalFailed = observer->journalFailed;
  const std::string journalNote = CloseJournal(journal, journalFailed);
  if (store->Lost()) {
    Say("the connection to " + store->Address() + " was lost; the run stopped. " +
        Plural(observer->moved, "duplicate", "duplicates") + " had moved to " + store->TrashName() +
        (journal && journal->created()
             ? "; `fennrow undo " + journal->path() + "` puts back every message the journal names"
             : ""));
    return kFailed;
  }
  SaySummary(args, context, observer->moved, store->TrashName() + " of " + store->Address(), journalNote,
             matched.withoutMessageId);
  return ScanExitStatus({context.cancelled(), context.failures() + (finishFailure.empty() ? 0 : 1), journalFailed});
}


// Counts the messages the scan of `store` walks, for the busy line's
// estimate of the time left. Across folders every folder is read before
// the walk: no estimate then.
void CountForEstimate(TerminalContext& context, host::Application& store, bool subfolders, const Matching& matching,
                      MessageCounter::Store kind) {
  if (matching.options.acrossFolders) return;
  context.SetCounter(std::make_unique<MessageCounter>(ScannedFolders(store, subfolders), kind));
}

int RunMboxScan(const Arguments& args, const options::ComparisonOptions& options, const Matching& matching) {
  const std::optional<std::string> named = NamedJournal(args);
  auto observer = std::make_shared<JournalObserver>();
  mbox::StoreOptions request;
  request.path = args.operand;
  if (args.trash) request.trash = *args.trash;
  request.dryRun = args.dryRun;
  request.observer = observer;
  const bool byMessageId = matching.on && matching.options.mode == dedup::MatchMode::MessageId;
  request.messageIds = byMessageId;
  const std::shared_ptr<mbox::Store> store = FailingWith(kUsage, [&] { return mbox::OpenStore(request); });
  std::optional<mbox::JournalWriter> journal;
  if (!args.dryRun) {
    journal.emplace(JournalPath(named, maildir::ParentPath(store->TrashPath())), store->InboxPath(), store->TrashPath());
    observer->mboxJournal = &*journal;
  }
  // Entries are named relative to the tree, or to the file's folder: a
  // file's own messages then read NAME:OFFSET.
  const std::string base = store->IsTree() ? store->InboxPath() : maildir::ParentPath(store->InboxPath());
  // A tree's own folder holds no mail: its mboxes are what it is scanned for.
  const bool subfolders = args.subfolders || store->IsTree();
  const bool showProgress = !args.quiet && ::isatty(STDERR_FILENO);
  TerminalContext context(subfolders, showProgress, base, args.dryRun);
  observer->context = &context;
  if (showProgress) CountForEstimate(context, *store, subfolders, matching, MessageCounter::Store::Mbox);
  const dedup::MatchSummary matched =
      ScanListing(args, store, store.get(), base, LocalFolderRules(matching, base), options, matching,
                  subfolders, context, [&] { store->Finish(); });
  for (const std::string& failure : observer->failedRewrites) Say(failure);

  bool journalFailed = observer->journalFailed;
  const std::string journalNote = CloseJournal(journal, journalFailed);
  const int rewritesFailed = static_cast<int>(observer->failedRewrites.size());
  SaySummary(args, context, observer->moved, store->TrashPath(), journalNote, matched.withoutMessageId, rewritesFailed);
  const int status = ScanExitStatus({context.cancelled(), context.failures() + rewritesFailed, journalFailed});
  // The originals are kept until the run has ended well; the journal and
  // the trash then hold all that undo needs.
  if (status == kDone) {
    store->RemoveBackups();
  } else {
    for (const std::string& backup : store->Backups()) Say("the original of a rewritten mbox is kept as " + backup);
  }
  return status;
}

int RunScan(const Arguments& args) {
  const options::ComparisonOptions options = ComparisonOptionsOf(args);
  const Matching matching = MatchingOf(args, options);
  if (imap::IsAccountAddress(args.operand)) return RunImapScan(args, options, matching);
  if (IsMboxOperand(args.operand)) return RunMboxScan(args, options, matching);
  const std::optional<std::string> named = NamedJournal(args);
  auto observer = std::make_shared<JournalObserver>();
  maildir::StoreOptions request;
  request.inbox = args.operand;
  if (args.trash) request.trash = *args.trash;
  request.dryRun = args.dryRun;
  request.observer = observer;
  const bool byMessageId = matching.on && matching.options.mode == dedup::MatchMode::MessageId;
  request.messageIds = byMessageId;
  const std::shared_ptr<maildir::Store> store = FailingWith(kUsage, [&] { return maildir::OpenStore(request); });
  std::optional<maildir::JournalWriter> journal;
  if (!args.dryRun) {
    journal.emplace(JournalPath(named, maildir::ParentPath(store->TrashPath())), store->InboxPath(), store->TrashPath());
    observer->maildirJournal = &*journal;
  }

  const bool showProgress = !args.quiet && ::isatty(STDERR_FILENO);
  RunContext context(store, args.subfolders, showProgress, args.dryRun);
  observer->context = &context;
  if (showProgress) CountForEstimate(context, *store, args.subfolders, matching, MessageCounter::Store::Maildir);
  const dedup::MatchSummary matched =
      ScanListing(args, store, store.get(), store->InboxPath(), LocalFolderRules(matching, store->InboxPath()), options,
                  matching, args.subfolders, context);

  bool journalFailed = observer->journalFailed;
  const std::string journalNote = CloseJournal(journal, journalFailed);
  SaySummary(args, context, observer->moved, store->TrashPath(), journalNote, matched.withoutMessageId);
  return ScanExitStatus({context.cancelled(), context.failures(), journalFailed});
}

int RunExportUnique(const Arguments& args) {
  const options::ComparisonOptions options = ComparisonOptionsOf(args);
  ExportRequest request;
  request.out = args.exportTo;
  request.inputs = args.inputs;
  request.options = MatchingOf(args, options).options;
  request.subfolders = args.subfolders;
  request.dryRun = args.dryRun;
  request.cancelRequested = CancelSignalled;
  InstallCancelHandler();
  bool bodiesFailed = false;
  const ExportSummary summary = ExportUnique(request, [&](const std::string& why) {
    Say(why + "; those mails were compared with none");
    bodiesFailed = true;
  });
  if (!args.quiet) {
    std::string line = Plural(summary.read, "mail", "mails") + " read in " +
                       Plural(summary.mailboxes, "folder", "folders") + ", " + std::to_string(summary.written) +
                       (args.dryRun ? " would be written to " : " written to ") + summary.out + ", " +
                       Plural(summary.copies, "copy", "copies") + " left out";
    if (summary.notMail > 0) {
      line += "; " + Plural(summary.notMail, "item that is no mail", "items that are no mail") +
              " (deleted, or without a header) left out";
    }
    if (args.dryRun) line += " (dry run: nothing written)";
    Say(line);
    if (summary.withoutMessageId > 0) {
      Say(Plural(summary.withoutMessageId, "mail without a Message-ID was", "mails without a Message-ID were") +
          " compared with none, and written");
    }
  }
  return bodiesFailed ? kFailed : kDone;
}

int RunImapUndo(const Arguments& args) {
  const imap::JournalContents contents = FailingWith(kUsage, [&] { return imap::ReadJournal(args.operand); });
  // A journal cut off in its header names no move, and no account to ask.
  if (contents.batches.empty()) return UndoAndReport(args.operand, contents, [](const auto&) { return store::UndoResult{}; });
  const imap::Account account = FailingWith(kUsage, [&] { return imap::ParseAccountAddress(contents.store); },
                                            "journal " + args.operand + " names no IMAP account: ");
  // The password goes where the journal says: the user hears where before
  // it goes, and a journal of an account other than the one named is
  // refused before any connection.
  if (args.account) {
    const imap::Account named = FailingWith(kUsage, [&] { return imap::ParseAccountAddress(*args.account); },
                                            "--account " + *args.account + ": ");
    if (named.implicitTls != account.implicitTls || named.user != account.user ||
        !ascii::EqualsIgnoringCase(named.host, account.host) || named.port != account.port)
      throw Failure(kUsage, "journal " + args.operand + " is of the account " + account.Address() + ", not of " +
                                named.Address() + " (--account); nothing was sent to either");
  }
  Say("signing in to " + account.Address() + ", the account of journal " + args.operand);
  std::unique_ptr<imap::Session> session;
  const int status = UndoAndReport(args.operand, contents, [&](const auto& report) {
    // As for a scan: an account that cannot be signed in to is no failure
    // of the undo, which has not begun.
    session = FailingWith(kUsage, [&] { return imap::Session::Open(ConnectionOf(args, account)); });
    return imap::Undo(contents, *session, report);
  });
  if (!session->Lost()) session->Logout();
  return status;
}

int RunMboxUndo(const Arguments& args) {
  const mbox::JournalContents contents = FailingWith(kUsage, [&] { return mbox::ReadJournal(args.operand); });
  return UndoAndReport(args.operand, contents, [&](const auto& report) { return mbox::Undo(contents, report); });
}

int RunUndo(const Arguments& args) {
  if (imap::IsJournal(args.operand)) return RunImapUndo(args);
  if (mbox::IsJournal(args.operand)) return RunMboxUndo(args);
  const maildir::JournalContents contents = FailingWith(kUsage, [&] { return maildir::ReadJournal(args.operand); });
  // Undo moves files back into the store: not while a run works on it.
  std::optional<maildir::StoreLock> lock;
  try {
    if (!contents.store.empty()) lock.emplace(*maildir::RealSystemCalls(), contents.store, false);
  } catch (const RuntimeError& e) {
    if (e.Number() == store::kStoreBusy) throw Failure(kFailed, ToUtf8(e.Description()));
    // A store that is gone or cannot be locked: each entry says what it can.
  }
  return UndoAndReport(args.operand, contents, [&](const auto& report) { return maildir::Undo(contents, report); });
}

int Run(int argc, char** argv) {
  const Arguments args = ParseArguments(argc, argv);
  switch (args.command) {
    case Arguments::Command::Help:
      std::cout << UsageText();
      return kDone;
    case Arguments::Command::Version:
      std::cout << "fennrow " << kVersion << '\n';
      return kDone;
    case Arguments::Command::Undo:
      return RunUndo(args);
    case Arguments::Command::Explain:
      return RunExplain(args);
    case Arguments::Command::ExportUnique:
      return RunExportUnique(args);
    case Arguments::Command::Scan:
      break;
  }
  return RunScan(args);
}

}  // namespace

int Main(int argc, char** argv) {
  platform::InstallSystemServices();
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    Say(failure.what());
    if (!failure.hint().empty()) std::cerr << failure.hint() << '\n';
    return failure.status();
  }
}

}  // namespace fennrow::cli

int main(int argc, char** argv) { return fennrow::cli::Main(argc, argv); }
