// Worker threads: how many the process may use, and running work on them.
#include "core/parallel.hpp"

#include <atomic>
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

}  // namespace
}  // namespace korvane::core
