// The mbox benchmark's corpus writer and the limit of an mbox rewrite:
//
//   mbox_probe mbox MAILDIR FILE         the messages of MAILDIR (cur/ and
//                                        new/, by file name: by received
//                                        time) as one mbox FILE
//   mbox_probe tree MAILDIR DIR FOLDERS  the same messages in FOLDERS mboxes
//                                        of a folder tree DIR as Thunderbird
//                                        keeps it (Folder-NN beside
//                                        Folder-NN.sbd/ with its subfolders,
//                                        and an empty .msf index beside
//                                        each), a message in the folder its
//                                        Message-ID picks: a copy lies in
//                                        its original's folder
//   mbox_probe read PATH                 read every mbox of PATH (a file, or
//                                        a tree) once from start to end
//   mbox_probe rewrite PATH              what any rewrite of them must do:
//                                        read each mbox once and write the
//                                        same bytes to a new file beside it
//                                        as they come, fsync it, rename it
//                                        over the mbox and fsync the folder
//
// The mboxes are written as mail programs on Linux keep them: LF line ends,
// a separator line "From SENDER DATE" (the Return-Path's address and the
// file's modification time, asctime in UTC), the mboxrd quoting of body
// lines that start with ">*From ", and an empty line after each message.
// Prints what it did on standard output; the benchmark times it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace {

using fennrow::platform::posix::FileDescriptor;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "mbox_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

constexpr size_t kPiece = 1 << 20;

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die(path);
    done += static_cast<size_t>(n);
  }
}

std::string ReadFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) Die(path);
  std::string text;
  std::vector<char> buffer(kPiece);
  for (ssize_t n; (n = ::read(file.get(), buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), static_cast<size_t>(n));
  return text;
}

// The names in `dir`, sorted; "." and ".." left out.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) Die(dir);
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The value of the first header field `name` (with its colon, lower case)
// of the header block `text`, up to its line end; empty without one.
std::string_view Field(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.empty() || line == "\r") break;
    if (line.size() >= name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
      return value;
    }
    at = end + 1;
  }
  return {};
}

// The message file `text`, modified at `mtime`, as an mbox message.
std::string AsMboxMessage(const std::string& text, time_t mtime) {
  std::string sender(Field(text, "return-path:"));
  sender.erase(std::remove_if(sender.begin(), sender.end(), [](char c) { return c == '<' || c == '>' || c == ' '; }),
               sender.end());
  if (sender.empty()) sender = "MAILER-DAEMON";
  struct tm tm {};
  gmtime_r(&mtime, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
  std::string out = "From " + sender + " " + date + "\n";
  out.reserve(out.size() + text.size() + 2);
  bool inBody = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (inBody) {
      const size_t marks = line.find_first_not_of('>');
      if (marks != std::string_view::npos && line.substr(marks, 5) == "From ") out += '>';
    }
    out += line;
    out += '\n';
    if (line.empty()) inBody = true;
    at = end + 1;
  }
  out += '\n';
  return out;
}

struct Source {
  std::string path;
  time_t mtime;
};

// The message files of a maildir, by name.
std::vector<Source> MaildirFiles(const std::string& maildir) {
  std::vector<std::pair<std::string, std::string>> named;  // name, path
  for (const char* sub : {"/cur/", "/new/"}) {
    for (const std::string& name : Names(maildir + sub)) named.emplace_back(name, maildir + sub + name);
  }
  std::sort(named.begin(), named.end());
  std::vector<Source> files;
  for (auto& [name, path] : named) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) Die(path);
    files.push_back({std::move(path), status.st_mtim.tv_sec});
  }
  return files;
}

// An mbox written in pieces.
class Output {
 public:
  explicit Output(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    if (!fd_.valid()) Die(path_);
  }
  void Add(const std::string& message) {
    pending_ += message;
    ++messages_;
    if (pending_.size() >= kPiece) Flush();
  }
  void Flush() {
    WriteAll(fd_.get(), pending_.data(), pending_.size(), path_);
    pending_.clear();
  }
  size_t messages() const { return messages_; }

