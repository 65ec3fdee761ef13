// Building App: restored settings, environment, capture mode, cached catalog, the background jobs and
// the look and feel.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/line_style.hpp"
#include "app/tile_textures.hpp"
#include "catalog/catalog.hpp"
#include "core/text.hpp"
#include "gtfs/load.hpp"
#include "gtfsrt/fetch.hpp"
#include "gtfsrt/record.hpp"
#include "gtfsrt/trip_updates.hpp"
#include "net/cache.hpp"
#include "net/http.hpp"
#include "schedule/reports.hpp"
#include "schedule/tables.hpp"

namespace korvane::app {

namespace {

// Starts a detached job; a thread that cannot be started ends the program with the system's reason.
template <class F>
void spawn(F&& body) {
    // Only the failure to start is caught here. An exception that left the body on the new thread
    // would end the program through std::terminate, which is why each job function wraps its own
    // work in catch clauses.
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "korvane : %s\n", e.what());
        std::fflush(stderr);
        // _Exit runs neither destructors nor atexit handlers, so nothing is torn down under jobs
        // that are still running; it need not flush streams either, hence the explicit fflush
        // before it.
        std::_Exit(1);
    }
}

// An exception caught at a job's edge as an error: a failed allocation is named as such.
Err error_of(const std::exception& e) {
    // The pointer form of dynamic_cast gives null instead of throwing when the type differs, and
    // it also matches classes derived from bad_alloc, such as bad_array_new_length.
    bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    return Err{e.what(), own_code(memory ? OwnErr::OutOfMemory : OwnErr::Internal)};
}

// For the catch (...) clauses: a thrown object that does not derive from std::exception offers no
// text to pass on, so a fixed one is used.
Err unknown_error() {
    return Err{"erreur inconnue", own_code(OwnErr::Internal)};
}

// Fetches the network listing and posts exactly one Networks message in the normal course: the
// live networks with the timetable ones, or an error. Exceptions become errors of the same
// message, so the receiver has one form of failure to handle.
void catalog_job(Sender<Msg> tx, Repaint repaint) {
    try {
        Result<catalog::Listing> listing = catalog::fetch_listing();
        if (listing) {
            tx.send(msg::Networks{std::move(listing->live), std::move(listing->timetables)});
        } else {
            tx.send(msg::Networks{listing.err()});
        }
    } catch (const std::exception& e) {
        tx.send(msg::Networks{error_of(e)});
    } catch (...) {
        tx.send(msg::Networks{unknown_error()});
    }
    // The repaint comes after the send on each path, so that the frame it asks for can already
    // find the message in the channel.
    repaint();
}

// The archive download of one selection: cut short by stop, its progress posted whenever the shown
// figure (whole percent, or whole megabytes when the size is unknown) changes.
gtfs::LoadOptions download_options(const Sender<Msg>& tx, std::uint64_t generation, const Repaint& repaint,
                                   std::stop_token stop) {
    gtfs::LoadOptions options;
    options.stop = std::move(stop);
    // The closure keeps its own copies of the sender and the repaint call, and it is mutable
    // because shown changes between calls. shown starts empty, so the first figure is posted.
    options.progress = [tx, generation, repaint, shown = std::string()](
                           std::uint64_t received, std::optional<std::uint64_t> total) mutable {
        DownloadProgress progress{received, total};
        std::string text = download_text(progress);
        // The texts are compared, not the byte counts: if 40.2 % and 40.7 % both read as 40 %, the
        // second call posts nothing and asks for no repaint.
        if (text != shown) {
            shown = std::move(text);
            tx.send(msg::Progress{generation, progress});
            repaint();
        }
    };
    return options;
}

// Measures each shape's path as soon as the load has read the shape.
gtfs::ShapeSink add_to(motion::PathBuilder& paths) {
    // The builder is captured by reference, so it must outlive the sink. Both load jobs declare it
    // as a local before calling gtfs::load and take its paths only after the load has returned.
    return [&paths](std::string shape_id, std::vector<geo::LatLon> points) {
        paths.add(std::move(shape_id), std::move(points));
    };
}

// Hands the routes, trips and stops of a load to the UI thread as soon as they are read.
gtfs::Deliver deliver_static(const Sender<Msg>& tx, std::uint64_t generation, const Repaint& repaint) {
    return [tx, generation, repaint](gtfs::StaticData data) {
        // The data is moved into a shared, constant object: the message carries a pointer, and the
        // tables themselves are not copied on their way to the UI thread.
        tx.send(msg::Static{generation, std::make_shared<const gtfs::StaticData>(std::move(data))});
        repaint();
    };
}

