// Opening a table: find the entry, inflate it, read the header row into the column map.
#include "gtfs/table.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view header_name(std::string_view h) {
    while (h.starts_with(kBom)) {
        h.remove_prefix(kBom.size());
    }
    return core::trim(h);
}

Err too_large(std::string_view name, std::uint64_t max_bytes) {
    return Err{core::fill_all("{} trop volumineux : plus de {} octets décompressés", name,
                              std::to_string(max_bytes)),
               own_code(OwnErr::ArchiveTooLarge)};
}

Err unreadable_header(std::string_view name) {
    return Err{core::fill("{} : ligne d'en-tête illisible", name), own_code(OwnErr::ArchiveUnreadable)};
}

void read_columns(const CsvRow& header, StringMap<std::size_t>& columns) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        columns.insert_or_assign(std::string(header_name(header.field(i))), i);
    }
}

// Index just after the last line end (LF or CR) in [from, to) of d, or 0 when there is none.
std::size_t after_last_line_end(const char* d, std::size_t from, std::size_t to) {
    const void* lf = ::memrchr(d + from, '\n', to - from);
    const void* cr = ::memrchr(d + from, '\r', to - from);
    const char* hit = std::max(static_cast<const char*>(lf), static_cast<const char*>(cr));
    return hit != nullptr ? static_cast<std::size_t>(hit - d) + 1 : 0;
}

// The table of bytes, decoded to UTF-8 first when they are Windows-1252; max_bytes bounds the decoded
// size. Fails with the reason, naming the table.
Result<Table> make_table(std::string bytes, std::string_view name, std::uint64_t max_bytes) {
    const TextEncoding encoding = detect_encoding(bytes);
    if (encoding == TextEncoding::Windows1252) {
        const std::size_t decoded = windows1252_utf8_size(bytes);
        if (decoded > max_bytes) {
            return Err{core::fill_all("{} trop volumineux : plus de {} octets décompressés", name,
                                      std::to_string(max_bytes)),
                       own_code(OwnErr::ArchiveTooLarge)};
        }
        std::string utf8 = windows1252_to_utf8(bytes);
        bytes = {};
        bytes = std::move(utf8);
    }
    Table table{CsvReader(std::move(bytes)), {}, encoding};
    CsvRow header;
    if (table.reader.read(header) != CsvReader::Status::Row) {
        return unreadable_header(name);
    }
    read_columns(header, table.columns);
    return table;
}

// Chunks handed from the inflating thread to the reading one, at most `capacity` waiting; the buffers
// of read chunks go back to the inflating side to be filled again. With spin, the reading side waits for
// the next chunk, and for the inflating thread to end, up to that long without sleeping, then as usual.
// Unless the inflating side checks the CRC itself, the reading side checks what it leaves (crc_left).
class ChunkQueue {
public:
    enum class Crc { LeftToReader, CheckedByInflater };

    explicit ChunkQueue(std::size_t capacity, std::chrono::microseconds spin = {},
                        Crc checks = Crc::LeftToReader)
        : crc(checks), capacity_(capacity), spin_(spin) {}

    // Inflating side: false once the reader has stopped.
    bool push(std::string_view chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return closed_ || full_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        std::string buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        buffer.assign(chunk);
        lock.lock();
        full_.push_back(std::move(buffer));
        news_.fetch_add(1, std::memory_order_release);
        ready_.notify_one();
        return true;
    }

