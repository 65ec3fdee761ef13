// Reading one GTFS archive and its listing metadata into a network to serve.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "schedule/tables.hpp"
#include "sim/server.hpp"

namespace korvane::sim {

// A network ready to serve from the archive at path: its bytes, its timetable, and its listing
// entry from the metadata file beside it (same name, extension ".json": "id", "title", "area",
// "area_type", all optional), else the archive's name and agency.
Result<SimNetwork> load_network(const std::filesystem::path& path);

}  // namespace korvane::sim
