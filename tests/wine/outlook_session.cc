/*
 * Plays a whole host session against the simulated Outlook, from loading the add-in through
 * connection, menu click and scan to disconnection, and checks the result of each stage. The order
 * of release matters: the add-in goes before the host's references are counted, and the loader
 * before the module is looked for.
 */
#include "tests/wine/outlook_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "addin/com/com_ptr.h"
#include "addin/com/extensibility.h"
#include "tests/support/memory_command_bars.h"
#include "tests/wine/desktop_user.h"
#include "tests/wine/outlook_loader.h"

namespace fennrow::testing {

using addin::com::com_ptr;
using addin::com::IDTExtensibility2;

void RunOneScan(sim::SimulatedOutlook& outlook) {
  auto& store = outlook.Store();
  const ItemProperties mail{38000.5, 38000.6, u"会議", u"山田"};
  store.Inbox()->AddMail(mail, u"mail");
  // Same properties as the first, so only the labels tell which of the two was moved.
  store.Inbox()->AddMail(mail, u"copy");
  {
    // Declared before the add-in's pointers, so it is destroyed after them, even when an ASSERT
    // returns early.
    OutlookLoader loader;
    ASSERT_EQ(AddinsToLoad(), std::vector<std::wstring>{L"Fennrow.Connect"});
    com_ptr<IUnknown> object;
    ASSERT_EQ(loader.Create(L"Fennrow.Connect", object), S_OK);
    auto addin = object.try_query<IDTExtensibility2>(addin::com::IID_IDTExtensibility2);
    ASSERT_TRUE(addin);
    // From here `addin` is the only pointer this function holds to the add-in.
    object.reset();
    SAFEARRAY* custom = nullptr;
    {
      // Released at the end of this block, or it would still count in Live() below.
      com_ptr<IDispatch> application = outlook.Application();
      EXPECT_EQ(addin->OnConnection(application.get(), addin::com::ext_cm_Startup, nullptr,
                                    &custom),
                S_OK);
      EXPECT_EQ(addin->OnStartupComplete(&custom), S_OK);
    }
    std::atomic<bool> pressed{false};
    {
      // Ready before the click, since the click is what opens the dialog it has to work.
      User user([&] { pressed = PressOkInTheMainDialog(); });
      EXPECT_EQ(outlook.ClickTagged(u"Fennrow"), 1) << "no Tools-menu command";
    }
    EXPECT_TRUE(pressed) << "no main dialog with an OK button";
    EXPECT_EQ(store.Inbox()->Labels(), std::vector<std::u16string>{u"mail"});
    EXPECT_EQ(store.DeletedItems()->Labels(), std::vector<std::u16string>{u"copy"});
    EXPECT_EQ(addin->OnDisconnection(addin::com::ext_dm_HostShutdown, &custom), S_OK);
    EXPECT_TRUE(store.CommandBars().WithTag(u"Fennrow").empty());
    addin.reset();
    EXPECT_EQ(outlook.AdvisedSinks(), 0);
    EXPECT_EQ(outlook.Host().Live(), 0) << "host objects still referenced";
    // For a server that COM itself loaded; one the loader loaded is freed by its destructor at the
    // end of this block.
    CoFreeUnusedLibraries();
  }
  EXPECT_EQ(GetModuleHandleW(L"Fennrow.dll"), nullptr) << "Fennrow.dll is still loaded";
}

}  // namespace fennrow::testing
