// Real published feeds, checked against counts taken from them with other tools.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "gtfs/load.hpp"
#include "support/temp_dir.hpp"

namespace korvane::gtfs {
namespace {

struct Loaded {
    StaticData data;
    Shapes shapes;
};

Loaded read_feed(std::string_view relative) {
    auto archive = Archive::open(test::data_path(relative));
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    Loaded out;
    int calls = 0;
    out.shapes = read_archive(*archive, [&](StaticData d) {
        ++calls;
        out.data = std::move(d);
    });
    EXPECT_EQ(calls, 1);
    return out;
}

std::size_t point_count(const Shapes& shapes) {
    std::size_t n = 0;
    for (const auto& [id, points] : shapes) {
        n += points.size();
    }
    return n;
}

TEST(GtfsRealFeeds, NiceLignesDAzurWithoutShapes) {
    Loaded f = read_feed("gtfs/fr-nice-lignes-dazur-partial-20250909.zip");
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 113u);
    EXPECT_EQ(d.route_by_suffix.size(), 113u);
    EXPECT_EQ(d.trips.size(), 24690u);
    EXPECT_EQ(d.stop_names.size(), 4485u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    EXPECT_TRUE(d.stats.table_errors.empty());
    EXPECT_TRUE(f.shapes.empty());

    const Route& l1 = d.routes.at("L1");
    EXPECT_EQ(l1.short_name, "L1");
    EXPECT_EQ(l1.long_name, "Hôpital Pasteur - Henri Sappia");
    EXPECT_EQ(l1.kind, RouteKind::Tram);
    EXPECT_EQ(l1.color, (Rgb{0xD2, 0x0A, 0x11}));
    EXPECT_EQ(l1.text_color, (Rgb{0xFF, 0xFF, 0xFF}));
    const Route& c32 = d.routes.at("C32");
    EXPECT_EQ(c32.kind, RouteKind::Bus);  // route_type 715
    EXPECT_EQ(c32.color, (Rgb{0xA8, 0x64, 0x34}));
    EXPECT_EQ(c32.text_color, (Rgb{0, 0, 0}));

    std::map<RouteKind, int> kinds;
    for (const auto& [id, r] : d.routes) {
        ++kinds[r.kind];
    }
    EXPECT_EQ(kinds, (std::map<RouteKind, int>{{RouteKind::Tram, 4}, {RouteKind::Bus, 109}}));

    const Trip& t = d.trips.at("4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69");
    EXPECT_EQ(t.route_id, "75");
    EXPECT_EQ(t.headsign, "Gare SNCF");
    EXPECT_EQ(t.shape_id, "750032");
    EXPECT_EQ(d.stop_names.at("1"), "Abattoirs");
    EXPECT_EQ(d.stop_names.at("place_101376"), "Abattoirs");
    ASSERT_NE(d.route("", "4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69"), nullptr);
    EXPECT_EQ(d.route("", "4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69")->id, "75");
}

TEST(GtfsRealFeeds, UsfBullRunnerWithShapes) {
    Loaded f = read_feed("gtfs/us-usf-bullrunner-gtfs.zip");
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 6u);
    EXPECT_EQ(d.trips.size(), 15u);
    EXPECT_EQ(d.stop_names.size(), 125u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    const Route& a = d.routes.at("A");
    EXPECT_EQ(a.long_name, "Green Campus Loop");
    EXPECT_EQ(a.kind, RouteKind::Bus);
    EXPECT_EQ(a.color, (Rgb{0x00, 0x57, 0x3C}));
    EXPECT_EQ(d.stop_names.at("101"), "Math & Engineering");  // written with a trailing space
    EXPECT_EQ(d.trips.at("3").route_id, "B");
    EXPECT_EQ(d.trips.at("3").shape_id, "1");

    ASSERT_EQ(f.shapes.size(), 6u);
    EXPECT_EQ(point_count(f.shapes), 1522u);
    const std::map<std::string, std::size_t> sizes = {{"0", 245}, {"1", 181}, {"2", 214},
                                                      {"3", 312}, {"4", 252}, {"5", 318}};
    for (const auto& [id, n] : sizes) {
        EXPECT_EQ(f.shapes.at(id).size(), n) << id;
    }
    const auto& s0 = f.shapes.at("0");
    EXPECT_EQ(s0.front(), (geo::LatLon{28.0638055258, -82.4189883471}));
    EXPECT_EQ(s0.back(), (geo::LatLon{28.0638504959, -82.4189856648}));
}

}  // namespace
}  // namespace korvane::gtfs
