/*
 * Reads two Boolean settings from one section of the settings file, SDT before RDT, straight into
 * the caller's variables.
 */
#include "options/comparison_options.h"

#include "util/convert.h"
#include "util/modSPF.h"
#include "util/variant.h"

namespace fennrow::options {
namespace {

bool ReadFlag(const char16_t* key, int16_t byDefault, const std::u16string& settingsPath) {
  // A missing key yields the default, which ToBoolean converts like any text: 1 gives true.
  return ToBoolean(Variant(modSPF::dfGetPrivateProfileString(Variant(u"Fennrow"), Variant(key),
                                                             Variant(byDefault), Variant(settingsPath))));
}

}  // namespace

void LoadComparisonOptions(const std::u16string& settingsPath, bool& SDT, bool& RDT) {
  SDT = ReadFlag(u"SDT", 0, settingsPath);
  RDT = ReadFlag(u"RDT", 1, settingsPath);
}

}  // namespace fennrow::options
