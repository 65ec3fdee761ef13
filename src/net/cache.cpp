// Cache folder location and file ages.
#include "net/cache.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace korvane::net {

namespace {

// A location from the environment counts only when it is an absolute path: an empty value means unset,
// and a relative one would put files in whatever folder the program was started from.
bool usable(const char* value) {
    return value != nullptr && *value == '/';
}

}  // namespace

void drop_relative_locations() {
    for (const char* name :
         {"HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && !usable(value)) {
            ::unsetenv(name);
        }
    }
}

std::filesystem::path temp_root() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec || !tmp.is_absolute()) {
        tmp = "/tmp";
    }
    return tmp;
}

std::filesystem::path cache_root_for(const char* xdg_cache_home, const char* home) {
    namespace fs = std::filesystem;
#if defined(__APPLE__)
    (void)xdg_cache_home;
    if (usable(home)) {
        return fs::path(home) / "Library" / "Caches" / "Korvane";
    }
#else
    if (usable(xdg_cache_home)) {
        return fs::path(xdg_cache_home) / "Korvane";
    }
    if (usable(home)) {
        return fs::path(home) / ".cache" / "Korvane";
    }
#endif
    return temp_root() / "Korvane";
}

const std::filesystem::path& cache_dir() {
    static const std::filesystem::path root = [] {
        std::filesystem::path p = cache_root_for(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return p;
    }();
    return root;
}

std::optional<double> file_age(const std::filesystem::path& path) {
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    auto now = std::filesystem::file_time_type::clock::now();
    std::chrono::duration<double> age = now - mtime;
    if (age.count() < 0.0) {
        return std::nullopt;
    }
    return age.count();
}

}  // namespace korvane::net
