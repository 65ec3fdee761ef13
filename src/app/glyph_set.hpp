// The letters the data needs beyond the interface's own glyphs: Latin Extended-A and -B, Greek and
// Cyrillic code points met in network, line, stop and headsign names, so that the fonts bake just those.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "catalog/network.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::app {

// First code point after the blocks GlyphSet collects (U+0100 to U+04FF).
inline constexpr char32_t kExtraBlocksEnd = 0x0500;

// A code point of Latin Extended-A (U+0100–U+017F), Latin Extended-B (U+0180–U+024F), Greek and Coptic
// (U+0370–U+03FF) or Cyrillic (U+0400–U+04FF) that the interface's fonts do not always carry (Œ, œ and
// Ÿ always are).
bool is_extra_code_point(char32_t c);

// The extra code points seen so far, growing only. No GUI calls: the state fills it as data arrives,
// the window shell rebakes the fonts between frames when its version changes. UI thread.
class GlyphSet {
public:
    // Adds the extra code points of a UTF-8 text; malformed sequences are skipped. Returns true when
    // one was new. Texts of plain ASCII cost one pass over their bytes.
    bool add_text(std::string_view utf8);

    // Sorted, without duplicates.
    const std::vector<char32_t>& points() const { return points_; }
    // 0 while empty; changes whenever points() grows.
    std::uint64_t version() const { return version_; }

private:
    std::bitset<kExtraBlocksEnd> seen_;
    std::vector<char32_t> points_;
    std::uint64_t version_ = 0;
};

// The texts of each source that the interface shows: titles, cities and areas of the catalog; route ids,
// names, headsigns and stop names of a timetable; route ids and vehicle labels and ids of a poll.
void add_network_texts(GlyphSet& glyphs, std::span<const catalog::Network> networks);
void add_static_texts(GlyphSet& glyphs, const gtfs::StaticData& data);
void add_report_texts(GlyphSet& glyphs, std::span<const gtfsrt::VehicleReport> reports);

}  // namespace korvane::app
