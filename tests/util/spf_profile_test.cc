// The profile, user-name and message helpers, on the platform layer of the
// target, with fakes where a platform failure must be forced.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/profile_files.h"
#include "platform/user_account.h"
#include "tests/platform/layer.h"
#include "tests/support/recording_message_box.h"
#include "tests/util/variant_rows.h"
#include "util/modModule.h"
#include "util/modSPF.h"

namespace modSPF {
namespace {

using fennrow::ObjectOf;
using fennrow::Utf8;
using fennrow::platform::ScopedInstall;
using fennrow::testing::TempFolder;

std::u16string Path(const std::filesystem::path& path) { return path.u16string(); }

using fennrow::testing::ReadAll;
using fennrow::testing::WriteAll;

class ProfileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Built from folder_, which must stay declared above it because members are initialised in that
  // order. This is just a name; the file does not exist until a test writes it.
  std::filesystem::path file_ = folder_.path() / "Fennrow.ini";
};

TEST_F(ProfileTest, ReadsValuesDefaultsAndNothing) {
  // The value of Long is 300 bytes, more than the 255 a read gives back, so that the cut shows in
  // its row.
  WriteAll(file_, "[Fennrow]\r\nSDT=1\r\nEmpty=\r\nLong=" + std::string(300, 'v') +
                      "\r\nKanji=漢字\r\n");
  struct Row {
    const char* name;
    Variant section, key, default_value;
    std::u16string expected;
  };
  const Row rows[] = {
      {"present", u"Fennrow", u"SDT", 0, u"1"},
      {"missing key, default the integer 0", u"Fennrow", u"RDT", 0, u"0"},
      {"missing key, default the integer 1", u"Fennrow", u"RDT", 1, u"1"},
      {"empty value beats the default", u"Fennrow", u"Empty", u"x", u""},
      {"300 bytes come back as 255", u"Fennrow", u"Long", u"", std::u16string(255, u'v')},
      {"default trimmed", u"Fennrow", u"none", u"  d  ", u"d"},
      {"names trimmed", u" Fennrow ", u" SDT ", 0, u"1"},
      {"Null default gives nothing", u"Fennrow", u"none", Variant::Null(), u""},
      {"missing section", u"Other", u"SDT", u"d", u"d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The blanks around the path make each row check as well that the file name is trimmed.
    EXPECT_EQ(Utf8(dfGetPrivateProfileString(row.section, row.key, row.default_value,
                                             u" " + Path(file_) + u" ")),
              Utf8(row.expected));
  }
  EXPECT_EQ(Utf8(dfGetPrivateProfileString(u"Fennrow", u"SDT", 0, Path(folder_.path() / "x.ini"))),
            "0")
      << "a missing file gives the default";
}

TEST_F(ProfileTest, ReadsAndWritesTextInCodePage932) {
  EXPECT_EQ(sfWritePrivateProfileString(u"設定", u"名前", u"  値 ｱ  ", Path(file_)), u"");
  // The match is at offset 1 because the opening bracket of the section line stands at 0.
  EXPECT_EQ(ReadAll(file_).find("\x90\xDD\x92\xE8"), 0u + 1) << "the section in code page 932";
  // A hex escape takes in all the hex digits that follow it, so the equals sign and the blank also
  // serve to end the escapes before them. The blank inside the value is kept.
  EXPECT_NE(ReadAll(file_).find("\x96\xBC\x91\x4F=\x92\x6C \xB1"), std::string::npos)
      << "the value without the blanks around it";
  EXPECT_EQ(Utf8(dfGetPrivateProfileString(u"設定", u"名前", u"", Path(file_))), Utf8(u"値 ｱ"));
}

TEST_F(ProfileTest, ReportsARefusedWrite) {
  // A folder is never a file the platform can write.
  const std::u16string sem =
      sfWritePrivateProfileString(u"s", u"k", u"v", Path(folder_.path()));
  // A refused write returns an entry in the layout dfCreateSEM builds: routine, code and details
  // parted by tabs, then a line feed. The code 5 is the platform's access-denied error. A
  // successful write returns empty text.
  EXPECT_EQ(Utf8(sem), Utf8(u"sfWritePrivateProfileString\t5\tプロファイルの書き込みに失敗しました\n"));
}

// Stands in for the platform's profile calls. Reading throws; writing either reports failure
// through its result or throws, depending on throws, so both ways of failing can be tested.
class FailingProfileFiles final : public fennrow::platform::ProfileFiles {
 public:
  uint32_t GetString(const std::string&, const std::string&, const std::string&, std::span<char>,
                     const std::string&) override {
    throw fennrow::errors::TypeMismatch();
  }
  bool WriteString(const std::string&, const std::string&, const std::string&,
                   const std::string&) override {
    if (throws) throw fennrow::RuntimeError(-2147024891, u"  拒否されました  ");
    return false;
  }
  // The top bit is set on purpose: 0x80000005 is 2147483653 unsigned, and less 4294967296 it
  // becomes the -2147483643 that the entry must show.
  uint32_t LastError() const override { return 0x80000005u; }
  // The fake is installed by pointer, so the test can switch this midway without installing it
  // again.
  bool throws = false;
};

TEST(ProfileFailures, NeverReachTheCaller) {
  FailingProfileFiles failing;
  // failing is declared first and so outlives the installation that points to it.
  ScopedInstall<fennrow::platform::ProfileFiles> installed(&failing);
  EXPECT_EQ(dfGetPrivateProfileString(u"s", u"k", u"d", u"f"), u"");
  EXPECT_EQ(Utf8(sfWritePrivateProfileString(u"s", u"k", u"v", u"f")),
            Utf8(u"sfWritePrivateProfileString\t-2147483643\tプロファイルの書き込みに失敗しました\n"))
      << "the last-error code as a signed 32-bit number";
  failing.throws = true;
  EXPECT_EQ(Utf8(sfWritePrivateProfileString(u"s", u"k", u"v", u"f")),
            Utf8(u"sfWritePrivateProfileString\t-2147024891\t拒否されました\n"));

  // With no implementation installed at all, the read must still give empty text and the write an
  // error entry.
  ScopedInstall<fennrow::platform::ProfileFiles> none(nullptr);
  EXPECT_EQ(dfGetPrivateProfileString(u"s", u"k", u"d", u"f"), u"");
  // The first 29 characters are the routine's name with 27, the tab and the 5. The rest of the
  // entry is not checked.
  EXPECT_EQ(sfWritePrivateProfileString(u"s", u"k", u"v", u"f").substr(0, 29),
            u"sfWritePrivateProfileString\t5");
}

TEST(UserName, IsTheAccountWithoutItsNul) {
  EXPECT_EQ(Utf8(dfGetUserName()), FENNROW_TEST_USER_NAME);

  // Writes a character into the buffer and then reports failure, so a result taken from the buffer
  // without a look at the return value would be x instead of empty text.
  class Refusing final : public fennrow::platform::UserAccount {
   public:
    bool GetName(std::span<char> buffer) override {
      EXPECT_EQ(buffer.size(), 255u);
      buffer[0] = 'x';
      return false;
    }
  } refusing;
  ScopedInstall<fennrow::platform::UserAccount> installed(&refusing);
  EXPECT_EQ(dfGetUserName(), u"");
}

// The new entry goes in front of the previous text, which follows unchanged. A code that is no
// number becomes 0, and 2.5 becomes 2, as with dfVntToLng. Tabs inside routine or details are
// kept, so an entry can hold more than two tabs.
TEST(CreateSEM, BuildsEntriesNewestFirst) {
  struct Row {
    const char* name;
    Variant routine, code, details, previous;
    std::u16string expected;
  };
  const Row rows[] = {
      {"no previous text", u"r", 12, u"d", Variant::Null(), u"r\t12\td\n"},
      {"previous follows", u"r", 12, u"d", u"p\t1\tq\n", u"r\t12\td\np\t1\tq\n"},
      {"non-numeric code", u"r", u"x", u"d", u"", u"r\t0\td\n"},
      {"negative code", u"r", -2147467259, u"d", u"", u"r\t-2147467259\td\n"},
      {"blanks trimmed, tabs inside kept", u"  r\tx ", 1, u" d\ne ", u"", u"r\tx\t1\td\ne\n"},
      {"code rounded to even", u"r", 2.5, u"d", u"", u"r\t2\td\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8(dfCreateSEM(row.routine, row.code, row.details, row.previous)),
              Utf8(row.expected));
  }
}

}  // namespace
}  // namespace modSPF

