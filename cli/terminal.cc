#include "cli/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/text.h"
#include "cli/places.h"

namespace fennrow::cli {
namespace {

// Set by the signal handler, read by the scan and by any thread: a
// lock-free atomic is safe for both, where a volatile sig_atomic_t is safe
// for the handler only.
std::atomic<bool> cancelFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { cancelFlag.store(true); }

// A frame of the indicator costs a terminal write; ten a second is enough
// to see it turn without the output slowing the scan.
constexpr auto kFrame = std::chrono::milliseconds(100);

void WriteErr(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void InstallCancelHandler() {
  cancelFlag.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // One-shot: the next Ctrl-C is not caught, since whoever presses it twice
  // wants out now. SA_RESTART: reads and writes of the scan go on.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  ::sigaction(SIGINT, &action, nullptr);
}

bool CancelSignalled() { return cancelFlag.load(); }

void RequestCancel() { cancelFlag.store(true); }

TerminalContext::TerminalContext(bool includeSubfolders, bool showProgress, std::string inbox, bool dryRun)
    : includeSubfolders_(includeSubfolders),
      showProgress_(showProgress),
      inbox_(std::move(inbox)),
      dryRun_(dryRun),
      start_(std::chrono::steady_clock::now()) {}

bool TerminalContext::CancelRequested() {
  if (CancelSignalled()) cancelled_ = true;
  return cancelled_;
}

dedup::CheckState TerminalContext::IncludeSubfolders() {
  // Asked once per folder, after its items: so each call is a folder done.
  ++folders_;
  return includeSubfolders_ ? dedup::CheckState::Checked : dedup::CheckState::Unchecked;
}

void TerminalContext::SetBusyIndicator(const std::u16string& glyph) {
  ++items_;
  glyph_ = glyph;
}

void TerminalContext::ProcessMessages() {
  if (!showProgress_) return;
  if (drawn_ && std::chrono::steady_clock::now() - lastDraw_ < kFrame) return;
  Draw();
}

void TerminalContext::FolderStarted(host::MAPIFolder& folder) {
  std::optional<std::string> path = FolderPathOf(folder);
  started_.push_back(path ? *path : "");
  itemsBeforeFolder_ = items_;
  // Reading a large folder takes a while: say which one at once.
  if (showProgress_) Draw();
}

void TerminalContext::DuplicateFound(host::Items& items, host::MailItem& duplicate, int32_t original) {
  std::shared_ptr<host::MailItem> matched;
  // A listing that cannot name the original still lists the duplicate.
  try {
    if (listing_) matched = items.Item(original)->AsMailItem();
  } catch (const RuntimeError&) {
  }
  Pending(duplicate, matched.get(), 0, dedup::KeptBy::Order);
}

void TerminalContext::CopyFound(host::MailItem& copy, host::MailItem& original, uint32_t group, dedup::KeptBy keptBy) {
  Pending(copy, &original, group, keptBy);
}

void TerminalContext::Pending(host::MailItem& duplicate, host::MailItem* original, uint32_t group,
                              dedup::KeptBy keptBy) {
  // Counted as the scan finds it, whatever the store: the busy line says
  // what was found; the summary says what moved.
  ++duplicates_;
  if (!listing_) return;
  // A listing never stops the scan.
  try {
    std::optional<Place> place = PlaceOf(duplicate);
    if (!place) return;
    ListEntry entry;
    entry.path = FolderName(inbox_, place->path);
    entry.folder = FolderName(inbox_, place->folder);
    entry.subject = ToUtf8(duplicate.Subject());
    entry.original = "?";
    if (original) {
      if (std::optional<Place> at = PlaceOf(*original)) entry.original = FolderName(inbox_, at->path);
    }
    if (group != 0) {
      entry.group = group;
      entry.keptBy = dedup::KeptByName(keptBy);
    }
    pending_[place->path] = std::move(entry);
  } catch (const RuntimeError&) {
  }
}

void TerminalContext::BodiesDiffer(host::MailItem& kept, uint64_t keptSize, host::MailItem& other,
                                   uint64_t otherSize) {
  if (!nearMisses_) return;
  try {
    std::optional<Place> keptPlace = PlaceOf(kept), otherPlace = PlaceOf(other);
    if (!keptPlace || !otherPlace) return;
    ListEntry entry;
    entry.path = FolderName(inbox_, otherPlace->path);
    entry.original = FolderName(inbox_, keptPlace->path);
    entry.folder = FolderName(inbox_, otherPlace->folder);
    entry.subject = ToUtf8(other.Subject());
    entry.nearMiss = "same Message-ID, bodies differ: " + GroupedNumber(keptSize) + " and " +
                     GroupedNumber(otherSize) + " bytes";
    if (drawn_ && ::isatty(STDOUT_FILENO)) Clear();
    nearMisses_->Add(std::move(entry));
  } catch (const RuntimeError&) {
  }
}

void TerminalContext::DuplicateMoved(const std::string& source) {
  const auto found = pending_.find(source);
  if (found == pending_.end()) return;
  if (listing_) {
    // A line on the terminal that shows the busy line goes above it.
    if (drawn_ && ::isatty(STDOUT_FILENO)) Clear();
    listing_->Add(std::move(found->second));
  }
  pending_.erase(found);
}

std::optional<double> TerminalContext::Done() const {
  if (!counter_ || !counter_->Ready() || counter_->Total() == 0 || started_.empty()) return std::nullopt;
  uint64_t done = 0;
  for (size_t k = 0; k + 1 < started_.size(); ++k) done += counter_->Of(started_[k]);
  done += items_ - itemsBeforeFolder_;
  return static_cast<double>(done) / static_cast<double>(counter_->Total());
}

void TerminalContext::Draw() {
  const auto now = std::chrono::steady_clock::now();
  lastDraw_ = now;
  drawn_ = true;
  ProgressState state;
  state.glyph = glyph_.empty() ? ToUtf8(dedup::kSpinner[0]) : ToUtf8(glyph_);
  if (!started_.empty() && !started_.back().empty()) state.folder = FolderName(inbox_, started_.back());
  state.items = items_;
  state.duplicates = duplicates_;
  state.dryRun = dryRun_;
  state.elapsed = now - start_;
  state.done = Done();
  // One column short of the width: a line that fills the last column
  // wraps on some terminals, and \r would then redraw only its second half.
  const size_t columns = TerminalColumns(STDERR_FILENO);
  WriteErr("\r" + ProgressLine(state, columns > 1 ? columns - 1 : 0) + "\x1b[K");
}

void TerminalContext::ShowInformation(const std::u16string& text) {
  ++failures_;
  Clear();
  WriteErr(ToUtf8(text) + "\n");
}

void TerminalContext::Finish() { Clear(); }

void TerminalContext::Clear() {
  if (!drawn_) return;
  WriteErr("\r\x1b[K");
  drawn_ = false;
}

}  // namespace fennrow::cli
