// Plain computations behind the map view: which tiles to show, marker shapes and sizes, hover picking,
// banner and note texts, and the on-screen jump detector of capture mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/camera.hpp"
#include "geo/world.hpp"
#include "gtfs/static_data.hpp"

namespace korvane::app {

// ---- Tiles

constexpr int kMaxTileLevel = 19;
constexpr int kMaxAncestorDepth = 6;

// The tile level drawn at a zoom: the nearest integer (halves away from zero) in [0, 19].
int tile_level(double zoom);

// One tile to draw: col is the column before wrapping (it places the tile on screen), x the wrapped column
// in [0, 2^z) that names it.
struct VisibleTile {
    int z = 0;
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend bool operator==(const VisibleTile&, const VisibleTile&) = default;
};

// The tiles covering a map area of width x height points, farthest from the view centre first, so that
// the nearest are requested last and served first by the loader.
std::vector<VisibleTile> visible_tiles(const View& view, float width, float height);

// Where a tile goes on screen, a quarter point larger than its true edges on every side to hide seams.
ScreenRect tile_screen_rect(const VisibleTile& tile, const View& view, const ScreenRect& area);

// A coarser loaded tile that can stand in for a missing one, and the part of it that covers the missing one.
struct AncestorTile {
    int z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
};

// The ancestors to try for tile (z, x, y), nearest first, at most six levels up and never above level 0.
std::vector<AncestorTile> ancestor_candidates(int z, std::uint32_t x, std::uint32_t y);

// ---- Markers

constexpr double kBadgeZoom = 12.5;
constexpr float kMarkerMarginPt = 30.0f;

// Drawing priority of a marker: 9 when selected, else by mode (tram 4, metro 3, rail 2, bus 1, others 0).
std::uint8_t label_order(bool selected, gtfs::RouteKind kind);

// Tram, metro and rail markers are square; the other modes are round.
bool square_marker(gtfs::RouteKind kind);

// Whether the mode filters let a vehicle of this kind through.
bool passes_mode_filter(gtfs::RouteKind kind, bool show_bus, bool show_tram, bool show_other);

// Number of Unicode scalar values in well-formed UTF-8 (continuation bytes are not counted).
std::size_t count_scalars(std::string_view s);

// True when markers are drawn as badges with their line label rather than as dots.
bool badge_form(double zoom);

// Font size of a badge label: 12.5 for up to three characters, 10.5 for longer labels.
float badge_font_size(std::string_view label);

// Width of a badge around a text of text_w points: text plus 10, within [22, 60].
float marker_badge_width(float text_w);

// Widest text a map badge holds (60 points less its margins): longer labels are cut to fit.
inline constexpr float kMarkerMaxTextPt = 50.0f;

// Sizes of one marker. square: the mode is drawn square (tram, metro, rail); text_w: width of the badge text
// (used only in the badge form).
struct MarkerSize {
    float half_w = 0.0f;         // half width of the body
    float half_h = 0.0f;         // half height of the body
    float corner = 0.0f;         // corner radius of the body
    float r = 0.0f;              // base radius
    float hit = 0.0f;            // hit radius (the pointer may be 4 points further)
    float halo = 0.0f;           // halo radius when selected
    float halo_alpha = 0.0f;     // opacity factor of the halo
    float shadow_corner = 0.0f;  // corner radius of the badge shadow
};
MarkerSize marker_size(bool badge, bool square, float text_w);

// The heading arrow of a badge centred at pos, half_w x half_h points from its centre to its sides:
// tip and the two base corners. With u the heading's unit vector on screen, the tip lies R = e + 8 from
// pos, where e = min(half_w / |sin|, half_h / |cos|) is the distance from the centre to the badge's edge
// along u, so the arrow stays beside a wide badge whatever the heading.
// The arrow is kArrowLengthPt from its tip to its base, which is twice kArrowHalfWidthPt wide.
inline constexpr float kArrowLengthPt = 9.0f;
inline constexpr float kArrowHalfWidthPt = 6.0f;
struct Arrow {
    ScreenPoint tip;
    ScreenPoint left;
    ScreenPoint right;
};
Arrow heading_arrow(ScreenPoint pos, float half_w, float half_h, float bearing_deg);

// Whether a marker at p is drawn: at most 30 points outside the map area on every side.
bool marker_in_view(ScreenPoint p, const ScreenRect& area);

// How a vehicle animates and whether it is shown faded, from its motion fields at now.
struct MotionFlags {
    bool moving = false;
    bool blending = false;
    bool faded = false;
};
MotionFlags motion_flags(double now, double report_time, double speed, double blend_start,
                         double blend_duration, bool missing);

// Frames while markers move come as often as the fastest of them moves a quarter of a point on screen:
// every display refresh for one crossing the map, a few a second for buses seen from afar, where more
// frames would draw the same picture. A marker's speed is measured over the next kMotionProbeSecs, which
// is also the longest wait, so that one setting off is caught within it.
inline constexpr double kMotionStepPt = 0.25;
inline constexpr double kMotionProbeSecs = 0.1;
// From this speed on, every display refresh (at most 60 a second) is wanted.
inline constexpr double kMotionFullRatePtPerSec = kMotionStepPt * 60.0;

// The wait before the next frame while something moves whose fastest marker goes fastest_pt_per_sec
// points a second on screen: 0 for the next display refresh, at most kMotionProbeSecs.
double motion_repaint_secs(double fastest_pt_per_sec);

// Colour channels 0-255; straight (not premultiplied) unless said otherwise.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(Rgba, Rgba) = default;
};

