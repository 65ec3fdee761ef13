// Fuzz target for the dataset listing parser: any bytes give networks or an error text, never a crash, and
// every network kept has what the rest of the program relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/listing.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto networks = korvane::catalog::parse(std::string(bytes));
    if (!networks) {
        return 0;
    }
    for (const korvane::catalog::Network& n : *networks) {
        if (n.vehicle_feeds.empty() || !korvane::core::valid_utf8(n.keywords) ||
            !korvane::core::valid_utf8(n.city)) {
            std::fprintf(stderr, "network without feeds or with broken text\n");
            std::abort();
        }
        (void)n.short_name();
    }
    return 0;
}
