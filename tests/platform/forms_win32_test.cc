// The Win32 forms toolkit with real windows under Wine, driven from a
// second thread through the windows only, as an automation tool would.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dedup/frmOfficeAddIn.h"
#include "options/frmAbout.h"
#include "options/frmOption.h"
#include "platform/forms/layout.h"
#include "platform/win32/forms_win32.h"
#include "platform/win32/unique_handle.h"
#include "tests/support/main_dialog_owner.h"
#include "tests/support/memory_host.h"
#include "tests/support/window_driver.h"
#include "util/modModule.h"

namespace fennrow::testing {
namespace {

using platform::forms::FormLayoutNamed;

constexpr wchar_t kMainCaption[] = L"Outlook重複メール削除アドイン";
constexpr wchar_t kOptionCaption[] = L"オプション";
constexpr wchar_t kAboutCaption[] = L"Fennrow のバージョン情報";

int ScreenDpi() {
  return GetDeviceCaps(platform::win32::GetWindowDc(nullptr).get().dc, LOGPIXELSY);
}

int Px(double points) { return static_cast<int>(std::lround(points * ScreenDpi() / 72.0)); }

// Runs `script` on a second thread while the test thread runs `show` (a
// modal showing). A script that fails closes what it can, so that the
// showing returns instead of waiting for ever.
void Drive(const std::function<void()>& show, const std::function<void()>& script) {
  const DWORD testThread = GetCurrentThreadId();
  std::atomic<bool> done = false;
  std::thread driver([&] {
    script();
    if (::testing::Test::HasFailure()) PostThreadMessageW(testThread, WM_QUIT, 0, 0);
    done = true;
  });
  show();
  // The script may still be reading a window (a message sent to this
  // thread): keep answering until it is through.
  while (!done) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(1);
  }
  driver.join();
  // A WM_QUIT left behind by a failed script ends here, not in the next test.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

// A point the scan cannot pass until the driver opens it, passed on the
// dialog's thread from a call of the store (FaultPlan::Before). The dialog
// handles no messages while it waits there, so the driver only posts until
// it opens the gate; what it posted reaches the dialog in the scan's next
// message processing, however slowly either thread runs.
class Gate {
 public:
  std::function<void()> Pass() {
    return [this] {
      reached_ = true;
      EXPECT_TRUE(WaitUntil([&] { return open_.load(); })) << "the gate was never opened";
    };
  }
  // On the driver's thread: waits until the scan stands at the gate.
  bool Reached() const { return WaitUntil([&] { return reached_.load(); }); }
  void Open() { open_ = true; }

 private:
  std::atomic<bool> reached_ = false;
  std::atomic<bool> open_ = false;
};

// A window's text as stored, read without a message to its thread, which
// may be waiting at a gate.
std::wstring StoredTextOf(HWND window) {
  wchar_t text[512] = {};
  InternalGetWindowText(window, text, 512);
  return text;
}

void Click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }
void PostClick(HWND control) { PostMessageW(control, BM_CLICK, 0, 0); }
LRESULT CheckOf(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0); }

class Win32FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::win32::InstallForms(); }
  void TearDown() override { platform::win32::UninstallForms(); }
};

