#include "dedup/scan_steps.h"

#include <cmath>
#include <new>
#include <string>

namespace fennrow::dedup {
namespace {

std::u16string Decimal(int32_t number) {
  std::string digits = std::to_string(number);
  return {digits.begin(), digits.end()};
}

void Show(ScanContext& context, const std::u16string& text) {
  try {
    context.ShowInformation(text);
  } catch (...) {
  }
}

}  // namespace

bool Step(ScanContext& context, int32_t position) {
  static const std::u16string glyphs[4] = {kSpinner[0], kSpinner[1], kSpinner[2], kSpinner[3]};
  context.SetBusyIndicator(glyphs[position % 4]);
  context.ProcessMessages();
  return !context.CancelRequested();
}

bool SameAsJudged(host::MailItem& mail, const MailKey& key) {
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (!same(mail.SentOn(), key.sentOn) || !same(mail.ReceivedTime(), key.receivedTime)) return false;
  std::u16string subject = mail.Subject();
  return TextHash(subject, mail.SenderName()) == key.textHash;
}

void ShowFailure(ScanContext& context) {
  try {
    throw;
  } catch (const RuntimeError& e) {
    Show(context, u"RDMAIL:" + e.Description() + u"(" + Decimal(e.Number()) + u")");
  } catch (const std::bad_alloc&) {
    Show(context, u"RDMAIL:メモリが不足しています。(7)");
  } catch (...) {
    // Anything else a host or the user interface lets out is a fault of
    // theirs; it ends this folder like any failure.
    Show(context, u"RDMAIL:内部エラーです。(51)");
  }
}

}  // namespace fennrow::dedup
