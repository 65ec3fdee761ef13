// One CSV table of a GTFS archive, opened by file name, with its column map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Largest uncompressed table streamed row by row (4 GiB): a streamed table is never held whole, so
// it may be far larger than kMaxTableBytes; this only bounds how long a hostile one keeps a reader busy.
inline constexpr std::uint64_t kMaxStreamedTableBytes = 4ULL << 30;

// Longest row a streamed table may hold (1 MiB, thousands of times a real one), its line end
// included. A longer row is dropped, counted as too wide, as soon as that much of it is held, so
// that one endless row cannot fill memory.
inline constexpr std::size_t kMaxStreamedRowBytes = 1u << 20;

// The header row of a streamed table: its column map and encoding, as Table has them.
struct TableHeader {
    StringMap<std::size_t> columns;
    TextEncoding encoding = TextEncoding::Utf8;

    // Index of the named column, or kNoColumn, which CsvRow::field answers with an empty view.
    std::size_t column(std::string_view name) const {
        auto it = columns.find(name);
        return it == columns.end() ? kNoColumn : it->second;
    }
};

// Receives each valid row after the header, on the thread that feeds the stream; the row's fields
// are valid during the call only. Returning false stops reading, successfully.
using RowSink = std::function<bool(const TableHeader& header, const CsvRow& row)>;

// Receives the rows after the header as blocks of whole rows, in order, decoded to UTF-8, for reading
// with read_block (on any thread). Returning false stops reading, successfully.
using BlockSink = std::function<bool(const TableHeader& header, std::string block)>;

// What reading rows found.
struct RowCounts {
    std::size_t rows = 0;      // valid rows delivered after the header
    std::size_t skipped = 0;   // rows dropped because they could not be decoded
    std::size_t too_wide = 0;  // rows dropped for more than kMaxRowFields fields or kMaxStreamedRowBytes
};

// What a streamed table held once read. The counts are those of the rows it read itself; when it
// handed them on in blocks, only the rows it dropped as too long before they were whole.
struct StreamedTable : RowCounts {
    TableHeader header;
    std::uint64_t utf8_bytes = 0;  // bytes of the table once decoded to UTF-8
};

// Reads the whole rows of block (unquoted in place) into sink with the rules RowStream applies, adding
// to counts; false when the sink asked to stop.
bool read_block(std::string& block, const TableHeader& header, const RowSink& sink, RowCounts& counts);

// What read_counted found.
enum class RowRead { Row, Dropped, End };

// The next row of reader, which borrows the whole rows at data, read and counted into counts as
// read_block reads and counts it: Row with row set for a row to deliver, Dropped for a row dropped.
RowRead read_counted(CsvReader& reader, const char* data, std::size_t size, CsvRow& row, RowCounts& counts);

// Reads a table from its bytes given a chunk at a time, in order, cut anywhere: delivers exactly the
// rows parse_table would read from the whole (same encoding choice, byte-order marks, quoting, line
// ends, field and UTF-8 rules), while holding only the row under way. Memory stays near one chunk plus
// one row whatever the table's size; nothing is sized from what the bytes announce. Single-threaded.
class RowStream {
public:
    // name names the table in error texts; max_bytes bounds the table once decoded to UTF-8.
    RowStream(std::string name, RowSink sink, std::uint64_t max_bytes = kMaxStreamedTableBytes);
    // The same, handing the rows after the header on in blocks of whole rows instead of one by one.
    RowStream(std::string name, BlockSink blocks, std::uint64_t max_bytes = kMaxStreamedTableBytes);

    // Reads the next chunk. False once reading should stop: the sink asked to, the cap was passed or
    // the header row is unreadable (finish then tells which); further chunks are ignored.
    bool feed(std::string_view chunk);

    // Reads what is left as the table's end. Fails with a short text naming the table when it passed
    // the cap (code ArchiveTooLarge) or has no readable header row (code ArchiveUnreadable).
    Result<StreamedTable> finish();

private:
    enum class Scan : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteSeen };

    bool take(std::string_view chunk, bool last);
    void scan_to_end();
    bool parse(std::size_t count);

    std::string name_;
    RowSink sink_;
    BlockSink blocks_;
    std::uint64_t max_bytes_;
    std::string buf_;               // bytes not yet parsed, decoded once the encoding is known
    std::size_t scanned_ = 0;       // bytes of buf_ already scanned for row ends
    std::size_t cut_ = 0;           // end of the last complete row in buf_
    Scan scan_ = Scan::FieldStart;  // quoting state at buf_[scanned_]
    std::optional<TextEncoding> encoding_;
    bool started_ = false;   // the leading byte-order marks are gone
    bool skipping_ = false;  // inside a row longer than kMaxStreamedRowBytes
    bool has_header_ = false;
    bool stopped_ = false;
    std::optional<Err> error_;
    StreamedTable out_;
};