TEST_F(Win32FormsTest, ALayoutBecomesStandardControlsInPixelsWithTheDialogFont) {
  modModule::SDT = false;
  modModule::RDT = true;
  struct Seen {
    SIZE client{};
    POINT centreOffset{};
    std::wstring windowClass;
    std::vector<std::wstring> classes;
    RECT ok{}, cancel{}, frame{}, sdt{}, rdt{};
    LRESULT sdtCheck = -1, rdtCheck = -1, subjectCheck = -1;
    bool subjectEnabled = true;
    LONG okType = 0, frameType = 0, boxType = 0;
    std::wstring focus;
    std::vector<LOGFONTW> fonts;
  } seen;
  options::frmOption dialog;
  Drive([&] { dialog.Show(); },
        [&] {
          HWND form = WaitForWindow(kOptionCaption);
          ASSERT_NE(form, nullptr);
          seen.windowClass = ClassOf(form);
          RECT client{};
          GetClientRect(form, &client);
          seen.client = {client.right, client.bottom};
          RECT outer{}, area{};
          GetWindowRect(form, &outer);
          SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
          seen.centreOffset = {(outer.left + outer.right) / 2 - (area.left + area.right) / 2,
                               (outer.top + outer.bottom) / 2 - (area.top + area.bottom) / 2};
          const auto find = [&](const wchar_t* text) {
            HWND child = ChildByText(form, text);
            EXPECT_NE(child, nullptr) << "no control with the text";
            seen.classes.push_back(ClassOf(child));
            HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            LOGFONTW logfont{};
            GetObjectW(font, sizeof logfont, &logfont);
            seen.fonts.push_back(logfont);
            return child;
          };
          HWND ok = find(L"OK"), cancel = find(L"Cancel"), frame = find(L"重複チェック条件");
          HWND sdt = find(L"送信日時"), rdt = find(L"受信日時"), subject = find(L"件名");
          find(L"差出人");
          seen.ok = RectIn(ok, form);
          seen.cancel = RectIn(cancel, form);
          seen.frame = RectIn(frame, form);
          seen.sdt = RectIn(sdt, form);
          seen.rdt = RectIn(rdt, form);
          seen.okType = GetWindowLongW(ok, GWL_STYLE) & BS_TYPEMASK;
          seen.frameType = GetWindowLongW(frame, GWL_STYLE) & BS_TYPEMASK;
          seen.boxType = GetWindowLongW(sdt, GWL_STYLE) & BS_TYPEMASK;
          seen.sdtCheck = CheckOf(sdt);
          seen.rdtCheck = CheckOf(rdt);
          seen.subjectCheck = CheckOf(subject);
          seen.subjectEnabled = IsWindowEnabled(subject) != FALSE;
          seen.focus = TextOf(FocusOf(form));
          Click(cancel);
        });

  EXPECT_EQ(seen.windowClass, L"#32770");
  EXPECT_EQ(seen.client.cx, Px(235.5));
  EXPECT_EQ(seen.client.cy, Px(100.5));
  EXPECT_LE(std::abs(seen.centreOffset.x), 1);
  EXPECT_LE(std::abs(seen.centreOffset.y), 1);
  for (const std::wstring& name : seen.classes) EXPECT_EQ(name, L"Button");
  for (const LOGFONTW& font : seen.fonts) {
    EXPECT_STREQ(font.lfFaceName, L"MS UI Gothic");
    EXPECT_EQ(font.lfHeight, -MulDiv(9, ScreenDpi(), 72));
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
  }
  EXPECT_EQ(seen.ok.left, Px(114));
  EXPECT_EQ(seen.ok.top, Px(78));
  EXPECT_EQ(seen.ok.right - seen.ok.left, Px(54));
  EXPECT_EQ(seen.ok.bottom - seen.ok.top, Px(18));
  EXPECT_EQ(seen.cancel.left, Px(174));
  EXPECT_EQ(seen.frame.left, Px(6));
  EXPECT_EQ(seen.frame.right - seen.frame.left, Px(222));
  EXPECT_EQ(seen.frame.bottom - seen.frame.top, Px(66));
  // The boxes lie inside the frame, 12 pt apart.
  EXPECT_GT(seen.sdt.left, seen.frame.left);
  EXPECT_GT(seen.sdt.top, seen.frame.top);
  EXPECT_LT(seen.sdt.right, seen.frame.right);
  EXPECT_EQ(seen.rdt.top - seen.sdt.top, Px(12));
  EXPECT_EQ(seen.okType, BS_DEFPUSHBUTTON);
  EXPECT_EQ(seen.frameType, BS_GROUPBOX);
  EXPECT_EQ(seen.boxType, BS_3STATE);
  EXPECT_EQ(seen.sdtCheck, BST_UNCHECKED);
  EXPECT_EQ(seen.rdtCheck, BST_CHECKED);
  EXPECT_EQ(seen.subjectCheck, BST_CHECKED);
  EXPECT_FALSE(seen.subjectEnabled);
  EXPECT_EQ(seen.focus, L"OK");
  EXPECT_FALSE(modModule::SDT);
  EXPECT_TRUE(modModule::RDT);
}

