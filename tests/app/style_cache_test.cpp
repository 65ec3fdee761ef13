// Tests of the kept line styles: one style per line, recomputed when the timetable or a vehicle's line
// changes, and the table of vehicles under many arrivals and departures.
#include "app/style_cache.hpp"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

std::shared_ptr<const gtfs::StaticData> timetable(gtfs::Rgb color) {
    gtfs::StaticData d;
    d.routes["A"] = gtfs::Route{"A", "A", "Tram A", color, std::nullopt, RouteKind::Tram};
    d.routes["12"] = gtfs::Route{
        "12", "12", "Ligne 12", gtfs::Rgb{0xe5, 0xff, 0x42}, gtfs::Rgb{255, 255, 255}, RouteKind::Bus};
    d.add_trip("t-A", "A", "Les Vergnes", "");
    return std::make_shared<const gtfs::StaticData>(std::move(d));
}

gtfsrt::VehicleReport report(std::string route_id, std::string trip_id = "") {
    gtfsrt::VehicleReport r;
    r.route_id = std::move(route_id);
    r.trip_id = std::move(trip_id);
    return r;
}

TEST(AppStyleCache, OneStylePerLineAsComputed) {
    StyleCache cache;
    auto data = timetable({173, 38, 36});
    int a1 = 0, a2 = 0, by_trip = 0, bus = 0, unknown = 0;
    const LineStyle& s1 = cache.get(&a1, data, report("A"));
    const LineStyle& s2 = cache.get(&a2, data, report("A"));
    const LineStyle& s3 = cache.get(&by_trip, data, report("", "t-A"));
    EXPECT_EQ(&s1, &s2);
    EXPECT_EQ(&s1, &s3);  // the same route, found through the trip
    EXPECT_EQ(s1, style_for_report(data.get(), report("A")));
    EXPECT_EQ(cache.get(&bus, data, report("12")), style_for_report(data.get(), report("12")));
    EXPECT_EQ(cache.get(&bus, data, report("12")).text_color, kDarkText);  // made readable
    const LineStyle& fallback = cache.get(&unknown, data, report("T2C:99"));
    EXPECT_EQ(fallback.label, "99");
    EXPECT_TRUE(fallback.label_from_id);
    EXPECT_EQ(cache.vehicles(), 5u);
    EXPECT_EQ(cache.lines(), 3u);
}

TEST(AppStyleCache, RecomputedForANewTimetableOrAForgottenVehicle) {
    StyleCache cache;
    int v = 0;
    EXPECT_EQ(cache.get(&v, nullptr, report("A")).long_name, "Ligne inconnue");
    auto red = timetable({173, 38, 36});
    EXPECT_EQ(cache.get(&v, red, report("A")).color, (gtfs::Rgb{173, 38, 36}));
    auto blue = timetable({20, 40, 160});
    EXPECT_EQ(cache.get(&v, blue, report("A")).color, (gtfs::Rgb{20, 40, 160}));
    // Kept while the vehicle is not forgotten, even with another report; its owner forgets it when the
    // report's route or trip changes.
    EXPECT_EQ(cache.get(&v, blue, report("12")).id, "A");
    cache.forget(&v);
    EXPECT_EQ(cache.get(&v, blue, report("12")).id, "12");
    cache.clear();
    EXPECT_EQ(cache.vehicles(), 0u);
    EXPECT_EQ(cache.get(&v, blue, report("A")).id, "A");
}

TEST(AppStyleCache, ManyVehiclesComeAndGo) {
    // Random arrivals and departures against a plain map: every vehicle kept gets its own line's style.
    StyleCache cache;
    auto data = timetable({173, 38, 36});
    std::vector<int> slots(3000);
    std::map<const void*, std::string> want;  // vehicle -> route id
    std::mt19937 rng(7);
    const char* routes[] = {"A", "12", "X1", "X2"};
    for (int step = 0; step < 40000; ++step) {
        const void* who = &slots[rng() % slots.size()];
        if (rng() % 3 == 0) {
            cache.forget(who);
            want.erase(who);
        } else {
            auto it = want.find(who);
            std::string route = it != want.end() ? it->second : routes[rng() % 4];
            EXPECT_EQ(cache.get(who, data, report(route)).id, route);
            want[who] = route;
        }
    }
    EXPECT_EQ(cache.vehicles(), want.size());
    for (const auto& [who, route] : want) {
        EXPECT_EQ(cache.get(who, data, report(route)).id, route);
    }
}

TEST(AppStyleCache, TrimBoundsInventedRouteIds) {
    // A feed naming a new route id at each poll: the styles of ids no vehicle may use go at trim.
    StyleCache cache;
    int v = 0;
    for (int i = 0; i < 3000; ++i) {
        cache.forget(&v);
        cache.get(&v, nullptr, report(std::string("R").append(std::to_string(i))));
        cache.trim();
        ASSERT_LE(cache.lines(), 1u + 1025u);
    }
    EXPECT_EQ(cache.get(&v, nullptr, report("R2999")).id, "R2999");
}

}  // namespace
}  // namespace korvane::app
