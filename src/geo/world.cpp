// Web Mercator projection and its local metre scale.
#include "geo/world.hpp"

#include <algorithm>
#include <cmath>

namespace korvane::geo {

ScaledWorld project_lat_lon_scaled(double lat_deg, double lon_deg) {
    const double x = (lon_deg + 180.0) / 360.0;
    const double lat = std::clamp(lat_deg, -kLatLimitDeg, kLatLimitDeg);
    const double phi = lat * kDegToRad;
    // tan + sec = (1 + sin) / cos: one call for both, as rounded as tan and 1 / cos were.
    double sn = 0.0;
    double c = 0.0;
    ::sincos(phi, &sn, &c);
    const double y = (1.0 - std::log((1.0 + sn) / c) / kPi) / 2.0;
    return {{x, y}, c * kEarthCircumferenceM};
}

World project_lat_lon(double lat_deg, double lon_deg) {
    return project_lat_lon_scaled(lat_deg, lon_deg).at;
}

double metres_per_unit(double y) {
    double lat = std::atan(std::sinh(kPi * (1.0 - 2.0 * y)));
    return std::cos(lat) * kEarthCircumferenceM;
}

double metres_per_unit_at_lat(double lat_deg) {
    // The projection's y inverts to lat = atan(sinh(t)), whose cosine is cos(lat) itself.
    return std::cos(std::clamp(lat_deg, -kLatLimitDeg, kLatLimitDeg) * kDegToRad) * kEarthCircumferenceM;
}

// World vectors stay within a few units: their squares neither overflow nor lose precision, and the
// plain root rounds as std::hypot does to within an ulp, at a fraction of its cost.
double length(World v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

double distance_m(World p, World q) {
    return length(q - p) * metres_per_unit(p.y);
}

}  // namespace korvane::geo
