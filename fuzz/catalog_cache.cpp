// Fuzz target for the catalog cache reader: any text is read strictly or refused, and what is read
// survives being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "catalog/cache_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto networks = korvane::catalog::decode_cache(text);
    if (!networks) {
        return 0;
    }
    auto again = korvane::catalog::decode_cache(korvane::catalog::encode_cache(*networks));
    if (!again || *again != *networks) {
        std::fprintf(stderr, "cache round trip changed the networks\n");
        std::abort();
    }
    return 0;
}
