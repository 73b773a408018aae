#include "imap/session.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <strings.h>

#include "imap/errors.h"
#include "platform/unique_object.h"
#include "util/date_time.h"

// Parts of libetpan's command writer, which its installed headers leave
// out; the library exports them.
extern "C" {
int mailimap_uid_fetch_send(mailstream* fd, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type);
int mailimap_crlf_send(mailstream* fd);
}

namespace fennrow::imap {
namespace {

using platform::UniqueObject;

// The objects of libetpan and GnuTLS this file holds, each freed by its
// library's own function.
using SetPtr = UniqueObject<mailimap_set*, &mailimap_set_free>;
using FetchType = UniqueObject<mailimap_fetch_type*, &mailimap_fetch_type_free>;
using FetchAttribute = UniqueObject<mailimap_fetch_att*, &mailimap_fetch_att_free>;
using Section = UniqueObject<mailimap_section*, &mailimap_section_free>;
using HeaderList = UniqueObject<mailimap_header_list*, &mailimap_header_list_free>;
using Text = UniqueObject<char*, &::free>;
using EmptyList = UniqueObject<clist*, &clist_free>;  // frees the list, not what it holds
using FetchList = UniqueObject<clist*, &mailimap_fetch_list_free>;
using Response = UniqueObject<mailimap_response*, &mailimap_response_free>;
using MailboxList = UniqueObject<clist*, &mailimap_list_result_free>;
using CapabilityData = UniqueObject<mailimap_capability_data*, &mailimap_capability_data_free>;
using NamespaceData = UniqueObject<mailimap_namespace_data*, &mailimap_namespace_data_free>;
using FlagList = UniqueObject<mailimap_flag_list*, &mailimap_flag_list_free>;
using Flag = UniqueObject<mailimap_flag*, &mailimap_flag_free>;
using StoreFlags = UniqueObject<mailimap_store_att_flags*, &mailimap_store_att_flags_free>;
using CertificateChain = UniqueObject<carray*, &mailstream_certificate_chain_free>;
using Certificate = UniqueObject<gnutls_x509_crt_t, &gnutls_x509_crt_deinit>;
// The authorities added to a trust list go with it.
void FreeTrustList(gnutls_x509_trust_list_t list) { gnutls_x509_trust_list_deinit(list, 1); }
using TrustList = UniqueObject<gnutls_x509_trust_list_t, &FreeTrustList>;
// gnutls_free is a variable and a macro, neither of which a template takes.
void FreeGnutlsMemory(unsigned char* data) { gnutls_free(data); }
using GnutlsText = UniqueObject<unsigned char*, &FreeGnutlsMemory>;

[[noreturn]] void OutOfMemory() { throw Failure("out of memory"); }

// libetpan sends every name and word of a command as an atom or a quoted
// string, escaping the quotes and backslashes itself. A CR or LF would end
// the command line there, and the server would run the rest as a command
// of its own; a NUL would end the C string early. A quoted string holds
// neither (RFC 3501's QUOTED-CHAR).
bool FitsOnTheLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Mailbox names go as the server lists them, in modified UTF-7, which a
// quoted string carries: 7-bit only.
bool SendableMailbox(std::string_view name) {
  return FitsOnTheLine(name) &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// `owner`, which holds what a constructor of libetpan made; null is out
// of memory.
template <class Owner>
Owner Made(Owner owner) {
  if (!owner) OutOfMemory();
  return owner;
}

// libetpan's constructors and appends leave their argument with the caller
// when they fail: `part` goes to `whole` only once `whole` exists, or to
// its list once the append (`code`) succeeded.
template <class Whole, class Part>
Whole TakenOver(Whole whole, Part& part) {
  if (!whole) OutOfMemory();
  (void)part.release();
  return whole;
}
template <class Part>
void Appended(int code, Part& part) {
  if (code != MAILIMAP_NO_ERROR) OutOfMemory();
  (void)part.release();
}

std::vector<std::pair<uint32_t, uint32_t>> Ranges(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t uid : uids) {
    if (!ranges.empty() && ranges.back().second + 1 == uid) {
      ranges.back().second = uid;
    } else {
      ranges.emplace_back(uid, uid);
    }
  }
  return ranges;
}

SetPtr MakeSet(const std::vector<uint32_t>& uids) {
  SetPtr set = Made(SetPtr(mailimap_set_new_empty()));
  for (auto [first, last] : Ranges(uids)) {
    if (mailimap_set_add_interval(set.get(), first, last) != MAILIMAP_NO_ERROR) OutOfMemory();
  }
  return set;
}

// The UIDs of a set as the server wrote it, in its order ("4,2:3" is 4, 2, 3).
std::vector<uint32_t> Expand(const mailimap_set* set) {
  std::vector<uint32_t> uids;
  if (!set || !set->set_list) return uids;
  for (clistiter* it = clist_begin(set->set_list); it; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_set_item*>(clist_content(it));
    uint32_t first = item->set_first, last = item->set_last;
    // A server may write a range high to low; '*' (0) never appears in COPYUID.
    if (first == 0 || last == 0) return {};
    const bool up = first <= last;
    for (uint32_t uid = first;; uid = up ? uid + 1 : uid - 1) {
      uids.push_back(uid);
      if (uid == last) break;
    }
  }
  return uids;
}

int64_t UnixTime(const mailimap_date_time& t) {
  const int64_t days = DaysFromCivil(t.dt_year, t.dt_month, t.dt_day);
  // The zone is written +HHMM and given as the number HHMM.
  const int zone = t.dt_zone < 0 ? -t.dt_zone : t.dt_zone;
  const int64_t offset = (zone / 100 * 60 + zone % 100) * 60 * (t.dt_zone < 0 ? -1 : 1);
  return days * 86400 + t.dt_hour * 3600 + t.dt_min * 60 + t.dt_sec - offset;
}

bool HasFlagExtension(const mailimap_mbx_list_flags* flags, const char* name) {
  if (!flags || !flags->mbf_oflags) return false;
  for (clistiter* it = clist_begin(flags->mbf_oflags); it; it = clist_next(it)) {
    const auto* flag = static_cast<const mailimap_mbx_list_oflag*>(clist_content(it));
    if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext &&
        ::strcasecmp(flag->of_flag_ext, name) == 0)
      return true;
  }
  return false;
}

bool HasNoselect(const mailimap_mbx_list_flags* flags) {
  if (!flags) return false;
  if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG && flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
    return true;
  return HasFlagExtension(flags, "Noselect") || HasFlagExtension(flags, "NonExistent");
}

// The end of the stream, as libetpan's own streams report it, is a read
// of no bytes; some of its parsers take that for "nothing yet" and read
// again for ever, at full speed, when a connection ends inside a response
// (inside a literal, for one). An IMAP server never ends a connection that
// way except after answering LOGOUT, so the stream that the session reads
// through turns the end into the failure of a read, which every parser
// passes up as MAILIMAP_ERROR_STREAM. Everything else goes to the stream
// it wraps, which it owns.
namespace end_is_failure {

mailstream_low* Inner(mailstream_low* s) { return static_cast<mailstream_low*>(s->data); }

// A write to a connection the server has closed raises SIGPIPE, which
// would end the whole program; libetpan writes with write() and GnuTLS's
// close sends an alert. While one lives, SIGPIPE is held back from this
// thread, and one that the write raised is taken away unseen: the write
// fails, as every other loss of the connection does.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      (void)sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool pendingBefore_ = false;
};

ssize_t Read(mailstream_low* s, void* buffer, size_t count) {
  mailstream_low* inner = Inner(s);
  const ssize_t n = inner->driver->mailstream_read(inner, buffer, count);
  return n == 0 && count > 0 ? -1 : n;
}
ssize_t Write(mailstream_low* s, const void* buffer, size_t count) {
  const QuietPipe quiet;
  return Inner(s)->driver->mailstream_write(Inner(s), buffer, count);
}
int Close(mailstream_low* s) {
  const QuietPipe quiet;
  return mailstream_low_close(Inner(s));
}
int Descriptor(mailstream_low* s) { return mailstream_low_get_fd(Inner(s)); }
void Free(mailstream_low* s) {
  mailstream_low_free(Inner(s));
  ::free(s);
}
void Cancel(mailstream_low* s) { mailstream_low_cancel(Inner(s)); }
struct mailstream_cancel* GetCancel(mailstream_low* s) { return mailstream_low_get_cancel(Inner(s)); }
carray* Certificates(mailstream_low* s) { return mailstream_low_get_certificate_chain(Inner(s)); }
int SetupIdle(mailstream_low* s) { return mailstream_low_setup_idle(Inner(s)); }
int UnsetupIdle(mailstream_low* s) { return mailstream_low_unsetup_idle(Inner(s)); }
int InterruptIdle(mailstream_low* s) { return mailstream_low_interrupt_idle(Inner(s)); }

mailstream_low_driver driver = {Read,      Write,        Close,       Descriptor,   Free,         Cancel,
                                GetCancel, Certificates, SetupIdle,   UnsetupIdle,  InterruptIdle};

}  // namespace end_is_failure

