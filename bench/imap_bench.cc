// Benchmark of fennrow on an IMAP account served by a local Dovecot,
// against `doveadm deduplicate -m` on the same mailbox and against the
// limit: what any client must do to find and move the same duplicates, one
// UID FETCH of the three header fields of every message plus the UID MOVE
// commands of the messages fennrow moved (read from its journal, in its
// batches), measured by a small probe over the same connection library.
//
//   imap_bench [--sizes "10000 100000"] [--repeat R] [--work DIR]
//
// The corpus comes from maildir_gen (10% exact copies). Every run gets a
// fresh copy of it, served by a new server whose index has been built and
// whose cache holds the header fields (one FETCH beforehand), so that each
// tool starts from the same warm state. The best of R runs (default 2)
// counts. Prints one line per run
//   imap n=N tool=NAME seconds=S moved=M
// and then a table.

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

// Builds the server's index and header cache, as a mail client's earlier
// sessions would have.
void Warm(const DovecotServer& server) {
  auto session = fennrow::imap::Session::Open(fennrow::testing::ConnectionTo(server));
  session->Select("INBOX", true);
  size_t n = 0;
  session->FetchHeaders({}, [&](const fennrow::imap::FetchedMessage&) { ++n; });
  session->Logout();
}

// The UIDs fennrow moved, batch by batch, from its journal's M lines.
std::vector<std::vector<uint32_t>> MovedBatches(const fs::path& journal) {
  std::vector<std::vector<uint32_t>> batches;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("M\t", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    if (fields.size() < 7) continue;
    std::vector<uint32_t> uids;
    std::istringstream messages(fields[6]);
    for (std::string m; std::getline(messages, m, ',');) uids.push_back(static_cast<uint32_t>(std::stoul(m)));
    batches.push_back(std::move(uids));
  }
  return batches;
}

// The limit: one FETCH of the fields, then UID MOVE of the very messages
// fennrow moved (the server numbers each fresh copy of the corpus alike),
// in the same batches, into a trash created first.
void Probe(const DovecotServer& server, const std::vector<std::vector<uint32_t>>& batches) {
  auto session = fennrow::imap::Session::Open(fennrow::testing::ConnectionTo(server));
  session->List();
  session->Create("Trash");
  session->Select("INBOX", false);
  size_t n = 0;
  session->FetchHeaders({}, [&](const fennrow::imap::FetchedMessage&) { ++n; });
  for (const auto& batch : batches) session->Move(batch, "Trash");
  session->Logout();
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes = {10000, 100000};
  int repeat = 2;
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
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr, "usage: imap_bench [--sizes \"10000 100000\"] [--repeat R] [--work DIR]\n");
      return 2;
    }
  }
  if (!DovecotServer::Installed()) {
    std::fprintf(stderr, "imap_bench: Dovecot's IMAP server is missing; run tools/setup\n");
    return 1;
  }
  const std::string fennrow = (build / "cli" / "fennrow").string();
  const std::string gen = (build / "bench" / "maildir_gen").string();
  fs::remove_all(work);
  fs::create_directories(work);

  struct Row {
    long n;
    std::string tool;
    double seconds;
    long moved;
  };
  std::vector<Row> rows;
  for (long n : sizes) {
    const fs::path corpus = work / ("corpus-" + std::to_string(n));
    if (Run({gen, corpus.string(), std::to_string(n), "10"}).status != 0) {
      std::fprintf(stderr, "imap_bench: maildir_gen failed\n");
      return 1;
    }
    std::vector<std::vector<uint32_t>> batches;
    for (const std::string tool : {"fennrow", "limit", "doveadm"}) {
      double best = 1e300;
      long toolMoved = 0;
      for (int r = 0; r < repeat; ++r) {
        const fs::path run = work / ("run-" + std::to_string(n) + "-" + tool + "-" + std::to_string(r));
        fs::create_directories(run);
        if (Run({"cp", "-a", corpus.string(), (run / "mail").string()}).status != 0) {
          std::fprintf(stderr, "imap_bench: cannot copy the corpus\n");
          return 1;
        }
        DovecotServer server(run / "server", run / "mail");
        Warm(server);
        const auto start = Clock::now();
        if (tool == std::string("fennrow")) {
          const Output o = Run({fennrow, "--ca-file", server.CaFile().string(), "--journal", (run / "journal.txt").string(),
                                server.Address()},
                               {{"HOME", server.Home().string()}});
          const double s = Seconds(start);
          std::smatch m;
          if (o.status != 0 || !std::regex_search(o.output, m, std::regex("([0-9]+) duplicates? moved"))) {
            std::fprintf(stderr, "imap_bench: fennrow failed:\n%s\n", o.output.c_str());
            return 1;
          }
          toolMoved = std::atol(m[1].str().c_str());
          batches = MovedBatches(run / "journal.txt");
          best = std::min(best, s);
        } else if (tool == std::string("limit")) {
          Probe(server, batches);
          best = std::min(best, Seconds(start));
          toolMoved = 0;
          for (const auto& batch : batches) toolMoved += static_cast<long>(batch.size());
        } else {
          const Output o = Run({"doveadm", "-c", (run / "server" / "dovecot.conf").string(), "deduplicate", "-m", "-u",
                                "alice", "mailbox", "INBOX", "ALL"},
                               {}, ::getuid() == 0 ? 65534 : 0);
          const double s = Seconds(start);
          if (o.status != 0) {
            std::fprintf(stderr, "imap_bench: doveadm failed:\n%s\n", o.output.c_str());
            return 1;
          }
          best = std::min(best, s);
          toolMoved = -1;
        }
        server.Stop();
        RemoveAll(run);
      }
      std::printf("imap n=%ld tool=%s seconds=%.3f moved=%ld\n", n, tool.c_str(), best, toolMoved);
      std::fflush(stdout);
      rows.push_back({n, tool, best, toolMoved});
    }
    RemoveAll(corpus);
    fs::remove(fs::path(corpus.string() + ".stats"));
  }
  std::printf("\n messages  tool        seconds   messages/s  notes\n");
  for (const Row& row : rows) {
    double fennrowSeconds = 0, limitSeconds = 0;
    for (const Row& other : rows) {
      if (other.n != row.n) continue;
      if (other.tool == "fennrow") fennrowSeconds = other.seconds;
      if (other.tool == "limit") limitSeconds = other.seconds;
    }
    char note[96] = "";
    if (row.tool == "fennrow" && limitSeconds > 0) std::snprintf(note, sizeof note, "%.2fx the limit", row.seconds / limitSeconds);
    if (row.tool == "doveadm" && fennrowSeconds > 0) std::snprintf(note, sizeof note, "%.2fx fennrow (deduplicates by Message-ID)", row.seconds / fennrowSeconds);
    if (row.tool == "limit") std::snprintf(note, sizeof note, "one FETCH + UID MOVE of %ld", row.moved);
    std::printf("%9ld  %-9s %9.3f %12.0f  %s\n", row.n, row.tool.c_str(), row.seconds,
                static_cast<double>(row.n) / row.seconds, note);
  }
  RemoveAll(work);
  return 0;
}
