// The tile cache's state machine with a scripted loader and a fake texture store, and once end to end
// against a loopback tile server.
#include "tiles/tiles.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tile_fixtures.hpp"

namespace korvane::tiles {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// A loader whose calls are logged and which can hold chosen tiles until released; shared with the
// workers, so it outlives the cache.
struct Script {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::vector<TileId> calls;
    std::vector<TileId> cut;         // loads that ended because their stop was requested
    std::set<std::uint32_t> held;    // tiles with these x wait in the loader until released
    std::set<std::uint32_t> failed;  // tiles with these x are unavailable
    int repaints = 0;                // asked for by the workers
    int frame_requests = 0;          // asked for by the cache itself, on the test's thread
    std::thread::id ui = std::this_thread::get_id();

    void release(std::uint32_t x) {
        std::lock_guard lock(mutex);
        held.erase(x);
        cv.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex);
        held.clear();
        cv.notify_all();
    }
    // Waits until pred() holds under the lock; false at the deadline.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kDeadline, pred);
    }
    bool wait_calls(std::size_t n) {
        return wait_for([&] { return calls.size() >= n; });
    }
    bool wait_repaints(int n) {
        return wait_for([&] { return repaints >= n; });
    }
};

TileId tile(std::uint32_t x) {
    return TileId{10, x, 7};
}

// The cache under test: a scripted loader and fake textures; the script is released before the
// cache joins its workers.
struct Rig {
    explicit Rig(std::shared_ptr<Script> s, std::size_t texel_budget_bytes = kTexelBudgetBytes)
        : script(std::move(s)), tiles(config(script, textures, texel_budget_bytes)) {}
    ~Rig() { script->release_all(); }

    static TilesConfig config(const std::shared_ptr<Script>& script, test::FakeTextures& textures,
                              std::size_t texel_budget_bytes = kTexelBudgetBytes) {
        TilesConfig c;
        c.texel_budget_bytes = texel_budget_bytes;
        c.create_texture = textures.creator();
        c.release_texture = textures.releaser();
        c.repaint = [script] {
            std::lock_guard lock(script->mutex);
            ++(std::this_thread::get_id() == script->ui ? script->frame_requests : script->repaints);
            script->cv.notify_all();
        };
        c.load = [script](TileId id, std::stop_token stop) -> std::optional<Image> {
            std::unique_lock lock(script->mutex);
            script->calls.push_back(id);
            script->cv.notify_all();
            if (!script->cv.wait(lock, stop, [&] { return script->held.count(id.x) == 0; })) {
                script->cut.push_back(id);
                script->cv.notify_all();
                return std::nullopt;
            }
            if (script->failed.count(id.x) != 0) {
                return std::nullopt;
            }
            return Image{1, 1, {1, 2, 3, 255}};
        };
        return c;
    }

    std::shared_ptr<Script> script;
    test::FakeTextures textures;
    Tiles tiles;
};

std::vector<std::uint32_t> xs(const std::vector<TileId>& ids) {
    std::vector<std::uint32_t> out;
    for (TileId id : ids) {
        out.push_back(id.x);
    }
    return out;
}

// Both workers busy on tiles 901 and 902, held until released.
void occupy_workers(Rig& rig) {
    {
        std::lock_guard lock(rig.script->mutex);
        rig.script->held = {901, 902};
    }
    rig.tiles.get(tile(901));
    rig.tiles.get(tile(902));
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_calls(2));
}

TEST(TilesCache, StaleRequestsAreCancelledAndAskedAgainInTheSameFrame) {
    Rig rig(std::make_shared<Script>());
    occupy_workers(rig);
    EXPECT_FALSE(rig.tiles.get(tile(1)));
    EXPECT_FALSE(rig.tiles.get(tile(2)));
    EXPECT_FALSE(rig.tiles.get(tile(2)));  // already pending: not queued twice
    EXPECT_EQ(rig.tiles.pending_count(), 4u);

    rig.tiles.begin_frame(1.0);
    EXPECT_EQ(rig.tiles.slot(tile(1)), nullptr);
    EXPECT_EQ(rig.tiles.slot(tile(2)), nullptr);
    EXPECT_EQ(rig.tiles.pending_count(), 2u);  // the two with a worker stay
    EXPECT_FALSE(rig.tiles.get(tile(2)));      // still visible: asked again this frame
    EXPECT_EQ(rig.tiles.pending_count(), 3u);

    rig.script->release_all();
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(3));
    rig.tiles.begin_frame(2.0);
    EXPECT_TRUE(rig.tiles.get(tile(901)));
    EXPECT_TRUE(rig.tiles.get(tile(902)));
    EXPECT_TRUE(rig.tiles.get(tile(2)));
    EXPECT_EQ(rig.tiles.pending_count(), 0u);
    std::lock_guard lock(rig.script->mutex);
    auto called = xs(rig.script->calls);
    std::sort(called.begin(), called.end());
    EXPECT_EQ(called, (std::vector<std::uint32_t>{2, 901, 902}));  // tile 1 scrolled away: never fetched
}

