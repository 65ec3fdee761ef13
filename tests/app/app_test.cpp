// Tests of the application state without a window: messages, generations, selection, polling with
// back-off, the vehicle table, settings and the debug summary.
#include "app/app.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/temp_dir.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// Builds a catalogue entry whose feed and archive URLs contain the id, so a recorded job call
// shows which network it was started for. The id is moved into the entry first; the lines after it
// must read n.id, because the parameter has been moved from by then.
catalog::Network net(std::string id, std::string title, bool with_gtfs = true) {
    catalog::Network n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.vehicle_feeds = {"http://127.0.0.1:1/" + n.id + ".pb"};
    // Without this branch gtfs_url keeps its default value, which stands for a network that
    // publishes no timetable archive.
    if (with_gtfs) {
        n.gtfs_url = "http://127.0.0.1:1/" + n.id + ".zip";
    }
    n.city = "Ville " + n.id;
    return n;
}

// What the fake jobs were asked to do, in call order. Tests read the sizes to see whether a job
// started and the last entry to see for whom.
struct Calls {
    int catalog = 0;
    int cancelled_downloads = 0;
    std::vector<std::pair<std::string, std::uint64_t>> statics;  // network id, generation
    std::vector<std::pair<std::vector<std::string>, std::uint64_t>> polls;
};

// Supplies an App with jobs that record their call and return. They send no message back, so a
// test plays the answer itself through handle() or the channel, with the generation it wants. The
// fixture must outlive the App when use_store is set, since startup() then hands out a pointer to
// store.
struct Fixture {
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    // A fixed instant rather than the real clock, so that due times such as t0 + 7s can be
    // compared exactly.
    MonoTime t0 = MonoTime{} + 1000h;
    Settings store;
    bool use_store = false;

    // A value of std::nullopt for cached means no catalogue on disk; fresh tells whether a cached
    // one may be used without asking for a new one. Set use_store and fill store before calling
    // this.
    Startup startup(std::optional<std::vector<catalog::Network>> cached, bool fresh = true) {
        Startup s;
        s.cached = std::move(cached);
        s.cache_fresh = fresh;
        s.now = t0;
        // A null store makes the App start with no saved settings, which is what most tests want:
        // the default network and the default period.
        s.store = use_store ? &store : nullptr;
        // The lambdas capture a copy of the shared pointer, not the fixture, so the counters stay
        // alive for as long as the App holds its jobs.
        auto c = calls;
        s.jobs.catalog = [c](Sender<Msg>, Repaint) { ++c->catalog; };
        s.jobs.cancel_download = [c] { ++c->cancelled_downloads; };
        // Keeps the archive name and the generation; the URL, the sender and the repaint hook are
        // dropped, so the load stays pending until the test sends msg::Static.
        s.jobs.static_load = [c](Sender<Msg>, std::string id, std::string, std::uint64_t g, Repaint) {
            c->statics.emplace_back(id, g);
        };
        // Records the feeds as well as the generation: for networks that share an id, the feeds
        // are what tells one poll from another.
        s.jobs.poll = [c](Sender<Msg>, std::string, std::vector<std::string> feeds, PollBasis,
                          std::uint64_t g, Repaint) { c->polls.emplace_back(std::move(feeds), g); };
        return s;
    }
};

// A report on route R1 at a fixed place. With no timestamp it is exempt from the age limit, so
// tests about other rules need not match it to their clock.
gtfsrt::VehicleReport report(std::string key, std::optional<std::uint64_t> ts = std::nullopt) {
    gtfsrt::VehicleReport r;
    r.key = std::move(key);
    r.lat = 44.84;
    r.lon = -0.58;
    r.timestamp = ts;
    r.route_id = "R1";
    return r;
}

std::vector<gtfsrt::VehicleReport> reports(std::initializer_list<const char*> keys) {
    std::vector<gtfsrt::VehicleReport> out;
    for (const char* k : keys) {
        out.push_back(report(k));
    }
    return out;
}

// The expected default, "tbm", sits in the middle on purpose: a choice that just took the first or
// the last entry would give "a" or "tam" and fail.
const std::vector<catalog::Network> kNetworks = {net("a", "Réseau Alpha"), net("tbm", "Réseau TBM"),
                                                 net("tam", "Réseau TaM")};

TEST(AppStartup, FreshCacheSelectsTheDefaultAndStartsLoadingAtOnce) {
    Fixture f;
    App app(f.startup(kNetworks, true));
    EXPECT_EQ(f.calls->catalog, 0);
    EXPECT_TRUE(app.catalog_status.is_ready());
    ASSERT_TRUE(app.network.has_value());
    EXPECT_EQ(*app.network, "tbm");
    // The counter starts at 0 and each selection raises it by one, so the selection made in the
    // constructor gives 1. Jobs carry this number and their answers are matched against it.
    EXPECT_EQ(app.generation, 1u);
    ASSERT_EQ(f.calls->statics.size(), 1u);
    EXPECT_EQ(f.calls->statics[0], std::make_pair(std::string("tbm"), std::uint64_t{1}));
    EXPECT_TRUE(app.static_status.is_loading());
    EXPECT_TRUE(app.live_status.is_loading());
    // The picker opens because no network was restored from settings;
    // RestoredNetworkAndRefreshPeriod checks the opposite case.
    EXPECT_TRUE(app.show_picker);
    // The first poll starts in the first frame.
    app.poll_if_due(f.t0);
    ASSERT_EQ(f.calls->polls.size(), 1u);
    EXPECT_EQ(f.calls->polls[0].first, kNetworks[1].vehicle_feeds);
    EXPECT_EQ(f.calls->polls[0].second, 1u);
    EXPECT_TRUE(app.fetching);
    // The first poll has not been answered, so a second must not start even 100 s later: fetching
    // blocks it, whatever the due time says.
    app.poll_if_due(f.t0 + 100s);
    EXPECT_EQ(f.calls->polls.size(), 1u);
}

