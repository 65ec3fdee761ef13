// Font lookup through fontconfig and atlas building with FreeType.
#include "app/fonts.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "app/glyph_set.hpp"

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

// One font of the atlas with the size and weight it is looked up by. The size is in layout points,
// before pixel_scale; the ImFont belongs to the atlas and is not freed here.
struct Baked {
    float size_pt;
    bool strong;
    ImFont* font;
};

// What build_fonts leaves for the lookups below. It describes one atlas at a time: building for
// another replaces the fonts and masks, while the file bytes are kept and reused.
struct FontState {
    const ImFontAtlas* atlas = nullptr;  // where fonts were baked; they die with it
    // In the order the atlas received them, one entry for each ImFont; current_state compares both
    // the count and the first entry with the atlas.
    std::vector<Baked> fonts;
    // File bytes by path, read once: the atlas points into them.
    std::map<std::string, std::unique_ptr<std::vector<char>>> data;
    std::vector<ImWchar> data_ranges;   // the interface's ranges and the extra ones
    std::vector<ImWchar> extra_ranges;  // the extra ones alone, for fallback faces
    // Pixels per layout point of the last build, and 1 before the first.
    float pixel_scale = 1.0f;
    // The markers' shapes drawn into the atlas, with their images' rectangles there.
    struct Mask {
        MaskShape shape;
        MaskImage image;
        // Index of the custom rectangle in the atlas; -1 marks a mask that has no usable image,
        // which the lookups then skip.
        int rect = -1;
        PlacedMask placed;
    };
    // marker_mask and marker_mask_at return pointers into this vector, so they must not be kept
    // across a call to build_fonts.
    std::vector<Mask> masks;
};

// Created on first use and kept until the program ends, so the font bytes outlive the atlas
// rebuilds that read them.
FontState& state() {
    static FontState s;
    return s;
}

// Fontconfig objects must be released by their own functions; with these deleters the early
// returns below release them too.
struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;
struct FcCharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
using CharSetPtr = std::unique_ptr<FcCharSet, FcCharSetDeleter>;
// Destroying the set also destroys the patterns in it, so strings and character sets read from
// them must be copied or used before that.
struct FcFontSetDeleter {
    void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
};
using FontSetPtr = std::unique_ptr<FcFontSet, FcFontSetDeleter>;

using BlockCoverage = std::bitset<kExtraBlocksEnd>;

// Which code points below kExtraBlocksEnd a font file has, read once per file.
const BlockCoverage& coverage_of(const std::string& file) {
    // Later insertions into a std::map do not move its elements, so a returned reference stays
    // valid.
    static std::map<std::string, BlockCoverage> known;
    auto it = known.find(file);
    if (it != known.end()) {
        return it->second;
    }
    BlockCoverage cover;
    int count = 0;
    PatternPtr query(FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count));
    // Points into the pattern held by query and is not freed separately; it must be read before
    // query goes away.
    FcCharSet* charset = nullptr;
    if (query && FcPatternGetCharSet(query.get(), FC_CHARSET, 0, &charset) == FcResultMatch) {
        for (char32_t c = 0; c < kExtraBlocksEnd; ++c) {
            if (FcCharSetHasChar(charset, static_cast<FcChar32>(c)) != FcFalse) {
                cover.set(c);
            }
        }
    }
    // A file that fontconfig cannot read is remembered with no coverage at all, so its code points
    // all count as missing and it is not queried again.
    return known.emplace(file, cover).first->second;
}

// The configuration with every installed font, loaded on the first need of a fallback face and kept.
FcConfig* fallback_config() {
    // A failed load is kept as well: the null stays for the rest of the run, and fallback_faces
    // then returns no face.
    static FcConfig* config = FcInitLoadConfigAndFonts();
    return config;
}

