// Benchmark of fennrow on an IMAP account of many mailboxes served by a
// local Dovecot, against `doveadm deduplicate -m` on the same account and
// against the limit: what any client must do to find and move the same
// duplicates, measured by a probe over the same connection library. The
// probe lists the mailboxes, and for each one selects it, fetches the
// three header fields of every message with one UID FETCH 1:*, and moves
// the messages fennrow moved from it (read from its journal) with as few
// UID MOVE commands as the server takes: one for the whole set, halved
// while the server refuses it.
//
//   imap_bench [--sizes "100000 1000000"] [--mailboxes M] [--repeat R]
//              [--distinct-messages K] [--work DIR]
//
// The corpus of N messages comes from maildir_gen (10% exact copies), in
// M mailboxes (default 100: INBOX and box01..box99) of N/M messages each,
// each mailbox's own as long as they hold K messages in all (default
// 2 x 10^5, about 2.7 GB); above that the mailboxes share (hard links) as
// many contents as hold that many, which costs the server the same work.
// Every run gets a fresh copy of it (hard links: the same files, new
// names), served by a new server whose index has been built and whose
// cache holds the header fields (one FETCH of every mailbox beforehand), so
// that each tool starts from the same warm state. The best of R runs
// (default 1) counts. fennrow runs on the whole account (imaps://…/) with
// FENNROW_STATS set, which makes it print "round trips: N" at the end: the
// commands whose answer it waited for with no later command on its way.
// The probe counts the same way. Prints one line per tool and size
//   imap n=N mailboxes=M tool=NAME seconds=S moved=K round_trips=T rss_kb=R
// and then a table with the bound on fennrow's round trips,
// 3 x mailboxes + moves/1000 + 10, and fennrow's memory per message beyond
// what it holds with nothing to read and beyond the decoded texts, as
// bench/maildir_bench reports it for Maildir: per message of one mailbox,
// since fennrow holds one mailbox's messages at a time.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imap/session.h"
#include "tests/support/dovecot_connection.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using fennrow::testing::DovecotServer;
using Clock = std::chrono::steady_clock;

using Output = fennrow::testing::ProgramRun;

