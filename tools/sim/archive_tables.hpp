// Reading the timetable tables and the listing metadata of one GTFS archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "sim/server.hpp"
#include "sim/timetable.hpp"

namespace korvane::sim {

// "HH:MM:SS" (hours may exceed 23, one digit allowed) as seconds; empty when malformed or blank.
std::optional<int> parse_gtfs_time(std::string_view text);

// The tables of the archive at path; missing optional tables (shapes, calendar, calendar_dates,
// frequencies) are empty, bad rows are skipped. Fails when the archive cannot be opened or lacks
// stops, trips or stop_times.
Result<Tables> read_tables(const std::filesystem::path& path);

// A network ready to serve from the archive at path: its bytes, its timetable, and its listing
// entry from the metadata file beside it (same name, extension ".json": "id", "title", "area",
// "area_type", all optional), else the archive's name and agency.
Result<SimNetwork> load_network(const std::filesystem::path& path);

}  // namespace korvane::sim
