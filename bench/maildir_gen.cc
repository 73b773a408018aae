// Generates a Maildir corpus for the benchmark: N messages in one folder,
// a known number of them exact copies (same bytes, same modification time,
// another file name) of another message, with the headers mail from
// Japanese and other senders carries: encoded-word subjects and names in
// ISO-2022-JP and UTF-8, folded lines, Received chains, and bodies from a
// few hundred bytes to a few hundred kilobytes.
//
//   maildir_gen [--imported] [--max-body BYTES] DIR N [COPY_PERCENT] [SEED]
//
// --imported makes the copies a mailbox imported again has, for the
// Message-ID mode: every second copy has a new received time (its file a
// year younger), and every fourth is in the Maildir++ folder DIR/.Import
// instead of beside its original.
//
// --max-body cuts every body to at most BYTES (the attachments go), so that
// a corpus of 10^6 messages fits a smaller disk; the rest stays as it was.
//
// DIR must not exist. Writes DIR/cur, DIR/new, DIR/tmp and DIR.stats, a
// line "messages=N originals=O copies=C text_bytes=T" where T is the mean
// size in bytes of the decoded subject and sender name as UTF-16, which the
// benchmark subtracts when it reports memory per message.

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace {

using fennrow::platform::posix::FileDescriptor;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "maildir_gen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

const char* const kFamily[] = {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤",
                               "吉田", "山田", "佐々木", "山口", "松本", "井上", "木村", "林", "斎藤", "清水"};
const char* const kGiven[] = {"太郎", "花子", "健一", "美咲", "翔太", "陽子", "大輔", "由美", "直樹", "真理子",
                              "誠", "恵", "浩二", "愛", "修", "さくら"};
const char* const kLatin[] = {"Alice Martin", "Bob Smith", "Chen Wei", "Dana Kovacs", "Erik Larsen",
                              "Fatima Zahra", "George Brown", "Hana Novak"};
const char* const kTopic[] = {"会議の件", "見積書送付のお願い", "【重要】システムメンテナンスのお知らせ", "打ち合わせ日程",
                              "議事録", "請求書", "ご確認ください", "出張報告", "新製品のご案内", "週報",
                              "サーバー障害について", "契約更新のご連絡", "忘年会のお知らせ", "資料送付"};
const char* const kAscii[] = {"Quarterly report", "Build failed on main", "Lunch on Friday?",
                              "Invoice #4711", "Your order has shipped", "Meeting notes",
                              "Re: design review", "Weekly digest"};
const char* const kDomains[] = {"example.co.jp", "mail.example.jp", "example.com", "corp.example.net"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string Base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&](size_t i) { return i < in.size() ? static_cast<unsigned>(static_cast<unsigned char>(in[i])) : 0u; };
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? table[v & 63] : '=';
  }
  return out;
}

std::string ToJis(const std::string& utf8) {
  static iconv_t cd = iconv_open("ISO-2022-JP", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) Die("iconv ISO-2022-JP");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in = utf8, out(utf8.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) Die("iconv " + utf8);
  iconv(cd, nullptr, nullptr, &op, &ol);
  out.resize(out.size() - ol);
  return out;
}

// Splits UTF-8 text into pieces of at most `chars` characters.
std::vector<std::string> Pieces(const std::string& utf8, size_t chars) {
  std::vector<std::string> pieces(1);
  size_t count = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t len = 1;
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
    if (count == chars) pieces.emplace_back(), count = 0;
    pieces.back() += utf8.substr(i, len);
    ++count;
    i += len;
  }
  return pieces;
}

bool IsAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A header value as a mail program would write it: plain when ASCII, else
// encoded words of one charset, folded between words.
std::string Encode(const std::string& utf8, int style) {
  if (IsAscii(utf8)) return utf8;
  std::string out;
  for (const std::string& piece : Pieces(utf8, 10)) {
    if (!out.empty()) out += "\r\n ";
    if (style % 3 == 0) {
      out += "=?ISO-2022-JP?B?" + Base64(ToJis(piece)) + "?=";
    } else if (style % 3 == 1) {
      out += "=?UTF-8?B?" + Base64(piece) + "?=";
    } else {
      std::string q;
      for (char c : piece) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "=%02X", static_cast<unsigned char>(c));
        q += buffer;
      }
      out += "=?utf-8?Q?" + q + "?=";
    }
  }
  return out;
}

