#include "addin/ribbon.h"

namespace fennrow::addin {

// resources/customUI.xml, built in by addin/CMakeLists.txt.
extern const char16_t* const kCustomUIXml;

std::u16string GetCustomUI(std::u16string_view RibbonID) {
  if (RibbonID != kExplorerRibbonId) return {};
  return kCustomUIXml;
}

}  // namespace fennrow::addin
