// Reading routes, trips and stops, and looking up the route of a live report.
#include "gtfs/static_data.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>

#include "core/parallel.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "gtfs/plain_rows.hpp"

namespace korvane::gtfs {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    // Digits are read as a magnitude so that -2147483648 parses and a second sign does not.
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > 2147483648ULL) {
            return std::nullopt;
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647ULL) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

RouteKind kind_of(std::int32_t t) {
    auto in = [t](std::int32_t lo, std::int32_t hi) { return t >= lo && t <= hi; };
    if (t == 0 || in(900, 999)) {
        return RouteKind::Tram;
    }
    if (t == 1 || in(400, 499)) {
        return RouteKind::Metro;
    }
    if (t == 2 || in(100, 199)) {
        return RouteKind::Rail;
    }
    if (t == 3 || t == 11 || in(200, 299) || in(700, 899)) {
        return RouteKind::Bus;
    }
    if (t == 4 || in(1000, 1299)) {
        return RouteKind::Ferry;
    }
    if (in(5, 7) || in(1300, 1499)) {
        return RouteKind::Cable;
    }
    return RouteKind::Other;
}

// Stores value under key, replacing an earlier one; the table is searched once.
template <class V>
void put(StringMap<V>& map, std::string_view key, V value) {
    auto [it, inserted] = map.try_emplace(std::string(key), std::move(value));
    if (!inserted) {
        it->second = std::move(value);  // try_emplace leaves value alone when the key exists
    }
}

// Rows of routes.txt into a StaticData, one at a time, field(i) giving a row's field i; Header is a Table
// or a TableHeader.
class RouteRows {
public:
    template <class Header>
    RouteRows(const Header& h, StaticData& data)
        : data_(data),
          id_(h.column("route_id")),
          short_name_(h.column("route_short_name")),
          long_name_(h.column("route_long_name")),
          type_(h.column("route_type")),
          color_(h.column("route_color")),
          text_color_(h.column("route_text_color")) {}

    // The leading fields of a row that add reads.
    std::size_t kept() const {
        return detail::fields_kept({id_, short_name_, long_name_, type_, color_, text_color_});
    }

    template <class Field>
    void add(const Field& field) {
        std::string_view route_id = field(id_);
        if (route_id.empty()) {
            ++data_.stats.skipped_rows;
            return;
        }
        Route r{std::string(route_id),
                std::string(field(short_name_)),
                std::string(field(long_name_)),
                color_from_field(field(color_)),
                color_from_field(field(text_color_)),
                route_kind_from_field(field(type_))};
        std::string_view suffix = route_suffix(route_id);
        if (data_.route_by_suffix.find(suffix) == data_.route_by_suffix.end()) {
            data_.route_by_suffix.emplace(std::string(suffix), std::string(route_id));
        }
        put(data_.routes, route_id, std::move(r));
    }

private:
    StaticData& data_;
    std::size_t id_, short_name_, long_name_, type_, color_, text_color_;
};

// Rows of stops.txt into a StaticData, one at a time, field(i) giving a row's field i; Header is a Table
// or a TableHeader.
class StopRows {
public:
    template <class Header>
    StopRows(const Header& h, StaticData& data)
        : data_(data), id_(h.column("stop_id")), name_(h.column("stop_name")) {}

    std::size_t kept() const { return detail::fields_kept({id_, name_}); }

    template <class Field>
    void add(const Field& field) {
        std::string_view stop_id = field(id_);
        if (stop_id.empty()) {
            ++data_.stats.skipped_rows;
            return;
        }
        put(data_.stop_names, stop_id, std::string(field(name_)));
    }

private:
    StaticData& data_;
    std::size_t id_, name_;
};

// Every row of a whole table through Rows.
template <class Rows>
void read_rows_of(Table& table, StaticData& data) {
    Rows rows(table, data);
    CsvRow row;
    auto field = [&row](std::size_t i) { return row[i]; };
    while (table.reader.next(row)) {
        rows.add(field);
    }
}

void read_routes(Table& table, StaticData& data) {
    read_rows_of<RouteRows>(table, data);
}

struct TripColumns {
    std::size_t id, route_id, headsign, shape_id;
};

