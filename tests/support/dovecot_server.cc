#include "tests/support/dovecot_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "tests/support/run_program.h"

namespace fennrow::testing {
namespace fs = std::filesystem;
namespace {

using platform::posix::FileDescriptor;

constexpr const char* kDovecot = "/usr/sbin/dovecot";

uint16_t FreePort() {
  const FileDescriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
  const FileDescriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The account the server runs as: ours, or nobody when we are root.
struct Account {
  uid_t uid;
  gid_t gid;
  std::string user, group;
};

Account ServerAccount() {
  const uid_t uid = ::getuid() == 0 ? 65534 : ::getuid();
  const passwd* p = ::getpwuid(uid);
  if (!p) throw std::runtime_error("no account for the test server");
  const group* g = ::getgrgid(p->pw_gid);
  return {p->pw_uid, p->pw_gid, p->pw_name, g ? g->gr_name : std::to_string(p->pw_gid)};
}

void Own(const fs::path& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0) return;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    (void)::lchown(entry.path().c_str(), uid, gid);
  }
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void Run(const std::vector<std::string>& args) {
  if (RunProgram(args, false).status != 0) throw std::runtime_error("failed: " + args[0]);
}

// The certificate of every server of this process, made once.
const fs::path& Certificate() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("fennrow-test-cert-" + std::to_string(::getpid()));
    fs::create_directories(d);
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", (d / "key.pem").string(), "-out",
         (d / "cert.pem").string()});
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("fennrow-test-cert-" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

std::string Capabilities(const DovecotOptions& o) {
  std::string caps =
      std::string("IMAP4rev1 ") + (o.saslIr ? "SASL-IR " : "") + "LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
      "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE LIST-EXTENDED "
      "I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY "
      "SPECIAL-USE LITERAL+";
  if (o.uidplus) caps += " UIDPLUS";
  if (o.move) caps += " MOVE";
  return caps;
}

}  // namespace

bool DovecotServer::Installed() {
  return ::access(kDovecot, X_OK) == 0 && ::access("/usr/lib/dovecot/imap", X_OK) == 0;
}

void HandToServer(const fs::path& root) {
  const Account a = ServerAccount();
  Own(root, a.uid, a.gid);
}

