/*
 * Reads the user name and reads and writes profile entries through the installed platform
 * services, turning texts into code page 932 bytes on the way out and back on the way in. The two
 * reading functions run in Guarded and give the empty text on failure. The writer reports failure
 * through its return value instead, as a message built by dfCreateSEM, which can chain an earlier
 * message behind the new one.
 */
#include "util/spf_profile.h"

#include <string>

#include "platform/code_page_932.h"
#include "platform/profile_files.h"
#include "platform/user_account.h"
#include "util/spf_convert.h"
#include "util/spf_support.h"
#include "util/spf_strings.h"

using fennrow::modspf::Guarded;
using fennrow::platform::Use;

namespace modSPF {
namespace {

const fennrow::platform::CodePage932& CodePage() {
  return Use<fennrow::platform::CodePage932>();
}

std::string Ansi(const std::u16string& text) { return CodePage().FromUnicode(text); }
std::u16string FromAnsi(const std::string& bytes) { return CodePage().ToUnicode(bytes); }

constexpr char16_t kWriteRoutine[] = u"sfWritePrivateProfileString";

}  // namespace

std::u16string dfGetUserName() {
  return Guarded<std::u16string>([]() -> std::u16string {
    // Filled with NULs, so whatever the name leaves untouched is cut off by dfTrimN at the first
    // NUL.
    std::string buffer = Ansi(std::u16string(255, u'\0'));
    const bool found = Use<fennrow::platform::UserAccount>().GetName(buffer);
    const std::u16string text = FromAnsi(buffer);
    return found ? dfTrimN(text) : u"";
  });
}

std::u16string dfGetPrivateProfileString(Variant strApplicationName, Variant strKeyName,
                                         Variant strDefault, Variant strFilename) {
  return Guarded<std::u16string>([&]() -> std::u16string {
    // A Null argument becomes the empty text here, so the service gets an empty name and not an
    // absent one.
    const std::u16string section = dfVntToTrimStr(strApplicationName);
    const std::u16string key = dfVntToTrimStr(strKeyName);
    const std::u16string default_value = dfVntToTrimStr(strDefault);
    const std::u16string file = dfVntToTrimStr(strFilename);
    // The filling is spaces, not NULs, so dfTrimN depends on the terminator the service writes;
    // without one the padding would stay in the result.
    std::string buffer = Ansi(std::u16string(256, u' '));
    const uint32_t copied = Use<fennrow::platform::ProfileFiles>().GetString(
        Ansi(section), Ansi(key), Ansi(default_value), buffer, Ansi(file));
    const std::u16string text = FromAnsi(buffer);
    return copied > 0 ? dfTrimN(text) : u"";
  });
}

std::u16string sfWritePrivateProfileString(Variant strApplicationName, Variant strKeyName,
                                           Variant strString, Variant strFilename) {
  // Guarded would not do here: its neutral result, the empty text, means success for this
  // function, so a failure has to be turned into a message.
  try {
    const std::u16string section = dfVntToTrimStr(strApplicationName);
    const std::u16string key = dfVntToTrimStr(strKeyName);
    const std::u16string value = dfVntToTrimStr(strString);
    const std::u16string file = dfVntToTrimStr(strFilename);
    auto& profile = Use<fennrow::platform::ProfileFiles>();
    if (profile.WriteString(Ansi(section), Ansi(key), Ansi(value), Ansi(file))) return u"";
    // The error code is fetched straight after the failed write, before other work could replace
    // it.
    const auto code = static_cast<int32_t>(profile.LastError());
    return dfCreateSEM(kWriteRoutine, code, u"プロファイルの書き込みに失敗しました", u"");
  } catch (...) {
    const fennrow::RuntimeError failure = fennrow::modspf::CurrentFailure();
    return dfCreateSEM(kWriteRoutine, failure.Number(), failure.Description(), u"");
  }
}

std::u16string dfCreateSEM(Variant strCallingRoutine, Variant lngErrorCode, Variant strErrorDetails,
                           Variant strPrevSEM) {
  try {
    const std::u16string routine = dfVntToTrimStr(strCallingRoutine);
    const int32_t code = dfVntToLng(lngErrorCode);
    const std::u16string details = dfVntToTrimStr(strErrorDetails);
    const std::u16string previous = dfVntToTrimStr(strPrevSEM);
    // The newest message stands first: adding "a", 5, "x" to "r\t12\td\n" gives
    // "a\t5\tx\nr\t12\td\n".
    return routine + u"\t" + fennrow::modspf::DecimalText(code) + u"\t" + details + u"\n" + previous;
  } catch (...) {
    const fennrow::RuntimeError failure = fennrow::modspf::CurrentFailure();
    // The fallback uses none of the arguments, since converting or joining them may be what
    // failed; the previous message is lost.
    return u"dfCreateSEM\t" + fennrow::modspf::DecimalText(failure.Number()) +
           u"\t安全なエラーメッセージを作成できませんでした。\n";
  }
}

}  // namespace modSPF
