// One poll against feeds served on loopback: feed order, keys, position checks, field rules and errors.
#include "gtfsrt/fetch.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gtfsrt/decode.hpp"
#include "net/http.hpp"
#include "support/feed_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::gtfsrt {
namespace {

constexpr std::uint64_t kHeaderTime = 1757407462;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Serves fixed bodies by path; any other path is a 404. Records the order of requests and whether two
// were ever in flight together.
class FeedServer {
public:
    explicit FeedServer(std::map<std::string, std::string> bodies)
        : bodies_(std::move(bodies)), server_([this](httplib::Server& s) {
              s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
                  if (in_flight_.fetch_add(1) > 0) {
                      overlapped_ = true;
                  }
                  {
                      std::lock_guard lock(mutex_);
                      seen_.push_back(req.path);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  auto it = bodies_.find(req.path);
                  if (it == bodies_.end()) {
                      res.status = 404;
                      res.set_content("no such feed", "text/plain");
                  } else {
                      res.set_content(it->second, "application/x-protobuf");
                  }
                  in_flight_.fetch_sub(1);
              });
          }) {}

    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool overlapped() const { return overlapped_; }

private:
    std::map<std::string, std::string> bodies_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::atomic<int> in_flight_{0};
    std::atomic<bool> overlapped_{false};
    test::HttpServer server_;
};

FeedEntity vehicle_at(std::optional<std::string> entity_id, float lat, float lon) {
    FeedEntity e;
    e.id = std::move(entity_id);
    e.vehicle.emplace().position.emplace();
    e.vehicle->position->latitude = lat;
    e.vehicle->position->longitude = lon;
    return e;
}

FeedMessage feed_of(std::vector<FeedEntity> entities,
                    std::optional<std::uint64_t> header_time = kHeaderTime) {
    FeedMessage m;
    m.header.emplace().gtfs_realtime_version = "2.0";
    m.header->timestamp = header_time;
    m.entity = std::move(entities);
    return m;
}

struct Row {
    const char* name;
    std::function<void(FeedMessage&)> change;    // applied to a feed of one vehicle at 43.7, 7.25, id E7
    std::function<void(VehicleReport&)> expect;  // applied to the report of that vehicle; empty: no report
    std::size_t feed_number = 0;
};

VehicleReport base_report() {
    VehicleReport r;
    r.key = "0:e:E7";
    r.lat = static_cast<double>(43.7f);
    r.lon = static_cast<double>(7.25f);
    r.timestamp = kHeaderTime;
    return r;
}

Position& position(FeedMessage& m) {
    return *m.entity[0].vehicle->position;
}
VehiclePosition& vehicle(FeedMessage& m) {
    return *m.entity[0].vehicle;
}

