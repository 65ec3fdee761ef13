// Reading shapes.txt in one pass: points are appended per shape, then each shape is sorted once.
#include "gtfs/shapes.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/parallel.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "gtfs/encoding.hpp"
#include "gtfs/plain_rows.hpp"
#include "gtfs/table.hpp"

namespace korvane::gtfs {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals ("-82.458519") of at most 15 digits: the digits form an exact integer and the power
// of ten is exact, so one division gives the correctly rounded value. Empty for anything else.
std::optional<double> simple_decimal(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t m = 0;
    int digits = 0, fraction = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
            ++digits;
            ++fraction;
        }
    }
    if (p != end || digits == 0 || digits > 15) {
        return std::nullopt;
    }
    double v = static_cast<double>(m) / kPow10[fraction];
    return negative ? -v : v;
}

std::optional<double> parse_double(std::string_view s) {
    s = core::trim(s);
    if (auto v = simple_decimal(s)) {
        return v;
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            return std::nullopt;
        }
    }
    double v = 0.0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves v unset when out of range: tell underflow (towards zero) from overflow.
        const bool negative = s.front() == '-';
        std::string_view digits = negative ? s.substr(1) : s;
        auto e = digits.find_first_of("eE");
        std::string_view integer = digits.substr(0, std::min(e, digits.find('.')));
        const bool tiny = (e != std::string_view::npos && digits.substr(e + 1).starts_with('-')) ||
                          integer.find_first_not_of('0') == std::string_view::npos;
        const double magnitude = tiny ? 0.0 : HUGE_VAL;
        return negative ? -magnitude : magnitude;
    }
    return v;
}

// One usable row of shapes.txt: its shape (an index into its piece's names), sequence and position.
struct Point {
    std::uint32_t shape;
    std::uint32_t sequence;
    geo::LatLon at;
};

// What one piece of the table holds, in file order.
struct Part {
    std::vector<Point> points;
    std::vector<std::string> names;
};

// Column indexes of shapes.txt.
struct Columns {
    std::size_t id, lat, lon, seq;
};

// The position of a row, unless its latitude or longitude is absent or not a finite number.
std::optional<geo::LatLon> point_of(const CsvRow& row, const Columns& cols) {
    auto la = parse_double(row[cols.lat]);
    auto lo = parse_double(row[cols.lon]);
    if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo)) {
        return std::nullopt;
    }
    return geo::LatLon{*la, *lo};
}

// Appends the usable rows of a table to a part, in file order.
class Collector {
public:
    explicit Collector(Part& part) : part_(part) {}

    void add(const CsvRow& row, const Columns& cols) {
        const std::optional<geo::LatLon> at = point_of(row, cols);
        if (!at) {
            return;
        }
        std::string_view shape_id = row[cols.id];
        if (!have_current_ || shape_id != part_.names[current_]) {
            auto [it, added] =
                index_.try_emplace(std::string(shape_id), static_cast<std::uint32_t>(part_.names.size()));
            if (added) {
                part_.names.emplace_back(shape_id);
            }
            current_ = it->second;
            have_current_ = true;
        }
        part_.points.push_back({current_, sequence_from_field(row[cols.seq]), *at});
    }

private:
    Part& part_;
    StringMap<std::uint32_t> index_;
    // Rows of one shape usually follow each other: remember the last shape to skip most lookups.
    std::uint32_t current_ = 0;
    bool have_current_ = false;
};

void collect(CsvReader& reader, const Columns& cols, Part& part) {
    Collector collector(part);
    CsvRow row;
    while (reader.next(row)) {
        collector.add(row, cols);
    }
}

// Stable order by sequence of one shape's points, given their sequence numbers.
std::vector<geo::LatLon> ordered(std::vector<std::uint32_t>& seq, std::vector<geo::LatLon>& points) {
    if (std::is_sorted(seq.begin(), seq.end())) {
        return std::move(points);
    }
    std::vector<std::uint32_t> order(seq.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&seq](std::uint32_t a, std::uint32_t b) { return seq[a] < seq[b]; });
    std::vector<geo::LatLon> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) {
        out.push_back(points[i]);
    }
    return out;
}

