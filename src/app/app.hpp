// The whole state of the program, owned by the UI thread, and the messages the background jobs send it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/camera.hpp"
#include "app/capture.hpp"
#include "app/glyph_set.hpp"
#include "app/line_style.hpp"
#include "app/map_layout.hpp"
#include "app/map_model.hpp"
#include "app/panels_model.hpp"
#include "app/poll_batch.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/shortcuts.hpp"
#include "app/status.hpp"
#include "app/style_cache.hpp"
#include "catalog/network.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "geo/world.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"
#include "motion/path.hpp"
#include "motion/vehicle.hpp"
#include "schedule/clock.hpp"
#include "schedule/timetable.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

inline constexpr std::uint64_t kDefaultRefreshSecs = 5;
inline constexpr double kMaxBackoffSecs = 60.0;
inline constexpr std::uint64_t kMaxReportAgeSecs = 1800;
inline constexpr double kMissingRemoveSecs = 60.0;
inline constexpr float kSidePanelWidthPt = 340.0f;
inline constexpr double kRepaintFallbackSecs = 0.5;

// Messages of the background jobs. Those of a network selection carry the generation current when
// their job started; App drops the ones of an abandoned selection.
namespace msg {
struct Networks {
    Result<std::vector<catalog::Network>> result;
    std::vector<catalog::Network> timetables{};  // the networks shown from their timetable
};
// What a poll of a timetable network learnt besides its reports.
struct SchedulePoll {
    bool calendar_covers = true;       // false: the real clock's day lies outside the calendar
    bool delays_polled = false;        // trip-update feeds were asked
    std::optional<Err> delay_error{};  // all of them failed: the joined texts, the first failure's code
};
struct Vehicles {
    std::uint64_t generation = 0;
    Result<std::vector<gtfsrt::VehicleReport>> result;
    std::optional<SchedulePoll> schedule{};  // present for the polls of a timetable network
    std::optional<PreparedPoll> prepared{};  // the reports as the worker prepared them, when it did
};
struct Schedule {
    std::uint64_t generation = 0;
    Result<std::shared_ptr<const schedule::Timetable>> result;
};
struct Static {
    std::uint64_t generation = 0;
    Result<std::shared_ptr<const gtfs::StaticData>> result;
};
struct Paths {
    std::uint64_t generation = 0;
    std::shared_ptr<const motion::Paths> paths;
};
// How far the download of the network's timetable archive has come.
struct Progress {
    std::uint64_t generation = 0;
    DownloadProgress progress;
};
}  // namespace msg

using Msg = std::variant<msg::Networks, msg::Vehicles, msg::Static, msg::Paths, msg::Schedule, msg::Progress>;

// The clock timetable networks are placed by: the real one, or KVN_SCHEDULE_TIME (a local date and time
// in each network's own zone) at real_start, running on from there.
struct ScheduleClock {
    std::optional<schedule::LocalTime> start;
    double real_start = 0.0;  // wall-clock seconds at which start holds
};

// Asks the window for a frame; callable from any thread.
using Repaint = std::function<void()>;

// How the background jobs are started. Each receives copies only and runs detached; tests swap in
// jobs that record their arguments or answer at once.
struct Jobs {
    std::function<void(Sender<Msg> tx, Repaint repaint)> catalog;
    std::function<void(Sender<Msg> tx, std::string network_id, std::string gtfs_url, std::uint64_t generation,
                       Repaint repaint)>
        static_load;
    // A poll is given the state of the tables and vehicles when it starts, to prepare its reports against.
    std::function<void(Sender<Msg> tx, std::string network_id, std::vector<std::string> feeds,
                       PollBasis basis, std::uint64_t generation, Repaint repaint)>
        poll;
    // Timetable networks: the static load, then the timetable (a Schedule message) and the paths of the
    // shapes and of the trips that have none; and a poll that places the running trips and reads the
    // announced delays.
    std::function<void(Sender<Msg> tx, std::string network_id, std::string gtfs_url, std::uint64_t generation,
                       Repaint repaint)>
        schedule_load;
    std::function<void(Sender<Msg> tx, std::shared_ptr<const schedule::Timetable> timetable,
                       std::vector<std::string> trip_update_feeds, ScheduleClock clock, PollBasis basis,
                       std::uint64_t generation, Repaint repaint)>
        schedule_poll;

