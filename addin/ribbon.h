#pragma once
// The add-in's ribbon button, for Outlook 2010 and later, beside the
// Tools-menu command: the customUI XML the host asks for
// (IRibbonExtensibility.GetCustomUI), kept in resources/customUI.xml. The
// button's onAction runs Connect::EventHandler_Click, as a click on the
// menu command does; its getImage gives the add-in's icon.

#include <string>
#include <string_view>

namespace fennrow::addin {

// The ribbon id of Outlook's explorer window, whose Home tab gets the
// button.
inline constexpr std::u16string_view kExplorerRibbonId = u"Microsoft.Outlook.Explorer";

// The customUI XML for `RibbonID`: the button's for the explorer's ribbon,
// an empty text for every other one (the inspectors' ribbons:
// "Microsoft.Outlook.Mail.Read", ...). Compared exactly, as the host
// passes its ids.
std::u16string GetCustomUI(std::u16string_view RibbonID);

}  // namespace fennrow::addin