// Puts the wrapper of end_is_failure around the stream `imap` reads
// through now (after connecting, and again after STARTTLS replaced it).
void EndIsFailure(mailimap* imap) {
  mailstream_low* inner = mailstream_get_low(imap->imap_stream);
  if (!inner || inner->driver == &end_is_failure::driver) return;
  mailstream_low* outer = mailstream_low_new(inner, &end_is_failure::driver);
  if (!outer) OutOfMemory();
  mailstream_set_low(imap->imap_stream, outer);
}

void SetServerName(mailstream_ssl_context* context, void* data) {
  const auto* host = static_cast<const std::string*>(data);
  // SNI carries host names only, never address literals.
  in6_addr ignored{};
  if (::inet_pton(AF_INET, host->c_str(), &ignored) != 1 && ::inet_pton(AF_INET6, host->c_str(), &ignored) != 1)
    mailstream_ssl_set_server_name(context, const_cast<char*>(host->c_str()));
}

// Checks the chain the server presented against the trusted authorities
// and `host`, before anything is sent over the connection.
void VerifyCertificate(mailimap* imap, const std::string& host, const std::string& caFile, const std::string& server) {
  const auto refuse = [&](const std::string& problem) { return Failure(server + ": " + problem); };
  const CertificateChain chain(mailstream_get_certificate_chain(imap->imap_stream));
  if (!chain || carray_count(chain.get()) == 0) throw refuse("the server presented no certificate");
  TrustList trust;
  if (gnutls_x509_trust_list_init(trust.put(), 0) < 0) throw refuse("cannot set up certificate checking");
  if (!caFile.empty()) {
    if (gnutls_x509_trust_list_add_trust_file(trust.get(), caFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
      throw refuse("no certificate could be read from the CA file " + caFile);
  } else if (gnutls_x509_trust_list_add_system_trust(trust.get(), 0, 0) <= 0) {
    throw refuse("the system's certificate store is empty or unreadable");
  }
  std::vector<Certificate> certificates;
  std::vector<gnutls_x509_crt_t> presented;  // the same, for GnuTLS
  for (unsigned i = 0; i < carray_count(chain.get()); ++i) {
    const auto* der = static_cast<const MMAPString*>(carray_get(chain.get(), i));
    gnutls_datum_t datum{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
    Certificate& certificate = certificates.emplace_back();
    if (gnutls_x509_crt_init(certificate.put()) < 0) throw refuse("cannot set up certificate checking");
    if (gnutls_x509_crt_import(certificate.get(), &datum, GNUTLS_X509_FMT_DER) < 0)
      throw refuse("its certificate cannot be read");
    presented.push_back(certificate.get());
  }
  gnutls_typed_vdata_st checks[2] = {};
  checks[0].type = GNUTLS_DT_DNS_HOSTNAME;
  checks[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str()));
  checks[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
  checks[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
  unsigned status = 0;
  const int r = gnutls_x509_trust_list_verify_crt2(trust.get(), presented.data(), static_cast<unsigned>(presented.size()),
                                                   checks, 2, 0, &status, nullptr);
  if (r < 0) throw refuse(std::string("its certificate could not be checked: ") + gnutls_strerror(r));
  if (status != 0) {
    std::string problem = "its certificate is not trusted";
    gnutls_datum_t text{};
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
      const GnutlsText owned(text.data);
      problem += std::string(": ") + reinterpret_cast<const char*>(owned.get());
    }
    problem += caFile.empty() ? " (for a private certificate authority, give its certificate with --ca-file)"
                              : " by " + caFile;
    throw refuse(problem);
  }
}

}  // namespace

std::string UidSetText(std::vector<uint32_t> uids) {
  std::string text;
  for (auto [first, last] : Ranges(std::move(uids))) {
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    if (last != first) text += ':' + std::to_string(last);
  }
  return text;
}

void Session::FreeConnection(mailimap* imap) noexcept { mailimap_free(imap); }

Session::Session(Connection imap, std::string server) : imap_(std::move(imap)), server_(std::move(server)) {}

Session::~Session() = default;

std::unique_ptr<Session> Session::Open(const ConnectOptions& options) {
  const Account& account = options.account;
  const std::string server = account.Address();
  const bool plaintext = !account.implicitTls && options.allowPlaintext;
  if (!FitsOnTheLine(account.user))
    throw Failure(server + ": the user name holds a line break or a NUL, which LOGIN cannot carry; nothing was sent");
  if (plaintext && !ResolvesToLoopbackOnly(account.host))
    throw Failure(server + ": --allow-plaintext is accepted only for a loopback address (127.0.0.0/8, ::1); " +
                  account.host + " is not one");
  std::unique_ptr<Session> session(new Session(Made(Connection(mailimap_new(0, nullptr))), server));
  mailimap* imap = session->imap_.get();
  mailimap_set_timeout(imap, options.timeoutSeconds);
  std::string host = account.host;
  int r = account.implicitTls
              ? mailimap_ssl_connect_with_callback(imap, host.c_str(), account.port, SetServerName, &host)
              : mailimap_socket_connect(imap, host.c_str(), account.port);
  if (r != MAILIMAP_NO_ERROR_AUTHENTICATED && r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
    session->lost_ = true;
    throw Failure(server + ": cannot connect" +
                  (r == MAILIMAP_ERROR_SSL ? std::string(" (the TLS handshake failed)")
                   : r == MAILIMAP_ERROR_CONNECTION_REFUSED ? std::string(" (connection refused or host unknown)")
                                                             : std::string()));
  }
  EndIsFailure(imap);
  if (!account.implicitTls && !plaintext) {
    session->ReadCapabilities(true);
    if (!session->Has("STARTTLS"))
      throw Failure(server + ": the server does not offer STARTTLS, and imap:// sends nothing in plain text "
                             "(use imaps://, or --allow-plaintext for a test server on this machine)");
    r = session->Waited(mailimap_socket_starttls_with_callback(imap, SetServerName, &host));
    if (r != MAILIMAP_NO_ERROR) session->Fail(r, "STARTTLS");
    EndIsFailure(imap);
  }
  if (!plaintext) VerifyCertificate(imap, account.host, options.caFile, server);
  // A greeting read inside TLS (or on loopback) may say them; one read
  // before STARTTLS is never believed.
  session->ReadCapabilities(account.implicitTls || plaintext);
  if (options.accessToken) {
    session->SignInWithToken(options);
    session->ReadCapabilities(true);
    return session;
  }
  if (session->Has("LOGINDISABLED")) throw Failure(server + ": the server does not accept LOGIN here");
  std::string password = options.password ? options.password() : std::string();
  const bool sendable = FitsOnTheLine(password);
  r = sendable ? session->Waited(mailimap_login(imap, account.user.c_str(), password.c_str())) : MAILIMAP_NO_ERROR;
  std::fill(password.begin(), password.end(), '\0');
  if (!sendable)
    throw Failure(server + ": the password holds a line break or a NUL, which LOGIN cannot carry; nothing was sent");
  if (r == MAILIMAP_ERROR_LOGIN) {
    const std::string reply = imap->imap_response ? imap->imap_response : "";
    throw Failure(server + ": the server refused the login of " + account.user + (reply.empty() ? "" : ": " + reply));
  }
  session->Check(r, "LOGIN");
  session->ReadCapabilities(true);
  return session;
}

void Session::ReadCapabilities(bool announced) {
  mailimap_connection_info* connection = imap_.get()->imap_connection_info;
  CapabilityData data;
  if (announced && connection && connection->imap_capability) {
    data.reset(connection->imap_capability);
    connection->imap_capability = nullptr;
  } else {
    Check(Waited(mailimap_capability(imap_.get(), data.put())), "CAPABILITY");
  }
  // libetpan keeps what an answer said until another one says more.
  if (connection && connection->imap_capability) {
    mailimap_capability_data_free(connection->imap_capability);
    connection->imap_capability = nullptr;
  }
  capabilities_.clear();
  if (data && data.get()->cap_list) {
    for (clistiter* it = clist_begin(data.get()->cap_list); it; it = clist_next(it)) {
      const auto* cap = static_cast<const struct mailimap_capability*>(clist_content(it));
      if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name) {
        capabilities_.emplace_back(cap->cap_data.cap_name);
      } else if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type) {
        capabilities_.push_back(std::string("AUTH=") + cap->cap_data.cap_auth_type);
      }
    }
  }
}

