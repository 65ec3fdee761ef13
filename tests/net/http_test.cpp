// The HTTP functions against a real server on loopback.
#include "net/http.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::net {
namespace {

// gzip-wrapped deflate of bytes, as a server sends with Content-Encoding: gzip.
std::string gzip(const std::string& bytes) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    // Window bits of 15 choose the largest window, and adding 16 asks for a gzip header and
    // trailer instead of the zlib ones. EXPECT is used because ASSERT cannot return from a
    // function that yields a string.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after initialisation so that it reflects these settings; a buffer
    // this large lets a single deflate call finish.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    // The zlib field is not const by default, but deflate only reads its input, so casting const
    // away changes nothing in bytes.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END means that all input was consumed and the trailer written; Z_OK would mean the
    // output buffer ran out first.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the upper bound down to the bytes really produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// /r/N answers with a redirect to /r/N-1; /r/0 with the body "end".
void redirect_chain(httplib::Server& s) {
    s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("end", "text/plain");
        } else {
            // The number in the path equals the redirects still to come: /r/2 leads to /r/1, then
            // to /r/0, so two redirects take three requests.
            res.set_redirect("/r/" + std::to_string(n - 1));
        }
    });
}

// All three entry points must treat a complete 404 response as a failure and name the status in
// the error text, instead of handing the page body on as data.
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
    // An existing file at the destination shows that the error page does not overwrite it.
    test::write_file(dir / "a.zip", "old");
    auto done = download_to(server.url("/missing"), dir / "a.zip");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("404"), std::string::npos) << done.error();
    EXPECT_EQ(test::read_file(dir / "a.zip"), "old");
}

TEST(NetHttp, OnlyHttpAndHttpsAreFetched) {
    test::TempDir dir;
    // The file exists and is readable, so a failure below comes from refusing the scheme and not
    // from a missing file.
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
    // The gtfs folder does not exist yet, so the download has to create it before it can write.
    auto dest = dir / "gtfs" / "a.zip";
    ASSERT_TRUE(download_to(server.url("/a.zip"), dest));
    EXPECT_EQ(test::read_file(dest), std::string(200000, 'z'));
    EXPECT_FALSE(std::filesystem::exists(dir / "gtfs" / "a.part"));
}

TEST(NetHttp, AtMostTenRedirectsAreFollowed) {
    test::HttpServer server(redirect_chain);
    test::TempDir dir;
    struct Case {
        int hops;
        bool ok;
    };
    // The pair 10 and 11 sits on either side of the limit: ten redirects still reach the body, the
    // eleventh is refused.
    constexpr Case kCases[] = {{0, true}, {1, true}, {10, true}, {11, false}, {12, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hops);
        std::string url = server.url("/r/" + std::to_string(c.hops));
        // Each function walks the whole chain by itself, so the limit is checked for all three and
        // not just for one.
        auto bytes = get_bytes(url, 100);
        auto live = get_live(url);
        auto dest = dir.path() / std::to_string(c.hops);
        // The += operator appends characters without a separator, turning the name 10 into 10.zip;
        // /= would have made a folder of it.
        dest += ".zip";
        auto done = download_to(url, dest);
        EXPECT_EQ(bytes.has_value(), c.ok);
        EXPECT_EQ(live.has_value(), c.ok);
        EXPECT_EQ(done.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*bytes, "end");
            EXPECT_EQ(*live, "end");
            EXPECT_EQ(test::read_file(dest), "end");
        } else {
            EXPECT_NE(bytes.error().find("redirect"), std::string::npos) << bytes.error();
            // A chain that is cut short must not leave a destination file, not even an empty one.
            EXPECT_FALSE(std::filesystem::exists(dest));
        }
    }
}