void set_lat_lon(FeedMessage& m, float lat, float lon) {
    position(m).latitude = lat;
    position(m).longitude = lon;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"plain vehicle", [](FeedMessage&) {}, [](VehicleReport&) {}},
        // Keys.
        {"descriptor id in the second feed", [](FeedMessage& m) { vehicle(m).vehicle.emplace().id = "123"; },
         [](VehicleReport& r) {
             r.key = "1:v:123";
             r.vehicle_id = "123";
         },
         1},
        {"entity id in the second feed", [](FeedMessage&) {}, [](VehicleReport& r) { r.key = "1:e:E7"; }, 1},
        {"empty descriptor id counts as none",
         [](FeedMessage& m) {
             vehicle(m).vehicle.emplace().label = "Bus 7";
             vehicle(m).vehicle->id = "";
         },
         [](VehicleReport& r) { r.label = "Bus 7"; }},
        {"neither id: fourth entity of the first feed",
         [](FeedMessage& m) {
             FeedEntity mine = m.entity[0];
             mine.id = "";
             FeedEntity no_vehicle;
             no_vehicle.id = "alert";
             FeedEntity deleted = vehicle_at("D", 45.0f, 3.0f);
             deleted.is_deleted = true;
             FeedEntity no_position = vehicle_at("P", 45.0f, 3.0f);
             no_position.vehicle->position.reset();
             m.entity = {no_vehicle, deleted, no_position, mine};
         },
         [](VehicleReport& r) { r.key = "0:i:3"; }},
        {"ids are used unchanged", [](FeedMessage& m) { vehicle(m).vehicle.emplace().id = " 12:é/ x "; },
         [](VehicleReport& r) {
             r.key = "0:v: 12:é/ x ";
             r.vehicle_id = " 12:é/ x ";
         }},
        // Entities that give nothing.
        {"deleted entity", [](FeedMessage& m) { m.entity[0].is_deleted = true; }, nullptr},
        {"is_deleted false is kept", [](FeedMessage& m) { m.entity[0].is_deleted = false; },
         [](VehicleReport&) {}},
        {"no vehicle", [](FeedMessage& m) { m.entity[0].vehicle.reset(); }, nullptr},
        {"no position", [](FeedMessage& m) { vehicle(m).position.reset(); }, nullptr},
        {"latitude only", [](FeedMessage& m) { position(m).longitude.reset(); }, nullptr},
        {"longitude only", [](FeedMessage& m) { position(m).latitude.reset(); }, nullptr},
        // Coordinates.
        {"near 0, 0 is a placeholder", [](FeedMessage& m) { set_lat_lon(m, 0.005f, 0.005f); }, nullptr},
        {"zero latitude with a real longitude", [](FeedMessage& m) { set_lat_lon(m, 0.005f, 2.35f); },
         [](VehicleReport& r) {
             r.lat = static_cast<double>(0.005f);
             r.lon = static_cast<double>(2.35f);
         }},
        {"real latitude with zero longitude", [](FeedMessage& m) { set_lat_lon(m, 48.85f, -0.0f); },
         [](VehicleReport& r) {
             r.lat = static_cast<double>(48.85f);
             r.lon = -0.0;
         }},
        {"latitude 86", [](FeedMessage& m) { set_lat_lon(m, 86.0f, 2.35f); }, nullptr},
        {"latitude -85", [](FeedMessage& m) { set_lat_lon(m, -85.0f, 2.35f); },
         [](VehicleReport& r) {
             r.lat = -85.0;
             r.lon = static_cast<double>(2.35f);
         }},
        {"longitude 180", [](FeedMessage& m) { set_lat_lon(m, 10.0f, 180.0f); },
         [](VehicleReport& r) {
             r.lat = 10.0;
             r.lon = 180.0;
         }},
        {"longitude -180.5", [](FeedMessage& m) { set_lat_lon(m, 10.0f, -180.5f); }, nullptr},
        {"NaN latitude", [](FeedMessage& m) { set_lat_lon(m, kNaN, 2.35f); }, nullptr},
        {"NaN longitude", [](FeedMessage& m) { set_lat_lon(m, 43.0f, kNaN); }, nullptr},
        {"infinite longitude", [](FeedMessage& m) { set_lat_lon(m, 43.0f, -kInf); }, nullptr},
        // Timestamps.
        {"vehicle timestamp wins", [](FeedMessage& m) { vehicle(m).timestamp = 1757407000; },
         [](VehicleReport& r) { r.timestamp = 1757407000; }},
        {"vehicle timestamp 0 gives none", [](FeedMessage& m) { vehicle(m).timestamp = 0; },
         [](VehicleReport& r) { r.timestamp.reset(); }},
        {"header timestamp 0 gives none", [](FeedMessage& m) { m.header->timestamp = 0; },
         [](VehicleReport& r) { r.timestamp.reset(); }},
        {"no timestamp anywhere", [](FeedMessage& m) { m.header->timestamp.reset(); },
         [](VehicleReport& r) { r.timestamp.reset(); }},
        {"no header at all", [](FeedMessage& m) { m.header.reset(); },
         [](VehicleReport& r) { r.timestamp.reset(); }},
        // Speed and bearing.
        {"speed kept", [](FeedMessage& m) { position(m).speed = 8.5f; },
         [](VehicleReport& r) { r.speed = 8.5f; }},
        {"negative speed", [](FeedMessage& m) { position(m).speed = -1.0f; }, [](VehicleReport&) {}},
        {"slightly negative speed", [](FeedMessage& m) { position(m).speed = -0.25f; },
         [](VehicleReport&) {}},
        {"NaN speed", [](FeedMessage& m) { position(m).speed = kNaN; }, [](VehicleReport&) {}},
        {"infinite speed", [](FeedMessage& m) { position(m).speed = kInf; }, [](VehicleReport&) {}},
        {"negative zero speed is zero", [](FeedMessage& m) { position(m).speed = -0.0f; },
         [](VehicleReport& r) { r.speed = 0.0f; }},
        {"bearing 400 unchanged", [](FeedMessage& m) { position(m).bearing = 400.0f; },
         [](VehicleReport& r) { r.bearing = 400.0f; }},
        {"negative bearing unchanged", [](FeedMessage& m) { position(m).bearing = -30.0f; },
         [](VehicleReport& r) { r.bearing = -30.0f; }},
        {"NaN bearing", [](FeedMessage& m) { position(m).bearing = kNaN; }, [](VehicleReport&) {}},
        {"infinite bearing", [](FeedMessage& m) { position(m).bearing = -kInf; }, [](VehicleReport&) {}},
        // Every other field.
        {"all fields",
         [](FeedMessage& m) {
             VehiclePosition& v = vehicle(m);
             v.trip.emplace().trip_id = "T1";
             v.trip->route_id = "R9";
             v.trip->direction_id = 1;
             v.stop_id = "S3";
             v.current_status = kStoppedAt;
             v.current_stop_sequence = 4;
             v.occupancy_status = 42;
             v.vehicle.emplace().id = "V1";
             v.vehicle->label = "Tram 12";
             v.vehicle->license_plate = "AB-123-CD";
         },
         [](VehicleReport& r) {
             r.key = "0:v:V1";
             r.trip_id = "T1";
             r.route_id = "R9";
             r.stop_id = "S3";
             r.current_status = kStoppedAt;
             r.occupancy_status = 42;
             r.vehicle_id = "V1";
             r.label = "Tram 12";
         }},
    };
    return table;
}