// Each selection cuts short the archive download of the previous one, and the progress of the current
// one replaces the loading note until the timetable arrives; progress of an abandoned one is dropped.
TEST(AppStartup, SelectionCancelsTheDownloadAndShowsItsProgress) {
    Fixture f;
    App app(f.startup(kNetworks, true));
    ASSERT_EQ(app.generation, 1u);
    // The selection made in the constructor already counts as one cancel, although nothing was
    // being downloaded. That is why the next selection brings the count to 2.
    EXPECT_EQ(f.calls->cancelled_downloads, 1);
    // 34'000 of 100'000 bytes gives 34 %. With a known total the note shows a percentage.
    app.handle(msg::Progress{1, {34'000, 100'000}}, f.t0, 0.0);
    EXPECT_EQ(static_note(app.static_status, nullptr, app.download_progress),
              "Téléchargement des horaires… 34\u00a0%");

    app.select_network("a", f.t0);
    // Selecting "a" raises the generation to 2 and clears the progress, so the note falls back to
    // the general loading text.
    EXPECT_EQ(f.calls->cancelled_downloads, 2);
    EXPECT_EQ(static_note(app.static_status, nullptr, app.download_progress),
              "Chargement des noms et couleurs des lignes…");
    app.handle(msg::Progress{1, {90'000, 100'000}}, f.t0, 0.0);  // the abandoned download
    EXPECT_FALSE(app.download_progress);
    // The server gave no total size, so no percentage can be computed and the note shows the
    // amount received: 12'000'000 bytes is 12 Mo.
    app.handle(msg::Progress{2, {12'000'000, std::nullopt}}, f.t0, 0.0);
    EXPECT_EQ(static_note(app.static_status, nullptr, app.download_progress),
              "Téléchargement des horaires… 12\u00a0Mo");
    // The arriving timetable ends the download: progress is cleared and a ready status has no note
    // at all.
    app.handle(msg::Static{2, std::make_shared<const gtfs::StaticData>()}, f.t0, 0.0);
    EXPECT_FALSE(app.download_progress);
    EXPECT_EQ(static_note(app.static_status, nullptr, app.download_progress), std::nullopt);
}

TEST(AppStartup, CatalogJobWhenTheCacheIsMissingOrStale) {
    {
        Fixture f;
        App app(f.startup(std::nullopt));
        EXPECT_EQ(f.calls->catalog, 1);
        EXPECT_TRUE(app.catalog_status.is_loading());
        EXPECT_FALSE(app.network.has_value());
    }
    {
        // A stale list is still used at once, so the App is ready with three networks while the
        // catalogue job runs to replace it.
        Fixture f;
        App app(f.startup(kNetworks, false));
        EXPECT_EQ(f.calls->catalog, 1);
        EXPECT_TRUE(app.catalog_status.is_ready());
        EXPECT_EQ(app.networks.size(), 3u);
    }
}

// Settings make a round trip: the stored id beats the TBM default, the stored period beats 5 s,
// and save() writes both back under the same keys.
TEST(AppStartup, RestoredNetworkAndRefreshPeriod) {
    Fixture f;
    f.use_store = true;
    f.store.set_string("network", "a");
    f.store.set_uint("refresh_secs", 30);
    App app(f.startup(kNetworks));
    EXPECT_EQ(app.network, "a");
    EXPECT_EQ(app.refresh_secs, 30u);
    EXPECT_FALSE(app.show_picker);
    ASSERT_EQ(f.calls->statics.size(), 1u);
    EXPECT_EQ(f.calls->statics[0].first, "a");

    // Saving into a second, empty Settings proves that the values come from the App and are not
    // left over from the store it read.
    Settings out;
    app.save(out);
    EXPECT_EQ(out.get_string("network"), "a");
    EXPECT_EQ(out.get_uint("refresh_secs"), 30u);
}

TEST(AppStartup, RefreshPeriodValidation) {
    struct Case {
        std::optional<std::uint64_t> stored;
        std::uint64_t want;
    };
    // 5, 10 and 30 are the accepted periods. Others are not rounded to the nearest one but
    // replaced by 5: 15 gives 5, and so do 0, 60 and a missing value.
    const Case cases[] = {{5, 5}, {10, 10}, {30, 30}, {15, 5}, {0, 5}, {std::nullopt, 5}, {60, 5}};
    for (const Case& c : cases) {
        // 999 is just the label printed for the unset case.
        SCOPED_TRACE(c.stored.value_or(999));
        EXPECT_EQ(valid_refresh_secs(c.stored), c.want);
    }
    // The same rule has to hold at start-up, where the period comes from the settings: a stored 15
    // becomes 5.
    Fixture f;
    f.use_store = true;
    f.store.set_uint("refresh_secs", 15);
    App app(f.startup(kNetworks));
    EXPECT_EQ(app.refresh_secs, 5u);
}

// A capture should look the same whatever the user last chose, so the stored network "a" is passed
// over for the default and the picker is shown. The period is still read from the store.
TEST(AppStartup, CaptureModeIgnoresTheStoredNetworkAndSavesNothing) {
    Fixture f;
    f.use_store = true;
    f.store.set_string("network", "a");
    f.store.set_uint("refresh_secs", 10);
    Startup s = f.startup(kNetworks);
    s.screenshot_path = "/tmp/out.png";
    App app(std::move(s));
    ASSERT_TRUE(app.screenshot.has_value());
    EXPECT_EQ(app.screenshot->path, "/tmp/out.png");
    EXPECT_EQ(app.network, "tbm");
    EXPECT_EQ(app.refresh_secs, 10u);
    EXPECT_TRUE(app.show_picker);
    // save() must leave the target untouched here, or taking a capture would overwrite the user's
    // own network and period.
    Settings out;
    app.save(out);
    EXPECT_EQ(out.get_string("network"), std::nullopt);
    EXPECT_EQ(out.get_uint("refresh_secs"), std::nullopt);
}