// The first URL is plain http and passes the scheme check, so the refusal has to happen when the
// redirect is followed. The target really exists, which rules out a missing file as the cause.
TEST(NetHttp, RedirectToAnotherSchemeIsRefused) {
    test::TempDir dir;
    test::write_file(dir / "secret", "secret");
    std::string target = "file://" + (dir / "secret").string();
    test::HttpServer server([target](httplib::Server& s) {
        s.Get("/jump",
              [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    });
    auto bytes = get_bytes(server.url("/jump"), 100);
    ASSERT_FALSE(bytes);
    auto live = get_live(server.url("/jump"));
    ASSERT_FALSE(live);
    EXPECT_FALSE(download_to(server.url("/jump"), dir / "copy.zip"));
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.zip"));
}

TEST(NetHttp, OtherSchemesFailWithAClearText) {
    // Besides other schemes the list holds an address without any scheme, and httpx, which starts
    // with the letters http and would pass a mere prefix comparison.
    const char* kUrls[] = {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "",
                           "127.0.0.1/x",        "httpx://127.0.0.1/"};
    for (const char* url : kUrls) {
        SCOPED_TRACE(url);
        auto bytes = get_bytes(url, 100);
        ASSERT_FALSE(bytes);
        EXPECT_NE(bytes.error().find("http"), std::string::npos) << bytes.error();
    }
}

TEST(NetHttp, BodyLimitIsInclusive) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
        });
    });
    struct Case {
        std::size_t limit, size;
        bool ok;
    };
    // A limit of 0 accepts an empty body and refuses one byte, so zero does not mean unlimited.
    // The other pairs step across the border, at 1000 and at 4 MiB (4194304), and the last body is
    // far over its limit.
    constexpr Case kCases[] = {{0, 0, true},
                               {0, 1, false},
                               {1000, 999, true},
                               {1000, 1000, true},
                               {1000, 1001, false},
                               {4194304, 4194304, true},
                               {4194304, 4194305, false},
                               {100, 200000, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.limit << " " << c.size);
        auto bytes = get_bytes(server.url("/size/" + std::to_string(c.size)), c.limit);
        // The error text is read only when there is no value, since a wrongly accepted body has no
        // error to print.
        ASSERT_EQ(bytes.has_value(), c.ok) << (bytes ? std::string() : bytes.error());
        if (c.ok) {
            EXPECT_EQ(bytes->size(), c.size);
        }
    }
}

TEST(NetHttp, LiveLimitIsFiftyMebibytes) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'l'), "application/octet-stream");
        });
    });
    // Fifty times 1024 times 1024 is 52428800; this size must pass, and the request below for one
    // byte more must fail.
    auto exact = get_live(server.url("/size/52428800"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 52428800u);
    auto over = get_live(server.url("/size/52428801"));
    EXPECT_FALSE(over);
}

TEST(NetHttp, GzipBodyArrivesDecodedAndLimitsApplyToIt) {
    // The pieces run from stop0; to stop96; and repeat, which gives 137930 bytes that compress
    // very well.
    const std::string plain = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) {
            s += "stop" + std::to_string(i % 97) + ";";
        }
        return s;
    }();
    const std::string packed = gzip(plain);
    // The limit check at the end depends on this gap: it can tell the decoded size from the packed
    // one only when the two are far apart.
    ASSERT_LT(packed.size(), plain.size() / 4);
    // Atomic because the handler runs on a server thread while the test thread reads the count.
    std::atomic<int> asked_for_gzip{0};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/feed", [&](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
                ++asked_for_gzip;
            }
            // The reply is compressed whether or not the client asked for it, so the counter is
            // what shows that the request header was sent.
            res.set_header("Content-Encoding", "gzip");
            res.set_content(packed, "application/octet-stream");
        });
    });
    // The limit equals the decoded size exactly, the largest body that may still pass.
    auto bytes = get_bytes(server.url("/feed"), plain.size());
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, plain);
    auto live = get_live(server.url("/feed"));
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(*live, plain);
    test::TempDir dir;
    ASSERT_TRUE(download_to(server.url("/feed"), dir / "f.zip"));
    EXPECT_EQ(test::read_file(dir / "f.zip"), plain);
    // One request from each of the three functions so far; the last request comes after this check
    // and is not counted.
    EXPECT_EQ(asked_for_gzip.load(), 3);
    // The compressed body is far below this limit; the decoded one is one byte over it.
    EXPECT_FALSE(get_bytes(server.url("/feed"), plain.size() - 1));
}