// The text colour of a hollow marker (white body): the line colour, or the dark text colour when the line
// colour has less than 3 : 1 contrast on white, by the readability rule of every marker text.
Rgba hollow_text_colour(Rgba line);

// The colour at factor times its opacity, in premultiplied form: each premultiplied channel times factor,
// plus 0.5, truncated and clamped to [0, 255].
Rgba premultiplied_times(Rgba straight, float factor);

// The straight form of a premultiplied colour, as the painter expects it.
Rgba unpremultiply(Rgba premultiplied);

// Picks the marker under the pointer: the nearest within its hit radius plus 4 points; on equal distances
// the one offered first stays.
class HoverPick {
public:
    void offer(std::size_t index, float distance, float hit_radius);
    std::optional<std::size_t> index() const { return index_; }

private:
    std::optional<std::size_t> index_;
    float distance_ = 0.0f;
};

// ---- Texts

// "il y a {} s", "il y a {} min" or "il y a {} h" for an age in whole seconds.
std::string age_text(std::uint64_t age_secs);

// What the live banner needs to know.
struct BannerState {
    bool network = false;  // a network is chosen
    bool ready = false;    // the live status is Ready
    std::uint32_t failures = 0;
    bool fetching = false;
    std::uint64_t age_secs = 0;
    std::uint64_t refresh_secs = 5;
};

// The banner text, or nothing when no banner is shown.
std::optional<std::string> banner_text(const BannerState& s);

// What the banner of a network shown from its timetable needs to know.
struct ScheduleBannerState {
    bool delays_known = false;  // trip updates arrived
    std::uint64_t delays_age_secs = 0;
    bool delays_failed = false;  // the latest poll of the trip updates failed
};

// "HORAIRES THÉORIQUES · positions calculées d’après les horaires", then " et les retards annoncés {age}"
// when delays arrived, then " · retards indisponibles" when their latest poll failed.
std::string schedule_banner_text(const ScheduleBannerState& s);

// What the centred notes need to know.
enum class LiveState { Idle, Loading, Ready, Failed };
struct NoteState {
    bool network = false;
    LiveState live = LiveState::Idle;
    std::string_view error;  // French reason of a Failed live status (french_reason)
    bool no_vehicles = true;
};

// The centred note over the map, or nothing.
std::optional<std::string> note_text(const NoteState& s);

// The note of a network shown from its timetable, or nothing: the calendar does not cover the real day,
// else no trip is running.
std::optional<std::string> schedule_note_text(bool calendar_uncovered, bool ready, bool no_vehicles);

// The tooltip of a marker: kind name and label, then " · vers " and the headsign when there is one.
std::string tooltip_text(std::string_view kind_name, std::string_view label,
                         const std::optional<std::string>& headsign);

// The attribution line ending with the host name of the access point URL.
std::string attribution_text(std::string_view access_point_url);

// The attribution where the whole one has no room: "© OpenStreetMap · {host}".
std::string attribution_short_text(std::string_view access_point_url);

// The host part of an http(s) URL (no scheme, user, port or path).
std::string_view url_host(std::string_view url);

// Metres on the ground between two world points near latitude lat_deg (the map's scale there).
double ground_distance_m(geo::World a, geo::World b, double lat_deg);

// ---- On-screen jump detection (capture mode with KVN_DEBUG)

// Apparent motion of one marker between two frames.
struct JumpSample {
    double distance_m = 0.0;
    double dt = 0.0;
    double speed = 0.0;
    bool jump = false;  // faster than 80 m/s
};

// The apparent motion from (p0, t0) to (p, now) with the scale at report latitude lat_deg, when
// 0.03 <= dt < 0.5; otherwise nothing.
std::optional<JumpSample> measure_jump(geo::World p0, double t0, geo::World p, double now, double lat_deg);

// The kept sample of one marker's on-screen trace: where it was drawn, and when.
struct TraceSample {
    geo::World pos;
    double time = 0.0;
};

// One frame of a marker's on-screen trace: measures from the kept sample to (p, now) as measure_jump
// does, then keeps (p, now) in its place only when the clock went back or the kept sample is at least
// 30 ms old, so frames a few milliseconds apart still measure over 30 ms or more.
std::optional<JumpSample> trace_step(TraceSample& kept, geo::World p, double now, double lat_deg);

// The line written for a jump: "SAUT key: 123 m en 0.10 s — description".
std::string jump_line(std::string_view key, const JumpSample& s, std::string_view description);

}  // namespace korvane::app
