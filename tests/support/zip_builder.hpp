// ZIP archives written to memory with libzip, for tests of everything that reads archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// One file of an archive to build.
struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;  // false: stored without compression
    bool cp437 = false;   // the name's bytes are code page 437 (no UTF-8 flag is written)
};

// The bytes of an archive holding entries in the given order (which is also the central-directory
// order). Aborts the test on a libzip failure.
std::string build_zip(const std::vector<ZipEntry>& entries);

// Overwrites a 4-byte field of every entry's local and central headers, at those offsets from their
// signatures (CRC: 14 and 16; compressed size: 18 and 20; uncompressed size: 22 and 24).
void forge_header_field(std::string& zip, std::size_t local_offset, std::size_t central_offset,
                        std::uint32_t value);

// Overwrites the uncompressed size recorded for every entry of zip (in its local and central headers),
// as a forged archive would.
void forge_uncompressed_sizes(std::string& zip, std::uint32_t size);

}  // namespace korvane::test