// The files in dir, by name.
std::set<std::string> files_in(const std::filesystem::path& dir) {
    // A set makes comparisons independent of the order in which the directory is read. Subfolders
    // would appear by name but are not entered.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Lowers the largest file this process may write for as long as it lives; a write past it fails with
// EFBIG, as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops, so no write can meet the lowered limit
        // while SIGXFSZ would still end the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit changes. The hard limit stays as it was, which lets an unprivileged
        // process raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Neither copying nor moving is allowed, as a second object would restore the same saved state
    // again, perhaps in the middle of another limit's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    FileSizeLimit(FileSizeLimit&&) = delete;
    FileSizeLimit& operator=(FileSizeLimit&&) = delete;
    // Undoes the steps in reverse: the limit goes back up first, and only then may the signal act
    // again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    // Holds both the soft and the hard limit as they were, so restoring needs no further query.
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// Every way a download can fail after its body started: dest keeps its old content, no partial file
// stays beside it, and a later complete download replaces dest.
TEST(NetHttp, FailedDownloadKeepsDestAndLeavesNoPart) {
    // The handlers refer to this string and to the flag below. Both are declared before the server
    // and are therefore destroyed after it.
    const std::string full(300000, 'n');
    std::atomic<bool> finished{false};
    test::HttpServer server([&](httplib::Server& s) {
        // Drops the connection after 100000 bytes.
        s.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
            // The announced length is the full 300000 bytes, which is what lets the client notice
            // that the body is incomplete.
            res.set_content_provider(full.size(), "application/zip",
                                     [&full](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // Two calls, at offsets 0 and 50000, send 100000 bytes;
                                         // the third returns false and the connection drops with
                                         // 200000 bytes still owed.
                                         if (offset >= 100000) {
                                             return false;
                                         }
                                         sink.write(full.data() + offset, 50000);
                                         return true;
                                     });
        });
        // Announces its size, then sends it.
        s.Get("/whole", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(full, "application/zip");
        });
        // No announced size: the limit is found while reading.
        s.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [&full](std::size_t offset, httplib::DataSink& sink) {
                                                 // Six writes of 50000 bytes reach the full size,
                                                 // then done() ends the chunked body properly.
                                                 if (offset >= full.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return sink.write(full.data() + offset, 50000);
                                             });
        });
        // Half the body at once, then a byte every 100 ms until the test ends.
        s.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 if (finished.load()) {
                                                     return false;
                                                 }
                                                 if (offset == 0) {
                                                     // Enough data goes out first for the download to be
                                                     // well under way when its time runs out.
                                                     return sink.write(full.data(), 150000);
                                                 }
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                 // Bytes keep arriving, so this transfer ends by the
                                                 // overall time limit and not because the connection
                                                 // fell silent.
                                                 return sink.write("x", 1);
                                             });
        });
    });
    struct Case {
        const char* what;
        const char* path;
        std::uint64_t limit;
        long timeout_secs;
        rlim_t file_limit;  // 0: none
        // The exact code is compared, so a download that fails for a different reason than the one
        // staged does not pass.
        ErrCode code;
    };
    // Both limits of 299999 are one byte short of the 300000-byte body. In the last row the file
    // limit of 100000 is reached after a third of it, so the write fails part way.
    const Case kCases[] = {
        {"connection cut", "/cut", kDownloadLimit, 60, 0, curl_code(CURLE_PARTIAL_FILE)},
        {"announced size over the limit", "/whole", 299999, 60, 0, own_code(OwnErr::ArchiveTooLarge)},
        {"streamed size over the limit", "/chunked", 299999, 60, 0, own_code(OwnErr::ArchiveTooLarge)},
        {"time-out", "/trickle", kDownloadLimit, 1, 0, curl_code(CURLE_OPERATION_TIMEDOUT)},
        {"disk full", "/whole", kDownloadLimit, 60, 100000, errno_code(EFBIG)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto dest = dir / "a.zip";
        test::write_file(dest, "old archive");
        // Declared outside the branches because the result must outlive the limit object; starting
        // as a success means that only a real failure satisfies the check below.
        Result<void> failed = ok();
        if (c.file_limit > 0) {
            // Lives for this one download only. The limit covers the whole process and would
            // otherwise also stop the complete 300000-byte download further down.
            FileSizeLimit limit(c.file_limit);
            failed = download_to(server.url(c.path), dest, {c.limit, Timeouts{c.timeout_secs}});
        } else {
            failed = download_to(server.url(c.path), dest, {c.limit, Timeouts{c.timeout_secs}});
        }
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error_code(), c.code) << failed.error();
        EXPECT_EQ(test::read_file(dest), "old archive");
        // Comparing the full listing catches a leftover partial file under any name.
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"a.zip"});

        // The same destination is used again, so anything the failed attempt left behind that
        // blocks a new download would show here.
        auto done = download_to(server.url("/whole"), dest);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(test::read_file(dest), full);
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"a.zip"});
    }
    // Lets a trickle handler that is still running return false before the server is destroyed at
    // the end of the test.
    finished = true;
}

