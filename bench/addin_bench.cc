// Measures the add-in's scan through real IDispatch calls: the scan engine
// over the COM host adapters, on the automation objects of the simulated
// Outlook (tests/wine), under Wine.
//
//   addin_bench [N ...]     default: 1000 10000 100000
//
// For each N it fills an Inbox with N mail items of which a given share
// (0, 10, 50 and 90 percent) are copies of an earlier one, scans it as the
// dialog's OK does, and prints
//   addin n=N copies=P% items_per_s=X seconds=S moved=M host_calls_per_mail=C
//         read_phase_per_mail=R texts_compared_again=K calls_per_comparison=Q
//         walk_calls_per_move=V
// where a host call is a GetIDsOfNames, Invoke or QueryInterface on a host
// object, or the release that lets one go (references taken and given back
// on one object count once). The run is split into its phases: reading
// every item once (R per mail item, the folder's set-up included), reading
// the texts of two items again where their hashes agree (K times, Q calls
// each), and the walk, whose calls are all the moves' own (V per move).
// It then runs the baseline for the same N, a loop that only fetches each
// item through the same objects and reads its four properties:
//   baseline n=N items_per_s=X seconds=S host_calls_per_mail=C
//   ratio n=N copies=P% scan_over_baseline=T read_phase_over_baseline=U
// Each run is made three times; the ratios compare the best times, of the
// whole scan and of its read phase (everything before the texts compared
// again and the walk).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "addin/com/host_adapters.h"
#include "bench/scan_bench_support.h"
#include "dedup/scan.h"
#include "tests/wine/simulated_outlook.h"

namespace {

using fennrow::testing::ItemProperties;
using fennrow::testing::sim::CallCounts;
using fennrow::testing::sim::SimulatedOutlook;
namespace com = fennrow::addin::com;
namespace host = fennrow::host;

using fennrow::bench::QuietContext;
using fennrow::bench::Text;

// Mail sent over a year and received a few minutes later; a copy is a
// redelivery of an earlier mail with the same sent and received times.
void Fill(SimulatedOutlook& outlook, size_t n, unsigned copiesPercent) {
  std::mt19937_64 rng(n * 100 + copiesPercent);
  std::vector<ItemProperties> made;
  made.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && rng() % 100 < copiesPercent) {
      made.push_back(made[static_cast<size_t>(rng() % made.size())]);
    } else {
      double sent = 45000 + 365.0 * static_cast<double>(k) / static_cast<double>(n);
      double received = sent + static_cast<double>(rng() % 600) / 86400.0;
      made.push_back({sent, received, Text("Re: 会議の件 ", k), Text("送信者 ", rng() % 1000)});
    }
  }
  for (auto& props : made) outlook.Store().Inbox()->AddMail(std::move(props));
}

// What the baseline read, so that the reads are not optimized away.
volatile double keep = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Scan {
  double seconds;
  double readSeconds;
};

// Host calls of a run, split where the scan's phases meet: the read of
// every item (from the start to the Items.Item call after the first n),
// the texts compared again where two items' hashes agree (up to the walk's
// first busy-indicator step), and the walk with its moves.
class PhaseContext : public QuietContext {
 public:
  explicit PhaseContext(SimulatedOutlook& outlook) : outlook_(outlook) {}
  void SetBusyIndicator(const std::u16string&) override {
    if (walkStart < 0) {
      walkStart = outlook_.Host().Counts().HostCalls();
      walkTime = std::chrono::steady_clock::now();
    }
  }
  int64_t walkStart = -1;
  std::chrono::steady_clock::time_point walkTime;

 private:
  SimulatedOutlook& outlook_;
};

