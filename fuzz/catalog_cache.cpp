// Fuzz target for the strict cache reader: any bytes must give a catalog or nothing, never a crash, and a
// catalog that reads must write back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "catalog/cache_file.hpp"
#include "fuzz_check.hpp"

namespace {

using korvane::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto got = korvane::catalog::decode_cache(text);
    if (!got) {
        return 0;
    }
    auto back = korvane::catalog::decode_cache(korvane::catalog::encode_cache(*got));
    check(back.has_value(), "a catalog that reads writes back readably");
    check(*back == *got, "writing back keeps every field");
    return 0;
}