TEST(GtfsrtFetch, EachVehicleRuleOnALoopbackPoll) {
    // One server for every row: "/row/N" serves row N's feed, earlier feed numbers get "/empty".
    std::map<std::string, std::string> bodies = {{"/empty", ""}};
    for (std::size_t i = 0; i < rows().size(); ++i) {
        FeedMessage feed = feed_of({vehicle_at("E7", 43.7f, 7.25f)});
        rows()[i].change(feed);
        bodies["/row/" + std::to_string(i)] = test::encode_feed(feed);
    }
    FeedServer server(bodies);
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        SCOPED_TRACE(row.name);
        std::vector<std::string> urls(row.feed_number, server.url("/empty"));
        urls.push_back(server.url("/row/" + std::to_string(i)));
        auto got = fetch_all(urls);
        ASSERT_TRUE(got) << got.error();
        if (!row.expect) {
            EXPECT_TRUE(got->empty());
            continue;
        }
        ASSERT_EQ(got->size(), 1u);
        VehicleReport want = base_report();
        row.expect(want);
        const VehicleReport& r = got->front();
        EXPECT_EQ(r, want);
        // Equality cannot tell -0 from +0.
        EXPECT_EQ(std::signbit(r.lon), std::signbit(want.lon));
        if (r.speed) {
            EXPECT_FALSE(std::signbit(*r.speed));
        }
    }
}

TEST(GtfsrtFetch, FeedsInOrderOneAtATimeWithoutDeduplication) {
    FeedMessage first = feed_of({vehicle_at("A", 45.0f, 3.0f), vehicle_at("B", 45.1f, 3.1f)});
    FeedMessage second = feed_of({vehicle_at("A", 46.0f, 4.0f), vehicle_at("A", 46.5f, 4.5f)});
    FeedServer server({{"/a", test::encode_feed(first)}, {"/b", test::encode_feed(second)}});
    std::vector<std::string> urls = {server.url("/a"), server.url("/b"), server.url("/a")};
    auto got = fetch_all(urls);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> keys;
    for (const VehicleReport& r : *got) {
        keys.push_back(r.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0:e:A", "0:e:B", "1:e:A", "1:e:A", "2:e:A", "2:e:B"}));
    EXPECT_EQ((*got)[3].lat, static_cast<double>(46.5f));
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"/a", "/b", "/a"}));
    EXPECT_FALSE(server.overlapped());
}

TEST(GtfsrtFetch, PartialSuccessHidesTheErrors) {
    std::string good = test::encode_feed(feed_of({vehicle_at("A", 45.0f, 3.0f)}));
    FeedServer server({{"/good", good}, {"/garbage", std::string(1, '\0')}});
    const std::vector<std::vector<std::string>> polls = {
        {server.url("/good"), server.url("/missing")},
        {server.url("/missing"), server.url("/good")},
        {server.url("/garbage"), server.url("/good"), server.url("/missing")},
    };
    for (const auto& urls : polls) {
        SCOPED_TRACE(urls.front());
        auto got = fetch_all(urls);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), 1u);
    }
    auto first_fails = fetch_all(polls[1]);
    ASSERT_TRUE(first_fails);
    EXPECT_EQ(first_fails->front().key, "1:e:A");
}

