// Time and size of the font atlas at scale 1: the interface's own glyphs alone, with the letters of a
// network named in Polish, Romanian, Greek and Cyrillic, and with every letter of those four blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/fonts.hpp"
#include "app/glyph_set.hpp"
#include "figures.hpp"

namespace {

using namespace korvane;

// The letters of a catalog and timetable with names in the four alphabets.
std::vector<char32_t> multiscript_points() {
    app::GlyphSet g;
    // Literals with no comma between them join into one text, so such a piece ends in a space to
    // keep its last word apart from the next.
    for (const char* text :
         {"Łódź Miejskie Przedsiębiorstwo Komunikacyjne Województwo łódzkie Dworzec Łódź Fabryczna Chojny",
          "Zdrowie Łagiewniki Piotrkowska Centrum Ściegiennego Żabieniec Kościuszki Wróblewskiego Źródła",
          "Gdańsk Śródmieście Ślężna ŻÓŁĆ żółć gęślą jaźń",
          "Timișoara Societatea de Transport Public Județul Timiș Piața Unirii Calea Șagului Țiganilor "
          "Brașov",
          "Αθήνα Οργανισμός Αστικών Συγκοινωνιών Αττική Σύνταγμα Πειραιάς Γλυφάδα Ομόνοια Κηφισιά Ζωγράφου "
          "Ψυχικό Ξάνθη Ύδρα Ώρα Έβρος Ίος Όλυμπος Ήπειρος Ϊ ϋ ΐ ΰ",
          "Москва Мосгортранс Московская область Речной вокзал Красногвардейская Щукинская Театральная "
          "площадь Юго-Западная Ясенево Шаболовская Цветной бульвар Чистые пруды Фили Эльдорадо Ёлки "
          "Київ Їжакевича Ґалаґана Єреванська"}) {
        g.add_text(text);
    }
    return g.points();
}

// Tests each code point below kExtraBlocksEnd, the end itself excluded, and returns those accepted
// in ascending order.
std::vector<char32_t> all_block_points() {
    std::vector<char32_t> out;
    for (char32_t c = 0; c < app::kExtraBlocksEnd; ++c) {
        if (app::is_extra_code_point(c)) {
            out.push_back(c);
        }
    }
    return out;
}

// The three lists are built together on the first call and live until the program ends, so the
// returned reference stays valid. 0 gives the empty list, 1 the multiscript one and any other
// value all blocks.
const std::vector<char32_t>& points_for(int which) {
    static const std::vector<char32_t> none;
    static const std::vector<char32_t> multiscript = multiscript_points();
    static const std::vector<char32_t> all = all_block_points();
    return which == 0 ? none : which == 1 ? multiscript : all;
}

// Indexed by the benchmark's argument, so the order must follow the cases of points_for().
const char* kNames[] = {"interface", "multiscript", "all_blocks"};

void BM_BuildFonts(benchmark::State& state) {
    // Looked up before the context exists, so the early return has nothing to release.
    auto files = app::find_fonts();
    if (!files) {
        state.SkipWithError(files.error().c_str());
        return;
    }
    const std::vector<char32_t>& points = points_for(static_cast<int>(state.range(0)));
    // Each run gets its own context, and with it an atlas that DestroyContext frees at the end.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (auto _ : state) {
        if (!app::build_fonts(atlas, *files, 1.0f, points)) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("build failed");
            break;
        }
    }
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called for the width and height; the pixels are not used.
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    // The reporter in main() looks up atlas_w and atlas_h by these exact keys.
    state.counters["extra_code_points"] = static_cast<double>(points.size());
    state.counters["atlas_w"] = w;
    state.counters["atlas_h"] = h;
    ImGui::DestroyContext(ctx);
}
// MinTime becomes part of the benchmark's name, which main() compares in full. A new argument also
// needs a name in kNames and a higher loop bound there.
BENCHMARK(BM_BuildFonts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // Turns a finished run into three figures by its exact name: BM_BuildFonts/1/min_time:1.000
    // gives fonts_atlas_build_ms_multiscript and the matching width and height. A changed minimum
    // time without a changed string here would match nothing, and no figure would be written.
    korvane::bench::FigureReporter reporter([](const benchmark::BenchmarkReporter::Run& r) {
        std::string name = r.benchmark_name();
        for (int i = 0; i < 3; ++i) {
            if (name == "BM_BuildFonts/" + std::to_string(i) + "/min_time:1.000") {
                std::string which = kNames[i];
                // The adjusted time is per iteration and in the unit set at registration, so the
                // ms label holds only while that stays kMillisecond.
                korvane::bench::figure("fonts_atlas_build_ms_" + which, r.GetAdjustedCPUTime(), "ms");
                // A counter the run did not set reads as 0.
                auto side = [&](const char* key) {
                    auto it = r.counters.find(key);
                    return it != r.counters.end() ? static_cast<double>(it->second) : 0.0;
                };
                korvane::bench::figure("fonts_atlas_width_px_" + which, side("atlas_w"), "px");
                korvane::bench::figure("fonts_atlas_height_px_" + which, side("atlas_h"), "px");
            }
        }
    });
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
