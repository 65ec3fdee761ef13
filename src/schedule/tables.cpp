// Fills the timetable's rows from the archive's CSV tables.
#include "schedule/tables.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <malloc.h>

#include "core/storage.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/plain_rows.hpp"
#include "gtfs/table.hpp"
#include "schedule/id_index.hpp"

namespace korvane::schedule {

namespace {

template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// Calls each(at, row) for every row of the named table, when it exists, at[i] the index of the column
// named names[i]: found once, not on every row.
template <std::size_t N, class F>
bool each_row(const gtfs::Archive& archive, std::string_view name,
              const std::array<std::string_view, N>& names, F&& each) {
    std::optional<gtfs::Table> table = gtfs::open_table(archive, name);
    if (!table) {
        return false;
    }
    std::array<std::size_t, N> at{};
    for (std::size_t i = 0; i < N; ++i) {
        at[i] = table->column(names[i]);
    }
    gtfs::CsvRow row;
    while (table->reader.next(row)) {
        each(at, row);
    }
    return true;
}

// each_row with the table read as it inflates rather than inflated whole first, under the archive's
// caps all the same: for a table kept only in another form, whose text need not be held.
template <std::size_t N, class F>
bool each_row_streamed(const gtfs::Archive& archive, std::string_view name,
                       const std::array<std::string_view, N>& names, F&& each) {
    std::array<std::size_t, N> at{};
    bool found = false;
    Result<gtfs::StreamedTable> streamed = gtfs::stream_rows(
        archive, name,
        [&](const gtfs::TableHeader& header, const gtfs::CsvRow& row) {
            if (!found) {
                for (std::size_t i = 0; i < N; ++i) {
                    at[i] = header.column(names[i]);
                }
                found = true;
            }
            each(at, row);
            return true;
        },
        std::nullopt);
    return streamed.has_value();
}

// Where the fields of stop_times are.
struct Columns {
    std::size_t trip = gtfs::kNoColumn;
    std::size_t stop = gtfs::kNoColumn;
    std::size_t sequence = gtfs::kNoColumn;
    std::size_t arrival = gtfs::kNoColumn;
    std::size_t departure = gtfs::kNoColumn;
    std::size_t dist = gtfs::kNoColumn;
};

Columns columns_of(const gtfs::TableHeader& header) {
    return {header.column("trip_id"),        header.column("stop_id"),
            header.column("stop_sequence"),  header.column("arrival_time"),
            header.column("departure_time"), header.column("shape_dist_traveled")};
}

// Marks an id numbered within its block: one that the table did not know before it was read.
constexpr std::uint32_t kLocalId = 1u << 31;

// The rows of one block of stop_times, ids numbered as the table's where it knows them, else within
// the block (with kLocalId), in order of first use.
struct Parsed {
    std::vector<StopTimes::Row> rows;
    std::vector<std::string> trips;
    std::vector<std::string> stops;
};

// The ids that a table numbered before its rows were read, found through flat indexes of their
// positions: shared read-only by the threads parsing blocks, which look up a stop on every row.
class KnownIds {
public:
    KnownIds() = default;
    // The table's ids as they are now; it must not number more while this is used.
    explicit KnownIds(const StopTimes& table)
        : trips_(&table.trip_ids()),
          stops_(&table.stop_ids()),
          trip_index_(hashes(*trips_)),
          stop_index_(hashes(*stops_)) {}

    std::optional<std::uint32_t> trip(std::string_view id) const {
        return trip_index_.find(id, [this](std::uint32_t i) -> std::string_view { return (*trips_)[i]; });
    }
    std::optional<std::uint32_t> stop(std::string_view id) const {
        return stop_index_.find(id, [this](std::uint32_t i) -> std::string_view { return (*stops_)[i]; });
    }

private:
    static std::vector<std::uint64_t> hashes(const std::vector<std::string>& ids) {
        std::vector<std::uint64_t> out(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out[i] = IdIndex::hash(ids[i]);
        }
        return out;
    }

