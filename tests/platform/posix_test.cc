// What only the Linux layer has: our writer's exact edits, its atomic
// replacement under failing system calls, the size limit, symbolic links,
// permissions, UTF-8 file names and the terminal's message box.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "platform/posix/code_page_932_posix.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/profile_files_posix.h"
#include "platform/posix/system_posix.h"
#include "platform/posix/utf8.h"
#include "tests/platform/layer.h"

namespace fennrow::platform::posix {
namespace {

using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

TEST(IniSetValue, ChangesOnlyWhatItMust) {
  struct Row {
    const char* name;
    std::string content, section, key, value, expected;
  };
  const Row rows[] = {
      {"in place, other lines kept", "; note\r\n[a]\r\n  x = 1 \r\nk = old\r\n\r\n[b]\r\nk=b\r\n",
       "a", "K", "new", "; note\r\n[a]\r\n  x = 1 \r\nk=new\r\n\r\n[b]\r\nk=b\r\n"},
      {"in place keeps LF", "[a]\nk=old\nz=1\n", "a", "k", "v", "[a]\nk=v\nz=1\n"},
      {"in place on the last line without a break", "[a]\r\nk=old", "a", "k", "v", "[a]\r\nk=v"},
      {"a key without '=' gets one", "[a]\r\nk\r\n", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"new key after the last entry, before blank lines", "[a]\r\nx=1\r\n\r\n[b]\r\n", "a", "k",
       "v", "[a]\r\nx=1\r\nk=v\r\n\r\n[b]\r\n"},
      {"new key in an empty section", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
      {"new key after a last line without a break", "[a]\r\nx=1", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n"},
      {"new key in the first of two sections", "[a]\r\nx=1\r\n[A]\r\ny=2\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n[A]\r\ny=2\r\n"},
      {"new section at the end", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"new section after a last line without a break", "[a]\r\nx=1", "b", "k", "v",
       "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
      {"names trimmed", "", " s ", " k ", "v", "[s]\r\nk=v\r\n"},
      {"the lines before any section", "x=1\r\n[a]\r\n", "", "k", "v", "x=1\r\nk=v\r\n[a]\r\n"},
      {"the empty section of an empty top", "[a]\r\n", "", "k", "v", "k=v\r\n[a]\r\n"},
      {"kanji names", "[\x90\xDD\x92\xE8]\r\n", "\x90\xDD\x92\xE8", "\x83\x5D", "\x92\x6C",
       "[\x90\xDD\x92\xE8]\r\n\x83\x5D=\x92\x6C\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string updated =
        ini::SetValue(row.content, row.section, row.key, row.value).value_or("(refused)");
    EXPECT_EQ(updated, row.expected);
    EXPECT_EQ(ini::Lookup(updated, row.section, row.key).value_or("(none)"), row.value);
  }
}

TEST(IniSetValue, RefusesEntriesThatWouldNotReadBack) {
  struct Row {
    const char* name;
    std::string content, section, key, value;
  };
  const Row rows[] = {
      {"key holding '='", "", "s", "a=b", "v"},
      {"key starting with '['", "", "s", "[t]", "v"},
      {"value ending in a lead byte", "[s]\r\nk=1\r\nz=2\r\n", "s", "k", "v\x81"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ini::SetValue(row.content, row.section, row.key, row.value).has_value());
  }
  EXPECT_EQ(ini::SetValue("a\x81", "s", "k", "v").value_or(""), "a\x81\r\n[s]\r\nk=v\r\n")
      << "the CR joins the dangling lead byte; the LF ends the line";
  EXPECT_EQ(ini::SetValue("\r[t]\rx=\x81", "s", "k", "v").value_or(""),
            "\r[t]\rx=\x81\r\r[s]\rk=v\r")
      << "a lone CR after a dangling lead byte is taken into it, so one more follows";
  EXPECT_EQ(ini::SetValue("[s]\r\n", "s", "k", "\"q\"").value_or(""), "[s]\r\nk=\"q\"\r\n")
      << "quotes are written as given";
}

// System calls that fail on demand.
struct Faults {
  static inline int open_errno = 0, write_errno = 0, fsync_errno = 0, rename_errno = 0;
  static int Open(const char* path, int flags, mode_t mode) {
    if (open_errno != 0) return errno = open_errno, -1;
    return SystemFileCalls().open(path, flags, mode);
  }
  static ssize_t Write(int fd, const void* data, size_t size) {
    if (write_errno != 0) return errno = write_errno, -1;
    // Half at a time, so that the loop over short writes is used.
    return SystemFileCalls().write(fd, data, size > 1 ? size / 2 : size);
  }
  static int Fsync(int fd) {
    if (fsync_errno != 0) return errno = fsync_errno, -1;
    return SystemFileCalls().fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    if (rename_errno != 0) return errno = rename_errno, -1;
    return SystemFileCalls().rename(from, to);
  }
};

class PosixProfileTest : public ::testing::Test {
 protected:
  void TearDown() override { Faults::open_errno = Faults::write_errno = Faults::fsync_errno = Faults::rename_errno = 0; }

  size_t FilesInFolder() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_.path()),
                                             std::filesystem::directory_iterator()));
  }

  IconvCodePage932 code_page_;
  PosixProfileFiles profile_{code_page_, {Faults::Open, Faults::Write, Faults::Fsync, Faults::Rename}};
  TempFolder folder_;
  std::filesystem::path file_ = folder_.path() / "test.ini";
};

TEST_F(PosixProfileTest, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
  const std::string content = "[s]\r\nk=v\r\n";
  struct Row {
    const char* name;
    int* fault;
    int error;
    uint32_t expected;
  };
  const Row rows[] = {
      {"no room to create", &Faults::open_errno, EACCES, kErrorAccessDenied},
      {"disk full", &Faults::write_errno, ENOSPC, kErrorDiskFull},
      {"sync fails", &Faults::fsync_errno, EIO, 29},
      {"rename fails", &Faults::rename_errno, EXDEV, 29},
      {"quota", &Faults::write_errno, EDQUOT, kErrorDiskFull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(file_, content);
    *row.fault = row.error;
    EXPECT_FALSE(profile_.WriteString("s", "k", "w", file_.string()));
    *row.fault = 0;
    EXPECT_EQ(profile_.LastError(), row.expected);
    EXPECT_EQ(ReadAll(file_), content);
    EXPECT_EQ(FilesInFolder(), 1u);
  }
  EXPECT_TRUE(profile_.WriteString("s", "k", "w", file_.string())) << "short writes add up";
  EXPECT_EQ(ReadAll(file_), "[s]\r\nk=w\r\n");
  EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(PosixProfileTest, RefusesFilesOverTheSizeLimit) {
  WriteAll(file_, "[s]\r\nk=v\r\n");
  std::filesystem::resize_file(file_, ini::kMaxFileSize + 1);
  char buffer[8];
  EXPECT_EQ(profile_.GetString("s", "k", "D", buffer, file_.string()), 1u);
  EXPECT_STREQ(buffer, "D");
  EXPECT_FALSE(profile_.WriteString("s", "k", "w", file_.string()));
  EXPECT_EQ(profile_.LastError(), kErrorFileTooLarge);
  EXPECT_EQ(std::filesystem::file_size(file_), ini::kMaxFileSize + 1);
  EXPECT_EQ(ReadAll(file_).substr(0, 10), "[s]\r\nk=v\r\n");
}

TEST_F(PosixProfileTest, WritingIntoABinaryFileKeepsEveryByte) {
  std::mt19937 random(11);
  std::string content(4096, '\0');
  for (char& c : content) c = static_cast<char>(random());
  WriteAll(file_, content);
  ASSERT_TRUE(profile_.WriteString("fennrow-s", "k", "v", file_.string()));
  const std::string updated = ReadAll(file_);
  EXPECT_EQ(updated.substr(0, content.size()), content);
  EXPECT_EQ(ini::Lookup(updated, "fennrow-s", "k").value_or(""), "v");
}

TEST_F(PosixProfileTest, KeepsPermissionsAndWritesThroughLinks) {
  WriteAll(file_, "[s]\r\nk=v\r\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const std::filesystem::path link = folder_.path() / "link.ini";
  std::filesystem::create_symlink(file_, link);
  ASSERT_TRUE(profile_.WriteString("s", "k", "w", link.string()));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(file_), "[s]\r\nk=w\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PosixProfileTest, FileNamesAreCodePage932AndStoredAsUtf8) {
  const std::string name = code_page_.FromUnicode(u"設定.ini");
  const std::string ansi = folder_.path().string() + "/" + name;
  ASSERT_TRUE(profile_.WriteString("s", "k", "v", ansi));
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "設定.ini"));
  char buffer[8];
  EXPECT_EQ(profile_.GetString("s", "k", "D", buffer, ansi), 1u);
  EXPECT_STREQ(buffer, "v");
}

// The core completes folders with a backslash, as on Windows.
TEST_F(PosixProfileTest, ABackslashSeparatesFolders) {
  std::filesystem::create_directory(folder_.path() / "sub");
  const std::string windows_form = folder_.path().string() + "\\sub\\Fennrow.ini";
  ASSERT_TRUE(profile_.WriteString("Fennrow", "SDT", "1", windows_form));
  EXPECT_EQ(ReadAll(folder_.path() / "sub" / "Fennrow.ini"), "[Fennrow]\r\nSDT=1\r\n");
  char buffer[8];
  EXPECT_EQ(profile_.GetString("Fennrow", "SDT", "0", buffer, windows_form), 1u);
  EXPECT_STREQ(buffer, "1");
}

// Linux has no Windows folder: the folder of the settings file stands in.
TEST(PosixSystemFolders, TheSettingsFolderStandsInForTheWindowsFolder) {
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");
  struct Row {
    const char* xdg;
    const char* home;
    std::u16string expected;
  };
  const Row rows[] = {
      {"/x/config", "/h", u"/x/config/fennrow"},
      {"relative", "/h", u"/h/.config/fennrow"},
      {nullptr, "/h/設定", u"/h/設定/.config/fennrow"},
  };
  PosixSystemFolders folders;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.size());
    row.xdg ? ::setenv("XDG_CONFIG_HOME", row.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", row.home, 1);
    EXPECT_EQ(folders.WindowsFolder(), row.expected);
  }
  // Without HOME, the account's home directory.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_TRUE(folders.WindowsFolder().ends_with(u"/.config/fennrow"));
  xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}

TEST(StreamMessageBox, WritesTheCaptionAndTheTextAsUtf8) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  StreamMessageBox box(stream);
  EXPECT_EQ(box.Show(u"RDMAIL:失敗(91)", MessageIcon::kInformation, MessageButtons::kOk),
            MessageResult::kOk);
  std::rewind(stream);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  std::fclose(stream);
  EXPECT_STREQ(line, "Fennrow: RDMAIL:失敗(91)\n");
}

TEST(Utf8, ConvertsAndReplacesWhatIsMalformed) {
  EXPECT_EQ(Utf16ToUtf8(u"aé設\U0001F600"), "aé設\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("aé設\U0001F600"), u"aé設\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800"), "a\uFFFD");
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row malformed[] = {{"stray continuation", "\x80"}, {"overlong", "\xC0\xAF"},
                           {"surrogate", "\xED\xA0\x80"},  {"past U+10FFFF", "\xF4\x90\x80\x80"},
                           {"cut short", "\xE8\xA8"}};
  for (const Row& row : malformed) {
    SCOPED_TRACE(row.name);
    const std::u16string text = Utf8ToUtf16("a" + row.bytes + "b");
    EXPECT_EQ(text.front(), u'a');
    EXPECT_EQ(text.back(), u'b');
    EXPECT_NE(text.find(u'\uFFFD'), std::u16string::npos);
  }
}

// Every three-byte lead with continuations at the edges of their range,
// after ASCII runs of every length up to two words: what the converter
// gives, code point by code point.
TEST(Utf8, ConvertsAsTheDecoderReadsEachCodePoint) {
  const auto reference = [](std::string_view text) {
    std::u16string out;
    for (size_t pos = 0; pos < text.size();) {
      const std::optional<char32_t> c = DecodeUtf8(text, pos);
      if (!c) {
        out += u'\uFFFD';
        ++pos;
      } else if (*c < 0x10000) {
        out += static_cast<char16_t>(*c);
      } else {
        out += static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF));
      }
    }
    return out;
  };
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (unsigned lead = 0xC0; lead <= 0xF4; ++lead) {
    for (const unsigned char b1 : edges) {
      for (const unsigned char b2 : edges) {
        for (size_t ascii = 0; ascii <= 17; ++ascii) {
          const std::string text = std::string(ascii, 'a') + static_cast<char>(lead) + static_cast<char>(b1) +
                                   static_cast<char>(b2) + "z";
          SCOPED_TRACE(::testing::Message() << std::hex << lead << " " << unsigned{b1} << " " << unsigned{b2} << " after "
                                          << std::dec << ascii);
          EXPECT_EQ(Utf8ToUtf16(text), reference(text));
          std::u16string strict;
          EXPECT_EQ(AppendValidUtf8AsUtf16(text, strict), IsValidUtf8(text));
          if (IsValidUtf8(text)) {
            EXPECT_EQ(strict, reference(text));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace fennrow::platform::posix