TEST(NetHttp, DownloadLimitIsInclusiveAndOneGibibyteByDefault) {
    // 1024 cubed is 1073741824. The default is checked by value, as sending a body of that size
    // would be slow.
    EXPECT_EQ(DownloadOptions{}.limit, 1073741824u);
    test::HttpServer server([](httplib::Server& s) {
        s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
        });
    });
    test::TempDir dir;
    struct Case {
        std::uint64_t limit, size;
        bool ok;
    };
    constexpr Case kCases[] = {{0, 0, true}, {0, 1, false}, {1000, 1000, true}, {1000, 1001, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.limit << " " << c.size);
        // Only the limit is given; the remaining options keep their defaults.
        auto done = download_to(server.url("/size/" + std::to_string(c.size)), dir / "d.zip", {c.limit});
        EXPECT_EQ(done.has_value(), c.ok);
        // The file's existence has to match the outcome: an accepted empty body still creates a
        // file, a refused one leaves none.
        EXPECT_EQ(std::filesystem::exists(dir / "d.zip"), c.ok);
        // Clears the way for the next case, whose existence check would otherwise see this file.
        // Removing a file that is not there is no error.
        std::filesystem::remove(dir / "d.zip");
    }
}

// A body that keeps coming slowly is not cut by a minute's time-out; one that falls under the low-speed
// limit for the whole spell is. Small limits here; the defaults are pinned once.
TEST(NetHttp, SlowButSteadyBodiesArriveAndStalledOnesAreLeft) {
    // Default options and the named constant are compared with the same numbers, so changing one
    // without the other fails here.
    EXPECT_EQ(DownloadOptions{}.timeouts, (Timeouts{900, 30, 34, 30}));
    EXPECT_EQ(kSlowLinkTimeouts, (Timeouts{900, 30, 34, 30}));
    std::atomic<bool> finished{false};
    // 40 bytes every 100 ms (400 B/s) for 2.5 s, or one byte then silence.
    test::HttpServer server([&finished](httplib::Server& s) {
        s.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/zip", [](std::size_t offset, httplib::DataSink& sink) {
                    // Each write adds 40 bytes, so 25 writes at 100 ms apiece reach 1000 bytes
                    // after about 2.5 seconds.
                    if (offset >= 1000) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle, not a wait
                    // The temporary string lives until the end of the full expression, so its data
                    // stays valid during the write.
                    return sink.write(std::string(40, 's').data(), 40);
                });
        });
        s.Get("/stall", [&finished](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [&finished](std::size_t offset, httplib::DataSink& sink) {
                                                 // A single byte starts the body; later calls write
                                                 // nothing yet return true, which keeps the
                                                 // connection open but silent.
                                                 if (offset == 0) {
                                                     return sink.write("x", 1);
                                                 }
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                 return !finished.load();
                                             });
        });
    });
    const Timeouts slow{2, 2, 100, 1};  // the overall limit is shorter than the steady body
    // Differs from slow only in the first number, so the two steady downloads below differ only in
    // their overall time limit.
    const Timeouts long_enough{30, 2, 100, 1};
    test::TempDir dir;
    // The body needs about 2.5 seconds and the limit is 2, so this attempt fails even though data
    // keeps flowing; with 30 the same body arrives whole.
    EXPECT_EQ(download_to(server.url("/steady"), dir / "a.zip", {kDownloadLimit, slow}).error_code(),
              curl_code(CURLE_OPERATION_TIMEDOUT));
    auto steady = download_to(server.url("/steady"), dir / "a.zip", {kDownloadLimit, long_enough});
    ASSERT_TRUE(steady) << steady.error();
    EXPECT_EQ(test::read_file(dir / "a.zip").size(), 1000u);
    auto bytes = get_bytes(server.url("/steady"), 10000, {}, long_enough);
    ASSERT_TRUE(bytes) << bytes.error();

    // One clock runs over both stalled requests, so the bound further down applies to their sum.
    auto start = std::chrono::steady_clock::now();
    auto stalled = download_to(server.url("/stall"), dir / "b.zip", {kDownloadLimit, long_enough});
    auto stalled_bytes = get_bytes(server.url("/stall"), 10000, {}, long_enough);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Set before the assertions, so that an early return from one of them cannot leave the stall
    // handler looping.
    finished = true;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error_code(), curl_code(CURLE_OPERATION_TIMEDOUT)) << stalled.error();
    ASSERT_FALSE(stalled_bytes);
    EXPECT_LT(secs, 20.0);  // two low-speed spells, far from the 30 s overall limit each
    // Only the earlier steady download is present: the stalled one left neither b.zip nor a
    // partial file.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"a.zip"});
}