TEST(TilesCache, LastRequestOfAFrameIsServedFirst) {
    Rig rig(std::make_shared<Script>());
    occupy_workers(rig);
    for (std::uint32_t x : {1u, 2u, 3u, 4u}) {
        rig.tiles.get(tile(x));
    }
    rig.script->release(901);  // one worker free, the other still held
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_calls(6));
    std::lock_guard lock(rig.script->mutex);
    auto called = xs(rig.script->calls);
    std::sort(called.begin(), called.begin() + 2);  // the two held ones start in either order
    EXPECT_EQ(called, (std::vector<std::uint32_t>{901, 902, 4, 3, 2, 1}));
}

// A worker stuck on a tile the map no longer shows is freed for the tiles it does show; the tile is
// forgotten rather than failed, so it is fetched again at once if it comes back into view.
TEST(TilesCache, ALoadTheLatestFrameDidNotAskForIsCutShort) {
    Rig rig(std::make_shared<Script>());
    occupy_workers(rig);  // requested at frame 0
    rig.tiles.begin_frame(1.0);
    EXPECT_FALSE(rig.tiles.get(tile(901)));  // frame 1 shows 901 only
    rig.tiles.begin_frame(2.0);              // 902, unasked by frame 1, is cut
    ASSERT_TRUE(rig.script->wait_for([&] { return rig.script->cut.size() == 1; }));
    EXPECT_EQ(xs(rig.script->cut), std::vector<std::uint32_t>{902});
    EXPECT_FALSE(rig.tiles.get(tile(901)));
    EXPECT_FALSE(rig.tiles.get(tile(3)));
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(2));  // the cut result, then tile 3 on the freed worker
    rig.tiles.begin_frame(3.0);
    EXPECT_EQ(rig.tiles.slot(tile(902)), nullptr);
    EXPECT_FALSE(rig.tiles.last_failed());
    EXPECT_TRUE(rig.tiles.get(tile(3)));
    ASSERT_NE(rig.tiles.slot(tile(901)), nullptr);  // still asked for: its load goes on
    EXPECT_TRUE(std::holds_alternative<Slot::Pending>(rig.tiles.slot(tile(901))->state));
    EXPECT_FALSE(rig.tiles.get(tile(902)));  // back in view: asked anew
    EXPECT_EQ(rig.tiles.pending_count(), 2u);
}

// After an idle spell the workers wait; a frame's requests wake them once, after the last (nearest)
// request, which is served first.
TEST(TilesCache, IdleWorkersStartWithTheNearestTileOfAFrame) {
    auto script = std::make_shared<Script>();
    // Every tile waits in the loader until released, so each worker holds the first tile it took and
    // the calls are recorded in the order the tiles were taken.
    script->held = {1, 2, 3, 4};
    Rig rig(script);
    for (std::uint32_t x : {1u, 2u, 3u, 4u}) {
        rig.tiles.get(tile(x));
    }
    {
        std::lock_guard lock(script->mutex);
        EXPECT_TRUE(script->calls.empty());  // nobody woken before the frame's last request
    }
    rig.tiles.wake_workers();
    // The two workers take the two nearest tiles first, in whichever order they get there.
    ASSERT_TRUE(script->wait_calls(2));
    {
        std::lock_guard lock(script->mutex);
        auto first = xs(script->calls);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<std::uint32_t>{3, 4}));
    }
    script->release_all();
    ASSERT_TRUE(script->wait_calls(4));
    std::lock_guard lock(script->mutex);
    auto then = xs(script->calls);
    std::sort(then.begin() + 2, then.end());
    EXPECT_EQ(std::vector<std::uint32_t>(then.begin() + 2, then.end()), (std::vector<std::uint32_t>{1, 2}));
}

