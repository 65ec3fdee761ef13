// Whole frames with names in Polish, Romanian, Greek and Cyrillic: once the fonts are rebaked with the
// letters the state collected, no text of the frame is drawn with the fallback glyph.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/glyph_set.hpp"
#include "app/headless_gui.hpp"

namespace korvane::app {
namespace {

catalog::Network network(std::string id, std::string city, std::string title, std::string area) {
    catalog::Network n;
    n.id = std::move(id);
    n.city = std::move(city);
    n.title = std::move(title);
    n.area = std::move(area);
    n.keywords = n.title;
    n.vehicle_feeds = {"http://127.0.0.1:1/" + n.id + ".pb"};
    n.gtfs_url = "http://127.0.0.1:1/" + n.id + ".zip";
    return n;
}

// One network for each group of letters: Polish, Romanian, Greek and Cyrillic. The jobs send
// nothing, so the timetable and the vehicles come only from what the test hands to the app.
Startup startup() {
    Startup s;
    s.cached = std::vector<catalog::Network>{
        network("mpk", "Łódź", "Miejskie Przedsiębiorstwo Komunikacyjne", "Województwo łódzkie"),
        network("stpt", "Timișoara", "Societatea de Transport Public Timișoara", "Județul Timiș"),
        network("oasa", "Αθήνα", "Οργανισμός Αστικών Συγκοινωνιών", "Αττική"),
        network("mgt", "Москва", "Мосгортранс", "Московская область")};
    s.cache_fresh = true;
    s.env.network = "Mosgor";  // nothing matches: the first network is chosen
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [](Sender<Msg>, std::string, std::string, std::uint64_t, Repaint) {};
    s.jobs.poll = [](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t, Repaint) {
    };
    return s;
}

// Routes r1 to r4, trips t1 to t4 and stops s1 to s4 belong together by number; reports() refers
// to them by the same ids, so both functions must change together.
std::shared_ptr<const gtfs::StaticData> timetable() {
    gtfs::StaticData data;
    auto route = [&](std::string id, std::string short_name, std::string long_name, gtfs::RouteKind kind) {
        gtfs::Route r;
        r.id = id;
        r.short_name = std::move(short_name);
        r.long_name = std::move(long_name);
        r.kind = kind;
        data.routes.emplace(std::move(id), std::move(r));
    };
    route("r1", "Ł1", "Dworzec Łódź Fabryczna – Chojny", gtfs::RouteKind::Tram);
    route("r2", "Ș2", "Piața Unirii – Gara de Nord", gtfs::RouteKind::Bus);
    route("r3", "Λ3", "Σύνταγμα – Πειραιάς", gtfs::RouteKind::Bus);
    route("r4", "Ж104", "Речной вокзал – Красногвардейская", gtfs::RouteKind::Tram);
    const char* headsigns[] = {"Zdrowie – Łagiewniki", "Calea Șagului", "Γλυφάδα", "Щукинская"};
    const char* stops[] = {"Piotrkowska Centrum – Ściegiennego", "Bulevardul Eroilor de la Tisa", "Ομόνοια",
                           "Театральная площадь"};
    // The arrays run in step with the routes: i = 0 gives trip t1 on r1 towards "Zdrowie –
    // Łagiewniki" and stop s1.
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i + 1);
        data.add_trip("t" + n, "r" + n, headsigns[i], "");
        data.stop_names.emplace("s" + n, stops[i]);
    }
    return std::make_shared<const gtfs::StaticData>(std::move(data));
}

std::vector<gtfsrt::VehicleReport> reports() {
    std::vector<gtfsrt::VehicleReport> out;
    for (int i = 0; i < 4; ++i) {
        gtfsrt::VehicleReport r;
        std::string n = std::to_string(i + 1);
        r.key = "0:v:" + n;
        r.lat = 51.76 + 0.004 * i;
        r.lon = 19.45 + 0.006 * i;
        r.trip_id = "t" + n;
        r.route_id = "r" + n;
        r.stop_id = "s" + n;
        // The conditional chooses between whole strings: the labels are 141, 142, 143 and, for i =
        // 3, "Вагон 34".
        r.label = i == 3 ? "Вагон 3" + n : "14" + n;
        out.push_back(std::move(r));
    }
    return out;
}