TEST(AppStartup, ScreenshotArgument) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> want;
    };
    // The first --screenshot followed by a value wins, so "a.png" is taken over "b.png". A flag in
    // last place has no value and gives nothing, even with "out.png" before it. The last case
    // shows that the scan starts at index 0 and does not skip a program name.
    const Case cases[] = {
        {{"korvane"}, std::nullopt},
        {{"korvane", "--screenshot"}, std::nullopt},
        {{"korvane", "--screenshot", "out.png"}, "out.png"},
        {{"korvane", "-x", "--screenshot", "a.png", "--screenshot", "b.png"}, "a.png"},
        {{"korvane", "out.png", "--screenshot"}, std::nullopt},
        {{"--screenshot", "first.png"}, "first.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        EXPECT_EQ(screenshot_path_from_args(c.args), c.want);
    }
}

TEST(AppStartup, SearchFromTheEnvironment) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    s.env.search = "bord";
    App app(std::move(s));
    EXPECT_EQ(app.search, "bord");
}

// The wanted text is looked up inside the titles. When it is unset, blank or found nowhere, the
// choice falls to a title with "TBM", then to one with "TaM", then to the first entry.
TEST(AppSelection, DefaultNetworkChoice) {
    std::vector<catalog::Network> list = {net("1", "Réseau Lignes d'Azur"), net("2", "Réseau TaM"),
                                          net("3", "Réseau TBM"), net("4", "tbm minuscule"),
                                          net("5", "Réseau Île-de-France Mobilités")};
    struct Case {
        std::optional<std::string> kvn;
        std::size_t want;
    };
    // Matching ignores case, accents, outer spaces and the kind of apostrophe, and treats a hyphen
    // like a space: "ile de france" finds "Réseau Île-de-France Mobilités" at 4. "tbm" fits both
    // entry 2 and entry 3, and the earlier one is taken.
    const Case cases[] = {
        {std::nullopt, 2},
        {"", 2},
        {"azur", 0},
        {"LIGNES D'", 0},
        {"tam", 1},
        {"Minus", 3},
        {"nothing", 2},
        {"tbm", 2},
        {"ile", 4},
        {"ÎLE", 4},
        {"ile de france", 4},
        {"  mobilites ", 4},
        {"réseau lignes d’azur", 0},
        {"   ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kvn.value_or("(unset)"));
        EXPECT_EQ(default_network(list, c.kvn), c.want);
    }
    // "tbm" in lower case does not satisfy the TBM rule; then TaM, then the first.
    std::vector<catalog::Network> lower = {net("1", "Réseau X"), net("2", "tbm"), net("3", "Réseau TaM")};
    EXPECT_EQ(default_network(lower, std::nullopt), 2u);
    std::vector<catalog::Network> none = {net("1", "Réseau X"), net("2", "tbm")};
    EXPECT_EQ(default_network(none, std::nullopt), 0u);
    // An empty list has no valid index to return, so callers must be ready for std::nullopt.
    EXPECT_EQ(default_network({}, std::nullopt), std::nullopt);
}

TEST(AppSelection, KvnNetworkIsUsedWhenNothingIsRestored) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    // "ALPHA" matches the title "Réseau Alpha" without regard to case; unset, the choice would
    // have been "tbm".
    s.env.network = "ALPHA";
    App app(std::move(s));
    EXPECT_EQ(app.network, "a");
}

TEST(AppSelection, ReselectingDoesNothing) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    app.apply_vehicles(reports({"0:v:1"}), 1000.0);
    std::uint64_t g = app.generation;
    // Selecting the current network again must not raise the generation: that would drop the
    // answer of the poll under way, empty the map and load the archive a second time.
    app.select_network("tbm", f.t0 + 5s);
    EXPECT_EQ(app.generation, g);
    EXPECT_EQ(f.calls->statics.size(), 1u);
    EXPECT_EQ(app.vehicles.size(), 1u);
    EXPECT_TRUE(app.fetching);
}

// Fills each piece of per-network state first, then checks that the switch resets it. A field left
// behind would show a vehicle, a line or a framing of the old network on the new one.
TEST(AppSelection, ChangingNetworkClearsItsState) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    app.apply_vehicles(reports({"0:v:1"}), 1000.0);
    app.selected_vehicle = "0:v:1";
    app.selected_line = "R1";
    app.fitted = true;
    app.select_network("a", f.t0 + 7s);
    EXPECT_EQ(app.generation, 2u);
    EXPECT_TRUE(app.vehicles.empty());
    EXPECT_FALSE(app.selected_vehicle);
    EXPECT_FALSE(app.selected_line);
    EXPECT_FALSE(app.fitted);
    // The first poll was never answered, yet fetching is cleared. Its answer carries generation 1
    // and will be dropped, so leaving the flag set would block polling of the new network.
    EXPECT_FALSE(app.fetching);
    EXPECT_FALSE(app.paths_ready);
    // The table is emptied but the pointer stays valid, so code that reads paths needs no null
    // check.
    EXPECT_TRUE(app.paths->empty());
    // The new network is polled at once, not after the period that was running for the old one.
    EXPECT_EQ(app.next_poll, f.t0 + 7s);
    ASSERT_EQ(f.calls->statics.size(), 2u);
    EXPECT_EQ(f.calls->statics[1], std::make_pair(std::string("a"), std::uint64_t{2}));
    // Without a GTFS archive no static job starts and the timetable stays idle.
    app.networks.push_back(net("nogtfs", "Réseau Sans", false));
    app.select_network("nogtfs", f.t0 + 8s);
    EXPECT_EQ(f.calls->statics.size(), 2u);
    EXPECT_TRUE(app.static_status.is_idle());
    // Live positions do not depend on the archive, so they are still requested.
    EXPECT_TRUE(app.live_status.is_loading());
}