bool Session::Has(std::string_view capability) const {
  return std::any_of(capabilities_.begin(), capabilities_.end(), [&](const std::string& c) {
    return c.size() == capability.size() && ::strncasecmp(c.data(), capability.data(), c.size()) == 0;
  });
}

void Session::Fail(int code, const std::string& command) {
  if (code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_PARSE || code == MAILIMAP_ERROR_SSL ||
      code == MAILIMAP_ERROR_CONNECTION_REFUSED || code == MAILIMAP_ERROR_BAD_STATE) {
    lost_ = true;
    throw Failure(server_ + ": the connection was lost during " + command);
  }
  const std::string reply = imap_.get()->imap_response ? imap_.get()->imap_response : "";
  throw Failure(server_ + ": " + command + " failed" + (reply.empty() ? "" : ": " + reply));
}

void Session::Check(int code, const std::string& command) {
  if (lost_) throw Failure(server_ + ": the connection was lost");
  if (code != MAILIMAP_NO_ERROR) Fail(code, command);
}

std::vector<MailboxInfo> Session::List() {
  if (lost_) Check(MAILIMAP_NO_ERROR, "LIST");
  MailboxList result;
  Check(Waited(mailimap_list(imap_.get(), "", "*", result.put())), "LIST");
  std::vector<MailboxInfo> boxes;
  for (clistiter* it = result ? clist_begin(result.get()) : nullptr; it; it = clist_next(it)) {
    const auto* entry = static_cast<const mailimap_mailbox_list*>(clist_content(it));
    if (!entry->mb_name) continue;
    MailboxInfo box;
    box.name = entry->mb_name;
    box.delimiter = entry->mb_delimiter;
    box.selectable = !HasNoselect(entry->mb_flag);
    box.trash = HasFlagExtension(entry->mb_flag, "Trash");
    box.junk = HasFlagExtension(entry->mb_flag, "Junk");
    box.view = HasFlagExtension(entry->mb_flag, "All") || HasFlagExtension(entry->mb_flag, "Flagged");
    boxes.push_back(std::move(box));
  }
  return boxes;
}

