/*
 * Checks the scheduling promises of ParallelFor, the turn limit of Slots and the bookkeeping of
 * FirstFailure. Shared results are atomics or guarded by a mutex, since the test bodies run on
 * several threads; the order of events is forced by a flag where the outcome depends on it.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(ParallelFor, RunsEveryTaskOnceOnAtMostTheThreadsAsked) {
  std::vector<std::atomic<int>> runs(200);
  std::atomic<bool> workerInRange{true};
  auto s = ParallelFor(runs.size(), 4, [&](size_t i, size_t worker) -> Status {
    if (worker >= 4) workerInRange = false;
    runs[i]++;
    return {};
  });
  ASSERT_TRUE(s);
  EXPECT_TRUE(workerInRange);
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
  // The task would fail if called, so success shows that n = 0 calls nothing.
  EXPECT_TRUE(ParallelFor(0, 4, [](size_t, size_t) -> Status { return Fail(Error("never")); }));
}

TEST(ParallelFor, TheLowestFailingTaskWinsAndNothingStartsAfterAFailure) {
  // Task 7 fails first; task 5, already running, fails after it and wins.
  std::atomic<bool> sevenFailed{false};
  // Task 5 spins until task 7 has run, so this needs a second thread. Index 5 is drawn before 7,
  // which is why its later failure still counts.
  auto s = ParallelFor(1000, 3, [&](size_t i, size_t) -> Status {
    if (i == 5) {
      while (!sevenFailed) std::this_thread::yield();
      return Fail(Errorf("task {}", i));
    }
    if (i == 7) {
      sevenFailed = true;
      return Fail(Errorf("task {}", i));
    }
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "task 5");

  // On one thread the tasks after a failure never run.
  std::vector<size_t> ran;
  s = ParallelFor(10, 1, [&](size_t i, size_t) -> Status {
    ran.push_back(i);
    return i == 3 ? Fail(Error("three")) : Status{};
  });
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(ParallelFor, AnExceptionBecomesThatTasksFailure) {
  auto s = ParallelFor(8, 2, [](size_t i, size_t) -> Status {
    if (i == 2) throw std::runtime_error("boom");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "internal error: boom");
  // bad_alloc is also a std::exception; the fixed text shows that its own handler comes first.
  s = ParallelFor(1, 1, [](size_t, size_t) -> Status { throw std::bad_alloc(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "out of memory");
}

TEST(Slots, NoMoreHoldersThanTurnsAndEveryoneGetsOne) {
  Slots slots(3);
  std::mutex mu;
  int holding = 0, most = 0, done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        Slots::Held turn(slots);
        {
          std::lock_guard lock(mu);
          most = std::max(most, ++holding);
        }
        std::this_thread::yield();
        // Declared after `turn`, so this lock is released first and the count drops before the
        // turn is given back. The other way round, a new holder could count itself in early and
        // `most` could reach 4.
        std::lock_guard lock(mu);
        --holding;
      }
      std::lock_guard lock(mu);
      done++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 12);
  // An upper bound only: the scheduler need not let three threads overlap.
  EXPECT_LE(most, 3);
}

// Failures kept from tasks that end out of order: the lowest task's wins,
// and only tasks above it are past changing the outcome.
TEST(FirstFailure, LowestTaskWinsWhateverTheOrder) {
  FirstFailure f;
  EXPECT_FALSE(f.Any());
  // With nothing recorded, Take() is a success.
  EXPECT_TRUE(f.Take());
  f.Record(7, Error("seven"));
  f.Record(9, Error("nine"));
  f.Record(3, Error("three"));
  f.Record(5, Error("five"));
  EXPECT_TRUE(f.Any());
  // The comparison is strict: task 3 holds the failure, so 3 isn't past it but 4 is.
  EXPECT_FALSE(f.Before(3));
  EXPECT_TRUE(f.Before(4));
  auto s = f.Take();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "three");
}

}  // namespace
}  // namespace base
