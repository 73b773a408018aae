#include "cli/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/text.h"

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

TerminalContext::TerminalContext(bool includeSubfolders, bool showProgress)
    : includeSubfolders_(includeSubfolders), showProgress_(showProgress) {}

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
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kFrame) return;
  lastDraw_ = now;
  drawn_ = true;
  WriteErr("\r" + ToUtf8(glyph_) + " " + std::to_string(items_) + " mail items\x1b[K");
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
