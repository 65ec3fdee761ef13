// Fuzz target for the table readers: any bytes become the four tables of a valid archive (so every entry
// passes its CRC), read as the loader reads them and made into paths, under small inflate caps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/fuzz_cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::test::run_gtfs_tables(std::string_view(reinterpret_cast<const char*>(data), size),
                                   [](bool ok, const char* what) { korvane::fuzz::check(ok, what); });
    return 0;
}