    const std::vector<std::string>* trips_ = nullptr;
    const std::vector<std::string>* stops_ = nullptr;
    IdIndex trip_index_;
    IdIndex stop_index_;
};

// Parses blocks of stop_times that follow one another, as one; only reads `known` (when the table knows
// its ids already), so that several can be parsed at once.
Parsed parse_blocks(std::vector<std::string>& blocks, const Columns& c, const KnownIds* known) {
    Parsed out;
    gtfs::StringMap<std::uint32_t> trips;
    gtfs::StringMap<std::uint32_t> stops;
    auto local = [](std::string_view id, std::vector<std::string>& ids,
                    gtfs::StringMap<std::uint32_t>& lookup) {
        if (auto it = lookup.find(id); it != lookup.end()) {
            return it->second;
        }
        const auto index = static_cast<std::uint32_t>(ids.size()) | kLocalId;
        ids.emplace_back(id);
        lookup.emplace(ids.back(), index);
        return index;
    };
    std::string last_trip_id;
    std::uint32_t last_trip = 0;
    bool has_last = false;
    gtfs::RowCounts counts;
    // Room for as many rows as the blocks have line ends, at most one row each: the rows are never
    // copied to grow.
    std::size_t line_ends = 0;
    for (const std::string& block : blocks) {
        line_ends += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
    }
    out.rows.reserve(line_ends + 1);
    // One row, field(i) giving its field i.
    auto add = [&](const auto& field) {
        auto seq = number<std::int64_t>(field(c.sequence));
        if (!seq) {
            return;
        }
        StopTimes::Row row;
        // The rows of a trip usually follow one another: most rows need no lookup of their trip.
        const std::string_view trip = field(c.trip);
        if (!has_last || trip != last_trip_id) {
            auto id = known != nullptr ? known->trip(trip) : std::nullopt;
            last_trip = id ? *id : local(trip, out.trips, trips);
            last_trip_id = trip;
            has_last = true;
        }
        row.trip = last_trip;
        const std::string_view stop = field(c.stop);
        auto stop_id = known != nullptr ? known->stop(stop) : std::nullopt;
        row.stop = stop_id ? *stop_id : local(stop, out.stops, stops);
        row.sequence = StopTimes::sequence_of(*seq);
        row.arrival = parse_gtfs_time(field(c.arrival)).value_or(StopTimes::kNoTime);
        row.departure = parse_gtfs_time(field(c.departure)).value_or(StopTimes::kNoTime);
        if (const std::string_view d = field(c.dist); !d.empty()) {
            if (auto v = number<double>(d)) {
                row.dist = StopTimes::dist_of(*v);
            }
        }
        out.rows.push_back(row);
    };
    const std::size_t kept =
        gtfs::detail::fields_kept({c.trip, c.stop, c.sequence, c.arrival, c.departure, c.dist});
    for (std::string& block : blocks) {
        gtfs::detail::each_row(block, kept, add, counts);
    }
    return out;
}

// Ids met while reading that the table did not know beforehand: numbered after its own, added to it
// once the reading is over (parse_block reads the table meanwhile).
struct NewIds {
    std::uint32_t base = 0;
    std::vector<std::string> ids;
    gtfs::StringMap<std::uint32_t> lookup;

