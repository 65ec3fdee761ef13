// Properties of the drawn motion under random report sequences along real shapes: no teleporting, and
// no reversing on small backward corrections.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/path.hpp"
#include "motion/vehicle.hpp"
#include "support/shapes_csv.hpp"

namespace korvane::motion {
namespace {

constexpr double kFrameSecs = 0.016;
// Leaves room above the fastest blend: 2,900 m along a path takes 20 s, and smoothstep peaks at
// 1.5 times the mean speed, so about 217 m/s or 3.5 m in a 16 ms frame.
constexpr double kMaxFrameMoveM = 10.0;

// Inverse Web Mercator, needed because reports carry degrees while path points are world units: x
// = y = 0.5 gives latitude 0, longitude 0.
geo::LatLon unproject(geo::World w) {
    return {std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * w.y))) * 180.0 / geo::kPi, w.x * 360.0 - 180.0};
}

// The point `along_m` along the path, moved `left_m` metres to the left of the path's direction.
geo::LatLon beside(const Path& path, double along_m, double left_m) {
    PathPoint pp = path.at(along_m);
    // A point without a heading counts as facing north, so its left is west.
    const double rad = pp.heading_deg.value_or(0.0f) * geo::kPi / 180.0;
    // Heading is clockwise from north and world y grows southward: forward is (sin, -cos), left is
    // (-cos, -sin).
    const double k = left_m / geo::metres_per_unit(pp.point.y);
    // Heading 90 (east) has cos 0 and sin 1, so only y shrinks, by k: a move north, which is left
    // of east.
    return unproject({pp.point.x - std::cos(rad) * k, pp.point.y - std::sin(rad) * k});
}

// How a vehicle really moves: runs and stops of random lengths.
class TrueMotion {
public:
    // Holds the caller's generator by reference, so it must not outlive it, and its draws
    // interleave with the caller's: reordering calls changes what a seed produces.
    TrueMotion(std::mt19937_64& rng, double length_m, double start_m)
        : rng_(rng), length_m_(length_m), along_(start_m) {}

    double advance(double dt) {
        // One call may span several phases: 20 s with 5 s left in a run gives 5 s at the old
        // speed, then 15 s of a newly drawn phase.
        while (dt > 0.0) {
            if (left_secs_ <= 0.0) {
                const bool stop = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < 0.3;
                speed_ = stop ? 0.0 : std::uniform_real_distribution<double>(4.0, 15.0)(rng_);
                left_secs_ =
                    std::uniform_real_distribution<double>(stop ? 10.0 : 30.0, stop ? 60.0 : 150.0)(rng_);
            }
            const double step = std::min(dt, left_secs_);
            // Speed is never negative, so a vehicle that reaches the end of the path stays there.
            along_ = std::min(along_ + speed_ * step, length_m_);
            left_secs_ -= step;
            dt -= step;
        }
        return along_;
    }

private:
    std::mt19937_64& rng_;
    double length_m_;
    double along_;
    double speed_ = 0.0;
    double left_secs_ = 0.0;
};

enum class Kind { Normal, Repeat, SmallBack, LargeBack, OffPath, Far };

// Cumulative thresholds: 62% normal, 8% repeats, 12% small backs, 8% large backs, 6% off the path
// and 4% far.
Kind pick(std::mt19937_64& rng) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    if (u < 0.62) {
        return Kind::Normal;
    }
    if (u < 0.70) {
        return Kind::Repeat;
    }
    if (u < 0.82) {
        return Kind::SmallBack;
    }
    if (u < 0.90) {
        return Kind::LargeBack;
    }
    if (u < 0.96) {
        return Kind::OffPath;
    }
    return Kind::Far;
}

// Summed over all sequences, so that the test can tell a property that held from one that was
// hardly tried.
struct Totals {
    int reports = 0;
    int jumps = 0;
    int small_backs = 0;
    int large_backs = 0;
    int frames = 0;
};