// Loads the static data of a live network. On success the Static message has been sent from inside
// the load, through deliver_static, and Paths follows once the load is complete; on failure an
// error is sent as Static and no Paths message goes out. Each message bears the generation the job
// was started with.
void static_job(Sender<Msg> tx, std::string network_id, std::string gtfs_url, std::uint64_t generation,
                std::stop_token stop, Repaint repaint) {
    try {
        motion::PathBuilder paths;
        Result<bool> read =
            gtfs::load(network_id, gtfs_url, deliver_static(tx, generation, repaint), add_to(paths),
                       download_options(tx, generation, repaint, std::move(stop)));
        if (read) {
            // The measured paths are used only when the load returned true. After a load that
            // succeeded with false, an empty table is still posted, so a successful load is
            // followed by a Paths message either way.
            auto table = std::make_shared<const motion::Paths>(*read ? paths.take() : motion::Paths{});
            tx.send(msg::Paths{generation, std::move(table)});
        } else {
            tx.send(msg::Static{generation, read.err()});
        }
    } catch (const std::exception& e) {
        tx.send(msg::Static{generation, error_of(e)});
    } catch (...) {
        tx.send(msg::Static{generation, unknown_error()});
    }
    repaint();
}

// The static load of a timetable network, then its timetable from the same cached archive, then the paths
// of its shapes and of the trips that have none.
void schedule_job(Sender<Msg> tx, std::string network_id, std::string gtfs_url, std::uint64_t generation,
                  std::stop_token stop, Repaint repaint) {
    try {
        motion::PathBuilder shape_paths;
        Result<bool> read =
            gtfs::load(network_id, gtfs_url, deliver_static(tx, generation, repaint), add_to(shape_paths),
                       download_options(tx, generation, repaint, std::move(stop)));
        if (!read) {
            // Static data and timetable are separate messages, so a failed load has to report its
            // error in both; otherwise the receiver would get no answer about the timetable.
            tx.send(msg::Static{generation, read.err()});
            tx.send(msg::Schedule{generation, read.err()});
            repaint();
            return;
        }
        // The name must be the one under which the load keeps the archive of this network, since
        // the timetable is read from that file and not from data handed over in memory.
        auto file = net::cache_dir() / "gtfs" / gtfs::cache_file_name(network_id);
        Result<schedule::Tables> tables = schedule::read_tables(file);
        // Stays null when the tables cannot be read. The job then goes on: the shape paths are
        // still sent, and only the Schedule message carries the error.
        std::shared_ptr<const schedule::Timetable> timetable;
        if (tables) {
            timetable =
                std::make_shared<const schedule::Timetable>(schedule::Timetable::build(std::move(*tables)));
            // The rows are not needed any more: freed meanwhile, while the timetable is handed over (or
            // already freed here when no thread could be started).
            if (std::jthread release = schedule::release_apart(std::move(*tables)); release.joinable()) {
                // A joinable jthread would ask for a stop and join in its destructor, holding this
                // job until the rows are freed. Detaching lets the handover go on at once.
                release.detach();
            }
        }
        // The paths go first, so that the first poll, which waits for the timetable, finds them.
        motion::Paths paths = *read ? shape_paths.take() : motion::Paths{};
        if (timetable) {
            for (auto& [key, points] : timetable->stop_paths()) {
                // A path measured from a shape wins over one built from stops under the same key.
                // Fewer than two points describe no line, so such a key is left without a path.
                if (points.size() >= 2 && !paths.contains(key)) {
                    paths.emplace(key, motion::Path(std::move(points)));
                }
            }
        }
        tx.send(msg::Paths{generation, std::make_shared<const motion::Paths>(std::move(paths))});
        if (timetable) {
            tx.send(msg::Schedule{generation, std::move(timetable)});
        } else {
            tx.send(msg::Schedule{generation, tables.err()});
        }
    } catch (const std::exception& e) {
        tx.send(msg::Static{generation, error_of(e)});
        tx.send(msg::Schedule{generation, error_of(e)});
    } catch (...) {
        tx.send(msg::Static{generation, unknown_error()});
        tx.send(msg::Schedule{generation, unknown_error()});
    }
    repaint();
}

