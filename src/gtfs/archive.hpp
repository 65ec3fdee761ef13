// Read access to a GTFS ZIP archive: finding a table by file name and inflating it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

struct zip;

namespace korvane::gtfs {

// Largest uncompressed entry we agree to inflate (4 GiB): far above any real feed's table, low
// enough that a forged or runaway entry cannot exhaust the machine's memory.
inline constexpr std::uint64_t kMaxEntryBytes = 4ULL << 30;

// An opened ZIP archive (stored and deflated entries). Owns its file until destroyed. Not shared
// between threads.
class Archive {
public:
    // Opens path for reading. Fails with the system's description when the file cannot be opened,
    // or with "archive illisible : {}" holding the ZIP reader's description when it is not a
    // readable ZIP archive.
    static Result<Archive> open(const std::filesystem::path& path);

    // Entry names in central-directory order, decoded from UTF-8 or else from code page 437.
    std::vector<std::string> names() const;

    // Index of the first entry, in central-directory order, whose name is `name` or ends with "/"
    // followed by `name` (case-sensitive); empty when there is none.
    std::optional<std::uint64_t> find(std::string_view name) const;

    // The whole uncompressed content of the entry found for `name`. Fails with a short text when
    // there is no such entry, it cannot be read to the end, or its size exceeds max_bytes.
    Result<std::string> read(std::string_view name, std::uint64_t max_bytes = kMaxEntryBytes) const;

private:
    struct Closer {
        void operator()(::zip* z) const;
    };
    explicit Archive(::zip* z) : zip_(z) {}

    std::unique_ptr<::zip, Closer> zip_;
    std::uint64_t file_bytes_ = 0;  // size of the archive file, bounding what an entry can hold
};

}  // namespace korvane::gtfs
