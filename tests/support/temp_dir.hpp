// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::test {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole file contents as bytes; empty when unreadable.
std::string read_file(const std::filesystem::path& path);
// Writes bytes to path, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Path of a file under tests/data.
std::filesystem::path data_path(std::string_view relative);

}  // namespace korvane::test
