// Networks shown from their timetable: the catalog's second list, selection, polling, the texts that say
// the positions are theoretical, and the hollow markers' colours.
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/map_model.hpp"
#include "app/panels_model.hpp"
#include "schedule/reports.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// A network with a vehicle feed, which is what sets it apart from the ones made by timetable().
// The URLs are built from n.id because the parameter id has been moved from by then.
catalog::Network live(std::string id, std::string title) {
    catalog::Network n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.vehicle_feeds = {"http://127.0.0.1:1/" + n.id + ".pb"};
    n.gtfs_url = "http://127.0.0.1:1/" + n.id + ".zip";
    n.city = "Ville " + n.id;
    return n;
}

// A network without a vehicle feed, so positions have to come from its GTFS archive. With delays
// set it also names a trip-update feed. The tests rely on that difference: after selection,
// delay_status is loading with the feed and idle without it.
catalog::Network timetable(std::string id, std::string title, bool delays) {
    catalog::Network n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.gtfs_url = "http://127.0.0.1:1/" + n.id + ".zip";
    if (delays) {
        n.trip_update_feeds = {"http://127.0.0.1:1/" + n.id + "-tu.pb"};
    }
    n.city = "Ville " + n.id;
    return n;
}

// What the recorder jobs of startup() were asked to do. The lambdas share it through a shared_ptr,
// so the test can still read it after the Startup has been moved into the App.
struct Calls {
    std::vector<std::string> statics;
    std::vector<std::string> schedule_loads;
    std::vector<std::vector<std::string>> polls;
    std::vector<std::vector<std::string>> schedule_polls;
    // Overwritten at each schedule poll, so it holds the clock of the latest one.
    ScheduleClock clock;
};

// Builds a Startup whose jobs note their arguments and send nothing back. No thread or network is
// involved: a test plays the answers itself by passing messages to app.handle().
Startup startup(std::shared_ptr<Calls> c, std::vector<catalog::Network> networks,
                std::vector<catalog::Network> timetables) {
    Startup s;
    s.cached = std::move(networks);
    s.cached_timetables = std::move(timetables);
    s.cache_fresh = true;
    s.now = MonoTime{} + 1000h;
    // This is 08:30 in Paris, twenty minutes after the schedule_time below. The gap lets a test
    // tell the chosen timetable time from the real time of the start.
    s.now_wall = 1710228600.0;
    s.env.schedule_time = "2024-03-12T08:10:00";
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [c](Sender<Msg>, std::string id, std::string, std::uint64_t, Repaint) {
        c->statics.push_back(id);
    };
    s.jobs.schedule_load = [c](Sender<Msg>, std::string id, std::string, std::uint64_t, Repaint) {
        c->schedule_loads.push_back(id);
    };
    s.jobs.poll = [c](Sender<Msg>, std::string, std::vector<std::string> feeds, PollBasis, std::uint64_t,
                      Repaint) { c->polls.push_back(std::move(feeds)); };
    s.jobs.schedule_poll = [c](Sender<Msg>, std::shared_ptr<const schedule::Timetable>,
                               std::vector<std::string> feeds, ScheduleClock clock, PollBasis, std::uint64_t,
                               Repaint) {
        c->schedule_polls.push_back(std::move(feeds));
        c->clock = clock;
    };
    return s;
}

// Two trips and a frequency line in Paris, running at 08:10 on 2024-03-12.
std::shared_ptr<const schedule::Timetable> small_timetable() {
    schedule::Tables t;
    t.timezone = "Europe/Paris";
    t.stops = {{"A", 45.0, 3.0}, {"C", 45.01, 3.0}};
    t.trips = {{"T1", "R1", "ALL", "", 0}, {"F", "R1", "ALL", "", 1}};
    // At 08:10 T1 is halfway through its run from 08:00 to 08:20. F takes 30 minutes and is
    // repeated every 600 s from 07:00, so its departures of 07:50 and 08:00 are also under way.
    // The list of running trips is therefore not empty, which the pop_back() in the selection test
    // needs.
    t.stop_times = {{"T1", "A", 1, 8 * 3600, 8 * 3600, {}},
                    {"T1", "C", 2, 8 * 3600 + 1200, 8 * 3600 + 1200, {}},
                    {"F", "C", 1, 7 * 3600, 7 * 3600, {}},
                    {"F", "A", 2, 7 * 3600 + 1800, 7 * 3600 + 1800, {}}};
    // All seven weekdays of 2024, so the service runs on 12 March.
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    t.frequencies = {{"F", 7 * 3600, 9 * 3600, 600}};
    return std::make_shared<const schedule::Timetable>(schedule::Timetable::build(t));
}

