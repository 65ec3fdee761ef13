// Opening a table: find the entry, inflate it, read the header row into the column map.
#include "gtfs/table.hpp"

#include <utility>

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
        return Err{bytes.error()};
    }
    auto table = parse_table(std::move(*bytes));
    if (!table) {
        return Err{core::fill("{} : ligne d'en-tête illisible", name)};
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

}  // namespace korvane::gtfs
