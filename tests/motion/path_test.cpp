// Shape paths: measuring, projecting onto and walking along a polyline.
#include "motion/path.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/shapes_csv.hpp"

namespace korvane::motion {
namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kHighest = std::numeric_limits<double>::max();

// A path made straight from world points, measured the way shapes are, for fixtures whose arithmetic must
// be exact (dyadic coordinates) to test ties.
Path world_path(std::vector<geo::World> pts) {
    Path p;
    p.points = std::move(pts);
    for (std::size_t i = 0; i < p.points.size(); ++i) {
        p.cumulative.push_back(i == 0 ? 0.0
                                      : p.cumulative[i - 1] + geo::length(p.points[i] - p.points[i - 1]) *
                                                                  geo::metres_per_unit(p.points[i - 1].y));
    }
    return p;
}

TEST(MotionPath, BuildPathsKeepsShapesOfTwoPointsOrMore) {
    struct Case {
        std::string id;
        std::vector<geo::LatLon> pts;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"single", {{45.77, 3.08}}, false},
        {"pair", {{45.77, 3.08}, {45.78, 3.09}}, true},
        {"same twice", {{45.77, 3.08}, {45.77, 3.08}}, true},
        {"three", {{45.77, 3.08}, {45.78, 3.09}, {45.79, 3.09}}, true},
    };
    std::unordered_map<std::string, std::vector<geo::LatLon>> shapes;
    for (const Case& c : cases) {
        shapes[c.id] = c.pts;
    }
    Paths paths = build_paths(std::move(shapes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto it = paths.find(c.id);
        ASSERT_EQ(it != paths.end(), c.kept);
        if (c.kept) {
            ASSERT_EQ(it->second.points.size(), c.pts.size());
            for (std::size_t i = 0; i < c.pts.size(); ++i) {
                EXPECT_EQ(it->second.points[i], geo::project_lat_lon(c.pts[i].lat, c.pts[i].lon));
            }
        }
    }
    EXPECT_EQ(paths.size(), 3u);
}

// Paths measured on any number of threads are those measured one by one, whatever the mix of lengths.
TEST(MotionPath, BuildPathsGivesTheSamePathsOnAnyNumberOfThreads) {
    std::unordered_map<std::string, std::vector<geo::LatLon>> shapes =
        test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv");
    std::mt19937 rng(7);
    for (int s = 0; s < 300; ++s) {
        std::vector<geo::LatLon> pts(static_cast<std::size_t>(s % 23));
        for (geo::LatLon& ll : pts) {
            ll = {std::uniform_real_distribution<double>(-89.0, 89.0)(rng),
                  std::uniform_real_distribution<double>(-180.0, 180.0)(rng)};
        }
        shapes["random " + std::to_string(s)] = std::move(pts);
    }
    for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        Paths paths = build_paths(shapes, threads);
        std::size_t want_count = 0;
        for (const auto& [id, pts] : shapes) {
            SCOPED_TRACE(id);
            auto it = paths.find(id);
            ASSERT_EQ(it != paths.end(), pts.size() >= 2);
            if (it == paths.end()) {
                continue;
            }
            ++want_count;
            const Path alone(pts);
            EXPECT_EQ(it->second.points, alone.points);
            EXPECT_EQ(it->second.cumulative, alone.cumulative);
            ASSERT_EQ(it->second.headings_deg.size(), alone.headings_deg.size());
            for (std::size_t i = 0; i < alone.headings_deg.size(); ++i) {
                // NaN marks a missing heading and never equals itself.
                EXPECT_EQ(std::isnan(it->second.headings_deg[i]), std::isnan(alone.headings_deg[i]));
                if (!std::isnan(alone.headings_deg[i])) {
                    EXPECT_EQ(it->second.headings_deg[i], alone.headings_deg[i]);
                }
            }
        }
        EXPECT_EQ(paths.size(), want_count);
    }
}

