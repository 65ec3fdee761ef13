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

TEST(CoreParallel, RousedThreadsTakeTheNextPiecesAndSpinningJoinsSeeTheirWork) {
    // Two idle threads to rouse: those these pieces leave, each waiting for the other to have started.
    std::set<std::thread::id> idle;
    {
        std::latch both_in(2);
        std::mutex guard;
        std::vector<PooledThread> pieces;
        for (int i = 0; i < 2; ++i) {
            pieces.emplace_back([&] {
                both_in.arrive_and_wait();
                std::lock_guard<std::mutex> hold(guard);
                idle.insert(std::this_thread::get_id());
            });
        }
    }
    ASSERT_EQ(idle.size(), 2u);

    struct Case {
        std::size_t roused;                     // threads roused
        std::chrono::microseconds rouse;        // how long they wait without sleeping
        std::chrono::milliseconds given_after;  // when the pieces come
        std::chrono::milliseconds lasts;        // how long each piece takes
        std::chrono::microseconds join_spin;    // how long the joins wait without sleeping
    };
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const Case cases[] = {
        {2, microseconds(20000), milliseconds(0), milliseconds(0), microseconds(20000)},
        // More roused than are idle, and the second piece finds its thread asleep again.
        {5, microseconds(20000), milliseconds(0), milliseconds(0), microseconds(0)},
        {1, microseconds(20000), milliseconds(0), milliseconds(0), microseconds(0)},
        // The rousing ends before the pieces come: the threads have gone back to sleep, and are woken.
        {2, microseconds(1), milliseconds(5), milliseconds(0), microseconds(0)},
        // The pieces outlast the joins' spin: the joins then sleep until they end.
        {2, microseconds(20000), milliseconds(0), milliseconds(20), microseconds(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roused);
        rouse_idle_threads(c.roused, c.rouse);
        rouse_idle_threads(c.roused, c.rouse);  // twice: still one piece per thread
        std::this_thread::sleep_for(c.given_after);
        std::thread::id ran_on[2];
        std::vector<int> written[2] = {std::vector<int>(64, 0), std::vector<int>(64, 0)};
        {
            // Each piece waits for the other to have started: they run on the two threads at once.
            std::latch both_in(2);
            std::vector<PooledThread> pieces;
            for (int k = 0; k < 2; ++k) {
                pieces.emplace_back([&c, &ran_on, &written, &both_in, k] {
                    both_in.arrive_and_wait();
                    std::this_thread::sleep_for(c.lasts);
                    ran_on[k] = std::this_thread::get_id();
                    for (std::size_t i = 0; i < written[k].size(); ++i) {
                        written[k][i] = static_cast<int>(i) + k;  // plain writes, seen once joined
                    }
                });
            }
            for (PooledThread& piece : pieces) {
                piece.join(c.join_spin);
                EXPECT_FALSE(piece.joinable());
            }
        }
        EXPECT_NE(ran_on[0], ran_on[1]);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(idle.contains(ran_on[k]));
            for (std::size_t i = 0; i < written[k].size(); ++i) {
                ASSERT_EQ(written[k][i], static_cast<int>(i) + k);
            }
        }
    }
    rouse_idle_threads(0, microseconds(20000));  // nothing to rouse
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