TEST(GtfsrtFetch, TotalFailureJoinsTheErrorsInFeedOrder) {
    std::string unusable = test::encode_feed(feed_of({vehicle_at("Z", 0.0f, 0.0f)}));
    FeedServer server({{"/garbage", std::string(1, '\0')}, {"/unusable", unusable}});
    const std::string download_error = net::get_live(server.url("/missing")).error();
    const std::string decode_error = decode(std::string(1, '\0')).error();
    ASSERT_FALSE(download_error.empty());

    std::vector<std::string> both = {server.url("/missing"), server.url("/garbage")};
    auto got = fetch_all(both);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), download_error + " ; flux illisible : " + decode_error);

    // A feed that decodes but gives no vehicle adds no text of its own.
    std::vector<std::string> with_unusable = {server.url("/unusable"), server.url("/garbage")};
    got = fetch_all(with_unusable);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "flux illisible : " + decode_error);
}

// A poll of trip updates fails as a poll of vehicle positions does: only when no feed decodes, with the
// texts of all in feed order, an undecodable feed named so, and the code of the first failure.
TEST(GtfsrtFetch, TripUpdatePollFailsAsVehiclePollsDo) {
    const std::string garbage(1, '\0');
    const std::string decode_error = decode_trip_updates(garbage).error();
    ASSERT_TRUE(decode_trip_updates("").has_value());
    struct Case {
        std::string_view name;
        std::vector<Result<std::string>> bodies;
        std::optional<Err> failure;  // empty: the poll succeeds
        std::size_t feeds = 0;
    };
    const Err timeout{"Timeout was reached", curl_code(28)};
    const Err unavailable{"HTTP 503", http_code(503)};
    const Case cases[] = {
        {"no feed asked", {}, std::nullopt, 0},
        {"one times out", {timeout}, timeout, 0},
        {"one does not decode",
         {garbage},
         Err{"flux illisible : " + decode_error, own_code(OwnErr::FeedUnreadable)},
         0},
        {"all fail, first code",
         {unavailable, timeout},
         Err{"HTTP 503 ; Timeout was reached", http_code(503)},
         0},
        {"one of two decodes", {unavailable, std::string()}, std::nullopt, 1},
        {"both decode", {std::string(), std::string()}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = poll_trip_updates(c.bodies.size(), [&c](std::size_t n) { return c.bodies[n]; });
        ASSERT_EQ(got.has_value(), !c.failure.has_value());
        if (got) {
            EXPECT_EQ(got->size(), c.feeds);
            continue;
        }
        EXPECT_EQ(got.error(), c.failure->text);
        EXPECT_EQ(got.error_code(), c.failure->code);
    }
    // Through the network: a missing feed is an HTTP failure with its status as code.
    FeedServer server({});
    const std::vector<std::string> urls = {server.url("/missing")};
    auto fetched = fetch_trip_updates(urls);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error_code(), http_code(404));
}

TEST(GtfsrtFetch, EmptyAnswersAreNotErrors) {
    FeedServer server({{"/empty", ""}, {"/header", test::encode_feed(feed_of({}))}});
    const std::vector<std::vector<std::string>> polls = {
        {},
        {server.url("/empty")},
        {server.url("/empty"), server.url("/header")},
    };
    for (const auto& urls : polls) {
        SCOPED_TRACE(urls.size());
        auto got = fetch_all(urls);
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(got->empty());
    }
}

TEST(GtfsrtFetch, ReportsFromFeedNeedNoServer) {
    FeedMessage feed =
        feed_of({vehicle_at("", 45.0f, 3.0f), vehicle_at("B", 0.0f, 0.0f), vehicle_at({}, 44.0f, 2.0f)});
    std::vector<VehicleReport> reports = reports_from_feed(feed, 7);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].key, "7:i:0");
    EXPECT_EQ(reports[1].key, "7:i:2");
}