// Gathers the parts' points (in file order) per shape into vectors of exact size, and orders each.
Shapes assemble(std::vector<Part>& parts) {
    StringMap<std::uint32_t> index;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint32_t>> local_to_global(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (std::string& name : parts[p].names) {
            auto [it, added] = index.try_emplace(name, static_cast<std::uint32_t>(names.size()));
            if (added) {
                names.push_back(std::move(name));
            }
            local_to_global[p].push_back(it->second);
        }
        parts[p].names.clear();
    }
    index.clear();
    std::vector<std::uint32_t> counts(names.size(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const Point& pt : parts[p].points) {
            ++counts[local_to_global[p][pt.shape]];
        }
    }
    std::vector<std::vector<geo::LatLon>> points(names.size());
    std::vector<std::vector<std::uint32_t>> seqs(names.size());
    for (std::size_t g = 0; g < names.size(); ++g) {
        points[g].reserve(counts[g]);
        seqs[g].reserve(counts[g]);
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const Point& pt : parts[p].points) {
            const std::uint32_t g = local_to_global[p][pt.shape];
            points[g].push_back(pt.at);
            seqs[g].push_back(pt.sequence);
        }
        core::release(parts[p].points);
    }
    Shapes out;
    out.reserve(names.size());
    for (std::size_t g = 0; g < names.size(); ++g) {
        out.emplace(std::move(names[g]), ordered(seqs[g], points[g]));
        core::release(seqs[g]);
        core::release(points[g]);
    }
    return out;
}

// Bytes of rows parsed at a time by one worker, about.
constexpr std::size_t kShapeBlockBytes = 64 * 1024;

// Rows of one shape that follow each other in the table, in file order.
struct Run {
    std::string id;
    std::vector<std::uint32_t> seq;
    std::vector<geo::LatLon> at;
};

// Appends one usable row to the runs: to the last one when it is of the same shape.
void add_row(std::vector<Run>& runs, std::string_view id, std::uint32_t sequence, geo::LatLon at) {
    if (runs.empty() || runs.back().id != id) {
        runs.push_back(Run{std::string(id), {}, {}});
    }
    runs.back().seq.push_back(sequence);
    runs.back().at.push_back(at);
}

// The usable rows of a block of whole rows, as runs of one shape each, in file order.
std::vector<Run> parse_runs(std::string& block, const Columns& cols) {
    std::vector<Run> runs;
    RowCounts counts;
    detail::each_row(
        block, detail::fields_kept({cols.id, cols.lat, cols.lon, cols.seq}),
        [&](const auto& field) {
            const std::optional<double> lat = parse_double(field(cols.lat));
            const std::optional<double> lon = parse_double(field(cols.lon));
            if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) {
                return;
            }
            add_row(runs, field(cols.id), sequence_from_field(field(cols.seq)), geo::LatLon{*lat, *lon});
        },
        counts);
    return runs;
}

// How long the thread helping with the shapes of a small table waits for the next ones without sleeping
// before it leaves them to the reading thread.
constexpr std::chrono::microseconds kHelperSpin{200};

// Orders and hands on to the sink the shapes completed on the reading thread, on the thread that inflated
// shapes.txt once it is done (awake already), or on a thread of its own while the table inflates: ordering
// a small shape and measuring its path takes longer than parsing its rows. It leaves once stopped, or once
// no shape has come for kHelperSpin; shapes offered after that are handed on by whoever offered them.
class SinkHelper final : public AfterInflate {
public:
    explicit SinkHelper(const ShapeSink& sink) : sink_(sink) {}

    // Takes the shapes (leaving shapes empty) while the helper runs; false, shapes left as they were,
    // otherwise.
    bool offer(std::vector<Run>& shapes) {
        std::lock_guard hold(mutex_);
        if (!running_ || stopping_) {
            return false;
        }
        for (Run& run : shapes) {
            queue_.push_back(std::move(run));
        }
        shapes.clear();
        news_.fetch_add(1, std::memory_order_release);
        return true;
    }

