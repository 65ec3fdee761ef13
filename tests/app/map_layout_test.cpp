// Tests of where the map's overlays go: the bottom band at every window size and the marker tooltip,
// with made-up font metrics close to the interface's.
#include "app/map_layout.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_model.hpp"

namespace korvane::app {
namespace {

// About the interface font: 0.45 of the size per character (counted by UTF-8 first bytes).
TextWidth font_of(float size_pt) {
    return [size_pt](std::string_view text) {
        float n = 0.0f;
        for (char c : text) {
            if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
                n += 1.0f;
            }
        }
        return n * 0.45f * size_pt;
    };
}

BandFonts fonts() {
    return {font_of(kBannerTextPt), font_of(kAttributionTextPt), font_of(kTileNoteTextPt)};
}

// The map area of a window of width x height points (the side panel takes 340).
ScreenRect map_of(float width, float height) {
    return {340.0f, 0.0f, width, height};
}

bool inside(const ScreenRect& r, const ScreenRect& area) {
    return r.left >= area.left && r.right <= area.right && r.top >= area.top && r.bottom <= area.bottom;
}

const std::string kWhole = attribution_text("https://transport.data.gouv.fr");
const std::string kShort = attribution_short_text("https://transport.data.gouv.fr");
const std::string kTileNote = "Fond de carte indisponible (pas de connexion ?)";
// The banners, from the shortest to the longest, with a longer one of the kind other views add.
const std::vector<std::string> kBanners = {
    "EN DIRECT · réception des positions…",
    "EN DIRECT · positions reçues il y a 59\u00a0s · mise à jour toutes les 30\u00a0s",
    "EN DIRECT · connexion instable, nouvel essai… (dernières positions il y a 59\u00a0min)",
    "HORAIRES THÉORIQUES · positions calculées d’après les horaires et les retards annoncés il y a "
    "8\u00a0s · retards indisponibles",
};

TEST(AppMapLayout, NoTwoOverlaysOfTheBandMeetAtAnySize) {
    const float sizes[][2] = {{820, 520}, {900, 600}, {1000, 650}, {1280, 800}, {1920, 1080}};
    for (const auto& size : sizes) {
        ScreenRect area = map_of(size[0], size[1]);
        for (int b = -1; b < static_cast<int>(kBanners.size()); ++b) {
            for (bool note : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << size[0] << "x" << size[1] << " banner " << b << " note " << note);
                BandTexts texts{std::nullopt, kWhole, kShort, std::nullopt};
                if (b >= 0) {
                    texts.banner = kBanners[static_cast<std::size_t>(b)];
                }
                if (note) {
                    texts.tile_note = kTileNote;
                }
                BandLayout band = bottom_band(area, texts, fonts());
                std::vector<ScreenRect> rects = {band.legend, band.attribution};
                ASSERT_EQ(band.banner.has_value(), b >= 0);
                ASSERT_EQ(band.tile_note.has_value(), note);
                if (band.banner) {
                    rects.push_back(*band.banner);
                    EXPECT_LE(band.banner->width(), area.width() - 28.0f);
                    EXPECT_FALSE(band.banner_lines.empty());
                    EXPECT_LE(band.banner_lines.size(), 2u);
                }
                if (band.tile_note) {
                    rects.push_back(*band.tile_note);
                }
                for (std::size_t i = 0; i < rects.size(); ++i) {
                    EXPECT_TRUE(inside(rects[i], area)) << i;
                    for (std::size_t j = i + 1; j < rects.size(); ++j) {
                        EXPECT_FALSE(rects_meet(rects[i], rects[j])) << i << " meets " << j;
                    }
                }
            }
        }
    }
}

TEST(AppMapLayout, AttributionShortensWhereItWouldMeetTheLegend) {
    struct Case {
        float window_w;
        bool whole;
    };
    // The whole attribution at these metrics is 70 x 4.95 + 12 = 358.5 points: it meets the legend (170
    // + 8 from the map's left) on maps narrower than about 537 points.
    const Case cases[] = {{820, false}, {870, false}, {880, true}, {1000, true}, {1280, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_w);
        ScreenRect area = map_of(c.window_w, 520);
        BandLayout band = bottom_band(area, {std::nullopt, kWhole, kShort, std::nullopt}, fonts());
        EXPECT_EQ(band.attribution_text, c.whole ? kWhole : kShort);
        EXPECT_FLOAT_EQ(band.attribution.right, area.right);
        EXPECT_FLOAT_EQ(band.attribution.bottom, area.bottom);
        EXPECT_GE(band.attribution.left, band.legend.right + kOverlayGapPt);
    }
    // Narrower than any window allows: the short text is cut, never laid over the legend.
    BandLayout tiny = bottom_band({0, 0, 300, 200}, {std::nullopt, kWhole, kShort, std::nullopt}, fonts());
    EXPECT_NE(tiny.attribution_text.find("\u2026"), std::string::npos);
    EXPECT_GE(tiny.attribution.left, tiny.legend.right + kOverlayGapPt);
}

