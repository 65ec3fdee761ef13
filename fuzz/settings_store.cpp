// Fuzz target for the settings store reader: any file content gives a store (empty when unreadable),
// never a crash, and typed reads never throw.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("korvane-fuzz-settings-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto store = korvane::app::Settings::load(file);
    (void)store.get_string("network");
    (void)store.get_uint("refresh_secs");
    (void)store.get_int("window_x");
    store.set_uint("refresh_secs", 10);
    return 0;
}