// Shapes handed over one by one from several threads at once, some of them twice (the second time
// replacing the first), give the paths build_paths gives for the last version of each.
TEST(MotionPath, PathBuilderKeepsTheLastVersionOfEachShape) {
    std::unordered_map<std::string, std::vector<geo::LatLon>> shapes =
        test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv");
    shapes["single"] = {{45.77, 3.08}};
    shapes["shrinks to one point"] = {{45.77, 3.08}};
    shapes["grows"] = {{45.77, 3.08}, {45.78, 3.09}, {45.79, 3.10}};
    std::vector<std::pair<std::string, std::vector<geo::LatLon>>> handed(shapes.begin(), shapes.end());
    handed.emplace_back("shrinks to one point", std::vector<geo::LatLon>{{45.7, 3.0}, {45.8, 3.1}});
    handed.emplace_back("grows", std::vector<geo::LatLon>{{45.77, 3.08}});
    // Each shape's last version comes last: first versions go first, in parallel, then the others.
    std::rotate(handed.begin(), handed.end() - 2, handed.end());
    PathBuilder builder;
    for (std::size_t i = 0; i < 2; ++i) {
        builder.add(handed[i].first, handed[i].second);
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&builder, &handed, t] {
            for (std::size_t i = 2 + t; i < handed.size(); i += 4) {
                builder.add(handed[i].first, handed[i].second);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const Paths got = builder.take();
    const Paths want = build_paths(shapes, 1);
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [id, path] : want) {
        SCOPED_TRACE(id);
        auto it = got.find(id);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second.points, path.points);
        EXPECT_EQ(it->second.cumulative, path.cumulative);
    }
    EXPECT_TRUE(builder.take().empty());
}

TEST(MotionPath, MeasuresSegmentsWithScaleAtTheirFirstVertex) {
    const std::vector<geo::LatLon> ll = {{45.70, 3.00}, {45.80, 3.00}, {45.80, 3.10}, {45.80, 3.10}};
    Path p(ll);
    ASSERT_EQ(p.points.size(), 4u);
    ASSERT_EQ(p.cumulative.size(), 4u);
    double want = 0.0;
    for (std::size_t i = 0; i < ll.size(); ++i) {
        SCOPED_TRACE(i);
        geo::World w = geo::project_lat_lon(ll[i].lat, ll[i].lon);
        EXPECT_EQ(p.points[i], w);
        if (i > 0) {
            geo::World prev = geo::project_lat_lon(ll[i - 1].lat, ll[i - 1].lon);
            want += std::hypot(w.x - prev.x, w.y - prev.y) * geo::metres_per_unit(prev.y);
        }
        EXPECT_NEAR(p.cumulative[i], want, 1e-9);  // same arithmetic, rounding only
    }
    EXPECT_EQ(p.cumulative[0], 0.0);
    EXPECT_EQ(p.cumulative[3], p.cumulative[2]);  // the repeated vertex adds nothing
    // A tenth of a degree of latitude is about 11.1 km; a tenth of longitude at 45.8 degrees about 7.8 km.
    EXPECT_NEAR(p.cumulative[1], 11120.0, 100.0);
    EXPECT_NEAR(p.cumulative[2] - p.cumulative[1], 7760.0, 100.0);
    EXPECT_DOUBLE_EQ(p.length_m(), p.cumulative[3]);
}