    std::uint32_t index(const std::string& id) {
        auto [it, fresh] = lookup.emplace(id, base + static_cast<std::uint32_t>(ids.size()));
        if (fresh) {
            ids.push_back(id);
        }
        return it->second;
    }
};

// Adds the rows of a block, in table order, numbering the ids it numbered itself as the table does
// when it knows them, else after the table's.
void merge(Parsed parsed, StopTimes& out, NewIds& trips, NewIds& stops) {
    std::vector<std::uint32_t> trip_of(parsed.trips.size());
    for (std::size_t i = 0; i < trip_of.size(); ++i) {
        const std::optional<std::uint32_t> known = out.find_trip(parsed.trips[i]);
        trip_of[i] = known ? *known : trips.index(parsed.trips[i]);
    }
    std::vector<std::uint32_t> stop_of(parsed.stops.size());
    for (std::size_t i = 0; i < stop_of.size(); ++i) {
        const std::optional<std::uint32_t> known = out.find_stop(parsed.stops[i]);
        stop_of[i] = known ? *known : stops.index(parsed.stops[i]);
    }
    for (StopTimes::Row& row : parsed.rows) {
        if ((row.trip & kLocalId) != 0) {
            row.trip = trip_of[row.trip & ~kLocalId];
        }
        if ((row.stop & kLocalId) != 0) {
            row.stop = stop_of[row.stop & ~kLocalId];
        }
        out.push(row);
    }
}

// Blocks of stop_times parsed on worker threads while the calling thread cuts the table into blocks,
// merged in table order by whichever worker finishes the next one. The ids known beforehand (those of
// stops and trips) may be numbered in the table while the first blocks are parsed: blocks parsed
// before then number all their ids themselves, and wait to be merged until the table knows its ids.
// Otherwise at most kInFlight blocks per worker wait, so that memory stays a few blocks whatever the
// table's size; the blocks waiting for the ids are rows parsed already, which the table would hold
// anyway.
class ParallelReader {
public:
    // With ids_known false, ids_known() must be called once out holds the ids known beforehand, before
    // finish returns.
    ParallelReader(unsigned workers, StopTimes& out, bool ids_known) : out_(out) {
        if (ids_known) {
            this->ids_known();
        }
        try {
            for (unsigned i = 0; i < workers; ++i) {
                // The reader outlives its workers: they are joined in finish, which the caller always runs.
                threads_.emplace_back([this] { work(); });
            }
        } catch (...) {
            // Without all its workers the reader parses on the calling thread.
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            work_.notify_all();
            threads_.clear();
            done_ = false;
        }
        limit_ = kInFlight * std::max<std::size_t>(threads_.size(), 1);
    }
    ParallelReader(const ParallelReader&) = delete;
    ParallelReader& operator=(const ParallelReader&) = delete;
    ParallelReader(ParallelReader&&) = delete;
    ParallelReader& operator=(ParallelReader&&) = delete;
    ~ParallelReader() { finish(); }

    // The table now holds the ids known beforehand; it is not changed elsewhere from now on. Any thread.
    void ids_known() {
        // Nothing changes the table until the ids are known: its index is built before taking a lock.
        KnownIds index(out_);
        {
            std::lock_guard merging(merge_mutex_);
            known_ids_ = std::move(index);
            trips_.base = static_cast<std::uint32_t>(out_.trip_ids().size());
            stops_.base = static_cast<std::uint32_t>(out_.stop_ids().size());
            std::lock_guard lock(mutex_);
            known_.store(true, std::memory_order_release);
        }
        known_cv_.notify_all();
        room_.notify_all();
        merge_ready();
    }

    // The size the table announces, when it does: batches get smaller near its end, so that what is
    // left to parse once the last bytes are in is spread over the workers. Only a hint.
    void expect_bytes(std::uint64_t bytes) {
        expected_ = bytes;
        if (bytes >= kDeepTableBytes) {
            // Against a table of this size a deeper queue costs nothing, and absorbs a worker or the
            // inflating thread losing its CPU for a moment.
            std::lock_guard lock(mutex_);
            batch_ = kDeepBatchBytes;
            limit_ = kDeepInFlight * std::max<std::size_t>(threads_.size(), 1);
        }
        // A row takes some 30 bytes of text at least: the table's blocks are sized for that many.
        out_.plan_rows(bytes / 30);
    }

    // Hands a block on, with the blocks before it once they make a batch, waiting while too many
    // batches are under way; false once a worker failed.
    bool add(std::string block, const Columns& columns) {
        pending_bytes_ += block.size();
        seen_bytes_ += block.size();
        pending_.push_back(std::move(block));
        columns_ = columns;
        return pending_bytes_ < batch_bytes() || hand_on();
    }