    // Inflating side, once the entry has been inflated through, or has failed.
    void end(Result<void> done) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = std::move(done);
        news_.fetch_add(1, std::memory_order_release);
        ready_.notify_one();
    }

    // Reading side: the next chunk into chunk, giving back the previous one's buffer; false once the
    // entry has ended and every chunk was taken.
    bool pop(std::string& chunk) {
        std::string dropped;  // freed once the lock is let go
        std::unique_lock<std::mutex> lock(mutex_);
        if (chunk.capacity() > 0 && spare_.size() < kSpares) {
            spare_.push_back(std::move(chunk));
        } else {
            dropped.swap(chunk);
        }
        chunk = {};
        if (full_.empty() && !done_.has_value() && spin_.count() > 0) {
            const std::uint64_t seen = news_.load(std::memory_order_relaxed);
            lock.unlock();
            core::spin_until([this, seen] { return news_.load(std::memory_order_acquire) != seen; }, spin_);
            lock.lock();
        }
        ready_.wait(lock, [this] { return !full_.empty() || done_.has_value(); });
        if (full_.empty()) {
            return false;
        }
        chunk = std::move(full_.front());
        full_.pop_front();
        room_.notify_one();
        return true;
    }

    // Reading side: no more chunks are wanted.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        full_.clear();
        spare_.clear();
        room_.notify_one();
    }

    // Reading side, once the inflating thread has ended: how it ended.
    Result<void> outcome() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_.has_value() ? std::move(*done_) : Result<void>(ok());
    }

    std::chrono::microseconds spin() const { return spin_; }

    // Set by the inflating side before it ends, read by the reading side once it has ended: the CRC the
    // reading side is left to check.
    CrcLeft crc_left;
    const Crc crc;

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::string> full_;
    // Buffers given back, for the next chunks: a few are enough while both sides run, and an entry that
    // inflated well ahead of its reader would otherwise leave them all here until the end.
    static constexpr std::size_t kSpares = 2;
    std::vector<std::string> spare_;
    std::optional<Result<void>> done_;
    std::size_t capacity_;
    bool closed_ = false;
    // Chunks pushed and ends given so far, read without the lock by a reading side that spins.
    std::atomic<std::uint64_t> news_{0};
    std::chrono::microseconds spin_;
};

}  // namespace

RowStream::RowStream(std::string name, RowSink sink, std::uint64_t max_bytes)
    : name_(std::move(name)), sink_(std::move(sink)), max_bytes_(max_bytes) {}

RowStream::RowStream(std::string name, BlockSink blocks, std::uint64_t max_bytes)
    : name_(std::move(name)), blocks_(std::move(blocks)), max_bytes_(max_bytes) {}

namespace {

bool read_rows(char* data, std::size_t size, const TableHeader& header, const RowSink& sink,
               RowCounts& counts) {
    CsvReader reader = CsvReader::borrow(data, size);
    CsvRow row;
    for (;;) {
        switch (read_counted(reader, data, size, row, counts)) {
            case RowRead::Row:
                if (!sink(header, row)) {
                    return false;
                }
                break;
            case RowRead::Dropped:
                break;
            case RowRead::End:
                return true;
        }
    }
}

}  // namespace

RowRead read_counted(CsvReader& reader, const char* data, std::size_t size, CsvRow& row, RowCounts& counts) {
    std::size_t start = reader.consumed();
    while (start < size && (data[start] == '\n' || data[start] == '\r')) {
        ++start;
    }
    CsvReader::Status status = reader.read(row);
    if (status == CsvReader::Status::End) {
        return RowRead::End;
    }
    if (reader.consumed() - start > kMaxStreamedRowBytes) {
        status = CsvReader::Status::TooWide;
    }
    switch (status) {
        case CsvReader::Status::Row:
            ++counts.rows;
            return RowRead::Row;
        case CsvReader::Status::Invalid:
            ++counts.skipped;
            break;
        case CsvReader::Status::TooWide:
            ++counts.too_wide;
            break;
        case CsvReader::Status::End:
            break;
    }
    return RowRead::Dropped;
}

bool read_block(std::string& block, const TableHeader& header, const RowSink& sink, RowCounts& counts) {
    return read_rows(block.data(), block.size(), header, sink, counts);
}

bool RowStream::feed(std::string_view chunk) {
    return take(chunk, false);
}

Result<StreamedTable> RowStream::finish() {
    (void)take({}, true);
    if (error_) {
        return std::move(*error_);
    }
    if (!has_header_) {
        return unreadable_header(name_);
    }
    out_.header.encoding = encoding_.value_or(TextEncoding::Utf8);
    return std::move(out_);
}

