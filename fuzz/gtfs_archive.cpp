// Fuzz target for the GTFS archive reader: any bytes as an archive file give static data and shapes or an
// error text, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "gtfs/archive.hpp"
#include "gtfs/load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("korvane-fuzz-gtfs-" + std::to_string(::getpid()) + ".zip");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto archive = korvane::gtfs::Archive::open(file);
    if (!archive) {
        return 0;
    }
    std::size_t delivered = 0;
    auto shapes = korvane::gtfs::read_archive(*archive, [&](korvane::gtfs::StaticData) { ++delivered; });
    (void)shapes;
    if (delivered != 1) {
        std::fprintf(stderr, "static data delivered %zu times\n", delivered);
        std::abort();
    }
    return 0;
}
