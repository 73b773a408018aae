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
//         calls_per_mail_less_moves=R texts_compared_again=K walk_calls_per_move=V
//         seconds_before_walk=B seconds_walk=W
// where a host call is a GetIDsOfNames, Invoke or QueryInterface on a host
// object, or the release that lets one go (references taken and given back
// on one object count once). The run is split where the walk starts, once
// the moves are decided: before it, the folder's set-up and the read of
// every item (R per mail item, everything but the moves' own calls; K is
// the number of item pairs fetched again to compare their texts, none
// where the read keeps the texts), and the walk, whose calls are the
// moves' own and, once, the releases of the folder's objects (V per move,
// those releases included).
// It then runs the baseline for the same N, a loop that only fetches each
// item through the same objects and reads its four properties:
//   baseline n=N items_per_s=X seconds=S host_calls_per_mail=C
//   ratio n=N copies=P% scan_over_baseline=T before_walk_over_baseline=U
// Each run is made three times; the ratios compare the best times, of the
// whole scan (T) and of the scan without its walk, that is without the
// moves (U).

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
  double beforeWalkSeconds;
};

// Where the walk starts: when the moves are decided, or, with none to make,
// at the walk's first busy-indicator step.
class PhaseContext : public QuietContext {
 public:
  explicit PhaseContext(SimulatedOutlook& outlook) : outlook_(outlook) {}
  void MovesDecided(host::Items&, const std::vector<int32_t>&) override { Mark(); }
  void SetBusyIndicator(const std::u16string&) override { Mark(); }
  int64_t walkStart = -1;
  int64_t itemsFetchedBefore = 0;
  std::chrono::steady_clock::time_point walkTime;

 private:
  void Mark() {
    if (walkStart >= 0) return;
    walkStart = outlook_.Host().Counts().HostCalls();
    itemsFetchedBefore = outlook_.Host().Calls(u"Items.Item");
    walkTime = std::chrono::steady_clock::now();
  }
  SimulatedOutlook& outlook_;
};

Scan RunScan(size_t n, unsigned copiesPercent) {
  SimulatedOutlook outlook;
  Fill(outlook, n, copiesPercent);
  outlook.Host().ResetCounts();
  PhaseContext context(outlook);
  auto start = std::chrono::steady_clock::now();
  {
    std::shared_ptr<host::Application> application = com::WrapApplication(outlook.Application().get());
    fennrow::dedup::RDMail(application, {false, true}, context);
  }
  const auto end = std::chrono::steady_clock::now();
  const int64_t total = outlook.Host().Counts().HostCalls();
  if (context.walkStart < 0) {
    context.walkStart = total;
    context.itemsFetchedBefore = outlook.Host().Calls(u"Items.Item");
    context.walkTime = end;
  }
  auto between = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  const double seconds = between(start, end);
  const double beforeWalk = between(start, context.walkTime);
  const double mails = static_cast<double>(n);
  const int64_t moved = outlook.Host().Calls(u"MailItem.Move");
  const int64_t compared = (context.itemsFetchedBefore - static_cast<int64_t>(n)) / 2;
  std::printf("addin n=%zu copies=%u%% items_per_s=%.0f seconds=%.3f moved=%lld "
              "host_calls_per_mail=%.2f calls_per_mail_less_moves=%.2f texts_compared_again=%lld "
              "walk_calls_per_move=%.2f seconds_before_walk=%.3f seconds_walk=%.3f\n",
              n, copiesPercent, mails / seconds, seconds, static_cast<long long>(moved),
              static_cast<double>(total) / mails, static_cast<double>(context.walkStart) / mails,
              static_cast<long long>(compared),
              moved ? static_cast<double>(total - context.walkStart) / static_cast<double>(moved) : 0.0,
              beforeWalk, between(context.walkTime, end));
  std::fflush(stdout);
  return {seconds, beforeWalk};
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
        best.beforeWalkSeconds = std::min(best.beforeWalkSeconds, next.beforeWalkSeconds);
      }
      std::printf("ratio n=%zu copies=%u%% scan_over_baseline=%.2f before_walk_over_baseline=%.2f\n",
                  n, copies, best.seconds / baseline, best.beforeWalkSeconds / baseline);
    }
  }
}