bool RowStream::take(std::string_view chunk, bool last) {
    if (stopped_) {
        return false;
    }
    const std::size_t before = buf_.size();
    if (encoding_ == TextEncoding::Windows1252) {
        buf_ += windows1252_to_utf8(chunk);
    } else {
        buf_.append(chunk);
    }
    out_.utf8_bytes += buf_.size() - before;
    if (!encoding_) {
        // Everything scanned so far is ASCII, which reads the same in both encodings: the first byte
        // beyond ASCII decides, once the longest sequence it may start has arrived.
        const std::size_t i = core::first_non_ascii(buf_, scanned_);
        if (i < buf_.size() && (buf_.size() - i >= 4 || last)) {
            encoding_ = detect_encoding(std::string_view(buf_).substr(i));
            if (encoding_ == TextEncoding::Windows1252) {
                std::string utf8 = windows1252_to_utf8(std::string_view(buf_).substr(i));
                out_.utf8_bytes += utf8.size() - (buf_.size() - i);
                buf_.resize(i);
                buf_ += utf8;
            }
        } else if (i < buf_.size()) {
            return true;
        } else if (last) {
            encoding_ = TextEncoding::Utf8;
        }
    }
    if (out_.utf8_bytes > max_bytes_) {
        error_ = too_large(name_, max_bytes_);
        stopped_ = true;
        return false;
    }
    if (!started_) {
        constexpr std::string_view kMark = kBom;
        while (std::string_view(buf_).starts_with(kMark)) {
            buf_.erase(0, kMark.size());
        }
        if (!buf_.empty() && buf_.size() < kMark.size() && kMark.starts_with(buf_) && !last) {
            return true;
        }
        started_ = !buf_.empty() || last;
        if (!started_) {
            return true;
        }
    }
    scan_to_end();
    if (skipping_) {
        // Only the end of the long row is looked for; what follows it is read as usual.
        if (cut_ == 0 && !last) {
            buf_.clear();
            scanned_ = 0;
            return true;
        }
        ++out_.too_wide;
        skipping_ = false;
        if (cut_ == 0) {
            buf_.clear();
            scanned_ = 0;
            return !stopped_;
        }
        buf_.erase(0, cut_);
        scanned_ -= cut_;
        cut_ = 0;
        scan_to_end();
    }
    if (!parse(last ? buf_.size() : cut_)) {
        return false;
    }
    std::size_t held = 0;
    while (held < buf_.size() && (buf_[held] == '\n' || buf_[held] == '\r')) {
        ++held;
    }
    if (buf_.size() - held > kMaxStreamedRowBytes) {
        if (!has_header_) {
            error_ = unreadable_header(name_);
            stopped_ = true;
            return false;
        }
        skipping_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
        scanned_ = 0;
    }
    return true;
}

void RowStream::scan_to_end() {
    const char* d = buf_.data();
    const std::size_t n = buf_.size();
    std::size_t k = scanned_;
    // The reader's own rules: a quote opens a quoted field only at its start, a doubled quote inside
    // stays in it, and after the closing quote the field goes on unquoted to the next separator. Only
    // quotes change the state, so the bytes between two of them are looked at as one stretch.
    while (k < n) {
        if (scan_ == Scan::Quoted) {
            const void* quote = std::memchr(d + k, '"', n - k);
            if (quote == nullptr) {
                break;
            }
            k = static_cast<std::size_t>(static_cast<const char*>(quote) - d) + 1;
            scan_ = Scan::QuoteSeen;
            continue;
        }
        const void* quote = std::memchr(d + k, '"', n - k);
        const std::size_t stretch_end =
            quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - d) : n;
        if (stretch_end > k) {
            // Outside quotes, every line end ends a row.
            if (skipping_) {
                const char* end =
                    std::find_if(d + k, d + stretch_end, [](char c) { return c == '\n' || c == '\r'; });
                if (end != d + stretch_end) {
                    cut_ = static_cast<std::size_t>(end - d) + 1;
                    scanned_ = cut_;
                    scan_ = Scan::FieldStart;
                    return;
                }
            } else {
                cut_ = std::max(cut_, after_last_line_end(d, k, stretch_end));
            }
            const char last = d[stretch_end - 1];
            scan_ = last == ',' || last == '\n' || last == '\r' ? Scan::FieldStart : Scan::Unquoted;
            k = stretch_end;
        }
        if (k == n) {
            break;
        }
        // A quote: it opens a field at the field's start, is doubled just after a quote (one inside the
        // field), and is an ordinary byte of an unquoted field.
        if (scan_ != Scan::Unquoted) {
            scan_ = Scan::Quoted;
        }
        ++k;
    }
    scanned_ = n;
}

