#pragma once
// Interface identities of the host's objects, as Outlook's and Office's
// libraries publish them. No Windows header declares them and Fennrow
// never registers them: the add-in only asks host objects for them with
// QueryInterface, and calls every member through IDispatch by name.

#include <windows.h>

namespace fennrow::addin::com {

// Outlook: _MailItem {00063034-...}, the test "is a mail item".
inline constexpr IID IID_MailItem = {
    0x00063034, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Outlook: MAPIFolder {00063006-...}.
inline constexpr IID IID_MAPIFolder = {
    0x00063006, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Outlook: _Items {00063041-...}.
inline constexpr IID IID_Items = {
    0x00063041, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Office: _CommandBarButton {000C030E-...}.
inline constexpr IID IID_CommandBarButton = {
    0x000C030E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Office: CommandBarControl {000C0308-...}.
inline constexpr IID IID_CommandBarControl = {
    0x000C0308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Office: the dispinterface _CommandBarButtonEvents {000C0351-...}; Click
// is its DISPID 1, (Ctrl, CancelDefault) with CancelDefault by reference.
inline constexpr IID DIID_CommandBarButtonEvents = {
    0x000C0351, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr DISPID kDispidClick = 1;

}  // namespace fennrow::addin::com