// A failed ASSERT only leaves this function, so the caller has to check for fatal failures itself.
void run_sequence(const Paths& paths, const std::string& shape_id, std::uint64_t seed, Totals& totals) {
    std::mt19937_64 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const Path& path = paths.at(shape_id);
    const ShapeRef shape{shape_id, &path};
    const double length = path.length_m();
    TrueMotion truth(rng, length, uni(0.0, length * 0.3));

    double ts = 1'700'000'000.0;
    double arrival = ts + uni(0.0, 8.0);
    gtfsrt::VehicleReport rep;
    rep.key = "0:v:7";
    auto set_position = [&](geo::LatLon ll) {
        rep.lat = ll.lat;
        rep.lon = ll.lon;
    };
    // Advancing by 0 s returns the start position without drawing a phase.
    set_position(beside(path, truth.advance(0.0), uni(-20.0, 20.0)));
    rep.timestamp = static_cast<std::uint64_t>(ts);
    rep.speed = static_cast<float>(uni(0.0, 12.0));

    double t = arrival;
    Vehicle v(rep, shape, t);
    geo::World last = v.position(paths, t).point;
    bool watch_backwards = false;
    double last_shown_along = 0.0;

    for (int n = 0; n < 80; ++n) {
        // The next report: made 5-30 s after the previous one, arriving 0-8 s late, never out of order.
        const double gap = std::floor(uni(5.0, 30.0));
        // The gap is floored, so timestamps stay whole seconds and the cast to an integer loses
        // nothing.
        ts += gap;
        const double true_along = truth.advance(gap);
        // A report 8 s late followed by one made 5 s later and arriving at once would swap their
        // order; the later one is held until 1 s after the earlier.
        const double next_arrival = std::max(ts + uni(0.0, 8.0), arrival + 1.0);

        // Frames up to the arrival.
        for (; t + kFrameSecs < next_arrival;) {
            t += kFrameSecs;
            const Pose p = v.position(paths, t);
            const double moved = geo::distance_m(last, p.point);
            ASSERT_LE(moved, kMaxFrameMoveM)
                << "seed " << seed << " at +" << (t - 1'700'000'000.0) << " s: " << v.describe(t);
            if (watch_backwards) {
                // Compares metres along the path, not drawn points, so a bend cannot look like a
                // reversal.
                const Anchor shown = v.shown(t);
                const Along* al = std::get_if<Along>(&shown);
                ASSERT_NE(al, nullptr);
                ASSERT_GE(al->along, last_shown_along)
                    << "seed " << seed << " at +" << (t - 1'700'000'000.0) << " s: " << v.describe(t);
                last_shown_along = al->along;
            }
            last = p.point;
            ++totals.frames;
        }
        arrival = next_arrival;
        t += kFrameSecs;  // the frame that applies the report

        // Taken before the update changes the vehicle: this is the position that the jump and
        // backward checks below measure from.
        const Drawn before = v.drawn(paths, t);
        const Kind kind = pick(rng);
        const Along* drawn_along = std::get_if<Along>(&before.anchor);
        const bool on_path = drawn_along != nullptr && drawn_along->shape_id == shape_id;
        double report_along = true_along + uni(-10.0, 10.0);
        double left = uni(-25.0, 25.0);
        switch (kind) {
            case Kind::Normal:
            case Kind::Repeat:
                break;
            case Kind::SmallBack:
                if (on_path) {
                    // Measured back from the drawn position, not the true one, because the 300 m
                    // limit applies to what is shown. When the vehicle is not drawn on the path,
                    // the report stays a normal one.
                    report_along = drawn_along->along - uni(20.0, 280.0);
                    left = uni(-10.0, 10.0);
                }
                break;
            case Kind::LargeBack:
                if (on_path) {
                    // Beyond the 300 m within which the vehicle waits, yet short of the 3 km
                    // needed for a jump.
                    report_along = drawn_along->along - uni(400.0, 2500.0);
                    left = uni(-10.0, 10.0);
                }
                break;
            case Kind::OffPath:
                left = (uni(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * uni(80.0, 300.0);
                break;
            case Kind::Far:
                // Clamping to the path's ends can shorten this distance, so a jump is not demanded
                // for this kind.
                report_along = true_along + (uni(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * uni(3200.0, 6000.0);
                left = uni(-10.0, 10.0);
                break;
        }
        report_along = std::clamp(report_along, 0.0, length);
        // A repeat leaves the whole report as it was, timestamp included, which is why the update
        // must return false. The other kinds carry a newer timestamp, as the gap is at least 5 s.
        if (kind != Kind::Repeat) {
            set_position(beside(path, report_along, left));
            rep.timestamp = static_cast<std::uint64_t>(ts);
            rep.speed = static_cast<float>(uni(0.0, 12.0));
        }
        const bool changed = v.update(rep, shape, paths, t);
        ASSERT_EQ(changed, kind != Kind::Repeat);
        ++totals.reports;

        const Pose p = v.position(paths, t);
        // A vehicle that has never blended also has kNoBlend, so without the check on `changed` a
        // repeat of its first report would count as a jump.
        const bool jumped = changed && v.blend_start == kNoBlend;
        if (jumped) {
            // Only a report more than 3 km from where the vehicle was drawn may make it jump.
            const double straight = geo::distance_m(before.point, v.pos);
            double along_gap = 0.0;
            if (on_path && v.attached()) {
                // On a path that passes near itself, two places can be close in a straight line
                // but over 3 km apart along it. The target includes the advance since the report,
                // so either distance may justify the jump.
                along_gap = std::abs(v.along + v.advance_m(t) - drawn_along->along);
            }
            ASSERT_GT(std::max(straight, along_gap), 3000.0) << "seed " << seed;
            ++totals.jumps;
        } else {
            ASSERT_LE(geo::distance_m(last, p.point), kMaxFrameMoveM)
                << "seed " << seed << " at +" << (t - 1'700'000'000.0) << " s: " << v.describe(t);
        }
        // After a jump the next frame is measured from the new place.
        last = p.point;

        // A report less than 300 m behind the drawn position: the vehicle must not move backwards until
        // the next report.
        watch_backwards = false;
        // Judged by where the report landed, not by its kind, since noise can put a normal one
        // behind too. Drawn at 1000 m, a report at 850 m is watched and one at 650 m counts as a
        // large back.
        if (changed && on_path && v.attached() && v.along < drawn_along->along &&
            v.along > drawn_along->along - 300.0) {
            watch_backwards = true;
            ++totals.small_backs;
            const Anchor shown = v.shown(t);
            const Along* al = std::get_if<Along>(&shown);
            ASSERT_NE(al, nullptr);
            EXPECT_NEAR(al->along, drawn_along->along, 1e-6);
            // The baseline for the frame loop, which allows no tolerance at all.
            last_shown_along = al->along;
        } else if (changed && on_path && v.attached() && v.along < drawn_along->along - 300.0) {
            ++totals.large_backs;
        }
    }
}

TEST(MotionVehicleProperty, DrawnMotionIsContinuousAndSmallCorrectionsNeverReverse) {
    const Paths paths =
        build_paths(test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes_sample.csv"));
    ASSERT_EQ(paths.size(), 5u);
    Totals totals;
    std::uint64_t seed = 1;
    for (const auto& [id, path] : paths) {
        // The seed runs on across shapes, so 5 shapes with 8 runs each give 40 different sequences
        // of 80 reports.
        for (int k = 0; k < 8; ++k, ++seed) {
            SCOPED_TRACE(id);
            run_sequence(paths, id, seed, totals);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    // The sequences must actually exercise what the property is about.
    EXPECT_GT(totals.small_backs, 50);
    EXPECT_GT(totals.large_backs, 30);
    EXPECT_GT(totals.jumps, 10);
    // Gaps average 17 s, about 1,060 frames, so 3,200 reports should give some 3.4 million.
    EXPECT_GT(totals.frames, 1'000'000);
}

}  // namespace
}  // namespace korvane::motion