bool RowStream::parse(std::size_t count) {
    if (count == 0) {
        return true;
    }
    std::size_t from = 0;
    bool go_on = true;
    if (!has_header_) {
        CsvReader reader = CsvReader::borrow(buf_.data(), count);
        CsvRow row;
        std::size_t start = 0;
        while (start < count && (buf_[start] == '\n' || buf_[start] == '\r')) {
            ++start;
        }
        const CsvReader::Status status = reader.read(row);
        if (status == CsvReader::Status::End) {
            from = count;
        } else if (status != CsvReader::Status::Row || reader.consumed() - start > kMaxStreamedRowBytes) {
            error_ = unreadable_header(name_);
            go_on = false;
        } else {
            read_columns(row, out_.header.columns);
            has_header_ = true;
            from = reader.consumed();
        }
    }
    out_.header.encoding = encoding_.value_or(TextEncoding::Utf8);
    bool trimmed = false;
    if (go_on && from < count && !blocks_) {
        go_on = read_rows(buf_.data() + from, count - from, out_.header, sink_, out_);
    } else if (go_on && from < count) {
        // The block takes the buffer itself and leaves it the unfinished row: no copy of the rows.
        std::string block;
        block.swap(buf_);
        buf_.assign(block, count, std::string::npos);
        block.resize(count);
        block.erase(0, from);
        trimmed = true;
        go_on = blocks_(out_.header, std::move(block));
    }
    if (!trimmed) {
        buf_.erase(0, count);
    }
    scanned_ -= std::min(scanned_, count);
    cut_ = 0;
    if (!go_on) {
        stopped_ = true;
    }
    return go_on;
}

namespace {

Result<StreamedTable> stream_into(const Archive& archive, std::string_view name, RowStream& rows,
                                  std::optional<std::uint64_t> max_bytes) {
    auto feed = [&rows](std::string_view chunk) { return rows.feed(chunk); };
    constexpr auto kWhole = Archive::Chunks::WholeWhenSmall;
    auto done = max_bytes
                    ? archive.stream(name, feed, *max_bytes, Archive::Caps::Own, nullptr, kWhole)
                    : archive.stream(name, feed, kMaxTableBytes, Archive::Caps::Archive, nullptr, kWhole);
    if (!done) {
        return done.err();
    }
    return rows.finish();
}

}  // namespace

Result<StreamedTable> stream_rows(const Archive& archive, std::string_view name, const RowSink& sink,
                                  std::optional<std::uint64_t> max_bytes) {
    RowStream rows(std::string(name), sink, max_bytes.value_or(archive.caps().table_bytes));
    return stream_into(archive, name, rows, max_bytes);
}

Result<StreamedTable> stream_blocks(const Archive& archive, std::string_view name, const BlockSink& blocks,
                                    std::optional<std::uint64_t> max_bytes) {
    RowStream rows(std::string(name), blocks, max_bytes.value_or(archive.caps().table_bytes));
    return stream_into(archive, name, rows, max_bytes);
}

