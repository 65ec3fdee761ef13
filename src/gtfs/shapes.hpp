// Shape points of a GTFS archive, grouped per shape and ordered by their sequence numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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

// Receives one shape: its points in ascending shape_pt_sequence order (equal sequences keep file
// order), single points included. Called on the reading threads, several at once. A shape whose rows
// are not all together in the table comes a second time once the table is read, with all its points:
// that call replaces the first.
using ShapeSink = std::function<void(std::string shape_id, std::vector<geo::LatLon> points)>;

// Keeps what a ShapeSink receives, the last version of each shape; its sink may be called from several
// threads at once.
class ShapeCollector {
public:
    ShapeSink sink();
    Shapes take();

private:
    std::mutex guard_;
    Shapes shapes_;
};

// Reads shapes.txt as it inflates and hands each shape to sink as soon as a row of another shape
// follows its rows, so that whatever sink does with it overlaps the inflating. The rows are parsed
// in blocks on up to `threads` threads in all (one of them inflating, the calling one cutting the
// blocks); all are joined before returning. Gives sink what read_shapes_overlapped would hold, shape
// by shape. False when the table is absent or unreadable: what sink received is then to be dropped.
// Rethrows what sink threw, and std::bad_alloc.
bool stream_shapes(const Archive& archive, const ShapeSink& sink, unsigned threads = default_parse_threads());

// Who, besides the calling thread, hands to the sink the shapes of a table read on two threads: the
// inflating thread once it is done, or, given a third CPU, a thread of their own from the start.
enum class ShapeHelper { AfterInflate, OwnThread };

// stream_shapes from shapes.txt taken off archive, or read from a handle of its own, and inflating
// already; on two threads (the calling one parsing the shapes while it inflates) unless told more. On two,
// the shapes completed are handed on to sink by the helper given, while it runs. archive serves for the
// shapes that must be read again.
bool stream_shapes(const Archive& archive, PackedTable& shapes, const ShapeSink& sink, unsigned threads = 2,
                   ShapeHelper helper = ShapeHelper::AfterInflate);

// read_shapes with shapes.txt read as it inflates (stream_shapes), so that the whole table is never
// held. The same result, except that a row longer than kMaxStreamedRowBytes is skipped.
Shapes read_shapes_overlapped(const Archive& archive);

}  // namespace korvane::gtfs