DovecotServer::DovecotServer(const fs::path& work, const fs::path& maildir, const DovecotOptions& o)
    : work_(work), maildir_(maildir) {
  const Account account = ServerAccount();
  for (const char* sub : {"run", "state", "log", "home"}) fs::create_directories(work_ / sub);
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir_ / sub);
  fs::copy_file(Certificate() / "cert.pem", work_ / "cert.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(Certificate() / "key.pem", work_ / "key.pem", fs::copy_options::overwrite_existing);
  imapsPort_ = o.imapsPort ? o.imapsPort : FreePort();
  imapPort_ = o.imapPort ? o.imapPort : FreePort();
  while (imapPort_ == imapsPort_) imapPort_ = FreePort();
  const std::string w = work_.string();
  std::ostringstream conf;
  conf << "base_dir = " << w << "/run\n"
       << "state_dir = " << w << "/state\n"
       << "instance_name = fennrow-test-" << imapsPort_ << "\n"
       << "log_path = " << w << "/log/dovecot.log\n"
       << "protocols = imap\n"
       << "listen = 127.0.0.1\n"
       << "ssl = " << (o.tls ? "yes" : "no") << "\n";
  if (o.tls) conf << "ssl_cert = <" << w << "/cert.pem\nssl_key = <" << w << "/key.pem\n";
  conf << "disable_plaintext_auth = no\n"
       << "auth_mechanisms = plain"
       << (o.oauth2Introspection.empty() ? "" : o.oauthbearer ? " oauthbearer xoauth2" : " xoauth2") << "\n"
       << "default_internal_user = " << account.user << "\n"
       << "default_internal_group = " << account.group << "\n"
       << "default_login_user = " << account.user << "\n"
       << "mail_location = maildir:" << maildir_.string() << "\n"
       << "mail_fsync = never\n"
       << "imap_capability = " << Capabilities(o) << "\n"
       << "imap_logout_format = in=%i out=%o headers=%{fetch_hdr_count} bodies=%{fetch_body_count}\n"
       << "passdb {\n  driver = passwd-file\n  mechanisms = plain\n  args = scheme=PLAIN username_format=%u " << w
       << "/passwd\n}\n";
  if (!o.oauth2Introspection.empty()) {
    // Refused tokens are answered at once: without the pause after a
    // failure, and without the longer one that grows with every failure
    // from the same address (anvil's penalty, off below).
    conf << "auth_failure_delay = 0\n";
    conf << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " << w << "/oauth2.conf\n}\n";
    Write(work_ / "oauth2.conf", "introspection_mode = post\nintrospection_url = " + o.oauth2Introspection +
                                      "\nforce_introspection = yes\nusername_attribute = username\n"
                                      "active_attribute = active\nactive_value = true\n");
  }
  conf
       << "userdb {\n  driver = static\n  args = uid=" << account.uid << " gid=" << account.gid << " home=" << w
       << "/home\n}\n"
       << "namespace inbox {\n  inbox = yes\n  separator = /\n";
  if (!o.specialTrash.empty()) conf << "  mailbox \"" << o.specialTrash << "\" {\n    special_use = \\Trash\n  }\n";
  if (!o.specialJunk.empty()) conf << "  mailbox \"" << o.specialJunk << "\" {\n    special_use = \\Junk\n  }\n";
  conf << "}\n";
  if (o.virtualAll) {
    fs::create_directories(work_ / "virtual" / "All");
    Write(work_ / "virtual" / "All" / "dovecot-virtual", "*\n  all\n");
    Own(work_ / "virtual", account.uid, account.gid);
    conf << "mail_plugins = $mail_plugins virtual\n"
         << "namespace virtual {\n  prefix = Virtual/\n  separator = /\n  location = virtual:" << w << "/virtual\n"
         << "  mailbox All {\n    special_use = \\All\n  }\n}\n";
  }
  conf
       << "service imap-login {\n  chroot =\n"
       << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imapPort_ << "\n  }\n"
       << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << (o.tls ? imapsPort_ : 0)
       << "\n    ssl = yes\n  }\n}\n"
       << "service anvil {\n  chroot =\n"
       << (o.oauth2Introspection.empty() ? "" : "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n") << "}\n"
       << "service imap {\n  process_limit = 64\n}\n";
  Write(work_ / "dovecot.conf", conf.str());
  Write(work_ / "passwd", "alice:{PLAIN}" + o.password + "\n");
  Write(Home() / ".netrc", "machine 127.0.0.1 login alice password \"" + o.password + "\"\n");
  fs::permissions(Home() / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
  ::chmod(work_.c_str(), 0755);
  Own(work_ / "run", account.uid, account.gid);
  Own(work_ / "state", account.uid, account.gid);
  Own(work_ / "log", account.uid, account.gid);
  for (const char* f : {"dovecot.conf", "passwd", "cert.pem", "key.pem", "oauth2.conf"}) (void)::chown((work_ / f).c_str(), account.uid, account.gid);
  Own(maildir_, account.uid, account.gid);

  master_ = ::fork();
  if (master_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (::getuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
    }
    // A test program that aborts leaves no server behind (set after the
    // change of account, which clears it).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string config = (work_ / "dovecot.conf").string();
    ::execl(kDovecot, kDovecot, "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const uint16_t probe = o.tls ? imapsPort_ : imapPort_;
  for (int i = 0; i < 200 && !Accepts(probe); ++i) {
    int status = 0;
    if (::waitpid(master_, &status, WNOHANG) == master_) {
      master_ = -1;
      throw std::runtime_error("dovecot did not start:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!Accepts(probe)) throw std::runtime_error("dovecot does not listen:\n" + Log());
}

DovecotServer::~DovecotServer() { Stop(); }

std::string DovecotServer::Address(const std::string& mailbox) const {
  return "imaps://alice@127.0.0.1:" + std::to_string(imapsPort_) + "/" + mailbox;
}

int DovecotServer::CutConnections() {
  int cut = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == master_ && comm == "imap" && ::kill(pid, SIGKILL) == 0) ++cut;
  }
  ::closedir(proc);
  return cut;
}

void DovecotServer::Stop() {
  if (master_ > 0) {
    ::kill(master_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 400 && ::waitpid(master_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(master_, &status, WNOHANG) == 0) {
      ::kill(master_, SIGKILL);
      ::waitpid(master_, &status, 0);
    }
    master_ = -1;
  }
  Own(work_, ::getuid(), ::getgid());
  Own(maildir_, ::getuid(), ::getgid());
}

std::string DovecotServer::Log() const {
  std::ifstream in(work_ / "log" / "dovecot.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t DovecotServer::HeadersFetched() const { return Counted(" headers="); }

uint64_t DovecotServer::BodiesFetched() const { return Counted(" bodies="); }

uint64_t DovecotServer::Counted(const std::string& key) const {
  const std::string log = Log();
  uint64_t total = 0;
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
    total += std::strtoull(log.c_str() + at + key.size(), nullptr, 10);
  return total;
}

}  // namespace fennrow::testing