// One poll of a timetable network: the trips running now on its clock, as reports placed against `basis`.
void schedule_poll_job(Sender<Msg> tx, std::shared_ptr<const schedule::Timetable> timetable,
                       std::vector<std::string> trip_update_feeds, ScheduleClock clock, PollBasis basis,
                       std::uint64_t generation, Repaint repaint) {
    try {
        // The announced delays first: the positions are then computed for the moment the poll ends.
        msg::SchedulePoll info;
        std::vector<gtfsrt::TripUpdateFeed> feeds;
        // A failure of the delay feeds does not fail the poll: the error travels in delay_error,
        // feeds stays empty, and the trips are still placed from the timetable.
        Result<std::vector<gtfsrt::TripUpdateFeed>> polled = gtfsrt::fetch_trip_updates(trip_update_feeds);
        if (polled) {
            feeds = std::move(*polled);
        } else {
            info.delay_error = polled.err();
        }
        // Tells a poll that had delay feeds to ask from one that had none; it is true even when
        // the fetch failed, in which case delay_error is set too.
        info.delays_polled = !trip_update_feeds.empty();
        double now = wall_now();
        schedule::Delays delays = schedule::delays_from(feeds, *timetable, now);
        const std::string& tz = timetable->timezone();
        // With a chosen start time, the clock runs on from it at real speed. If start is 08:00:00,
        // real_start is 1000 and now is 1090, the instant is 08:01:30. Without one, the instant is
        // simply now.
        double instant =
            clock.start ? schedule::from_local(*clock.start, tz) + (now - clock.real_start) : now;
        schedule::LocalTime local = schedule::to_local(instant, tz);
        // Coverage is checked on the real clock only; with a chosen start time calendar_covers
        // keeps its initial value. Both ends of the range count as covered, and a timetable
        // without a range gives false.
        if (!clock.start) {
            auto range = timetable->range();
            info.calendar_covers = range && local.date >= range->first && local.date <= range->last;
        }
        // Converting a negative double to an unsigned integer is undefined, so a time before the
        // epoch becomes 0. The fraction is dropped: 12.9 gives 12. This value comes from the real
        // clock, even with a chosen start time.
        auto now_secs = static_cast<std::uint64_t>(now > 0.0 ? now : 0.0);
        std::vector<gtfsrt::VehicleReport> reports =
            schedule::reports_at(*timetable, local, now_secs, delays);
        // The placement reads the reports, so it must be done before they are moved into the
        // message on the next line.
        PreparedPoll prepared = prepare_poll(basis, reports);
        tx.send(msg::Vehicles{generation, std::move(reports), info, std::move(prepared)});
    } catch (const std::exception& e) {
        tx.send(msg::Vehicles{generation, error_of(e)});
    } catch (...) {
        tx.send(msg::Vehicles{generation, unknown_error()});
    }
    repaint();
}

// One poll of a live network: the feeds fetched and decoded, then each report placed against `basis`, so
// that the user-interface thread only applies them.
void poll_job(Sender<Msg> tx, std::string network_id, std::vector<std::string> feeds, PollBasis basis,
              std::uint64_t generation, Repaint repaint) {
    try {
        // KVN_RECORD keeps every downloaded body for replay; a failed write never fails the poll.
        gtfsrt::BodySink record;
        if (auto dir = gtfsrt::record_dir_from_env()) {
            // Taken once per poll, so all bodies recorded by this poll bear the same start time,
            // whatever moment each download ended.
            double started =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            // The directory, network id and time are captured by value, so the sink depends on no
            // local of this block, which ends before fetch_all uses it. Without a recording
            // directory, record stays default-constructed.
            record = [dir = *dir, network_id, started](std::size_t feed, std::string_view body) {
                (void)gtfsrt::record_body(dir, network_id, feed, started, body);
            };
        }
        Result<std::vector<gtfsrt::VehicleReport>> reports = gtfsrt::fetch_all(feeds, record);
        std::optional<PreparedPoll> prepared;
        if (reports) {
            // Placement needs reports; when the fetch failed, prepared stays empty and the error
            // travels inside reports.
            prepared = prepare_poll(basis, *reports);
        }
        tx.send(msg::Vehicles{generation, std::move(reports), std::nullopt, std::move(prepared)});
    } catch (const std::exception& e) {
        tx.send(msg::Vehicles{generation, error_of(e)});
    } catch (...) {
        tx.send(msg::Vehicles{generation, unknown_error()});
    }
    repaint();
}