Namespaces Session::ListNamespaces() {
  Namespaces namespaces;
  if (!Has("NAMESPACE")) {
    namespaces.personal.emplace_back();
    return namespaces;
  }
  if (lost_) Check(MAILIMAP_NO_ERROR, "NAMESPACE");
  NamespaceData data;
  Check(Waited(mailimap_namespace(imap_.get(), data.put())), "NAMESPACE");
  const auto prefixes = [](const mailimap_namespace_item* item, std::vector<std::string>& into) {
    if (!item || !item->ns_data_list) return;
    for (clistiter* it = clist_begin(item->ns_data_list); it; it = clist_next(it)) {
      const auto* info = static_cast<const mailimap_namespace_info*>(clist_content(it));
      if (info && info->ns_prefix) into.emplace_back(info->ns_prefix);
    }
  };
  if (data) {
    prefixes(data.get()->ns_personal, namespaces.personal);
    prefixes(data.get()->ns_other, namespaces.others);
    prefixes(data.get()->ns_shared, namespaces.others);
  }
  if (namespaces.personal.empty()) namespaces.personal.emplace_back();
  return namespaces;
}

void Session::CheckMailbox(const std::string& mailbox, const std::string& command) const {
  if (!SendableMailbox(mailbox))
    throw Failure(server_ + ": " + command +
                  ": the mailbox name holds a line break, a NUL or a byte above 127, which IMAP cannot carry in a "
                  "quoted string (names go as the server lists them, in modified UTF-7); nothing was sent");
}