TEST(TilesCache, FailedTileIsRetriedOnlyAfterMoreThanTwentySeconds) {
    auto script = std::make_shared<Script>();
    script->failed = {5};
    Rig rig(script);
    rig.tiles.get(tile(5));
    rig.tiles.wake_workers();
    ASSERT_TRUE(script->wait_repaints(1));
    rig.tiles.begin_frame(100.0);
    ASSERT_NE(rig.tiles.slot(tile(5)), nullptr);
    EXPECT_TRUE(std::holds_alternative<Slot::Failed>(rig.tiles.slot(tile(5))->state));
    EXPECT_TRUE(rig.tiles.last_failed());

    struct Case {
        double now;
        bool asked_again;
    };
    constexpr Case kCases[] = {{100.5, false}, {119.999, false}, {120.0, false}, {120.001, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.now);
        rig.tiles.begin_frame(c.now);
        EXPECT_FALSE(rig.tiles.get(tile(5)));
        EXPECT_EQ(rig.tiles.pending_count(), c.asked_again ? 1u : 0u);
    }
    rig.tiles.wake_workers();
    ASSERT_TRUE(script->wait_calls(2));
}

TEST(TilesCache, AtMostTwentyFourResultsAFrame) {
    Rig rig(std::make_shared<Script>());
    for (std::uint32_t x = 0; x < 30; ++x) {
        rig.tiles.get(tile(x));
    }
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(30));  // every result sent
    EXPECT_EQ(rig.tiles.waiting_results(), 30u);

    rig.tiles.begin_frame(1.0);
    EXPECT_EQ(rig.tiles.loaded_count(), 24u);
    EXPECT_EQ(rig.textures.names.size(), 24u);
    EXPECT_EQ(rig.tiles.pending_count(), 6u);
    {
        std::lock_guard lock(rig.script->mutex);
        EXPECT_EQ(rig.script->frame_requests, 1);  // another frame asked for at once
    }
    rig.tiles.begin_frame(1.1);
    EXPECT_EQ(rig.tiles.loaded_count(), 30u);
    EXPECT_EQ(rig.tiles.pending_count(), 0u);
    std::lock_guard lock(rig.script->mutex);
    EXPECT_EQ(rig.script->frame_requests, 1);  // 6 taken: no extra frame
}

TEST(TilesCache, TexturesAreNamedAndSizedFromTheTile) {
    Rig rig(std::make_shared<Script>());
    rig.tiles.get(TileId{3, 5, 6});
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(1));
    rig.tiles.begin_frame(1.0);
    ASSERT_EQ(rig.textures.names, std::vector<std::string>{"tile-3-5-6"});
    EXPECT_EQ(rig.textures.sizes[0], (std::array<int, 2>{1, 1}));
    auto id = rig.tiles.get(TileId{3, 5, 6});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, *rig.textures.live.begin());
    EXPECT_EQ(rig.tiles.peek(TileId{3, 5, 6}), id);
}

// Loads n tiles (x = 0 .. n-1) requested in one frame, taking the results over as many frames as needed.
void load_all(Rig& rig, std::uint32_t n, double& now) {
    for (std::uint32_t x = 0; x < n; ++x) {
        rig.tiles.get(tile(x));
    }
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(static_cast<int>(n)));
    while (rig.tiles.loaded_count() < n) {
        now += 0.016;
        rig.tiles.begin_frame(now);
    }
}

TEST(TilesCache, NothingIsEvictedBeforeFrameSixtyOne) {
    Rig rig(std::make_shared<Script>());
    double now = 0.0;
    load_all(rig, 501, now);
    while (rig.tiles.frame() < 50) {
        rig.tiles.begin_frame(now += 0.016);
    }
    EXPECT_EQ(rig.tiles.loaded_count(), 501u);  // threshold 50 - 60: below 0
    EXPECT_TRUE(rig.textures.released.empty());
    while (rig.tiles.frame() < 61) {
        rig.tiles.begin_frame(now += 0.016);
    }
    EXPECT_EQ(rig.tiles.loaded_count(), 501u);  // threshold 1: the first batch was used at frame 1
    rig.tiles.begin_frame(now += 0.016);        // frame 62, threshold 2
    EXPECT_EQ(rig.tiles.loaded_count(), 501u - 24u);
    EXPECT_EQ(rig.textures.released.size(), 24u);
}

