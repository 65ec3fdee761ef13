// Settings store: locating, reading and atomically replacing the JSON file.
#include "app/settings.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::app {

namespace fs = std::filesystem;

namespace {

// Only absolute locations count: an empty or relative value would keep the settings in whatever folder
// the program was started from.
bool usable(const char* value) {
    return value != nullptr && *value == '/';
}

Err os_error(const fs::path& path) {
    int e = errno;
    return Err{path.string() + ": " + std::strerror(e), errno_code(e)};
}

// A name beside file that no other save uses: the process id tells instances apart, the counter the
// saves of one process.
fs::path temporary_name(const fs::path& file) {
    static std::atomic<std::uint64_t> counter{0};
    std::string suffix = ".";
    suffix.append(std::to_string(::getpid())).append("-");
    suffix.append(std::to_string(counter.fetch_add(1))).append(".tmp");
    fs::path tmp = file;
    tmp += suffix;
    return tmp;
}

// Writes text to a new file at path and flushes it to the disk, so that the rename that follows never
// publishes a file whose blocks have not reached the disk yet.
Result<void> write_synced(const fs::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return os_error(path);
    }
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Err err = os_error(path);
            ::close(fd);
            return err;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        Err err = os_error(path);
        ::close(fd);
        return err;
    }
    if (::close(fd) != 0) {
        return os_error(path);
    }
    return ok();
}

}  // namespace

fs::path data_dir_for(const char* xdg_data_home, const char* home) {
#if defined(__APPLE__)
    (void)xdg_data_home;
    if (usable(home)) {
        return fs::path(home) / "Library" / "Application Support" / "Korvane";
    }
#else
    if (usable(xdg_data_home)) {
        return fs::path(xdg_data_home) / "Korvane";
    }
    if (usable(home)) {
        return fs::path(home) / ".local" / "share" / "Korvane";
    }
#endif
    return {};
}

fs::path settings_file() {
    fs::path dir = data_dir_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (dir.empty()) {
        return {};
    }
    return dir / "settings.json";
}

Settings Settings::load(const fs::path& file) {
    Settings s;
    if (file.empty()) {
        return s;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return s;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_object()) {
        s.values_ = std::move(parsed);
    }
    return s;
}

std::optional<std::string> Settings::get_string(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::uint64_t> Settings::get_uint(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    auto v = it->get<std::int64_t>();
    if (v < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(v);
}

std::optional<std::int64_t> Settings::get_int(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    return it->get<std::int64_t>();
}

void Settings::set_string(std::string_view key, std::string value) {
    values_[std::string(key)] = std::move(value);
}

void Settings::set_uint(std::string_view key, std::uint64_t value) {
    values_[std::string(key)] = value;
}

void Settings::set_int(std::string_view key, std::int64_t value) {
    values_[std::string(key)] = value;
}

Result<void> Settings::save(const fs::path& file) const {
    if (file.empty()) {
        return Err{"no settings folder"};
    }
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            return Err{ec.message(), errno_code(ec.value())};
        }
    }
    // Invalid UTF-8 in a stored text must not make dump() throw: replace it instead.
    std::string text = values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    fs::path tmp = temporary_name(file);
    if (auto written = write_synced(tmp, text); !written) {
        fs::remove(tmp, ec);
        return written;
    }
    fs::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Err{ec.message(), errno_code(ec.value())};
    }
    return ok();
}

}  // namespace korvane::app
