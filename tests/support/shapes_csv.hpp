// Reads GTFS shapes.txt rows (shape_id, shape_pt_lat, shape_pt_lon, shape_pt_sequence) for tests and
// benchmarks that need real shapes without the full GTFS loader.
#pragma once

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/world.hpp"

namespace korvane::test {

using ShapePoints = std::unordered_map<std::string, std::vector<geo::LatLon>>;

// Parses the simple unquoted form used by the checked-in files; rows that do not parse are skipped.
inline ShapePoints parse_shapes_csv(std::string_view text) {
    std::unordered_map<std::string, std::vector<std::pair<long, geo::LatLon>>> rows;
    bool header = true;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (header) {
            header = false;
            continue;
        }
        std::string_view f[4];
        for (int i = 0; i < 4; ++i) {
            auto comma = line.find(',');
            f[i] = line.substr(0, comma);
            line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
        }
        geo::LatLon ll;
        long seq = 0;
        auto num = [](std::string_view s, auto& out) {
            auto r = std::from_chars(s.data(), s.data() + s.size(), out);
            return r.ec == std::errc() && r.ptr == s.data() + s.size();
        };
        if (f[0].empty() || !num(f[1], ll.lat) || !num(f[2], ll.lon) || !num(f[3], seq)) {
            continue;
        }
        rows[std::string(f[0])].emplace_back(seq, ll);
    }
    ShapePoints out;
    for (auto& [id, pts] : rows) {
        std::stable_sort(pts.begin(), pts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<geo::LatLon> v;
        v.reserve(pts.size());
        for (const auto& p : pts) {
            v.push_back(p.second);
        }
        out.emplace(id, std::move(v));
    }
    return out;
}

// Reads a file as parse_shapes_csv does; empty when the file cannot be read.
inline ShapePoints read_shapes_csv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_shapes_csv(ss.str());
}

}  // namespace korvane::test