// Reading a body straight into reports must give what the message tree gives, wherever the header comes
// and however the fields repeat, and memory must follow what is kept.
TEST(GtfsrtDecodeReports, SameReportsAsTheMessageTree) {
    using test::pb_bytes;
    using test::pb_float;
    using test::pb_uint;
    auto vehicle = [](std::string_view id, std::string_view extra) {
        return pb_bytes(2, pb_bytes(1, id) + pb_bytes(4, pb_bytes(2, pb_float(1, 45.0f) + pb_float(2, 3.0f)) +
                                                             std::string(extra)));
    };
    const std::string header = pb_bytes(1, pb_uint(3, kHeaderTime));
    const std::string own_time = pb_uint(5, 1757407000);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"header first", header + vehicle("A", "") + vehicle("B", own_time)},
        {"header last", vehicle("A", "") + vehicle("B", own_time) + header},
        {"header between", vehicle("A", "") + header + vehicle("B", "")},
        {"later header replaces the timestamp",
         header + vehicle("A", "") + pb_bytes(1, pb_uint(3, kHeaderTime + 5))},
        {"header timestamp 0", vehicle("A", "") + pb_bytes(1, pb_uint(3, 0))},
        {"vehicle timestamp 0 wins over the header", vehicle("A", pb_uint(5, 0)) + header},
        {"repeated vehicle merges", header + pb_bytes(2, pb_bytes(4, pb_bytes(2, pb_float(1, 45.0f))) +
                                                             pb_bytes(4, pb_bytes(2, pb_float(2, 3.0f))))},
        {"unusable entities still count", vehicle("", "") + pb_bytes(2, "") + vehicle("", "")},
        {"nothing usable", pb_bytes(2, "") + header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FeedMessage> tree = decode(c.bytes);
        ASSERT_TRUE(tree) << tree.error();
        Result<std::vector<VehicleReport>> got = decode_reports(c.bytes, 4);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, reports_from_feed(*tree, 4));
    }
    for (const char* file : {"fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb",
                             "pl-poznan-ztm-vehicle-positions-20200223T140835Z.pb",
                             "us-usf-bullrunner-vehicle-positions-20170913T145255Z.pb"}) {
        SCOPED_TRACE(file);
        std::string bytes = test::read_file(test::data_path(std::string("gtfsrt/") + file));
        Result<FeedMessage> tree = decode(bytes);
        ASSERT_TRUE(tree) << tree.error();
        Result<std::vector<VehicleReport>> got = decode_reports(bytes, 1);
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(got->empty());
        EXPECT_EQ(*got, reports_from_feed(*tree, 1));
    }
}

// Keys and texts are copied through a fixed-size path up to the strings' own buffer and a plain one beyond:
// every length on both sides of the border, under feed numbers of one to four digits, must come out whole,
// from the body and from the message tree alike.
TEST(GtfsrtDecodeReports, TextsOfEveryLengthAroundTheShortStringBorder) {
    for (std::size_t feed_number : {std::size_t{0}, std::size_t{42}, std::size_t{9999}}) {
        std::vector<FeedEntity> entities;
        std::vector<VehicleReport> want;
        for (std::size_t n = 0; n <= 34; ++n) {
            std::string text;
            for (std::size_t i = 0; i < n; ++i) {
                text.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
            }
            FeedEntity e = vehicle_at("E" + text, 45.0f, 3.0f);
            e.vehicle->vehicle.emplace().id = text;
            e.vehicle->vehicle->label = text + "!";
            e.vehicle->trip.emplace().trip_id = text;
            e.vehicle->trip->route_id = text.substr(0, n / 2);
            e.vehicle->stop_id = "s" + text;
            entities.push_back(e);
            VehicleReport& r = want.emplace_back();
            r.key = std::to_string(feed_number) + (n == 0 ? ":e:E" : ":v:") + text;
            r.lat = 45.0;
            r.lon = 3.0;
            r.timestamp = kHeaderTime;
            r.trip_id = text;
            r.route_id = text.substr(0, n / 2);
            r.vehicle_id = text;
            r.label = text + "!";
            r.stop_id = "s" + text;
        }
        SCOPED_TRACE(feed_number);
        FeedMessage feed = feed_of(entities);
        Result<std::vector<VehicleReport>> got = decode_reports(test::encode_feed(feed), feed_number);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, want);
        EXPECT_EQ(reports_from_feed(feed, feed_number), want);
    }
}