// Sets the global ImGui style, so an ImGui context must exist before the call.
void apply_look_and_feel() {
    // This writes the whole colour table, so it has to come before the single colours set below;
    // called later, it would overwrite them.
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.FramePadding = ImVec2(10.0f, 5.0f);
    ImVec4* c = style.Colors;
    // Turns 0 to 255 channels into the 0 to 1 floats of ImGui, fully opaque: rgb(26, 115, 232)
    // gives about 0.10, 0.45, 0.91.
    auto rgb = [](float r, float g, float b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); };
    c[ImGuiCol_TextSelectedBg] = rgb(210, 227, 252);
    c[ImGuiCol_NavHighlight] = rgb(26, 115, 232);
    c[ImGuiCol_CheckMark] = rgb(26, 115, 232);
    c[ImGuiCol_WindowBg] = rgb(255, 255, 255);
    c[ImGuiCol_ChildBg] = rgb(255, 255, 255);
    c[ImGuiCol_PopupBg] = rgb(255, 255, 255);
    c[ImGuiCol_Text] = rgb(32, 33, 36);
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 0.0f;
}

}  // namespace

// Fills the job table with functions that each start a detached thread. The arguments are moved or
// copied into the thread's closure, so the caller's own variables may go away as soon as the call
// returns.
Jobs Jobs::threads() {
    Jobs j;
    j.catalog = [](Sender<Msg> tx, Repaint repaint) {
        spawn([tx = std::move(tx), repaint = std::move(repaint)] { catalog_job(tx, repaint); });
    };
    // The download of the latest selection; a new one cuts the previous one short. UI thread only.
    auto current = std::make_shared<std::stop_source>();
    // Shared by both load jobs, so a static load cuts short a running schedule load and the
    // reverse. A stopped source cannot be reset, hence the new one; the old job's token keeps its
    // own stop state alive and still sees the request.
    auto next_download = [current] {
        current->request_stop();
        *current = std::stop_source();
        return current->get_token();
    };
    // Leaves the stopped source in place. That does not harm the next load, because next_download
    // puts a new source there before taking a token.
    j.cancel_download = [current] { current->request_stop(); };
    j.static_load = [next_download](Sender<Msg> tx, std::string id, std::string url, std::uint64_t generation,
                                    Repaint repaint) {
        spawn([tx = std::move(tx), id = std::move(id), url = std::move(url), generation,
               stop = next_download(),
               repaint = std::move(repaint)] { static_job(tx, id, url, generation, stop, repaint); });
    };
    j.poll = [](Sender<Msg> tx, std::string id, std::vector<std::string> feeds, PollBasis basis,
                std::uint64_t generation, Repaint repaint) {
        // The closure is mutable so that the basis can be moved on into the job instead of copied;
        // a closure's captures are constant otherwise.
        spawn([tx = std::move(tx), id = std::move(id), feeds = std::move(feeds), basis = std::move(basis),
               generation, repaint = std::move(repaint)]() mutable {
            poll_job(tx, id, feeds, std::move(basis), generation, repaint);
        });
    };
    j.schedule_load = [next_download](Sender<Msg> tx, std::string id, std::string url,
                                      std::uint64_t generation, Repaint repaint) {
        spawn([tx = std::move(tx), id = std::move(id), url = std::move(url), generation,
               stop = next_download(),
               repaint = std::move(repaint)] { schedule_job(tx, id, url, generation, stop, repaint); });
    };
    j.schedule_poll = [](Sender<Msg> tx, std::shared_ptr<const schedule::Timetable> timetable,
                         std::vector<std::string> feeds, ScheduleClock clock, PollBasis basis,
                         std::uint64_t generation, Repaint repaint) {
        spawn([tx = std::move(tx), timetable = std::move(timetable), feeds = std::move(feeds), clock,
               basis = std::move(basis), generation, repaint = std::move(repaint)]() mutable {
            schedule_poll_job(tx, timetable, feeds, clock, std::move(basis), generation, repaint);
        });
    };
    return j;
}