// A TextPool places its texts at 32-bit offsets: the texts of one trips.txt stay below 4 GiB even with
// every byte of a table at its cap re-encoded from Windows-1252 (into 3 bytes at most).
static_assert(3 * kMaxTableBytes < (1ULL << 32));

// The pool of trip texts of a StaticData being read, filled by the parsers of its trips.txt through
// TripTexts, each under the lock only for the texts new to it.
struct SharedTexts {
    explicit SharedTexts(TextPool& p) : pool(p) {}
    TextPool& pool;
    std::mutex guard;
};

// Numbers the texts of one parser's trips in a shared pool. Consecutive rows mostly repeat the values
// of the row before, so each field's text is first compared with the field's last one; then it is
// looked up among the texts this parser has met, and only a text new to the parser takes the shared
// pool's lock. One parser's thread only.
class TripTexts {
public:
    explicit TripTexts(SharedTexts& shared) : shared_(shared) {}

    Trip trip(const CsvRow& row, const TripColumns& c) {
        return trip(row[c.route_id], row[c.headsign], row[c.shape_id]);
    }
    Trip trip(std::string_view route_id, std::string_view headsign, std::string_view shape_id) {
        return Trip{number(0, route_id), number(1, headsign), number(2, shape_id)};
    }

private:
    TextId number(std::size_t field, std::string_view text) {
        if (text.empty()) {
            return TextId{};
        }
        TextId& last = last_[field];
        if (met_[last] != text) {
            const std::size_t known = met_.size();
            last = met_.add(text);
            if (met_.size() > known) {
                TextId id;
                {
                    std::lock_guard<std::mutex> hold(shared_.guard);
                    id = shared_.pool.add(text);
                }
                in_shared_.push_back(id);
            }
        }
        return in_shared_[static_cast<std::size_t>(last) - 1];
    }

    SharedTexts& shared_;
    TextPool met_;                   // the texts this parser has met, in its own numbering
    std::vector<TextId> in_shared_;  // a number of met_, less one -> the shared pool's number
    TextId last_[3]{};               // each field's last non-empty text, in met_
};

// Parses trip rows into owned values, in file order; returns the rows without a trip_id.
std::size_t parse_trips(CsvReader& reader, const TripColumns& c, TripTexts& texts,
                        std::vector<std::pair<std::string, Trip>>& out) {
    std::size_t skipped = 0;
    CsvRow row;
    while (reader.next(row)) {
        std::string_view trip_id = row[c.id];
        if (trip_id.empty()) {
            ++skipped;
            continue;
        }
        out.emplace_back(std::string(trip_id), texts.trip(row, c));
    }
    return skipped + reader.skipped();
}

// Rows of trips.txt into a StaticData, one at a time, on one thread, field(i) giving a row's field i;
// Header is a Table or a TableHeader.
class TripRows {
public:
    template <class Header>
    TripRows(const Header& h, StaticData& data)
        : data_(data),
          c_{h.column("trip_id"), h.column("route_id"), h.column("trip_headsign"), h.column("shape_id")},
          shared_(data.trip_texts),
          texts_(shared_) {}

    std::size_t kept() const { return detail::fields_kept({c_.id, c_.route_id, c_.headsign, c_.shape_id}); }

    template <class Field>
    void add(const Field& field) {
        std::string_view trip_id = field(c_.id);
        if (trip_id.empty()) {
            ++data_.stats.skipped_rows;
            return;
        }
        data_.trips.put(trip_id, texts_.trip(field(c_.route_id), field(c_.headsign), field(c_.shape_id)));
    }

private:
    StaticData& data_;
    TripColumns c_;
    SharedTexts shared_;
    TripTexts texts_;
};