void Session::Create(const std::string& mailbox) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "CREATE");
  CheckMailbox(mailbox, "CREATE");
  Check(Waited(mailimap_create(imap_.get(), mailbox.c_str())), "CREATE " + mailbox);
}

Selection Session::Select(const std::string& mailbox, bool readOnly) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "SELECT");
  CheckMailbox(mailbox, readOnly ? "EXAMINE" : "SELECT");
  selected_.clear();
  const int r =
      Waited(readOnly ? mailimap_examine(imap_.get(), mailbox.c_str()) : mailimap_select(imap_.get(), mailbox.c_str()));
  Check(r, (readOnly ? "EXAMINE " : "SELECT ") + mailbox);
  selected_ = mailbox;
  Selection s;
  if (const mailimap_selection_info* info = imap_.get()->imap_selection_info) {
    s.uidValidity = info->sel_uidvalidity;
    s.uidNext = info->sel_uidnext;
    s.exists = info->sel_exists;
  }
  return s;
}

namespace {

struct FetchContext {
  const std::function<void(const FetchedMessage&)>* each;
  std::string header;
};

void OnMessage(mailimap_msg_att* att, void* data) {
  auto* context = static_cast<FetchContext*>(data);
  FetchedMessage message;
  context->header.clear();
  bool hasUid = false;
  for (clistiter* it = att->att_list ? clist_begin(att->att_list) : nullptr; it; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
    const mailimap_msg_att_static* s = item->att_data.att_static;
    switch (s->att_type) {
      case MAILIMAP_MSG_ATT_UID:
        message.uid = s->att_data.att_uid;
        hasUid = true;
        break;
      case MAILIMAP_MSG_ATT_RFC822_SIZE:
        message.size = s->att_data.att_rfc822_size;
        break;
      case MAILIMAP_MSG_ATT_INTERNALDATE:
        if (s->att_data.att_internal_date) message.internalDate = UnixTime(*s->att_data.att_internal_date);
        break;
      case MAILIMAP_MSG_ATT_BODY_SECTION:
        if (s->att_data.att_body_section && s->att_data.att_body_section->sec_body_part)
          context->header.assign(s->att_data.att_body_section->sec_body_part, s->att_data.att_body_section->sec_length);
        break;
      default:
        break;
    }
  }
  // FETCH responses without a UID (flag changes another client made) are
  // not messages of this listing.
  if (!hasUid) return;
  message.header = context->header;
  (*context->each)(message);
}

// (UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE SUBJECT FROM)]),
// MESSAGE-ID added to the fields where asked for.
FetchType HeaderFetch(bool messageIds) {
  FetchType type = Made(FetchType(mailimap_fetch_type_new_fetch_att_list_empty()));
  const auto add = [&](FetchAttribute attribute) {
    if (!attribute) OutOfMemory();
    Appended(mailimap_fetch_type_new_fetch_att_list_add(type.get(), attribute.get()), attribute);
  };
  add(FetchAttribute(mailimap_fetch_att_new_uid()));
  add(FetchAttribute(mailimap_fetch_att_new_internaldate()));
  add(FetchAttribute(mailimap_fetch_att_new_rfc822_size()));
  EmptyList names = Made(EmptyList(clist_new()));
  HeaderList fields = TakenOver(HeaderList(mailimap_header_list_new(names.get())), names);
  std::vector<const char*> wanted = {"DATE", "SUBJECT", "FROM"};
  if (messageIds) wanted.push_back("MESSAGE-ID");
  for (const char* name : wanted) {
    Text copy = Made(Text(::strdup(name)));
    if (clist_append(fields.get()->hdr_list, copy.get()) < 0) OutOfMemory();
    (void)copy.release();
  }
  Section section = TakenOver(Section(mailimap_section_new_header_fields(fields.get())), fields);
  add(TakenOver(FetchAttribute(mailimap_fetch_att_new_body_peek_section(section.get())), section));
  return type;
}

// (UID BODY.PEEK[TEXT])
FetchType TextFetch() {
  FetchType type = Made(FetchType(mailimap_fetch_type_new_fetch_att_list_empty()));
  FetchAttribute uid = Made(FetchAttribute(mailimap_fetch_att_new_uid()));
  Appended(mailimap_fetch_type_new_fetch_att_list_add(type.get(), uid.get()), uid);
  Section section = Made(Section(mailimap_section_new_text()));
  FetchAttribute text = TakenOver(FetchAttribute(mailimap_fetch_att_new_body_peek_section(section.get())), section);
  Appended(mailimap_fetch_type_new_fetch_att_list_add(type.get(), text.get()), text);
  return type;
}

// Whether `body` is the whole of BODY[TEXT]: the section asked for, from
// its first byte on.
bool IsWholeText(const mailimap_msg_att_body_section* body) {
  if (!body || !body->sec_body_part || body->sec_origin_octet != 0 || !body->sec_section) return false;
  const mailimap_section_spec* asked = body->sec_section->sec_spec;
  return asked && asked->sec_type == MAILIMAP_SECTION_SPEC_SECTION_MSGTEXT && asked->sec_data.sec_msgtext &&
         asked->sec_data.sec_msgtext->sec_type == MAILIMAP_SECTION_MSGTEXT_TEXT;
}

FetchedText TextOf(const mailimap_msg_att* att, bool& hasUid) {
  FetchedText fetched;
  hasUid = false;
  int texts = 0;
  for (clistiter* it = att->att_list ? clist_begin(att->att_list) : nullptr; it; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
    const mailimap_msg_att_static* s = item->att_data.att_static;
    if (s->att_type == MAILIMAP_MSG_ATT_UID) {
      fetched.uid = s->att_data.att_uid;
      hasUid = true;
    } else if (s->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && IsWholeText(s->att_data.att_body_section)) {
      ++texts;
      fetched.text = std::string_view(s->att_data.att_body_section->sec_body_part,
                                      s->att_data.att_body_section->sec_length);
    }
  }
  // Two texts in one response: which one is the message's is unknown.
  fetched.hasText = texts == 1;
  if (!fetched.hasText) fetched.text = {};
  return fetched;
}

}  // namespace

