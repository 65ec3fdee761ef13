// Whole frames checked for what a user can read: badge text inside its badge and apart from its fill,
// and the map's overlays apart from each other at the window sizes people use. App::ui runs in a headless
// ImGui context with the interface fonts; what it drew is read back from the draw lists.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/headless_gui.hpp"
#include "app/line_badge.hpp"
#include "app/map_layout.hpp"
#include "app/map_model.hpp"
#include "app/map_view.hpp"
#include "app/texts.hpp"
#include "catalog/catalog.hpp"
#include "geo/world.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/static_data.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

class Gui : public test::HeadlessGui {
public:
    Gui() {
        // Lines drawn as geometry: every vertex whose texture coordinates are not the atlas's white pixel
        // then belongs to a glyph.
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
        ImGui::GetIO().MousePos = ImVec2(-100.0f, -100.0f);
    }
    void size(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }
    void frames(App& app, int n = 2) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            app.ui(handle_);
            ImGui::Render();
        }
    }

private:
    ShellHandle handle_;
};

catalog::Network t2c() {
    catalog::Network n;
    n.id = "t2c";
    n.title = "Réseau T2C";
    n.city = "Clermont-Ferrand";
    n.vehicle_feeds = {"http://127.0.0.1:1/t2c.pb"};
    return n;
}

Startup startup() {
    Startup s;
    s.cached = std::vector<catalog::Network>{t2c()};
    s.cache_fresh = true;
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [](Sender<Msg>, std::string, std::string, std::uint64_t, Repaint) {};
    s.jobs.poll = [](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t, Repaint) {
    };
    return s;
}

// The bundled T2C timetable, with one made-up line whose name is too long for any badge, in one of
// T2C's palest colours and the white text the archive gives every line.
std::shared_ptr<const gtfs::StaticData> t2c_data() {
    auto archive = gtfs::Archive::open(KVN_DEMO_DIR "/t2c-clermont-ferrand.zip");
    if (!archive) {
        return nullptr;
    }
    gtfs::StaticData data = gtfs::read_static_data(*archive);
    data.routes["navette"] = gtfs::Route{"navette",
                                         "Navette Aéroport Express",
                                         "Navette de l'aéroport",
                                         gtfs::Rgb{0xe5, 0xff, 0x42},
                                         gtfs::Rgb{255, 255, 255},
                                         RouteKind::Bus};
    return std::make_shared<const gtfs::StaticData>(std::move(data));
}

// Puts one vehicle of each route id on a grid of cells 140 x 60 points around the map's centre at zoom
// 14, so that each badge and whatever it might spill stand alone.
void place_on_grid(App& app, const std::vector<std::string>& route_ids, const ScreenRect& area) {
    app.center = {0.5066, 0.3533};
    app.zoom = 14.0;
    app.fitted = true;
    double scale = map_scale(app.zoom);
    auto columns = static_cast<std::size_t>(area.width() / 140.0f);
    std::vector<gtfsrt::VehicleReport> reports;
    for (std::size_t i = 0; i < route_ids.size(); ++i) {
        double col = static_cast<double>(i % columns) - static_cast<double>(columns - 1) / 2.0;
        double row = static_cast<double>(i / columns) - 5.5;
        geo::World p{app.center.x + col * 140.0 / scale, app.center.y + row * 60.0 / scale};
        gtfsrt::VehicleReport r;
        r.key = "0:" + route_ids[i];
        r.route_id = route_ids[i];
        r.lon = p.x * 360.0 - 180.0;
        r.lat = std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * p.y))) / geo::kDegToRad;
        r.timestamp = static_cast<std::uint64_t>(wall_now());
        reports.push_back(std::move(r));
    }
    app.apply_vehicles(std::move(reports), wall_now());
}

struct Glyph {
    ImVec2 lo;
    ImVec2 hi;
    ImU32 col = 0;
};

struct Drawn {
    std::vector<Glyph> glyphs;
    std::vector<ImDrawVert> solid;  // every other vertex
};

Drawn read_back() {
    Drawn out;
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i < v.Size;) {
            if (v[i].uv.x == white.x && v[i].uv.y == white.y) {
                out.solid.push_back(v[i]);
                ++i;
                continue;
            }
            // A marker's layer: a strip of two rows of four vertices, its image reaching beyond the shape
            // on every side; kept as the shape's own corners.
            if (const PlacedMask* m = marker_mask_at(v[i].uv.x, v[i].uv.y)) {
                const float cy = (v[i].pos.y + v[i + 4].pos.y) * 0.5f;
                for (int k = i; k < i + 8 && k < v.Size; ++k) {
                    ImDrawVert s = v[k];
                    const int column = (k - i) % 4;
                    s.pos.x += column == 0 ? m->margin_pt : column == 3 ? -m->margin_pt : 0.0f;
                    s.pos.y = cy + (k - i < 4 ? -m->shape_half_h_pt : m->shape_half_h_pt);
                    out.solid.push_back(s);
                }
                i += 8;
                continue;
            }
            // A glyph is one quad of four vertices.
            Glyph g{v[i].pos, v[i].pos, v[i].col};
            for (int k = i; k < i + 4 && k < v.Size; ++k) {
                g.lo = ImVec2(std::min(g.lo.x, v[k].pos.x), std::min(g.lo.y, v[k].pos.y));
                g.hi = ImVec2(std::max(g.hi.x, v[k].pos.x), std::max(g.hi.y, v[k].pos.y));
            }
            out.glyphs.push_back(g);
            i += 4;
        }
    }
    return out;
}