void read_trips(Table& table, StaticData& data, unsigned threads) {
    const TripColumns c{table.column("trip_id"), table.column("route_id"), table.column("trip_headsign"),
                        table.column("shape_id")};
    // Nothing is reserved from the table's line count: empty lines cost the sender nothing, and the
    // map would be sized for them.
    // A large table is parsed in pieces on threads; the rows then go into the map in file order, so
    // the last row of an id still wins.
    SharedTexts shared(data.trip_texts);
    std::vector<CsvReader> pieces = detail::pieces_for(table.reader, threads);
    if (pieces.size() > 1) {
        std::vector<std::vector<std::pair<std::string, Trip>>> parts(pieces.size());
        std::vector<std::size_t> skipped(pieces.size(), 0);
        if (detail::run_pieces(pieces.size(), [&](std::size_t i) {
                TripTexts texts(shared);
                skipped[i] = parse_trips(pieces[i], c, texts, parts[i]);
            })) {
            for (std::size_t i = 0; i < parts.size(); ++i) {
                for (const auto& [trip_id, trip] : parts[i]) {
                    data.trips.put(trip_id, trip);
                }
                core::release(parts[i]);
                data.stats.skipped_rows += skipped[i];
                data.stats.wide_rows += pieces[i].too_wide();
            }
            return;
        }
        // None of the pieces' trips is kept: nor are the texts they numbered.
        core::release(data.trip_texts);
    }
    read_rows_of<TripRows>(table, data);
}

void read_stops(Table& table, StaticData& data) {
    read_rows_of<StopRows>(table, data);
}

// Opens and reads one table with the given row reader; absence is silent, other failures are noted.
template <class ReadRows>
void read_one(const Archive& archive, std::string_view name, StaticData& data, ReadRows read_rows) {
    if (!archive.find(name)) {
        return;
    }
    auto table = read_table(archive, name);
    if (!table) {
        data.stats.table_errors.push_back(table.error());
        return;
    }
    if (table->encoding == TextEncoding::Windows1252) {
        data.stats.windows1252_tables.emplace_back(name);
    }
    read_rows(*table, data);
    data.stats.skipped_rows += table->reader.skipped();
    data.stats.wide_rows += table->reader.too_wide();
}

// Reads one table row by row as it inflates on the calling thread, into a StaticData of its own: what
// read_one gives, without ever holding the table whole. A table that fails part way gives its error
// alone, as read_one does.
template <class Rows>
StaticData stream_one(const Archive& archive, std::string_view name) {
    StaticData part;
    if (!archive.find(name)) {
        return part;
    }
    std::optional<Rows> rows;
    std::size_t kept = 0;
    RowCounts counts;
    // Rows are cut at their separators alone, save those holding a quote, as the larger tables' are.
    auto read = stream_blocks(
        archive, name,
        [&rows, &part, &kept, &counts](const TableHeader& header, std::string block) {
            if (!rows) {
                rows.emplace(header, part);
                kept = rows->kept();
            }
            detail::each_row(
                block, kept, [&rows](const auto& field) { rows->add(field); }, counts);
            return true;
        },
        std::nullopt);
    if (!read) {
        StaticData failed;
        failed.stats.table_errors.push_back(read.error());
        return failed;
    }
    if (read->header.encoding == TextEncoding::Windows1252) {
        part.stats.windows1252_tables.emplace_back(name);
    }
    part.stats.skipped_rows += read->skipped + counts.skipped;
    part.stats.wide_rows += read->too_wide + counts.too_wide;
    return part;
}

// Batches handed from one thread to another, at most `capacity` waiting.
template <class T>
class BatchQueue {
public:
    explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}

    // False once the taking side has closed the queue.
    bool push(T batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return closed_ || batches_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        batches_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }

    // No more batches will come.
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    }

    // The next batch; false once the queue has ended and is empty.
    bool pop(T& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !batches_.empty() || ended_; });
        if (batches_.empty()) {
            return false;
        }
        batch = std::move(batches_.front());
        batches_.pop_front();
        room_.notify_one();
        return true;
    }

    // Taking side: nothing more is taken.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        batches_.clear();
        room_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<T> batches_;
    std::size_t capacity_;
    bool ended_ = false;
    bool closed_ = false;
};

// Trips parsed from one block of trips.txt, a few at a time: their ids one after the other, with the
// hash of each as the table hashes it; block_end marks the block's last batch.
struct TripBatch {
    std::string ids;
    std::vector<std::uint32_t> ends;  // ends[i]: where the id of trip i ends in ids
    std::vector<std::size_t> hashes;
    std::vector<Trip> trips;
    bool block_end = false;
};

// Rows of trips.txt per batch: bounded by rows rather than bytes, so that a table of tiny rows holds
// no more parsed trips in flight than one of real ones.
constexpr std::size_t kTripsPerBatch = 4096;
// Blocks of trips.txt waiting for the parsers, per parser, at most; and how far ahead of the block being
// taken a parser may hand batches on, in blocks per parser.
constexpr std::size_t kBlocksAhead = 3;
constexpr std::size_t kBlocksParsedAhead = 2;

