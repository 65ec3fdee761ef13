// Reading the schedule tables of one GTFS archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/table.hpp"
#include "schedule/timetable.hpp"

namespace korvane::schedule {

// "HH:MM:SS" (hours may exceed 23, one digit allowed) as seconds; empty when malformed or blank.
std::optional<int> parse_gtfs_time(std::string_view text);

// Largest stop_times read (4 GiB uncompressed): it is read as it inflates, never held whole, so it
// may pass the archive's caps for tables held whole.
inline constexpr std::uint64_t kMaxStopTimesBytes = gtfs::kMaxStreamedTableBytes;

// The tables of an opened archive; missing optional tables (agency, routes, shapes, calendar,
// calendar_dates, frequencies) are empty, bad rows are skipped. stop_times is read as it inflates,
// bounded by stop_times_max_bytes alone, and parsed on `threads` threads in all; with more than one,
// the other tables are read meanwhile on a thread of their own, and stop_times on a second handle
// (Archive::reopen) whose inflated bytes are counted apart from the archive's. Fails when the
// archive lacks stops, trips or stop_times, and with the reason (code ArchiveTooLarge, OutOfMemory)
// when stop_times passes its cap or cannot be held. The shapes come made into paths (shape_paths), with
// shape_points empty.
Result<Tables> read_tables(const gtfs::Archive& archive,
                           std::uint64_t stop_times_max_bytes = kMaxStopTimesBytes,
                           unsigned threads = gtfs::default_parse_threads());

// read_tables of the archive file at path; also fails when it cannot be opened.
Result<Tables> read_tables(const std::filesystem::path& path,
                           std::uint64_t stop_times_max_bytes = kMaxStopTimesBytes,
                           unsigned threads = gtfs::default_parse_threads());

// Frees the tables on a thread of its own and answers it, so that whoever has built a timetable from
// them hands it over without waiting for millions of rows to be freed: the caller detaches the thread,
// or joins it to wait for the memory. When no thread can be started the tables are freed here and the
// answer has no thread.
[[nodiscard]] std::jthread release_apart(Tables tables);

}  // namespace korvane::schedule