Scan RunScan(size_t n, unsigned copiesPercent) {
  SimulatedOutlook outlook;
  Fill(outlook, n, copiesPercent);
  outlook.Host().ResetCounts();
  int64_t readEnd = -1;
  std::chrono::steady_clock::time_point readTime;
  outlook.Host().onCall = [&](const std::u16string& member, int64_t calls) {
    if (readEnd < 0 && member == u"Items.Item" && calls == static_cast<int64_t>(n) + 1) {
      readEnd = outlook.Host().Counts().HostCalls();
      readTime = std::chrono::steady_clock::now();
    }
  };
  PhaseContext context(outlook);
  auto start = std::chrono::steady_clock::now();
  {
    std::shared_ptr<host::Application> application = com::WrapApplication(outlook.Application().get());
    fennrow::dedup::RDMail(application, {false, true}, context);
  }
  double seconds = Seconds(start);
  const auto end = std::chrono::steady_clock::now();
  const int64_t total = outlook.Host().Counts().HostCalls();
  const int64_t walkStart = context.walkStart < 0 ? total : context.walkStart;
  if (context.walkStart < 0) context.walkTime = end;
  if (readEnd < 0 || readEnd > walkStart) {
    readEnd = walkStart;
    readTime = context.walkTime;
  }
  auto between = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  const double mails = static_cast<double>(n);
  const int64_t moved = outlook.Host().Calls(u"MailItem.Move");
  const int64_t compared = (outlook.Host().Calls(u"Items.Item") - static_cast<int64_t>(n) - moved) / 2;
  std::printf("addin n=%zu copies=%u%% items_per_s=%.0f seconds=%.3f moved=%lld "
              "host_calls_per_mail=%.2f read_phase_per_mail=%.2f texts_compared_again=%lld "
              "calls_per_comparison=%.2f walk_calls_per_move=%.2f "
              "seconds_read=%.3f seconds_compare=%.3f seconds_walk=%.3f\n",
              n, copiesPercent, mails / seconds, seconds, static_cast<long long>(moved),
              static_cast<double>(total) / mails, static_cast<double>(readEnd) / mails,
              static_cast<long long>(compared),
              compared ? static_cast<double>(walkStart - readEnd) / static_cast<double>(compared) : 0.0,
              moved ? static_cast<double>(total - walkStart) / static_cast<double>(moved) : 0.0,
              between(start, readTime), between(readTime, context.walkTime),
              between(context.walkTime, end));
  std::fflush(stdout);
  return {seconds, between(start, readTime)};
}

double RunBaseline(size_t n) {
  SimulatedOutlook outlook;
  Fill(outlook, n, 0);
  outlook.Host().ResetCounts();
  auto start = std::chrono::steady_clock::now();
  double checksum = 0;
  {
    auto application = com::WrapApplication(outlook.Application().get());
    auto items = application->GetNamespace(u"MAPI")->GetDefaultFolder(host::olFolderInbox)->GetItems();
    int32_t count = items->Count();
    for (int32_t i = count; i >= 1; --i) {
      std::shared_ptr<host::MailItem> mail = items->Item(i)->AsMailItem();
      checksum += mail->SentOn() + mail->ReceivedTime();
      checksum += static_cast<double>(mail->Subject().size() + mail->SenderName().size());
    }
  }
  double seconds = Seconds(start);
  keep = checksum;
  std::printf("baseline n=%zu items_per_s=%.0f seconds=%.3f host_calls_per_mail=%.2f\n", n,
              static_cast<double>(n) / seconds, seconds,
              static_cast<double>(outlook.Host().Counts().HostCalls()) / static_cast<double>(n));
  std::fflush(stdout);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int k = 1; k < argc; ++k) sizes.push_back(static_cast<size_t>(std::strtoull(argv[k], nullptr, 10)));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  // The machine is shared: each run is made three times and the best
  // time counts.
  constexpr int kRepeat = 3;
  for (size_t n : sizes) {
    double baseline = RunBaseline(n);
    for (int r = 1; r < kRepeat; ++r) baseline = std::min(baseline, RunBaseline(n));
    for (unsigned copies : {0u, 10u, 50u, 90u}) {
      Scan best = RunScan(n, copies);
      for (int r = 1; r < kRepeat; ++r) {
        Scan next = RunScan(n, copies);
        best.seconds = std::min(best.seconds, next.seconds);
        best.readSeconds = std::min(best.readSeconds, next.readSeconds);
      }
      std::printf("ratio n=%zu copies=%u%% scan_over_baseline=%.2f read_phase_over_baseline=%.2f\n",
                  n, copies, best.seconds / baseline, best.readSeconds / baseline);
    }
  }
}