TEST(MotionPath, ProjectWithinEdgeCases) {
    // A straight path at the equator, 0.01 degree of longitude long, and a bent three-vertex one.
    const Path straight({{0.0, 0.0}, {0.0, 0.01}});
    const Path zero({{45.77, 3.08}, {45.77, 3.08}});
    const Path bent({{0.0, 0.0}, {0.0, 0.01}, {0.01, 0.01}});
    const double len = straight.length_m();
    const double first = bent.cumulative[1];
    const double total = bent.length_m();
    ASSERT_NEAR(len, 0.01 / 360.0 * geo::kEarthCircumferenceM, 1e-6);

    struct Case {
        std::string name;
        const Path* path;
        geo::LatLon at;
        double lowest, highest;
        std::optional<double> want_along;  // nothing when no result is expected
        geo::LatLon nearest;               // the expected nearest point, for the distance
    };
    const std::vector<Case> cases = {
        {"halfway", &straight, {0.0, 0.005}, kLowest, kHighest, len / 2, {0.0, 0.005}},
        {"beside halfway", &straight, {0.001, 0.005}, kLowest, kHighest, len / 2, {0.0, 0.005}},
        {"beyond the last vertex", &straight, {0.0, 0.02}, kLowest, kHighest, len, {0.0, 0.01}},
        {"before the first vertex", &straight, {0.0, -0.01}, kLowest, kHighest, 0.0, {0.0, 0.0}},
        {"zero-length path", &zero, {45.78, 3.09}, kLowest, kHighest, 0.0, {45.77, 3.08}},
        {"zero-length path, on it", &zero, {45.77, 3.08}, kLowest, kHighest, 0.0, {45.77, 3.08}},
        {"window beyond the end", &straight, {0.0, 0.005}, len + 1.0, len + 100.0, std::nullopt, {}},
        {"window before the start", &straight, {0.0, 0.005}, -100.0, -1.0, std::nullopt, {}},
        {"window at the total length", &bent, {0.011, 0.01}, total, total, total, {0.01, 0.01}},
        // Only the last segment counts, so the nearest point is its start, not the first segment.
        {"window keeps only the last segment", &bent, {0.0, 0.005}, total, total, first, {0.0, 0.01}},
        // A segment overlapping the window counts whole: no clamping to the window.
        {"overlap counts whole", &straight, {0.0, 0.009}, 0.0, 10.0, len * 0.9, {0.0, 0.009}},
        {"second segment",
         &bent,
         {0.005, 0.011},
         kLowest,
         kHighest,
         first + (total - first) / 2,
         {0.005, 0.01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geo::World q = geo::project_lat_lon(c.at.lat, c.at.lon);
        auto got = c.path->project_within(q, c.lowest, c.highest);
        ASSERT_EQ(got.has_value(), c.want_along.has_value());
        if (!got) {
            continue;
        }
        // Coordinates of 1e-3 degree near the equator: Mercator bends them by far less than a millimetre.
        EXPECT_NEAR(got->along_m, *c.want_along, 1e-3);
        geo::World n = geo::project_lat_lon(c.nearest.lat, c.nearest.lon);
        EXPECT_NEAR(got->distance_m, geo::distance_m(q, n), 1e-3);
    }
}

TEST(MotionPath, PathsWithoutSegmentsGiveNothing) {
    Path none;
    Path one({{45.77, 3.08}});
    geo::World q = geo::project_lat_lon(45.77, 3.08);
    EXPECT_FALSE(none.project_within(q, kLowest, kHighest));
    EXPECT_FALSE(one.project_within(q, kLowest, kHighest));
}

TEST(MotionPath, LoopsPreferNearerPassThenEarlierThenWindow) {
    // A U: east along y = 0.5, south, then west along y = 0.5 + h. Dyadic coordinates keep ties exact.
    const double h = std::ldexp(1.0, -18);  // about 153 m at the equator
    const Path u = world_path({{0.5, 0.5}, {0.5 + h, 0.5}, {0.5 + h, 0.5 + h}, {0.5, 0.5 + h}});
    const double l1 = u.cumulative[1];
    const double l2 = u.cumulative[2];
    const double l3 = u.cumulative[3];
    const double mid_last = l2 + (l3 - l2) / 2;
    struct Case {
        std::string name;
        geo::World at;
        double lowest, highest;
        double want_along;
    };
    const std::vector<Case> cases = {
        {"three-way tie: first pass", {0.5 + h / 2, 0.5 + h / 2}, kLowest, kHighest, l1 / 2},
        {"nearer to the second pass", {0.5 + h / 2, 0.5 + 5 * h / 8}, kLowest, kHighest, mid_last},
        {"nearer to the first pass", {0.5 + h / 2, 0.5 + 3 * h / 8}, kLowest, kHighest, l1 / 2},
        {"window on the second pass", {0.5 + h / 2, 0.5 + 3 * h / 8}, l2 + 1.0, l3, mid_last},
        {"window on the first pass", {0.5 + h / 2, 0.5 + 5 * h / 8}, 0.0, l1 / 2, l1 / 2},
        {"tie of the two later passes", {0.5 + h / 2, 0.5 + h / 2}, l1 + 1.0, kHighest, l1 + (l2 - l1) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = u.project_within(c.at, c.lowest, c.highest);
        ASSERT_TRUE(got);
        EXPECT_NEAR(got->along_m, c.want_along, 1e-6);  // exact up to rounding of metre products
    }
}

TEST(MotionPath, AtInterpolatesAndGivesHeading) {
    const double h = std::ldexp(1.0, -18);
    // North, then east, then a repeated vertex, then south.
    const Path p =
        world_path({{0.5, 0.5}, {0.5, 0.5 - h}, {0.5 + h, 0.5 - h}, {0.5 + h, 0.5 - h}, {0.5 + h, 0.5}});
    const double c1 = p.cumulative[1];
    const double c2 = p.cumulative[2];
    const double c4 = p.cumulative[4];
    struct Case {
        std::string name;
        double along;
        geo::World want;
        std::optional<float> heading;
    };
    const std::vector<Case> cases = {
        {"before the start", -50.0, {0.5, 0.5}, 0.0f},
        {"at the start", 0.0, {0.5, 0.5}, 0.0f},
        {"middle of the first segment", c1 / 2, {0.5, 0.5 - h / 2}, 0.0f},
        {"on the first inner vertex", c1, {0.5, 0.5 - h}, 0.0f},
        {"middle of the second segment", (c1 + c2) / 2, {0.5 + h / 2, 0.5 - h}, 90.0f},
        {"on the repeated vertex", c2, {0.5 + h, 0.5 - h}, 90.0f},
        {"last segment", c2 + (c4 - c2) / 4, {0.5 + h, 0.5 - 3 * h / 4}, 180.0f},
        {"beyond the end", c4 + 1000.0, {0.5 + h, 0.5}, 180.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathPoint got = p.at(c.along);
        EXPECT_NEAR(got.point.x, c.want.x, 1e-15);  // world units; about 4e-8 m
        EXPECT_NEAR(got.point.y, c.want.y, 1e-15);
        ASSERT_EQ(got.heading_deg.has_value(), c.heading.has_value());
        EXPECT_NEAR(*got.heading_deg, *c.heading, 1e-4f);
    }
    // A path of length zero has no direction to give.
    const Path still({{45.77, 3.08}, {45.77, 3.08}});
    EXPECT_FALSE(still.at(10.0).heading_deg);
    EXPECT_EQ(still.at(10.0).point, still.points[0]);
}

TEST(MotionPath, FirstNotBelowMatchesLowerBound) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> gap(0.0, 100.0);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < 300; ++round) {
        const auto n = static_cast<std::size_t>(round % 40);
        std::vector<double> c;
        double x = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x += coin(rng) == 0 ? 0.0 : gap(rng) * (round % 3 == 0 ? 20.0 : 1.0);  // repeats, uneven steps
            c.push_back(x);
        }
        std::vector<double> probes = {kLowest, -1.0, 0.0, x, x + 1.0, kHighest};
        for (double v : c) {
            probes.push_back(v);
            probes.push_back(std::nextafter(v, kLowest));
            probes.push_back(std::nextafter(v, kHighest));
        }
        for (int k = 0; k < 20; ++k) {
            probes.push_back(std::uniform_real_distribution<double>(-10.0, x + 10.0)(rng));
        }
        for (double t : probes) {
            SCOPED_TRACE(testing::Message() << "n " << n << " t " << t);
            auto want = static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), t) - c.begin());
            ASSERT_EQ(detail::first_not_below(c, t), want);
        }
    }
}