// The names of the files in dir other than the ones given.
std::set<std::string> others_in(const std::filesystem::path& dir, const std::set<std::string>& known) {
    // With an empty known set this gives every name in the folder, which is how the test below
    // uses it.
    std::set<std::string> out;
    for (const std::string& name : files_in(dir)) {
        if (known.count(name) == 0) {
            out.insert(name);
        }
    }
    return out;
}

// The partial file sits beside dest, named after its stem, only while the body arrives; two downloads
// of one dest at the same time each write their own.
TEST(NetHttp, EachDownloadWritesItsOwnPartialFile) {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. The handlers wait for it, which holds both downloads open while the test
    // looks at the folder.
    bool checked = false;
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(200000, "application/octet-stream",
                                     [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first call delivers half of the announced 200000
                                         // bytes. The second waits until the folder was inspected
                                         // and then breaks off, so both downloads fail.
                                         if (offset > 0) {
                                             std::unique_lock lock(mutex);
                                             // The ten-second cap keeps a handler from hanging if
                                             // the test never gets that far; the outcome is the
                                             // same either way.
                                             cv.wait_for(lock, std::chrono::seconds(10),
                                                         [&] { return checked; });
                                             return false;
                                         }
                                         return sink.write(std::string(100000, 'p').data(), 100000);
                                     });
        });
    });
    test::TempDir dir;
    struct Case {
        const char* dest;
        const char* stem;
    };
    // The stem is the name up to its last dot, so b.tar.gz gives b.tar. and a name without an
    // extension is used whole.
    constexpr Case kCases[] = {{"a.zip", "a."}, {"plain", "plain."}, {"b.tar.gz", "b.tar."}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dest);
        {
            std::lock_guard lock(mutex);
            // Reset before the threads start; a true left over from the previous case would let
            // the handlers break off before the folder was read.
            checked = false;
        }
        // Both downloads run in one process and share one destination, so the process id alone
        // cannot keep their partial names apart.
        std::thread first([&] { EXPECT_FALSE(download_to(server.url("/x"), dir / c.dest)); });
        std::thread second([&] { EXPECT_FALSE(download_to(server.url("/x"), dir / c.dest)); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls until both partial files are there. After ten seconds it gives up and leaves the
        // failure to the count below.
        while (others_in(dir.path(), {}).size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        std::set<std::string> parts = others_in(dir.path(), {});
        EXPECT_EQ(parts.size(), 2u);
        for (const std::string& part : parts) {
            EXPECT_TRUE(part.starts_with(c.stem) && part.ends_with(".part")) << part;
        }
        {
            std::lock_guard lock(mutex);
            // Changed under the lock so that a handler cannot miss it between testing the
            // condition and going to sleep.
            checked = true;
        }
        // Two handlers may be waiting, one for each download.
        cv.notify_all();
        first.join();
        second.join();
        // Read after both joins, when each failed download has finished its clean-up. The empty
        // folder is also the starting point for the next case.
        EXPECT_TRUE(files_in(dir.path()).empty());
    }
}

// A partial file whose writer process has ended is removed by the next download of its dest; one of a
// live process, and every other file, stays.
TEST(NetHttp, PartialFilesOfEndedProcessesAreRemoved) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/a.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("new", "application/zip");
        });
    });
    test::TempDir dir;
    // A short-lived child supplies a process id that was really in use and has since ended,
    // instead of a made-up number that might belong to a running process.
    pid_t ended = ::fork();
    // The child leaves through _exit at once, without running the exit handlers or destructors
    // that belong to the test process.
    if (ended == 0) {
        ::_exit(0);
    }
    // The wait that follows matters: until it is reaped, an ended child still occupies its process
    // id and can look alive.
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // Partial names have the form stem, process id, dash, number and .part, for example
    // a.4321-1.part for a.zip.
    const std::string gone = "a." + std::to_string(ended) + "-1.part";
    // The parent process serves as a writer that is still running and is not the test itself.
    const std::string live = "a." + std::to_string(::getppid()) + "-1.part";
    for (const std::string& name :
         {gone, live, std::string("a.part"), std::string("b.77-1.part"), std::string("a.x-1.part")}) {
        test::write_file(dir / name, "partial");
    }
    ASSERT_TRUE(download_to(server.url("/a.zip"), dir / "a.zip"));
    // Two names are gone: the one of the ended process and the plain a.part, which carries no
    // process id. The live writer's file, the one for b and the one with x in place of an id
    // remain.
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.zip", live, "b.77-1.part", "a.x-1.part"}));
}

