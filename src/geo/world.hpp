// World coordinates: the normalised Web Mercator square shared by the map, the paths and the motion model.
#pragma once

namespace korvane::geo {

constexpr double kLatLimitDeg = 85.05;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
constexpr double kEarthCircumferenceM = 40075016.686;

// A position as read from a feed, in degrees.
struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(LatLon a, LatLon b) = default;
};

// A point of the unit square: x from west (0) to east (1), y from north (0) to south (1).
struct World {
    double x = 0.0;
    double y = 0.0;

    friend World operator+(World a, World b) { return {a.x + b.x, a.y + b.y}; }
    friend World operator-(World a, World b) { return {a.x - b.x, a.y - b.y}; }
    friend World operator*(World a, double k) { return {a.x * k, a.y * k}; }
    friend World operator*(double k, World a) { return {a.x * k, a.y * k}; }
    friend bool operator==(World a, World b) = default;
};

// Projects degrees of latitude and longitude; the longitude is not wrapped, the latitude is clamped
// to +-85.05 degrees.
World project_lat_lon(double lat_deg, double lon_deg);

// Metres measured by one unit of world distance near world y.
double metres_per_unit(double y);

// metres_per_unit at the projection of lat_deg (clamped as project_lat_lon does), to within 1e-12
// relative, at the cost of one cosine instead of three transcendental functions.
double metres_per_unit_at_lat(double lat_deg);

// project_lat_lon and metres_per_unit_at_lat of the same latitude together, exactly the values both
// give, for one cosine less.
struct ScaledWorld {
    World at;
    double metres_per_unit;
};
ScaledWorld project_lat_lon_scaled(double lat_deg, double lon_deg);

// Euclidean length of a world vector, in world units.
double length(World v);

// Straight-line distance in metres from p to q, with the scale taken at p.
double distance_m(World p, World q);

}  // namespace korvane::geo
