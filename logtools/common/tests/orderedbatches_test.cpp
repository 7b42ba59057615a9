#include "logtools/common/orderedbatches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qk::logtools {
namespace {

struct Job {
  int number = 0;
  int result = 0;
  unsigned worker = 0;
  std::vector<int> scratch;  // kept from batch to batch
};

// Batches come back in the order given, whichever worker finished first,
// and never more than the ring holds are out at once.
TEST(OrderedBatches, ResultsInOrderWithinTheRing) {
  for (unsigned workers : {0u, 1u, 4u}) {
    std::atomic<int> out{0}, most{0};
    OrderedBatches<Job> batches(workers, 3, [&](Job& job, unsigned worker) {
      const int now = ++out;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Early batches take longest, so later ones finish first.
      std::this_thread::sleep_for(std::chrono::microseconds(job.number % 4 == 0 ? 2000 : 10));
      job.result = job.number * 10;
      job.worker = worker;
      job.scratch.push_back(job.number);
      --out;
    });
    int next = 0, taken = 0;
    std::size_t longestScratch = 0;
    while (taken < 40) {
      while (next < 40 && !batches.Full()) {
        batches.NextFree().number = next++;
        batches.Submit();
      }
      const Job& job = batches.TakeOldest();
      ASSERT_EQ(job.number, taken) << workers;
      EXPECT_EQ(job.result, taken * 10);
      EXPECT_LT(job.worker, workers == 0 ? 1u : workers);
      longestScratch = std::max(longestScratch, job.scratch.size());
      batches.ReleaseOldest();
      ++taken;
    }
    EXPECT_TRUE(batches.Empty());
    EXPECT_LE(most.load(), 3) << workers;
    EXPECT_GT(longestScratch, 1u) << "slots are reused with what they held";
  }
}

TEST(OrderedBatches, DrainWaitsForWhatIsOut) {
  std::atomic<int> done{0};
  OrderedBatches<Job> batches(2, 4, [&](Job&, unsigned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++done;
  });
  for (int i = 0; i < 4; ++i) batches.Submit();
  EXPECT_TRUE(batches.Full());
  batches.Drain();
  EXPECT_TRUE(batches.Empty());
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace qk::logtools