// Progress comes with the announced size when there is one; a stop ends the download at once, as a
// cancellation, leaving nothing behind.
TEST(NetHttp, DownloadReportsProgressAndStopsOnRequest) {
    const std::string body(300000, 'g');
    std::atomic<bool> finished{false};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/zip");
        });
        s.Get("/unsized", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 // Three chunks of 100000 bytes make up the body. Its
                                                 // length is not announced, so the progress callback
                                                 // cannot know the total.
                                                 if (offset >= body.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return sink.write(body.data() + offset, 100000);
                                             });
        });
        s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [&](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the trickle, not a wait
                // Ends when the test is over or when a write fails because the client has gone.
                return !finished.load() && sink.write("e", 1);
            });
        });
    });
    test::TempDir dir;
    for (const char* path : {"/sized", "/unsized"}) {
        SCOPED_TRACE(path);
        // Both variables keep what the latest progress call passed, so after the download they
        // show whether the final report covered the whole body.
        std::uint64_t last = 0;
        std::optional<std::uint64_t> total;
        DownloadOptions options;
        options.progress = [&](std::uint64_t received, std::optional<std::uint64_t> whole) {
            last = received;
            total = whole;
        };
        ASSERT_TRUE(download_to(server.url(path), dir / "a.zip", options));
        EXPECT_EQ(last, body.size());
        // The string_view compares the text of the path and not its address, and the explicit
        // optional gives both branches a common type.
        EXPECT_EQ(total, std::string_view(path) == "/sized" ? std::optional<std::uint64_t>(body.size())
                                                            : std::nullopt);
    }

    std::stop_source stop;
    DownloadOptions options;
    options.stop = stop.get_token();
    options.progress = [&stop](std::uint64_t received, std::optional<std::uint64_t>) {
        // A report of zero bytes does not stop anything, so the request to stop comes after the
        // body has begun to arrive.
        if (received > 0) {
            stop.request_stop();
        }
    };
    auto start = std::chrono::steady_clock::now();
    // The destination still holds the body from the loop above, and the cancelled download has to
    // leave it unchanged.
    auto cancelled = download_to(server.url("/endless"), dir / "a.zip", options);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Releases the endless handler before an assertion can return early.
    finished = true;
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error_code(), own_code(OwnErr::Cancelled)) << cancelled.error();
    // The body has no end of its own, so coming back within ten seconds shows that the stop was
    // acted on during the transfer.
    EXPECT_LT(secs, 10.0);
    EXPECT_EQ(test::read_file(dir / "a.zip"), body);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"a.zip"});
}