// Runs `args`, optionally as `uid`, with `env` added; standard output and
// error together.
Output Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
           uid_t uid = 0) {
  return fennrow::testing::RunProgram(args, true, env, uid);
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The mailboxes to scan, as the server lists them: every selectable one
// but the trash.
std::vector<std::string> Mailboxes(fennrow::imap::Session& session) {
  std::vector<std::string> names;
  for (const auto& box : session.List())
    if (box.selectable && box.name != "Trash") names.push_back(box.name);
  return names;
}

// Builds the server's index and header cache, as a mail client's earlier
// sessions would have.
void Warm(const DovecotServer& server) {
  auto session = fennrow::imap::Session::Open(fennrow::testing::ConnectionTo(server));
  for (const std::string& box : Mailboxes(*session)) {
    session->Select(box, true);
    size_t n = 0;
    session->FetchHeaders({}, [&](const fennrow::imap::FetchedMessage&) { ++n; });
  }
  session->Logout();
}

// The UIDs fennrow moved, by mailbox, from its journal's M lines.
std::map<std::string, std::vector<uint32_t>> MovedUids(const fs::path& journal) {
  std::map<std::string, std::vector<uint32_t>> moved;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("M\t", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    if (fields.size() < 7) continue;
    std::istringstream messages(fields[6]);
    for (std::string m; std::getline(messages, m, ',');)
      moved[fields[2]].push_back(static_cast<uint32_t>(std::stoul(m)));
  }
  return moved;
}

// UID MOVE of `uids` in as few commands as the server takes; how many.
size_t MoveAll(fennrow::imap::Session& session, const std::vector<uint32_t>& uids) {
  if (uids.empty()) return 0;
  try {
    session.Move(uids, "Trash");
    return 1;
  } catch (const std::exception&) {
    if (session.Lost() || uids.size() == 1) throw;
  }
  const auto half = uids.begin() + static_cast<std::ptrdiff_t>(uids.size() / 2);
  return MoveAll(session, {uids.begin(), half}) + MoveAll(session, {half, uids.end()});
}

struct ProbeResult {
  uint64_t roundTrips = 0;
  size_t moveCommands = 0;
};

// The limit: per mailbox one FETCH of the fields, then UID MOVE of the very
// messages fennrow moved from it (the server numbers each fresh copy of the
// corpus alike), into a trash created first.
ProbeResult Probe(const DovecotServer& server, const std::map<std::string, std::vector<uint32_t>>& moved) {
  auto session = fennrow::imap::Session::Open(fennrow::testing::ConnectionTo(server));
  ProbeResult result;
  const std::vector<std::string> boxes = Mailboxes(*session);
  session->Create("Trash");
  for (const std::string& box : boxes) {
    session->Select(box, false);
    size_t n = 0;
    session->FetchHeaders({}, [&](const fennrow::imap::FetchedMessage&) { ++n; });
    const auto found = moved.find(box);
    if (found != moved.end()) result.moveCommands += MoveAll(*session, found->second);
  }
  result.roundTrips = session->RoundTrips();
  session->Logout();
  return result;
}

// The server's last processes may still be finishing a rename.
void RemoveAll(const fs::path& dir) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) return;
    ::usleep(100000);
  }
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// fennrow on the whole account of `server`, under GNU time for its peak
// memory. Exits the benchmark when it fails.
struct FennrowRun {
  double seconds = 0;
  long moved = 0;
  uint64_t roundTrips = 0;
  long rssKb = 0;
  double user = 0, system = 0;
};
FennrowRun RunFennrow(const std::string& fennrow, const DovecotServer& server, const fs::path& dir,
                      bool dryRun) {
  const fs::path timeOut = dir / "time.out";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M %U %S", "-o", timeOut.string(), fennrow, "--ca-file",
                                   server.CaFile().string()};
  if (dryRun) args.push_back("--dry-run");
  else args.insert(args.end(), {"--journal", (dir / "journal.txt").string()});
  args.push_back(server.Address(""));
  const auto start = Clock::now();
  const Output o = Run(args, {{"HOME", server.Home().string()}, {"FENNROW_STATS", "1"}});
  FennrowRun run;
  run.seconds = Seconds(start);
  std::smatch moved, trips;
  if (o.status != 0 || !std::regex_search(o.output, moved, std::regex("([0-9]+) duplicates? (would move|moved)")) ||
      !std::regex_search(o.output, trips, std::regex("round trips: ([0-9]+)"))) {
    std::fprintf(stderr, "imap_bench: fennrow failed:\n%s\n", o.output.c_str());
    std::exit(1);
  }
  run.moved = std::atol(moved[1].str().c_str());
  run.roundTrips = std::strtoull(trips[1].str().c_str(), nullptr, 10);
  std::istringstream usage(Slurp(timeOut));
  usage >> run.rssKb >> run.user >> run.system;
  return run;
}

// The mean size of the decoded texts per message, from maildir_gen's
// .stats lines ("... text_bytes=T").
double TextBytes(const std::vector<fs::path>& stats) {
  double sum = 0, count = 0;
  for (const fs::path& file : stats) {
    const std::string line = Slurp(file);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("messages=([0-9]+).*text_bytes=([0-9.]+)"))) continue;
    const double n = std::atof(m[1].str().c_str());
    sum += n * std::atof(m[2].str().c_str());
    count += n;
  }
  return count > 0 ? sum / count : 0;
}

