// Measures the duplicate scan on the in-memory store.
//
//   scan_bench [N ...]     default: 10000 100000 1000000
//
// For each N it builds an Inbox of N mail items, one in ten an exact copy
// of an earlier one, once with received times spread over a year and once
// with every received time equal (the case that makes a literal backward
// walk quadratic), and prints one line per run:
//   scan n=N received=spread|equal items_per_s=X seconds=S moved=M

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/scan_bench_support.h"
#include "dedup/scan.h"
#include "tests/support/memory_host.h"

namespace {

using fennrow::testing::ItemProperties;
using fennrow::testing::MemoryStore;

using fennrow::bench::QuietContext;
using fennrow::bench::Text;

void Run(size_t n, bool spread) {
  MemoryStore store;
  std::mt19937_64 rng(n);
  std::vector<ItemProperties> made;
  made.reserve(n);
  // Mail arrives over a year in the order it was sent, a few minutes after
  // sending; a copy is a redelivery of an earlier mail, arriving later with
  // the same sent time (and, for exact copies, the same received time).
  const double year = 365.0;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && rng() % 10 == 0) {
      made.push_back(made[static_cast<size_t>(rng() % made.size())]);
    } else {
      double sent = 45000 + year * static_cast<double>(k) / static_cast<double>(n);
      double received = spread ? sent + static_cast<double>(rng() % 600) / 86400.0 : 45000.0;
      made.push_back({sent, received, Text("Re: 会議の件 ", rng() % (n / 2 + 1)),
                      Text("送信者 ", rng() % 1000)});
    }
  }
  for (auto& props : made) store.Inbox()->AddMail(std::move(props));
  made = {};

  QuietContext context;
  auto start = std::chrono::steady_clock::now();
  fennrow::dedup::RDMail(store.Application(), {false, true}, context);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("scan n=%zu received=%s items_per_s=%.0f seconds=%.3f moved=%zu\n", n,
              spread ? "spread" : "equal", static_cast<double>(n) / seconds, seconds,
              store.DeletedItems()->Size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int k = 1; k < argc; ++k) sizes.push_back(static_cast<size_t>(std::strtoull(argv[k], nullptr, 10)));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  for (size_t n : sizes) {
    Run(n, true);
    Run(n, false);
  }
}
