// fennrow installed the way Linux tools are: `cmake --install` puts the
// command, its manual page and its bash completion in the usual places, and
// the Debian package of them installs and removes cleanly with dpkg.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/file_descriptor.h"
#include "tests/support/temp_folder.h"

namespace fennrow {
namespace {

namespace fs = std::filesystem;

// Checks the program as a user gets it, by running the real tools. One test installs it under a
// temporary prefix; the other builds a Debian package, installs it as root and removes it again.
// The commands run through Sh, which returns a Shell whose status stays -1 unless the shell exited
// by itself. The options printed by the installed binary's own --help are what the manual page is
// checked against, and in the first test the completion too. The package test changes the machine,
// so it takes a machine-wide lock and skips when the package is already there.
struct Shell {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs `command` with sh, in the C locale so that man and dpkg speak
// English whatever the machine's settings.
Shell Sh(const std::string& command) {
  Shell result;
  // The trailing 2>&1 binds only to the last command of a pipeline or list; earlier parts keep the
  // test's own standard error. If the pipe cannot be opened, the caller gets status -1 and empty
  // output.
  FILE* pipe = ::popen(("export LC_ALL=C.UTF-8 LANG=C.UTF-8; " + command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit code, so it counts as -1 and cannot pass for success.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, which is closed, escaped and reopened: it's becomes 'it'\''s'. Complete relies on this
// nesting, quoting a script that already holds a quoted path.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The options that `fennrow --help` lists.
std::set<std::string> HelpOptions(const std::string& fennrow) {
  const Shell help = Sh(Quote(fennrow) + " --help");
  std::set<std::string> options;
  static const std::regex option(R"((^|\s)(--[a-z][a-z0-9-]*))");
  for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end; ++it)
    options.insert((*it)[2].str());
  return options;
}

// What the manual page says, as `man` shows it (hyphens as typed).
std::string ManPage(const std::string& manArguments) {
  // The fixed width keeps line breaks independent of the terminal, and col -b drops the
  // overstriking that man uses for bold. The exit status is thrown away, so a failing man shows up
  // as text missing from the page.
  return Sh("MANPAGER=cat MANWIDTH=100 MAN_KEEP_FORMATTING= man " + manArguments + " | col -bx").output;
}

void ExpectCompleteManPage(const std::string& page, const std::set<std::string>& options) {
  EXPECT_NE(page.find("fennrow - move duplicate mails of a Maildir store into its trash"), std::string::npos)
      << page;
  for (const char* section : {"SYNOPSIS", "OPTIONS", "SETTINGS FILE", "JOURNAL AND UNDO", "EXIT STATUS",
                              "EXAMPLES", "Fennrow.ini", "fennrow undo", "130"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  for (const std::string& option : options) EXPECT_NE(page.find(option), std::string::npos) << option;
}

// What bash offers for the words of `line` (the last one being completed).
std::string Complete(const fs::path& script, const std::string& line) {
  // The text of `line` is pasted unescaped into a bash array, so callers must quote odd characters
  // themselves. A trailing space means that a new word has begun: "fennrow --list --format " gives
  // three words, then an empty fourth one with COMP_CWORD 3. With no candidates printf still
  // prints one newline, so an empty offer reads "\n".
  return Sh("bash -c " + Quote("source " + Quote(script.string()) + "; COMP_WORDS=(" + line +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); [[ \"" + line +
                                "\" == *' ' ]] && { COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1)); }; "
                                "_fennrow; printf '%s\\n' \"${COMPREPLY[@]}\""))
      .output;
}

TEST(Install, CommandManPageAndCompletionInTheUsualPlaces) {
  testing::TempFolder tmp;
  const fs::path prefix = tmp / "usr";
  const Shell install = Sh("cmake --install " + Quote(FENNROW_BUILD_DIR) + " --component fennrow --prefix " +
                            Quote(prefix.string()));
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path binary = prefix / "bin" / "fennrow";
  const fs::path man = prefix / "share" / "man" / "man1" / "fennrow.1.gz";
  const fs::path completion = prefix / "share" / "bash-completion" / "completions" / "fennrow";
  std::set<std::string> installed;
  // Collects every regular file below the prefix, so the comparison also fails on a file installed
  // in excess.
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (entry.is_regular_file()) installed.insert(fs::relative(entry.path(), prefix).string());
  EXPECT_EQ(installed, (std::set<std::string>{"bin/fennrow", "share/man/man1/fennrow.1.gz",
                                              "share/bash-completion/completions/fennrow"}));
  EXPECT_EQ(Sh(Quote(binary.string()) + " --version").output, "fennrow 0.93\n");

  const std::set<std::string> options = HelpOptions(binary.string());
  // Guards the loops over the options, which would pass without checking anything if --help
  // printed none.
  ASSERT_GE(options.size(), 10u);
  ExpectCompleteManPage(ManPage("-l " + Quote(man.string())), options);
  // The manual page is well-formed roff: man has nothing to warn about.
  const Shell lint = Sh("MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z " + Quote(man.string()) +
                         " 2>&1 >/dev/null");
  EXPECT_EQ(lint.output, "") << lint.output;

  // Every option completes, and a value where one is due.
  for (const std::string& option : options) EXPECT_NE(Complete(completion, "fennrow " + option).find(option + "\n"),
                                                      std::string::npos)
      << option;
  EXPECT_EQ(Complete(completion, "fennrow --dry"), "--dry-run\n");
  EXPECT_EQ(Complete(completion, "fennrow un"), "undo\n");
  EXPECT_EQ(Complete(completion, "fennrow --list --format "), "text\ntsv\njson\n");
  EXPECT_EQ(Complete(completion, "fennrow --format=j"), "--format=json\n");
  EXPECT_EQ(Complete(completion, "fennrow explain --tr"), "\n") << "explain takes no --trash";
  // The candidate is the directory that the install step above created, so this line depends on
  // that step.
  EXPECT_EQ(Complete(completion, "fennrow --trash " + Quote((tmp / "us").string())), (tmp / "usr").string() + "\n");
}

// Serialises the package tests of every checkout on this machine: they
// install and remove the same package.
class MachineLock {
 public:
  MachineLock() : fd_(::open("/tmp/fennrow-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_.valid()) ::flock(fd_.get(), LOCK_EX);
  }

 private:
  platform::posix::FileDescriptor fd_;  // closing it lets go of the lock
};

// dpkg refuses to start while another dpkg or apt holds its lock: wait.
Shell Dpkg(const std::string& arguments) {
  Shell result;
  // Tries up to 120 times, a second apart. Only a failure whose output mentions a lock is retried,
  // and that match relies on the English messages Sh asks for; any other failure returns at once.
  for (int attempt = 0; attempt < 120; ++attempt) {
    result = Sh("dpkg " + arguments);
    if (result.status == 0 || result.output.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return result;
}

TEST(Install, DebianPackageInstallsAndRemovesCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
  if (Sh("command -v dpkg man").status != 0) GTEST_SKIP() << "no dpkg or man here";
  // Must come before the query below: another checkout's test may have the package installed for a
  // moment, and this one would then skip for no reason.
  MachineLock lock;
  if (Sh("dpkg-query -W -f='${Status}' fennrow").output.find("installed") != std::string::npos)
    GTEST_SKIP() << "fennrow is installed on this machine already; the test leaves it alone";

  testing::TempFolder tmp;
  const Shell pack = Sh("cpack --config " + Quote(std::string(FENNROW_BUILD_DIR) + "/CPackConfig.cmake") +
                         " -G DEB -B " + Quote(tmp.path().string()));
  ASSERT_EQ(pack.status, 0) << pack.output;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << pack.output;

  const Shell fields = Sh("dpkg-deb -f " + Quote(deb) + " Package Version Depends Section");
  EXPECT_NE(fields.output.find("Package: fennrow\nVersion: 0.93\n"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("libgmime-3.0"), std::string::npos) << "dependencies: " << fields.output;
  // Drops the directories, whose names end in a slash, and cuts each listing line down to its
  // path: "-rwxr-xr-x root/root ... ./usr/bin/fennrow" becomes "/usr/bin/fennrow".
  const Shell contents = Sh("dpkg-deb -c " + Quote(deb) + " | grep -v '/$' | sed 's|.* \\./|/|'");
  EXPECT_EQ(contents.output,
            "/usr/bin/fennrow\n/usr/share/bash-completion/completions/fennrow\n/usr/share/man/man1/fennrow.1.gz\n");

  const Shell install = Dpkg("-i " + Quote(deb));
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(Sh("/usr/bin/fennrow --version").output, "fennrow 0.93\n");
  // Asks for the page by name, not by file as the first test does, so man must find it on its own
  // search path.
  ExpectCompleteManPage(ManPage("fennrow"), HelpOptions("/usr/bin/fennrow"));
  EXPECT_NE(Complete("/usr/share/bash-completion/completions/fennrow", "fennrow --sub"), "");

  const Shell remove = Dpkg("-r fennrow");
  EXPECT_EQ(remove.status, 0) << remove.output;
  for (const char* path : {"/usr/bin/fennrow", "/usr/share/man/man1/fennrow.1.gz",
                           "/usr/share/bash-completion/completions/fennrow"})
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(Dpkg("-P fennrow").status, 0);
  EXPECT_EQ(Sh("dpkg-query -W -f='${Status}' fennrow 2>/dev/null").output.find("installed"), std::string::npos);
  EXPECT_NE(Sh("man -w fennrow").status, 0) << "the page is gone with the package";
}

}  // namespace
}  // namespace fennrow
