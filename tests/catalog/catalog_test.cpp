// Fetching the listing from a loopback server into the cache, and where the listing is looked for.
#include "catalog/catalog.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::catalog {
namespace {

// Runs fetch against an HTTP server on the local machine and checks both what it returns and what
// it leaves in the cache file. ListingServer gives a fixed status and body and records the
// requests; most tests answer with the fixture listing read here, then compare the fetched list
// with parse of the same bytes and with what load_cached reads from the file. The last two tests
// need no recorded requests: they cover where the listing URL comes from and how a host name is
// taken out of a URL.
std::string fixture() {
    return test::read_file(test::data_path("catalog/listing.json"));
}

// A server answering /api/datasets with status and body, remembering the query strings it saw.
struct ListingServer {
    int status;
    std::string body;
    // Guards queries, which the request handler fills on the server's own threads.
    std::mutex mutex;
    std::vector<std::string> queries;
    // Declared last on purpose: members are built in this order and destroyed in reverse, so the
    // status, body, mutex and queries that the handler uses exist before the server is built and
    // until it is gone.
    test::HttpServer server;

    ListingServer(int status_code, std::string content)
        : status(status_code), body(std::move(content)), server([this](httplib::Server& s) {
              s.Get("/api/datasets", [this](const httplib::Request& req, httplib::Response& res) {
                  {
                      std::lock_guard<std::mutex> lock(mutex);
                      // The target holds the path and the query as sent, so cutting off the path
                      // leaves the query with its question mark: "/api/datasets?x=1" gives "?x=1",
                      // and a request without a query gives an empty string.
                      queries.push_back(req.target.substr(req.path.size()));
                  }
                  res.status = status;
                  res.set_content(body, "application/json");
              });
          }) {}
};

TEST(CatalogFetch, DownloadsParsesAndStores) {
    ListingServer listing(200, fixture());
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    auto got = fetch(listing.server.url("/api/datasets"), file);
    ASSERT_TRUE(got) << got.error();
    auto want = parse(listing.body);
    ASSERT_TRUE(want);
    EXPECT_EQ(*got, *want);
    EXPECT_EQ(got->size(), 14u);
    EXPECT_EQ(test::read_file(file), encode_cache(*got));
    EXPECT_TRUE(cache_is_fresh(file));
    auto cached = load_cached(file);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *got);
    // Exactly one request, with no query string: one fetch asks for the whole listing once.
    EXPECT_EQ(listing.queries, std::vector<std::string>{""});
}

TEST(CatalogFetch, ServerErrorGivesTheClientTextAndWritesNothing) {
    // The body is a valid empty listing, so the failure can come from the status alone and not
    // from parsing.
    ListingServer listing(500, "[]");
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    auto got = fetch(listing.server.url("/api/datasets"), file);
    ASSERT_FALSE(got);
    // Asks the HTTP client directly, with the same size limit, to learn its error text. fetch must
    // hand that text on unchanged, and this way the test does not fix its wording.
    auto direct = net::get_bytes(listing.server.url("/api/datasets"), kListingLimit);
    ASSERT_FALSE(direct);
    EXPECT_EQ(got.error(), direct.error());
    EXPECT_NE(got.error().find("500"), std::string::npos) << got.error();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(dir / "networks-v4.part"));
}