namespace {

// Feeds rows from the chunks of the entry `name`, inflated on a thread of its own; on_calling_thread
// reads it all on the calling thread when that thread cannot be started.
// The inflating side of queue: the chunks produce gives pushed to it, the CRC left to the reading side,
// and how it ended recorded, a throw as a failure naming the table.
void inflate_into(ChunkQueue& queue, std::string_view name,
                  const std::function<Result<void>(const ChunkSink&, CrcLeft*)>& produce) {
    try {
        queue.end(produce([&queue](std::string_view chunk) { return queue.push(chunk); }, &queue.crc_left));
    } catch (const std::bad_alloc&) {
        queue.end(Err{core::fill("{} : mémoire insuffisante", name), own_code(OwnErr::OutOfMemory)});
    } catch (...) {
        queue.end(Err{core::fill("{} illisible", name), own_code(OwnErr::ArchiveUnreadable)});
    }
}

// Reads the chunks of queue into rows until the inflating side ends or rows stops, then stops after
// (what the inflating thread does once done, if anything) and joins inflater.
Result<StreamedTable> drain(ChunkQueue& queue, std::optional<core::PooledThread>& inflater, RowStream& rows,
                            std::string_view name, AfterInflate* after = nullptr) {
    const auto wind_down = [&queue, &inflater, after] {
        queue.close();
        if (after != nullptr) {
            after->stop();
        }
        if (inflater) {
            inflater->join(queue.spin());
        }
        inflater.reset();
    };
    std::string chunk;
    // An inflating thread that has no time to spare leaves the CRC to this one.
    const bool check_crc = queue.crc == ChunkQueue::Crc::LeftToReader;
    ChunkCrc crc;
    bool every_chunk = true;
    std::optional<Result<StreamedTable>> finished;
    try {
        while (queue.pop(chunk)) {
            if (check_crc) {
                crc.add(chunk);
            }
            if (!rows.feed(chunk)) {
                every_chunk = false;
                break;
            }
        }
        if (every_chunk && after != nullptr) {
            // The last rows go out while the inflating thread may still help with them; they are dropped
            // with the rest below if the inflating turns out to have failed.
            finished = rows.finish();
        }
    } catch (...) {
        wind_down();
        throw;
    }
    wind_down();
    auto done = queue.outcome();
    if (!done) {
        return done.err();
    }
    if (every_chunk && check_crc && queue.crc_left && crc.value() != *queue.crc_left) {
        return Err{core::fill("{} illisible : somme de contrôle incorrecte", name),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    return finished ? std::move(*finished) : rows.finish();
}

Result<StreamedTable> feed_overlapped(const Archive& archive, std::string_view name, RowStream& rows,
                                      std::optional<std::uint64_t> max_bytes,
                                      const std::function<Result<StreamedTable>()>& on_calling_thread) {
    ChunkQueue queue(kChunksAhead);
    std::optional<core::PooledThread> inflater;
    try {
        // archive and queue outlive the thread, which is joined before they go.
        inflater.emplace([&archive, &queue, name, max_bytes] {
            inflate_into(queue, name, [&](const ChunkSink& feed, CrcLeft* crc_left) {
                return max_bytes
                           ? archive.stream(name, feed, *max_bytes, Archive::Caps::Own, crc_left)
                           : archive.stream(name, feed, kMaxTableBytes, Archive::Caps::Archive, crc_left);
            });
        });
    } catch (...) {
        return on_calling_thread();
    }
    return drain(queue, inflater, rows, name);
}

}  // namespace

Result<StreamedTable> stream_rows_overlapped(const Archive& archive, std::string_view name,
                                             const RowSink& sink, std::optional<std::uint64_t> max_bytes) {
    RowStream rows(std::string(name), sink, max_bytes.value_or(archive.caps().table_bytes));
    return feed_overlapped(archive, name, rows, max_bytes,
                           [&] { return stream_rows(archive, name, sink, max_bytes); });
}

Result<StreamedTable> stream_blocks_overlapped(const Archive& archive, std::string_view name,
                                               const BlockSink& blocks,
                                               std::optional<std::uint64_t> max_bytes) {
    RowStream rows(std::string(name), blocks, max_bytes.value_or(archive.caps().table_bytes));
    return feed_overlapped(archive, name, rows, max_bytes,
                           [&] { return stream_blocks(archive, name, blocks, max_bytes); });
}

// How long the reader of a packed entry (a small feed's table, inflated within a few milliseconds) waits
// for its next chunk without sleeping: chunks come every few tens of microseconds, and a thread put to
// sleep is often woken later than that, on a busy machine several hundred microseconds later.
constexpr std::chrono::microseconds kPackedSpin{200};

struct PackedTable::State {
    explicit State(PackedEntry e)
        : name(e.name()),
          entry(std::move(e)),
          queue(kChunksAhead, kPackedSpin, ChunkQueue::Crc::CheckedByInflater) {}
    State(Archive a, std::string n) : name(std::move(n)), archive(std::move(a)), queue(kChunksAhead) {}

    Result<void> stream(const ChunkSink& feed, CrcLeft* crc_left) {
        if (archive) {
            return archive->stream(name, feed, kMaxTableBytes, Archive::Caps::Archive, crc_left);
        }
        // A small table inflates faster than it is parsed: its CRC is checked here, off the reading side.
        (void)crc_left;
        auto done = entry->stream(feed, nullptr);
        // Inflated through or failed: the compressed bytes are not read again.
        entry->release_bytes();
        return done;
    }

    void start() {
        try {
            // The state outlives the thread, which is joined before it goes.
            inflater.emplace([this] {
                inflate_into(queue, name, [this](const ChunkSink& feed, CrcLeft* crc_left) {
                    return stream(feed, crc_left);
                });
                AfterInflate* then = nullptr;
                {
                    std::lock_guard<std::mutex> hold(after_mutex);
                    inflated = true;
                    then = after;
                }
                if (then != nullptr) {
                    then->run();
                }
            });
        } catch (const std::system_error&) {
            inflater.reset();
        }
    }

    std::string name;
    std::optional<PackedEntry> entry;
    std::optional<Archive> archive;
    ChunkQueue queue;
    // What the inflating thread does once done, when given before it was; guarded by after_mutex.
    std::mutex after_mutex;
    AfterInflate* after = nullptr;
    bool inflated = false;
    std::optional<core::PooledThread> inflater;
};

PackedTable::PackedTable(PackedEntry entry) : state_(std::make_unique<State>(std::move(entry))) {
    state_->start();
}

PackedTable::PackedTable(Archive handle, std::string name)
    : state_(std::make_unique<State>(std::move(handle), std::move(name))) {
    state_->start();
}

const Archive* PackedTable::handle() const {
    return state_->archive ? &*state_->archive : nullptr;
}

PackedTable::PackedTable(PackedTable&&) noexcept = default;

PackedTable::~PackedTable() {
    if (state_) {
        state_->queue.close();
        state_->inflater.reset();
    }
}

Result<StreamedTable> PackedTable::blocks(std::string name, const BlockSink& blocks, std::uint64_t max_bytes,
                                          AfterInflate* after) {
    RowStream rows(std::move(name), blocks, max_bytes);
    if (!state_->inflater) {
        // No thread: the table inflates here.
        auto read = state_->stream([&rows](std::string_view chunk) { return rows.feed(chunk); }, nullptr);
        if (!read) {
            return read.err();
        }
        return rows.finish();
    }
    AfterInflate* given = nullptr;
    if (after != nullptr) {
        std::lock_guard<std::mutex> hold(state_->after_mutex);
        if (!state_->inflated) {
            state_->after = after;
            given = after;
        }
    }
    return drain(state_->queue, state_->inflater, rows, state_->name, given);
}

std::optional<Table> parse_table(std::string bytes) {
    auto table = make_table(std::move(bytes), "", std::numeric_limits<std::uint64_t>::max());
    if (!table) {
        return std::nullopt;
    }
    return std::move(*table);
}

Result<Table> read_table(const Archive& archive, std::string_view name) {
    auto bytes = archive.read(name);
    if (!bytes) {
        return bytes.err();
    }
    return make_table(std::move(*bytes), name, archive.caps().table_bytes);
}

std::optional<Table> open_table(const Archive& archive, std::string_view name) {
    auto table = read_table(archive, name);
    if (!table) {
        return std::nullopt;
    }
    return std::move(*table);
}

unsigned default_parse_threads() {
    return std::clamp(core::usable_cpus(), 1u, 8u);
}

namespace detail {

std::vector<CsvReader> pieces_for(CsvReader& reader, unsigned threads) {
    if (threads < 2 || reader.buffer_size() < kParallelMinBytes) {
        return {};
    }
    return reader.split(threads);
}

bool run_pieces(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<bool> failed{false};
    std::vector<core::PooledThread> workers;
    try {
        workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // work and failed outlive the workers, which are joined before returning.
            workers.emplace_back([&work, &failed, i] {
                try {
                    work(i);
                } catch (...) {
                    failed.store(true);
                }
            });
        }
    } catch (...) {
        failed.store(true);
    }
    workers.clear();
    return !failed.load();
}

}  // namespace detail

}  // namespace korvane::gtfs
