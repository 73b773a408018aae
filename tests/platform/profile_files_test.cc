// The initialization-file rules, through the installed layer: our own
// reader and writer on Linux, the kernel's under Wine.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <string>

#include "platform/profile_files.h"
#include "tests/platform/layer.h"

namespace fennrow::platform {
namespace {

using testing::AnsiPath;
using testing::TempFolder;

using testing::ReadAll;
using testing::WriteAll;

class ProfileFilesTest : public ::testing::Test {
 protected:
  // The value Get copies, and the count it returns.
  struct Got {
    std::string text;
    uint32_t count;
  };
  Got Get(const std::filesystem::path& file, const std::string& section, const std::string& key,
          const std::string& default_value = "D", size_t size = 256) {
    std::string buffer(size, ' ');
    const uint32_t count = profile_.GetString(section, key, default_value, buffer, AnsiPath(file));
    return {buffer.substr(0, count), count};
  }

  ProfileFiles& profile_ = Use<ProfileFiles>();
  TempFolder folder_;
  std::filesystem::path file_ = folder_.path() / "test.ini";
};

TEST_F(ProfileFilesTest, ReadsByTheFileRules) {
  struct Row {
    const char* name;
    std::string content;
    std::string section, key;
    std::string expected;
  };
  const Row rows[] = {
      {"plain", "[s]\r\nk=v\r\n", "s", "k", "v"},
      {"names in any case", "[Sec]\r\nKey=v\r\n", "sEC", "kEY", "v"},
      {"blanks around names and value", " \t[ s ] \r\n\t k \v= \f v w \x1A\r\n", "s", "k", "v w"},
      {"lookup names are trimmed", "[s]\r\nk=v\r\n", " s ", "\tk ", "v"},
      {"double quotes", "[s]\r\nk=\" v \"\r\n", "s", "k", " v "},
      {"single quotes", "[s]\r\nk='v'\r\n", "s", "k", "v"},
      {"quotes that do not match stay", "[s]\r\nk=\"v'\r\n", "s", "k", "\"v'"},
      {"a lone quote stays", "[s]\r\nk=\"\r\n", "s", "k", "\""},
      {"no inline comment", "[s]\r\nk=v ; note\r\n", "s", "k", "v ; note"},
      {"a semicolon line is a key", "[s]\r\n; c=x\r\n", "s", "; c", "x"},
      {"value holds '='", "[s]\r\nk = a = b\r\n", "s", "k", "a = b"},
      {"empty key", "[s]\r\n=e\r\n", "s", "", "e"},
      {"key without '=' gives the default", "[s]\r\nk\r\n", "s", "k", "D"},
      {"missing key", "[s]\r\nk=v\r\n", "s", "x", "D"},
      {"missing section", "[s]\r\nk=v\r\n", "t", "k", "D"},
      {"first of two keys", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
      {"first of two sections", "[s]\r\nk=1\r\n[S]\r\nj=2\r\n", "s", "j", "D"},
      {"lines before any section", "k=top\r\n[s]\r\nk=v\r\n", "", "k", "top"},
      {"LF and CR alone end lines", "[s]\nk=lf\rj=cr", "s", "j", "cr"},
      {"text after ']' is ignored", "[s] x\r\nk=v\r\n", "s", "k", "v"},
      {"the last ']' ends the name", "[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
      {"a line '[x' is no section", "[s]\r\n[x\r\nk=v\r\n", "s", "k", "v"},
      {"a leading ideographic space is no blank", "[s]\r\n\x81\x40k=v\r\n", "s", "k", "D"},
      {"']' as a kanji's second byte", "[\x83\x5D]\r\nk=v\r\n", "\x83\x5D", "k", "v"},
      {"kanji second bytes keep their case", "[s]\r\n\x83\x41=a\r\n\x83\x61=b\r\n", "s",
       "\x83\x61", "b"},
      {"full-width letters keep their case", "[s]\r\n\x82\x60=a\r\n", "s", "\x82\x81", "D"},
      {"a value ends at NUL", std::string("[s]\r\nk=a\0b\r\nj=z\r\n", 17), "s", "j", "z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(file_, row.content);
    EXPECT_EQ(Get(file_, row.section, row.key).text, row.expected);
    EXPECT_EQ(ReadAll(file_), row.content);
  }
}

TEST_F(ProfileFilesTest, CountsAndCutsWhatItCopies) {
  WriteAll(file_, "[s]\r\nk=value\r\nempty=\r\n");
  EXPECT_EQ(Get(file_, "s", "k").count, 5u);
  EXPECT_EQ(Get(file_, "s", "empty").count, 0u) << "present but empty: nothing copied";
  EXPECT_EQ(Get(file_, "s", "missing", "  def  ").text, "  def") << "trailing blanks go";
  EXPECT_EQ(Get(file_, "s", "k", "D", 5).text, "valu");
  EXPECT_EQ(Get(file_, "s", "k", "D", 1).count, 0u);

  WriteAll(file_, "[s]\r\nk=" + std::string(300, 'x') + "\r\n");
  const Got long_value = Get(file_, "s", "k");
  EXPECT_EQ(long_value.count, 255u);
  EXPECT_EQ(long_value.text, std::string(255, 'x'));
}

TEST_F(ProfileFilesTest, GivesTheDefaultWhenTheFileCannotBeRead) {
  EXPECT_EQ(Get(file_, "s", "k").text, "D") << "missing file";
  EXPECT_EQ(Get(folder_.path() / "none" / "x.ini", "s", "k").text, "D") << "missing folder";
  EXPECT_EQ(Get(folder_.path(), "s", "k").text, "D") << "a folder";
}

TEST_F(ProfileFilesTest, ReadsABinaryFileWithoutHarm) {
  std::mt19937 random(7);
  std::string content(64 * 1024, '\0');
  for (char& c : content) c = static_cast<char>(random());
  WriteAll(file_, content);
  EXPECT_EQ(Get(file_, "fennrow-section", "fennrow-key").text, "D");
  EXPECT_EQ(ReadAll(file_), content);
}

TEST_F(ProfileFilesTest, GivesTheDefaultForAnUnreadableFile) {
  WriteAll(file_, "[s]\r\nk=v\r\n");
  std::filesystem::permissions(file_, std::filesystem::perms::none);
  if (std::ifstream(file_).is_open()) {
    GTEST_SKIP() << "this user still reads the file: root ignores permissions, and on Windows "
                    "they only set the read-only attribute";
  }
  EXPECT_EQ(Get(file_, "s", "k").text, "D");
}

TEST_F(ProfileFilesTest, WritesNewFilesSectionsAndKeys) {
  ASSERT_TRUE(profile_.WriteString("s", "k", "1", AnsiPath(file_)));
  EXPECT_EQ(Get(file_, "s", "k").text, "1");
  ASSERT_TRUE(profile_.WriteString("t", "k", "2", AnsiPath(file_)));
  ASSERT_TRUE(profile_.WriteString("S", "j", "3", AnsiPath(file_)));
  ASSERT_TRUE(profile_.WriteString("s", "K", "changed", AnsiPath(file_)));
  EXPECT_EQ(Get(file_, "s", "k").text, "changed");
  EXPECT_EQ(Get(file_, "s", "j").text, "3");
  EXPECT_EQ(Get(file_, "t", "k").text, "2");
  EXPECT_EQ(ReadAll(file_).find("1"), std::string::npos) << "changed in place, not added";
}

TEST_F(ProfileFilesTest, KeepsTheOtherEntriesOfTheFile) {
  WriteAll(file_, "top=0\r\n[a]\r\nx=1\r\nk=old\r\ny=2\r\n[b]\r\nk=b\r\n");
  ASSERT_TRUE(profile_.WriteString("a", "k", "new", AnsiPath(file_)));
  ASSERT_TRUE(profile_.WriteString("b", "z", "3", AnsiPath(file_)));
  struct Row {
    const char* section;
    const char* key;
    const char* value;
  };
  const Row rows[] = {{"", "top", "0"}, {"a", "x", "1"}, {"a", "k", "new"},
                      {"a", "y", "2"},  {"b", "k", "b"}, {"b", "z", "3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key);
    EXPECT_EQ(Get(file_, row.section, row.key).text, row.value);
  }
}

TEST_F(ProfileFilesTest, RefusesLineBreaksThatWouldAddLines) {
  WriteAll(file_, "[s]\r\nk=v\r\n");
  for (const char* value : {"a\r\nz=1", "a\nz=1", "a\rz=1"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(profile_.WriteString("s", "k", value, AnsiPath(file_)));
    EXPECT_EQ(profile_.LastError(), kErrorInvalidParameter);
    EXPECT_FALSE(profile_.WriteString("s\r\n[t]", "k", "v", AnsiPath(file_)));
    EXPECT_FALSE(profile_.WriteString("s", "k\nz", "v", AnsiPath(file_)));
  }
  EXPECT_EQ(ReadAll(file_), "[s]\r\nk=v\r\n");
}

TEST_F(ProfileFilesTest, RefusesToWriteAReadOnlyFile) {
  const std::string content = "[s]\r\nk=v\r\n";
  WriteAll(file_, content);
  std::filesystem::permissions(file_,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  if (!testing::ReadOnlyFileRefusesWrites(file_)) {
    GTEST_SKIP() << "the platform lets this user write read-only files (Wine as root)";
  }
  EXPECT_FALSE(profile_.WriteString("s", "k", "w", AnsiPath(file_)));
  EXPECT_EQ(profile_.LastError(), kErrorAccessDenied);
  EXPECT_EQ(ReadAll(file_), content);
  EXPECT_EQ(Get(file_, "s", "k").text, "v") << "still readable";
}

TEST_F(ProfileFilesTest, RefusesToWhereNoFileCanBe) {
  EXPECT_FALSE(profile_.WriteString("s", "k", "v", AnsiPath(folder_.path() / "none" / "x.ini")));
  EXPECT_EQ(profile_.LastError(), kErrorPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "none"));

  EXPECT_FALSE(profile_.WriteString("s", "k", "v", AnsiPath(folder_.path())));
  EXPECT_EQ(profile_.LastError(), kErrorAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path()));
}

}  // namespace
}  // namespace fennrow::platform
