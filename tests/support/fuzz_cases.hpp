// What the table, split-reader and layout fuzz targets do with one input, shared with the test that
// replays the inputs they once broke on: each run checks its invariants through a callback.
#pragma once

#include <zip.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/layout_text.hpp"
#include "core/text.hpp"
#include "gtfs/csv.hpp"
#include "gtfs/load.hpp"
#include "gtfs/table.hpp"
#include "motion/path.hpp"

namespace korvane::test {

// Called with false and a description when an invariant breaks.
using Check = std::function<void(bool ok, const char* what)>;

// Caps small enough that a fuzzer reaches them, large enough for every table it writes.
inline constexpr gtfs::InflateCaps kFuzzCaps{1u << 20, 3u << 19};

// The archive a table input stands for: up to four NUL-separated parts become routes.txt, trips.txt,
// stops.txt and shapes.txt (stored when the input's length is even, deflated otherwise, in a folder
// when it is a multiple of three). Empty when libzip fails.
inline std::string tables_zip(std::string_view input) {
    static constexpr const char* kNames[] = {"routes.txt", "trips.txt", "stops.txt", "shapes.txt"};
    std::vector<std::string> parts;
    while (parts.size() < 4) {
        const std::size_t nul = input.find('\0');
        parts.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        input.remove_prefix(nul + 1);
    }
    const bool store = input.size() % 2 == 0;
    const std::string folder = input.size() % 3 == 0 ? "feed/" : "";
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* z = buffer != nullptr ? zip_open_from_source(buffer, ZIP_TRUNCATE, &err) : nullptr;
    zip_error_fini(&err);
    if (z == nullptr) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        zip_source_t* src = zip_source_buffer(z, parts[i].data(), parts[i].size(), 0);
        const zip_int64_t index =
            src != nullptr ? zip_file_add(z, (folder + kNames[i]).c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            zip_source_free(buffer);
            return {};
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 1);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        zip_source_free(buffer);
        return {};
    }
    std::string out;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(static_cast<std::size_t>(st.size));
        const zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

// The table of bytes read whole and fed row by row in chunks of chunk bytes must agree row for row.
inline void check_streamed_table(std::string_view bytes, std::size_t chunk, const Check& check) {
    std::vector<std::vector<std::string>> whole;
    std::optional<gtfs::Table> table = gtfs::parse_table(std::string(bytes));
    gtfs::CsvRow row;
    while (table && table->reader.next(row)) {
        whole.emplace_back(row.fields().begin(), row.fields().end());
    }
    std::vector<std::vector<std::string>> streamed;
    gtfs::RowStream stream("t.txt", [&streamed](const gtfs::TableHeader&, const gtfs::CsvRow& r) {
        streamed.emplace_back(r.fields().begin(), r.fields().end());
        return true;
    });
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        if (!stream.feed(bytes.substr(i, chunk))) {
            // Under its cap and with a sink that never stops it, a stream stops only at a header row
            // that the whole read cannot read either.
            check(!table.has_value(), "a stream under its cap stops only at an unreadable header");
            break;
        }
    }
    auto done = stream.finish();
    check(done.has_value() == table.has_value(), "streamed and whole agree on the header");
    if (done && table) {
        check(streamed == whole, "streamed rows are those of the whole table");
        check(done->skipped == table->reader.skipped() && done->too_wide == table->reader.too_wide(),
              "streamed rows skip what the whole skips");
        check(done->header.encoding == table->encoding, "streamed and whole agree on the encoding");
    }
}