// The choice made when nothing is stored. A KVN_NETWORK text is looked for in the live titles,
// then in the timetable titles, ignoring case. Without a match the built-in preference for TBM
// applies, and it wins even from the second list while live networks exist.
TEST(AppTimetable, DefaultChoiceAndKvnNetworkSearchBothListsLiveFirst) {
    const std::vector<catalog::Network> lives = {live("a", "Réseau Alpha"), live("b", "Réseau Beta")};
    const std::vector<catalog::Network> timetables = {timetable("t", "Réseau TBM horaires", false),
                                                      timetable("g", "Réseau Gamma", true)};
    struct Case {
        std::vector<catalog::Network> live;
        std::optional<std::string> kvn;
        std::string want;
    };
    const Case cases[] = {
        {lives, std::nullopt, "t"},    // TBM is only among the timetables
        {lives, "beta", "b"},          // KVN_NETWORK in the live list
        {lives, "gamma", "g"},         // ... and in the timetable list
        {lives, "réseau", "a"},        // both match: live first
        {{}, std::nullopt, "t"},       // no live network at all
        {{}, "nothing matches", "t"},  // falls back on the rules that follow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kvn.value_or("(unset)"));
        EXPECT_EQ(default_network_id(c.live, timetables, c.kvn), c.want);
    }
    // With neither a wanted text nor a TBM title, the first live network is taken; with two empty
    // lists there is no id at all.
    EXPECT_EQ(default_network_id(lives, {}, std::nullopt), "a");
    EXPECT_FALSE(default_network_id({}, {}, std::nullopt));
}

