// The HTTP functions against a real server on loopback.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::net {
namespace {

TEST(NetHttp, NotFoundIsAnErrorWithTheStatus) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
    });
    auto bytes = get_bytes(server.url("/missing"), 1000);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("404"), std::string::npos) << bytes.error();
    auto live = get_live(server.url("/missing"));
    ASSERT_FALSE(live);
    EXPECT_NE(live.error().find("404"), std::string::npos) << live.error();
    test::TempDir dir;
    test::write_file(dir / "a.zip", "old");
    auto done = download_to(server.url("/missing"), dir / "a.zip");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("404"), std::string::npos) << done.error();
    EXPECT_EQ(test::read_file(dir / "a.zip"), "old");
}

TEST(NetHttp, OnlyHttpAndHttpsAreFetched) {
    test::TempDir dir;
    test::write_file(dir / "secret", "x");
    std::string url = "file://" + (dir / "secret").string();
    EXPECT_FALSE(get_bytes(url, 100));
    EXPECT_FALSE(get_live(url));
    EXPECT_FALSE(download_to(url, dir / "copy.zip"));
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.zip"));
}

TEST(NetHttp, DownloadReplacesDestWhole) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/a.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 'z'), "application/zip");
        });
    });
    test::TempDir dir;
    auto dest = dir / "gtfs" / "a.zip";
    ASSERT_TRUE(download_to(server.url("/a.zip"), dest));
    EXPECT_EQ(test::read_file(dest), std::string(200000, 'z'));
    EXPECT_FALSE(std::filesystem::exists(dir / "gtfs" / "a.part"));
}

}  // namespace
}  // namespace korvane::net