// The first --screenshot decides, and the argument after it is taken as it stands: {"app",
// "--screenshot", "a.png"} gives a.png. A flag in last place gives nothing, just as no flag does.
std::optional<std::string> screenshot_path_from_args(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--screenshot") {
            if (i + 1 < args.size()) {
                return args[i + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Reads the KVN_ variables once and copies their values. A search text that is not valid UTF-8 is
// ignored, while the other values are taken unchecked.
Environment Environment::from_process() {
    Environment e;
    if (const char* s = std::getenv("KVN_SEARCH"); s != nullptr && core::valid_utf8(s)) {
        e.search = s;
    }
    if (const char* n = std::getenv("KVN_NETWORK")) {
        e.network = n;
    }
    if (const char* t = std::getenv("KVN_SCHEDULE_TIME")) {
        e.schedule_time = t;
    }
    // Only the presence of the variable counts: KVN_DEBUG=0 or an empty value turns it on as well.
    e.debug = std::getenv("KVN_DEBUG") != nullptr;
    return e;
}

// Delegates so that one channel is made and both of its ends can be moved out of the same pair in
// the initialiser list.
App::App(Startup startup) : App(std::move(startup), make_channel<Msg>()) {}

App::App(Startup startup, std::pair<Sender<Msg>, Receiver<Msg>> channel)
    : tx(std::move(channel.first)),
      rx(std::move(channel.second)),
      ctx(std::move(startup.ctx)),
      env(std::move(startup.env)),
      jobs(std::move(startup.jobs)) {
    bool capture = startup.screenshot_path.has_value();
    std::optional<std::string> restored;
    if (startup.store != nullptr) {
        // A capture does not restore the last network, so its picture does not depend on what was
        // selected before; the refresh interval is still read from the store.
        if (!capture) {
            restored = startup.store->get_string("network");
        }
        refresh_secs = valid_refresh_secs(startup.store->get_uint("refresh_secs"));
    }
    if (capture) {
        Screenshot shot;
        shot.path = *startup.screenshot_path;
        shot.started = startup.now;
        screenshot = std::move(shot);
    }
    network = restored;
    // The first poll is due at once, not after a full refresh interval.
    next_poll = startup.now;
    show_picker = !network.has_value() || capture;
    catalog_status = Status::loading();
    if (env.search) {
        search = *env.search;
    }
    if (env.schedule_time) {
        schedule_clock.start = schedule::parse_local(*env.schedule_time);
        // The real time at the start is kept beside the chosen one: schedule polls add the real
        // time elapsed since then to it.
        schedule_clock.real_start = startup.now_wall;
    }
    if (startup.cached) {
        networks = std::move(*startup.cached);
        add_network_texts(data_glyphs, networks);
        catalog_status = Status::ready();
    }
    if (startup.cached_timetables) {
        timetables = std::move(*startup.cached_timetables);
    }
    // An old cached list is shown, with status Ready, while a new one is fetched; without a cached
    // list the status stays Loading. A Jobs without a catalog function starts no fetch.
    if ((networks.empty() || !startup.cache_fresh) && jobs.catalog) {
        jobs.catalog(tx, repaint_fn());
    }
    // Comes last, as the restored network, the environment, the networks and the timetables have
    // to be in place by then.
    ensure_selection(startup.now);
}

App::~App() = default;

// Gathers the settings, cache, environment and job table into a Startup, builds the App from it
// and then adds the tiles. An ImGui context must already exist. The store may be null, in which
// case nothing is restored.
std::unique_ptr<App> App::create(const ShellHandle& ctx, const Settings* store,
                                 std::optional<std::string> screenshot_path) {
    apply_look_and_feel();
    Startup s;
    s.ctx = ctx;
    s.store = store;
    s.screenshot_path = std::move(screenshot_path);
    s.cached = catalog::load_cached();
    s.cached_timetables = catalog::load_cached_timetables();
    s.cache_fresh = catalog::cache_is_fresh();
    s.env = Environment::from_process();
    s.jobs = Jobs::threads();
    s.now = MonoClock::now();
    s.now_wall = wall_now();
    auto app = std::make_unique<App>(std::move(s));
    tiles::TilesConfig config;
    config.create_texture = create_tile_texture;
    config.release_texture = release_tile_texture;
    // Captures a copy of the handle, so the callback does not depend on the caller's reference
    // staying valid.
    config.repaint = [ctx] { ctx.request_repaint(); };
    // Set only after the constructor has run, so code called from the constructor cannot count on
    // the tiles being there.
    app->tiles = std::make_unique<tiles::Tiles>(std::move(config));
    return app;
}

}  // namespace korvane::app