TEST(NetHttp, EmptyBodyGivesEmptyFile) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/empty",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    });
    test::TempDir dir;
    // Old content makes the difference visible between replacing the file with an empty one and
    // skipping the write because nothing arrived.
    test::write_file(dir / "e.zip", "old");
    ASSERT_TRUE(download_to(server.url("/empty"), dir / "e.zip"));
    EXPECT_TRUE(std::filesystem::exists(dir / "e.zip"));
    EXPECT_EQ(test::read_file(dir / "e.zip"), "");
    // Zero is the tightest limit, and an empty body still fits it.
    auto bytes = get_bytes(server.url("/empty"), 0);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, "");
}

TEST(NetHttp, ManyThreadsAtOnceAllSucceed) {
    test::HttpServer server([](httplib::Server& s) {
        s.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The id in the body lets each caller see whether it received its own reply or one
            // meant for another thread.
            res.set_content("body-" + req.matches[1].str() + std::string(5000, '.'), "text/plain");
        });
    });
    constexpr int kThreads = 16;
    constexpr int kEach = 30;
    test::TempDir dir;
    // Each thread touches only its own element here and in errors. Elements of a vector of int are
    // separate objects, so this needs no lock, unlike the packed bits of a vector of bool.
    std::vector<int> good(kThreads, 0);
    std::vector<std::string> errors(kThreads);
    {
        // A jthread joins when destroyed, so the end of this block waits for all threads before
        // the results are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &good, &errors, &server, &dir] {
                for (int i = 0; i < kEach; ++i) {
                    // Thread 3 in round 7 uses 3007. With 30 rounds per thread the ids cannot
                    // collide, which also keeps the destination files apart.
                    int id = t * 1000 + i;
                    std::string url = server.url("/n/" + std::to_string(id));
                    std::string want = "body-" + std::to_string(id) + std::string(5000, '.');
                    bool ok = false;
                    // Rotates through the three functions, ten calls of each per thread, so that
                    // different kinds of request overlap.
                    switch (i % 3) {
                        case 0: {
                            auto r = get_bytes(url, 10000);
                            // The result is tested before it is read, as a failed one holds no
                            // body to compare.
                            ok = r && *r == want;
                            if (!r) {
                                errors[static_cast<std::size_t>(t)] = r.error();
                            }
                            break;
                        }
                        case 1: {
                            auto r = get_live(url);
                            ok = r && *r == want;
                            if (!r) {
                                errors[static_cast<std::size_t>(t)] = r.error();
                            }
                            break;
                        }
                        default: {
                            auto dest = dir / (std::to_string(id) + ".zip");
                            auto r = download_to(url, dest);
                            ok = r && test::read_file(dest) == want;
                            if (!r) {
                                errors[static_cast<std::size_t>(t)] = r.error();
                            }
                        }
                    }
                    good[static_cast<std::size_t>(t)] += ok ? 1 : 0;
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        // Prints the last error that the thread recorded; a reply with the wrong body lowers the
        // count without leaving a text.
        EXPECT_EQ(good[static_cast<std::size_t>(t)], kEach) << errors[static_cast<std::size_t>(t)];
    }
}