// Code points as ImGui ranges (pairs, then a 0), consecutive ones joined.
void append_ranges(std::vector<ImWchar>& out, std::span<const char32_t> points) {
    // Runs are found only between neighbours, so the points should come in ascending order: 0x100,
    // 0x101, 0x105 gives the pairs 0x100-0x101 and 0x105-0x105. The closing 0 is left to the
    // caller.
    for (std::size_t i = 0; i < points.size();) {
        std::size_t j = i;
        while (j + 1 < points.size() && points[j + 1] == points[j] + 1) {
            ++j;
        }
        out.push_back(static_cast<ImWchar>(points[i]));
        out.push_back(static_cast<ImWchar>(points[j]));
        i = j + 1;
    }
}

// Sizes are compared exactly. Those in kSizesPt are whole or half points, which a float holds
// without rounding.
bool is_data_font(float size_pt, bool strong) {
    return std::any_of(std::begin(kDataTextFonts), std::end(kDataTextFonts),
                       [&](const FontStyle& f) { return f.size_pt == size_pt && f.strong == strong; });
}

// Fontconfig answers with its closest font even when the family is not installed, so the answer is
// checked for weight, coverage and an existing file. The family itself is not checked: another one
// that passes these tests is accepted.
std::optional<std::string> match_face(FcConfig* config, const char* family, bool bold) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    // Both substitutions are required before FcFontMatch: the first applies the user's
    // configuration rules, the second fills in the properties still unset.
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result));
    std::optional<std::string> out;
    if (match && result == FcResultMatch) {
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int weight = 0;
        // file and charset point into match, which is why the path is copied into out before match
        // is released.
        bool good = FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch &&
                    FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &charset) == FcResultMatch &&
                    FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight) == FcResultMatch;
        // The closest font may have the wrong weight. Demibold and above count as bold, so a
        // medium face passes as regular, while a regular face returned for a bold request is
        // refused.
        if (good && bold != (weight >= FC_WEIGHT_DEMIBOLD)) {
            good = false;
        }
        if (good) {
            // One absent character is enough to refuse the face, so that French texts never need a
            // second one.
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

// Returns null for a file that is unreadable or empty, and stores nothing then, so a later build
// tries again. Otherwise the pointer stays valid for the whole run, since no entry is ever removed
// and each vector has its own allocation.
std::vector<char>* read_whole(const std::string& path) {
    auto known = state().data.find(path);
    if (known != state().data.end()) {
        return known->second.get();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    auto bytes = std::make_unique<std::vector<char>>(std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>());
    if (bytes->empty()) {
        return nullptr;
    }
    return state().data.emplace(path, std::move(bytes)).first->second.get();
}

}  // namespace

// match_face refuses a face that lacks one of these, so adding a character narrows the choice of
// fonts and can make find_fonts fail on some systems.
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
        // Families are tried in order of preference, and both weights must be found under the same
        // name; a regular from one round is never paired with a bold from another.
        for (const char* family : {"DejaVu Sans", "Noto Sans", "sans-serif"}) {
            auto regular = match_face(config, family, false);
            auto strong = match_face(config, family, true);
            if (regular && strong) {
                // The paths are copies, so the configuration can go at once. It is separate from
                // the one fallback_config keeps.
                FcConfigDestroy(config);
                return FontFiles{*regular, *strong};
            }
        }
        FcConfigDestroy(config);
    }
    return Err{"fontconfig ne trouve ni DejaVu Sans ni Noto Sans (regular et bold) couvrant le français"};
}

