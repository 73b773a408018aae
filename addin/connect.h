#pragma once
// Connect: the object the host creates when it loads the add-in and drives
// through its connection, start-up-complete and disconnection
// notifications. It keeps the host's Application, installs the Tools-menu
// command "重複メール削除" and listens to its clicks, owns the main dialog
// and shows and hides it, and remembers in the per-user setting
// DisplayOnConnect (application "Fennrow", section "Settings") whether the
// dialog was still displayed when the add-in was disconnected.
//
// Creation: Connect::Create(...) gives a Connect held by std::shared_ptr,
// the only way to make one, because the click subscription and the main
// dialog refer back to it.
//
// Ownership: Connect holds AppInstance from connection to disconnection and
// owns the main dialog from its first Show to disconnection, which unloads
// and releases it. The dialog refers back to Connect without owning it, so
// no cycle keeps either alive, and the dialog never outlives Connect. The
// click subscription refers to Connect weakly. The menu command control and
// EventHandler (with its click subscription) stay until Connect itself is
// released.
//
// Errors: no exception leaves the three notification handlers, Show, Hide
// or EventHandler_Click. The connection and start-up-complete handlers end
// at their first failure and report it in a message box (handler name, ":",
// description, "(", number, ")"); the disconnection handler, Show, Hide and
// the click handler skip a failing step silently, and whatever the step
// would have assigned keeps its value. AddToAddInCommandBar gives nullptr
// on any failure. The property setters may throw.
//
// Services used: platform::SettingsStore and platform::MessageBoxService.

#include <cstdint>
#include <memory>
#include <string>

#include "addin/main_dialog.h"
#include "dedup/frmOfficeAddIn.h"
#include "host/host.h"

namespace fennrow::addin {

// The host's ConnectMode values (ext_ConnectMode).
inline constexpr int32_t ext_cm_AfterStartup = 0;
inline constexpr int32_t ext_cm_Startup = 1;
inline constexpr int32_t ext_cm_External = 2;
inline constexpr int32_t ext_cm_CommandLine = 3;

class Connect final : public dedup::MainDialogOwner,
                      public std::enable_shared_from_this<Connect> {
 public:
  // A Connect whose main dialog is frmOfficeAddIn (CreateMainDialog).
  static std::shared_ptr<Connect> Create();
  // A Connect whose main dialog comes from `createDialog`.
  static std::shared_ptr<Connect> Create(MainDialogFactory createDialog);

  ~Connect();
  Connect(const Connect&) = delete;
  Connect& operator=(const Connect&) = delete;

  // Keeps Application as AppInstance. ConnectMode 2 (another program
  // connected the add-in) shows the main dialog at once; every other mode
  // installs the menu command and binds it to EventHandler, and mode 0
  // (connected after the host's start-up) then shows the dialog when
  // DisplayOnConnect is "1".
  void AddinInstance_OnConnection(std::shared_ptr<host::Application> Application,
                                  int32_t ConnectMode);
  // Shows the main dialog when DisplayOnConnect is "1".
  void AddinInstance_OnStartupComplete();
  // Removes the menu command, stores FormDisplayed as DisplayOnConnect
  // ("1" or "0"), unloads and releases the main dialog and releases
  // AppInstance.
  void AddinInstance_OnDisconnection();

  // Creates the main dialog on first use, hands it this Connect and
  // AppInstance, clears its busy indicator and subfolder box, enables OK,
  // Options and About, sets FormDisplayed and shows the dialog modally;
  // returns once it is hidden or closed.
  void Show();
  // Clears FormDisplayed and hides the main dialog, which stays loaded.
  // The dialog calls it when it closes by OK or Cancel.
  void Hide() override;
  // The menu command was clicked: shows the main dialog.
  void EventHandler_Click();

  // Installs the menu command at the end of the Tools menu ("ツール(&T)")
  // of the active explorer's "Menu Bar", after deleting the first control
  // tagged "Fennrow", and returns it; nullptr when any step fails. The
  // button always bears the caption "重複メール削除", whatever sCaption
  // says: the connection handler, the only caller, passes that text.
  std::shared_ptr<host::CommandBarControl> AddToAddInCommandBar(const std::u16string& sCaption);

  // True from Show until Hide.
  bool FormDisplayed() const { return FormDisplayed_; }
  void SetFormDisplayed(bool value) { FormDisplayed_ = value; }

  std::shared_ptr<host::Application> AppInstance() const { return AppInstance_; }
  void SetAppInstance(std::shared_ptr<host::Application> value) { AppInstance_ = std::move(value); }

  // The menu command as a button. Assigning a button subscribes to its
  // Click, which runs EventHandler_Click, and ends the subscription to the
  // button held before; assigning nullptr ends it. Throws when the button
  // refuses the subscription; EventHandler then keeps the button it had.
  std::shared_ptr<host::CommandBarButton> EventHandler() const { return EventHandler_; }
  void SetEventHandler(std::shared_ptr<host::CommandBarButton> value);

 private:
  explicit Connect(MainDialogFactory createDialog);

  bool FormDisplayed_ = false;
  std::shared_ptr<host::Application> AppInstance_;
  std::shared_ptr<MainDialog> mfrmOfficeAddIn_;
  std::shared_ptr<host::CommandBarControl> mctlMenuCommand_;
  std::shared_ptr<host::CommandBarButton> EventHandler_;
  // Declared after EventHandler_ so that it ends while the button is held.
  std::unique_ptr<host::ClickSubscription> clickSubscription_;
  MainDialogFactory createDialog_;
};

}  // namespace fennrow::addin
