// Tests of the window handle's request bookkeeping (no window is opened).
#include "app/shell.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

TEST(AppShellHandle, RequestsFromManyThreadsWakeTheLoop) {
    ShellHandle handle;
    std::atomic<int> wakes{0};
    handle.set_waker([&] { wakes.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([copy = handle] { copy.request_repaint(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wakes.load(), 8);
    auto r = handle.take();
    EXPECT_TRUE(r.repaint);
    EXPECT_FALSE(handle.take().repaint);
    handle.set_waker({});
}

// The frame loop's own thread reads its requests before waiting: they must not post a wake-up, or a
// map that asks for the next frame while it animates would never let the wait pace it.
TEST(AppShellHandle, RequestsOfTheFrameLoopThreadDoNotWakeIt) {
    ShellHandle handle;
    std::atomic<int> wakes{0};
    handle.set_waker([&] { wakes.fetch_add(1); }, std::this_thread::get_id());
    handle.request_repaint();
    handle.send_close();
    EXPECT_EQ(wakes.load(), 0);
    EXPECT_TRUE(handle.next_repaint().has_value());
    std::thread worker([copy = handle] {
        copy.request_repaint();
        copy.send_screenshot([](int, int, std::vector<std::uint8_t>) {});
    });
    worker.join();
    EXPECT_EQ(wakes.load(), 2);
    handle.set_waker({});
}

TEST(AppShellHandle, EarliestDelayWins) {
    ShellHandle handle;
    EXPECT_FALSE(handle.next_repaint().has_value());
    auto before = ShellHandle::Clock::now();
    handle.request_repaint_after(0.5);
    handle.request_repaint_after(0.05);
    handle.request_repaint_after(2.0);
    auto at = handle.next_repaint();
    ASSERT_TRUE(at.has_value());
    EXPECT_LT(*at - before, std::chrono::milliseconds(400));
    EXPECT_GE(*at - before, std::chrono::milliseconds(50));
    auto r = handle.take_repaints();
    EXPECT_TRUE(r.repaint_at.has_value());
    EXPECT_FALSE(handle.next_repaint().has_value());
}

TEST(AppShellHandle, CommandsAreKeptApartFromRepaints) {
    ShellHandle handle;
    int shots = 0;
    handle.send_screenshot([&](int, int, std::vector<std::uint8_t>) { ++shots; });
    handle.send_close();
    handle.request_repaint();
    (void)handle.take_repaints();
    auto c = handle.take_commands();
    EXPECT_TRUE(c.close);
    ASSERT_EQ(c.screenshots.size(), 1u);
    c.screenshots[0](1, 1, {});
    EXPECT_EQ(shots, 1);
    EXPECT_FALSE(handle.take_commands().close);
}

}  // namespace
}  // namespace korvane::app
