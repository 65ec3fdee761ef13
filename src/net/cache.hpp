// The per-user cache folder and the age of files in it.
#pragma once

#include <filesystem>
#include <optional>

namespace korvane::net {

// The cache root, computed and created on the first call (any thread), then fixed for the process.
// Linux: $XDG_CACHE_HOME/Korvane, else $HOME/.cache/Korvane; macOS: $HOME/Library/Caches/Korvane;
// without HOME: the temporary directory joined with "Korvane". A failed creation is ignored.
const std::filesystem::path& cache_dir();

// The cache root that cache_dir() would compute from these values (no side effects); xdg_cache_home
// and home are null when unset.
std::filesystem::path cache_root_for(const char* xdg_cache_home, const char* home);

// Seconds since path was last modified; empty when it is missing, unreadable or modified in the future.
std::optional<double> file_age(const std::filesystem::path& path);

}  // namespace korvane::net
