// Fuzz target for the CSV reader: any bytes give rows whose fields are valid UTF-8 views inside the buffer,
// and reading always ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text.hpp"
#include "gtfs/csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::gtfs::CsvReader reader(std::string(reinterpret_cast<const char*>(data), size));
    korvane::gtfs::CsvRow row;
    std::size_t rows = 0;
    while (reader.next(row)) {
        for (std::string_view f : row.fields()) {
            if (!korvane::core::valid_utf8(f)) {
                std::fprintf(stderr, "field is not UTF-8\n");
                std::abort();
            }
        }
        if (++rows > size + 1) {
            std::fprintf(stderr, "more rows than bytes\n");
            std::abort();
        }
    }
    return 0;
}
