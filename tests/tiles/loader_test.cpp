// Loading one tile from the disk cache and a loopback tile server.
#include "tiles/loader.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "net/cache.hpp"
#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tile_fixtures.hpp"

namespace korvane::tiles {
namespace {

constexpr test::Rgba kCachedColour = {200, 10, 10, 255};
constexpr test::Rgba kServerColour = {10, 10, 200, 255};

// A tile server on loopback answering every /z/x/y.png with one blue 4 x 4 PNG, counting requests.
class TileServer {
public:
    TileServer()
        : server_([this](httplib::Server& s) {
              // Only numbers match, so a URL with a placeholder left in it would get no tile and
              // would not be counted.
              s.Get(R"(/(\d+)/(\d+)/(\d+)\.png)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        ++requests;
                        {
                            // Handlers run on the server's threads while the test reads from its
                            // own, so the text needs the lock that user_agent() takes too; the
                            // counter is atomic instead.
                            std::lock_guard lock(mutex_);
                            user_agent_ = req.get_header_value("User-Agent");
                        }
                        res.set_content(body, "image/png");
                    });
          }) {}

    std::string url_template() const { return server_.url("/{z}/{x}/{y}.png"); }
    std::string user_agent() const {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

    const std::string body = test::png_bytes(4, 4, kServerColour);
    std::atomic<int> requests{0};

private:
    mutable std::mutex mutex_;
    std::string user_agent_;
    // Declared last, so it is built after the members its handler uses and destroyed before them:
    // its destructor joins the listening thread while the body, counter and mutex still exist.
    test::HttpServer server_;
};

// A URL template on a loopback port where nothing listens any more.
std::string dead_url_template() {
    test::HttpServer gone([](httplib::Server&) {});
    // The text is made while the server still has its port; the destructor of gone then stops it
    // on return.
    return gone.url("/{z}/{x}/{y}.png");
}

void set_age_days(const std::filesystem::path& path, double days) {
    // Counting in double keeps fractions of a day: 29.99 days are 2,591,136 seconds, 864 short of
    // 30 days.
    auto when = std::filesystem::file_time_type::clock::now() -
                std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                    std::chrono::duration<double>(days * 86400.0));
    std::filesystem::last_write_time(path, when);
}

std::optional<test::Rgba> first_pixel(const std::optional<Image>& image) {
    // An absent image or one without a whole pixel gives nothing, which equals no colour, so the
    // comparison fails instead of reading out of bounds.
    if (!image || image->rgba.size() < 4) {
        return std::nullopt;
    }
    return test::Rgba{image->rgba[0], image->rgba[1], image->rgba[2], image->rgba[3]};
}

TEST(TilesLoader, UrlTemplateFilling) {
    struct Case {
        const char* tmpl;
        TileId id;
        const char* want;
    };
    // Placeholders may come in another order or more than once. Unknown names, a capital Z and an
    // unclosed brace stay as they are. 524287 is 2^19 - 1, the last column at zoom 19.
    const Case cases[] = {
        {"https://tile.openstreetmap.org/{z}/{x}/{y}.png",
         {3, 4, 5},
         "https://tile.openstreetmap.org/3/4/5.png"},
        {"http://h/{z}/{x}/{y}.png", {19, 524287, 0}, "http://h/19/524287/0.png"},
        {"http://h/{y}-{x}-{z}/{z}", {1, 2, 3}, "http://h/3-2-1/1"},
        {"http://h/{s}/{Z}/{z}", {7, 0, 0}, "http://h/{s}/{Z}/7"},
        {"http://h/{z", {7, 0, 0}, "http://h/{z"},
        {"", {1, 1, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(tile_url(c.tmpl, c.id), c.want);
    }
}

TEST(TilesLoader, CacheFilePath) {
    EXPECT_EQ(tile_path("/c/Korvane", {12, 2074, 1409}),
              std::filesystem::path("/c/Korvane/tiles-osm/12/2074/1409.png"));
    EXPECT_EQ(tile_path("/c", {0, 0, 0}), std::filesystem::path("/c/tiles-osm/0/0/0.png"));
}

TEST(TilesLoader, UrlTemplateFromTheEnvironment) {
    const char* before = std::getenv("KVN_TILE_URL");
    // Copied at once, because the setenv calls below may overwrite or move the text that getenv
    // points to.
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("KVN_TILE_URL", "http://127.0.0.1:9/{z}/{x}/{y}.png", 1);
    EXPECT_EQ(tile_url_template(), "http://127.0.0.1:9/{z}/{x}/{y}.png");
    ::setenv("KVN_TILE_URL", "", 1);
    // A variable that is set but empty counts as not set.
    EXPECT_EQ(tile_url_template(), KVN_TILE_URL_DEFAULT_FOR_TESTS);
    ::unsetenv("KVN_TILE_URL");
    EXPECT_EQ(tile_url_template(), KVN_TILE_URL_DEFAULT_FOR_TESTS);
    // Tests in the same process share the environment. If the variable was absent at the start,
    // the unsetenv above has already restored that.
    if (saved) {
        ::setenv("KVN_TILE_URL", saved->c_str(), 1);
    }
}

// What a cached copy of each age gives, with the tile server up and with nothing listening.
TEST(TilesLoader, DiskCacheAgeAndServer) {
    enum class Cached { None, Good, Corrupt };
    enum class Want { Cached, Server, Nothing };
    struct Case {
        const char* what;
        Cached cached;
        double age_days;
        bool server_up;
        Want want;
        int requests;
    };
    // The change comes between 29.99 and 31 days. A younger good copy is used without a request;
    // an older one makes the loader ask the server, and still serves when nothing answers. A
    // corrupt copy counts as no copy at any age. Offline rows expect 0 requests because their URL
    // does not lead to the counting server.
    const Case cases[] = {
        {"29 days, server up", Cached::Good, 29, true, Want::Cached, 0},
        {"29 days, offline", Cached::Good, 29, false, Want::Cached, 0},
        {"29.99 days, server up", Cached::Good, 29.99, true, Want::Cached, 0},
        {"31 days, server up", Cached::Good, 31, true, Want::Server, 1},
        {"31 days, offline", Cached::Good, 31, false, Want::Cached, 0},
        {"400 days, offline", Cached::Good, 400, false, Want::Cached, 0},
        {"none, server up", Cached::None, 0, true, Want::Server, 1},
        {"none, offline", Cached::None, 0, false, Want::Nothing, 0},
        {"corrupt and fresh, server up", Cached::Corrupt, 1, true, Want::Server, 1},
        {"corrupt and fresh, offline", Cached::Corrupt, 1, false, Want::Nothing, 0},
        {"corrupt and stale, server up", Cached::Corrupt, 31, true, Want::Server, 1},
    };
    const std::string dead = dead_url_template();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Started for the offline rows as well, so that its counter can show that it was left
        // alone.
        TileServer server;
        const TileId id{15, 16598, 11273};
        const auto path = tile_path(dir.path(), id);
        // The corrupt copy begins with the PNG signature, so looking at the first bytes is not
        // enough to reject it.
        const std::string cached_bytes = c.cached == Cached::Good ? test::png_bytes(4, 4, kCachedColour)
                                                                  : std::string("\x89PNG\r\n\x1a\n torn", 14);
        if (c.cached != Cached::None) {
            test::write_file(path, cached_bytes);
            set_age_days(path, c.age_days);
        }
        Source source{dir.path(), c.server_up ? server.url_template() : dead};
        auto image = load_tile(source, id);
        EXPECT_EQ(server.requests.load(), c.requests);
        switch (c.want) {
            case Want::Cached:
                EXPECT_EQ(first_pixel(image), kCachedColour);
                // Using a cached copy, even a stale one, must leave its bytes as they were.
                EXPECT_EQ(test::read_file(path), cached_bytes);
                break;
            case Want::Server:
                EXPECT_EQ(first_pixel(image), kServerColour);
                EXPECT_EQ(test::read_file(path), server.body);  // the cache now holds the download
                // The file's time must be new as well, or the tile would be downloaded again at
                // the next load.
                EXPECT_LT(*net::file_age(path), 60.0);
                break;
            case Want::Nothing:
                EXPECT_FALSE(image.has_value());
                // Only the corrupt rows are held to this; with no copy at the start the second
                // operand is false.
                EXPECT_FALSE(std::filesystem::exists(path) && c.cached == Cached::Corrupt)
                    << "a damaged fresh copy is removed";
                break;
        }
        auto part = path;
        // For this tile the name is 11273.part, beside 11273.png; no outcome may leave such a file
        // behind.
        part.replace_extension("part");
        EXPECT_FALSE(std::filesystem::exists(part));
    }
}

TEST(TilesLoader, DownloadsCarryTheUserAgentAndMakeTheFolders) {
    test::TempDir dir;
    TileServer server;
    // The folder root does not exist yet, so the loader has to create it along with the levels for
    // the zoom and the column.
    auto image = load_tile(Source{dir / "root", server.url_template()}, {2, 1, 3});
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(server.user_agent(), net::kUserAgent);
    EXPECT_EQ(test::read_file(dir / "root/tiles-osm/2/1/3.png"), server.body);
}

TEST(TilesLoader, ErrorsAndNonImagesAreUnavailable) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/404/0/0/0.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/html/0/0/0.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>blocked</html>", "text/html");
        });
        s.Get("/big/0/0/0.png", [](const httplib::Request&, httplib::Response& res) {
            std::string big = test::png_bytes(4, 4, kServerColour);
            // The bytes start with a sound PNG and are only padded, so one byte over the limit is
            // the sole reason for refusal; the same picture padded to the limit itself must load.
            big.resize(kTileLimit + 1, '\0');
            res.set_content(big, "image/png");
        });
        s.Get("/exact/0/0/0.png", [](const httplib::Request&, httplib::Response& res) {
            std::string exact = test::png_bytes(4, 4, kServerColour);
            exact.resize(kTileLimit, '\0');  // trailing bytes after the picture's end are ignored
            res.set_content(exact, "image/png");
        });
    });
    {
        test::TempDir dir;
        EXPECT_TRUE(load_tile(Source{dir.path(), server.url("/exact/{z}/{x}/{y}.png")}, {0, 0, 0}));
    }
    for (const char* prefix : {"/404", "/html", "/big"}) {
        SCOPED_TRACE(prefix);
        // A new folder for each prefix, so no earlier result can be found in the cache.
        test::TempDir dir;
        EXPECT_FALSE(
            load_tile(Source{dir.path(), server.url(std::string(prefix) + "/{z}/{x}/{y}.png")}, {0, 0, 0}));
    }
}

