// The reference the load figures are set against: libzip inflating tables on one thread, as a reader
// with nothing of its own would do it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zip.h>

namespace korvane::bench {

// Inflates the entry of the open archive z named name (exactly) through a 64 KiB buffer; returns how
// many bytes there were, 0 when there is no such entry or it cannot be read. With held, the bytes are
// also kept there whole, as a reader keeping its tables has them (reserved at the announced size).
inline std::uint64_t libzip_inflate(zip_t* z, const char* name, std::string* held = nullptr) {
    const zip_int64_t index = zip_name_locate(z, name, 0);
    if (index < 0) {
        return 0;
    }
    zip_file_t* file = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return 0;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (held != nullptr && zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) != 0 && st.size < (std::uint64_t{1} << 30)) {
        held->reserve(static_cast<std::size_t>(st.size));
    }
    static thread_local std::vector<char> buffer(1u << 16);
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        total += static_cast<std::uint64_t>(n);
        if (held != nullptr) {
            held->append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    zip_fclose(file);
    return total;
}

}  // namespace korvane::bench
