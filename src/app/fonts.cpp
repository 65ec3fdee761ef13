// Font lookup through fontconfig and atlas building with FreeType.
#include "app/fonts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

namespace korvane::app {

namespace {

// Every size some part of the interface lays text out at.
constexpr std::array<float, 17> kSizesPt = {14.0f, 9.0f,  10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f,
                                            13.5f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 21.0f, 24.0f};

// Glyph ranges, kept to what French texts and the interface use so that the atlas builds quickly:
// Basic Latin and Latin-1, œ Œ Ÿ, dashes, quotes, bullet, ellipsis, narrow no-break space, single
// guillemets, euro sign, arrows, minus sign, triangles and the black circle.
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x0152, 0x0153, 0x0178, 0x0178, 0x2013, 0x2014,
                               0x2018, 0x201E, 0x2022, 0x2022, 0x2026, 0x2026, 0x202F, 0x202F,
                               0x2039, 0x203A, 0x20AC, 0x20AC, 0x2190, 0x2193, 0x2212, 0x2212,
                               0x25B2, 0x25B2, 0x25BC, 0x25BC, 0x25CF, 0x25CF, 0};

struct Baked {
    float size_pt;
    bool strong;
    ImFont* font;
};

struct FontState {
    const ImFontAtlas* atlas = nullptr;  // where fonts were baked; they die with it
    std::vector<Baked> fonts;
    std::vector<std::unique_ptr<std::vector<char>>> data;  // file bytes, alive as long as the atlas
    float pixel_scale = 1.0f;
};

FontState& state() {
    static FontState s;
    return s;
}

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

std::optional<std::string> match_face(FcConfig* config, const char* family, bool bold) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result));
    std::optional<std::string> out;
    if (match && result == FcResultMatch) {
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int weight = 0;
        bool good = FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch &&
                    FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &charset) == FcResultMatch &&
                    FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight) == FcResultMatch;
        if (good && bold != (weight >= FC_WEIGHT_DEMIBOLD)) {
            good = false;
        }
        if (good) {
            for (char32_t c : required_code_points()) {
                if (FcCharSetHasChar(charset, static_cast<FcChar32>(c)) == FcFalse) {
                    good = false;
                    break;
                }
            }
        }
        std::error_code ec;
        if (good && std::filesystem::is_regular_file(reinterpret_cast<const char*>(file), ec)) {
            out = std::string(reinterpret_cast<const char*>(file));
        }
    }
    return out;
}

std::vector<char>* read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    auto bytes = std::make_unique<std::vector<char>>(std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>());
    if (bytes->empty()) {
        return nullptr;
    }
    state().data.push_back(std::move(bytes));
    return state().data.back().get();
}

}  // namespace

const std::vector<char32_t>& required_code_points() {
    static const std::vector<char32_t> points = {U'é', U'è', U'ê', U'à', U'â', U'ç', U'ô', U'û', U'ù',
                                                 U'ï', U'É', U'«', U'»', U'’', U'·', U'…', U'→', U'−',
                                                 U'×', U'©', U'°', U'œ', U'€', U'ë', U'î', U'Ç', U'À'};
    return points;
}

Result<FontFiles> find_fonts() {
    // Loading the configuration scans the installed fonts: once for all the lookups.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config != nullptr) {
        for (const char* family : {"DejaVu Sans", "Noto Sans", "sans-serif"}) {
            auto regular = match_face(config, family, false);
            auto strong = match_face(config, family, true);
            if (regular && strong) {
                FcConfigDestroy(config);
                return FontFiles{*regular, *strong};
            }
        }
        FcConfigDestroy(config);
    }
    return Err{"fontconfig ne trouve ni DejaVu Sans ni Noto Sans (regular et bold) couvrant le français"};
}

Result<void> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixel_scale) {
    FontState& s = state();
    s.fonts.clear();
    s.atlas = &atlas;
    s.pixel_scale = pixel_scale > 0.0f ? pixel_scale : 1.0f;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    std::vector<char>* regular = read_whole(files.regular);
    std::vector<char>* strong = read_whole(files.strong);
    if (regular == nullptr || strong == nullptr) {
        return Err{"fichier de police illisible : " + (regular == nullptr ? files.regular : files.strong)};
    }
    for (bool bold : {false, true}) {
        std::vector<char>* data = bold ? strong : regular;
        for (float size : kSizesPt) {
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.OversampleH = 1;
            config.OversampleV = 1;
            ImFont* f = atlas.AddFontFromMemoryTTF(data->data(), static_cast<int>(data->size()),
                                                   size * s.pixel_scale, &config, kRanges);
            if (f == nullptr) {
                return Err{"police inutilisable : " + (bold ? files.strong : files.regular)};
            }
            s.fonts.push_back({size, bold, f});
        }
    }
    if (!atlas.Build()) {
        s.fonts.clear();
        return Err{"FreeType n'a pas pu rastériser les polices"};
    }
    return ok();
}

ImFont* font(float size_pt, bool strong) {
    // The baked fonts belong to one atlas: only hand them out while it is the current context's, so
    // a destroyed or rebuilt atlas never yields dangling fonts.
    const FontState& s = state();
    if (ImGui::GetCurrentContext() == nullptr || s.fonts.empty()) {
        return nullptr;
    }
    const ImFontAtlas* current = ImGui::GetIO().Fonts;
    if (current != s.atlas || current->Fonts.Size != static_cast<int>(s.fonts.size()) ||
        current->Fonts[0] != s.fonts.front().font) {
        return nullptr;
    }
    ImFont* best = nullptr;
    float best_gap = 0.0f;
    for (const Baked& b : s.fonts) {
        if (b.strong != strong) {
            continue;
        }
        float gap = std::fabs(b.size_pt - size_pt);
        if (best == nullptr || gap < best_gap) {
            best = b.font;
            best_gap = gap;
        }
    }
    return best;
}

float font_pixel_scale() {
    return state().pixel_scale;
}

}  // namespace korvane::app