    void run() override {
        {
            std::lock_guard hold(mutex_);
            if (stopping_) {
                return;
            }
            running_ = true;
        }
        for (;;) {
            const std::uint64_t seen = news_.load(std::memory_order_acquire);
            std::deque<Run> taken;
            {
                std::lock_guard hold(mutex_);
                taken.swap(queue_);
                if (taken.empty() && stopping_) {
                    running_ = false;
                    return;
                }
            }
            if (taken.empty()) {
                const bool news = core::spin_until(
                    [this, seen] { return news_.load(std::memory_order_acquire) != seen; }, kHelperSpin);
                std::lock_guard hold(mutex_);
                if (!news && queue_.empty()) {
                    running_ = false;
                    return;
                }
                continue;
            }
            for (Run& run : taken) {
                try {
                    sink_(std::move(run.id), ordered(run.seq, run.at));
                } catch (...) {
                    std::lock_guard hold(mutex_);
                    failure_ = std::current_exception();
                    queue_.clear();
                    running_ = false;
                    return;
                }
            }
        }
    }

    void stop() override {
        std::lock_guard hold(mutex_);
        stopping_ = true;
        news_.fetch_add(1, std::memory_order_release);
    }

    // Rethrows what the sink threw on the helping thread; once that thread has been joined.
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    const ShapeSink& sink_;
    std::mutex mutex_;
    std::deque<Run> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<std::uint64_t> news_{0};  // offers and the stop so far, watched without the lock
};

// A SinkHelper run on a thread of its own from the start, stopped and joined when this ends. The helper
// outlives it.
class HelperThread {
public:
    explicit HelperThread(SinkHelper& helper) : helper_(helper), thread_([&helper] { helper.run(); }) {}
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    ~HelperThread() {
        helper_.stop();
        thread_.join(kHelperSpin);
    }

private:
    SinkHelper& helper_;
    core::PooledThread thread_;
};

// Blocks of shapes.txt parsed on worker threads while the calling thread cuts them, put back together in
// table order by whichever worker finishes the next one; each shape is ordered and handed to the sink
// by a worker as soon as a row of another shape follows it. At most kInFlight blocks per worker wait to
// be put together, so that memory stays a few blocks beyond the shapes themselves.
class ShapePipeline {
public:
    // helper, given with no workers, may take over handing shapes on (SinkHelper).
    ShapePipeline(const ShapeSink& sink, const Columns& cols, unsigned workers, SinkHelper* helper = nullptr)
        : sink_(sink), cols_(cols), helper_(helper) {
        try {
            for (unsigned i = 0; i < workers; ++i) {
                // The pipeline outlives its workers: they are joined in finish or stop.
                threads_.emplace_back([this] { work(); });
            }
        } catch (...) {
            // Without all its workers the pipeline does everything on the calling thread.
            stop();
            failed_ = false;
        }
        limit_ = kInFlight * std::max<std::size_t>(threads_.size(), 1);
    }
    ShapePipeline(const ShapePipeline&) = delete;
    ShapePipeline& operator=(const ShapePipeline&) = delete;
    ShapePipeline(ShapePipeline&&) = delete;
    ShapePipeline& operator=(ShapePipeline&&) = delete;
    ~ShapePipeline() { stop(); }

