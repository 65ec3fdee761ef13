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
// and home are null when unset. A value that is empty or not an absolute path counts as unset, so
// nothing is ever kept in the folder the program was started from.
std::filesystem::path cache_root_for(const char* xdg_cache_home, const char* home);

// Removes from the environment HOME, TMPDIR and the XDG base folders when they are empty or relative,
// so that the libraries the program loads (the GL driver's shader cache, the font cache) follow the
// same rule as cache_root_for and write nothing under the current folder. Call once from main before
// any thread starts.
void drop_relative_locations();

// The system's temporary directory when it is an absolute path (TMPDIR may be relative), else "/tmp".
std::filesystem::path temp_root();

// Seconds since path was last modified; empty when it is missing, unreadable or modified in the future.
std::optional<double> file_age(const std::filesystem::path& path);

}  // namespace korvane::net
