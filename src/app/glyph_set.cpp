// Collecting the extra code points of texts.
#include "app/glyph_set.hpp"

#include <algorithm>

#include "catalog/fold.hpp"

namespace korvane::app {

// Scans UTF-8 bytes for the two-byte sequences that can hold a wanted letter and keeps each letter
// once. The three functions at the end pass the fields of their records one by one to add_text,
// which filters through is_extra_code_point and then updates the seen bits, the sorted list and
// the version together. The list comes out the same in whatever order texts arrive.
bool is_extra_code_point(char32_t c) {
    if (c == 0x0152 || c == 0x0153 || c == 0x0178) {
        return false;
    }
    return (c >= 0x0100 && c <= 0x024F) || (c >= 0x0370 && c < kExtraBlocksEnd);
}

bool GlyphSet::add_text(std::string_view utf8) {
    bool grew = false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    for (; p < end; ++p) {
        // Every collected code point is written in two bytes, led by 0xC4 to 0xD3.
        if (*p < 0xC4 || *p > 0xD3 || p + 1 == end || (p[1] & 0xC0) != 0x80) {
            continue;
        }
        // Five bits of the lead byte and six of the next: 0xC5 0x81 gives 5 * 64 + 1 = 0x141. The
        // highest pair, 0xD3 0xBF, gives 0x4FF, so c is a valid index into seen_.
        auto c = static_cast<char32_t>(((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu));
        ++p;
        if (!is_extra_code_point(c) || seen_.test(c)) {
            continue;
        }
        seen_.set(c);
        // Inserting in place keeps the list sorted; the seen_ test above has already turned
        // duplicates away.
        points_.insert(std::upper_bound(points_.begin(), points_.end(), c), c);
        grew = true;
    }
    if (grew) {
        ++version_;
    }
    return grew;
}

void add_network_texts(GlyphSet& glyphs, std::span<const catalog::Network> networks) {
    for (const catalog::Network& n : networks) {
        glyphs.add_text(n.title);
        glyphs.add_text(n.city);
        glyphs.add_text(catalog::fold(n.city));  // the picker's letter headings are folded
        glyphs.add_text(n.area);
        glyphs.add_text(n.id);
    }
}

void add_static_texts(GlyphSet& glyphs, const gtfs::StaticData& data) {
    for (const auto& [id, route] : data.routes) {
        glyphs.add_text(id);
        glyphs.add_text(route.short_name);
        glyphs.add_text(route.long_name);
    }
    for (const auto& [id, trip] : data.trips) {
        glyphs.add_text(data.headsign(trip));
    }
    for (const auto& [id, name] : data.stop_names) {
        glyphs.add_text(name);
    }
}

void add_report_texts(GlyphSet& glyphs, std::span<const gtfsrt::VehicleReport> reports) {
    for (const gtfsrt::VehicleReport& r : reports) {
        glyphs.add_text(r.route_id);
        glyphs.add_text(r.label);
        glyphs.add_text(r.vehicle_id);
    }
}

}  // namespace korvane::app