    // Hands a block on, waiting while too many are under way; false once a worker failed.
    bool add(std::string block) {
        if (threads_.empty()) {
            std::vector<Run> done;
            stitch(parse_runs(block, cols_), done);
            hand_on(done);
            return true;
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return failed_ || next_ - stitched_ < limit_; });
        if (failed_) {
            return false;
        }
        jobs_.push_back(Job{next_++, std::move(block)});
        work_.notify_one();
        return true;
    }

    // Waits for every block and shape, then stops the workers. Rethrows what a worker threw.
    void finish() {
        bool failed = false;
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return failed_ || stitched_ == next_; });
            failed = failed_;
        }
        if (!failed) {
            std::vector<Run> done;
            {
                std::lock_guard hold(stitch_mutex_);
                if (has_open_) {
                    has_open_ = false;
                    complete(std::move(open_), done);
                }
            }
            hand_on(done);
        }
        if (!threads_.empty()) {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return failed_ || (jobs_.empty() && busy_ == 0); });
        }
        stop();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (helper_ != nullptr) {
            helper_->rethrow();
        }
    }

    // The shapes met in more than one run of rows, known once finish has returned.
    const StringMap<char>& split() const { return split_; }

private:
    static constexpr std::size_t kInFlight = 2;

    // A block to parse; index is its place in the table.
    struct Job {
        std::size_t index = 0;
        std::string block;
    };

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        work_.notify_all();
        threads_.clear();
    }

    // Orders the shapes and hands them to the sink, or to the helper while it runs.
    void hand_on(std::vector<Run>& shapes) {
        if (shapes.empty() || (helper_ != nullptr && helper_->offer(shapes))) {
            return;
        }
        for (Run& run : shapes) {
            sink_(std::move(run.id), ordered(run.seq, run.at));
        }
        shapes.clear();
    }

    // A shape whose rows are all in as far as the table has been read goes to done, unless it was handed
    // on before; under stitch_mutex_.
    void complete(Run run, std::vector<Run>& done) {
        if (!handed_.try_emplace(run.id, 0).second) {
            // Its rows were not all together: it is read again once the table is over.
            split_.try_emplace(std::move(run.id), 0);
            return;
        }
        done.push_back(std::move(run));
    }

    // Puts the runs of the next block after those before it, the shapes it completes into done; under
    // stitch_mutex_.
    void stitch(std::vector<Run> runs, std::vector<Run>& done) {
        for (Run& run : runs) {
            if (has_open_ && run.id == open_.id) {
                open_.seq.insert(open_.seq.end(), run.seq.begin(), run.seq.end());
                open_.at.insert(open_.at.end(), run.at.begin(), run.at.end());
                continue;
            }
            if (has_open_) {
                complete(std::move(open_), done);
            }
            open_ = std::move(run);
            has_open_ = true;
        }
    }

    // Puts together, in table order, the blocks parsed so far, while no other worker does, then hands on
    // the shapes they complete (outside the lock: the next blocks are put together meanwhile).
    void stitch_ready() {
        std::vector<Run> done;
        std::unique_lock stitching(stitch_mutex_, std::try_to_lock);
        while (stitching.owns_lock()) {
            for (;;) {
                std::vector<Run> next;
                {
                    std::lock_guard lock(mutex_);
                    auto it = ready_.find(stitched_);
                    if (it == ready_.end()) {
                        break;
                    }
                    next = std::move(it->second);
                    ready_.erase(it);
                }
                stitch(std::move(next), done);
                std::lock_guard lock(mutex_);
                ++stitched_;
                room_.notify_one();
                idle_.notify_all();
            }
            stitching.unlock();
            hand_on(done);
            // A block may have become ready after the last look and before the unlock.
            std::lock_guard lock(mutex_);
            if (ready_.contains(stitched_)) {
                stitching = std::unique_lock(stitch_mutex_, std::try_to_lock);
            }
        }
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return failed_ || done_ || !jobs_.empty(); });
                if (failed_ || jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
            }
            try {
                std::vector<Run> runs = parse_runs(job.block, cols_);
                core::release(job.block);
                {
                    std::lock_guard lock(mutex_);
                    ready_.emplace(job.index, std::move(runs));
                }
                stitch_ready();
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
                failed_ = true;
                room_.notify_all();
                work_.notify_all();
                idle_.notify_all();
            }
            std::lock_guard lock(mutex_);
            --busy_;
            if (jobs_.empty() && busy_ == 0) {
                idle_.notify_all();
            }
        }
    }

    const ShapeSink& sink_;
    const Columns cols_;
    SinkHelper* const helper_;
    // Stitching state, guarded by stitch_mutex_.
    std::mutex stitch_mutex_;
    Run open_;  // the last run put together, which the next block may go on
    bool has_open_ = false;
    StringMap<char> handed_;  // shapes handed on so far
    StringMap<char> split_;   // shapes met again after they were handed on
    // Everything else, guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::map<std::size_t, std::vector<Run>> ready_;
    std::size_t next_ = 0;      // index of the next block handed on
    std::size_t stitched_ = 0;  // blocks put together so far
    std::size_t busy_ = 0;      // workers running a job
    std::size_t limit_ = kInFlight;
    bool done_ = false;
    bool failed_ = false;
    std::exception_ptr failure_;
    std::vector<core::PooledThread> threads_;  // last: joined before the rest is destroyed
};

