// The network the app benchmarks run on: the paths of the real T2C shapes and the T2C lines, with one trip
// per shape long enough to place vehicles on.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geo/world.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/static_data.hpp"
#include "motion/path.hpp"
#include "support/shapes_csv.hpp"

namespace korvane::bench {

inline geo::LatLon unproject(geo::World w) {
    return {std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * w.y))) * 180.0 / geo::kPi, w.x * 360.0 - 180.0};
}

struct T2cNetwork {
    std::shared_ptr<const motion::Paths> paths;
    std::shared_ptr<const gtfs::StaticData> data;
    std::vector<std::string> shape_ids;  // over 2 km long, sorted; trip "trip-{id}" runs on each
};

// Built once, on first use.
inline const T2cNetwork& t2c_network() {
    static const T2cNetwork n = [] {
        T2cNetwork out;
        out.paths = std::make_shared<const motion::Paths>(motion::build_paths(
            korvane::test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes.txt")));
        gtfs::StaticData data;
        if (auto archive =
                gtfs::Archive::open(std::string(KVN_DATA_DIR) + "/demo/t2c-clermont-ferrand.zip")) {
            data = gtfs::read_static_data(*archive);
        }
        std::vector<std::string> routes;
        for (const auto& [id, r] : data.routes) {
            routes.push_back(id);
        }
        std::sort(routes.begin(), routes.end());
        for (const auto& [id, p] : *out.paths) {
            if (p.length_m() > 2000.0) {
                out.shape_ids.push_back(id);
            }
        }
        std::sort(out.shape_ids.begin(), out.shape_ids.end());
        data.trips.clear();
        data.trip_texts = {};
        for (std::size_t i = 0; i < out.shape_ids.size(); ++i) {
            const std::string& route = routes.empty() ? out.shape_ids[i] : routes[i % routes.size()];
            data.add_trip("trip-" + out.shape_ids[i], route, "Gare routière", out.shape_ids[i]);
        }
        out.data = std::make_shared<const gtfs::StaticData>(std::move(data));
        return out;
    }();
    return n;
}

}  // namespace korvane::bench