// Takes fontconfig's sorted list and keeps a face only if it adds something still missing, so the
// result is ordered by preference. It is empty when the primary face has all the points or when
// nothing suitable is installed.
std::vector<std::string> fallback_faces(const std::string& primary, std::span<const char32_t> points,
                                        bool strong) {
    const BlockCoverage& has = coverage_of(primary);
    std::vector<char32_t> missing;
    for (char32_t c : points) {
        // The bound is tested first because std::bitset::test throws for a position outside the
        // set.
        if (c >= kExtraBlocksEnd || !has.test(c)) {
            missing.push_back(c);
        }
    }
    std::vector<std::string> out;
    // When nothing is missing the configuration is not even loaded, which saves scanning the
    // installed fonts.
    FcConfig* config = missing.empty() ? nullptr : fallback_config();
    if (config == nullptr) {
        return out;
    }
    CharSetPtr wanted(FcCharSetCreate());
    for (char32_t c : missing) {
        FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(c));
    }
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, strong ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    // Asks fontconfig to prefer fonts that have the missing characters; the pattern keeps its own
    // hold on the set, so wanted is still released here.
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcFalse keeps fonts that add no coverage in the list; the loop below does that filtering
    // against the missing points alone.
    FontSetPtr sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted) {
        return out;
    }
    // Bounds the files that are read and merged. Points still missing after the fourth face get no
    // glyph from a fallback.
    constexpr std::size_t kMaxFallbacks = 4;
    for (int i = 0; i < sorted->nfont && !missing.empty() && out.size() < kMaxFallbacks; ++i) {
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
            continue;
        }
        std::string path(reinterpret_cast<const char*>(file));
        std::error_code ec;
        if (path == primary || !std::filesystem::is_regular_file(path, ec)) {
            continue;
        }
        auto covered = [charset](char32_t c) {
            return FcCharSetHasChar(charset, static_cast<FcChar32>(c)) != FcFalse;
        };
        // With A, B and C missing, a face that has A and C leaves only B and is kept; one that has
        // none of them removes nothing and is passed over.
        auto rest = std::remove_if(missing.begin(), missing.end(), covered);
        if (rest != missing.end()) {
            missing.erase(rest, missing.end());
            out.push_back(std::move(path));
        }
    }
    return out;
}

namespace {

// Copies each mask's image into its rectangle of the built atlas (white, its coverage as opacity, in
// whichever forms the atlas holds its pixels) and works out where it lies there.
void place_masks(ImFontAtlas& atlas, FontState& s) {
    // The pixel buffers are plain rows of the atlas width, so this is the step from one row to the
    // next.
    const auto tex_w = static_cast<std::size_t>(atlas.TexWidth);
    for (FontState::Mask& m : s.masks) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(m.rect);
        // A rectangle that found no room, or whose size differs from the image, must not be
        // written: the copy would land on other glyphs. The mask is marked as absent instead.
        if (!r->IsPacked() || r->Width != m.image.width || r->Height != m.image.height) {
            m.rect = -1;
            continue;
        }
        for (int y = 0; y < m.image.height; ++y) {
            for (int x = 0; x < m.image.width; ++x) {
                const std::uint8_t a = m.image.alpha[static_cast<std::size_t>(y * m.image.width + x)];
                // For a rectangle at column 10, row 2 of an atlas 512 wide, the image pixel at
                // column 3, row 1 goes to (2 + 1) * 512 + 10 + 3 = 1549.
                const std::size_t at =
                    (static_cast<std::size_t>(r->Y) + static_cast<std::size_t>(y)) * tex_w +
                    static_cast<std::size_t>(r->X) + static_cast<std::size_t>(x);
                // Either buffer may be absent depending on how the atlas was built, so each is
                // tested on its own.
                if (atlas.TexPixelsAlpha8 != nullptr) {
                    atlas.TexPixelsAlpha8[at] = a;
                }
                if (atlas.TexPixelsRGBA32 != nullptr) {
                    atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, a);
                }
            }
        }
        ImVec2 uv0;
        ImVec2 uv1;
        atlas.CalcCustomRectUV(r, &uv0, &uv1);
        // Width of one image pixel in texture coordinates, used to place the cuts below.
        const float du = (uv1.x - uv0.x) / static_cast<float>(m.image.width);
        PlacedMask& p = m.placed;
        // Four cuts across the image: left edge, end of the left cap, one pixel further, right
        // edge. With a width of 9 and a cap of 4 they fall at pixels 0, 4, 5 and 9.
        p.u[0] = uv0.x;
        p.u[1] = uv0.x + du * static_cast<float>(m.image.cap);
        p.u[2] = uv0.x + du * static_cast<float>(m.image.cap + 1);
        p.u[3] = uv1.x;
        p.v0 = uv0.y;
        p.v1 = uv1.y;
        // The image is measured in pixels and the layout in points, so pixel lengths are divided
        // by the scale: an image 20 pixels high at scale 2 has a half height of 5 points. Values
        // taken from the shape are already in points.
        p.margin_pt = m.image.left_px / s.pixel_scale;
        // A corner cannot be rounder than half the height, so a larger radius is cut down to it.
        p.radius_pt = std::min(m.shape.radius, m.shape.half_h);
        p.half_height_pt = static_cast<float>(m.image.height) * 0.5f / s.pixel_scale;
        p.shape_half_h_pt = m.shape.half_h;
    }
}

}  // namespace