std::string BoxName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "box%02d", i);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes = {100000, 1000000};
  int repeat = 1;
  int mailboxes = 100;
  long distinctMessages = 200000;
  fs::path work = fs::temp_directory_path() / "fennrow-imap-bench";
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::istringstream in(argv[++i]);
      for (long n; in >> n;) sizes.push_back(n);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--mailboxes" && i + 1 < argc) {
      mailboxes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--distinct-messages" && i + 1 < argc) {
      distinctMessages = std::max(1L, std::atol(argv[++i]));
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: imap_bench [--sizes \"100000 1000000\"] [--mailboxes M] [--repeat R]\n"
                   "                  [--distinct-messages K] [--work DIR]\n");
      return 2;
    }
  }
  if (!DovecotServer::Installed()) {
    std::fprintf(stderr, "imap_bench: Dovecot's IMAP server is missing; run tools/setup\n");
    return 1;
  }
  if (::access("/usr/bin/time", X_OK) != 0) {
    std::fprintf(stderr, "imap_bench: GNU time (/usr/bin/time) is missing\n");
    return 1;
  }
  const std::string fennrow = (build / "cli" / "fennrow").string();
  const std::string gen = (build / "bench" / "maildir_gen").string();
  fs::remove_all(work);
  fs::create_directories(work);

  // fennrow's memory with nothing to read: an account with an empty INBOX.
  long baseKb = 0;
  {
    const fs::path run = work / "empty";
    fs::create_directories(run);
    DovecotServer server(run / "server", run / "mail");
    baseKb = RunFennrow(fennrow, server, run, true).rssKb;
    server.Stop();
    RemoveAll(run);
  }

  struct Row {
    long n;
    std::string tool;
    double seconds;
    long moved;
    uint64_t roundTrips;
    long rssKb;
    double textBytes;
    size_t moveCommands;
  };
  std::vector<Row> rows;
  for (long n : sizes) {
    const fs::path corpus = work / ("corpus-" + std::to_string(n));
    // Distinct contents for up to distinctMessages messages; past that
    // mailboxes share theirs (hard links), to keep the disk it takes.
    const long perBox = std::max(1L, n / mailboxes);
    const int distinct = static_cast<int>(std::clamp(distinctMessages / perBox, 1L, static_cast<long>(mailboxes)));
    std::vector<fs::path> stats;
    for (int box = 0; box < mailboxes; ++box) {
      const fs::path dir = box == 0 ? corpus : corpus / ("." + BoxName(box));
      const long count = n / mailboxes + (box < n % mailboxes ? 1 : 0);
      const fs::path content = work / ("content-" + std::to_string(n) + "-" + std::to_string(box % distinct) + "-" +
                                       std::to_string(count));
      if (!fs::exists(content)) {
        if (Run({gen, content.string(), std::to_string(count), "10", std::to_string(1000 + box)}).status != 0) {
          std::fprintf(stderr, "imap_bench: maildir_gen failed\n");
          return 1;
        }
      }
      stats.push_back(content.string() + ".stats");
      fs::create_directories(dir);
      for (const char* sub : {"cur", "new", "tmp"}) {
        if (Run({"cp", "-al", (content / sub).string(), (dir / sub).string()}).status != 0) {
          std::fprintf(stderr, "imap_bench: cannot link the corpus\n");
          return 1;
        }
      }
    }
    const double textBytes = TextBytes(stats);
    std::map<std::string, std::vector<uint32_t>> moved;
    for (const std::string tool : {"fennrow", "limit", "doveadm"}) {
      Row best{n, tool, 1e300, 0, 0, 0, textBytes, 0};
      for (int r = 0; r < repeat; ++r) {
        const fs::path run = work / ("run-" + std::to_string(n) + "-" + tool + "-" + std::to_string(r));
        fs::create_directories(run);
        if (Run({"cp", "-al", corpus.string(), (run / "mail").string()}).status != 0) {
          std::fprintf(stderr, "imap_bench: cannot copy the corpus\n");
          return 1;
        }
        DovecotServer server(run / "server", run / "mail");
        Warm(server);
        Row row{n, tool, 0, 0, 0, 0, textBytes, 0};
        if (tool == std::string("fennrow")) {
          const FennrowRun f = RunFennrow(fennrow, server, run, false);
          row.seconds = f.seconds;
          row.moved = f.moved;
          row.roundTrips = f.roundTrips;
          row.rssKb = f.rssKb;
          std::fprintf(stderr, "imap_bench: fennrow n=%ld user=%.2f sys=%.2f\n", n, f.user, f.system);
          moved = MovedUids(run / "journal.txt");
        } else if (tool == std::string("limit")) {
          const auto start = Clock::now();
          const ProbeResult p = Probe(server, moved);
          row.seconds = Seconds(start);
          row.roundTrips = p.roundTrips;
          row.moveCommands = p.moveCommands;
          for (const auto& [box, uids] : moved) row.moved += static_cast<long>(uids.size());
        } else {
          const auto start = Clock::now();
          const Output o = Run({"doveadm", "-c", (run / "server" / "dovecot.conf").string(), "deduplicate", "-m", "-u",
                                "alice", "mailbox", "*", "ALL"},
                               {}, ::getuid() == 0 ? 65534 : 0);
          row.seconds = Seconds(start);
          if (o.status != 0) {
            std::fprintf(stderr, "imap_bench: doveadm failed:\n%s\n", o.output.c_str());
            return 1;
          }
          row.moved = -1;
        }
        if (row.seconds < best.seconds) best = row;
        server.Stop();
        RemoveAll(run);
      }
      std::printf("imap n=%ld mailboxes=%d tool=%s seconds=%.3f moved=%ld round_trips=%llu rss_kb=%ld\n", n,
                  mailboxes, tool.c_str(), best.seconds, best.moved, static_cast<unsigned long long>(best.roundTrips),
                  best.rssKb);
      std::fflush(stdout);
      rows.push_back(best);
    }
    RemoveAll(corpus);
    for (int box = 0; box < mailboxes; ++box) {
      const long count = n / mailboxes + (box < n % mailboxes ? 1 : 0);
      const std::string content = (work / ("content-" + std::to_string(n) + "-" + std::to_string(box) + "-" +
                                           std::to_string(count))).string();
      RemoveAll(content);
      fs::remove(content + ".stats");
    }
  }
  std::printf("\n%d mailboxes; fennrow with nothing to read: %ld kB\n", mailboxes, baseKb);
  std::printf(" messages  tool        seconds   messages/s  round trips  notes\n");
  for (const Row& row : rows) {
    double fennrowSeconds = 0, limitSeconds = 0;
    for (const Row& other : rows) {
      if (other.n != row.n) continue;
      if (other.tool == "fennrow") fennrowSeconds = other.seconds;
      if (other.tool == "limit") limitSeconds = other.seconds;
    }
    char note[200] = "";
    char trips[24] = "";
    if (row.tool != "doveadm") std::snprintf(trips, sizeof trips, "%llu", static_cast<unsigned long long>(row.roundTrips));
    if (row.tool == "fennrow" && limitSeconds > 0) {
      const long bound = 3L * mailboxes + row.moved / 1000 + 10;
      const double largest = static_cast<double>((row.n + mailboxes - 1) / mailboxes);
      const double perMessage = static_cast<double>(row.rssKb - baseKb) * 1024.0 / largest - row.textBytes;
      std::snprintf(note, sizeof note,
                    "%.2fx the limit; bound %ld round trips; %ld kB peak, %.0f bytes/message of a mailbox beyond the "
                    "texts",
                    row.seconds / limitSeconds, bound, row.rssKb, perMessage);
    }
    if (row.tool == "doveadm" && fennrowSeconds > 0)
      std::snprintf(note, sizeof note, "%.2fx fennrow (deduplicates by Message-ID, inside the server)",
                    row.seconds / fennrowSeconds);
    if (row.tool == "limit")
      std::snprintf(note, sizeof note, "per mailbox one FETCH 1:*; %ld moved by %zu UID MOVE", row.moved,
                    row.moveCommands);
    std::printf("%9ld  %-9s %9.3f %12.0f  %11s  %s\n", row.n, row.tool.c_str(), row.seconds,
                static_cast<double>(row.n) / row.seconds, trips, note);
  }
  RemoveAll(work);
  return 0;
}