size_t Utf16Bytes(const std::string& utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units * 2;
}

std::string RfcDate(time_t t, int zoneMinutes) {
  time_t local = t + zoneMinutes * 60;
  struct tm tm {};
  gmtime_r(&local, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zoneMinutes < 0 ? '-' : '+',
                std::abs(zoneMinutes) / 60, std::abs(zoneMinutes) % 60);
  return buffer;
}

void WriteFile(const std::string& path, const std::string& data, time_t mtime) {
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!file.valid()) Die(path);
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(file.get(), data.data() + done, data.size() - done);
    if (n < 0) Die(path);
    done += static_cast<size_t>(n);
  }
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (::futimens(file.get(), times) != 0) Die(path);
}

std::string ReadFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY));
  if (!file.valid()) Die(path);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool imported = argc > 1 && std::strcmp(argv[1], "--imported") == 0;
  if (imported) --argc, ++argv;
  size_t maxBody = SIZE_MAX;
  if (argc > 2 && std::strcmp(argv[1], "--max-body") == 0) {
    maxBody = std::strtoull(argv[2], nullptr, 10);
    argc -= 2, argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: maildir_gen [--imported] [--max-body BYTES] DIR N [COPY_PERCENT] [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::atol(argv[2]);
  const double copyShare = argc > 3 ? std::atof(argv[3]) / 100.0 : 0.10;
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 4);
  if (n <= 0) return 2;
  if (::mkdir(dir.c_str(), 0700) != 0) Die(dir);
  for (const char* sub : {"/cur", "/new", "/tmp"})
    if (::mkdir((dir + sub).c_str(), 0700) != 0) Die(dir + sub);

  const long copies = static_cast<long>(static_cast<double>(n) * copyShare + 0.5);
  const long originals = n - copies;
  const time_t base = 1600000000;
  auto pick = [&](auto& array) { return array[rng() % (sizeof array / sizeof array[0])]; };
  auto uniform = [&](long lo, long hi) { return lo + static_cast<long>(rng() % static_cast<unsigned long>(hi - lo + 1)); };

  // What the copies need of an original: where it is and its time; the
  // copy's bytes are read back from that file (from the page cache), so
  // that a corpus of a million messages is never held in memory.
  struct Made {
    std::string path;
    time_t mtime;
    bool inNew;
  };
  std::vector<Made> made;
  made.reserve(static_cast<size_t>(originals));
  double textBytes = 0;
  std::string filler;
  for (int i = 0; i < 4096; ++i) filler += static_cast<char>('a' + (i * 7 + i / 26) % 26), filler += i % 64 == 63 ? "\r\n" : "";

  long serial = 0;
  auto name = [&](time_t t, size_t size, bool inNew) {
    ++serial;
    return std::to_string(t) + ".M" + std::to_string(serial % 1000000) + "P" + std::to_string(1000 + serial % 9000) +
           "Q" + std::to_string(serial) + ".bench.example,S=" + std::to_string(size) + (inNew ? "" : ":2,S");
  };

  for (long i = 0; i < originals; ++i) {
    // Unique received times (one message every few seconds): copies share
    // their original's.
    const time_t received = base + i * 7 + uniform(0, 5);
    const time_t sent = received - uniform(1, 3600);
    const int zone = (rng() % 4 == 0) ? -300 : (rng() % 3 == 0) ? 0 : 540;

    std::string sender, senderText;
    if (rng() % 4 == 0) {
      senderText = pick(kLatin);
      sender = "\"" + senderText + "\"";
    } else {
      senderText = std::string(pick(kFamily)) + " " + pick(kGiven);
      sender = Encode(senderText, static_cast<int>(rng() % 3));
    }
    std::string address = "user" + std::to_string(uniform(1, 400)) + "@" + pick(kDomains);
    std::string subjectText = rng() % 3 == 0 ? std::string(pick(kAscii))
                                             : std::string(rng() % 4 == 0 ? "Re: " : "") + pick(kTopic) + "（" +
                                                   std::to_string(uniform(1, 999)) + "）";
    textBytes += static_cast<double>(Utf16Bytes(subjectText) + Utf16Bytes(senderText));

    std::string h;
    h += "Return-Path: <" + address + ">\r\n";
    h += "Delivered-To: me@example.jp\r\n";
    for (int hop = 0; hop < 2 + static_cast<int>(rng() % 3); ++hop)
      h += "Received: from mx" + std::to_string(hop) + "." + pick(kDomains) + " (mx" + std::to_string(hop) +
           " [192.0.2." + std::to_string(uniform(1, 254)) + "])\r\n\tby mail.example.jp (Postfix) with ESMTPS id " +
           std::to_string(rng() % 100000000) + "\r\n\tfor <me@example.jp>; " + RfcDate(received - hop, 540) + "\r\n";
    h += "Date: " + RfcDate(sent, zone) + "\r\n";
    h += "From: " + sender + " <" + address + ">\r\n";
    h += "To: me@example.jp\r\n";
    h += "Subject: " + Encode(subjectText, static_cast<int>(rng() % 3)) + "\r\n";
    h += "Message-ID: <" + std::to_string(i) + "." + std::to_string(received) + "@bench.example>\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "X-Mailer: Bench Mailer " + std::to_string(uniform(1, 9)) + ".0\r\n";

    long r = uniform(0, 99);
    size_t bodySize = static_cast<size_t>(r < 60 ? uniform(300, 3000)
                                          : r < 90 ? uniform(3000, 20000)
                                          : r < 99 ? uniform(20000, 100000)
                                                   : uniform(100000, 300000));
    bodySize = std::min(bodySize, maxBody);
    std::string body;
    if (bodySize > 20000) {
      h += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n";
      body += "--b" + std::to_string(i) + "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" +
              ToJis("お世話になっております。資料を添付いたします。") + "\r\n--b" + std::to_string(i) +
              "\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      while (body.size() < bodySize) body += filler.substr(0, std::min(filler.size(), bodySize - body.size()));
      body += "\r\n--b" + std::to_string(i) + "--\r\n";
    } else {
      h += "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
      body += ToJis("いつもお世話になっております。") + "\r\n";
      while (body.size() < bodySize) body += filler.substr(0, std::min(filler.size(), bodySize - body.size()));
    }
    const bool inNew = rng() % 20 == 0;
    const std::string text = h + body;
    std::string path = dir + (inNew ? "/new/" : "/cur/") + name(received, text.size(), inNew);
    WriteFile(path, text, received);
    made.push_back({std::move(path), received, inNew});
  }

  const std::string other = dir + "/.Import";
  if (imported) {
    if (::mkdir(other.c_str(), 0700) != 0) Die(other);
    for (const char* sub : {"/cur", "/new", "/tmp"})
      if (::mkdir((other + sub).c_str(), 0700) != 0) Die(other + sub);
    WriteFile(other + "/maildirfolder", "", base);
  }
  long later = 0, elsewhere = 0;
  for (long c = 0; c < copies; ++c) {
    const Made& m = made[rng() % made.size()];
    const std::string text = ReadFile(m.path);
    const bool again = imported && c % 2 == 1;
    const bool away = imported && c % 8 < 2;
    const time_t mtime = again ? m.mtime + 365 * 86400 : m.mtime;
    later += again;
    elsewhere += away;
    std::string path = (away ? other : dir) + (m.inNew ? "/new/" : "/cur/") + name(mtime, text.size(), m.inNew);
    WriteFile(path, text, mtime);
  }

  std::FILE* stats = std::fopen((dir + ".stats").c_str(), "w");
  if (!stats) Die(dir + ".stats");
  std::fprintf(stats, "messages=%ld originals=%ld copies=%ld text_bytes=%.0f later=%ld elsewhere=%ld\n", n, originals,
               copies, textBytes / static_cast<double>(originals), later, elsewhere);
  std::fclose(stats);
  return 0;
}
