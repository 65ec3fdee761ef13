// One CSV table of a GTFS archive, opened by file name, with its column map.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "core/string_map.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/csv.hpp"
#include "gtfs/encoding.hpp"

namespace korvane::gtfs {

using core::StringHash;
template <class V>
using StringMap = core::StringMap<V>;

// An opened table: `reader` stands just after the header row; `columns` maps each header (byte-order
// marks and surrounding whitespace removed; a repeated name keeps its last index) to its zero-based
// index. Lives while its table is read; owns the inflated bytes, decoded to UTF-8.
struct Table {
    CsvReader reader;
    StringMap<std::size_t> columns;
    TextEncoding encoding = TextEncoding::Utf8;  // what the table's bytes were written in

    // Index of the named column, or kNoColumn, which CsvRow::field answers with an empty view.
    std::size_t column(std::string_view name) const {
        auto it = columns.find(name);
        return it == columns.end() ? kNoColumn : it->second;
    }
};

// Builds a table from CSV bytes, read as Windows-1252 when detect_encoding says so; empty when there
// is no header row, it is not valid UTF-8 or it has more than kMaxRowFields fields.
std::optional<Table> parse_table(std::string bytes);

// Opens the table called `name` (e.g. "stop_times.txt"): the first entry in central-directory order
// named exactly so or ending in "/" + name, case-sensitive, inflated whole under the archive's caps,
// then decoded as parse_table does. Fails with a short text when the archive has no such entry, it
// cannot be read, it passes a cap (also once decoded from Windows-1252), or its header row cannot be
// read.
Result<Table> read_table(const Archive& archive, std::string_view name);

// read_table with every failure counted as an absent table.
std::optional<Table> open_table(const Archive& archive, std::string_view name);

// Threads used to parse a large table: the CPUs the process may run on, at most 8.
unsigned default_parse_threads();

namespace detail {

// Tables smaller than this are parsed on the calling thread: starting threads would cost more.
inline constexpr std::size_t kParallelMinBytes = 1u << 20;

// The pieces `reader` splits into for parsing on `threads` threads; empty when it should be read
// whole on the calling thread (small table, one thread, or quotes in it).
std::vector<CsvReader> pieces_for(CsvReader& reader, unsigned threads);

// Runs work(i) for every piece index on its own short-lived thread and joins them all. False when a
// thread could not be started or work threw: the caller then reads the table on its own.
bool run_pieces(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace detail

}  // namespace korvane::gtfs