TEST(TilesCache, IdleTexturesGoOnlyAboveFiveHundred) {
    Rig rig(std::make_shared<Script>());
    double now = 0.0;
    load_all(rig, 500, now);
    // Tiles 0-9 are last used at frame 100, tile 10 at frame 140, the others every frame.
    while (rig.tiles.frame() < 199) {
        rig.tiles.begin_frame(now += 0.016);
        const std::uint64_t f = rig.tiles.frame();
        for (std::uint32_t x = 0; x < 500; ++x) {
            if ((x < 10 && f > 100) || (x == 10 && f > 140)) {
                continue;
            }
            ASSERT_TRUE(x % 2 == 0 ? rig.tiles.peek(tile(x)) : rig.tiles.get(tile(x)));
        }
    }
    EXPECT_EQ(rig.tiles.loaded_count(), 500u);  // 500 is not above the limit: idle ones stay
    EXPECT_TRUE(rig.textures.released.empty());

    std::vector<TextureId> ten;
    for (std::uint32_t x = 0; x < 10; ++x) {
        ten.push_back(std::get<Slot::Loaded>(rig.tiles.slot(tile(x))->state).texture.id());
    }
    rig.tiles.get(tile(777));  // the 501st, taken at frame 200
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(501));
    rig.tiles.begin_frame(now += 0.016);
    ASSERT_EQ(rig.tiles.frame(), 200u);
    EXPECT_EQ(rig.tiles.loaded_count(), 491u);
    std::sort(rig.textures.released.begin(), rig.textures.released.end());
    std::sort(ten.begin(), ten.end());
    EXPECT_EQ(rig.textures.released, ten);  // 100 < 140
    EXPECT_TRUE(rig.tiles.peek(tile(10)));  // used at 140: not below 140
    EXPECT_TRUE(rig.tiles.peek(tile(777)));
    for (std::uint32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(rig.tiles.slot(tile(x)), nullptr);
    }
}

// The scripted tiles are 1 x 1 (4 bytes): a budget of 40 bytes holds ten.
TEST(TilesCache, OverTheTexelBudgetTheLeastRecentlyUsedUndrawnGoFirst) {
    EXPECT_EQ(TilesConfig{}.texel_budget_bytes, 256'000'000u);
    Rig rig(std::make_shared<Script>(), 40);
    double now = 0.0;
    load_all(rig, 10, now);
    ASSERT_EQ(rig.tiles.frame(), 1u);
    std::vector<TextureId> textures;
    for (std::uint32_t x = 0; x < 10; ++x) {
        textures.push_back(std::get<Slot::Loaded>(rig.tiles.slot(tile(x))->state).texture.id());
    }
    // Frames 2 to 4 draw one tile fewer each time: tile 0 was last drawn at frame 1, 1 at 2, 2 at 3.
    for (std::uint32_t first = 1; first <= 3; ++first) {
        rig.tiles.begin_frame(now += 0.016);
        for (std::uint32_t x = first; x < 10; ++x) {
            ASSERT_TRUE(x % 2 == 0 ? rig.tiles.peek(tile(x)) : rig.tiles.get(tile(x)));
        }
    }
    EXPECT_EQ(rig.tiles.loaded_bytes(), 40u);
    EXPECT_TRUE(rig.textures.released.empty());  // at the budget, not over it
    for (std::uint32_t x = 10; x < 14; ++x) {
        rig.tiles.get(tile(x));
    }
    rig.tiles.wake_workers();
    ASSERT_TRUE(rig.script->wait_repaints(14));
    rig.tiles.begin_frame(now += 0.016);  // frame 5: the four new ones arrive
    ASSERT_EQ(rig.tiles.loaded_count(), 11u);
    // Only the three not drawn at frame 4 could go, oldest first; what frame 4 drew stays over budget.
    EXPECT_EQ(rig.textures.released, (std::vector<TextureId>{textures[0], textures[1], textures[2]}));
    EXPECT_EQ(rig.tiles.loaded_bytes(), 44u);
    for (std::uint32_t x = 4; x < 14; ++x) {
        ASSERT_TRUE(rig.tiles.get(tile(x)));
    }
    rig.tiles.begin_frame(now += 0.016);  // frame 6: tile 3 was not drawn at frame 5
    EXPECT_EQ(rig.textures.released.back(), textures[3]);
    EXPECT_EQ(rig.tiles.slot(tile(3)), nullptr);
    EXPECT_EQ(rig.tiles.loaded_bytes(), 40u);
}

TEST(TilesCache, PeekNeverRequests) {
    Rig rig(std::make_shared<Script>());
    EXPECT_FALSE(rig.tiles.peek(tile(1)));
    EXPECT_EQ(rig.tiles.slot(tile(1)), nullptr);
    EXPECT_EQ(rig.tiles.pending_count(), 0u);
}