// A server that sends its headers and then nothing holds a worker only for the slow spell (20 s by
// default; 1 s here), not for the overall minute.
TEST(TilesLoader, AHangingServerIsLeftAfterTheSlowSpell) {
    EXPECT_EQ(Source{}.timeouts, (net::Timeouts{60, 0, 1, 20}));
    // Declared before the server, so it outlives the handlers that hold a reference to it.
    std::atomic<bool> finished{false};
    test::HttpServer server([&finished](httplib::Server& s) {
        s.Get(R"(/\d+/\d+/\d+\.png)", [&finished](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [&finished](std::size_t, httplib::DataSink&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing sent, not a wait
                // Returning true without having written anything keeps the response open; false
                // ends it.
                return !finished.load();
            });
        });
    });
    test::TempDir dir;
    // Differs from the default only in the last value, 1 second instead of 20.
    Source source{dir.path(), server.url("/{z}/{x}/{y}.png"), net::Timeouts{60, 0, 1, 1}};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(load_tile(source, {3, 1, 1}));
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Lets a provider that is still running give up before the server is destroyed.
    finished = true;
    // Leaves a slow machine plenty of room above 1 second, yet stays below the default 20 and the
    // overall 60, so it passes only if the short spell given above took effect.
    EXPECT_LT(secs, 15.0);
}

