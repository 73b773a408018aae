// The registry settings store, on the real registry: where a value lands,
// in what form, and what a refused write does.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/settings_store.h"
#include "platform/win32/settings_store_win32.h"
#include "platform/win32/unique_handle.h"

namespace fennrow::platform {
namespace {

class Win32SettingsStoreTest : public ::testing::Test {
 protected:
  // A name of its own per run, so that nothing of the user's is touched.
  Win32SettingsStoreTest()
      : app_(u"FennrowTest" + Decimal(GetCurrentProcessId())),
        appPath_(L"Software\\VB and VBA Program Settings\\" + std::wstring(app_.begin(), app_.end())) {}

  ~Win32SettingsStoreTest() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, (appPath_ + L"\\Settings").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (appPath_ + L"\\Other").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, appPath_.c_str());
  }

  static std::u16string Decimal(DWORD number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
  }

  // The value as the registry holds it, read past the store.
  bool ReadRaw(const std::wstring& section, const std::wstring& key, DWORD& type,
               std::wstring& text) {
    win32::unique_hkey opened;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (appPath_ + L"\\" + section).c_str(), 0, KEY_QUERY_VALUE,
                      opened.put()) != ERROR_SUCCESS) {
      return false;
    }
    wchar_t buffer[256] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    const LONG status = RegQueryValueExW(opened.get(), key.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(buffer), &size);
    text = buffer;
    return status == ERROR_SUCCESS;
  }

  SettingsStore& store() { return Use<SettingsStore>(); }

  std::u16string app_;
  std::wstring appPath_;
};

TEST_F(Win32SettingsStoreTest, WritesATextValueWhereTheVisualBasicRunTimeKeepsIt) {
  store().SaveSetting(app_, u"Settings", u"DisplayOnConnect", u"1");
  DWORD type = 0;
  std::wstring text;
  ASSERT_TRUE(ReadRaw(L"Settings", L"DisplayOnConnect", type, text));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text, L"1");
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"DisplayOnConnect", u"0"), u"1");

  store().SaveSetting(app_, u"Settings", u"DisplayOnConnect", u"重複 0");
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"DisplayOnConnect", u"0"), u"重複 0");
  ASSERT_TRUE(ReadRaw(L"Settings", L"DisplayOnConnect", type, text));
  EXPECT_EQ(text, L"重複 0");
}

TEST_F(Win32SettingsStoreTest, GivesTheDefaultWhereNothingIsStored) {
  store().SaveSetting(app_, u"Settings", u"Present", u"x");
  struct Case {
    std::u16string app, section, key;
  } cases[] = {
      {u"FennrowTestNoSuchApplication", u"Settings", u"Present"},
      {app_, u"Other", u"Present"},
      {app_, u"Settings", u"Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section.begin(), c.section.end()) + "/" +
                 std::string(c.key.begin(), c.key.end()));
    EXPECT_EQ(store().GetSetting(c.app, c.section, c.key, u"既定"), u"既定");
  }
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"Present", u"既定"), u"x");
}

TEST_F(Win32SettingsStoreTest, ReadsAnEmptyTextAndTakesAValueOfAnotherKindAsNothingStored) {
  store().SaveSetting(app_, u"Settings", u"Empty", u"");
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"Empty", u"0"), u"");

  win32::unique_hkey opened;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (appPath_ + L"\\Settings").c_str(), 0, KEY_SET_VALUE,
                          opened.put()),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExW(opened.get(), L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                 sizeof(one));
  opened.reset();
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"Number", u"0"), u"0");
}

TEST_F(Win32SettingsStoreTest, ARefusedWriteRaisesAndStoresNothing) {
  // The registry refuses a lasting key below a volatile one.
  win32::unique_hkey volatileApp;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, appPath_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, volatileApp.put(), nullptr),
            ERROR_SUCCESS);
  volatileApp.reset();

  try {
    store().SaveSetting(app_, u"Settings", u"DisplayOnConnect", u"1");
    ADD_FAILURE() << "the write was not refused";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.Number(), static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)));
    EXPECT_FALSE(error.Description().empty());
  }
  EXPECT_EQ(store().GetSetting(app_, u"Settings", u"DisplayOnConnect", u"0"), u"0");
}

TEST_F(Win32SettingsStoreTest, RefusesEmptyNames) {
  EXPECT_THROW(store().SaveSetting(app_, u"", u"DisplayOnConnect", u"1"), RuntimeError);
  EXPECT_THROW(store().SaveSetting(app_, u"Settings", u"", u"1"), RuntimeError);
  EXPECT_THROW(store().GetSetting(u"", u"Settings", u"DisplayOnConnect", u"0"), RuntimeError);
}

}  // namespace
}  // namespace fennrow::platform