Rgb rgb_of(ImU32 col) {
    return {static_cast<std::uint8_t>(col & 0xFFu), static_cast<std::uint8_t>((col >> 8) & 0xFFu),
            static_cast<std::uint8_t>((col >> 16) & 0xFFu)};
}

// Every marker on the map: its badge (the extent of the vertices in its fill colour around it) is at
// most 60 points wide, holds every glyph drawn near it, and its text contrasts at least 3 : 1 with it.
void expect_badges_readable(App& app, const ScreenRect& area) {
    Drawn drawn = read_back();
    detail::VehiclePass pass = detail::vehicle_pass(app, wall_now(), View{app.center, app.zoom}, area);
    ASSERT_FALSE(pass.labels.empty());
    for (const detail::LabelTuple& l : pass.labels) {
        SCOPED_TRACE(l.style->label);
        ImU32 fill = im_color(l.style->color);
        ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
        for (const ImDrawVert& v : drawn.solid) {
            if (v.col == fill && std::abs(v.pos.x - l.position.x) < 45.0f &&
                std::abs(v.pos.y - l.position.y) < 15.0f) {
                lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
                hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
            }
        }
        ASSERT_LT(lo.x, hi.x) << "no badge drawn";
        EXPECT_LE(hi.x - lo.x, 60.0f + 1.0f);  // anti-aliasing fringe
        int glyphs = 0;
        for (const Glyph& g : drawn.glyphs) {
            ImVec2 c((g.lo.x + g.hi.x) * 0.5f, (g.lo.y + g.hi.y) * 0.5f);
            if (std::abs(c.x - l.position.x) >= 60.0f || std::abs(c.y - l.position.y) >= 15.0f) {
                continue;
            }
            ++glyphs;
            EXPECT_GE(g.lo.x, lo.x - 0.5f);
            EXPECT_LE(g.hi.x, hi.x + 0.5f);
            EXPECT_GE(g.lo.y, lo.y - 0.5f);
            EXPECT_LE(g.hi.y, hi.y + 0.5f);
            EXPECT_GE(contrast_ratio(rgb_of(g.col), l.style->color), kMinTextContrast);
        }
        EXPECT_GT(glyphs, 0);
    }
}

TEST(AppReadableFrame, MapBadgesWithTheTimetableKeepTheirTextInsideAndLegible) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    std::shared_ptr<const gtfs::StaticData> data = t2c_data();
    ASSERT_TRUE(data);
    App app(startup());
    app.show_picker = false;
    app.static_data = data;
    std::vector<std::string> ids;
    for (const auto& [id, route] : data->routes) {
        ids.push_back(id);
    }
    ScreenRect area{kSidePanelWidthPt, 0.0f, 1280.0f, 800.0f};
    ASSERT_LE(ids.size(), 6u * 12u);
    place_on_grid(app, ids, area);
    gui.frames(app);
    expect_badges_readable(app, area);
}

TEST(AppReadableFrame, MapBadgesFromRouteIdsKeepTheirTextInside) {
    // The archive is unavailable: the badges show the feed's 17-digit route ids, cut to their end.
    Gui gui;
    ASSERT_TRUE(gui.ok());
    App app(startup());
    app.show_picker = false;
    app.static_status = Status::failed("archive illisible");
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back("118219533168148" + std::to_string(10 + i));
    }
    ids.push_back("T2C:12");
    ScreenRect area{kSidePanelWidthPt, 0.0f, 1280.0f, 800.0f};
    place_on_grid(app, ids, area);
    gui.frames(app);
    expect_badges_readable(app, area);
}

// A tile cache whose every tile fails, so that the tile note shows.
std::unique_ptr<tiles::Tiles> failing_tiles() {
    tiles::TilesConfig config;
    config.create_texture = [](const std::string&, const tiles::Image&) { return tiles::TextureId{1}; };
    config.release_texture = [](tiles::TextureId) {};
    config.load = [](tiles::TileId, std::stop_token) { return std::optional<tiles::Image>{}; };
    return std::make_unique<tiles::Tiles>(std::move(config));
}

enum class Banner { Received, Receiving, Unstable, NoVehicle };

