// The in-memory store must behave like the live collections the scan relies
// on; a fault here would hide faults in the scan.

#include "tests/support/memory_host.h"

#include "tests/support/memory_command_bars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fennrow::testing {
namespace {

std::u16string SubjectAt(host::Items& items, int32_t position) {
  return items.Item(position)->AsMailItem()->Subject();
}

TEST(MemoryHostTest, SortOrdersBySentThenReceivedThenSubjectKeepingTies) {
  MemoryStore store;
  store.Inbox()->AddMail({2, 1, u"a", u""}, u"late");
  store.Inbox()->AddMail({1, 5, u"b", u""}, u"rt5");
  store.Inbox()->AddMail({1, 3, u"z", u""}, u"rt3");
  store.Inbox()->AddMail({1, 3, u"c", u"x"}, u"c1");
  store.Inbox()->AddMail({1, 3, u"c", u"y"}, u"c2");
  auto items = store.Inbox()->GetItems();
  items->Sort(u"[SentOn],[ReceivedTime],[Subject]");
  std::vector<std::u16string> order;
  for (int32_t k = 1; k <= items->Count(); ++k) order.push_back(SubjectAt(*items, k));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"c", u"c", u"z", u"b", u"a"}));
  EXPECT_EQ(items->Item(1)->AsMailItem()->SenderName(), u"x");
  EXPECT_THROW(items->Sort(u"[Size]"), RuntimeError);
}

TEST(MemoryHostTest, MovesShrinkLiveCollectionsAndKeepLowerPositions) {
  MemoryStore store;
  for (char16_t c = u'a'; c <= u'h'; ++c) {
    store.Inbox()->AddMail({static_cast<double>(c), 0, std::u16string(1, c), u""});
  }
  auto items = store.Inbox()->GetItems();
  auto other = store.Inbox()->GetItems();
  items->Sort(u"[SentOn]");
  other->Sort(u"[SentOn]", true);
  items->Item(6)->AsMailItem()->Move(store.DeletedItems());  // f
  items->Item(3)->AsMailItem()->Move(store.DeletedItems());  // c
  EXPECT_EQ(items->Count(), 6);
  std::u16string seen;
  for (int32_t k = 1; k <= items->Count(); ++k) seen += SubjectAt(*items, k);
  EXPECT_EQ(seen, u"abdegh");
  seen.clear();
  for (int32_t k = 1; k <= other->Count(); ++k) seen += SubjectAt(*other, k);
  EXPECT_EQ(seen, u"hgedba");
  EXPECT_EQ(store.DeletedItems()->Labels(), (std::vector<std::u16string>{u"f", u"c"}));
  EXPECT_THROW(items->Item(7), RuntimeError);
  EXPECT_THROW(items->Item(0), RuntimeError);
}

TEST(MemoryHostTest, FaultsHitTheNamedObjectAndCall) {
  MemoryStore store;
  store.Inbox()->AddMail({1, 1, u"a", u""});
  store.Inbox()->AddMail({2, 2, u"b", u""});
  store.Faults().Fail(Member::MailSubject, RuntimeError(7, u"x"), u"b", 2);
  auto items = store.Inbox()->GetItems();
  auto a = items->Item(1)->AsMailItem();
  auto b = items->Item(2)->AsMailItem();
  EXPECT_EQ(a->Subject(), u"a");
  EXPECT_EQ(a->Subject(), u"a");
  EXPECT_EQ(b->Subject(), u"b");
  try {
    b->Subject();
    ADD_FAILURE() << "the second call must fail";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), 7);
  }
  EXPECT_EQ(b->Subject(), u"b");
  EXPECT_EQ(store.Faults().Calls(Member::MailSubject), 5);
  EXPECT_EQ(store.OpenItems().open, 2);
}

// An action runs at the chosen call before the call does its work: the
// moved item is still in its folder then.
TEST(MemoryHostTest, AnActionRunsBeforeTheChosenCall) {
  MemoryStore store;
  for (const char16_t* label : {u"a", u"b", u"c"}) store.Inbox()->AddMail({1, 1, u"s", u""}, label);
  std::vector<std::vector<std::u16string>> seen;
  store.Faults().Before(Member::MailMove, [&] { seen.push_back(store.Inbox()->Labels()); }, u"", 2);
  auto items = store.Inbox()->GetItems();
  for (int32_t k = 3; k >= 1; --k) items->Item(k)->AsMailItem()->Move(store.DeletedItems());
  EXPECT_EQ(seen, (std::vector<std::vector<std::u16string>>{{u"a", u"b"}}));
  EXPECT_EQ(store.DeletedItems()->Labels(), (std::vector<std::u16string>{u"c", u"b", u"a"}));
}

TEST(MemoryHostTest, ToolsMenuButtonsFoundByTagClickedAndDeleted) {
  MemoryStore store;
  auto bars = store.Application()->ActiveExplorer()->GetCommandBars();
  EXPECT_EQ(bars->FindControl(u"Fennrow"), nullptr);
  auto tools = bars->Item(u"Menu Bar")->Controls()->Item(u"ツール(&T)");
  auto button = tools->Controls()->Add(host::msoControlButton);
  button->SetBeginGroup(true);
  button->SetCaption(u"重複メール削除");
  button->SetTag(u"Fennrow");
  button->SetOnAction(u"!<Fennrow.Connect>");

  auto found = bars->FindControl(u"Fennrow");
  ASSERT_EQ(found, button);
  const auto& last = ToolsMenu(store)->Children()->List().back();
  EXPECT_EQ(last->Caption(), u"重複メール削除");
  EXPECT_TRUE(last->BeginGroup());
  EXPECT_EQ(last->OnAction(), u"!<Fennrow.Connect>");

  int clicks = 0;
  {
    auto subscription = button->AsButton()->AdviseClick([&] { ++clicks; });
    last->Click();
    EXPECT_EQ(last->Subscribers(), 1u);
  }
  last->Click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(last->Subscribers(), 0u);

  found->Delete();
  EXPECT_EQ(bars->FindControl(u"Fennrow"), nullptr);
  EXPECT_FALSE(last->OnABar());
  EXPECT_THROW(found->Delete(), RuntimeError);
  EXPECT_EQ(tools->AsButton(), nullptr);
}

TEST(MemoryHostTest, CommandBarFailures) {
  MemoryStore store;
  auto bars = store.Application()->ActiveExplorer()->GetCommandBars();
  EXPECT_THROW(bars->Item(u"Menu"), RuntimeError);
  auto menu = bars->Item(u"Menu Bar")->Controls();
  EXPECT_THROW(menu->Item(u"ツール"), RuntimeError);
  auto help = menu->Item(u"ヘルプ(&H)");
  store.Faults().Fail(Member::ControlsAdd, RuntimeError(-2147467259, u"追加できません。"), u"ツール(&T)");
  EXPECT_THROW(menu->Item(u"ツール(&T)")->Controls()->Add(host::msoControlButton), RuntimeError);
  EXPECT_NO_THROW(help->Controls()->Add(host::msoControlButton));
  store.SetExplorerOpen(false);
  EXPECT_THROW(store.Application()->ActiveExplorer(), RuntimeError);
}

}  // namespace
}  // namespace fennrow::testing