namespace modModule {
namespace {

using fennrow::ObjectOf;
using fennrow::Utf8;
using fennrow::platform::MessageButtons;
using fennrow::platform::MessageIcon;
using fennrow::platform::MessageBoxService;
using fennrow::platform::ScopedInstall;
using fennrow::testing::RecordingMessageBox;

TEST(DispErrMsg, ShowsRoutineDescriptionAndNumber) {
  RecordingMessageBox box;
  ScopedInstall<MessageBoxService> installed(&box);
  dsDispErrMsg(u"AddinInstance_OnConnection", fennrow::errors::ObjectNotSet());
  // ASSERT ends the test here if no box was shown; the lines below would otherwise index an empty
  // list.
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(Utf8(box.shown[0].text),
            Utf8(u"AddinInstance_OnConnection:オブジェクト変数または With ブロック変数が設定されていません。(91)"));
  EXPECT_EQ(box.shown[0].icon, MessageIcon::kNone);
  EXPECT_EQ(box.shown[0].buttons, MessageButtons::kOk);
}

TEST(DispErrMsg, FallsBackToASecondBox) {
  RecordingMessageBox box;
  ScopedInstall<MessageBoxService> installed(&box);
  box.FailNext(1, fennrow::RuntimeError(-2147467259, u"表示できません"));
  // The second box reports why the first one failed, not the error passed in here, and its text
  // has no routine name in front. The failed first box is recorded too, hence a count of 2.
  dsDispErrMsg(u"AddinInstance_OnStartupComplete", fennrow::RuntimeError(-1, u"x"));
  ASSERT_EQ(box.shown.size(), 2u);
  EXPECT_EQ(Utf8(box.shown[1].text), Utf8(u"表示できません(-2147467259)"));
  EXPECT_EQ(box.shown[1].buttons, MessageButtons::kOk);

  // Two failures use up both boxes, so the error has no place left to be shown.
  box.FailNext(2, fennrow::errors::InvalidCall());
  EXPECT_THROW(dsDispErrMsg(u"r", fennrow::errors::Overflow()), fennrow::RuntimeError)
      << "a failure of the second box goes to the caller";
}

// Null, blanks and an object without a value give empty text and not a lone backslash, which would
// name the root of the current drive. The text is trimmed before its last character is tested.
TEST(CompleteFolder, AddsOneBackslash) {
  struct Row {
    const char* name;
    Variant folder;
    std::u16string expected;
  };
  const Row rows[] = {
      {"adds", u"C:\\WINDOWS", u"C:\\WINDOWS\\"},
      {"keeps", u"C:\\WINDOWS\\", u"C:\\WINDOWS\\"},
      {"root", u"C:\\", u"C:\\"},
      {"trimmed first", u"  C:\\WINDOWS  ", u"C:\\WINDOWS\\"},
      {"Null", Variant::Null(), u""},
      {"empty", u"", u""},
      {"blanks", u"   ", u""},
      {"an object's default value", ObjectOf(u"C:\\WINDOWS"), u"C:\\WINDOWS\\"},
      {"an object without one", fennrow::Nothing(), u""},
      {"a kanji ending in 0x5C is no backslash", u"C:\\表", u"C:\\表\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8(dfCompleteFolder(row.folder)), Utf8(row.expected));
  }
}

// Reads the flags as they stand, so a test in the same program that sets one must put it back.
TEST(ComparisonOptions, StartFalse) {
  EXPECT_FALSE(SDT);
  EXPECT_FALSE(RDT);
}

}  // namespace
}  // namespace modModule
