// Cache folder location and file ages.
#include "net/cache.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace korvane::net {

std::filesystem::path cache_root_for(const char* xdg_cache_home, const char* home) {
    namespace fs = std::filesystem;
#if defined(__APPLE__)
    (void)xdg_cache_home;
    if (home != nullptr) {
        return fs::path(home) / "Library" / "Caches" / "Korvane";
    }
#else
    if (xdg_cache_home != nullptr && *xdg_cache_home != '\0') {
        return fs::path(xdg_cache_home) / "Korvane";
    }
    if (home != nullptr) {
        return fs::path(home) / ".cache" / "Korvane";
    }
#endif
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
        tmp = "/tmp";
    }
    return tmp / "Korvane";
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