// Follows one timetable network through its life: selection, reading of the archive, first poll, a
// poll whose delays fail, then the return to a live network.
TEST(AppTimetable, SelectionLoadsTheTimetableAndPollsOnlyOnceItIsRead) {
    auto calls = std::make_shared<Calls>();
    std::vector<catalog::Network> timetables = {timetable("tt", "Réseau Horaire", true)};
    App app(startup(calls, {live("a", "Réseau Alpha")}, timetables));
    // The same instant as Startup::now, so the times below count from the start of the app.
    MonoTime t0 = MonoTime{} + 1000h;
    ASSERT_EQ(app.network, "a");
    EXPECT_FALSE(app.timetable_positions);
    app.select_network("tt", t0);
    EXPECT_TRUE(app.timetable_positions);
    // Only the live network chosen at the start went through static_load; selecting "tt" starts
    // schedule_load instead.
    EXPECT_EQ(calls->statics, std::vector<std::string>{"a"});
    EXPECT_EQ(calls->schedule_loads, std::vector<std::string>{"tt"});
    EXPECT_TRUE(app.delay_status.is_loading());
    EXPECT_EQ(app.selected_network()->id, "tt");
    // No poll before the timetable is read.
    app.poll_if_due(t0 + 1s);
    EXPECT_TRUE(calls->schedule_polls.empty());
    // The message carries the generation read after the selection, so it belongs to the network
    // now shown. It is what makes the poll on the next line possible.
    app.handle(msg::Schedule{app.generation, small_timetable()}, t0 + 2s, 1710227400.0);
    app.poll_if_due(t0 + 2s);
    ASSERT_EQ(calls->schedule_polls.size(), 1u);
    EXPECT_EQ(calls->schedule_polls[0], timetables[0].trip_update_feeds);
    EXPECT_TRUE(calls->polls.empty());  // never the live poll
    ASSERT_TRUE(calls->clock.start);
    // The date and the seconds since midnight come from schedule_time: 8 * 3600 + 600 is 08:10.
    EXPECT_EQ(*calls->clock.start, (schedule::LocalTime{20240312, 8 * 3600 + 600}));
    // The wall time given at startup, not the one passed to handle(), which is 1200 s earlier.
    // Together the two fields pair a timetable time with a real one.
    EXPECT_EQ(calls->clock.real_start, 1710228600.0);

    // The first poll shows exactly the trips running; a trip that ended goes at once.
    auto running = schedule::reports_at(*app.schedule, {20240312, 8 * 3600 + 600}, 1710227400);
    // Sent along with the vehicles to say how the trip updates fared: delays_polled without an
    // error makes delay_status ready and sets last_delays.
    msg::SchedulePoll info;
    info.delays_polled = true;
    app.handle(msg::Vehicles{app.generation, running, info}, t0 + 3s, 1710227400.0);
    EXPECT_EQ(app.vehicles.size(), running.size());
    EXPECT_TRUE(app.live_status.is_ready());
    EXPECT_TRUE(app.delay_status.is_ready());
    ASSERT_TRUE(app.last_delays);
    // One trip fewer in the next answer, five seconds later. The count must drop with that very
    // message, without a period during which a missing vehicle is still kept.
    running.pop_back();
    // A failed delay feed does not hold back the positions: the shorter list is still applied and
    // only delay_status turns to failed.
    info.delay_error = Err{"flux illisible : x", own_code(OwnErr::FeedUnreadable)};
    app.handle(msg::Vehicles{app.generation, running, info}, t0 + 8s, 1710227405.0);
    EXPECT_EQ(app.vehicles.size(), running.size());
    EXPECT_TRUE(app.delay_status.is_failed());
    EXPECT_EQ(app.delay_status.code, own_code(OwnErr::FeedUnreadable));

    // Back to a live network: everything of the timetable goes.
    app.select_network("a", t0 + 10s);
    EXPECT_FALSE(app.timetable_positions);
    EXPECT_FALSE(app.schedule);
    EXPECT_TRUE(app.delay_status.is_idle());
}

// The stored id is looked up among the timetables too. Without the store the app would start on
// "a", as the selection test shows, so "tt" can only come from the settings.
TEST(AppTimetable, RestoredTimetableNetworkIsSelectedAgain) {
    auto calls = std::make_shared<Calls>();
    // Startup keeps a plain pointer to the store, so it is declared before the App and destroyed
    // after it.
    Settings store;
    store.set_string("network", "tt");
    Startup s = startup(calls, {live("a", "Réseau Alpha")}, {timetable("tt", "Réseau Horaire", false)});
    s.store = &store;
    App app(std::move(s));
    EXPECT_EQ(app.network, "tt");
    EXPECT_TRUE(app.timetable_positions);
    EXPECT_TRUE(app.delay_status.is_idle());  // no trip-update feed
    EXPECT_EQ(calls->schedule_loads, std::vector<std::string>{"tt"});
}