// The point from a segment hint must be the point without one, whatever the hint (stale, out of range, a
// copied segment) and wherever the distance lies: on vertices, between repeated ones, off either end.
TEST(MotionPath, AtFromAnyHintMatchesAtWithout) {
    const double h = std::ldexp(1.0, -18);
    Paths real =
        build_paths(test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv"));
    struct Case {
        std::string name;
        Path path;
    };
    std::vector<Case> cases = {
        {"one segment", world_path({{0.5, 0.5}, {0.5 + h, 0.5}})},
        {"repeated vertices", world_path({{0.5, 0.5},
                                          {0.5, 0.5},
                                          {0.5, 0.5 - h},
                                          {0.5, 0.5 - h},
                                          {0.5, 0.5 - h},
                                          {0.5 + h, 0.5 - h},
                                          {0.5 + h, 0.5 - h}})},
        {"no length", world_path({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}})},
        {"real shape", real.begin()->second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path& p = c.path;
        const std::size_t n = p.points.size();
        std::vector<double> alongs = {kLowest, -1.0, 0.0, p.length_m(), p.length_m() + 1.0, kHighest};
        for (double v : p.cumulative) {
            alongs.insert(alongs.end(), {v, std::nextafter(v, kLowest), std::nextafter(v, kHighest)});
        }
        for (std::size_t i = 1; i < n; ++i) {
            alongs.push_back((p.cumulative[i - 1] + p.cumulative[i]) / 2);
        }
        const std::vector<std::size_t> hints = {0, 1, n / 2, n - 1, n, n + 20, SIZE_MAX};
        for (double a : alongs) {
            const PathPoint want = p.at(a);
            for (std::size_t hint : hints) {
                SCOPED_TRACE(testing::Message() << "along " << a << " hint " << hint);
                std::size_t segment = hint;
                const PathPoint got = p.at(a, segment);
                ASSERT_EQ(got.point, want.point);
                ASSERT_EQ(got.heading_deg, want.heading_deg);
                ASSERT_GE(segment, 1u);
                ASSERT_LT(segment, n);
            }
        }
        // A segment copied into a hint gives what the path gives, wherever the next distance falls: the
        // distances above, one after the other, each also read twice in a row.
        SegmentHint copied;
        for (double a : alongs) {
            for (int again = 0; again < 2; ++again) {
                SCOPED_TRACE(testing::Message() << "along " << a << " read " << again);
                const PathPoint got = p.at(a, copied);
                const PathPoint want = p.at(a);
                ASSERT_EQ(got.point, want.point);
                ASSERT_EQ(got.heading_deg, want.heading_deg);
                ASSERT_TRUE(copied.held);
                ASSERT_EQ(copied.segment, std::clamp<std::size_t>(copied.segment, 1, n - 1));
            }
        }
        // One hint of each kind carried through walks forward and back, by small and large steps.
        std::size_t segment = 0;
        SegmentHint carried;
        for (double step : {0.7, 13.0, -3.0, 250.0, -900.0, 5000.0}) {
            const double end = step > 0 ? p.length_m() + 50.0 : -50.0;
            for (double a = step > 0 ? -50.0 : p.length_m() + 50.0; step > 0 ? a < end : a > end; a += step) {
                SCOPED_TRACE(testing::Message() << "step " << step << " along " << a);
                const PathPoint want = p.at(a);
                const PathPoint got = p.at(a, segment);
                ASSERT_EQ(got.point, want.point);
                ASSERT_EQ(got.heading_deg, want.heading_deg);
                const PathPoint from_copy = p.at(a, carried);
                ASSERT_EQ(from_copy.point, want.point);
                ASSERT_EQ(from_copy.heading_deg, want.heading_deg);
            }
        }
    }
}

TEST(MotionPath, StoredHeadingsMatchComputedOnes) {
    Paths paths =
        build_paths(test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv"));
    for (const auto& [id, p] : paths) {
        SCOPED_TRACE(id);
        ASSERT_EQ(p.headings_deg.size(), p.points.size());
        Path bare = p;
        bare.headings_deg.clear();
        for (double a = -10.0; a < p.length_m() + 10.0; a += 37.0) {
            const PathPoint got = p.at(a);
            const PathPoint want = bare.at(a);
            ASSERT_EQ(got.point, want.point);
            ASSERT_EQ(got.heading_deg, want.heading_deg);
        }
    }
}

TEST(MotionPath, HeadingOfDisplacements) {
    struct Case {
        geo::World d;
        float want;
    };
    const Case cases[] = {{{0, -1}, 0.0f},  {{1, 0}, 90.0f},    {{0, 1}, 180.0f},     {{-1, 0}, 270.0f},
                          {{1, -1}, 45.0f}, {{-1, -1}, 315.0f}, {{-1e-300, -1}, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d.x << "," << c.d.y);
        float got = heading_deg(c.d);
        EXPECT_NEAR(got, c.want, 1e-4f);
        EXPECT_GE(got, 0.0f);
        EXPECT_LT(got, 360.0f);
    }
}

TEST(MotionPath, HeadingAgreesWithAtan2AllRound) {
    // Every octant, its edges and sides of very different sizes, against the library's atan2.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-geo::kPi, geo::kPi);
    std::uniform_real_distribution<double> scale(-12.0, 0.0);
    std::vector<geo::World> ds;
    for (int k = 0; k < 16; ++k) {
        const double a = k * geo::kPi / 8.0;
        ds.push_back({std::sin(a) * 1e-6, -std::cos(a) * 1e-6});
    }
    for (int i = 0; i < 20000; ++i) {
        const double a = angle(rng);
        const double r = std::pow(10.0, scale(rng));
        ds.push_back({std::sin(a) * r, -std::cos(a) * r});
    }
    ds.push_back({1e-300, -1.0});
    ds.push_back({-3e-9, 1.0});
    for (const geo::World& d : ds) {
        double want = std::atan2(d.x, -d.y) * 180.0 / geo::kPi;
        want = want < 0.0 ? want + 360.0 : want;
        const float got = heading_deg(d);
        double diff = std::fabs(static_cast<double>(got) - want);
        diff = std::min(diff, 360.0 - diff);
        ASSERT_LT(diff, 1.6e-5) << d.x << "," << d.y;  // half a float step near 360 degrees, and some
        ASSERT_GE(got, 0.0f);
        ASSERT_LT(got, 360.0f);
    }
}

TEST(MotionPath, RealShapesProjectOntoThemselves) {
    Paths paths =
        build_paths(test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv"));
    ASSERT_EQ(paths.size(), 5u);
    const Path& tram = paths.at("4503749951498407");
    ASSERT_EQ(tram.points.size(), 337u);
    EXPECT_NEAR(tram.length_m(), 15220.0, 100.0);  // measured independently from the raw rows
    for (const auto& [id, p] : paths) {
        SCOPED_TRACE(id);
        for (std::size_t i = 1; i < p.cumulative.size(); ++i) {
            ASSERT_GE(p.cumulative[i], p.cumulative[i - 1]);
        }
        // Every vertex lies on the path; a vertex visited once projects to its own distance, or on a pass
        // that is as near (0 m) earlier along the path.
        for (std::size_t i = 0; i < p.points.size(); i += 7) {
            auto got = p.project_within(p.points[i], kLowest, kHighest);
            ASSERT_TRUE(got);
            EXPECT_NEAR(got->distance_m, 0.0, 1e-6);
            EXPECT_LE(got->along_m, p.cumulative[i] + 1e-6);
            auto windowed = p.project_within(p.points[i], p.cumulative[i] - 150.0, p.cumulative[i] + 5000.0);
            ASSERT_TRUE(windowed);
            EXPECT_NEAR(windowed->distance_m, 0.0, 1e-6);
            EXPECT_LE(windowed->along_m, p.cumulative[i] + 1e-6);
        }
    }
}

}  // namespace
}  // namespace korvane::motion
