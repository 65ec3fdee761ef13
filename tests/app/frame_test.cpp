// Tests of whole frames without a window: an ImGui context with an in-memory font atlas runs App::ui
// and builds its draw lists, nothing is rendered.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/headless_gui.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// The shared headless context, with one frame at a time.
class Gui : public test::HeadlessGui {
public:
    // Runs one frame of app and returns the number of vertices it drew.
    int frame(App& app, const ShellHandle& handle) {
        ImGui::NewFrame();
        app.ui(handle);
        ImGui::Render();
        return ImGui::GetDrawData()->TotalVtxCount;
    }
};

// The feed address follows from the id, so "tbm" gives a path ending in tbm.pb; the stub jobs
// below never request it.
catalog::Network network(std::string id, std::string title) {
    catalog::Network n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.city = "Bordeaux";
    n.area = "Bordeaux Métropole";
    n.vehicle_feeds = {"http://127.0.0.1:1/" + n.id + ".pb"};
    return n;
}

// One entry per started poll, in order, holding the generation it was started with, so a test can
// check both how many polls started and for which generation.
struct Polls {
    std::vector<std::uint64_t> generations;
};

// The jobs here never send a message, so results reach the app only when a test sends them itself;
// passing nullopt as cached starts without a catalog.
Startup startup(const std::shared_ptr<Polls>& polls, std::optional<std::vector<catalog::Network>> cached) {
    Startup s;
    s.cached = std::move(cached);
    s.cache_fresh = true;
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [](Sender<Msg>, std::string, std::string, std::uint64_t, Repaint) {};
    s.jobs.poll = [polls](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t g,
                          Repaint) { polls->generations.push_back(g); };
    return s;
}

TEST(AppFrame, FramesDrainMessagesStartPollsAndAskForTheFallbackRepaint) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    auto polls = std::make_shared<Polls>();
    App app(startup(polls, std::vector<catalog::Network>{network("tbm", "Réseau TBM")}));
    ShellHandle handle;

    // Taken before the frame, so the time the frame itself needs counts towards the 600 ms limit
    // below.
    auto before = ShellHandle::Clock::now();
    EXPECT_GT(gui.frame(app, handle), 0);
    // The first poll of the selection starts in the first frame, and only one runs at a time.
    ASSERT_EQ(polls->generations.size(), 1u);
    EXPECT_EQ(polls->generations[0], app.generation);
    EXPECT_TRUE(app.fetching);
    auto asked = handle.take();
    ASSERT_TRUE(asked.repaint_at.has_value());
    EXPECT_LE(*asked.repaint_at - before, std::chrono::milliseconds(600));
    EXPECT_FALSE(asked.close);

    // A poll result sent from a job is applied by the next frame.
    std::vector<gtfsrt::VehicleReport> reports(3);
    // Each report needs its own key, since vehicles are stored by key: 0:v:0, 0:v:1 and 0:v:2 give
    // the three entries expected below.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        reports[i].key = "0:v:" + std::to_string(i);
        reports[i].lat = 44.84 + 0.001 * static_cast<double>(i);
        reports[i].lon = -0.58;
        reports[i].route_id = "TBM:Line:" + std::to_string(i);
    }
    app.tx.send(msg::Vehicles{app.generation, reports});
    gui.frame(app, handle);
    EXPECT_EQ(app.vehicles.size(), 3u);
    EXPECT_TRUE(app.live_status.is_ready());
    EXPECT_FALSE(app.fetching);
    // The result ended the running poll, yet the next one does not start in the same frame.
    EXPECT_EQ(polls->generations.size(), 1u);
    for (int i = 0; i < 5; ++i) {
        gui.frame(app, handle);
    }
    EXPECT_FALSE(handle.take().close);
}

TEST(AppFrame, FramesWithoutACatalogOrWithFailuresDrawAndKeepGoing) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    auto polls = std::make_shared<Polls>();
    App app(startup(polls, std::nullopt));
    ShellHandle handle;
    gui.frame(app, handle);
    EXPECT_TRUE(polls->generations.empty());
    app.tx.send(msg::Networks{Err{std::string(200, 'x')}});
    gui.frame(app, handle);
    EXPECT_TRUE(app.catalog_status.is_failed());
    // With nothing selected so far, a catalog that arrives after the failure also makes the
    // selection.
    app.tx.send(msg::Networks{std::vector<catalog::Network>{network("a", "Réseau A")}});
    gui.frame(app, handle);
    ASSERT_EQ(app.network, "a");
    // Both failures wait together and carry the current generation, so a single frame has to apply
    // the two.
    app.tx.send(msg::Vehicles{app.generation, Err{"délai dépassé"}});
    app.tx.send(msg::Static{app.generation, Err{"archive illisible"}});
    gui.frame(app, handle);
    EXPECT_TRUE(app.live_status.is_failed());
    EXPECT_TRUE(app.static_status.is_failed());
    EXPECT_GT(gui.frame(app, handle), 0);
}

TEST(AppFrame, CaptureModeAsksForTheImageThenCloses) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    auto polls = std::make_shared<Polls>();
    Startup s = startup(polls, std::vector<catalog::Network>{network("tbm", "Réseau TBM")});
    // Setting a path is what turns capture mode on; the callback gets an empty image below, so no
    // file is expected.
    s.screenshot_path = "never-written.png";
    App app(std::move(s));
    ShellHandle handle;
    gui.frame(app, handle);
    app.tx.send(msg::Vehicles{app.generation, std::vector<gtfsrt::VehicleReport>{}});
    std::vector<ScreenshotCallback> shots;
    // The limit ends the test if no request ever comes; 200 frames leave room for the 120 that
    // must pass first.
    for (int i = 0; i < 200 && shots.empty(); ++i) {
        gui.frame(app, handle);
        auto asked = handle.take();
        EXPECT_TRUE(asked.repaint);  // capture mode never idles
        shots = std::move(asked.screenshots);
    }
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_GE(app.screenshot->frames, 120u);
    testing::internal::CaptureStderr();
    // Called as the shell would, but with a 0 x 0 image and no pixels, which takes the error path
    // instead of writing.
    shots[0](0, 0, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture impossible : image vide\n");
    // A failed capture must still lead to closing, or an unattended run would never end.
    gui.frame(app, handle);
    EXPECT_TRUE(handle.take().close);
}

}  // namespace
}  // namespace korvane::app