TEST(CatalogFetch, FailuresAndEmptyListingsKeepTheOldCache) {
    struct Case {
        int status;
        std::string_view body;
        bool ok;
    };
    // Three outcomes that must leave the file alone: a refused request, a body that cannot be read
    // as a listing, and a good listing with no usable network. The last one counts as success with
    // an empty list, yet it must not wipe out a cache that may still be useful.
    const Case cases[] = {{404, "", false},
                          {200, "[]", true},
                          {200, "[1,", false},
                          {200, "{}", false},
                          {200, R"([{"title":"sans flux","resources":[]}])", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ListingServer listing(c.status, std::string(c.body));
        test::TempDir dir;
        auto file = dir / "networks-v4.json";
        // Not a valid cache, just a marker: fetch must keep these bytes without needing to
        // understand them.
        test::write_file(file, "old");
        auto got = fetch(listing.server.url("/api/datasets"), file);
        EXPECT_EQ(got.has_value(), c.ok);
        if (got) {
            EXPECT_TRUE(got->empty());
        }
        EXPECT_EQ(test::read_file(file), "old");
    }
}

TEST(CatalogFetch, StaleCacheIsShownThenRefreshed) {
    ListingServer listing(200, fixture());
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    // A network that the fixture does not contain, so the comparison at the end shows that the
    // download replaced the old list and was not merged with it.
    std::vector<Network> old = {
        {"x", "Réseau Ancien", "Ville", {"https://rt/old"}, std::nullopt, "Ville", "k"}};
    ASSERT_TRUE(write_cache(file, old));
    std::filesystem::last_write_time(file,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    // At start: the stale list is shown and a download is due.
    auto shown = load_cached(file);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, old);
    EXPECT_FALSE(cache_is_fresh(file));
    auto got = fetch(listing.server.url("/api/datasets"), file);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(cache_is_fresh(file));
    auto next = load_cached(file);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *got);
}

TEST(CatalogFetch, UnreadableCacheIsReplacedByTheDownload) {
    ListingServer listing(200, fixture());
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    // This entry lacks the area key, so load_cached refuses the file. fetch does not depend on the
    // old content and writes over it.
    test::write_file(file, R"([{"id":"a","title":"t","vehicle_feeds":["u"]}])");
    EXPECT_FALSE(load_cached(file));
    auto got = fetch(listing.server.url("/api/datasets"), file);
    ASSERT_TRUE(got) << got.error();
    auto next = load_cached(file);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *got);
}

TEST(CatalogFetch, OverrideNamesTheWholeListingUrl) {
    ListingServer listing(200, fixture());
    test::TempDir dir;
    std::string url = listing.server.url("/api/datasets");
    ASSERT_EQ(setenv("KVN_CATALOG_URL", url.c_str(), 1), 0);
    // The variable gives the complete URL and no path is added to it. It is read on each call, as
    // the changes below take effect at once.
    EXPECT_EQ(listing_url(), url);
    auto got = fetch(listing_url(), dir / "networks-v4.json");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 14u);
    // Empty or unset: the build-time access point.
    const std::string want = std::string(KVN_TEST_ACCESS_POINT_URL) + "/api/datasets";
    ASSERT_EQ(setenv("KVN_CATALOG_URL", "", 1), 0);
    EXPECT_EQ(listing_url(), want);
    // Besides checking the unset case, this leaves the environment without the override for tests
    // that run later in the same process.
    ASSERT_EQ(unsetenv("KVN_CATALOG_URL"), 0);
    EXPECT_EQ(listing_url(), want);
}

TEST(CatalogFetch, AccessPointHost) {
    EXPECT_EQ(access_point_host(), detail::host_of(KVN_TEST_ACCESS_POINT_URL));
    EXPECT_FALSE(access_point_host().empty());
    struct Case {
        std::string_view url;
        std::string_view host;
    };
    // The host is what remains once the scheme, user and password, port, path and query are cut
    // away. An IPv6 address keeps its brackets, so its colons are not taken for the start of a
    // port. A text without a scheme is read as starting with the host, and an empty one gives an
    // empty host.
    constexpr Case cases[] = {
        {"https://transport.data.gouv.fr", "transport.data.gouv.fr"},
        {"https://transport.data.gouv.fr/", "transport.data.gouv.fr"},
        {"http://127.0.0.1:8080/x", "127.0.0.1"},
        {"https://user:pw@host.example:443/a?b#c", "host.example"},
        {"https://host.example?x=1", "host.example"},
        {"http://[::1]:80/", "[::1]"},
        {"host.example/path", "host.example"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(detail::host_of(c.url), c.host);
    }
}

}  // namespace
}  // namespace korvane::catalog