TEST(AppSelection, NetworkOutsideTheCatalogDoesNotPoll) {
    Fixture f;
    App app(f.startup(kNetworks));
    // The id is in no catalogue entry, so there are no feed URLs to ask. poll_if_due() must then
    // leave fetching unset, or no later poll could start.
    app.select_network("gone", f.t0);
    app.poll_if_due(f.t0 + 1s);
    EXPECT_TRUE(f.calls->polls.empty());
    EXPECT_FALSE(app.fetching);
}

// Two entries with the id "dup" and two without id: each is chosen, loaded and polled as itself.
std::vector<catalog::Network> shared_ids() {
    std::vector<catalog::Network> list = {net("dup", "Réseau Un"), net("dup", "Réseau Deux"),
                                          net("", "Réseau Trois"), net("", "Réseau Quatre"),
                                          net("tbm", "Réseau TBM")};
    // net() builds URLs from the id, so entries with the same id would get the same ones.
    // Numbering them by index makes a mix-up visible in the recorded calls.
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].vehicle_feeds = {"http://127.0.0.1:1/feed" + std::to_string(i) + ".pb"};
        list[i].gtfs_url = "http://127.0.0.1:1/gtfs" + std::to_string(i) + ".zip";
    }
    return list;
}

TEST(AppSelection, SameOrEmptyIdsAreChosenLoadedAndPolledApart) {
    Fixture f;
    App app(f.startup(shared_ids()));
    ASSERT_EQ(app.network_index, std::optional<std::size_t>(4));  // the TBM default
    std::vector<std::string> keys;
    // The order visits entries sharing an id one right after the other, 1 then 0 and 3 then 2. If
    // selection compared ids, the second of each pair would look already selected and nothing
    // would start.
    for (std::size_t i : {1u, 0u, 3u, 2u}) {
        SCOPED_TRACE(i);
        app.select_network(i, f.t0);
        EXPECT_EQ(app.selected_network(), &app.networks[i]);
        EXPECT_EQ(app.network, app.networks[i].id);
        // The selection made the poll due at f.t0 and cleared fetching, so this call starts one
        // straight away.
        app.poll_if_due(f.t0);
        ASSERT_FALSE(f.calls->polls.empty());
        EXPECT_EQ(f.calls->polls.back().first, app.networks[i].vehicle_feeds);
        EXPECT_EQ(f.calls->polls.back().second, app.generation);
        ASSERT_FALSE(f.calls->statics.empty());
        EXPECT_EQ(f.calls->statics.back().second, app.generation);
        keys.push_back(f.calls->statics.back().first);
        // Answers the poll under the current generation, so that each round ends with a vehicle in
        // the table and no request pending.
        app.handle(msg::Vehicles{app.generation, reports({"v"})}, f.t0, 1000.0);
    }
    // Four archives cached under four names, none of them the bare shared or empty id.
    std::set<std::string> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_FALSE(distinct.contains("dup"));
    EXPECT_FALSE(distinct.contains(""));
    // An id of its own keeps its archive name.
    app.select_network(4, f.t0);
    EXPECT_EQ(f.calls->statics.back().first, "tbm");
}

TEST(AppSelection, RestartRestoresTheFirstNetworkWithTheStoredId) {
    Fixture f;
    f.use_store = true;
    f.store.set_string("network", "dup");
    App app(f.startup(std::nullopt));
    // There was no cached list, so the stored id can be resolved only now. Two entries are called
    // "dup" and the first, index 0, is taken.
    app.handle(msg::Networks{shared_ids()}, f.t0, 0.0);
    EXPECT_EQ(app.network_index, std::optional<std::size_t>(0));
    app.select_network(1, f.t0);
    Settings saved;
    // Index 1 is selected, but what is written is its id, so the next start would resolve it to
    // index 0 again.
    app.save(saved);
    EXPECT_EQ(saved.get_string("network"), "dup");  // the file keeps its form: the id alone
}

TEST(AppMessages, NewCatalogKeepsTheSelectedEntryAmongSharedIds) {
    Fixture f;
    App app(f.startup(shared_ids()));
    app.select_network(1, f.t0);
    std::uint64_t g = app.generation;
    // The same networks, one more in front: the second "dup" is still the one selected, not restarted.
    std::vector<catalog::Network> longer = shared_ids();
    // The insertion moves "Réseau Deux" from index 1 to 2 and puts "Réseau Un" at 1. Neither
    // keeping the old index nor taking the first "dup" would find the right entry, hence the title
    // check.
    longer.insert(longer.begin(), net("new", "Réseau Neuf"));
    app.handle(msg::Networks{longer}, f.t0 + 1s, 0.0);
    EXPECT_EQ(app.network_index, std::optional<std::size_t>(2));
    EXPECT_EQ(app.selected_network()->title, "Réseau Deux");
    // An unchanged generation means that polls and loads under way remain valid and nothing is
    // started again.
    EXPECT_EQ(app.generation, g);
}

