#include "addin/connect.h"

#include <utility>

#include "platform/services.h"
#include "platform/settings_store.h"
#include "util/modModule.h"
#include "util/spf_support.h"

namespace fennrow::addin {
namespace {

constexpr std::u16string_view kAppName = u"Fennrow";
constexpr std::u16string_view kSection = u"Settings";
constexpr std::u16string_view kDisplayOnConnect = u"DisplayOnConnect";

constexpr std::u16string_view kMenuCaption = u"重複メール削除";
constexpr std::u16string_view kMenuTag = u"Fennrow";
constexpr std::u16string_view kMenuBar = u"Menu Bar";
constexpr std::u16string_view kToolsMenu = u"ツール(&T)";
// The host runs a control of a COM add-in by the ProgID of the add-in's
// class between "!<" and ">".
constexpr std::u16string_view kProgId = u"Fennrow.Connect";

// A call on an empty reference fails as the run time's "object not set".
template <class T>
T& Required(const std::shared_ptr<T>& reference) {
  if (!reference) throw errors::ObjectNotSet();
  return *reference;
}

// One step under the continue-on-failure regime: a failure skips the rest
// of the step and nothing else.
template <class Body>
void Step(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Reports the failure being handled under the handler's name. The host is
// never told of a failure, not even of one of the message box itself.
void Report(const std::u16string& handler) noexcept {
  try {
    modModule::dsDispErrMsg(handler, modspf::CurrentFailure());
  } catch (...) {
  }
}

// Only the text "1" exactly asks for the dialog.
bool DisplayOnConnectAsked() {
  return platform::Use<platform::SettingsStore>().GetSetting(kAppName, kSection,
                                                             kDisplayOnConnect, u"0") == u"1";
}

}  // namespace

std::shared_ptr<Connect> Connect::Create() { return Create(CreateMainDialog); }

std::shared_ptr<Connect> Connect::Create(MainDialogFactory createDialog) {
  return std::shared_ptr<Connect>(new Connect(std::move(createDialog)));
}

Connect::Connect(MainDialogFactory createDialog) : createDialog_(std::move(createDialog)) {}

Connect::~Connect() = default;

void Connect::AddinInstance_OnConnection(std::shared_ptr<host::Application> Application,
                                         int32_t ConnectMode) {
  try {
    AppInstance_ = std::move(Application);
    if (ConnectMode == ext_cm_External) {
      Show();
    } else {
      mctlMenuCommand_ = AddToAddInCommandBar(std::u16string(kMenuCaption));
      std::shared_ptr<host::CommandBarButton> button;
      if (mctlMenuCommand_) {
        button = mctlMenuCommand_->AsButton();
        if (!button) throw errors::TypeMismatch();
      }
      SetEventHandler(std::move(button));
    }
    if (ConnectMode == ext_cm_AfterStartup && DisplayOnConnectAsked()) Show();
  } catch (...) {
    Report(u"AddinInstance_OnConnection");
  }
}

void Connect::AddinInstance_OnStartupComplete() {
  try {
    if (DisplayOnConnectAsked()) Show();
  } catch (...) {
    Report(u"AddinInstance_OnStartupComplete");
  }
}

void Connect::AddinInstance_OnDisconnection() {
  // Without an explorer window the lookup cannot run, and the command kept
  // since connection is the one deleted.
  std::shared_ptr<host::Explorer> explorer;
  Step([&] { explorer = Required(AppInstance_).ActiveExplorer(); });
  Step([&] { mctlMenuCommand_ = Required(explorer).GetCommandBars()->FindControl(std::u16string(kMenuTag)); });
  Step([&] {
    if (mctlMenuCommand_) mctlMenuCommand_->Delete();
  });
  Step([&] {
    platform::Use<platform::SettingsStore>().SaveSetting(kAppName, kSection, kDisplayOnConnect,
                                                         FormDisplayed_ ? u"1" : u"0");
  });
  Step([&] {
    if (mfrmOfficeAddIn_) mfrmOfficeAddIn_->Unload();
  });
  mfrmOfficeAddIn_.reset();
  AppInstance_.reset();
}

void Connect::Show() {
  // The dialog and this object stay alive while the dialog is up, whatever
  // runs nested in the modal loop.
  std::shared_ptr<Connect> self = shared_from_this();
  Step([&] {
    if (!mfrmOfficeAddIn_) mfrmOfficeAddIn_ = createDialog_();
  });
  std::shared_ptr<MainDialog> dialog = mfrmOfficeAddIn_;
  Step([&] { Required(dialog).SetConnect(this); });
  Step([&] { Required(dialog).SetAppInstance(AppInstance_); });
  Step([&] { Required(dialog).SetBusyIndicator(u""); });
  Step([&] { Required(dialog).SetIncludeSubfolders(false); });
  Step([&] { Required(dialog).SetOKEnabled(true); });
  Step([&] { Required(dialog).SetOptionEnabled(true); });
  Step([&] { Required(dialog).SetAboutEnabled(true); });
  FormDisplayed_ = true;
  Step([&] { Required(dialog).ShowModal(); });
}

void Connect::Hide() {
  FormDisplayed_ = false;
  Step([&] {
    if (mfrmOfficeAddIn_) mfrmOfficeAddIn_->Hide();
  });
}

void Connect::EventHandler_Click() { Step([&] { Show(); }); }

std::shared_ptr<host::CommandBarControl> Connect::AddToAddInCommandBar(const std::u16string&) {
  try {
    std::shared_ptr<host::Explorer> explorer = Required(AppInstance_).ActiveExplorer();
    mctlMenuCommand_ = Required(explorer).GetCommandBars()->FindControl(std::u16string(kMenuTag));
    if (mctlMenuCommand_) mctlMenuCommand_->Delete();
    std::shared_ptr<host::CommandBarControl> tools = explorer->GetCommandBars()
                                                         ->Item(std::u16string(kMenuBar))
                                                         ->Controls()
                                                         ->Item(std::u16string(kToolsMenu));
    if (!tools) return nullptr;
    std::shared_ptr<host::CommandBarControl> button = tools->Controls()->Add(host::msoControlButton);
    Required(button).SetBeginGroup(true);
    button->SetCaption(std::u16string(kMenuCaption));
    button->SetTag(std::u16string(kMenuTag));
    button->SetOnAction(u"!<" + std::u16string(kProgId) + u">");
    return button;
  } catch (...) {
    return nullptr;
  }
}

void Connect::SetEventHandler(std::shared_ptr<host::CommandBarButton> value) {
  std::unique_ptr<host::ClickSubscription> subscription;
  if (value) {
    subscription = value->AdviseClick([weak = weak_from_this()] {
      if (std::shared_ptr<Connect> self = weak.lock()) self->EventHandler_Click();
    });
  }
  // The old subscription ends while its button is still held.
  clickSubscription_ = std::move(subscription);
  EventHandler_ = std::move(value);
}

}  // namespace fennrow::addin