// Streams the table called `name`, found as read_table finds it, into sink row by row while it
// inflates. With max_bytes, that cap alone bounds the table (inflated and decoded), in place of the
// archive's table and total caps (its bytes are still counted in inflated_bytes); without it the
// archive's caps apply as for read_table. Fails as read_table does, and as soon as a cap is passed.
Result<StreamedTable> stream_rows(const Archive& archive, std::string_view name, const RowSink& sink,
                                  std::optional<std::uint64_t> max_bytes = kMaxStreamedTableBytes);

// stream_rows handing the rows after the header on in blocks of whole rows.
Result<StreamedTable> stream_blocks(const Archive& archive, std::string_view name, const BlockSink& blocks,
                                    std::optional<std::uint64_t> max_bytes = kMaxStreamedTableBytes);

// Chunks inflated ahead of the rows by stream_rows_overlapped, at most (some 384 KiB in all): enough to
// ride out a reading thread woken late, few enough that a table's peak is not made of them.
inline constexpr std::size_t kChunksAhead = 6;

// stream_rows with the inflating done on a thread of its own, at most kChunksAhead chunks ahead of the
// rows, which sink still receives on the calling thread: inflating and reading overlap. Same rows,
// counts and failures. archive is used by that thread alone until this returns; the thread is joined
// before returning. When it cannot be started, the table is streamed on the calling thread.
Result<StreamedTable> stream_rows_overlapped(const Archive& archive, std::string_view name,
                                             const RowSink& sink,
                                             std::optional<std::uint64_t> max_bytes = kMaxStreamedTableBytes);

// stream_blocks with the inflating done on a thread of its own, as stream_rows_overlapped does it.
Result<StreamedTable> stream_blocks_overlapped(
    const Archive& archive, std::string_view name, const BlockSink& blocks,
    std::optional<std::uint64_t> max_bytes = kMaxStreamedTableBytes);

// Work that the thread inflating a PackedTable takes on once the table is inflated, while its last blocks
// are still being read: run() is called there at most once, and returns soon after stop() is called (by
// the reading side, before it waits for that thread); stop() may come first.
class AfterInflate {
public:
    virtual ~AfterInflate() = default;
    virtual void run() = 0;
    virtual void stop() = 0;
};

// A table taken off its archive (Archive::pack), or read from a handle of its own (Archive::reopen),
// inflating on a thread of its own from the moment it is made, while the calling thread does other work;
// up to kChunksAhead chunks wait until blocks reads them. When no thread can be started, blocks inflates
// it on the calling thread.
class PackedTable {
public:
    explicit PackedTable(PackedEntry entry);
    // The entry found for name in handle, under the archive's caps. handle is read by the inflating
    // thread until blocks has returned (only its caps may be looked at meanwhile), then by whoever
    // calls handle().
    PackedTable(Archive handle, std::string name);
    PackedTable(const PackedTable&) = delete;
    PackedTable& operator=(const PackedTable&) = delete;
    PackedTable(PackedTable&&) noexcept;  // the inflating thread works on the moved state
    PackedTable& operator=(PackedTable&&) = delete;
    ~PackedTable();

    // stream_blocks_overlapped on the table, named name, bounded by max_bytes once decoded: the same
    // blocks, counts and failures. Once only. after, when given, is run by the inflating thread once it
    // is done, unless it was done before this was called; it is stopped before this returns.
    Result<StreamedTable> blocks(std::string name, const BlockSink& blocks, std::uint64_t max_bytes,
                                 AfterInflate* after = nullptr);

    // The handle the table is read from, when made from one.
    const Archive* handle() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Threads used to parse a large table: the CPUs the process may run on, at most 8.
unsigned default_parse_threads();

namespace detail {

// Tables smaller than this are parsed on the calling thread: starting threads would cost more.
inline constexpr std::size_t kParallelMinBytes = 1u << 20;

// A table read on threads of its own from this announced size on hands what they freed back to the
// system once it is read (malloc_trim); below, the threads leave too little to pay for the walk.
inline constexpr std::uint64_t kTrimMinBytes = 16u << 20;

// The pieces `reader` splits into for parsing on `threads` threads; empty when it should be read
// whole on the calling thread (small table, one thread, or quotes in it).
std::vector<CsvReader> pieces_for(CsvReader& reader, unsigned threads);

// Runs work(i) for every piece index on its own short-lived thread and joins them all. False when a
// thread could not be started or work threw: the caller then reads the table on its own.
bool run_pieces(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace detail

}  // namespace korvane::gtfs
