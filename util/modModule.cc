/*
 * Shows errors in a message box, completes folder paths with a closing backslash, and holds two
 * global flags that start out false and that neither helper reads.
 */
#include "util/modModule.h"

#include <string>

#include "platform/message_box.h"
#include "util/spf_convert.h"
#include "util/spf_support.h"
#include "util/spf_strings.h"

namespace modModule {

bool SDT = false;
bool RDT = false;

namespace {

void Show(const std::u16string& text) {
  fennrow::platform::Use<fennrow::platform::MessageBoxService>().Show(
      text, fennrow::platform::MessageIcon::kNone, fennrow::platform::MessageButtons::kOk);
}

}  // namespace

void dsDispErrMsg(const std::u16string& strMod, const fennrow::RuntimeError& objErr) {
  try {
    Show(strMod + u":" + objErr.Description() + u"(" + fennrow::modspf::DecimalText(objErr.Number()) + u")");
  } catch (...) {
    const fennrow::RuntimeError failure = fennrow::modspf::CurrentFailure();
    Show(failure.Description() + u"(" + fennrow::modspf::DecimalText(failure.Number()) + u")");
  }
}

std::u16string dfCompleteFolder(Variant strFolder) {
  return fennrow::modspf::Guarded<std::u16string>([&]() -> std::u16string {
    const std::u16string f = modSPF::dfVntToTrimStr(strFolder);
    // Tested before the backslash is added: a blank path, trimmed to nothing, would otherwise
    // become a lone backslash, which Windows takes as the root of the current drive.
    if (f.empty()) return u"";
    if (modSPF::dfRight(f, 1) == u"\\") return f;
    return f + u"\\";
  });
}

}  // namespace modModule