    // Cuts short the timetable download of the previous selection, if one still runs; may be empty.
    // The real static and schedule loads also cut the previous one short when they start.
    std::function<void()> cancel_download;

    // The real jobs, each on a detached thread (a thread that cannot be started ends the program).
    static Jobs threads();
};

// The KVN_ environment variables the core reads.
struct Environment {
    std::optional<std::string> search;         // KVN_SEARCH, when valid UTF-8
    std::optional<std::string> network;        // KVN_NETWORK
    std::optional<std::string> schedule_time;  // KVN_SCHEDULE_TIME
    bool debug = false;                        // KVN_DEBUG is set

    static Environment from_process();
};

// Everything App's constructor needs from outside.
struct Startup {
    ShellHandle ctx;
    const Settings* store = nullptr;                                 // null when the store is unavailable
    std::optional<std::string> screenshot_path;                      // capture mode when present
    std::optional<std::vector<catalog::Network>> cached;             // the cached catalog, if readable
    std::optional<std::vector<catalog::Network>> cached_timetables;  // the cached timetable networks
    bool cache_fresh = false;  // the cached catalog is under 24 hours old
    Environment env;
    Jobs jobs;
    MonoTime now = MonoClock::now();
    double now_wall = 0.0;  // wall-clock seconds at start, where KVN_SCHEDULE_TIME holds
};

// A text field that the keyboard shortcuts move the keyboard focus to, in the next layout of the panel.
enum class FocusField { None, City, Line };

// Last drawn position (world units) and wall-clock time of a vehicle, for the on-screen speed check.
// "refresh_secs" as stored: 5, 10 or 30, anything else (or nothing) gives 5.
std::uint64_t valid_refresh_secs(std::optional<std::uint64_t> stored);

// The network to select when none is restored: the first whose title contains kvn_network, both
// compared after catalog::fold (case, accents, "-" and "'" as spaces) and kvn_network trimmed, when
// given and not blank; else the first whose title contains "TBM", else "TaM", else the
// first. Nothing for an empty list.
std::optional<std::size_t> default_network(const std::vector<catalog::Network>& networks,
                                           const std::optional<std::string>& kvn_network);

// The id default_network chooses over the live networks followed by the timetable networks, each rule
// trying the live ones first.
std::optional<std::string> default_network_id(const std::vector<catalog::Network>& live,
                                              const std::vector<catalog::Network>& timetables,
                                              const std::optional<std::string>& kvn_network);

// Seconds until the next poll after failures consecutive failed polls: refresh x 2^min(failures, 3),
// at most 60.
double backoff_secs(std::uint64_t refresh_secs, std::uint32_t failures);

// The capture path: the argument after the first "--screenshot" (the program name included in the
// search); nothing when there is no such argument or it comes last.
std::optional<std::string> screenshot_path_from_args(const std::vector<std::string>& args);

// Monotonic seconds of an instant, as the tile cache counts time.
double mono_secs(MonoTime t);

// Wall-clock seconds since the UNIX epoch (0 when the clock reads before it).
double wall_now();

// The application state. Fields are read and written directly by the drawing code of the frame; the
// methods are the state changes, testable without a window, with the clocks passed in.
class App : public ShellApp {
public:
    // Builds the state (look and feel and tiles are set up by create): restored settings, capture
    // mode, cached catalog, the catalog job when needed, then ensure_selection.
    explicit App(Startup startup);
    ~App() override;