// Batches of parsed trips handed to the taking thread in block order, whichever parser made them: a
// parser slow to wake up holds up no block but the one it has. A parser waits while its block is
// `window` blocks or more ahead of the one being taken; the block being taken always goes in, so that
// the parsers holding earlier blocks than a waiting one always can.
class OrderedBatches {
public:
    OrderedBatches(std::size_t window, std::size_t producers) : window_(window), producers_(producers) {}

    // False once the taking side has closed.
    bool push(std::size_t block, TripBatch batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this, block] { return closed_ || block < next_ + window_; });
        if (closed_) {
            return false;
        }
        waiting_[block].push_back(std::move(batch));
        if (block == next_) {
            ready_.notify_one();
        }
        return true;
    }

    // A producer has handed on everything it will.
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        --producers_;
        ready_.notify_one();
    }

    // The next batch in block order; false once every producer has ended and no block is left.
    bool pop(TripBatch& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] {
            auto it = waiting_.find(next_);
            return closed_ || (it != waiting_.end() && !it->second.empty()) || producers_ == 0;
        });
        auto it = waiting_.find(next_);
        if (closed_ || it == waiting_.end() || it->second.empty()) {
            return false;
        }
        batch = std::move(it->second.front());
        it->second.pop_front();
        if (batch.block_end) {
            waiting_.erase(it);
            ++next_;
            room_.notify_all();
        }
        return true;
    }

    // Nothing more is taken nor handed on.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        waiting_.clear();
        room_.notify_all();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::map<std::size_t, std::deque<TripBatch>> waiting_;
    std::size_t next_ = 0;  // the block being taken
    std::size_t window_;
    std::size_t producers_;
    bool closed_ = false;
};

// Trips ahead of the one being put whose slot in the table is asked for early.
constexpr std::size_t kPrefetchAhead = 8;

