// In-memory ZIP writing through a libzip buffer source.
#include "support/zip_builder.hpp"

#include <cstring>
#include <string_view>

#include <gtest/gtest.h>
#include <zip.h>

namespace korvane::test {

// Builds a ZIP archive in a memory buffer and lets tests falsify its headers afterwards. build_zip
// adds the entries to an archive opened on the buffer, closes it so that libzip writes the bytes,
// then reads them back. The forging functions patch those finished bytes in place, so the headers
// can disagree with the data.
std::string build_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (buffer == nullptr) {
        ADD_FAILURE() << zip_error_strerror(&err);
        return {};
    }
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (z == nullptr) {
        ADD_FAILURE() << zip_error_strerror(&err);
        zip_source_free(buffer);
        return {};
    }
    // Closing or discarding the archive drops its reference to the source. This extra reference
    // keeps the buffer readable afterwards, and the later zip_source_free(buffer) releases it.
    zip_source_keep(buffer);
    for (const ZipEntry& e : entries) {
        // libzip reads the data when the archive is closed; entries outlives that.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_flags_t flags = (e.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_GUESS);
        zip_int64_t index = zip_file_add(z, e.name.c_str(), src, flags);
        if (index < 0) {
            ADD_FAILURE() << zip_strerror(z);
            // A source that zip_file_add did not accept still belongs to the caller.
            zip_source_free(src);
            continue;
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                                 e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) {
        ADD_FAILURE() << zip_strerror(z);
        zip_discard(z);
        zip_source_free(buffer);
        return {};
    }
    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(static_cast<std::size_t>(st.size));
        zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

void forge_header_field(std::string& zip, std::size_t local_offset, std::size_t central_offset,
                        std::uint32_t value) {
    // ZIP stores numbers little-endian: 0x01020304 becomes 04 03 02 01.
    const unsigned char le[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                 static_cast<unsigned char>(value >> 16),
                                 static_cast<unsigned char>(value >> 24)};
    auto patch = [&](std::string_view signature, std::size_t offset) {
        for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
            // A field that would run past the end is left alone, so the string never grows.
            if (at + offset + 4 <= zip.size()) {
                std::memcpy(zip.data() + at + offset, le, 4);
            }
        }
    };
    patch(std::string_view("PK\x03\x04", 4), local_offset);
    patch(std::string_view("PK\x01\x02", 4), central_offset);
}

void forge_uncompressed_sizes(std::string& zip, std::uint32_t size) {
    // The central header has one more 2-byte field ahead of the sizes, hence 24 against 22.
    forge_header_field(zip, 22, 24, size);
}

}  // namespace korvane::test
