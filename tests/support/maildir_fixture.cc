#include "tests/support/maildir_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fennrow::fixture {

void MakeDirectories(const fs::path& path) { fs::create_directories(path); }

void MakeMaildir(const fs::path& path) {
  for (const char* sub : {"cur", "new", "tmp"}) MakeDirectories(path / sub);
}

void WriteFile(const fs::path& path, const std::string& content, int64_t mtime) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> ListNames(const fs::path& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Mail(const std::vector<std::string>& headerLines, const std::string& body) {
  std::string text;
  for (const std::string& line : headerLines) text += line + "\n";
  return text + "\n" + body;
}

std::string Message(const std::string& subject, const std::string& from, const std::string& date,
                    const std::string& body, const std::string& messageId) {
  std::vector<std::string> lines = {"Return-Path: <sender@example.jp>"};
  if (!date.empty()) lines.push_back("Date: " + date);
  if (!from.empty()) lines.push_back("From: " + from);
  lines.push_back("To: me@example.jp");
  lines.push_back("Subject: " + subject);
  if (!messageId.empty()) lines.push_back("Message-ID: " + messageId);
  lines.push_back("MIME-Version: 1.0");
  lines.push_back("Content-Type: text/plain; charset=UTF-8");
  return Mail(lines, body);
}

std::string RfcDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char text[64];
  ::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink())
      files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  }
  return files;
}

std::map<std::string, std::string> MailSnapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::path& p : MailFiles(root)) files[fs::relative(p, root).string()] = ReadFile(p);
  return files;
}

std::string Differences(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& actual) {
  std::string text;
  int shown = 0;
  auto note = [&](const std::string& line) {
    if (shown++ < 10) text += line + "\n";
  };
  for (const auto& [path, content] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) note("missing: " + path);
    else if (it->second != content) note("changed: " + path);
  }
  for (const auto& [path, content] : actual)
    if (!expected.count(path)) note("added: " + path);
  if (shown > 10) text += "(" + std::to_string(shown - 10) + " more)\n";
  return text;
}

std::vector<fs::path> MailFiles(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string parent = entry.path().parent_path().filename().string();
    if (entry.is_regular_file() && !entry.is_symlink() && (parent == "cur" || parent == "new"))
      files.push_back(entry.path());
  }
  return files;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

Failure FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return {e.Number(), Narrow(e.Description())};
  }
  return {0, "(no error)"};
}

void RecordingObserver::BeforeMove(const std::string& source, const std::string& target, const struct stat&) {
  events.push_back("before " + source + " -> " + target);
  if (onBefore) onBefore(source, target);
}

void RecordingObserver::AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) {
  events.push_back("after " + source + " -> " + target + ": " + (failure ? Narrow(failure->Description()) : "ok"));
}

std::vector<std::string> RecordingObserver::Sources() const {
  std::vector<std::string> sources;
  for (const std::string& event : events) {
    if (event.rfind("before ", 0) == 0) sources.push_back(event.substr(7, event.find(" -> ") - 7));
  }
  return sources;
}

}  // namespace fennrow::fixture
