#include "cli/arguments.h"

#include <string_view>
#include <vector>

namespace fennrow::cli {

std::string UsageText() {
  return "Usage: fennrow [OPTION]... MAILDIR\n"
         "       fennrow [OPTION]... imaps://USER@HOST[:PORT]/MAILBOX\n"
         "       fennrow [OPTION]... MBOX\n"
         "       fennrow undo [IMAP OPTION]... [--account URL] JOURNAL\n"
         "       fennrow explain [OPTION]... FILE1 FILE2\n"
         "\n"
         "Moves duplicate mails of the maildir folder MAILDIR, or of the mailbox of an\n"
         "IMAP account (and, with --subfolders, of every folder below it) into the\n"
         "trash, folder by folder: a mail is a duplicate of one sorted before it in\n"
         "the same folder when subject and sender name are equal and, as the\n"
         "comparison options say, the sent and received times. The copy that sorts\n"
         "first stays.\n"
         "\n"
         "MBOX is an mbox file or a folder of them as Thunderbird keeps its local\n"
         "folders (NAME beside NAME.sbd/ for its subfolders; a folder is scanned\n"
         "whole); --list names each message FILE:OFFSET. Each mbox is rewritten\n"
         "without its duplicates, safely (locked, a new file renamed over it), and\n"
         "they go to the mbox Trash beside it; not while Thunderbird has the\n"
         "profile open.\n"
         "\n"
         "  --subfolders          include every folder below MAILDIR\n"
         "  --sent-time           sent times (Date:) must be equal\n"
         "  --no-sent-time        sent times are not compared\n"
         "  --received-time       received times must be equal\n"
         "  --no-received-time    received times are not compared\n"
         "  --settings FILE       read the comparison options from FILE (default:\n"
         "                        $XDG_CONFIG_HOME/fennrow/Fennrow.ini, else\n"
         "                        ~/.config/fennrow/Fennrow.ini; section [Fennrow],\n"
         "                        keys SDT and RDT, and Match, AcrossFolders and Keep;\n"
         "                        without a file SDT=0, RDT=1)\n"
         "  --trash DIR           move duplicates into the maildir DIR (default: the\n"
         "                        store's .Trash, or Trash beside MAILDIR); on IMAP,\n"
         "                        into the mailbox DIR (default: the one marked\n"
         "                        \\Trash, else Trash, created when missing); on an\n"
         "                        mbox, to the end of the mbox DIR (default: Trash\n"
         "                        beside the file, or in the tree)\n"
         "  --dry-run             move nothing; report what would move\n"
         "  --journal FILE        record the moves in FILE (default: a new file\n"
         "                        beside the trash, named in the summary)\n"
         "  --list                print each duplicate that moves (or would move): its\n"
         "                        path relative to MAILDIR, the path of the mail it\n"
         "                        duplicates and its subject\n"
         "  --format FORMAT       how --list and --near-misses print: text (aligned,\n"
         "                        the default), tsv (tab-separated fields) or json\n"
         "                        (one object a line)\n"
         "  --near-misses         also print pairs of mails that were kept although\n"
         "                        they look alike: keys of one folder that differ only\n"
         "                        in letter case, width or blanks; with\n"
         "                        --match=message-id, one Message-ID whose bodies differ\n"
         "\n"
         "Matching modes (the default is the per-folder rule above), on maildirs,\n"
         "mboxes and IMAP accounts alike:\n"
         "  --match=MODE          keys: equal subject, sender name and, as the\n"
         "                        comparison options say, times; message-id: equal\n"
         "                        Message-IDs and bodies that agree once line ends,\n"
         "                        blanks at line ends and blank lines at the end are\n"
         "                        set aside (mails without one are not compared)\n"
         "  --ignore-body         --match=message-id compares the Message-ID alone\n"
         "  --across-folders      look for copies in every folder the run scans, not\n"
         "                        only within one folder\n"
         "  --protect PATTERN     copies in folders matching PATTERN (a shell pattern\n"
         "                        on the folder's name, e.g. '.Sent*'; on IMAP the\n"
         "                        mailbox's as the server names it, e.g. 'Sent*' or\n"
         "                        'Archive/2019'; repeatable) never move, and one of\n"
         "                        them stays as the original\n"
         "  --prefer PATTERN      keep the copy in the first folder matching PATTERN\n"
         "                        (repeatable, in order of preference)\n"
         "  --keep=WHICH          oldest (the default: the earliest received time) or\n"
         "                        newest; then the copy the scan meets first stays\n"
         "  --quiet               no busy indicator and no summary\n"
         "\n"
         "IMAP accounts (imaps:// is TLS from the start, port 993; imap:// needs\n"
         "STARTTLS, port 143; imaps://USER@HOST/ without a mailbox scans the whole\n"
         "account but the trash, the junk and \\All or \\Flagged views). The password\n"
         "comes from ~/.netrc (\"machine HOST login USER password ...\", readable by\n"
         "its owner only) or from a command; it is never taken from the command line:\n"
         "  --password-command CMD  run CMD with /bin/sh and use the first line it\n"
         "                        prints as the password (e.g. 'pass show mail')\n"
         "  --oauth2-command CMD  sign in with OAuth 2.0 instead (OAUTHBEARER, else\n"
         "                        XOAUTH2): run CMD with /bin/sh and use the first\n"
         "                        line it prints as the access token (a token\n"
         "                        helper's command); the settings file may name it\n"
         "                        per account, as OAuth2Command= in a section\n"
         "                        [imaps://USER@HOST]\n"
         "  --ca-file FILE        trust the certificate authorities in the PEM FILE\n"
         "                        instead of the system's (a private server)\n"
         "  --allow-plaintext     imap:// without TLS, to a loopback address only\n"
         "  --account URL         (undo) sign in only to the account URL\n"
         "                        (imaps://USER@HOST[:PORT]); a journal of another\n"
         "                        account is refused before connecting\n"
         "  --help                show this help and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "fennrow undo JOURNAL moves every message recorded in JOURNAL back to where\n"
         "it was, never overwriting a file; for an IMAP journal it says which account\n"
         "it signs in to, connects again with the IMAP options given, and refuses\n"
         "messages of a mailbox whose UIDVALIDITY has changed.\n"
         "\n"
         "fennrow explain FILE1 FILE2 shows the four keys of two message files as the\n"
         "scan reads them, which are equal under the comparison options (the options\n"
         "of a scan that set them, and --settings), and whether FILE2 would count as\n"
         "a duplicate of FILE1; with --match=message-id, their Message-IDs, body sizes\n"
         "and whether the bodies agree. Exit status 0: it would, 1: it would not, 2: a\n"
         "file cannot be read.\n"
         "\n"
         "Ctrl-C stops the scan at its next mail item; the moves made so far stay\n"
         "(and are in the journal).\n"
         "\n"
         "Exit status: 0 done, 1 a folder failed or a message could not be restored,\n"
         "2 bad usage or settings, 130 cancelled.\n";
}

Arguments ParseArguments(int argc, const char* const* argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  Arguments a;
  size_t i = 0;
  if (!words.empty() && (words[0] == "undo" || words[0] == "explain")) {
    a.command = words[0] == "undo" ? Arguments::Command::Undo : Arguments::Command::Explain;
    i = 1;
  }
  const bool explain = a.command == Arguments::Command::Explain;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  bool formatGiven = false;
  for (; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (optionsEnded || w.size() < 2 || w[0] != '-') {
      operands.emplace_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = w;
    std::optional<std::string> inlineValue;
    if (size_t eq = w.find('='); eq != std::string_view::npos && w.substr(0, 2) == "--") {
      name = w.substr(0, eq);
      inlineValue = std::string(w.substr(eq + 1));
    }
    auto flag = [&](bool& target) {
      if (inlineValue) throw UsageError("option " + std::string(name) + " takes no value");
      target = true;
    };
    auto tristate = [&](std::optional<bool>& target, bool value) {
      if (inlineValue) throw UsageError("option " + std::string(name) + " takes no value");
      target = value;
    };
    auto value = [&](std::optional<std::string>& target) {
      if (inlineValue) {
        target = *inlineValue;
      } else if (i + 1 < words.size()) {
        target = std::string(words[++i]);
      } else {
        throw UsageError("option " + std::string(name) + " needs a value");
      }
      if (target->empty()) throw UsageError("option " + std::string(name) + " needs a non-empty value");
    };
    if (name == "--help" || name == "-h" || name == "--version") {
      if (inlineValue) throw UsageError("option " + std::string(name) + " takes no value");
      a.command = name == "--version" ? Arguments::Command::Version : Arguments::Command::Help;
      return a;
    } else if (explain && name != "--sent-time" && name != "--no-sent-time" && name != "--received-time" &&
               name != "--no-received-time" && name != "--settings" && name != "--match" && name != "--ignore-body") {
      throw UsageError("fennrow explain takes no option " + std::string(name));
    } else if (name == "--ca-file") {
      value(a.caFile);
    } else if (name == "--password-command") {
      value(a.passwordCommand);
    } else if (name == "--oauth2-command") {
      value(a.oauth2Command);
    } else if (name == "--allow-plaintext") {
      flag(a.allowPlaintext);
    } else if (a.command == Arguments::Command::Undo && name == "--account") {
      value(a.account);
    } else if (a.command == Arguments::Command::Undo) {
      throw UsageError("fennrow undo takes no option " + std::string(name));
    } else if (name == "--subfolders") {
      flag(a.subfolders);
    } else if (name == "--sent-time") {
      tristate(a.sentTime, true);
    } else if (name == "--no-sent-time") {
      tristate(a.sentTime, false);
    } else if (name == "--received-time") {
      tristate(a.receivedTime, true);
    } else if (name == "--no-received-time") {
      tristate(a.receivedTime, false);
    } else if (name == "--settings") {
      value(a.settings);
    } else if (name == "--trash") {
      value(a.trash);
    } else if (name == "--journal") {
      value(a.journal);
    } else if (name == "--dry-run") {
      flag(a.dryRun);
    } else if (name == "--quiet" || name == "-q") {
      flag(a.quiet);
    } else if (name == "--list") {
      flag(a.list);
    } else if (name == "--near-misses") {
      flag(a.nearMisses);
    } else if (name == "--match") {
      std::optional<std::string> mode;
      value(mode);
      if (*mode == "keys") {
        a.match = dedup::MatchMode::Keys;
      } else if (*mode == "message-id") {
        a.match = dedup::MatchMode::MessageId;
      } else {
        throw UsageError("--match is keys or message-id, not '" + *mode + "'");
      }
    } else if (name == "--ignore-body") {
      flag(a.ignoreBody);
    } else if (name == "--across-folders") {
      tristate(a.acrossFolders, true);
    } else if (name == "--keep") {
      std::optional<std::string> keep;
      value(keep);
      if (*keep == "oldest") {
        a.keep = dedup::KeepRule::Oldest;
      } else if (*keep == "newest") {
        a.keep = dedup::KeepRule::Newest;
      } else {
        throw UsageError("--keep is oldest or newest, not '" + *keep + "'");
      }
    } else if (name == "--protect" || name == "--prefer") {
      std::optional<std::string> pattern;
      value(pattern);
      (name == "--protect" ? a.protect : a.prefer).push_back(*pattern);
    } else if (name == "--format") {
      std::optional<std::string> format;
      value(format);
      if (*format == "text") {
        a.format = ListFormat::Text;
      } else if (*format == "tsv") {
        a.format = ListFormat::Tsv;
      } else if (*format == "json") {
        a.format = ListFormat::Json;
      } else {
        throw UsageError("--format is text, tsv or json, not '" + *format + "'");
      }
      formatGiven = true;
    } else {
      throw UsageError("unknown option " + std::string(name));
    }
  }
  if (explain) {
    if (operands.size() != 2) throw UsageError("fennrow explain needs two message files, FILE1 and FILE2");
    a.operand = operands[0];
    a.second = operands[1];
    return a;
  }
  const char* what = a.command == Arguments::Command::Undo ? "JOURNAL" : "MAILDIR or IMAP address";
  if (operands.empty()) throw UsageError(std::string("missing ") + what);
  if (operands.size() > 1) throw UsageError(std::string("only one ") + what + " may be given, not '" + operands[1] + "' too");
  a.operand = operands[0];
  if (a.passwordCommand && a.oauth2Command)
    throw UsageError("--password-command and --oauth2-command exclude each other: an account signs in with one");
  if (a.dryRun && a.journal) throw UsageError("--journal has no use with --dry-run, which moves nothing");
  if (formatGiven && !a.list && !a.nearMisses) throw UsageError("--format has no use without --list or --near-misses");
  return a;
}

}  // namespace fennrow::cli