// A failed poll of the trip updates keeps the status row's and the banner's words and names its
// reason in French, as the vehicle feeds' failures are named, with the library's text below it.
TEST(AppTimetable, DelayFailureIsNamedInFrench) {
    struct Case {
        std::string_view name;
        Err err;
        std::string tooltip;
    };
    // The first line of the tooltip is chosen by the error's code and the second is its text
    // unchanged. The refused case proves it: its text mentions HTTP 503, yet the curl code gives
    // "connexion refusée".
    const Case cases[] = {
        {"time-out",
         {"Timeout was reached", curl_code(CURLE_OPERATION_TIMEDOUT)},
         "délai d’attente dépassé\nTimeout was reached"},
        {"refused",
         {"Couldn't connect to server ; HTTP 503", curl_code(CURLE_COULDNT_CONNECT)},
         "connexion refusée\nCouldn't connect to server ; HTTP 503"},
        {"error status", {"HTTP 503", http_code(503)}, "erreur HTTP 503\nHTTP 503"},
        {"undecodable",
         {"flux illisible : champ tronqué", own_code(OwnErr::FeedUnreadable)},
         "flux illisible\nflux illisible : champ tronqué"},
    };
    const MonoTime t0 = MonoTime{} + 1000h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each case, so that no status is left over from the one before.
        auto calls = std::make_shared<Calls>();
        App app(startup(calls, {live("a", "Réseau Alpha")}, {timetable("tt", "Réseau Horaire", true)}));
        app.select_network("tt", t0);
        app.handle(msg::Schedule{app.generation, small_timetable()}, t0 + 1s, 1710227400.0);
        msg::SchedulePoll info;
        info.delays_polled = true;
        info.delay_error = c.err;
        // An empty list is enough here, since only the delay status is under test.
        app.handle(msg::Vehicles{app.generation, std::vector<gtfsrt::VehicleReport>{}, info}, t0 + 2s,
                   1710227400.0);
        ASSERT_TRUE(app.delay_status.is_failed());
        // The count of 2 is passed by hand and is not the app's own. Without an age for the
        // delays, the row leaves out the "retards reçus" part.
        const StatusRow row =
            schedule_status_row(Status::ready(), app.live_status, app.delay_status, 2, std::nullopt);
        EXPECT_EQ(row.text, "Horaires théoriques · 2 véhicules · retards indisponibles");
        EXPECT_EQ(row.tooltip, c.tooltip);
        EXPECT_EQ(schedule_banner_text({false, 0, app.delay_status.is_failed()}),
                  "HORAIRES THÉORIQUES · positions calculées d’après les horaires · retards indisponibles");
    }
}

// Checks the wording for each state directly, without an App.
TEST(AppTimetable, StatusBannerAndNotesSayThePositionsAreTheoretical) {
    Status ready = Status::ready();
    EXPECT_EQ(schedule_status_row(ready, ready, Status::idle(), 1, std::nullopt).text,
              "Horaires théoriques · 1 véhicule");
    // The age in seconds goes through the same shortening as elsewhere: 8 stays in seconds, and 70
    // below becomes 1 min, rounded down.
    EXPECT_EQ(schedule_status_row(ready, ready, ready, 12, 8).text,
              "Horaires théoriques · 12 véhicules · retards reçus il y a 8\u00a0s");
    // Delays received earlier and a failure since then are both shown, because the old delays
    // still have an age.
    EXPECT_EQ(schedule_status_row(ready, ready, Status::failed("x"), 3, 70).text,
              "Horaires théoriques · 3 véhicules · retards reçus il y a 1\u00a0min · retards indisponibles");
    EXPECT_EQ(schedule_status_row(ready, Status::loading(), Status::idle(), 0, std::nullopt).text,
              "Lecture des horaires…");
    EXPECT_EQ(schedule_status_row(ready, Status::failed("archive sans stop_times.txt"), Status::idle(), 0,
                                  std::nullopt)
                  .text,
              "Horaires illisibles\u00a0: archive sans stop_times.txt");

    EXPECT_EQ(schedule_banner_text({}), "HORAIRES THÉORIQUES · positions calculées d’après les horaires");
    EXPECT_EQ(schedule_banner_text({true, 8, false}),
              "HORAIRES THÉORIQUES · positions calculées d’après les horaires et les retards annoncés il y a "
              "8\u00a0s");
    EXPECT_EQ(schedule_banner_text({false, 0, true}),
              "HORAIRES THÉORIQUES · positions calculées d’après les horaires · retards indisponibles");

    // The first flag decides alone and gives the note about uncovered dates. Otherwise the note
    // about no planned trip needs both other flags; with just one of them there is no note.
    EXPECT_EQ(schedule_note_text(true, true, false), "Les horaires publiés ne couvrent pas aujourd’hui");
    EXPECT_EQ(schedule_note_text(false, true, true), "Aucun trajet n’est prévu en ce moment sur ce réseau.");
    EXPECT_FALSE(schedule_note_text(false, true, false));
    EXPECT_FALSE(schedule_note_text(false, false, true));

    EXPECT_EQ(timetable_kind_text(timetable("x", "X", true)),
              "Positions d’après les horaires et les retards annoncés");
    EXPECT_EQ(timetable_kind_text(timetable("x", "X", false)), "Positions d’après les horaires seulement");
}