    // Waits for every block and for the ids known beforehand, then stops the workers, merges what is
    // left and adds the new ids to the table. False when a worker failed.
    bool finish() {
        if (!pending_.empty()) {
            (void)hand_on();
        }
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        work_.notify_all();
        threads_.clear();
        {
            std::unique_lock lock(mutex_);
            known_cv_.wait(lock, [this] { return known_.load(std::memory_order_acquire); });
        }
        // The thread that made the ids known may still be merging: the rest is merged once it is done.
        std::lock_guard merging(merge_mutex_);
        merge_next();
        for (const std::string& id : trips_.ids) {
            (void)out_.trip_index(id);
        }
        for (const std::string& id : stops_.ids) {
            (void)out_.stop_index(id);
        }
        trips_ = {};
        stops_ = {};
        return !failed_;
    }

private:
    static constexpr std::size_t kInFlight = 2;
    // Blocks come as the archive inflates, in tens of kilobytes: handed on one by one, the threads
    // would spend more time waking one another than parsing.
    static constexpr std::size_t kBatchBytes = std::size_t{1} << 19;
    // Tables from this announced size on go in larger batches, more of them waiting per worker.
    static constexpr std::uint64_t kDeepTableBytes = std::uint64_t{64} << 20;
    static constexpr std::size_t kDeepBatchBytes = std::size_t{1} << 20;
    static constexpr std::size_t kDeepInFlight = 4;

    // Near the announced end of the table, which the workers would otherwise finish one batch each
    // after the last bytes are in.
    static constexpr std::size_t kTailBatchBytes = std::size_t{1} << 16;

    std::size_t batch_bytes() const {
        const std::uint64_t tail = std::uint64_t{2} * batch_ * std::max<std::size_t>(threads_.size(), 1);
        return expected_ > seen_bytes_ && expected_ - seen_bytes_ < tail ? kTailBatchBytes : batch_;
    }

    struct Job {
        std::size_t index = 0;
        std::vector<std::string> blocks;
        Columns columns;
    };

    // Hands the pending blocks on as one batch; false once a worker failed.
    bool hand_on() {
        std::vector<std::string> batch = std::move(pending_);
        pending_.clear();
        pending_bytes_ = 0;
        std::unique_lock lock(mutex_);
        if (threads_.empty()) {
            lock.unlock();
            deposit(next_++, parse(batch, columns_));
            merge_ready();
            return true;
        }
        room_.wait(lock, [this] { return failed_ || has_room(); });
        if (failed_) {
            return false;
        }
        queue_.push_back({next_++, std::move(batch), columns_});
        work_.notify_one();
        return true;
    }

    // Under mutex_.
    bool has_room() const {
        return next_ - merged_ < limit_ ||
               (!known_.load(std::memory_order_relaxed) && next_ - parsed_ < limit_);
    }

    Parsed parse(std::vector<std::string>& blocks, const Columns& columns) const {
        return parse_blocks(blocks, columns, known_.load(std::memory_order_acquire) ? &known_ids_ : nullptr);
    }

    void deposit(std::size_t index, Parsed parsed) {
        std::lock_guard lock(mutex_);
        ready_.emplace(index, std::move(parsed));
        ++parsed_;
    }

    // Merges the blocks that are next in table order, unless another thread is merging or the table
    // does not know its ids yet.
    void merge_ready() {
        std::unique_lock merging(merge_mutex_, std::try_to_lock);
        while (merging.owns_lock()) {
            merge_next();
            merging.unlock();
            // A block may have become ready, or the ids known, after the last look and before the unlock.
            std::lock_guard lock(mutex_);
            if (known_.load(std::memory_order_relaxed) && ready_.contains(merged_)) {
                merging = std::unique_lock(merge_mutex_, std::try_to_lock);
            }
        }
    }

    // Merges the blocks that are next in table order while the table knows its ids. Under merge_mutex_.
    void merge_next() {
        for (;;) {
            Parsed next;
            {
                std::lock_guard lock(mutex_);
                auto it = ready_.find(merged_);
                if (!known_.load(std::memory_order_relaxed) || it == ready_.end()) {
                    return;
                }
                next = std::move(it->second);
                ready_.erase(it);
            }
            merge(std::move(next), out_, trips_, stops_);
            std::lock_guard lock(mutex_);
            ++merged_;
            room_.notify_one();
        }
    }