void Session::FetchHeaders(const std::vector<uint32_t>& uids,
                           const std::function<void(const FetchedMessage&)>& each) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  const SetPtr set = uids.empty() ? Made(SetPtr(mailimap_set_new_interval(1, 0))) : MakeSet(uids);
  FetchHeaderSet(set.get(), each, false);
}

void Session::FetchHeaderRange(uint32_t first, uint32_t last,
                               const std::function<void(const FetchedMessage&)>& each, bool messageIds) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  const SetPtr set = Made(SetPtr(mailimap_set_new_interval(first, last)));
  FetchHeaderSet(set.get(), each, messageIds);
}

void Session::FetchTexts(const std::vector<uint32_t>& uids, const std::function<void(const FetchedText&)>& each) {
  if (uids.empty()) return;
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  const SetPtr set = MakeSet(uids);
  const FetchType type = TextFetch();
  FetchList result;
  const int r = Waited(mailimap_uid_fetch(imap_.get(), set.get(), type.get(), result.put()));
  for (clistiter* it = result ? clist_begin(result.get()) : nullptr; it; it = clist_next(it)) {
    bool hasUid = false;
    const FetchedText text = TextOf(static_cast<const mailimap_msg_att*>(clist_content(it)), hasUid);
    if (hasUid) each(text);
  }
  Check(r, "UID FETCH of message texts in " + selected_);
}