// Under 60 s either way counts as on time, so 59 does not round up to a minute. From there the
// size is rounded to the nearest minute, halves away from zero: 89 gives 1, 90 gives 2, -150 gives
// 3 early.
TEST(AppTimetable, DelaysInWordsRoundToTheMinute) {
    struct Case {
        std::int32_t secs;
        const char* want;
    };
    // INT32_MIN has no positive counterpart in 32 bits, so its size must be taken in a wider type:
    // 2147483648 s is 35791394 min and 8 s.
    const Case cases[] = {{0, "à l’heure"},
                          {59, "à l’heure"},
                          {-59, "à l’heure"},
                          {60, "retard 1\u00a0min"},
                          {89, "retard 1\u00a0min"},
                          {90, "retard 2\u00a0min"},
                          {180, "retard 3\u00a0min"},
                          {-60, "en avance 1\u00a0min"},
                          {-150, "en avance 3\u00a0min"},
                          {INT32_MIN, "en avance 35791394\u00a0min"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(delay_text(c.secs), c.want);
    }
}

// Speed and timestamp are filled in on purpose: a timetable card must not show them as if they
// were measured, so just the stop and the theoretical position remain.
TEST(AppTimetable, CardSaysTheoreticalAndLeavesOutWhatTheTimetableDoesNotKnow) {
    CardSnapshot s;
    s.timetable = true;
    s.report.speed = 8.0f;
    s.report.timestamp = 1710227400;
    s.stop_name = "Jaude";
    CardContent c = card_content(s, 1710227400.0);
    ASSERT_EQ(c.rows.size(), 2u);
    EXPECT_EQ(c.rows[0].value, "Jaude");
    EXPECT_EQ(c.rows[1], (CardRow{"Position théorique", "d’après les horaires"}));
    // The delay replaces "d’après les horaires" in the same row: 185 s rounds to 3 min.
    s.report.delay_secs = 185;
    EXPECT_EQ(card_content(s, 1710227400.0).rows[1], (CardRow{"Position théorique", "retard 3\u00a0min"}));
}

// A hollow marker has a white inside, so its text takes the line's colour only if that reaches a
// contrast of 3 on white; otherwise a fixed dark grey is used.
TEST(AppTimetable, HollowMarkerTextKeepsThreeToOneOnWhite) {
    struct Case {
        Rgba line;
        bool dark;
    };
    const Case cases[] = {
        {{255, 255, 0, 255}, true},    // yellow: 1.07
        {{0, 200, 83, 255}, true},     // a light green: 2.2
        {{0, 166, 81, 255}, false},    // a darker green: 3.2
        {{26, 115, 232, 255}, false},  // accent blue: 4.5
        {{0, 0, 0, 255}, false},      {{255, 255, 255, 255}, true},
    };
    for (const Case& c : cases) {
        // Cast to int so that the trace prints a number and not a character.
        SCOPED_TRACE(static_cast<int>(c.line.g));
        Rgba got = hollow_text_colour(c.line);
        // Checked in both directions: black is readable already and must stay pure black, not
        // become the dark grey.
        EXPECT_EQ(got == (Rgba{32, 33, 36, 255}), c.dark);
        if (!c.dark) {
            EXPECT_EQ(got, c.line);
            EXPECT_GE(contrast_ratio(Rgb{got.r, got.g, got.b}, Rgb{255, 255, 255}), 3.0);
        }
    }
}

}  // namespace
}  // namespace korvane::app