// trips.txt read as it inflates on a thread of its own; what read_one would give. Its blocks of rows
// go to whichever of `parsers` threads is free, which parse them into batches, and one more thread puts
// the batches into the table in file order, so that the last row of an id still wins. False when a
// thread could not be started (nothing was kept then).
bool read_trips_overlapped(const Archive& archive, StaticData& data, std::size_t parsers) {
    constexpr std::string_view kName = "trips.txt";
    // Each block with its place in the table.
    BatchQueue<std::pair<std::size_t, std::string>> blocks(parsers * kBlocksAhead);
    OrderedBatches parsed(parsers * kBlocksParsedAhead, parsers);
    std::optional<TripColumns> c;  // set before the first block is handed on
    std::vector<RowCounts> counts(parsers);
    std::vector<std::size_t> without_id(parsers, 0);
    TripTable trips;
    SharedTexts shared(data.trip_texts);
    std::mutex failure_guard;
    std::exception_ptr failure;
    auto fail = [&failure_guard, &failure] {
        std::lock_guard<std::mutex> hold(failure_guard);
        if (!failure) {
            failure = std::current_exception();
        }
    };
    auto parse = [&](std::size_t w) {
        try {
            TripTexts texts(shared);
            std::pair<std::size_t, std::string> block;
            TripBatch batch;
            bool go_on = true;
            const std::size_t kept = detail::fields_kept({c->id, c->route_id, c->headsign, c->shape_id});
            // One row, field(i) giving its field i; nothing more once the taking side has stopped.
            auto add = [&](const auto& field) {
                if (!go_on) {
                    return;
                }
                const std::string_view trip_id = field(c->id);
                if (trip_id.empty()) {
                    ++without_id[w];
                    return;
                }
                // A block holds less than 4 GiB of rows.
                batch.ids.append(trip_id);
                batch.ends.push_back(static_cast<std::uint32_t>(batch.ids.size()));
                batch.hashes.push_back(TripTable::hash(trip_id));
                batch.trips.push_back(texts.trip(field(c->route_id), field(c->headsign), field(c->shape_id)));
                if (batch.trips.size() >= kTripsPerBatch) {
                    go_on = parsed.push(block.first, std::move(batch));
                    batch = TripBatch();
                }
            };
            while (go_on && blocks.pop(block)) {
                detail::each_row(block.second, kept, add, counts[w]);
                core::release(block.second);
                batch.block_end = true;
                go_on = go_on && parsed.push(block.first, std::move(batch));
                batch = TripBatch();
            }
        } catch (...) {
            fail();
            // The block this parser had will not come: the taking and the other parsers stop.
            parsed.close();
        }
        // Whatever stopped this parser, the reading stops at its next block.
        blocks.close();
        parsed.end();
    };
    auto take = [&] {
        try {
            TripBatch batch;
            while (parsed.pop(batch)) {
                const std::size_t n = batch.trips.size();
                for (std::size_t i = 0; i < std::min(n, kPrefetchAhead); ++i) {
                    trips.prefetch(batch.hashes[i]);
                }
                std::uint32_t start = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    if (i + kPrefetchAhead < n) {
                        trips.prefetch(batch.hashes[i + kPrefetchAhead]);
                    }
                    const std::string_view id(batch.ids.data() + start, batch.ends[i] - start);
                    trips.put(id, batch.hashes[i], batch.trips[i]);
                    start = batch.ends[i];
                }
            }
        } catch (...) {
            fail();
        }
        parsed.close();
    };
    // The threads start with the first block, while the table goes on inflating: the inflating, which
    // every other step waits for, starts first.
    std::vector<core::PooledThread> threads;
    bool not_started = false;
    auto start = [&] {
        try {
            threads.reserve(parsers + 1);
            // Everything the threads use outlives them: they are joined before this returns.
            threads.emplace_back(take);
            for (std::size_t w = 0; w < parsers; ++w) {
                threads.emplace_back([&parse, w] { parse(w); });
            }
            return true;
        } catch (...) {
            not_started = true;
            return false;
        }
    };
    std::optional<Result<StreamedTable>> read;
    try {
        std::size_t next = 0;  // the place of the next block in the table
        read = stream_blocks_overlapped(
            archive, kName,
            [&](const TableHeader& header, std::string block) {
                if (!c) {
                    c = TripColumns{header.column("trip_id"), header.column("route_id"),
                                    header.column("trip_headsign"), header.column("shape_id")};
                    if (!start()) {
                        return false;
                    }
                }
                return blocks.push({next++, std::move(block)});
            },
            std::nullopt);
    } catch (...) {
        fail();
    }
    blocks.end();
    if (not_started) {
        // The threads that did start wait on queues whose other side may have none.
        parsed.close();
    }
    threads.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (not_started) {
        // Nothing was parsed: the caller reads the table another way.
        return false;
    }
    if (!*read) {
        // As read_one gives it: no trips, nor the texts of those parsed before the failure.
        core::release(data.trip_texts);
        data.stats.table_errors.push_back(read->error());
        return true;
    }
    if ((*read)->header.encoding == TextEncoding::Windows1252) {
        data.stats.windows1252_tables.emplace_back(kName);
    }
    // The parsers and the inflating thread leave the blocks and batches they freed in their own arenas:
    // handed back to the system while the shapes are still read beside, unless that is too little to pay for
    // walking the arenas.
    if (archive.announced_size(kName).value_or(0) >= detail::kTrimMinBytes) {
        malloc_trim(0);
    }
    data.trips = std::move(trips);
    data.stats.skipped_rows += (*read)->skipped;
    data.stats.wide_rows += (*read)->too_wide;
    for (std::size_t w = 0; w < parsers; ++w) {
        data.stats.skipped_rows += without_id[w] + counts[w].skipped;
        data.stats.wide_rows += counts[w].too_wide;
    }
    return true;
}

// Appends what one table's reading noted to the whole load's figures, in table order.
void add_stats(ReadStats& to, ReadStats from) {
    to.skipped_rows += from.skipped_rows;
    to.wide_rows += from.wide_rows;
    for (std::string& e : from.table_errors) {
        to.table_errors.push_back(std::move(e));
    }
    for (std::string& t : from.windows1252_tables) {
        to.windows1252_tables.push_back(std::move(t));
    }
}