void Session::FetchHeaderSet(mailimap_set* set, const std::function<void(const FetchedMessage&)>& each,
                             bool messageIds) {
  const FetchType type = HeaderFetch(messageIds);
  FetchContext context{&each, {}};
  // Owned before the first message is handed on: `each` may throw.
  FetchList result;
  const int r = Waited(mailimap_uid_fetch(imap_.get(), set, type.get(), result.put()));
  for (clistiter* it = result ? clist_begin(result.get()) : nullptr; it; it = clist_next(it))
    OnMessage(static_cast<mailimap_msg_att*>(clist_content(it)), &context);
  // An empty mailbox answers 1:* with no message at all.
  Check(r, "UID FETCH in " + selected_);
}

void Session::SendHeaderRange(uint32_t first, uint32_t last, bool messageIds) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  mailimap* imap = imap_.get();
  const std::string command = "UID FETCH in " + selected_;
  if (imap->imap_state != MAILIMAP_STATE_SELECTED) Fail(MAILIMAP_ERROR_BAD_STATE, command);
  const SetPtr set = Made(SetPtr(mailimap_set_new_interval(first, last)));
  const FetchType type = HeaderFetch(messageIds);
  int r = mailimap_send_current_tag(imap);
  if (r == MAILIMAP_NO_ERROR) r = mailimap_uid_fetch_send(imap->imap_stream, set.get(), type.get());
  if (r == MAILIMAP_NO_ERROR) r = mailimap_crlf_send(imap->imap_stream);
  if (r == MAILIMAP_NO_ERROR && mailstream_flush(imap->imap_stream) == -1) r = MAILIMAP_ERROR_STREAM;
  if (r != MAILIMAP_NO_ERROR) Fail(r, command);
  onTheirWay_.push_back(imap->imap_tag);
}

namespace {

// The messages of a pipelined answer, handed on as libetpan parses each
// one, so that no answer is ever held whole.
struct StreamedFetch {
  FetchContext* fetch;         // null: the messages are dropped
  std::exception_ptr failure;  // what `each` threw; the rest is dropped
};

void OnStreamed(mailimap_msg_att* att, void* data) {
  auto* streamed = static_cast<StreamedFetch*>(data);
  if (!streamed->fetch || streamed->failure) return;
  // Nothing may leave through libetpan's parser, which is C.
  try {
    OnMessage(att, streamed->fetch);
  } catch (...) {
    streamed->failure = std::current_exception();
  }
}

// libetpan hands messages to the handler only where it reports progress.
void NoProgress(size_t, size_t, void*) {}

}  // namespace

void Session::ReadHeaderRange(const std::function<void(const FetchedMessage&)>& each) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  if (onTheirWay_.empty()) throw Failure(server_ + ": no UID FETCH is on its way to be read");
  mailimap* imap = imap_.get();
  // Reads the answer tagged `tag`, with its messages to `streamed`.
  // libetpan takes an answer for the last command's only: while one is
  // read, its tag stands in for the last one.
  const auto read = [&](int tag, StreamedFetch& streamed) -> int {
    const int latest = imap->imap_tag;
    imap->imap_tag = tag;
    mailimap_set_progress_callback(imap, nullptr, NoProgress, nullptr);
    mailimap_set_msg_att_handler(imap, OnStreamed, &streamed);
    Response response;
    const int r = mailimap_read_line(imap) ? mailimap_parse_response(imap, response.put()) : MAILIMAP_ERROR_STREAM;
    mailimap_set_msg_att_handler(imap, nullptr, nullptr);
    mailimap_set_progress_callback(imap, nullptr, nullptr, nullptr);
    imap->imap_tag = latest;
    if (r != MAILIMAP_NO_ERROR) return r;
    const mailimap_response_done* done = response.get()->rsp_resp_done;
    return done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK ? MAILIMAP_NO_ERROR
                                                                                              : MAILIMAP_ERROR_UID_FETCH;
  };
  const int tag = onTheirWay_.front();
  onTheirWay_.pop_front();
  if (onTheirWay_.empty()) ++roundTrips_;
  FetchContext context{&each, {}};
  StreamedFetch streamed{&context, nullptr};
  const int r = read(tag, streamed);
  const std::string command = "UID FETCH in " + selected_;
  // NO, or BAD (which libetpan calls a protocol error).
  const auto refused = [](int code) { return code == MAILIMAP_ERROR_UID_FETCH || code == MAILIMAP_ERROR_PROTOCOL; };
  if (!refused(r) && r != MAILIMAP_NO_ERROR) {
    onTheirWay_.clear();
    Fail(r, command);
  }
  // The answers behind a range that ends the read (refused, or `each`
  // threw) are read and dropped, so that the next command's answer is the
  // next one on the stream.
  if (refused(r) || streamed.failure) {
    const std::string reply = imap->imap_response ? imap->imap_response : "";
    while (!onTheirWay_.empty()) {
      const int next = onTheirWay_.front();
      onTheirWay_.pop_front();
      StreamedFetch dropped{nullptr, nullptr};
      const int code = read(next, dropped);
      if (code != MAILIMAP_NO_ERROR && !refused(code)) {
        onTheirWay_.clear();
        Fail(code, command);
      }
    }
    if (streamed.failure) std::rethrow_exception(streamed.failure);
    throw Failure(server_ + ": " + command + " failed" + (reply.empty() ? "" : ": " + reply));
  }
}