    // The window shell's factory: reads the environment and the cached catalog, applies the look and
    // feel, creates the tile cache and starts the real jobs.
    static std::unique_ptr<App> create(const ShellHandle& ctx, const Settings* store,
                                       std::optional<std::string> screenshot_path);

    // The per-frame update (frame.cpp).
    void ui(const ShellHandle& ctx) override;
    // While the window is iconified or hidden: the messages and the poll check of a frame, nothing drawn
    // (frame.cpp). Tiles wait for the next drawn frame.
    void idle(const ShellHandle& ctx) override;
    // Stores "network" (when selected) and "refresh_secs"; nothing in capture mode.
    void save(Settings& store) override;
    // The extra letters met in the catalog, the timetable, the polls and the search fields.
    const GlyphSet* extra_glyphs() const override { return &data_glyphs; }
    // 1 in capture mode until the image has been written (so also for a capture cut short), else 0.
    int exit_status() const override;

    // Applies one message of a job.
    void handle(Msg message, MonoTime now_mono, double now_wall);
    // Applies every waiting message, in arrival order; never waits.
    void drain(MonoTime now_mono, double now_wall);
    // Starts a poll when a network is selected, none is running and next_poll has come.
    void poll_if_due(MonoTime now_mono);
    // Selects the catalog entry at index (entry(index)) and starts loading it; selecting the selected
    // entry again does nothing, an index past the list nothing either. Entries sharing an id are
    // selected, shown and polled apart.
    void select_network(std::size_t index, MonoTime now_mono);
    // Selects the first catalog entry whose id is id; when none has it, network becomes id with no entry
    // selected (nothing loads or polls).
    void select_network(const std::string& id, MonoTime now_mono);
    // Forgets the previous network's vehicles, timetable and statuses under a new generation.
    void clear_network_state(MonoTime now_mono);
    void ensure_selection(MonoTime now_mono);
    // The key the selected entry's archive is cached under (gtfs::archive_cache_key): its id, with a
    // hash of its archive URL when another entry gives the same cache name or the id is empty.
    std::string archive_key(std::size_t index) const;
    // The catalog entries select_network counts: the live networks, then the timetable networks.
    std::size_t entry_count() const;
    const catalog::Network& entry(std::size_t index) const;
    void start_fetch();
    // Applies one successful poll at wall-clock time now (0 means the clock is unusable: no age check).
    // With `prepared` (made by prepare_poll from poll_basis()), each report's path and placement come from
    // it; those prepared against tables since replaced, or against a vehicle since changed, are worked out
    // again here, so the result is the same as without it. Returns how many reports were placed here.
    std::size_t apply_vehicles(std::vector<gtfsrt::VehicleReport> reports, double now,
                               const PreparedPoll* prepared = nullptr);
    // The tables and the state of every vehicle, for a poll's worker to prepare its reports against; the
    // vehicles are kept in that order, so that the poll prepared against the latest basis finds them
    // without looking their keys up.
    PollBasis poll_basis();
    // One frame of capture mode (capture.cpp); returns what the frame loop must do.
    CaptureAction screenshot_step(std::size_t pending_tiles, MonoTime now_mono);

    // Line styles and timetable lookups for a vehicle. style_for computes the style; line_style gives the
    // kept one (the same value), valid until the next frame begins.
    LineStyle style_for(const motion::Vehicle& vehicle) const;
    const LineStyle& line_style(const motion::Vehicle& vehicle);
    // The lines in service (collect_lines over the vehicles' styles), kept until a poll is applied, the
    // network changes or the timetable is replaced.
    const std::vector<LineEntry>& line_entries();
    // The kept style of every vehicle, in the order of `vehicles`, each with its vehicle (kept with
    // line_entries): a frame walks it beside the table instead of looking each vehicle up.
    using VehicleStyle = std::pair<const motion::Vehicle*, const LineStyle*>;
    const std::vector<VehicleStyle>& vehicle_styles();
    std::optional<std::string> headsign(const gtfsrt::VehicleReport& report) const;
    std::optional<std::string> shape_id(const gtfsrt::VehicleReport& report) const;