// The tables of input read as the loader reads them, streamed in chunks whose size the input's length
// picks, then made into paths.
inline void run_gtfs_tables(std::string_view input, const Check& check) {
    {
        std::string_view rest = input;
        for (int i = 0; i < 4; ++i) {
            const std::size_t nul = rest.find('\0');
            check_streamed_table(rest.substr(0, nul), 1 + input.size() % 13, check);
            if (nul == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(nul + 1);
        }
    }
    const std::string zip = tables_zip(input);
    if (zip.empty()) {
        return;
    }
    {
        auto archive = gtfs::Archive::open_bytes(zip, kFuzzCaps);
        check(archive.has_value(), "a built archive opens");
        if (!archive) {
            return;
        }
        (void)gtfs::check_archive(*archive, true);
        check(archive->inflated_bytes() <= kFuzzCaps.total_bytes + (1u << 16), "the total cap holds");
    }
    auto archive = gtfs::Archive::open_bytes(zip, kFuzzCaps);
    if (!archive) {
        return;
    }
    int delivered = 0;
    gtfs::StaticData data;
    gtfs::Shapes shapes = gtfs::read_archive(*archive, [&](gtfs::StaticData d) {
        ++delivered;
        data = std::move(d);
    });
    check(delivered == 1, "static data delivered once");
    for (const auto& [id, route] : data.routes) {
        check(!id.empty() && id == route.id, "route keyed by its non-empty id");
        check(core::valid_utf8(route.short_name) && core::valid_utf8(route.long_name),
              "route names are UTF-8");
    }
    for (const auto& [suffix, id] : data.route_by_suffix) {
        check(data.routes.count(id) == 1, "every suffix names a route");
    }
    for (const auto& [id, trip] : data.trips) {
        check(!id.empty() && core::valid_utf8(data.headsign(trip)), "trip keyed by a non-empty id");
    }
    for (const auto& [id, name] : data.stop_names) {
        check(!id.empty() && core::valid_utf8(name), "stop keyed by a non-empty id");
    }
    for (const auto& [id, points] : shapes) {
        for (const geo::LatLon& p : points) {
            check(std::isfinite(p.lat) && std::isfinite(p.lon), "shape points are finite");
        }
    }
    const motion::Paths paths = motion::build_paths(std::move(shapes));
    for (const auto& [id, path] : paths) {
        check(path.points.size() >= 2, "a path has two points");
        check(path.cumulative.size() == path.points.size(), "one distance per point");
        check(path.cumulative.front() == 0.0, "distances start at 0");
        for (std::size_t i = 1; i < path.cumulative.size(); ++i) {
            check(path.cumulative[i] >= path.cumulative[i - 1], "distances never decrease");
        }
    }
}

// The rows of one reader, with what it skipped.
struct CsvRead {
    std::vector<std::vector<std::string>> rows;
    std::size_t skipped = 0;
    std::size_t too_wide = 0;
};

inline void read_rows(gtfs::CsvReader& reader, CsvRead& out) {
    gtfs::CsvRow row;
    while (reader.next(row)) {
        out.rows.emplace_back(row.fields().begin(), row.fields().end());
    }
    out.skipped += reader.skipped();
    out.too_wide += reader.too_wide();
}

// The first byte of input picks 2 to 9 pieces; the rest is read whole and in pieces read on threads,
// which must agree row for row.
inline void run_csv_split(std::string_view input, const Check& check) {
    if (input.empty()) {
        return;
    }
    const std::size_t pieces = 2 + static_cast<unsigned char>(input.front()) % 8;
    const std::string text(input.substr(1));
    CsvRead whole;
    {
        gtfs::CsvReader reader{text};
        read_rows(reader, whole);
    }
    gtfs::CsvReader splitter{text};
    std::vector<gtfs::CsvReader> parts = splitter.split(pieces);
    if (parts.empty()) {
        return;
    }
    check(parts.size() <= pieces, "no more pieces than asked");
    std::vector<CsvRead> reads(parts.size());
    const bool ran =
        gtfs::detail::run_pieces(parts.size(), [&](std::size_t i) { read_rows(parts[i], reads[i]); });
    check(ran, "every piece was read");
    CsvRead joined;
    for (CsvRead& r : reads) {
        joined.rows.insert(joined.rows.end(), r.rows.begin(), r.rows.end());
        joined.skipped += r.skipped;
        joined.too_wide += r.too_wide;
    }
    check(joined.rows == whole.rows, "pieces deliver the rows of the whole");
    check(joined.skipped == whole.skipped && joined.too_wide == whole.too_wide,
          "pieces skip what the whole skips");
}

// input as the layout text of a settings file: bounded, given to a fresh toolkit context, one frame of
// the program's two windows drawn, then saved back.
inline void run_settings_layout(std::string_view input, const Check& check) {
    const std::string layout = app::sanitize_layout(input);
    check(layout.size() <= app::kMaxLayoutBytes, "the layout is bounded");
    check(app::sanitize_layout(layout) == layout, "a sanitized layout is kept whole");
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        a->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        a->GetTexDataAsRGBA32(&pixels, &w, &h);
        return a;
    }();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::LoadIniSettingsFromMemory(layout.data(), layout.size());
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        for (const char* name : {"side", "map"}) {
            if (ImGui::Begin(name)) {
                ImGui::TextUnformatted(name);
                const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
                check(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(size.x) &&
                          std::isfinite(size.y),
                      "window placement is finite");
            }
            ImGui::End();
        }
        ImGui::Render();
    }
    std::size_t saved_size = 0;
    const char* saved = ImGui::SaveIniSettingsToMemory(&saved_size);
    check(saved != nullptr && saved_size <= app::kMaxLayoutBytes + 4096, "the saved layout is bounded");
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
}

}  // namespace korvane::test
