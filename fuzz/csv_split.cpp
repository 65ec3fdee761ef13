// Fuzz target for the CSV reader's parallel path: a table cut into pieces read on threads delivers the
// rows, and skips the rows, that one reader of the whole table does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/fuzz_cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::test::run_csv_split(std::string_view(reinterpret_cast<const char*>(data), size),
                                 [](bool ok, const char* what) { korvane::fuzz::check(ok, what); });
    return 0;
}