TEST(AppReadableFrame, OverlaysNeverMeetAtTheWindowSizesPeopleUse) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    const float sizes[][2] = {{820.0f, 520.0f}, {1000.0f, 650.0f}, {1280.0f, 800.0f}};
    for (const auto& size : sizes) {
        for (Banner banner : {Banner::Received, Banner::Receiving, Banner::Unstable, Banner::NoVehicle}) {
            SCOPED_TRACE(testing::Message()
                         << size[0] << "x" << size[1] << " banner " << static_cast<int>(banner));
            gui.size(size[0], size[1]);
            ScreenRect area{kSidePanelWidthPt, 0.0f, size[0], size[1]};
            App app(startup());
            app.show_picker = false;
            app.tiles = failing_tiles();
            gui.frames(app, 1);
            std::vector<gtfsrt::VehicleReport> reports;
            if (banner != Banner::NoVehicle) {
                gtfsrt::VehicleReport r;
                r.key = "0:v";
                r.route_id = "T2C:A";
                r.lat = 45.7797;
                r.lon = 3.0863;
                r.vehicle_id = "T2C:812";
                r.speed = 8.0f;
                r.timestamp = static_cast<std::uint64_t>(wall_now());
                reports.push_back(r);
            }
            app.tx.send(msg::Vehicles{app.generation, reports});
            gui.frames(app, 1);
            ASSERT_TRUE(app.live_status.is_ready());
            app.refresh_secs = 30;
            if (banner == Banner::Received) {
                app.last_update = MonoClock::now() - 59s;
            } else if (banner == Banner::Receiving) {
                app.last_update = MonoClock::now() - 40s;
                app.fetching = true;
            } else {
                app.last_update = MonoClock::now() - 59min;
                app.failures = banner == Banner::Unstable ? 1 : 0;
            }
            if (banner != Banner::NoVehicle) {
                app.selected_vehicle = "0:v";
            }
            // The tile workers answer on their own threads: draw until the failure has come back.
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!app.tiles->last_failed() && std::chrono::steady_clock::now() < deadline) {
                gui.frames(app, 1);
                std::this_thread::yield();
            }
            gui.frames(app, 2);
            ASSERT_TRUE(app.tiles->last_failed());

            std::vector<std::string_view> names;
            for (const OverlayRect& o : app.overlay_rects) {
                names.push_back(o.what);
            }
            for (std::string_view want : {"banner", "legend", "attribution", "tile note"}) {
                EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
            }
            std::string_view centre = banner == Banner::NoVehicle ? "note" : "card";
            EXPECT_NE(std::find(names.begin(), names.end(), centre), names.end()) << centre;
            const std::vector<OverlayRect>& rects = app.overlay_rects;
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const ScreenRect& r = rects[i].rect;
                EXPECT_TRUE(r.left >= area.left && r.right <= area.right && r.top >= area.top &&
                            r.bottom <= area.bottom)
                    << rects[i].what;
                for (std::size_t j = i + 1; j < rects.size(); ++j) {
                    EXPECT_FALSE(rects_meet(r, rects[j].rect)) << rects[i].what << " meets " << rects[j].what;
                }
            }
        }
    }
}

TEST(AppReadableFrame, BandHoldsLongerBannersWithTheInterfaceFonts) {
    // Any banner text, measured with the real fonts: the live banners and the longer timetable one.
    Gui gui;
    ASSERT_TRUE(gui.ok());
    ImGui::NewFrame();
    const std::string host = catalog::access_point_host();
    const std::string whole = attribution_text(host);
    const std::string short_text = attribution_short_text(host);
    const std::string banners[] = {
        "EN DIRECT · connexion instable, nouvel essai… (dernières positions il y a 59\u00a0min)",
        "HORAIRES THÉORIQUES · positions calculées d’après les horaires et les retards annoncés il y a "
        "8\u00a0s · retards indisponibles",
        "HORAIRES THÉORIQUES · positions calculées d’après les horaires et les retards annoncés il y a "
        "8\u00a0s · retards indisponibles · " +
            std::string(texts::kTileNote),
    };
    BandFonts fonts{text_width(kBannerTextPt), text_width(kAttributionTextPt), text_width(kTileNoteTextPt)};
    const float sizes[][2] = {{820.0f, 520.0f}, {1000.0f, 650.0f}, {1280.0f, 800.0f}};
    for (const auto& size : sizes) {
        ScreenRect area{kSidePanelWidthPt, 0.0f, size[0], size[1]};
        for (const std::string& b : banners) {
            SCOPED_TRACE(testing::Message() << size[0] << " " << b);
            BandLayout band = bottom_band(area, {b, whole, short_text, texts::kTileNote}, fonts);
            ASSERT_TRUE(band.banner && band.tile_note);
            EXPECT_LE(band.banner->width(), area.width() - 28.0f);
            const ScreenRect rects[] = {band.legend, band.attribution, *band.banner, *band.tile_note};
            for (std::size_t i = 0; i < 4; ++i) {
                for (std::size_t j = i + 1; j < 4; ++j) {
                    EXPECT_FALSE(rects_meet(rects[i], rects[j])) << i << " meets " << j;
                }
            }
        }
    }
    // The minimum window shortens the attribution; a 1000-point one has room for all of it.
    BandTexts plain{std::nullopt, whole, short_text, std::nullopt};
    EXPECT_EQ(bottom_band({340, 0, 820, 520}, plain, fonts).attribution_text, short_text);
    EXPECT_EQ(bottom_band({340, 0, 1000, 650}, plain, fonts).attribution_text, whole);
    ImGui::EndFrame();
}

}  // namespace
}  // namespace korvane::app
