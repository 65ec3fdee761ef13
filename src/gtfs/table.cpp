// Opening a table: find the entry, inflate it, read the header row into the column map.
#include "gtfs/table.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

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

}  // namespace

std::optional<Table> parse_table(std::string bytes) {
    Table table{CsvReader(std::move(bytes)), {}};
    CsvRow header;
    if (table.reader.read(header) != CsvReader::Status::Row) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        table.columns.insert_or_assign(std::string(header_name(header.field(i))), i);
    }
    return table;
}

Result<Table> read_table(const Archive& archive, std::string_view name) {
    auto bytes = archive.read(name);
    if (!bytes) {
        return bytes.err();
    }
    auto table = parse_table(std::move(*bytes));
    if (!table) {
        return Err{core::fill("{} : ligne d'en-tête illisible", name), own_code(OwnErr::ArchiveUnreadable)};
    }
    return std::move(*table);
}

std::optional<Table> open_table(const Archive& archive, std::string_view name) {
    auto table = read_table(archive, name);
    if (!table) {
        return std::nullopt;
    }
    return std::move(*table);
}

unsigned default_parse_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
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