// Fonts and mask rectangles are all registered first, then the atlas is built once, then the masks
// are drawn into it. Every ImFont and PlacedMask pointer obtained earlier is invalid after this
// call, even if it fails.
Result<void> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixel_scale,
                         std::span<const char32_t> extra) {
    FontState& s = state();
    // Emptied before anything can fail: with no fonts listed, current_state hands out nothing if a
    // file turns out unreadable.
    s.fonts.clear();
    s.atlas = &atlas;
    // Zero, negative and not-a-number scales all fail this comparison and become 1, which also
    // protects the divisions in place_masks.
    s.pixel_scale = pixel_scale > 0.0f ? pixel_scale : 1.0f;
    // Drops the old fonts and rectangles, and with them the pointers into the range vectors that
    // are rewritten below.
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    std::vector<char>* regular = read_whole(files.regular);
    std::vector<char>* strong = read_whole(files.strong);
    if (regular == nullptr || strong == nullptr) {
        return Err{"fichier de police illisible : " + (regular == nullptr ? files.regular : files.strong)};
    }
    std::vector<char32_t> points;
    std::copy_if(extra.begin(), extra.end(), std::back_inserter(points), is_extra_code_point);
    // The ranges stay alive until the atlas is built again: ImGui keeps pointers to them.
    s.extra_ranges.clear();
    append_ranges(s.extra_ranges, points);
    s.extra_ranges.push_back(0);
    // The closing 0 of kRanges is left out, because ImGui stops at the first one and would miss
    // the extra ranges; the 0 at their end closes the joined list.
    s.data_ranges.assign(std::begin(kRanges), std::end(kRanges) - 1);
    s.data_ranges.insert(s.data_ranges.end(), s.extra_ranges.begin(), s.extra_ranges.end());
    for (bool bold : {false, true}) {
        std::vector<char>* data = bold ? strong : regular;
        const std::string& file = bold ? files.strong : files.regular;
        std::vector<std::vector<char>*> fallbacks;
        if (!points.empty()) {
            for (const std::string& path : fallback_faces(file, points, bold)) {
                // A fallback that cannot be read is skipped without an error; only the two main
                // files are indispensable.
                if (std::vector<char>* bytes = read_whole(path)) {
                    fallbacks.push_back(bytes);
                }
            }
        }
        // The order of the sizes matters: the first font added, 14 points regular, is the one
        // ImGui uses when no other is chosen.
        for (float size : kSizesPt) {
            // Extra characters go only into the sizes and weights that show data, which keeps the
            // atlas small and its building short.
            bool with_extra = !points.empty() && is_data_font(size, bold);
            ImFontConfig config;
            // The bytes belong to FontState and serve many sizes; with ownership given to the
            // atlas, ImGui would free them itself.
            config.FontDataOwnedByAtlas = false;
            config.OversampleH = 1;
            config.OversampleV = 1;
            // Glyphs are drawn at their final pixel size so that they stay sharp: 14 points at
            // scale 1.5 are baked at 21 pixels.
            ImFont* f =
                atlas.AddFontFromMemoryTTF(data->data(), static_cast<int>(data->size()), size * s.pixel_scale,
                                           &config, with_extra ? s.data_ranges.data() : kRanges);
            if (f == nullptr) {
                return Err{"police inutilisable : " + file};
            }
            // Merged faces only fill the code points the ones before them lack.
            for (std::vector<char>* fallback : with_extra ? fallbacks : std::vector<std::vector<char>*>{}) {
                ImFontConfig merged = config;
                // Merging adds glyphs to the font added just before and creates no new one, so
                // this must directly follow the main face, and s.fonts still matches the atlas one
                // to one.
                merged.MergeMode = true;
                (void)atlas.AddFontFromMemoryTTF(fallback->data(), static_cast<int>(fallback->size()),
                                                 size * s.pixel_scale, &merged, s.extra_ranges.data());
            }
            s.fonts.push_back({size, bold, f});
        }
    }
    s.masks.clear();
    for (const MaskShape& shape : all_marker_shapes()) {
        FontState::Mask m{shape, draw_mask(shape, s.pixel_scale), -1, {}};
        // Space has to be reserved before the build, which decides the positions; the pixels can
        // be copied only afterwards.
        m.rect = atlas.AddCustomRectRegular(m.image.width, m.image.height);
        s.masks.push_back(std::move(m));
    }
    if (!atlas.Build()) {
        // A failed build leaves no usable texture, so the lists are emptied and the lookups return
        // null.
        s.fonts.clear();
        s.masks.clear();
        return Err{"FreeType n'a pas pu rastériser les polices"};
    }
    place_masks(atlas, s);
    return ok();
}

