// Shape points of a GTFS archive, grouped per shape and ordered by their sequence numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geo/world.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/table.hpp"

namespace korvane::gtfs {

// shape_id -> points in ascending shape_pt_sequence order (equal sequences keep file order). A
// shape may hold a single point; dropping those is left to whoever builds paths.
using Shapes = std::unordered_map<std::string, std::vector<geo::LatLon>>;

// shape_pt_sequence as a decimal number truncated to an unsigned 32-bit integer with saturation:
// negative values, NaN and unparsable or empty fields give 0.
std::uint32_t sequence_from_field(std::string_view field);

// Reads shapes.txt; empty when the table is absent or unreadable. Rows whose latitude or longitude is
// absent or not a finite number are skipped; an empty shape_id is a shape like any other. A large table
// without quotes is parsed in pieces on up to `threads` short-lived threads, joined before returning;
// the result is the same as with one thread.
Shapes read_shapes(const Archive& archive, unsigned threads = default_parse_threads());

// read_shapes with shapes.txt read row by row as it inflates on a thread of its own, joined before
// returning, so that the whole table is never held. The same result, except that a row longer than
// kMaxStreamedRowBytes is skipped.
Shapes read_shapes_overlapped(const Archive& archive);

}  // namespace korvane::gtfs
