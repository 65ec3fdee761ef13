// Reading the schedule tables of one GTFS archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "gtfs/archive.hpp"
#include "schedule/timetable.hpp"

namespace korvane::schedule {

// "HH:MM:SS" (hours may exceed 23, one digit allowed) as seconds; empty when malformed or blank.
std::optional<int> parse_gtfs_time(std::string_view text);

// The tables of an opened archive; missing optional tables (agency, routes, shapes, calendar,
// calendar_dates, frequencies) are empty, bad rows are skipped. Fails when the archive lacks stops,
// trips or stop_times.
Result<Tables> read_tables(const gtfs::Archive& archive);

// read_tables of the archive file at path; also fails when it cannot be opened.
Result<Tables> read_tables(const std::filesystem::path& path);

}  // namespace korvane::schedule
