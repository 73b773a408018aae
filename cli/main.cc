// fennrow: moves duplicate mails of a Maildir store into its trash, with a
// journal that `fennrow undo` reverses.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/credentials.h"
#include "cli/exit_status.h"
#include "cli/explain.h"
#include "cli/listing.h"
#include "cli/near_miss.h"
#include "cli/progress.h"
#include "cli/journal_observer.h"
#include "cli/settings.h"
#include "cli/terminal.h"
#include "cli/text.h"
#include "dedup/scan.h"
#include "imap/account.h"
#include "imap/journal.h"
#include "imap/store.h"
#include "imap/undo.h"
#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/journal.h"
#include "maildir/store.h"
#include "maildir/store_lock.h"
#include "maildir/undo.h"
#include "platform/services.h"

namespace fennrow::cli {
namespace {

void Say(const std::string& line) { std::cerr << "fennrow: " << line << '\n'; }

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A new journal name in `folder`: the time of the run, and a number when
// two runs start within the same second.
std::string DefaultJournalPath(const std::string& folder) {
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
std::optional<options::ComparisonOptions> ComparisonOptionsOf(const Arguments& args) {
  options::ComparisonOptions options;
  try {
    options = args.settings ? ReadSettings(*args.settings, true) : ReadSettings(DefaultSettingsPath(), false);
  } catch (const SettingsError& e) {
    Say(e.what());
    return std::nullopt;
  }
  if (args.sentTime) options.SDT = *args.sentTime;
  if (args.receivedTime) options.RDT = *args.receivedTime;
  return options;
}

// The near misses of every folder the scan walks, read before it moves
// anything.
void ListNearMisses(maildir::Store& store, const options::ComparisonOptions& options, bool subfolders,
                    Listing& listing) {
  ForEachScannedFolder(store, subfolders, [&](host::MAPIFolder& folder) {
    try {
      std::shared_ptr<host::Items> items = folder.GetItems();
      items->Sort(dedup::kSortOrder);
      const int32_t count = std::max(items->Count(), 0);
      for (const NearMissPair& pair : FindNearMisses(*items, count, options)) {
        std::shared_ptr<host::MailItem> kept = items->Item(pair.position)->AsMailItem();
        std::shared_ptr<host::MailItem> like = items->Item(pair.original)->AsMailItem();
        std::optional<std::string> keptPath = kept ? maildir::MessagePath(*kept) : std::nullopt;
        std::optional<std::string> likePath = like ? maildir::MessagePath(*like) : std::nullopt;
        if (!keptPath || !likePath) continue;
        ListEntry entry;
        entry.path = FolderName(store.InboxPath(), *keptPath);
        entry.original = FolderName(store.InboxPath(), *likePath);
        entry.subject = ToUtf8(kept->Subject());
        entry.folder = FolderName(store.InboxPath(), maildir::ParentPath(maildir::ParentPath(*keptPath)));
        entry.nearMiss = pair.why;
        listing.Add(std::move(entry));
      }
    } catch (const RuntimeError& e) {
      // The scan that follows reports the folder's failure.
      (void)e;
    }
  });
}

int RunExplain(const Arguments& args) {
  std::optional<options::ComparisonOptions> options = ComparisonOptionsOf(args);
  if (!options) return kUsage;
  ExplainedFile files[2];
  try {
    files[0] = ReadForExplain(args.operand);
    files[1] = ReadForExplain(args.second);
  } catch (const RuntimeError& e) {
    Say(ToUtf8(e.Description()));
    return kUsage;
  }
  const Explanation explanation = Explain(files[0], files[1], *options);
  std::cout << explanation.text;
  return explanation.duplicate ? kDone : kFailed;
}

// How to reach an IMAP account: the address, the password source and the
// certificate options of the command line.
imap::ConnectOptions ConnectionOf(const Arguments& args, const imap::Account& account) {
  imap::ConnectOptions connection;
  connection.account = account;
  if (args.caFile) connection.caFile = maildir::AbsolutePath(*args.caFile);
  connection.allowPlaintext = args.allowPlaintext;
  const std::optional<std::string> command = args.passwordCommand;
  connection.password = [command, account] {
    return command ? CommandPassword(*command) : NetrcPassword(DefaultNetrcPath(), account.host, account.user);
  };
  return connection;
}

int RunImapScan(const Arguments& args, const options::ComparisonOptions& options) {
  if (args.list || args.nearMisses) {
    Say("--list and --near-misses name message files: they work on maildir folders, not on IMAP accounts");
    return kUsage;
  }
  imap::Account account;
  try {
    account = imap::ParseAccountAddress(args.operand);
  } catch (const RuntimeError& e) {
    Say(ToUtf8(e.Description()));
    return kUsage;
  }
  const std::string journalPath =
      args.dryRun ? std::string() : args.journal ? maildir::AbsolutePath(*args.journal) : DefaultJournalPath(maildir::AbsolutePath("."));
  struct stat st {};
  if (!journalPath.empty() && ::lstat(journalPath.c_str(), &st) == 0) {
    Say("journal " + journalPath + " exists already; name a new file");
    return kUsage;
  }
  auto observer = std::make_shared<JournalObserver>();
  std::shared_ptr<imap::Store> store;
  try {
    imap::StoreOptions request;
    request.connection = ConnectionOf(args, account);
    if (args.trash) request.trash = *args.trash;
    request.dryRun = args.dryRun;
    request.onConnectionLost = [] { RequestCancel(); };
    request.observer = observer;
    store = imap::OpenStore(request);
  } catch (const RuntimeError& e) {
    Say(ToUtf8(e.Description()));
    return kUsage;
  } catch (const CredentialError& e) {
    Say(e.what());
    return kUsage;
  }

  // The trash is known once connected, before any batch.
  std::optional<imap::JournalWriter> journal;
  if (!args.dryRun) {
    journal.emplace(journalPath, store->Address(), store->TrashName());
    observer->imapJournal = &*journal;
  }

  TerminalContext context(args.subfolders, !args.quiet && ::isatty(STDERR_FILENO));
  InstallCancelHandler();
  dedup::RDMail(store, options, context);
  std::string finishFailure;
  try {
    store->Finish();
  } catch (const RuntimeError& e) {
    finishFailure = ToUtf8(e.Description());
  }
  context.Finish();
  if (!finishFailure.empty()) Say(finishFailure);

  bool journalFailed = observer->journalFailed;
  std::string journalNote;
  if (journal) {
    try {
      journal->Close();
    } catch (const store::JournalError& e) {
      Say(e.what());
      journalFailed = true;
    }
    journalNote = journal->created() ? "; journal " + journal->path() : "; no journal (nothing moved)";
  }
  if (store->Lost()) {
    Say("the connection to " + store->Address() + " was lost; the run stopped. " +
        Plural(observer->moved, "duplicate", "duplicates") + " had moved to " + store->TrashName() +
        (journal && journal->created()
             ? "; `fennrow undo " + journal->path() + "` puts back every message the journal names"
             : ""));
    return kFailed;
  }
  if (!args.quiet) {
    std::string line = Plural(context.folders(), "folder", "folders") + ", " +
                       Plural(context.items(), "mail item", "mail items") + ", " +
                       Plural(observer->moved, "duplicate", "duplicates") +
                       (args.dryRun ? " would move to " : " moved to ") + store->TrashName() + " of " + store->Address();
    if (context.failures() > 0) line += "; " + Plural(static_cast<uint64_t>(context.failures()), "folder", "folders") + " failed";
    if (context.cancelled()) line += "; cancelled";
    if (args.dryRun) line += " (dry run: nothing moved)";
    Say(line + journalNote);
  }
  return ScanExitStatus({context.cancelled(), context.failures() + (finishFailure.empty() ? 0 : 1), journalFailed});
}

int RunScan(const Arguments& args) {
  const std::optional<options::ComparisonOptions> comparison = ComparisonOptionsOf(args);
  if (!comparison) return kUsage;
  if (imap::IsAccountAddress(args.operand)) return RunImapScan(args, *comparison);
  const options::ComparisonOptions& options = *comparison;

  // A journal named on the command line is checked before the store is
  // opened, which may create the trash.
  struct stat st {};
  if (args.journal && ::lstat(maildir::AbsolutePath(*args.journal).c_str(), &st) == 0) {
    Say("journal " + maildir::AbsolutePath(*args.journal) + " exists already; name a new file");
    return kUsage;
  }

  auto observer = std::make_shared<JournalObserver>();
  std::shared_ptr<maildir::Store> store;
  try {
    maildir::StoreOptions request;
    request.inbox = args.operand;
    if (args.trash) request.trash = *args.trash;
    request.dryRun = args.dryRun;
    request.observer = observer;
    store = maildir::OpenStore(request);
  } catch (const RuntimeError& e) {
    Say(ToUtf8(e.Description()));
    // A busy store is no usage error: the same command works later.
    return e.Number() == maildir::kStoreBusy ? kFailed : kUsage;
  }

  std::optional<maildir::JournalWriter> journal;
  if (!args.dryRun) {
    std::string path = args.journal ? maildir::AbsolutePath(*args.journal) : DefaultJournalPath(maildir::ParentPath(store->TrashPath()));
    journal.emplace(path, store->InboxPath(), store->TrashPath());
    observer->maildirJournal = &*journal;
  }

  const bool showProgress = !args.quiet && ::isatty(STDERR_FILENO);
  RunContext context(store, args.subfolders, showProgress, args.dryRun);
  observer->context = &context;
  if (showProgress) context.SetCounter(std::make_unique<MessageCounter>(ScannedFolders(*store, args.subfolders)));
  // A reader of the listing that goes away (`| head`) must not end the
  // scan in the middle: the lines are then lost, nothing else.
  ::signal(SIGPIPE, SIG_IGN);
  Listing listing(args.format, stdout, args.format == ListFormat::Text ? TerminalColumns(STDOUT_FILENO) : 0,
                  args.dryRun);
  if (args.list) context.SetListing(&listing);
  if (args.nearMisses) ListNearMisses(*store, options, args.subfolders, listing);
  InstallCancelHandler();
  dedup::RDMail(store, options, context);
  context.Finish();
  listing.Finish();

  std::string journalNote;
  bool journalFailed = observer->journalFailed;
  if (journal) {
    try {
      journal->Close();
    } catch (const store::JournalError& e) {
      Say(e.what());
      journalFailed = true;
    }
    journalNote = journal->created() ? "; journal " + journal->path() : "; no journal (nothing moved)";
  }
  if (!args.quiet) {
    std::string line = Plural(context.folders(), "folder", "folders") + ", " +
                       Plural(context.items(), "mail item", "mail items") + ", " +
                       Plural(observer->moved, "duplicate", "duplicates") +
                       (args.dryRun ? " would move to " : " moved to ") + store->TrashPath();
    if (context.failures() > 0) line += "; " + Plural(static_cast<uint64_t>(context.failures()), "folder", "folders") + " failed";
    if (context.cancelled()) line += "; cancelled";
    if (args.dryRun) line += " (dry run: nothing moved)";
    Say(line + journalNote);
  }
  return ScanExitStatus({context.cancelled(), context.failures(), journalFailed});
}

int RunImapUndo(const Arguments& args) {
  imap::JournalContents contents;
  imap::Account account;
  try {
    contents = imap::ReadJournal(args.operand);
    account = imap::ParseAccountAddress(contents.store);
  } catch (const store::JournalError& e) {
    Say(e.what());
    return kUsage;
  } catch (const RuntimeError& e) {
    Say("journal " + args.operand + " names no IMAP account: " + ToUtf8(e.Description()));
    return kUsage;
  }
  if (contents.damagedBeforeEnd)
    Say("journal " + args.operand + " is damaged: " + Plural(static_cast<uint64_t>(contents.damagedLines), "line", "lines") +
        " could not be read; restoring what can be read");
  std::unique_ptr<imap::Session> session;
  try {
    session = imap::Session::Open(ConnectionOf(args, account));
  } catch (const RuntimeError& e) {
    Say(ToUtf8(e.Description()));
    return kFailed;
  } catch (const CredentialError& e) {
    Say(e.what());
    return kUsage;
  }
  store::UndoResult result = imap::Undo(contents, *session, [](const std::string& message, const std::string& reason) {
    Say("not restored: " + message + ": " + reason);
  });
  if (!session->Lost()) session->Logout();
  Say(Plural(static_cast<uint64_t>(result.restored), "message", "messages") + " restored, " +
      std::to_string(result.inPlace) + " already in place, " + std::to_string(result.notRestored) + " not restored");
  return result.notRestored > 0 || contents.damagedBeforeEnd ? kFailed : kDone;
}

int RunUndo(const Arguments& args) {
  if (imap::IsJournal(args.operand)) return RunImapUndo(args);
  maildir::JournalContents contents;
  try {
    contents = maildir::ReadJournal(args.operand);
  } catch (const store::JournalError& e) {
    Say(e.what());
    return kUsage;
  }
  // Undo moves files back into the store: not while a run works on it.
  std::optional<maildir::StoreLock> lock;
  try {
    if (!contents.store.empty()) lock.emplace(*maildir::RealSystemCalls(), contents.store, false);
  } catch (const RuntimeError& e) {
    if (e.Number() == maildir::kStoreBusy) {
      Say(ToUtf8(e.Description()));
      return kFailed;
    }
    // A store that is gone or cannot be locked: each entry says what it can.
  }
  if (contents.damagedBeforeEnd)
    Say("journal " + args.operand + " is damaged: " + Plural(static_cast<uint64_t>(contents.damagedLines), "line", "lines") +
        " could not be read; restoring what can be read");
  store::UndoResult result = maildir::Undo(contents, [](const std::string& source, const std::string& reason) {
    Say("not restored: " + source + ": " + reason);
  });
  Say(Plural(static_cast<uint64_t>(result.restored), "message", "messages") + " restored, " +
      std::to_string(result.inPlace) + " already in place, " + std::to_string(result.notRestored) + " not restored");
  return result.notRestored > 0 || contents.damagedBeforeEnd ? kFailed : kDone;
}

}  // namespace

int Main(int argc, char** argv) {
  platform::InstallSystemServices();
  Arguments args;
  try {
    args = ParseArguments(argc, argv);
  } catch (const UsageError& e) {
    Say(e.what());
    std::cerr << "Try 'fennrow --help' for more information.\n";
    return kUsage;
  }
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
    case Arguments::Command::Scan:
      break;
  }
  return RunScan(args);
}

}  // namespace fennrow::cli

int main(int argc, char** argv) { return fennrow::cli::Main(argc, argv); }
