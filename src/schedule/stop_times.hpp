// The stop_times table held compactly: each trip and stop id once, each row in 24 bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.hpp"

namespace korvane::schedule {

// One row of stop_times as the archive gives it, already split into fields. Times are seconds after
// the service day's midnight (may exceed 86400).
struct StopTimeRow {
    std::string trip_id;
    std::string stop_id;
    std::int64_t sequence = 0;
    std::optional<int> arrival_secs;
    std::optional<int> departure_secs;
    std::optional<double> dist;  // shape_dist_traveled, in the archive's own unit
};

// The rows of stop_times in table order. Ids are stored once and rows refer to them by index, so that
// the largest networks' tables fit in less memory than their text; rows live in fixed-size blocks
// mapped from the system, so that growing never copies them and a block released goes straight back
// to it. A plain value: not shared between threads while it grows.
class StopTimes {
public:
    // An absent time.
    static constexpr int kNoTime = std::numeric_limits<int>::min();

    // 24 bytes, for tables of tens of millions of rows: the sequence is held as the timetable keeps it
    // (clamped to 0..2^32-1) and the distance to seven significant digits, a millimetre at ten
    // kilometres.
    struct Row {
        std::uint32_t trip = 0;  // index into trip_ids()
        std::uint32_t stop = 0;  // index into stop_ids()
        std::uint32_t sequence = 0;
        int arrival = kNoTime;    // seconds after the service day's midnight, or kNoTime
        int departure = kNoTime;  // seconds after the service day's midnight, or kNoTime
        float dist = std::numeric_limits<float>::quiet_NaN();  // shape_dist_traveled; NaN when absent

        bool has_dist() const { return dist == dist; }
    };
    static_assert(sizeof(Row) == 24);

    // shape_dist_traveled as a row holds it: NaN (absent) for a value no float holds.
    static float dist_of(double dist) {
        return std::abs(dist) <= std::numeric_limits<float>::max() ? static_cast<float>(dist)
                                                                   : std::numeric_limits<float>::quiet_NaN();
    }
    // stop_sequence as a row holds it.
    static std::uint32_t sequence_of(std::int64_t sequence) {
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(sequence, 0, std::numeric_limits<std::uint32_t>::max()));
    }

    // Rows per block unless planned otherwise: row i is in block i >> block_shift().
    static constexpr std::size_t kBlockShift = 14;
    static constexpr std::size_t kBlockRows = std::size_t{1} << kBlockShift;
    // Largest blocks planned (6 MiB): each block handed back costs the same whatever its size.
    static constexpr std::size_t kMaxBlockShift = 18;

    StopTimes() = default;
    StopTimes(std::initializer_list<StopTimeRow> rows);  // NOLINT: implicit, as a list of rows reads
    StopTimes(const StopTimes& other);
    StopTimes& operator=(const StopTimes& other);
    StopTimes(StopTimes&&) noexcept = default;
    StopTimes& operator=(StopTimes&&) noexcept = default;
    ~StopTimes() = default;

    // Appends a row given with its ids.
    void push_back(const StopTimeRow& row);
    // Appends a row whose trip and stop are indexes this table gave. Throws std::bad_alloc when no
    // block can be mapped.
    void push(const Row& row);

    // Makes room for that many trip and stop ids without rehashing (counts of rows already held).
    void reserve_ids(std::size_t trips, std::size_t stops);

    // The index of a trip or stop id, added when new.
    std::uint32_t trip_index(std::string_view id);
    std::uint32_t stop_index(std::string_view id);

    // The index of a trip or stop id, when the table has numbered it.
    std::optional<std::uint32_t> find_trip(std::string_view id) const;
    std::optional<std::uint32_t> find_stop(std::string_view id) const;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Row i, whose block must not have been released.
    const Row& operator[](std::size_t i) const {
        return blocks_[i >> shift_].rows[i & ((std::size_t{1} << shift_) - 1)];
    }

    // Sizes the blocks for about that many rows, so that a large table is held in a few dozen blocks
    // rather than thousands; only while the table has none. Only a hint: any number of rows fits.
    void plan_rows(std::uint64_t rows) {
        if (blocks_.empty()) {
            shift_ = kBlockShift;
            while (shift_ < kMaxBlockShift && (rows >> shift_) > 32) {
                ++shift_;
            }
        }
    }
    std::size_t block_shift() const { return shift_; }

    // Blocks of rows held, released ones included.
    std::size_t block_count() const { return blocks_.size(); }
    // Hands the rows of one block back to the system: they must not be read again. Blocks that differ
    // may be released on different threads at once.
    void release_block(std::size_t block) { blocks_[block] = Block{}; }

    const std::vector<std::string>& trip_ids() const { return trip_ids_; }
    const std::vector<std::string>& stop_ids() const { return stop_ids_; }

private:
    // `capacity` rows mapped from the system, the first `used` of them written.
    struct Block {
        Row* rows = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;

        Block() = default;
        static Block map(std::size_t capacity);  // throws std::bad_alloc
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        Block(Block&& other) noexcept : rows(other.rows), used(other.used), capacity(other.capacity) {
            other.rows = nullptr;
            other.used = 0;
            other.capacity = 0;
        }
        Block& operator=(Block&& other) noexcept;
        ~Block();
    };

    std::vector<std::string> trip_ids_;
    std::vector<std::string> stop_ids_;
    core::StringMap<std::uint32_t> trip_lookup_;
    core::StringMap<std::uint32_t> stop_lookup_;
    std::vector<Block> blocks_;
    std::size_t size_ = 0;
    std::size_t shift_ = kBlockShift;
};

}  // namespace korvane::schedule
