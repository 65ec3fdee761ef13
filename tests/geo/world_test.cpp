// Projection into world coordinates and the metre scale.
#include "geo/world.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace korvane::geo {
namespace {

struct ProjectCase {
    double lat, lon, want_x, want_y;
};

TEST(GeoWorld, ProjectLatLon) {
    // The Web Mercator y of latitude 85.05, written out here so that the clamped cases are
    // compared with the formula and not with the function under test. By symmetry the southern
    // limit is 1 - y8505.
    const double y8505 =
        (1.0 - std::log(std::tan(85.05 * kDegToRad) + 1.0 / std::cos(85.05 * kDegToRad)) / kPi) / 2;
    const ProjectCase cases[] = {
        {0.0, 0.0, 0.5, 0.5},           {46.6, 2.4, 0.5066666666666667, 0.35334936730911937},
        {85.05, 0.0, 0.5, y8505},       {89.9, 0.0, 0.5, y8505},
        {-90.0, 0.0, 0.5, 1.0 - y8505}, {0.0, 180.0, 1.0, 0.5},
        {0.0, 540.0, 2.0, 0.5},  // longitudes are not wrapped
        {0.0, -180.0, 0.0, 0.5},
    };
    for (const ProjectCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        World w = project_lat_lon(c.lat, c.lon);
        EXPECT_NEAR(w.x, c.want_x, 1e-12);  // pure arithmetic: only rounding differs
        EXPECT_NEAR(w.y, c.want_y, 1e-12);
    }
    // Latitude 85.05 lies just inside the top edge of the unit square, so its y is slightly above
    // 0.
    EXPECT_GT(y8505, 0.0);
    EXPECT_LT(y8505, 0.001);
}

TEST(GeoWorld, MetresPerUnitAndDistance) {
    EXPECT_NEAR(metres_per_unit(0.5), kEarthCircumferenceM, 1e-6);  // the equator
    double y60 = project_lat_lon(60.0, 0.0).y;
    EXPECT_NEAR(metres_per_unit(y60), kEarthCircumferenceM / 2.0, 1e-4);  // cos 60 = 1/2
    World p{0.5, 0.5};
    World q{0.5 + 1e-6, 0.5};
    // A millionth of the world's width at the equator: 40,075,016.686 m times 1e-6.
    EXPECT_NEAR(distance_m(p, q), 40.075016686, 1e-6);
}

TEST(GeoWorld, ScaleAtLatitudes) {
    struct Case {
        double lat, want_m;
    };
    const Case cases[] = {
        {0.0, kEarthCircumferenceM},
        {60.0, kEarthCircumferenceM / 2.0},
        {-60.0, kEarthCircumferenceM / 2.0},
        {45.0, kEarthCircumferenceM * std::sqrt(0.5)},
        {85.05, kEarthCircumferenceM * std::cos(85.05 * kDegToRad)},
        {89.0, kEarthCircumferenceM * std::cos(85.05 * kDegToRad)},  // clamped by the projection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        // The longitude is arbitrary, since the scale is computed from y alone.
        EXPECT_NEAR(metres_per_unit(project_lat_lon(c.lat, 7.0).y), c.want_m, 1e-4);  // 0.1 mm of 40,000 km
    }
}

TEST(GeoWorld, ScaleFromLatitudeMatchesScaleFromProjection) {
    // Both sides of the clamp, the poles, the equator and the latitudes of real networks.
    const double lats[] = {-90.0, -85.05, -85.0, -60.0, -33.87, -0.001, 0.0,  1e-9, 27.95,
                           43.7,  45.77,  48.85, 60.17, 85.0,   85.05,  89.9, 90.0};
    for (double lat : lats) {
        SCOPED_TRACE(lat);
        const double want = metres_per_unit(project_lat_lon(lat, 2.35).y);
        // Comparing the ratio with 1 makes the tolerance relative, so it is equally strict at the
        // equator and near the clamp, where a unit is under a tenth as many metres.
        EXPECT_NEAR(metres_per_unit_at_lat(lat) / want, 1.0, 1e-12);  // rounding of the inverse only
    }
}

TEST(GeoWorld, DistanceTakesTheScaleAtTheFirstPoint) {
    World equator = project_lat_lon(0.0, 0.0);
    World north = project_lat_lon(60.0, 0.0);
    // The same length in world units gives two distances: the full scale applies from the equator
    // and half of it from 60 degrees, so swapping the arguments changes the result.
    double units = length(north - equator);
    EXPECT_NEAR(distance_m(equator, north), units * kEarthCircumferenceM, 1e-3);
    EXPECT_NEAR(distance_m(north, equator), units * kEarthCircumferenceM / 2.0, 1e-3);
    // Exact equality holds because identical points differ by zero, and zero times the scale stays
    // zero.
    EXPECT_EQ(distance_m(north, north), 0.0);
}

}  // namespace
}  // namespace korvane::geo