// Each kind of generation-bound answer is sent with generation 0 while 1 is current. Late answers
// of a network already left must not touch the new one, neither as data nor as errors.
TEST(AppMessages, OldGenerationChangesNothing) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    ASSERT_TRUE(app.fetching);
    Status live = app.live_status;
    std::uint64_t old = app.generation - 1;
    app.handle(msg::Vehicles{old, reports({"0:v:1"})}, f.t0 + 1s, 1000.0);
    app.handle(msg::Vehicles{old, Err{"boom"}}, f.t0 + 1s, 1000.0);
    app.handle(msg::Static{old, Err{"boom"}}, f.t0 + 1s, 1000.0);
    app.handle(msg::Paths{old, std::make_shared<const motion::Paths>()}, f.t0 + 1s, 1000.0);
    // The old answer must not end the current poll either: clearing fetching here would let a
    // second request start beside the first.
    EXPECT_TRUE(app.fetching);
    EXPECT_EQ(app.live_status, live);
    EXPECT_TRUE(app.vehicles.empty());
    EXPECT_EQ(app.failures, 0u);
    EXPECT_TRUE(app.static_status.is_loading());
    EXPECT_FALSE(app.paths_ready);
}

TEST(AppMessages, MessagesArriveThroughTheChannel) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    // Jobs answer through this sender. The message waits in the channel until drain() hands it to
    // handle(), so the arrival time is that of the drain.
    app.tx.send(msg::Vehicles{app.generation, reports({"0:v:1", "0:v:2"})});
    app.drain(f.t0 + 2s, 1000.0);
    EXPECT_EQ(app.vehicles.size(), 2u);
    EXPECT_TRUE(app.live_status.is_ready());
    EXPECT_FALSE(app.fetching);
    EXPECT_EQ(app.last_update, f.t0 + 2s);
    // The next poll counts from the arrival of the answer, not from its start: 2 s plus the
    // default period of 5 s is 7 s.
    EXPECT_EQ(app.next_poll, f.t0 + 7s);
}

TEST(AppMessages, EmptyNetworkListKeepsTheListAndStillSelects) {
    Fixture f;
    App app(f.startup(kNetworks, false));
    // Puts the App in a state where no entry is selected, so that the choice made by the handler
    // can be seen.
    app.network = "unknown";
    app.network_index.reset();
    app.catalog_status = Status::loading();
    // An empty answer must not wipe the three known networks, but the rest of the handling still
    // runs: the status becomes ready and the default is selected.
    app.handle(msg::Networks{std::vector<catalog::Network>{}}, f.t0, 0.0);
    EXPECT_EQ(app.networks.size(), 3u);
    EXPECT_TRUE(app.catalog_status.is_ready());
    EXPECT_EQ(app.network, "tbm");
}

TEST(AppMessages, CatalogFailureShowsOnlyWithoutAList) {
    {
        Fixture f;
        App app(f.startup(kNetworks, false));
        // A list is already there, so the failed refresh stays silent and the user can go on with
        // it.
        app.handle(msg::Networks{Err{"timeout"}}, f.t0, 0.0);
        EXPECT_TRUE(app.catalog_status.is_ready());
        EXPECT_EQ(app.networks.size(), 3u);
    }
    {
        Fixture f;
        App app(f.startup(std::nullopt));
        app.handle(msg::Networks{Err{"timeout"}}, f.t0, 0.0);
        EXPECT_EQ(app.catalog_status, Status::failed("timeout"));
        // A failure is not final: a later list replaces the error and the default network is
        // selected as at start-up.
        app.handle(msg::Networks{kNetworks}, f.t0, 0.0);
        EXPECT_TRUE(app.catalog_status.is_ready());
        EXPECT_EQ(app.network, "tbm");
    }
}

TEST(AppMessages, RestoredNetworkIsLoadedWhenTheCatalogArrives) {
    Fixture f;
    f.use_store = true;
    f.store.set_string("network", "tam");
    App app(f.startup(std::nullopt));
    EXPECT_EQ(app.network, "tam");
    // The stored id is known, but without its catalogue entry there is no URL to load or poll.
    // Generation 0 shows that nothing has started.
    EXPECT_EQ(app.generation, 0u);
    app.handle(msg::Networks{kNetworks}, f.t0 + 1s, 0.0);
    EXPECT_EQ(app.network, "tam");
    EXPECT_EQ(app.generation, 1u);
    ASSERT_EQ(f.calls->statics.size(), 1u);
    // A second catalog does not restart a network already under way.
    app.handle(msg::Networks{kNetworks}, f.t0 + 2s, 0.0);
    EXPECT_EQ(app.generation, 1u);
}

TEST(AppPolling, BackoffTable) {
    struct Case {
        std::uint64_t refresh;
        std::uint32_t failures;
        double want;
    };
    // The wait doubles with each failure and is capped at 60 s: for a period of 10 it is 20, 40,
    // then 60 instead of 80. Doubling stops after the third failure, so a period of 5 stays at 40
    // even after seven. Zero failures give the plain period.
    const Case cases[] = {{5, 1, 10},  {5, 2, 20},  {5, 3, 40},  {5, 7, 40}, {10, 1, 20}, {10, 2, 40},
                          {10, 3, 60}, {30, 1, 60}, {30, 3, 60}, {5, 0, 5},  {30, 0, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refresh) + "/" + std::to_string(c.failures));
        EXPECT_DOUBLE_EQ(backoff_secs(c.refresh, c.failures), c.want);
    }
}

TEST(AppPolling, FailuresBackOffAndShowAtTheThird) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    // One good answer first: with a vehicle on the map, the first two failures are kept from the
    // user. FirstFailureShowsWithoutVehicles covers the empty table.
    app.handle(msg::Vehicles{app.generation, reports({"0:v:1"})}, f.t0 + 1s, 1000.0);
    ASSERT_TRUE(app.live_status.is_ready());
    const std::chrono::seconds waits[] = {10s, 20s, 40s, 40s};
    MonoTime t = f.t0 + 1s;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Starts the request directly instead of waiting for the due time, so the test controls
        // just the arrival times.
        app.start_fetch();
        t += 1s;
        app.handle(msg::Vehicles{app.generation, Err{"HTTP 503"}}, t, 1001.0 + i);
        EXPECT_FALSE(app.fetching);
        EXPECT_EQ(app.failures, static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(app.next_poll, t + waits[i]);
        // At i = 0 and 1 the status stays ready; the third failure in a row, i = 2, shows the
        // error.
        EXPECT_EQ(app.live_status.is_failed(), i >= 2);
        // A failed poll leaves the last known vehicles in place.
        EXPECT_EQ(app.vehicles.size(), 1u);
    }
    EXPECT_EQ(app.live_status.error, "HTTP 503");
    app.start_fetch();
    app.handle(msg::Vehicles{app.generation, reports({"0:v:1"})}, t + 41s, 1100.0);
    EXPECT_EQ(app.failures, 0u);
    EXPECT_TRUE(app.live_status.is_ready());
    // One success resets the count, so the wait is the plain period again: 41 s plus 5 s.
    EXPECT_EQ(app.next_poll, t + 46s);
}

