// Channel: many producers, one consumer, late messages dropped.
#include "core/channel.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Four senders push 1000 pairs each through their own copy of tx, and the drain comes after the
// joins, so all 4000 must already be queued.
TEST(CoreChannel, ManyProducersAllArriveInPerSenderOrder) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([tx = tx, t] {
            for (int i = 0; i < 1000; ++i) {
                tx.send({t, i});
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto all = rx.drain();
    ASSERT_EQ(all.size(), 4000u);
    std::vector<int> next(4, 0);
    // next[t] is the index still expected from sender t: after {2, 0} it is 1, so {2, 2} before
    // {2, 1} fails. Senders may interleave freely.
    for (auto [t, i] : all) {
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
    }
    EXPECT_TRUE(rx.drain().empty());
}

TEST(CoreChannel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    {
        // Moving rx into this scope destroys the receiver at its closing brace while tx lives on.
        Receiver<int> gone = std::move(rx);
    }
    EXPECT_FALSE(tx.send(2));
}

TEST(CoreChannel, DrainAtMost) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 30; ++i) {
        tx.send(i);
    }
    EXPECT_EQ(rx.drain_at_most(24).size(), 24u);
    // The first call took 0 to 23, so asking for 24 again returns the six left, 24 to 29.
    auto rest = rx.drain_at_most(24);
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_EQ(rest.front(), 24);
}

}  // namespace
}  // namespace korvane
