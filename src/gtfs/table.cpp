// Opening a table: find the entry, inflate it, read the header row into the column map.
#include "gtfs/table.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view header_name(std::string_view h) {
    while (h.starts_with(kBom)) {
        h.remove_prefix(kBom.size());
    }
    return core::trim(h);
}

// The table of bytes, decoded to UTF-8 first when they are Windows-1252; max_bytes bounds the decoded
// size. Fails with the reason, naming the table.
Result<Table> make_table(std::string bytes, std::string_view name, std::uint64_t max_bytes) {
    const TextEncoding encoding = detect_encoding(bytes);
    if (encoding == TextEncoding::Windows1252) {
        const std::size_t decoded = windows1252_utf8_size(bytes);
        if (decoded > max_bytes) {
            return Err{core::fill_all("{} trop volumineux : plus de {} octets décompressés", name,
                                      std::to_string(max_bytes)),
                       own_code(OwnErr::ArchiveTooLarge)};
        }
        std::string utf8 = windows1252_to_utf8(bytes);
        bytes = {};
        bytes = std::move(utf8);
    }
    Table table{CsvReader(std::move(bytes)), {}, encoding};
    CsvRow header;
    if (table.reader.read(header) != CsvReader::Status::Row) {
        return Err{core::fill("{} : ligne d'en-tête illisible", name), own_code(OwnErr::ArchiveUnreadable)};
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        table.columns.insert_or_assign(std::string(header_name(header.field(i))), i);
    }
    return table;
}

}  // namespace

std::optional<Table> parse_table(std::string bytes) {
    auto table = make_table(std::move(bytes), "", std::numeric_limits<std::uint64_t>::max());
    if (!table) {
        return std::nullopt;
    }
    return std::move(*table);
}

Result<Table> read_table(const Archive& archive, std::string_view name) {
    auto bytes = archive.read(name);
    if (!bytes) {
        return bytes.err();
    }
    return make_table(std::move(*bytes), name, archive.caps().table_bytes);
}

std::optional<Table> open_table(const Archive& archive, std::string_view name) {
    auto table = read_table(archive, name);
    if (!table) {
        return std::nullopt;
    }
    return std::move(*table);
}

unsigned default_parse_threads() {
    return std::clamp(core::usable_cpus(), 1u, 8u);
}

namespace detail {

std::vector<CsvReader> pieces_for(CsvReader& reader, unsigned threads) {
    if (threads < 2 || reader.buffer_size() < kParallelMinBytes) {
        return {};
    }
    return reader.split(threads);
}

bool run_pieces(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<bool> failed{false};
    std::vector<std::jthread> workers;
    try {
        workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // work and failed outlive the workers, which are joined before returning.
            workers.emplace_back([&work, &failed, i] {
                try {
                    work(i);
                } catch (...) {
                    failed.store(true);
                }
            });
        }
    } catch (...) {
        failed.store(true);
    }
    workers.clear();
    return !failed.load();
}

}  // namespace detail

}  // namespace korvane::gtfs