// An iconified window builds no frame, but polls must go on: idle() drains the channel and starts the
// poll that is due, with no GUI context at all.
TEST(AppPolling, IdleWindowKeepsDrainingAndPolling) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    // idle() takes no time argument and reads the real clock, so the start must be real too. Ten
    // seconds back makes the first poll due already.
    s.now = MonoClock::now() - 10s;
    App app(std::move(s));
    ShellHandle handle;
    // Checks the precondition: if another test had left a context behind, a GUI call made by
    // idle() would go unnoticed.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    app.idle(handle);
    ASSERT_EQ(f.calls->polls.size(), 1u);
    EXPECT_TRUE(app.fetching);
    app.tx.send(msg::Vehicles{app.generation, reports({"0:v:1", "0:v:2"})});
    app.idle(handle);
    EXPECT_EQ(app.vehicles.size(), 2u);
    EXPECT_FALSE(app.fetching);
    EXPECT_TRUE(app.live_status.is_ready());
    // The answer pushed the next poll into the future; setting it back makes it due without
    // sleeping in the test.
    app.next_poll = MonoClock::now() - 1s;
    app.idle(handle);
    EXPECT_EQ(f.calls->polls.size(), 2u);
}

TEST(AppPolling, FirstFailureShowsWithoutVehicles) {
    Fixture f;
    App app(f.startup(kNetworks));
    app.poll_if_due(f.t0);
    app.handle(msg::Vehicles{app.generation, Err{"refusé"}}, f.t0 + 1s, 1000.0);
    EXPECT_EQ(app.live_status, Status::failed("refusé"));
    // The failure arrives at 1 s and the first wait is 5 doubled, so the next poll is at 11 s.
    EXPECT_EQ(app.next_poll, f.t0 + 11s);
}

TEST(AppVehicles, ReportAgeLimit) {
    Fixture f;
    App app(f.startup(kNetworks));
    // The fraction matters: the age counts in whole seconds, so a report of 1800 s is kept
    // although 1800.25 s have passed, and one of 1801 s is dropped. A timestamp ahead of the clock
    // is kept as well.
    const double now = 1700000000.25;
    std::vector<gtfsrt::VehicleReport> batch = {report("exact", 1700000000 - 1800),
                                                report("old", 1700000000 - 1801), report("none"),
                                                report("future", 1700000500)};
    app.apply_vehicles(batch, now);
    EXPECT_TRUE(app.vehicles.contains("exact"));
    EXPECT_FALSE(app.vehicles.contains("old"));
    EXPECT_TRUE(app.vehicles.contains("none"));
    EXPECT_TRUE(app.vehicles.contains("future"));
    // With a clock before the epoch nothing is too old.
    Fixture g;
    App other(g.startup(kNetworks));
    // 1800 s before time 0 is below zero. In unsigned arithmetic that would wrap to a huge limit
    // and drop the report.
    other.apply_vehicles({report("ancient", 5)}, 0.0);
    EXPECT_TRUE(other.vehicles.contains("ancient"));
}

// A vehicle absent from a poll is kept and stamped with the time of that poll; it goes once it has
// been absent for 60 s. "b" is stamped at t + 10, so it is still there at t + 69.9 and gone at t +
// 70.
TEST(AppVehicles, MissingVehiclesLeaveAfterSixtySeconds) {
    Fixture f;
    App app(f.startup(kNetworks));
    const double t = 1700000000.0;
    app.apply_vehicles(reports({"a", "b", "c"}), t);
    app.apply_vehicles(reports({"a", "c"}), t + 10);
    ASSERT_TRUE(app.vehicles.contains("b"));
    EXPECT_EQ(app.vehicles.at("b").missing_since, t + 10);
    app.apply_vehicles(reports({"a"}), t + 30);
    EXPECT_EQ(app.vehicles.at("c").missing_since, t + 30);
    app.apply_vehicles(reports({"a", "c"}), t + 50);
    // Coming back clears the stamp. The absence that starts at t + 69.9 is counted afresh, so "c"
    // outlives t + 70 despite its earlier gap from t + 30.
    EXPECT_FALSE(app.vehicles.at("c").missing_since.has_value());
    app.apply_vehicles(reports({"a"}), t + 69.9);
    EXPECT_TRUE(app.vehicles.contains("b"));
    app.apply_vehicles(reports({"a"}), t + 70);
    EXPECT_FALSE(app.vehicles.contains("b"));
    EXPECT_TRUE(app.vehicles.contains("c"));
    EXPECT_EQ(app.vehicles.at("c").missing_since, t + 69.9);
    EXPECT_TRUE(app.vehicles.contains("a"));
}

