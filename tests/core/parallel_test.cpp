// Worker threads: how many the process may use, and running work on them.
#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

namespace korvane::core {
namespace {

TEST(CoreParallel, UsableCpusFollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    // The mask is per thread: narrowed on a thread of its own, the test process keeps its CPUs.
    unsigned seen = 0;
    std::thread probe([first, &seen] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            seen = usable_cpus();
        }
    });
    probe.join();
    EXPECT_EQ(seen, 1u);
}

TEST(CoreParallel, RunWorkersRunsEachIndexOnce) {
    for (std::size_t count : {0u, 1u, 2u, 5u, 33u}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        run_workers(count, [&runs](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
        }
    }
}

TEST(CoreParallel, RunWorkersRethrowsAfterAllHaveEnded) {
    for (std::size_t thrower : {0u, 3u}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> finished{0};
        EXPECT_THROW(run_workers(6,
                                 [&finished, thrower](std::size_t i) {
                                     if (i == thrower) {
                                         throw std::runtime_error("worker");
                                     }
                                     finished.fetch_add(1);
                                 }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 5);
    }
}

// A team runs step after step on the same threads, each index once a step, more indexes than threads
// included; a step that throws rethrows once all its work has ended, and the team goes on.
TEST(CoreParallel, TeamRunsStepAfterStepOnKeptThreads) {
    Team team(4);
    std::vector<std::thread::id> seen;
    std::mutex guard;
    for (int step = 0; step < 50; ++step) {
        for (std::size_t count : {0u, 1u, 3u, 4u, 9u}) {
            SCOPED_TRACE(count);
            std::vector<std::atomic<int>> runs(count);
            team.run(count, [&](std::size_t i) {
                runs[i].fetch_add(1);
                std::lock_guard<std::mutex> hold(guard);
                if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end()) {
                    seen.push_back(std::this_thread::get_id());
                }
            });
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i].load(), 1) << i;
            }
        }
    }
    EXPECT_LE(seen.size(), 4u);  // the calling thread and three kept ones, never more
    std::atomic<int> finished{0};
    EXPECT_THROW(team.run(4,
                          [&finished](std::size_t i) {
                              if (i == 2) {
                                  throw std::runtime_error("worker");
                              }
                              finished.fetch_add(1);
                          }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
    std::atomic<int> after{0};
    team.run(4, [&after](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 4);
}

}  // namespace
}  // namespace korvane::core