// Waits until every message posted to `form`'s thread before this call
// has been handled: a state change posted last shows when it is through.
void Settle(HWND button) {
  PostMessageW(button, BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(WaitUntil([&] { return (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }));
  SendMessageW(button, BM_SETSTATE, FALSE, 0);
}

// Keys as the keyboard gives them, posted to the control with the focus.
TEST_F(Win32FormsTest, TheOptionsDialogsEnterEscAndCloseBox) {
  struct Row {
    const char* how;
    bool sdt, rdt;  // after ticking 送信日時 from SDT off, RDT on
  };
  for (const Row& row : {Row{"enter", true, true}, Row{"escape", false, true}, Row{"close box", false, true}}) {
    SCOPED_TRACE(row.how);
    modModule::SDT = false;
    modModule::RDT = true;
    options::frmOption dialog;
    Drive([&] { dialog.Show(); },
          [&] {
            HWND form = WaitForWindow(kOptionCaption);
            ASSERT_NE(form, nullptr);
            HWND sdt = ChildByText(form, L"送信日時");
            Click(sdt);
            EXPECT_EQ(CheckOf(sdt), BST_CHECKED);
            EXPECT_EQ(FocusOf(form), sdt) << "a click takes the focus";
            const std::string how = row.how;
            if (how == "close box") {
              PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
            } else {
              PostKey(form, how == "enter" ? VK_RETURN : VK_ESCAPE);
            }
          });
    EXPECT_FALSE(dialog.Form().Loaded());
    EXPECT_EQ(modModule::SDT, row.sdt);
    EXPECT_EQ(modModule::RDT, row.rdt);
  }
}

TEST_F(Win32FormsTest, TheAboutBoxIgnoresEscAndClosesOnEnter) {
  bool shownAfterEscape = false;
  HICON icon = nullptr;
  options::frmAbout about;
  Drive([&] { about.Show(); },
        [&] {
          HWND form = WaitForWindow(kAboutCaption);
          ASSERT_NE(form, nullptr);
          HWND ok = ChildByText(form, L"OK");
          EXPECT_EQ(FocusOf(form), ok);
          EXPECT_NE(ChildByText(form, L"Fennrow Version 0.93"), nullptr);
          ForEachWindow(form, [&](HWND child) {
            if (HICON shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) icon = shown;
            return true;
          });
          PostKey(form, VK_ESCAPE);
          Settle(ok);
          shownAfterEscape = IsWindowVisible(form) != FALSE;
          PostKey(form, VK_RETURN);
        });
  EXPECT_TRUE(shownAfterEscape);
  EXPECT_FALSE(about.Form().Loaded());
  ICONINFO info{};
  ASSERT_TRUE(icon != nullptr && GetIconInfo(icon, &info));
  // GetIconInfo makes copies of the icon's bitmaps for the caller.
  const platform::win32::unique_hbitmap color(info.hbmColor), mask(info.hbmMask);
  BITMAP bitmap{};
  GetObjectW(color.get(), sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
}

class Win32MainDialogTest : public Win32FormsTest {
 protected:
  // Two copies in the Inbox, two in its subfolder A.
  void AddCopies() {
    store.Inbox()->AddMail({1, 2, u"s", u"x"}, u"m0");
    store.Inbox()->AddMail({1, 2, u"s", u"x"}, u"m1");
    auto a = store.Inbox()->AddFolder(u"A");
    a->AddMail({1, 3, u"t", u"x"}, u"a0");
    a->AddMail({1, 3, u"t", u"x"}, u"a1");
  }
  std::vector<std::u16string> Deleted() const { return store.DeletedItems()->Labels(); }

  MemoryStore store;
};

// The real main dialog, found by its caption, its controls by their texts,
// clicked with BM_CLICK: Enter and Esc do nothing, the subfolder box and
// OK run the scan, and the dialog closes through its owner.
TEST_F(Win32MainDialogTest, DrivenThroughItsWindowsItMovesTheDuplicates) {
  AddCopies();
  dedup::frmOfficeAddIn dialog;
  TestOwner owner(dialog, store.Application());
  bool shownAfterKeys = false;
  bool buttonsEnabledAtStart = false;
  std::wstring focusAtStart;
  Drive([&] { owner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          HWND box = ChildByText(form, L"サブフォルダを含む");
          HWND ok = ChildByText(form, L"OK");
          HWND cancel = ChildByText(form, L"キャンセル");
          ASSERT_TRUE(box && ok && cancel);
          focusAtStart = TextOf(FocusOf(form));
          buttonsEnabledAtStart = IsWindowEnabled(ok) && IsWindowEnabled(ChildByText(form, L"オプション..."));
          PostKey(form, VK_RETURN);
          PostKey(form, VK_ESCAPE);
          Settle(cancel);
          shownAfterKeys = IsWindowVisible(form) != FALSE;
          Click(box);
          EXPECT_EQ(CheckOf(box), BST_CHECKED);
          PostClick(ok);
        });
  EXPECT_EQ(focusAtStart, L"サブフォルダを含む");
  EXPECT_TRUE(buttonsEnabledAtStart);
  EXPECT_TRUE(shownAfterKeys) << "Enter or Esc closed the dialog";
  EXPECT_EQ(Deleted(), (std::vector<std::u16string>{u"m1", u"a1"}));
  EXPECT_EQ(owner.hides, 1);
  EXPECT_FALSE(dialog.cmdOK().Enabled());
}

// Clicks that reach the dialog while the scan runs, in its message
// processing.
TEST_F(Win32MainDialogTest, CancelAndTheSubfolderBoxReachTheDialogDuringTheScan) {
  AddCopies();
  dedup::frmOfficeAddIn dialog;
  TestOwner owner(dialog, store.Application());

  // Cancel while the first copy moves, the busy indicator showing its
  // first character: the indicator turns to the next, the scan stops at
  // its next test, and the moves made until then stay.
  constexpr size_t kCopies = 20;
  MemoryStore big;
  for (size_t i = 0; i < kCopies; ++i) big.Inbox()->AddMail({1, 2, u"s", u"x"}, u"c");
  auto sub = big.Inbox()->AddFolder(u"A");
  sub->AddMail({1, 2, u"s", u"x"}, u"a0");
  sub->AddMail({1, 2, u"s", u"x"}, u"a1");
  TestOwner bigOwner(dialog, big.Application());
  Gate firstMove;
  big.Faults().Before(Member::MailMove, firstMove.Pass(), u"c", 1);
  Drive([&] { bigOwner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          // Found before the scan starts: the dialog's thread answers only
          // in its message processing while it scans.
          HWND ok = ChildByText(form, L"OK"), cancel = ChildByText(form, L"キャンセル");
          HWND box = ChildByText(form, L"サブフォルダを含む");
          HWND indicator = nullptr;
          ForEachWindow(form, [&](HWND child) {
            if (ClassOf(child) == L"Static" && TextOf(child).empty() &&
                SendMessageW(child, STM_GETICON, 0, 0) == 0) {
              indicator = child;
            }
            return indicator == nullptr;
          });
          ASSERT_NE(indicator, nullptr);
          Click(box);
          PostClick(ok);
          EXPECT_TRUE(firstMove.Reached());
          const std::wstring first = StoredTextOf(indicator);
          EXPECT_FALSE(first.empty());
          PostClick(cancel);
          firstMove.Open();
          EXPECT_TRUE(WaitUntil([&] { return TextOf(indicator) != first; }));
        });
  const size_t moved = big.DeletedItems()->Size();
  EXPECT_GE(moved, 1u);
  EXPECT_LT(moved, kCopies - 1);
  EXPECT_EQ(moved, 1u) << "the scan went past its next test";
  EXPECT_EQ(big.Inbox()->Size(), kCopies - moved);
  EXPECT_EQ(sub->Size(), 2u) << "no subfolder after the cancel";
  EXPECT_EQ(bigOwner.hides, 1);

  // The box ticked during the scan takes the subfolder in; its failing
  // sort there is reported in a box captioned "Fennrow".
  store.Faults().Fail(Member::ItemsSort, RuntimeError(-2147221233, u"並べ替えできません。"), u"A");
  Gate inboxSort;
  store.Faults().Before(Member::ItemsSort, inboxSort.Pass(), store.Inbox()->Name(), 1);
  std::wstring message;
  Drive([&] { owner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          HWND ok = ChildByText(form, L"OK"), box = ChildByText(form, L"サブフォルダを含む");
          PostClick(ok);
          EXPECT_TRUE(inboxSort.Reached());
          PostClick(box);
          inboxSort.Open();
          HWND shown = nullptr;
          ASSERT_TRUE(WaitUntil([&] { return (shown = FindWindowW(L"#32770", L"Fennrow")) != nullptr; }));
          message = TextOf(GetDlgItem(shown, 0xFFFF));
          PostMessageW(shown, WM_COMMAND, IDOK, 0);
        });
  EXPECT_EQ(message, L"RDMAIL:並べ替えできません。(-2147221233)");
  EXPECT_EQ(Deleted(), (std::vector<std::u16string>{u"m1"}));
  EXPECT_EQ(owner.hides, 1);
}

// The close box during a scan destroys the windows under the running
// handler: the scan stops, and the next showing brings a new form.
TEST_F(Win32MainDialogTest, TheCloseBoxDuringTheScanDiscardsTheDialog) {
  AddCopies();
  dedup::frmOfficeAddIn dialog;
  TestOwner owner(dialog, store.Application());
  // The close comes while the scan sorts the Inbox, before its first item.
  Gate inboxSort;
  store.Faults().Before(Member::ItemsSort, inboxSort.Pass(), store.Inbox()->Name(), 1);
  Drive([&] { owner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          PostClick(ChildByText(form, L"OK"));
          EXPECT_TRUE(inboxSort.Reached());
          PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
          inboxSort.Open();
        });
  EXPECT_FALSE(dialog.Loaded());
  EXPECT_TRUE(Deleted().empty()) << "stopped at the first item's test";
  bool enabled = false;
  Drive([&] { owner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          enabled = IsWindowEnabled(ChildByText(form, L"OK")) != FALSE;
          PostClick(ChildByText(form, L"OK"));
        });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(Deleted(), (std::vector<std::u16string>{u"m1"}));
  EXPECT_EQ(owner.hides, 2);
}

// A modal form disables the form below it until it closes.
TEST_F(Win32MainDialogTest, OptionsAndAboutAreModalOverTheMainDialog) {
  dedup::frmOfficeAddIn dialog;
  TestOwner owner(dialog, store.Application());
  bool mainEnabledUnderAbout = true, mainEnabledAfter = false;
  POINT aboutCentre{}, mainCentre{};
  Drive([&] { owner.Show(); },
        [&] {
          HWND form = WaitForWindow(kMainCaption);
          ASSERT_NE(form, nullptr);
          PostClick(ChildByText(form, L"バージョン情報"));
          HWND about = WaitForWindow(kAboutCaption);
          ASSERT_NE(about, nullptr);
          mainEnabledUnderAbout = IsWindowEnabled(form) != FALSE;
          RECT a{}, m{};
          GetWindowRect(about, &a);
          GetWindowRect(form, &m);
          aboutCentre = {(a.left + a.right) / 2, (a.top + a.bottom) / 2};
          mainCentre = {(m.left + m.right) / 2, (m.top + m.bottom) / 2};
          // A click on the disabled dialog below does nothing.
          PostClick(ChildByText(form, L"キャンセル"));
          Settle(ChildByText(about, L"OK"));
          Click(ChildByText(about, L"OK"));
          EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(form) != FALSE; }));
          mainEnabledAfter = IsWindowVisible(form) && IsWindowEnabled(form);
          PostClick(ChildByText(form, L"キャンセル"));
        });
  EXPECT_FALSE(mainEnabledUnderAbout);
  EXPECT_TRUE(mainEnabledAfter);
  EXPECT_LE(std::abs(aboutCentre.x - mainCentre.x), 1);
  EXPECT_LE(std::abs(aboutCentre.y - mainCentre.y), 1);
  EXPECT_EQ(owner.hides, 1);
}

}  // namespace
}  // namespace fennrow::testing