TEST(AppVehicles, RemovedSelectedVehicleClosesItsCard) {
    Fixture f;
    App app(f.startup(kNetworks));
    const double t = 1700000000.0;
    app.apply_vehicles(reports({"a", "b"}), t);
    app.selected_vehicle = "b";
    app.apply_vehicles(reports({"a"}), t + 5);
    EXPECT_EQ(app.selected_vehicle, "b");
    // "b" was missed at t + 5, so 60 s are up here. A selection that named a removed vehicle would
    // point at nothing, so it is cleared together with the vehicle.
    app.apply_vehicles(reports({"a"}), t + 65);
    EXPECT_FALSE(app.selected_vehicle.has_value());
    app.selected_vehicle = "a";
    app.apply_vehicles(reports({"a"}), t + 70);
    EXPECT_EQ(app.selected_vehicle, "a");
}

TEST(AppVehicles, TimetableAndPathsAttachVehicles) {
    Fixture f;
    App app(f.startup(kNetworks));
    gtfs::StaticData data;
    data.routes["R1"] =
        gtfs::Route{"R1", "1", "Ligne Un", gtfs::Rgb{200, 0, 0}, std::nullopt, gtfs::RouteKind::Tram};
    // The trip links a report to its headsign "Gare" and to the shape "S1", but the geometry of
    // that shape comes separately in msg::Paths.
    data.add_trip("T1", "R1", "Gare", "S1");
    app.handle(msg::Static{app.generation, std::make_shared<const gtfs::StaticData>(std::move(data))}, f.t0,
               1.0);
    EXPECT_TRUE(app.static_status.is_ready());

    gtfsrt::VehicleReport r = report("0:v:7");
    r.trip_id = "T1";
    r.lat = 44.8400;
    r.lon = -0.5800;
    const double t = 1700000000.0;
    app.apply_vehicles({r}, t);
    ASSERT_TRUE(app.vehicles.contains("0:v:7"));
    // The trip already names S1, but until the paths arrive there is no line to attach to, so the
    // shape stays unset while the headsign is known.
    EXPECT_FALSE(app.vehicles.at("0:v:7").shape_id.has_value());
    EXPECT_EQ(app.shape_id(r), std::nullopt);
    EXPECT_EQ(app.headsign(r), "Gare");

    std::unordered_map<std::string, std::vector<geo::LatLon>> shapes;
    // The middle point equals the position of the vehicle, so it lies exactly on its path.
    shapes["S1"] = {{44.8390, -0.5810}, {44.8400, -0.5800}, {44.8410, -0.5790}};
    auto table = std::make_shared<const motion::Paths>(motion::build_paths(std::move(shapes)));
    // Vehicles already in the table are attached when the paths arrive, with no need for another
    // poll.
    app.handle(msg::Paths{app.generation, table}, f.t0 + 1s, t + 1);
    EXPECT_TRUE(app.paths_ready);
    EXPECT_EQ(app.shape_id(r), "S1");
    EXPECT_EQ(app.vehicles.at("0:v:7").shape_id, "S1");
    EXPECT_EQ(app.style_for(app.vehicles.at("0:v:7")).label, "1");

    auto [speeds, poll] = app.debug_summary(t + 1);
    EXPECT_EQ(
        poll.rfind(
            "1 véhicules, 0 en mouvement, 1 sur leur tracé, vitesse moyenne 0.0 m/s, [\"0 m/s → +5 s: ", 0),
        0u)
        << poll;
}

// Styles are kept between frames rather than rebuilt, so they must be refreshed whenever a poll,
// the timetable or the network changes what they came from. Each step here changes one of these.
TEST(AppVehicles, KeptStylesAndLinesFollowPollsTimetableAndNetwork) {
    Fixture f;
    App app(f.startup(kNetworks));
    const double t = 1700000000.0;
    auto lines = [&app] {
        std::vector<std::pair<std::string, std::size_t>> out;
        for (const LineEntry& e : app.line_entries()) {
            out.emplace_back(e.style.label, e.count);
        }
        return out;
    };
    using Lines = std::vector<std::pair<std::string, std::size_t>>;
    app.apply_vehicles(reports({"a", "b", "c"}), t);
    EXPECT_EQ(lines(), (Lines{{"R1", 3}}));  // no timetable yet: the raw route id
    // Comparing addresses, not values, shows that vehicles of one line share a single kept style.
    EXPECT_EQ(&app.line_style(app.vehicles.at("a")), &app.line_style(app.vehicles.at("b")));

    // The timetable arrives: names and colours, readable.
    gtfs::StaticData data;
    data.routes["R1"] = gtfs::Route{
        "R1", "1", "Ligne Un", gtfs::Rgb{0xe5, 0xff, 0x42}, gtfs::Rgb{255, 255, 255}, gtfs::RouteKind::Bus};
    data.routes["R2"] =
        gtfs::Route{"R2", "2", "Ligne Deux", gtfs::Rgb{20, 40, 160}, std::nullopt, gtfs::RouteKind::Bus};
    app.handle(msg::Static{app.generation, std::make_shared<const gtfs::StaticData>(std::move(data))}, f.t0,
               t);
    EXPECT_EQ(lines(), (Lines{{"1", 3}}));
    // The timetable asks for white text on a light yellow, which would be hard to read, so the
    // dark text colour replaces it.
    EXPECT_EQ(app.line_style(app.vehicles.at("a")).text_color, kDarkText);

    // A vehicle changes line at the next poll; another leaves.
    auto next = reports({"a", "b", "c"});
    // next[1] is "b"; the other two stay on R1, which gives counts of 2 and 1.
    next[1].route_id = "R2";
    app.apply_vehicles(next, t + 10);
    EXPECT_EQ(lines(), (Lines{{"1", 2}, {"2", 1}}));
    EXPECT_EQ(app.line_style(app.vehicles.at("b")), app.style_for(app.vehicles.at("b")));
    app.apply_vehicles(reports({"a"}), t + 20);
    // "b" and "c" were first missed at t + 20 and leave at t + 80. Their kept styles must go too,
    // or the cache would grow with each vehicle that passes.
    app.apply_vehicles(reports({"a"}), t + 80);
    EXPECT_EQ(lines(), (Lines{{"1", 1}}));
    EXPECT_EQ(app.styles.vehicles(), 1u);

    // Another network starts empty.
    app.select_network("tam", f.t0 + 1s);
    EXPECT_TRUE(app.line_entries().empty());
    EXPECT_EQ(app.styles.vehicles(), 0u);
}