std::vector<uint32_t> Session::PresentUids(const std::vector<uint32_t>& uids) {
  std::vector<uint32_t> present;
  if (uids.empty()) return present;
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID FETCH");
  const SetPtr set = MakeSet(uids);
  FetchAttribute uid = Made(FetchAttribute(mailimap_fetch_att_new_uid()));
  const FetchType type = TakenOver(FetchType(mailimap_fetch_type_new_fetch_att(uid.get())), uid);
  FetchList result;
  const int r = Waited(mailimap_uid_fetch(imap_.get(), set.get(), type.get(), result.put()));
  for (clistiter* it = result ? clist_begin(result.get()) : nullptr; it; it = clist_next(it)) {
    const auto* att = static_cast<const mailimap_msg_att*>(clist_content(it));
    for (clistiter* a = att->att_list ? clist_begin(att->att_list) : nullptr; a; a = clist_next(a)) {
      const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(a));
      if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
        present.push_back(item->att_data.att_static->att_data.att_uid);
    }
  }
  Check(r, "UID FETCH in " + selected_);
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  // A server answers a UID set with the messages in it, and may add others.
  std::vector<uint32_t> asked(uids);
  std::sort(asked.begin(), asked.end());
  std::vector<uint32_t> both;
  std::set_intersection(present.begin(), present.end(), asked.begin(), asked.end(), std::back_inserter(both));
  return both;
}

namespace {

CopyResult Pair(const std::vector<uint32_t>& asked, uint32_t uidValidity, const mailimap_set* source,
                const mailimap_set* target) {
  CopyResult result;
  result.uidValidity = uidValidity;
  result.uids = asked;
  result.trashUids.assign(asked.size(), 0);
  const std::vector<uint32_t> from = Expand(source), to = Expand(target);
  if (from.size() == to.size()) {
    for (size_t i = 0; i < asked.size(); ++i) {
      const auto found = std::find(from.begin(), from.end(), asked[i]);
      if (found != from.end()) result.trashUids[i] = to[static_cast<size_t>(found - from.begin())];
    }
  }
  return result;
}

}  // namespace

CopyResult Session::Move(const std::vector<uint32_t>& uids, const std::string& target) {
  return Transfer(uids, target, "UID MOVE", mailimap_uidplus_uid_move);
}

CopyResult Session::Copy(const std::vector<uint32_t>& uids, const std::string& target) {
  return Transfer(uids, target, "UID COPY", mailimap_uidplus_uid_copy);
}

CopyResult Session::Transfer(const std::vector<uint32_t>& uids, const std::string& target, const char* command,
                             int (*send)(mailimap*, mailimap_set*, const char*, uint32_t*, mailimap_set**,
                                         mailimap_set**)) {
  if (lost_) Check(MAILIMAP_NO_ERROR, command);
  CheckMailbox(target, command);
  const SetPtr set = MakeSet(uids);
  uint32_t validity = 0;
  SetPtr source, dest;
  const int r = Waited(send(imap_.get(), set.get(), target.c_str(), &validity, source.put(), dest.put()));
  CopyResult result = Pair(uids, validity, source.get(), dest.get());
  Check(r, std::string(command) + " from " + selected_ + " to " + target);
  return result;
}

void Session::SetDeleted(const std::vector<uint32_t>& uids, bool deleted) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID STORE");
  const SetPtr set = MakeSet(uids);
  FlagList flags = Made(FlagList(mailimap_flag_list_new_empty()));
  Flag flag = Made(Flag(mailimap_flag_new_deleted()));
  Appended(mailimap_flag_list_add(flags.get(), flag.get()), flag);
  const StoreFlags att = TakenOver(StoreFlags(deleted ? mailimap_store_att_flags_new_add_flags_silent(flags.get())
                                                      : mailimap_store_att_flags_new_remove_flags_silent(flags.get())),
                                   flags);
  Check(Waited(mailimap_uid_store(imap_.get(), set.get(), att.get())), "UID STORE in " + selected_);
}

void Session::ExpungeUids(const std::vector<uint32_t>& uids) {
  if (lost_) Check(MAILIMAP_NO_ERROR, "UID EXPUNGE");
  const SetPtr set = MakeSet(uids);
  Check(Waited(mailimap_uid_expunge(imap_.get(), set.get())), "UID EXPUNGE in " + selected_);
}

void Session::Logout() {
  if (!lost_) mailimap_logout(imap_.get());
}

}  // namespace fennrow::imap