Columns columns_of(const TableHeader& header) {
    return Columns{header.column("shape_id"), header.column("shape_pt_lat"), header.column("shape_pt_lon"),
                   header.column("shape_pt_sequence")};
}

// Reads shapes.txt row by row on the calling thread, under max_bytes (see stream_rows), and hands each
// shape on with all its points; with only, the shapes it names alone. False when the table is absent or
// unreadable.
bool hand_on_whole(const Archive& archive, const ShapeSink& sink, std::optional<std::uint64_t> max_bytes,
                   const StringMap<char>* only = nullptr) {
    std::vector<Part> parts(1);
    {
        Collector collector(parts[0]);
        std::optional<Columns> cols;
        auto read = stream_rows(
            archive, "shapes.txt",
            [&](const TableHeader& header, const CsvRow& row) {
                if (!cols) {
                    cols = columns_of(header);
                }
                if (only == nullptr || only->contains(row[cols->id])) {
                    collector.add(row, *cols);
                }
                return true;
            },
            max_bytes);
        if (!read) {
            return false;
        }
    }
    for (auto& [id, points] : assemble(parts)) {
        sink(id, std::move(points));
    }
    return true;
}

}  // namespace

std::uint32_t sequence_from_field(std::string_view field) {
    field = core::trim(field);
    // Up to nine plain digits, as nearly every row has, read in one pass.
    if (!field.empty() && field.size() <= 9) {
        std::uint32_t v = 0;
        bool digits = true;
        for (char c : field) {
            digits = digits && c >= '0' && c <= '9';
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (digits) {
            return v;
        }
    }
    auto v = parse_double(field);
    if (!v || std::isnan(*v) || *v <= 0.0) {
        return 0;
    }
    if (*v >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<std::uint32_t>(*v);
}

Shapes read_shapes(const Archive& archive, unsigned threads) {
    std::vector<Part> parts;
    {
        auto table = open_table(archive, "shapes.txt");
        if (!table) {
            return {};
        }
        const Columns cols{table->column("shape_id"), table->column("shape_pt_lat"),
                           table->column("shape_pt_lon"), table->column("shape_pt_sequence")};
        std::vector<CsvReader> pieces = detail::pieces_for(table->reader, threads);
        if (pieces.size() > 1) {
            parts.resize(pieces.size());
            if (!detail::run_pieces(pieces.size(),
                                    [&](std::size_t i) { collect(pieces[i], cols, parts[i]); })) {
                parts.clear();
            }
        }
        if (parts.empty()) {
            // Points are not reserved from the line count, which empty lines inflate for free.
            parts.resize(1);
            collect(table->reader, cols, parts[0]);
        }
    }  // the inflated table is released before the shapes are put together
    return assemble(parts);
}

namespace {

// Reads shapes.txt from the blocks that read hands to its sink: with workers, parsed on them while the
// calling thread cuts blocks, else on the calling thread while another inflates. The shapes met in
// more than one run are then read again from archive, alone, under the table cap.
bool shapes_from_blocks(const Archive& archive, const ShapeSink& sink, unsigned workers,
                        ShapeHelper helped_by,
                        const std::function<Result<StreamedTable>(const BlockSink&, AfterInflate*)>& read) {
    // Only a pipeline without workers has a helper: with workers, the inflating thread would wait for
    // shapes that never come.
    std::optional<SinkHelper> helper;
    if (workers == 0) {
        helper.emplace(sink);
    }
    SinkHelper* const helping = helper ? &*helper : nullptr;
    // A helper on a thread of its own runs until the table is read; the last shape goes to the sink here.
    std::optional<HelperThread> own_thread;
    if (helping != nullptr && helped_by == ShapeHelper::OwnThread) {
        try {
            own_thread.emplace(*helping);
        } catch (const std::system_error&) {
            // No thread: the inflating one helps once done.
        }
    }
    std::optional<ShapePipeline> pipeline;
    auto streamed = read(
        [&](const TableHeader& header, std::string block) {
            if (!pipeline) {
                pipeline.emplace(sink, columns_of(header), workers, helping);
            }
            // Smaller blocks spread the rows over more workers and leave less to parse once the last
            // chunk is in. A line end cuts a row only outside quotes: blocks with quotes stay whole.
            if (block.size() <= 2 * kShapeBlockBytes || block.find('"') != std::string::npos) {
                return pipeline->add(std::move(block));
            }
            std::size_t from = 0;
            while (block.size() - from > 2 * kShapeBlockBytes) {
                const std::size_t cut = block.find('\n', from + kShapeBlockBytes);
                if (cut == std::string::npos) {
                    break;
                }
                if (!pipeline->add(block.substr(from, cut + 1 - from))) {
                    return false;
                }
                from = cut + 1;
            }
            block.erase(0, from);
            return pipeline->add(std::move(block));
        },
        own_thread ? nullptr : helping);
    own_thread.reset();
    if (!pipeline) {
        // A table with no row after its header, or none at all.
        return streamed.has_value();
    }
    pipeline->finish();
    if (!streamed) {
        return false;
    }
    return pipeline->split().empty() ||
           hand_on_whole(archive, sink, archive.caps().table_bytes, &pipeline->split());
}

// Workers parsing the blocks of shapes.txt read on threads in all: one thread inflates and the calling
// one cuts blocks; the others parse them and hand shapes on. With two CPUs, the calling thread does it
// all while the other inflates.
unsigned shape_workers(unsigned threads) {
    return threads > 2 ? threads - 1 : 0;
}

}  // namespace

bool stream_shapes(const Archive& archive, const ShapeSink& sink, unsigned threads) {
    if (threads < 2) {
        return hand_on_whole(archive, sink, std::nullopt);
    }
    return shapes_from_blocks(archive, sink, shape_workers(threads), ShapeHelper::AfterInflate,
                              [&](const BlockSink& blocks, AfterInflate*) {
                                  return stream_blocks_overlapped(archive, "shapes.txt", blocks,
                                                                  std::nullopt);
                              });
}

bool stream_shapes(const Archive& archive, PackedTable& shapes, const ShapeSink& sink, unsigned threads,
                   ShapeHelper helper) {
    return shapes_from_blocks(
        archive, sink, shape_workers(threads), helper, [&](const BlockSink& blocks, AfterInflate* after) {
            return shapes.blocks("shapes.txt", blocks, archive.caps().table_bytes, after);
        });
}

ShapeSink ShapeCollector::sink() {
    return [this](std::string id, std::vector<geo::LatLon> points) {
        std::lock_guard hold(guard_);
        shapes_.insert_or_assign(std::move(id), std::move(points));
    };
}

Shapes ShapeCollector::take() {
    std::lock_guard hold(guard_);
    return std::move(shapes_);
}

Shapes read_shapes_overlapped(const Archive& archive) {
    ShapeCollector kept;
    return stream_shapes(archive, kept.sink()) ? kept.take() : Shapes{};
}

}  // namespace korvane::gtfs