// Serialisers write fields in field-number order, which the body reader expects first; any other order,
// repeats and unknown fields between the declared ones must give the same report.
TEST(GtfsrtDecodeReports, FieldsInAnyOrderGiveTheSameReport) {
    using test::pb_bytes;
    using test::pb_float;
    using test::pb_key;
    using test::pb_uint;
    const std::string trip = pb_bytes(1, pb_bytes(1, "T1") + pb_bytes(5, "R1"));
    const std::string position = pb_bytes(2, pb_float(1, 45.0f) + pb_float(2, 3.0f) + pb_float(3, 90.0f));
    const std::string position_reversed =
        pb_bytes(2, pb_float(3, 90.0f) + pb_float(2, 3.0f) + pb_float(1, 45.0f));
    const std::string stamp = pb_uint(5, 1757407000);
    const std::string stop = pb_bytes(7, "S1");
    const std::string descriptor = pb_bytes(8, pb_bytes(2, "L1") + pb_bytes(1, "V1"));
    auto entity = [](std::string_view id_first, std::string_view vehicle, std::string_view id_last) {
        return pb_bytes(2, std::string(id_first) + pb_bytes(4, vehicle) + std::string(id_last));
    };
    const std::string id = pb_bytes(1, "E1");
    const std::string in_order = trip + position + stamp + stop + descriptor;
    const std::string header = pb_bytes(1, pb_uint(3, kHeaderTime));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"field-number order", header + entity(id, in_order, "")},
        {"reversed", entity("", descriptor + stop + stamp + position_reversed + trip, id) + header},
        {"unknown fields between", header + entity(pb_uint(3, 1) + id,
                                                   pb_uint(6, 9) + trip + pb_bytes(10, "x") + position +
                                                       pb_key(11, 1) + std::string(8, '\x7f') + stamp + stop +
                                                       pb_key(12, 5) + std::string(4, '\x01') + descriptor,
                                                   pb_uint(15, 300))},
        {"declared fields repeated out of order",
         header + entity(id,
                         trip + position + stamp + stop + descriptor + pb_bytes(1, pb_bytes(5, "R2")) +
                             pb_uint(5, 1757407001) + pb_bytes(2, pb_float(1, 46.0f)),
                         pb_bytes(1, "E2"))},
        {"a declared key written on two bytes",
         header + entity(id, in_order + std::string("\xa0\x00\x01", 3), "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FeedMessage> tree = decode(c.bytes);
        ASSERT_TRUE(tree) << tree.error();
        Result<std::vector<VehicleReport>> got = decode_reports(c.bytes, 2);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(*got, reports_from_feed(*tree, 2));
        EXPECT_EQ(got->front().key, "2:v:V1");
        EXPECT_EQ(got->front().trip_id, "T1");
    }
}

// Two bytes declare an entity: a body of empty entities around one vehicle must not reserve room for a
// report per entity (a 5 MiB body of them once took a gigabyte). The reports' first room is guessed from
// the body's size and capped at 8,192 reports.
TEST(GtfsrtDecodeReports, EmptyEntitiesReserveNothing) {
    constexpr std::size_t kEmptyEntities = 1'000'000;
    std::string body;
    body.reserve(2 * kEmptyEntities + 64);
    for (std::size_t i = 0; i < kEmptyEntities; ++i) {
        body.append("\x12\x00", 2);
    }
    body += test::encode_feed(feed_of({vehicle_at("A", 45.0f, 3.0f)}));
    Result<std::vector<VehicleReport>> got = decode_reports(body, 0);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().key, "0:e:A");
    EXPECT_EQ(got->front().timestamp, kHeaderTime);
    EXPECT_LE(got->capacity(), 8192u);
}

// Past the first guess, room follows what the body has given so far: vehicles packed tighter than any guess,
// then a long run of empty entities, must not reserve for vehicles that never come.
TEST(GtfsrtDecodeReports, RoomPastTheFirstGuessFollowsTheVehiclesKept) {
    struct Case {
        const char* name;
        std::size_t vehicles;
        std::size_t empty_entities;
    };
    constexpr Case kCases[] = {
        {"vehicles only", 20'000, 0},
        {"vehicles, then empty entities", 10'000, 2'000'000},
        {"a few past the guess, then empty entities", 8'200, 3'000'000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string body = test::pb_bytes(1, test::pb_uint(3, kHeaderTime));
        for (std::size_t i = 0; i < c.vehicles; ++i) {
            body += test::pb_bytes(2, test::pb_bytes(1, std::to_string(i)) +
                                          test::pb_bytes(4, test::pb_bytes(2, test::pb_float(1, 45.0f) +
                                                                                  test::pb_float(2, 3.0f))));
        }
        for (std::size_t i = 0; i < c.empty_entities; ++i) {
            body.append("\x12\x00", 2);
        }
        Result<std::vector<VehicleReport>> got = decode_reports(body, 0);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), c.vehicles);
        EXPECT_EQ(got->back().key, "0:e:" + std::to_string(c.vehicles - 1));
        EXPECT_LE(got->capacity(), 4 * got->size() + 1);
    }
}

}  // namespace
}  // namespace korvane::gtfsrt
