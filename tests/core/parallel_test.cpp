// Worker threads: how many the process may use, and running work on them.
#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(CoreParallel, RousedThreadsTakeTheNextPieceAndSpinningJoinsSeeItsWork) {
    // An idle thread to rouse: the one this piece leaves.
    std::thread::id idle;
    PooledThread([&idle] { idle = std::this_thread::get_id(); }).join();

    struct Case {
        std::chrono::microseconds rouse;        // how long the roused thread waits without sleeping
        std::chrono::milliseconds given_after;  // when the piece comes
        std::chrono::milliseconds lasts;        // how long the piece takes
        std::chrono::microseconds join_spin;    // how long the join waits without sleeping
    };
    const Case cases[] = {
        {std::chrono::microseconds(20000), std::chrono::milliseconds(0), std::chrono::milliseconds(0),
         std::chrono::microseconds(20000)},
        // The rousing ends before the piece comes: the thread has gone back to sleep, and is woken.
        {std::chrono::microseconds(1), std::chrono::milliseconds(5), std::chrono::milliseconds(0),
         std::chrono::microseconds(0)},
        // The piece outlasts the join's spin: the join then sleeps until it ends.
        {std::chrono::microseconds(20000), std::chrono::milliseconds(0), std::chrono::milliseconds(20),
         std::chrono::microseconds(100)},
    };
    for (const Case& c : cases) {
        rouse_idle_thread(c.rouse);
        rouse_idle_thread(c.rouse);  // twice: still one thread, still one piece each
        std::this_thread::sleep_for(c.given_after);
        std::thread::id ran_on;
        std::vector<int> written(64, 0);
        PooledThread t([&] {
            std::this_thread::sleep_for(c.lasts);
            ran_on = std::this_thread::get_id();
            for (std::size_t i = 0; i < written.size(); ++i) {
                written[i] = static_cast<int>(i) + 1;  // plain writes, seen once joined
            }
        });
        t.join(c.join_spin);
        EXPECT_FALSE(t.joinable());
        EXPECT_EQ(ran_on, idle) << "roused for " << c.rouse.count() << " us";
        for (std::size_t i = 0; i < written.size(); ++i) {
            ASSERT_EQ(written[i], static_cast<int>(i) + 1);
        }
    }
}

}  // namespace
}  // namespace korvane::core

namespace korvane::core {
namespace {

// Pooled work runs at once, each piece on a thread of its own however many are under way, is joined
// with what it did in view, and later work is run on the threads earlier work left idle.
TEST(CoreParallel, PooledThreadsRunAtOnceAndAreReused) {
    // More pieces at once than threads are kept idle: each waits for all the others to have started,
    // which only threads of their own can do.
    constexpr int kAtOnce = 40;
    std::latch all_in(kAtOnce);
    std::atomic<int> ran{0};
    {
        std::vector<PooledThread> pieces;
        for (int i = 0; i < kAtOnce; ++i) {
            pieces.emplace_back([&all_in, &ran] {
                all_in.arrive_and_wait();
                ran.fetch_add(1);
            });
        }
    }
    EXPECT_EQ(ran.load(), kAtOnce);

    // One after the other: a handful of threads at most serve them all.
    std::set<std::thread::id> seen;
    std::vector<int> results(50, 0);
    for (int i = 0; i < 50; ++i) {
        std::thread::id id;
        PooledThread t([&id, &results, i] {
            id = std::this_thread::get_id();
            results[static_cast<std::size_t>(i)] = i * i;  // plain writes, seen once joined
        });
        t.join();
        EXPECT_FALSE(t.joinable());
        EXPECT_NE(id, std::this_thread::get_id());
        seen.insert(id);
        EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
    }
    EXPECT_LE(seen.size(), 2u);

#if !defined(__SANITIZE_THREAD__)  // the thread checker lets no thread start after such a fork
    // A forked child has none of those threads: its pooled work runs on threads of its own.
    const pid_t child = ::fork();
    if (child == 0) {
        std::atomic<int> in_child{0};
        {
            PooledThread a([&in_child] { in_child.fetch_add(1); });
            PooledThread b([&in_child] { in_child.fetch_add(1); });
        }
        ::_exit(in_child.load() == 2 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

    // A handle given a new piece waits for its earlier one first; what a piece holds goes before it is
    // joined.
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> first_done{false};
    PooledThread t([&first_done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first_done.store(true);
    });
    t = PooledThread([keep = std::move(held)] { EXPECT_EQ(*keep, 7); });
    EXPECT_TRUE(first_done.load());
    t.join();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace korvane::core
