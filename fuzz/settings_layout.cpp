// Fuzz target for the window layout text of the settings file: any text, once bounded, loads into the
// toolkit, survives frames of the program's windows and saves back a bounded layout.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/fuzz_cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::test::run_settings_layout(std::string_view(reinterpret_cast<const char*>(data), size),
                                       [](bool ok, const char* what) { korvane::fuzz::check(ok, what); });
    return 0;
}