TEST(NetHttp, ConnectionsAreKeptAndReused) {
    std::mutex mutex;
    // Holds the client's port for each request. A new connection would normally come from another
    // port, so a single entry means that all six requests shared one.
    std::set<int> ports;
    test::HttpServer server([&](httplib::Server& s) {
        // Far above the six requests made here, so the server does not close the connection for
        // having served too many.
        s.set_keep_alive_max_count(100);
        s.Get("/k", [&](const httplib::Request& req, httplib::Response& res) {
            {
                // Handlers run on server threads, so the set is locked here and again when the
                // test reads it.
                std::lock_guard lock(mutex);
                ports.insert(req.remote_port);
            }
            res.set_content("k", "text/plain");
        });
    });
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(get_bytes(server.url("/k"), 10));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(ports.size(), 1u);
}

TEST(NetHttp, StopEndsATricklingDownload) {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    std::atomic<bool> finished{false};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                // Set once the request has reached the server, so the stop below hits a transfer
                // in progress and not one that has yet to begin.
                started = true;
            }
            cv.notify_all();
            res.set_chunked_content_provider(
                "application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
                    if (finished.load()) {
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the trickle, not a wait
                    return sink.write("x", 1);
                });
        });
    });
    std::stop_source stop;
    // A placeholder failure whose text does not contain the word looked for below, so it cannot
    // pass for the real result.
    Result<std::string> got = Err{"not run"};
    // The call blocks until the body ends or is stopped, so it needs its own thread. That thread
    // writes got, and the test reads it only after the join.
    std::thread fetch([&] { got = get_bytes(server.url("/slow"), 1000000, stop.get_token()); });
    {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a notification that came earlier is not
        // lost.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
    }
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    fetch.join();
    finished = true;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));  // not the client's 60 s
    ASSERT_FALSE(got);
    // The text tells a stopped request from one that ran into a time limit.
    EXPECT_NE(got.error().find("abort"), std::string::npos) << got.error();
    // The client is still good for the next request.
    EXPECT_TRUE(get_bytes(server.url("/missing"), 10).error().find("404") != std::string::npos);
}

// Headers arrive at once, then one body byte every 100 ms: only an overall time-out that covers the
// body ends this request.
TEST(NetHttp, LiveRequestEndsAfterTwelveSecondsEvenWhileTheBodyTrickles) {
    std::atomic<bool> finished{false};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [&](std::size_t, httplib::DataSink& sink) {
                                                 // Without this flag the handler would go on
                                                 // producing bytes for as long as its writes succeed.
                                                 if (finished.load()) {
                                                     return false;
                                                 }
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                 return sink.write("x", 1);
                                             });
        });
    });
    auto start = std::chrono::steady_clock::now();
    // No time limit is passed, so the one measured here is built into get_live.
    auto live = get_live(server.url("/slow"));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Set before the assertions, so the handler can finish whichever way they go.
    finished = true;
    ASSERT_FALSE(live);
    EXPECT_NE(live.error().find("timed out"), std::string::npos) << live.error();
    // The lower bound allows half a second below twelve and shows that the request was not given
    // up early; the upper one leaves room for a loaded machine.
    EXPECT_GE(secs, 11.5);
    EXPECT_LT(secs, 20.0);
}

}  // namespace
}  // namespace korvane::net