    // The two lines of the poll summary printed with KVN_DEBUG (without line ends).
    std::pair<std::string, std::string> debug_summary(double now) const;

    // With KVN_DEBUG: prints "{what} : {text}" on standard error whenever the text shown in that place
    // changes, digits aside (a ticking age is no change); an empty text reads "(rien)", no-break spaces
    // read as spaces and ’ as '. Lets unattended runs tell what the window showed. Returns the line
    // printed, if any. UI thread.
    std::optional<std::string> debug_show(std::string_view what, std::string_view text);

    // The selected network's catalog entry, if any: a live one first, else a timetable one.
    const catalog::Network* selected_network() const;

    // Camera changes of the map (map_draw.cpp). fit_to_vehicles frames every vehicle's reported position
    // in the map area (nothing without vehicles); apply_start_zoom takes the value of KVN_START_ZOOM (null
    // when unset) and, when it is a number, sets the zoom and selects and centres the tram nearest the
    // centre; center_on_selected moves to the selected vehicle's animated position at wall-clock now with
    // a zoom of at least 15.
    void fit_to_vehicles(const ScreenRect& area);
    void apply_start_zoom(const char* value);
    void center_on_selected(double now);

    // Following (map_draw.cpp): whether the camera keeps the selected vehicle at the centre of the map. It
    // stops by itself once the selection changes or the vehicle leaves the table; toggle_follow starts or
    // stops it for the selected vehicle (nothing without a card).
    bool following() const;
    void toggle_follow(double now);

    // Keyboard (keyboard.cpp). keyboard reads the keys of the frame from the toolkit and applies their
    // shortcuts; apply_shortcut is the state change of one shortcut for the map area at wall-clock now.
    // The Tab order is the shown vehicles (mode and line filters) in tab_order.
    void keyboard(const ScreenRect& map_area, double now);
    void apply_shortcut(Shortcut action, const ScreenRect& map_area, double now);
    std::vector<std::string> vehicle_tab_order() const;

    // Drawing, called by ui (one file each): the side panel contents and the whole central area.
    void side_panel();
    void map();

    // Panel pieces (side_panel.cpp, lines_list.cpp, vehicle_card.cpp). status_line draws one status row: a
    // dot of the colour and the text in grey. lines_list draws the lines in service (entries, from
    // collect_lines over the vehicles' styles) with their filters.
    // vehicle_card draws the card of snapshot with its top-left corner at the current cursor, 320 points
    // wide and as high as its content, at wall-clock now; it returns the controls used and the rectangle
    // covered, and leaves the selection and the camera to the caller.
    void status_line(std::string_view text, Rgb color);
    void lines_list(const std::vector<LineEntry>& entries);
    // The two bodies of the side panel below the network card, either or.
    void city_picker(MonoTime now_mono);
    void display_controls(const std::vector<LineEntry>& entries, MonoTime now_mono);
    CardResult vehicle_card(const CardSnapshot& snapshot, double now);