TEST(AppMapLayout, BannerKeepsItsPlaceWhenThereIsRoom) {
    // A wide window: the banner centred, its middle 30 points above the bottom, as usual.
    ScreenRect area = map_of(1280, 800);
    BandTexts texts{kBanners[1], kWhole, kShort, kTileNote};
    BandLayout band = bottom_band(area, texts, fonts());
    ASSERT_TRUE(band.banner);
    EXPECT_EQ(band.banner_lines.size(), 1u);
    EXPECT_FLOAT_EQ(band.banner->center().x, area.center().x);
    EXPECT_FLOAT_EQ(band.banner->center().y, area.bottom - 30.0f);
    EXPECT_FLOAT_EQ(band.banner->height(), 12.5f + 12.0f);
    ASSERT_TRUE(band.tile_note);
    EXPECT_FLOAT_EQ(band.tile_note->left, area.left + 14.0f);
    EXPECT_FLOAT_EQ(band.tile_note->top, area.bottom - 70.0f);
}

TEST(AppMapLayout, NarrowMapStacksNoteAboveBannerAboveLegend) {
    // The smallest window: the longest live banner and the timetable one are wider than the map less 28
    // points, so they wrap; they would meet the legend, so they sit above it, and the note above them.
    ScreenRect area = map_of(820, 520);
    for (std::size_t b : {std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(b);
        BandLayout band = bottom_band(area, {kBanners[b], kWhole, kShort, kTileNote}, fonts());
        ASSERT_TRUE(band.banner);
        ASSERT_TRUE(band.tile_note);
        EXPECT_EQ(band.banner_lines.size(), 2u);
        EXPECT_FLOAT_EQ(band.banner->height(), 2.0f * 12.5f + 2.0f + 12.0f);
        EXPECT_FLOAT_EQ(band.banner->bottom, band.legend.top - kOverlayStackGapPt);
        EXPECT_FLOAT_EQ(band.tile_note->bottom, band.banner->top - kOverlayStackGapPt);
        // Both lines together say all of it: nothing was cut.
        EXPECT_EQ(band.banner_lines[0] + " " + band.banner_lines[1], kBanners[b]);
    }
}

TEST(AppMapLayout, TooltipStaysInsideTheMap) {
    ScreenRect area = map_of(820, 520);  // 340..820 x 0..520
    TextWidth width = font_of(kTooltipTextPt);
    const std::string text = "Bus 12 · vers Gare routière";  // 27 characters: 158 + 16 points wide
    float w = width(text) + 16.0f;
    struct Case {
        const char* name;
        ScreenPoint pointer;
        float left, top;
    };
    const Case cases[] = {
        {"beside the pointer", {400, 300}, 414, 270},
        {"flipped left at the right edge", {760, 300}, 746 - w, 270},
        {"below at the top edge", {400, 10}, 414, 30},
        {"both", {800, 5}, 786 - w, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TooltipLayout t = tooltip_layout(c.pointer, text, area, width);
        EXPECT_EQ(t.text, text);
        EXPECT_FLOAT_EQ(t.box.left, c.left);
        EXPECT_FLOAT_EQ(t.box.top, c.top);
        EXPECT_FLOAT_EQ(t.box.width(), w);
        EXPECT_FLOAT_EQ(t.box.height(), 23.0f);
        EXPECT_TRUE(inside(t.box, area));
    }
    // A text wider than the map is cut to fit it.
    std::string long_text = "Bus 12 · vers " + std::string(200, 'x');
    TooltipLayout t = tooltip_layout({600, 300}, long_text, area, width);
    EXPECT_TRUE(inside(t.box, area));
    EXPECT_NE(t.text.find("\u2026"), std::string::npos);
}

}  // namespace
}  // namespace korvane::app