namespace {

// The baked fonts and masks belong to one atlas: they are only handed out while it is the current
// context's and still holds them, so a destroyed or rebuilt atlas never yields dangling ones.
const FontState* current_state() {
    const FontState& s = state();
    if (ImGui::GetCurrentContext() == nullptr || s.fonts.empty()) {
        return nullptr;
    }
    const ImFontAtlas* current = ImGui::GetIO().Fonts;
    // The count and the first pointer together detect an atlas that was cleared or refilled by
    // other code since build_fonts.
    if (current != s.atlas || current->Fonts.Size != static_cast<int>(s.fonts.size()) ||
        current->Fonts[0] != s.fonts.front().font) {
        return nullptr;
    }
    return &s;
}

}  // namespace

// Returns the baked font nearest in size among those of the wanted weight, or null without a
// current atlas. On a tie the one baked first wins: 20 points is one away from both 19 and 21, and
// gives 19.
ImFont* font(float size_pt, bool strong) {
    const FontState* current = current_state();
    if (current == nullptr) {
        return nullptr;
    }
    const FontState& s = *current;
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

// Finds the mask by exact equality of the shape, so only shapes listed by all_marker_shapes at the
// last build can be found. Null means the caller has no image to draw from.
const PlacedMask* marker_mask(const MaskShape& shape) {
    const FontState* s = current_state();
    if (s == nullptr) {
        return nullptr;
    }
    for (const FontState::Mask& m : s->masks) {
        if (m.shape == shape) {
            return m.rect >= 0 ? &m.placed : nullptr;
        }
    }
    return nullptr;
}

// The reverse lookup, from a texture coordinate to the mask whose rectangle holds it. Edges are
// included, and absent masks are skipped because their placement was never filled in.
const PlacedMask* marker_mask_at(float u, float v) {
    const FontState* s = current_state();
    if (s == nullptr) {
        return nullptr;
    }
    for (const FontState::Mask& m : s->masks) {
        if (m.rect >= 0 && u >= m.placed.u[0] && u <= m.placed.u[3] && v >= m.placed.v0 && v <= m.placed.v1) {
            return &m.placed;
        }
    }
    return nullptr;
}

// Unlike the lookups above, this does not check the atlas, so it answers even when no font can be
// handed out.
float font_pixel_scale() {
    return state().pixel_scale;
}

}  // namespace korvane::app