// A tile server that answers 200 with something that is not a usable tile never overwrites the cached
// copy, and the stale copy is shown; with no copy, the tile is unavailable and nothing is written.
TEST(TilesLoader, AnAnswerThatIsNotATileNeverReplacesTheCachedCopy) {
    // A valid PNG 1025 pixels wide, refused for its side alone. The handler refers to it, so it is
    // declared before the server.
    const std::string too_large = test::png_bytes(kMaxTileSide + 1, 1, kServerColour);
    test::HttpServer server([&too_large](httplib::Server& s) {
        s.Get(R"(/html/\d+/\d+/\d+\.png)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Connectez-vous au Wi-Fi</body></html>", "text/html");
        });
        s.Get(R"(/torn/\d+/\d+/\d+\.png)", [](const httplib::Request&, httplib::Response& res) {
            // 40 bytes hold the signature and IHDR (33 bytes) and break off inside the header of
            // the next chunk.
            res.set_content(test::png_bytes(4, 4, kServerColour).substr(0, 40), "image/png");
        });
        s.Get(R"(/large/\d+/\d+/\d+\.png)", [&too_large](const httplib::Request&, httplib::Response& res) {
            res.set_content(too_large, "image/png");
        });
    });
    const std::string cached = test::png_bytes(4, 4, kCachedColour);
    for (const char* prefix : {"/html", "/torn", "/large"}) {
        SCOPED_TRACE(prefix);
        const TileId id{15, 16598, 11273};
        // The cache root stays empty here; each block below sets it to its own folder.
        Source source{{}, server.url(std::string(prefix) + "/{z}/{x}/{y}.png")};
        {
            test::TempDir dir;
            source.cache_root = dir.path();
            const auto path = tile_path(dir.path(), id);
            test::write_file(path, cached);
            // At 31 days the copy is stale, so the server is really asked; a fresh one would be
            // returned without a request and prove nothing.
            set_age_days(path, 31);
            EXPECT_EQ(first_pixel(load_tile(source, id)), kCachedColour);
            EXPECT_EQ(test::read_file(path), cached);
        }
        {
            test::TempDir dir;
            // An empty folder this time, so there is no old copy to fall back on.
            source.cache_root = dir.path();
            EXPECT_FALSE(load_tile(source, id));
            EXPECT_FALSE(std::filesystem::exists(tile_path(dir.path(), id)));
        }
    }
}

}  // namespace
}  // namespace korvane::tiles
