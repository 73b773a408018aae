#include "cli/export_unique.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "cli/exit_status.h"
#include "cli/places.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "dedup/folder_reads.h"
#include "dedup/scan.h"
#include "imap/account.h"
#include "maildir/filesystem.h"
#include "maildir/store.h"
#include "mbox/export.h"
#include "mbox/store.h"
#include "platform/posix/file_descriptor.h"
#include "store/errors.h"

namespace fennrow::cli {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

// A store read for the export, kept open until its mails are written.
struct Input {
  std::shared_ptr<host::Application> application;
  host::MessageContents* contents = nullptr;
  bool mbox = false;
};

Input Open(const std::string& path, const ExportRequest& request) {
  if (imap::IsAccountAddress(path)) {
    throw Failure(kUsage, "--export-unique reads mbox files and maildirs, not IMAP accounts: " + path);
  }
  Input input;
  const bool ids = request.options.mode == dedup::MatchMode::MessageId;
  try {
    if (IsMboxOperand(path)) {
      std::shared_ptr<mbox::Store> store = mbox::OpenStore({.path = path, .dryRun = true, .messageIds = ids});
      input.contents = store.get();
      input.mbox = true;
      input.application = std::move(store);
    } else {
      std::shared_ptr<maildir::Store> store = maildir::OpenStore({.inbox = path, .dryRun = true, .messageIds = ids});
      input.contents = store.get();
      input.application = std::move(store);
    }
  } catch (const RuntimeError& e) {
    throw Failure(e.Number() == store::kStoreBusy ? kFailed : kUsage, ToUtf8(e.Description()));
  }
  return input;
}

// OUT, absolute, once it is known to be none of the inputs and free.
std::string FreeOutput(const ExportRequest& request) {
  const std::string out = maildir::AbsolutePath(request.out);
  struct stat target {};
  if (::lstat(out.c_str(), &target) != 0) return out;
  for (const std::string& input : request.inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      throw Failure(kUsage, out + " is one of the inputs; --export-unique never writes them");
    }
  }
  throw Failure(kUsage, out + " exists already; name a new file");
}

// The whole of the message file at `path`, and its modification time.
std::string ReadMessageFile(const std::string& path, int64_t& modified) {
  const FileDescriptor fd(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) throw store::SystemError(u"cannot read the message", path, errno);
  modified = st.st_mtim.tv_sec;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) throw store::SystemError(u"cannot read the message", path, errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void StopIfCancelled(const ExportRequest& request, const std::string& out) {
  if (request.cancelRequested && request.cancelRequested()) throw Failure(kCancelled, "cancelled; " + out + " was not written");
}

// Writes the mails that stay, folder by folder, in the order of the reads.
void Write(const ExportRequest& request, dedup::ReadFolders& reads, const std::vector<bool>& fromMbox,
           const std::vector<bool>& stays, const std::string& out, mbox::ExportFile& file) {
  std::string openFile;
  FileDescriptor fd;
  for (size_t e = 0; e < stays.size(); ++e) {
    if (!stays[e]) continue;
    StopIfCancelled(request, out);
    std::shared_ptr<host::MailItem> mail = reads.MailAt(e);
    if (!mail) throw errors::TypeMismatch();
    if (fromMbox[reads.Entries()[e].folder]) {
      const std::optional<mbox::MessagePlace> place = mbox::MessagePlaceOf(*mail);
      if (!place) throw errors::TypeMismatch();
      if (place->file != openFile) {
        fd = FileDescriptor(RetryOnInterrupt([&] { return ::open(place->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!fd.valid()) throw store::SystemError(u"cannot open the mbox", place->file, errno);
        openFile = place->file;
      }
      file.AddMboxMessage(fd.get(), place->file, place->offset, place->length);
    } else {
      const std::optional<std::string> path = maildir::MessagePath(*mail);
      if (!path) throw errors::TypeMismatch();
      int64_t received = 0;
      const std::string content = ReadMessageFile(*path, received);
      file.AddMessageFile(content, received);
    }
  }
}

}  // namespace

ExportSummary ExportUnique(const ExportRequest& request, const std::function<void(const std::string&)>& bodyFailure) {
  ExportSummary summary;
  summary.out = FreeOutput(request);
  std::vector<Input> inputs;
  for (const std::string& path : request.inputs) inputs.push_back(Open(path, request));

  dedup::ReadFolders reads(request.options.mode, [&] {
    try {
      throw;
    } catch (const RuntimeError& e) {
      if (bodyFailure) bodyFailure(ToUtf8(e.Description()));
    } catch (...) {
      if (bodyFailure) bodyFailure("the bodies of a folder cannot be read");
    }
  });
  std::vector<bool> fromMbox;  // per folder of the reads
  try {
    for (Input& input : inputs) {
      const bool tree = input.mbox && static_cast<mbox::Store&>(*input.application).IsTree();
      ForEachScannedFolder(*input.application, request.subfolders || tree, [&](host::MAPIFolder& folder) {
        std::shared_ptr<host::Items> items = folder.GetItems();
        // An mbox keeps the order of its file; a maildir has none of its own.
        if (!input.mbox) items->Sort(dedup::kSortOrder);
        const size_t before = reads.Entries().size();
        const auto count = static_cast<uint64_t>(std::max(items->Count(), 0));
        reads.Add(std::move(items), input.contents, {});
        fromMbox.push_back(input.mbox);
        ++summary.mailboxes;
        summary.notMail += count - (reads.Entries().size() - before);
        StopIfCancelled(request, summary.out);
      });
    }
  } catch (const RuntimeError& e) {
    throw Failure(kFailed, ToUtf8(e.Description()) + "; " + summary.out + " was not written");
  }
  summary.read = reads.Entries().size();

  dedup::MatchOptions options = request.options;
  options.acrossFolders = true;
  std::vector<bool> stays(reads.Entries().size(), true);
  try {
    const dedup::CopyDecision decision = dedup::DecideCopies(reads.Entries(), reads.Rules(), options, reads);
    summary.withoutMessageId = decision.withoutMessageId;
    // The first of each group stays, whichever the keep rule of a scan
    // would keep.
    for (const dedup::CopyGroup& group : decision.groups) {
      for (size_t k = 1; k < group.members.size(); ++k) stays[group.members[k]] = false;
      summary.copies += group.members.size() - 1;
    }
  } catch (const RuntimeError& e) {
    throw Failure(kFailed, ToUtf8(e.Description()) + "; " + summary.out + " was not written");
  }
  summary.written = summary.read - summary.copies;
  if (request.dryRun) return summary;

  try {
    mbox::ExportFile file(*platform::posix::RealSystemCalls(), summary.out);
    Write(request, reads, fromMbox, stays, summary.out, file);
    file.Place();
  } catch (const RuntimeError& e) {
    throw Failure(kFailed, ToUtf8(e.Description()) + "; " + summary.out + " was not written");
  }
  return summary;
}

}  // namespace fennrow::cli
