// Preparing a poll on its worker.
#include "app/poll_batch.hpp"

#include <string_view>
#include <unordered_map>

#include "app/glyph_set.hpp"

namespace korvane::app {

// Matches each report with its trip's path and with its vehicle in the basis, then places it from
// both. The entry trip_path returns points into the shared paths, which the prepared poll also
// holds, so it stays valid after prepare_poll returns.
const PathEntry* trip_path(const gtfs::StaticData* data, const motion::Paths& paths,
                           const gtfsrt::VehicleReport& report) {
    if (data == nullptr) {
        return nullptr;
    }
    const gtfs::Trip* trip = data->trip(report.trip_id);
    if (trip == nullptr || data->shape_id(*trip).empty()) {
        return nullptr;
    }
    auto it = paths.find(data->shape_id(*trip));
    return it == paths.end() ? nullptr : &*it;
}

PreparedPoll prepare_poll(const PollBasis& basis, std::span<const gtfsrt::VehicleReport> reports) {
    PreparedPoll out{basis.data, basis.paths, {}, basis.token, {}};
    GlyphSet glyphs;
    add_report_texts(glyphs, reports);
    static_assert(kExtraBlocksEnd <= 0x800, "every collected code point is written in two bytes");
    for (char32_t c : glyphs.points()) {
        // U+0142, for example, gives 0xC0 | 5 = 0xC5, then 0x80 | 2 = 0x82.
        out.extra_glyphs.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.extra_glyphs.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    std::unordered_map<std::string_view, std::size_t> by_key;
    by_key.reserve(basis.vehicles.size());
    for (std::size_t i = 0; i < basis.vehicles.size(); ++i) {
        // The views borrow the keys in basis, which outlives the map; of two equal keys the first
        // index stays.
        by_key.emplace(basis.vehicles[i].key, i);
    }
    out.reports.reserve(reports.size());
    for (const gtfsrt::VehicleReport& r : reports) {
        PreparedReport p;
        p.shape = trip_path(basis.data.get(), *basis.paths, r);
        const motion::Path* path = p.shape != nullptr ? &p.shape->second : nullptr;
        std::optional<geo::World> last_pos;
        auto known = by_key.find(r.key);
        if (known != by_key.end()) {
            p.basis_index = known->second;
            const VehicleBasis& v = basis.vehicles[known->second];
            // Compared by address: metres along one path mean nothing on another, so after a
            // change of path the window stays unset and only last_pos is passed on.
            if (path != nullptr && v.path == path) {
                p.window_m = v.along;
            }
            last_pos = v.pos;
        }
        p.placed = motion::place_report(r, path, p.window_m, last_pos);
        out.reports.push_back(p);
    }
    return out;
}

}  // namespace korvane::app