 private:
  std::string path_;
  FileDescriptor fd_;
  std::string pending_;
  size_t messages_ = 0;
};

void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) Die(path);
}

void Touch(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) Die(path);
}

// FNV-1a: the same folder for the same Message-ID on every run.
uint64_t Hash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// The mbox files of PATH: itself, or those of the tree, depth first; the
// indexes and anything else that is no mbox left out.
void MboxesOf(const std::string& path, std::vector<std::string>& out) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) Die(path);
  if (S_ISREG(status.st_mode)) {
    out.push_back(path);
    return;
  }
  for (const std::string& name : Names(path)) {
    const std::string child = path + "/" + name;
    if (::lstat(child.c_str(), &status) != 0) Die(child);
    const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".msf") == 0;
    if (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && !index)) MboxesOf(child, out);
  }
}

void SyncDirectory(const std::string& dir) {
  const FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fsync(folder.get()) != 0) Die(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "mbox" && argc == 4) {
    Output out(argv[3]);
    for (const Source& file : MaildirFiles(argv[2])) out.Add(AsMboxMessage(ReadFile(file.path), file.mtime));
    out.Flush();
    std::printf("mbox messages=%zu\n", out.messages());
    return 0;
  }
  if (command == "tree" && argc == 5) {
    const std::string dir = argv[3];
    const long folders = std::atol(argv[4]);
    if (folders < 1) return 2;
    // A tenth of them at the top, the others their subfolders in turn.
    const long tops = std::max(1L, folders / 10);
    MakeDirectory(dir);
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<long> subs(static_cast<size_t>(tops), 0);
    for (long f = 0; f < folders; ++f) {
      char top[32];
      std::snprintf(top, sizeof top, "Folder-%02ld", f % tops);
      std::string path = dir + "/" + top;
      if (f >= tops) {
        if (subs[static_cast<size_t>(f % tops)]++ == 0) MakeDirectory(path + ".sbd");
        path += ".sbd/Sub-" + std::to_string(subs[static_cast<size_t>(f % tops)] - 1);
      }
      outputs.push_back(std::make_unique<Output>(path));
      Touch(path + ".msf");
    }
    size_t messages = 0;
    for (const Source& file : MaildirFiles(argv[2])) {
      const std::string text = ReadFile(file.path);
      const size_t f = Hash(Field(text, "message-id:")) % static_cast<uint64_t>(folders);
      outputs[f]->Add(AsMboxMessage(text, file.mtime));
      ++messages;
    }
    for (auto& out : outputs) out->Flush();
    std::printf("tree folders=%ld messages=%zu\n", folders, messages);
    return 0;
  }
  if ((command == "read" || command == "rewrite") && argc == 3) {
    const bool rewrite = command == "rewrite";
    std::vector<std::string> files;
    MboxesOf(argv[2], files);
    std::vector<char> buffer(kPiece);
    size_t bytes = 0;
    for (const std::string& path : files) {
      const FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in.valid()) Die(path);
      const std::string fresh = path + ".probe-new";
      FileDescriptor out;
      if (rewrite) {
        out = FileDescriptor(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) Die(fresh);
      }
      for (ssize_t n; (n = ::read(in.get(), buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Die(path);
        bytes += static_cast<size_t>(n);
        if (rewrite) WriteAll(out.get(), buffer.data(), static_cast<size_t>(n), fresh);
      }
      if (!rewrite) continue;
      if (::fsync(out.get()) != 0 || out.Close() != 0) Die(fresh);
      if (::rename(fresh.c_str(), path.c_str()) != 0) Die(path);
      const size_t slash = path.rfind('/');
      SyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    }
    std::printf("%s files=%zu bytes=%zu\n", command.c_str(), files.size(), bytes);
    return 0;
  }
  std::fprintf(stderr, "usage: mbox_probe mbox MAILDIR FILE | tree MAILDIR DIR FOLDERS | read PATH | rewrite PATH\n");
  return 2;
}
