// Vehicles drawn from handles into a bound table of paths move exactly as those looking their paths up.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/path.hpp"
#include "motion/vehicle.hpp"
#include "support/shapes_csv.hpp"

namespace korvane::motion {
namespace {

geo::LatLon unproject(geo::World w) {
    return {std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * w.y))) * 180.0 / geo::kPi, w.x * 360.0 - 180.0};
}

// The point `along_m` along the path, `aside_m` metres off it (northward, which is off whatever its
// direction as long as it is small).
geo::LatLon near(const Path& path, double along_m, double aside_m) {
    const geo::World p = path.at(along_m).point;
    return unproject({p.x, p.y - aside_m / geo::metres_per_unit(p.y)});
}

std::optional<ShapeRef> ref(const Paths& paths, const std::string& id) {
    auto it = paths.find(id);
    if (it == paths.end()) {
        return std::nullopt;
    }
    return ShapeRef{it->first, &it->second};
}

// The sample's paths (of the shapes given) with the first one cut to its first third, the second one
// dropped and a new one made of the third one's vertices in reverse: the same ids must now give other
// points, or none.
Paths replaced(const Paths& old, const test::ShapePoints& shapes, const std::vector<std::string>& ids) {
    Paths out = old;
    std::vector<geo::LatLon> cut = shapes.at(ids[0]);
    cut.resize(std::max<std::size_t>(2, cut.size() / 3));
    out.at(ids[0]) = Path(std::move(cut));
    out.erase(ids[1]);
    std::vector<geo::LatLon> back = shapes.at(ids[2]);
    std::reverse(back.begin(), back.end());
    out.at(ids[2]) = Path(std::move(back));
    return out;
}

enum class Step { Ahead, SmallBack, LargeBack, Far, OtherShape, OffPath, NoShape, Repeat, Attach, NewTable };

Step pick(std::mt19937_64& rng) {
    constexpr Step kSteps[] = {Step::Ahead,     Step::Ahead,     Step::Ahead,  Step::Ahead,
                               Step::SmallBack, Step::LargeBack, Step::Far,    Step::OtherShape,
                               Step::OffPath,   Step::NoShape,   Step::Repeat, Step::Attach};
    const auto i = std::uniform_int_distribution<std::size_t>(0, std::size(kSteps) * 8)(rng);
    return i < std::size(kSteps) * 8 ? kSteps[i / 8] : Step::NewTable;
}

void expect_same(const Vehicle& bound, const Vehicle& looked_up, const Paths& paths, double now) {
    const Pose a = bound.position(paths, now);
    const Pose b = looked_up.position(paths, now);
    ASSERT_EQ(a.point, b.point) << looked_up.describe(now);
    ASSERT_EQ(a.heading_deg, b.heading_deg) << looked_up.describe(now);
}

// Twin vehicles take the same reports, along shapes, off them, between them, onto a replaced table: the
// bound one must be drawn at the very point and heading of the other at every frame.
TEST(MotionVehicleBound, DrawnExactlyAsWithLookups) {
    const auto shapes =
        test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv");
    auto table = std::make_shared<const Paths>(build_paths(shapes));
    std::vector<std::string> ids;
    for (const auto& [id, p] : *table) {
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ASSERT_GE(ids.size(), 3u);
    const auto original = table;
    int frames = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed);
        auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        table = original;
        std::string shape = ids[seed % ids.size()];
        double along = uni(0.0, table->at(shape).length_m());
        double t = 1'700'000'000.0;
        gtfsrt::VehicleReport rep;
        rep.key = "0:v:1";
        auto place = [&](const Path& path, double at_m, double aside_m) {
            const geo::LatLon ll = near(path, at_m, aside_m);
            rep.lat = ll.lat;
            rep.lon = ll.lon;
        };
        place(table->at(shape), along, uni(-20.0, 20.0));
        rep.timestamp = static_cast<std::uint64_t>(t);
        rep.speed = 8.0f;
        Vehicle looked_up(rep, ref(*table, shape), t);
        Vehicle bound = looked_up;
        bound.bind_paths(table);
        for (int r = 0; r < 250; ++r) {
            const Step step = pick(rng);
            std::optional<ShapeRef> given = ref(*table, shape);
            if (step == Step::NewTable) {
                table = std::make_shared<const Paths>(replaced(*table, shapes, ids));
                bound.bind_paths(table);
            } else if (step == Step::Attach) {
                bound.attach(given, *table, t);
                looked_up.attach(given, *table, t);
            } else {
                t += uni(2.0, 40.0);
                const Path* path = given ? given->path : nullptr;
                const double length = path != nullptr ? path->length_m() : 0.0;
                double aside = uni(-20.0, 20.0);
                switch (step) {
                    case Step::Ahead:
                        along += uni(0.0, 300.0);
                        break;
                    case Step::SmallBack:
                        along -= uni(0.0, 280.0);
                        break;
                    case Step::LargeBack:
                        along -= uni(320.0, 2500.0);
                        break;
                    case Step::Far:
                        along = uni(0.0, length);
                        break;
                    case Step::OtherShape:
                        shape = ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
                        given = ref(*table, shape);
                        path = given ? given->path : path;
                        along = uni(0.0, path != nullptr ? path->length_m() : 0.0);
                        break;
                    case Step::OffPath:
                        aside = uni(100.0, 900.0);
                        break;
                    case Step::NoShape:
                        given.reset();
                        break;
                    default:
                        break;
                }
                if (path != nullptr) {
                    along = std::clamp(along, 0.0, path->length_m());
                }
                if (step != Step::Repeat && path != nullptr) {
                    place(*path, along, aside);
                    rep.timestamp = static_cast<std::uint64_t>(t);
                }
                const bool a = bound.update(rep, given, *table, t);
                const bool b = looked_up.update(rep, given, *table, t);
                ASSERT_EQ(a, b);
            }
            // Frames until the next report, some far into the blend and beyond it.
            for (double dt : {0.0, 0.016, 0.5, 1.7, 4.0, 9.0, 25.0}) {
                expect_same(bound, looked_up, *table, t + dt);
                ++frames;
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
            ASSERT_EQ(bound.describe(t), looked_up.describe(t));
        }
    }
    EXPECT_GT(frames, 10'000);
}

// A table replaced under a bound vehicle: drawn from the new one at once, though the old one still lives.
TEST(MotionVehicleBound, RebindingFollowsTheNewTable) {
    auto old_table = std::make_shared<Paths>();
    old_table->emplace("S", Path({{45.0, 3.0}, {45.0, 3.1}}));
    auto new_table = std::make_shared<Paths>();
    new_table->emplace("S", Path({{46.0, 3.0}, {46.0, 3.1}}));
    gtfsrt::VehicleReport rep;
    rep.lat = 45.0;
    rep.lon = 3.05;
    rep.timestamp = 100;
    Vehicle v(rep, ref(*old_table, "S"), 100.0);
    v.bind_paths(old_table);
    const Pose before = v.position(*old_table, 100.0);
    EXPECT_NEAR(unproject(before.point).lat, 45.0, 1e-9);  // degrees
    v.bind_paths(new_table);
    EXPECT_EQ(v.bound_paths(), new_table.get());
    const Pose after = v.position(*new_table, 100.0);
    EXPECT_NEAR(unproject(after.point).lat, 46.0, 1e-9);
    // Asked with a table it is not bound to, it looks that table up instead.
    EXPECT_EQ(v.position(*old_table, 100.0).point, before.point);
}

}  // namespace
}  // namespace korvane::motion