TEST(TilesCache, ReplacedAndDestroyedTexturesAreReleased) {
    auto script = std::make_shared<Script>();
    test::FakeTextures textures;
    std::optional<Tiles> tiles;
    tiles.emplace(Rig::config(script, textures));
    tiles->get(tile(1));
    tiles->get(tile(2));
    tiles->wake_workers();
    ASSERT_TRUE(script->wait_repaints(2));
    tiles->begin_frame(1.0);
    ASSERT_EQ(tiles->loaded_count(), 2u);
    auto first = tiles->get(tile(1));
    ASSERT_TRUE(first);
    tiles->request(tile(1));  // a reload replaces the loaded slot
    EXPECT_EQ(textures.released, std::vector<TextureId>{*first});
    EXPECT_EQ(textures.live.size(), 1u);
    tiles->wake_workers();
    ASSERT_TRUE(script->wait_repaints(3));
    tiles->begin_frame(2.0);
    EXPECT_EQ(textures.live.size(), 2u);
    tiles.reset();
    EXPECT_TRUE(textures.live.empty());  // everything released with the cache
    EXPECT_EQ(textures.released.size(), 3u);
}

TEST(TilesCache, SuccessClearsLastFailed) {
    auto script = std::make_shared<Script>();
    script->failed = {1, 2};
    Rig rig(script);
    EXPECT_FALSE(rig.tiles.last_failed());
    rig.tiles.get(tile(1));
    rig.tiles.get(tile(2));
    rig.tiles.wake_workers();
    ASSERT_TRUE(script->wait_repaints(2));
    rig.tiles.begin_frame(1.0);
    EXPECT_TRUE(rig.tiles.last_failed());
    rig.tiles.get(tile(3));
    rig.tiles.wake_workers();
    ASSERT_TRUE(script->wait_repaints(3));
    rig.tiles.begin_frame(2.0);
    EXPECT_FALSE(rig.tiles.last_failed());
    EXPECT_TRUE(rig.tiles.get(tile(3)));
    EXPECT_FALSE(rig.tiles.get(tile(1)));  // still failed, not retried yet
    EXPECT_EQ(rig.tiles.pending_count(), 0u);
}

TEST(TilesCache, EndToEndWithALoopbackTileServer) {
    const std::string png = test::png_bytes(256, 256, {0, 128, 0, 255});
    test::HttpServer server([&png](httplib::Server& s) {
        s.Get("/2/1/1.png",
              [&png](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
        s.Get("/2/3/3.png", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    });
    test::TempDir dir;
    test::FakeTextures textures;
    auto repaints = std::make_shared<Script>();
    TilesConfig config;
    config.create_texture = textures.creator();
    config.release_texture = textures.releaser();
    config.repaint = [repaints] {
        std::lock_guard lock(repaints->mutex);
        ++(std::this_thread::get_id() == repaints->ui ? repaints->frame_requests : repaints->repaints);
        repaints->cv.notify_all();
    };
    config.source = Source{dir.path(), server.url("/{z}/{x}/{y}.png")};
    Tiles tiles(std::move(config));

    tiles.get({2, 3, 3});
    tiles.wake_workers();
    ASSERT_TRUE(repaints->wait_repaints(1));
    tiles.begin_frame(1.0);
    EXPECT_TRUE(tiles.last_failed());
    tiles.get({2, 1, 1});
    tiles.wake_workers();
    ASSERT_TRUE(repaints->wait_repaints(2));
    tiles.begin_frame(2.0);
    EXPECT_FALSE(tiles.last_failed());
    EXPECT_TRUE(tiles.get({2, 1, 1}));
    ASSERT_EQ(textures.names, std::vector<std::string>{"tile-2-1-1"});
    EXPECT_EQ(textures.sizes[0], (std::array<int, 2>{256, 256}));
    EXPECT_EQ(test::read_file(dir / "tiles-osm/2/1/1.png"), png);
    EXPECT_FALSE(std::filesystem::exists(dir / "tiles-osm/2/3/3.png"));
}

TEST(TilesCache, DestructionCutsAStalledDownloadShort) {
    auto seen = std::make_shared<Script>();
    std::atomic<bool> finished{false};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get(R"(/\d+/\d+/\d+\.png)", [&](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(seen->mutex);
                seen->calls.push_back({});
            }
            seen->cv.notify_all();
            res.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
                if (finished.load()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the trickle, not a wait
                return sink.write("x", 1);
            });
        });
    });
    test::TempDir dir;
    test::FakeTextures textures;
    std::chrono::steady_clock::time_point asked;
    {
        TilesConfig config;
        config.create_texture = textures.creator();
        config.release_texture = textures.releaser();
        config.source = Source{dir.path(), server.url("/{z}/{x}/{y}.png")};
        Tiles tiles(std::move(config));
        tiles.get({4, 1, 1});
        tiles.wake_workers();
        ASSERT_TRUE(seen->wait_calls(1));
        asked = std::chrono::steady_clock::now();
    }  // joins the worker, which would otherwise trickle on for the client's 60 s
    finished = true;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_TRUE(textures.names.empty());
}

}  // namespace
}  // namespace korvane::tiles