    // --- state ---
    Sender<Msg> tx;
    Receiver<Msg> rx;
    std::unique_ptr<tiles::Tiles> tiles;  // null without a window (tests)
    std::vector<catalog::Network> networks;
    std::vector<catalog::Network> timetables;  // networks without live positions, shown from their timetable
    std::string search;
    std::string line_search;
    std::optional<std::string> network;        // id of the selected entry, or the restored id until then
    std::optional<std::size_t> network_index;  // the selected entry's position (entry)
    std::optional<std::string> selected_line;
    std::optional<std::string> selected_vehicle;
    std::optional<Screenshot> screenshot;
    Status catalog_status = Status::loading();
    Status static_status;
    std::optional<DownloadProgress> download_progress;  // of the selected network's archive, while it comes
    Status live_status;
    MonoTime next_poll;
    std::optional<MonoTime> last_update;
    std::shared_ptr<const motion::Paths> paths = std::make_shared<const motion::Paths>();
    std::unordered_map<std::string, motion::Vehicle> vehicles;
    StyleCache styles;  // the line style of each vehicle of `vehicles`, kept between frames
    // Changes whenever `vehicles` gains or loses a vehicle, a report changes or kept styles are dropped.
    std::uint64_t vehicles_version = 0;
    std::unordered_map<std::string, TraceSample> debug_trace;
    std::uint64_t generation = 0;
    std::shared_ptr<const gtfs::StaticData> static_data;
    // Timetable networks (timetable_positions, below, says the selection is one): its model once read, the
    // announced delays' state (Idle when it has no trip-update feed), when they last arrived, and whether
    // the real clock's day lies outside its calendar.
    std::shared_ptr<const schedule::Timetable> schedule;
    Status delay_status;
    std::optional<MonoTime> last_delays;
    bool calendar_uncovered = false;
    ScheduleClock schedule_clock;
    std::uint64_t refresh_secs = kDefaultRefreshSecs;
    geo::World center = kInitialCenter;
    double zoom = kInitialZoom;
    double debug_max_speed = 0.0;
    std::optional<ScreenRect> card_rect;
    std::vector<OverlayRect> overlay_rects;  // what the map's overlays covered in the last frame
    std::uint32_t failures = 0;
    std::uint32_t debug_jumps = 0;
    std::unordered_map<std::string, std::string> debug_shown;  // place -> last text, digits removed
    GlyphSet data_glyphs;  // filled as data arrives; the shell bakes them into the fonts
    bool show_picker = true;
    bool paths_ready = false;
    bool fetching = false;
    bool fitted = false;
    bool show_bus = true;
    bool show_tram = true;
    bool show_other = true;
    // Keyboard-first use and following.
    bool show_help = false;        // the "Raccourcis clavier" overlay is open
    bool picker_autofocus = true;  // the picker's field takes the focus by itself (not after Escape)
    FocusField focus_request = FocusField::None;
    std::optional<std::string> followed;  // the vehicle the camera follows, while it is the selected one
    std::optional<MapPress> map_press;    // the primary button is held after a press on open map
    double map_now = 0.0;                 // wall-clock time of the last map frame
    // The selected network's vehicles are placed from its timetable, not reported live: the card and the
    // map then say nothing of when a position was received.
    bool timetable_positions = false;

    // The context handle of the current frame, cloned into the jobs started from it.
    ShellHandle ctx;
    Environment env;
    Jobs jobs;

private:
    App(Startup startup, std::pair<Sender<Msg>, Receiver<Msg>> channel);

    // line_entries as last computed, and what they were computed from.
    struct KeptLines {
        std::vector<LineEntry> entries;
        std::vector<VehicleStyle> styles;
        std::uint64_t vehicles_version = 0;
        std::size_t vehicle_count = 0;
        std::shared_ptr<const gtfs::StaticData> data;
        bool valid = false;
    };
    KeptLines kept_lines_;
    std::uint64_t batches_ = 0;  // batches applied, numbering motion::Vehicle::batch
    // The vehicles of the latest basis in its order, its token, and vehicles_removed_ then: the pointers
    // hold while no vehicle has left the table since. `vehicles` loses vehicles in App's own methods only.
    std::vector<motion::Vehicle*> basis_vehicles_;
    std::vector<motion::Vehicle*> previous_basis_;  // the basis before, while poll_basis reads ahead in it
    std::uint64_t basis_token_ = 0;
    std::uint64_t basis_removed_ = 0;
    std::uint64_t vehicles_removed_ = 0;  // counts removals from `vehicles`
    // The reports the latest poll replaced, handed to the next poll's worker to be let go of there.
    std::vector<gtfsrt::VehicleReport> spent_reports_;
    Repaint repaint_fn() const;
};

}  // namespace korvane::app