TEST(AppDebug, SummaryOfAnEmptyTable) {
    Fixture f;
    App app(f.startup(kNetworks));
    // 12.6 is printed as 13: the summary rounds to the nearest whole number. The empty table must
    // also give a mean speed of 0.0 and not a division by zero.
    app.debug_max_speed = 12.6;
    app.debug_jumps = 3;
    auto [speeds, poll] = app.debug_summary(1000.0);
    EXPECT_EQ(speeds, "vitesse affichée max 13 m/s, sauts 3");
    EXPECT_EQ(poll, "0 véhicules, 0 en mouvement, 0 sur leur tracé, vitesse moyenne 0.0 m/s, []");
}

TEST(AppDebug, SummaryResetsTheMaximumSpeedOnly) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    s.env.debug = true;
    App app(std::move(s));
    app.debug_max_speed = 9.0;
    app.debug_jumps = 2;
    testing::internal::CaptureStderr();
    // With env.debug set, applying a poll prints both summary lines. The maximum then returns to 0
    // for the next interval, while the jumps go on adding up.
    app.apply_vehicles(reports({"a"}), 1700000000.0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vitesse affichée max 9 m/s, sauts 2\n1 véhicules, "), std::string::npos) << err;
    EXPECT_EQ(app.debug_max_speed, 0.0);
    EXPECT_EQ(app.debug_jumps, 2u);
}

// The trace prints what the window shows with the plain spaces and apostrophes scripts match.
TEST(AppDebug, TraceLinesKeepPlainSpacesAndApostrophes) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    s.env.debug = true;
    App app(std::move(s));
    testing::internal::CaptureStderr();
    auto line = app.debug_show("note", "Aucun véhicule n’est là\u00a0: il y a 9\u00a0s\u202f?");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, "note : Aucun véhicule n'est là : il y a 9 s ?");
    EXPECT_EQ(err, "note : Aucun véhicule n'est là : il y a 9 s ?\n");
}

TEST(AppCaptureMode, RequestsTheImageAndClosesOnceWritten) {
    Fixture f;
    Startup s = f.startup(kNetworks);
    s.screenshot_path = "unused.png";
    App app(std::move(s));
    // The capture waits for positions, timetable and paths. The jobs are fake, so the three are
    // marked complete by hand.
    app.live_status = Status::ready();
    app.static_status = Status::ready();
    app.paths_ready = true;
    CaptureAction last = CaptureAction::Wait;
    int frames = 0;
    // The limit of 1000 frames ends the test with a failure, not an endless loop, if the request
    // never comes.
    while (last != CaptureAction::Request && frames < 1000) {
        ++frames;
        last = app.screenshot_step(0, f.t0 + std::chrono::milliseconds(10 * frames));
    }
    EXPECT_EQ(frames, 120);
    auto commands = app.ctx.take();
    EXPECT_TRUE(commands.repaint);
    ASSERT_EQ(commands.screenshots.size(), 1u);
    EXPECT_FALSE(commands.close);
    // An empty image still completes the capture.
    testing::internal::CaptureStderr();
    // Plays the part of the window, which would call this back with the pixels. An image of size 0
    // prints the error but still sets done; otherwise the program would wait for ever.
    commands.screenshots[0](0, 0, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture impossible : image vide\n");
    EXPECT_TRUE(app.screenshot->done->load());
    EXPECT_EQ(app.screenshot_step(0, f.t0 + 3s), CaptureAction::Close);
    EXPECT_TRUE(app.ctx.take().close);
    EXPECT_EQ(app.exit_status(), 1) << "no image was written";
}

// The process status says whether the image was written: 0 for a written PNG, 1 for a path that
// cannot be written or an extension other than ".png".
TEST(AppCaptureMode, ExitStatusIsOneWhenNoImageWasWritten) {
    test::TempDir dir;
    // A plain file where a folder is needed: nothing can be created below it, which gives a path
    // that cannot be written.
    test::write_file(dir / "blocker", "not a folder");
    struct Case {
        std::filesystem::path path;
        int want;
    };
    const Case cases[] = {{dir / "out.png", 0},
                          {dir / "new" / "out.png", 0},
                          {dir / "blocker" / "out.png", 1},
                          {dir / "out.jpg", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Fixture f;
        Startup s = f.startup(kNetworks);
        s.screenshot_path = c.path.string();
        App app(std::move(s));
        EXPECT_EQ(app.exit_status(), 1) << "a capture ending before its image has written nothing";
        app.live_status = Status::ready();
        app.static_status = Status::ready();
        app.paths_ready = true;
        // The request comes on frame 120, as counted in the test above, so one callback is waiting
        // afterwards.
        for (int frame = 1; frame <= 120; ++frame) {
            (void)app.screenshot_step(0, f.t0 + std::chrono::milliseconds(10 * frame));
        }
        auto commands = app.ctx.take();
        ASSERT_EQ(commands.screenshots.size(), 1u);
        testing::internal::CaptureStderr();
        // Two by two pixels of four bytes each need exactly these 16 bytes.
        commands.screenshots[0](2, 2, std::vector<std::uint8_t>(16, 200));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.exit_status(), c.want) << err;
        // The error text must appear when the status is 1 and be absent when it is 0.
        EXPECT_EQ(err.starts_with("capture impossible : "), c.want == 1) << err;
    }
}

}  // namespace
}  // namespace korvane::app