// Finds missing letters by their place in the atlas: a drawn glyph's top left vertex carries the
// texture coordinates U0, V0 of its glyph, so a vertex with those of a fallback glyph means that
// one was drawn.
class Gui : public test::HeadlessGui {
public:
    // Runs frames of app; returns how many drawn glyphs, in the last one, were a font's fallback glyph.
    int frames(App& app, int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            app.ui(handle_);
            ImGui::Render();
        }
        // Read anew in each call, since a rebake may move the glyphs within the texture.
        std::vector<ImVec2> fallback_corners;
        for (const ImFont* f : ImGui::GetIO().Fonts->Fonts) {
            if (f->FallbackGlyph != nullptr) {
                fallback_corners.push_back(ImVec2(f->FallbackGlyph->U0, f->FallbackGlyph->V0));
            }
        }
        int hits = 0;
        const ImDrawData* draw = ImGui::GetDrawData();
        for (int l = 0; l < draw->CmdListsCount; ++l) {
            for (const ImDrawVert& v : draw->CmdLists[l]->VtxBuffer) {
                for (const ImVec2& c : fallback_corners) {
                    // Exact equality works because ImGui copies a whole glyph's coordinates into
                    // its vertices without arithmetic; the tests rely only on zero or more than
                    // zero, not on the exact count.
                    hits += v.uv.x == c.x && v.uv.y == c.y ? 1 : 0;
                }
            }
        }
        return hits;
    }

    // What the window shell does between frames when the state's letters change.
    void rebake(const App& app) {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        // Must run between frames, as ImGui locks the atlas while a frame is being built. The test
        // has asserted ok() first, which means find_fonts() already succeeded once.
        ASSERT_TRUE(build_fonts(atlas, *find_fonts(), 1.0f, app.data_glyphs.points()).has_value());
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    }

private:
    ShellHandle handle_;
};

TEST(AppGlyphsFrame, NamesInOtherAlphabetsDrawWithoutFallbackGlyphs) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    App app(startup());
    ASSERT_EQ(app.network, "mpk");
    ASSERT_TRUE(app.show_picker);
    // The cached catalog's letters are known from the start.
    EXPECT_NE(app.data_glyphs.version(), 0u);

    // The city picker: cities, network names, areas, letter headings.
    EXPECT_GT(gui.frames(app, 3), 0) << "fonts without the letters must show fallback glyphs";
    gui.rebake(app);
    EXPECT_EQ(gui.frames(app, 3), 0) << "the city picker";
    // These letters all occur in the catalog's own names, so no rebake is needed before drawing
    // them.
    app.search = "Мос";
    EXPECT_EQ(gui.frames(app, 2), 0) << "typed text";

    // The network card, lines list, map badges and vehicle card once the timetable and a poll came.
    app.show_picker = false;
    app.search.clear();
    std::uint64_t before = app.data_glyphs.version();
    app.handle(msg::Static{app.generation, timetable()}, MonoClock::now(), 0.0);
    app.fetching = true;
    app.handle(msg::Vehicles{app.generation, reports()}, MonoClock::now(), 0.0);
    ASSERT_EQ(app.vehicles.size(), 4u);
    // The catalog's names lack some letters of the timetable, such as Щ, so the collected set has
    // to grow.
    EXPECT_NE(app.data_glyphs.version(), before);
    // Checked with the old bake so that the zero after rebaking proves something: texts with the
    // new letters are in the frame.
    EXPECT_GT(gui.frames(app, 3), 0);
    gui.rebake(app);
    EXPECT_EQ(gui.frames(app, 3), 0) << "lines list and map";
    for (const char* key : {"0:v:1", "0:v:2", "0:v:3", "0:v:4"}) {
        SCOPED_TRACE(key);
        app.selected_vehicle = key;
        EXPECT_EQ(gui.frames(app, 3), 0) << "vehicle card";
        // Without a drawn card, a count of zero would prove nothing about its texts.
        ASSERT_TRUE(app.card_rect.has_value());
    }
    for (double zoom : {11.0, 13.5, 16.0}) {
        SCOPED_TRACE(zoom);
        app.zoom = zoom;
        // The middle of the four reports: latitudes 51.76 to 51.772 average 51.766 and longitudes
        // 19.45 to 19.468 average 19.459, so zooming in closes in on the group.
        app.center = geo::project_lat_lon(51.766, 19.459);
        EXPECT_EQ(gui.frames(app, 2), 0) << "map badges";
    }
}

}  // namespace
}  // namespace korvane::app