    void work() {
        try {
            for (;;) {
                Job job;
                {
                    std::unique_lock lock(mutex_);
                    work_.wait(lock, [this] { return failed_ || done_ || !queue_.empty(); });
                    if (failed_ || queue_.empty()) {
                        return;
                    }
                    job = std::move(queue_.front());
                    queue_.pop_front();
                }
                Parsed parsed = parse(job.blocks, job.columns);
                core::release(job.blocks);
                deposit(job.index, std::move(parsed));
                {
                    std::lock_guard lock(mutex_);
                    room_.notify_one();
                }
                // Blocks are merged in table order by whichever worker holds the merge; the others go
                // on parsing meanwhile.
                merge_ready();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            room_.notify_all();
            work_.notify_all();
        }
    }

    StopTimes& out_;
    std::vector<std::string> pending_;  // blocks not handed on yet; calling thread only
    std::size_t pending_bytes_ = 0;
    std::uint64_t seen_bytes_ = 0;  // bytes of every block added; calling thread only
    std::uint64_t expected_ = 0;    // announced size of the table, 0 when unknown
    Columns columns_;
    KnownIds known_ids_;  // set once, before known_
    NewIds trips_;        // guarded by merge_mutex_
    NewIds stops_;        // guarded by merge_mutex_
    std::mutex merge_mutex_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::condition_variable known_cv_;
    std::deque<Job> queue_;
    std::map<std::size_t, Parsed> ready_;
    std::size_t next_ = 0;    // index of the next block handed on
    std::size_t parsed_ = 0;  // blocks parsed so far
    std::size_t merged_ = 0;  // blocks merged so far
    std::size_t limit_ = kInFlight;
    std::size_t batch_ = kBatchBytes;  // calling thread only
    std::atomic<bool> known_ = false;  // out_ holds the ids known beforehand; set under both mutexes
    bool done_ = false;
    bool failed_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

// Reads stop_times as it inflates, under its own cap: inflated on a thread of its own, cut into blocks
// of rows on the calling thread, which reader parses and merges.
Result<void> read_stop_times(const gtfs::Archive& archive, ParallelReader& reader, std::uint64_t max_bytes) {
    reader.expect_bytes(archive.announced_size("stop_times.txt").value_or(0));
    std::optional<Columns> columns;
    Result<gtfs::StreamedTable> streamed = gtfs::stream_blocks_overlapped(
        archive, "stop_times.txt",
        [&](const gtfs::TableHeader& header, std::string block) {
            if (!columns) {
                columns = columns_of(header);
            }
            return reader.add(std::move(block), *columns);
        },
        max_bytes);
    if (!reader.finish()) {
        return Err{"stop_times.txt : mémoire insuffisante", own_code(OwnErr::OutOfMemory)};
    }
    if (!streamed) {
        return streamed.err();
    }
    return ok();
}

// Which of the tables that a timetable needs were found, stop_times apart.
struct Found {
    bool stops = false;
    bool trips = false;
};

// Reads every table but stop_times into t and numbers the ids of its stops, then of its trips, in
// t.stop_times, first in the order of their tables; then calls ids_known, and reads the others, the
// shapes made into paths on up to `threads` threads.
Found read_others(const gtfs::Archive& ar, Tables& t, const std::function<void()>& ids_known,
                  unsigned threads) {
    Found found;
    using Names2 = std::array<std::string_view, 2>;
    each_row(ar, "agency.txt", Names2{"agency_timezone", "agency_name"},
             [&](const auto& at, const gtfs::CsvRow& r) {
                 if (t.timezone.empty()) {
                     t.timezone = std::string(r[at[0]]);
                     t.agency_name = std::string(r[at[1]]);
                 }
             });
    found.stops =
        each_row(ar, "stops.txt", std::array<std::string_view, 3>{"stop_lat", "stop_lon", "stop_id"},
                 [&](const auto& at, const gtfs::CsvRow& r) {
                     auto lat = number<double>(r[at[0]]);
                     auto lon = number<double>(r[at[1]]);
                     std::string_view id = r[at[2]];
                     if (lat && lon && !id.empty()) {
                         t.stops.push_back({std::string(id), *lat, *lon});
                     }
                 });
    each_row(ar, "routes.txt", Names2{"route_id", "route_short_name"},
             [&](const auto& at, const gtfs::CsvRow& r) {
                 t.routes.push_back({std::string(r[at[0]]), std::string(r[at[1]])});
             });
    found.trips = each_row(
        ar, "trips.txt",
        std::array<std::string_view, 5>{"trip_id", "route_id", "service_id", "shape_id", "direction_id"},
        [&](const auto& at, const gtfs::CsvRow& r) {
            std::string_view id = r[at[0]];
            if (id.empty()) {
                return;
            }
            TripRow row;
            row.id = std::string(id);
            row.route_id = std::string(r[at[1]]);
            row.service_id = std::string(r[at[2]]);
            row.shape_id = std::string(r[at[3]]);
            if (auto d = number<std::uint32_t>(r[at[4]])) {
                row.direction_id = *d;
            }
            t.trips.push_back(std::move(row));
        });
    // The ids of stops and trips are numbered first, so that the rows' ids are found while parsing, on
    // any thread, without changing the table.
    t.stop_times.reserve_ids(t.trips.size(), t.stops.size());
    for (const StopRow& stop : t.stops) {
        (void)t.stop_times.stop_index(stop.id);
    }
    for (const TripRow& trip : t.trips) {
        (void)t.stop_times.trip_index(trip.id);
    }
    ids_known();
    {
        // Read as it inflates, held in runs of one shape, each id once a run, then made into paths
        // here, while stop_times may still be read, and freed: the timetable needs only the paths.
        std::vector<ShapeRun> runs;
        each_row_streamed(ar, "shapes.txt",
                          std::array<std::string_view, 5>{"shape_pt_lat", "shape_pt_lon", "shape_pt_sequence",
                                                          "shape_id", "shape_dist_traveled"},
                          [&](const auto& at, const gtfs::CsvRow& r) {
                              auto lat = number<double>(r[at[0]]);
                              auto lon = number<double>(r[at[1]]);
                              auto seq = number<std::int64_t>(r[at[2]]);
                              if (!lat || !lon || !seq) {
                                  return;
                              }
                              const std::string_view id = r[at[3]];
                              if (runs.empty() || runs.back().shape_id != id) {
                                  runs.push_back({std::string(id), {}});
                              }
                              runs.back().points.push_back({*lat, *lon, *seq,
                                                            number<double>(r[at[4]]).value_or(
                                                                std::numeric_limits<double>::quiet_NaN())});
                          });
        t.shape_paths = make_shape_paths(runs, threads);
    }
    // The text of the shapes and their points, freed, go back to the system now rather than after
    // stop_times, which is still growing.
    malloc_trim(0);
    each_row(ar, "calendar.txt",
             std::array<std::string_view, 10>{"service_id", "monday", "tuesday", "wednesday", "thursday",
                                              "friday", "saturday", "sunday", "start_date", "end_date"},
             [&](const auto& at, const gtfs::CsvRow& r) {
                 CalendarRow row;
                 row.service_id = std::string(r[at[0]]);
                 for (std::size_t i = 0; i < 7; ++i) {
                     row.days[i] = r[at[1 + i]] == "1";
                 }
                 auto a = number<int>(r[at[8]]);
                 auto b = number<int>(r[at[9]]);
                 if (!a || !b) {
                     return;
                 }
                 row.start_date = *a;
                 row.end_date = *b;
                 t.calendar.push_back(std::move(row));
             });
    each_row(ar, "calendar_dates.txt",
             std::array<std::string_view, 3>{"date", "exception_type", "service_id"},
             [&](const auto& at, const gtfs::CsvRow& r) {
                 auto d = number<int>(r[at[0]]);
                 auto e = number<int>(r[at[1]]);
                 if (d && e) {
                     t.calendar_dates.push_back({std::string(r[at[2]]), *d, *e});
                 }
             });
    each_row(ar, "frequencies.txt",
             std::array<std::string_view, 4>{"start_time", "end_time", "headway_secs", "trip_id"},
             [&](const auto& at, const gtfs::CsvRow& r) {
                 auto a = parse_gtfs_time(r[at[0]]);
                 auto b = parse_gtfs_time(r[at[1]]);
                 auto h = number<int>(r[at[2]]);
                 if (a && b && h) {
                     t.frequencies.push_back({std::string(r[at[3]]), *a, *b, *h});
                 }
             });
    return found;
}

}  // namespace

std::optional<int> parse_gtfs_time(std::string_view text) {
    // Read digit by digit: stop_times holds two times on each of its millions of rows.
    const std::size_t n = text.size();
    if (n < 7 || text[n - 3] != ':' || text[n - 6] != ':') {
        return std::nullopt;
    }
    auto digit = [&text](std::size_t i) {
        return static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    };
    unsigned h = 0;
    for (std::size_t i = 0; i + 6 < n; ++i) {
        const unsigned d = digit(i);
        if (d > 9) {
            return std::nullopt;
        }
        h = h * 10 + d;
        if (h > 200) {
            return std::nullopt;
        }
    }
    const unsigned m1 = digit(n - 5), m0 = digit(n - 4), s1 = digit(n - 2), s0 = digit(n - 1);
    if (m1 > 9 || m0 > 9 || s1 > 9 || s0 > 9) {
        return std::nullopt;
    }
    const unsigned m = m1 * 10 + m0, sec = s1 * 10 + s0;
    if (m > 59 || sec > 60) {
        return std::nullopt;
    }
    return static_cast<int>(h * 3600 + m * 60 + sec);
}

std::jthread release_apart(Tables tables) {
    try {
        // Freeing throws nothing: the thread body needs no guard.
        return std::jthread([held = std::move(tables)]() mutable { held = Tables{}; });
    } catch (const std::system_error&) {
        return {};
    }
}

Result<Tables> read_tables(const std::filesystem::path& path, std::uint64_t stop_times_max_bytes,
                           unsigned threads) {
    Result<gtfs::Archive> opened = gtfs::Archive::open(path);
    if (!opened) {
        return Err{opened.error()};
    }
    return read_tables(*opened, stop_times_max_bytes, threads);
}

Result<Tables> read_tables(const gtfs::Archive& ar, std::uint64_t stop_times_max_bytes, unsigned threads) {
    Tables t;
    // stop_times is bounded by its own cap alone, and the bytes it inflates must not leave the other
    // tables over the archive's caps: with several threads it is read on a handle counting its bytes
    // apart, while the other tables are read on a thread of their own; else after them.
    std::optional<gtfs::Archive> apart;
    if (threads > 1) {
        if (Result<gtfs::Archive> second = ar.reopen(gtfs::Archive::Count::Apart)) {
            apart.emplace(std::move(*second));
        }
    }
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    Found found;
    Result<void> times = ok();
    if (!apart) {
        found = read_others(
            ar, t, [] {}, threads);
        ParallelReader reader(workers, t.stop_times, true);
        times = read_stop_times(ar, reader, stop_times_max_bytes);
    } else {
        ParallelReader reader(workers, t.stop_times, false);
        // ids_known is called on every path, so that finish never waits for nothing.
        auto others_then_tell = [&ar, &t, &reader, &found, threads] {
            bool told = false;
            try {
                found = read_others(
                    ar, t,
                    [&reader, &told] {
                        told = true;
                        reader.ids_known();
                    },
                    threads);
            } catch (...) {
                if (!told) {
                    reader.ids_known();
                }
                throw;
            }
        };
        std::exception_ptr failure;
        {
            std::jthread others;  // joined before the reader ends
            try {
                others = std::jthread([&others_then_tell, &failure] {
                    try {
                        others_then_tell();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                others_then_tell();
            }
            times = read_stop_times(*apart, reader, stop_times_max_bytes);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    if (!times && times.error_code() != own_code(OwnErr::ArchiveUnreadable)) {
        return times.err();
    }
    const bool ok_times = times.has_value();
    if (!found.stops || !found.trips || !ok_times) {
        return Err{"archive sans stops.txt, trips.txt ou stop_times.txt"};
    }
    return t;
}

}  // namespace korvane::schedule
