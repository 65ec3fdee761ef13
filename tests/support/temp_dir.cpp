// Temporary folders and small file helpers for tests.
#include "support/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace korvane::test {

// Gives a test its own folder under the system's temporary directory and deletes it on
// destruction, with helpers that read and write whole files in binary mode.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    for (;;) {
        path_ = base / ("korvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                        std::to_string(rd() % 1000000));
        // True only when a folder was really created, so a name that already exists leads to
        // another try with a new counter value and random number.
        if (std::filesystem::create_directories(path_, ec)) {
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder; without write and search permission its
    // entries could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path data_path(std::string_view relative) {
    return std::filesystem::path(KVN_TEST_DATA_DIR) / relative;
}

}  // namespace korvane::test