// One StaticData from the three read apart, each holding one table, with their notes in the order
// read_static_data takes the tables: routes, trips, stops.
StaticData combined(StaticData routes, StaticData trips, StaticData stops) {
    add_stats(routes.stats, std::move(trips.stats));
    add_stats(routes.stats, std::move(stops.stats));
    routes.trips = std::move(trips.trips);
    routes.trip_texts = std::move(trips.trip_texts);
    routes.stop_names = std::move(stops.stop_names);
    return routes;
}

}  // namespace

RouteKind route_kind_from_field(std::string_view route_type) {
    return kind_of(parse_i32(core::trim(route_type)).value_or(3));
}

std::optional<Rgb> color_from_field(std::string_view field) {
    std::string_view s = core::trim(field);
    while (!s.empty() && s.front() == '#') {
        s.remove_prefix(1);
    }
    if (s.size() != 6) {
        return std::nullopt;
    }
    std::uint8_t parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

std::string_view route_suffix(std::string_view route_id) {
    auto colon = route_id.rfind(':');
    return colon == std::string_view::npos ? route_id : route_id.substr(colon + 1);
}

const Route* StaticData::route(std::string_view route_id, std::string_view trip_id) const {
    if (!route_id.empty()) {
        if (auto it = routes.find(route_id); it != routes.end()) {
            return &it->second;
        }
        if (auto s = route_by_suffix.find(route_suffix(route_id)); s != route_by_suffix.end()) {
            auto it = routes.find(s->second);
            return it == routes.end() ? nullptr : &it->second;
        }
    }
    if (!trip_id.empty()) {
        if (const Trip* t = trip(trip_id)) {
            auto it = routes.find(this->route_id(*t));
            return it == routes.end() ? nullptr : &it->second;
        }
    }
    return nullptr;
}

const Trip* StaticData::trip(std::string_view trip_id) const {
    return trips.find(trip_id);
}

void StaticData::add_trip(std::string_view trip_id, std::string_view route_id, std::string_view headsign,
                          std::string_view shape_id) {
    trips.put(trip_id, Trip{trip_texts.add(route_id), trip_texts.add(headsign), trip_texts.add(shape_id)});
}

StaticData read_static_data(const Archive& archive, unsigned threads) {
    StaticData data;
    read_one(archive, "routes.txt", data, read_routes);
    read_one(archive, "trips.txt", data, [threads](Table& t, StaticData& d) { read_trips(t, d, threads); });
    read_one(archive, "stops.txt", data, read_stops);
    return data;
}

StaticData read_static_data_streamed(const Archive& archive) {
    StaticData routes = stream_one<RouteRows>(archive, "routes.txt");
    StaticData trips = stream_one<TripRows>(archive, "trips.txt");
    return combined(std::move(routes), std::move(trips), stream_one<StopRows>(archive, "stops.txt"));
}

StaticData read_static_data_overlapped(const Archive& archive, bool shapes_meanwhile) {
    StaticData data;
    StaticData trips;
    StaticData stops;
    bool reopened = true;
    core::run_workers(2, [&archive, &reopened, &data, &trips, &stops, shapes_meanwhile](std::size_t i) {
        if (i == 0) {
            // Inflating trips.txt keeps one CPU busy, and shapes.txt meanwhile another: the others
            // parse trips, half of them beside the shapes.
            const unsigned cpus = core::usable_cpus();
            const std::size_t parsers = std::clamp(shapes_meanwhile ? cpus / 2 : cpus - 1, 1u, 3u);
            if (archive.find("trips.txt") && !read_trips_overlapped(archive, trips, parsers)) {
                read_one(archive, "trips.txt", trips, [](Table& t, StaticData& d) { read_trips(t, d, 1); });
            }
        } else {
            // Opened here rather than before: trips.txt starts inflating meanwhile.
            auto second = archive.reopen();
            if (!second) {
                reopened = false;
                return;
            }
            data = stream_one<RouteRows>(*second, "routes.txt");
            stops = stream_one<StopRows>(*second, "stops.txt");
        }
    });
    if (!reopened) {
        // The archive is read by one thread at a time: its other tables once trips.txt is in.
        read_one(archive, "routes.txt", data, read_routes);
        read_one(archive, "stops.txt", stops, read_stops);
    }
    return combined(std::move(data), std::move(trips), std::move(stops));
}

}  // namespace korvane::gtfs
