// The map view's decisions as plain functions, kept apart from the drawing so they are tested headless.
#include "app/map_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/line_style.hpp"
#include "app/texts.hpp"
#include "core/text.hpp"

namespace korvane::app {

namespace {

// Turns view, vehicle and feed state into tiles, sizes, colours and texts, with nothing kept
// between calls except in objects the caller owns. visible_tiles works in world units, where the
// whole map is 1 wide, and tile_screen_rect turns its tiles into points using the same view.
// Marker functions are independent steps over plain numbers. For jump detection, trace_step holds
// back frames that come too close together, measure_jump does the arithmetic and jump_line formats
// the sample.
constexpr double kDegToRadJump = 0.017453292519943295;
constexpr double kJumpSpeedMps = 80.0;

// floor of v as a 64-bit integer, saturating at the ends of the range, NaN giving 0.
std::int64_t floor_to_i64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    double f = std::floor(v);
    if (f <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // The largest int64 becomes 2^63 as a double, one past the range, so equality must saturate
    // too: casting that value would be undefined.
    if (f >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(f);
}

std::string to_text(std::uint64_t v) {
    return std::to_string(v);
}

}  // namespace

int tile_level(double zoom) {
    double z = std::round(zoom);
    // Written as a negation so that NaN, which fails every comparison, also gives level 0.
    if (!(z >= 0.0)) {
        return 0;
    }
    // The limit is tested before the cast, because a huge or infinite zoom does not fit an int.
    return z > kMaxTileLevel ? kMaxTileLevel : static_cast<int>(z);
}

std::vector<VisibleTile> visible_tiles(const View& view, float width, float height) {
    std::vector<VisibleTile> out;
    // An infinite size would saturate the column range to the int64 limits, and the loops below
    // would in effect never end.
    if (!std::isfinite(width) || !std::isfinite(height)) {
        return out;
    }
    int z = tile_level(view.zoom);
    std::int64_t n = std::int64_t{1} << z;
    double nd = static_cast<double>(n);
    double scale = map_scale(view.zoom);
    // The scale is the number of points the whole world spans, so these are half the area's sides
    // in world units. Multiplying by n turns them into tiles.
    double hw = (static_cast<double>(width) / 2.0) / scale;
    double hh = (static_cast<double>(height) / 2.0) / scale;
    std::int64_t c0 = floor_to_i64((view.center.x - hw) * nd);
    std::int64_t c1 = floor_to_i64((view.center.x + hw) * nd);
    // Rows stop at the top and bottom of the map, while columns run on past its sides because the
    // world repeats there.
    std::int64_t r0 = std::max(floor_to_i64((view.center.y - hh) * nd), std::int64_t{0});
    std::int64_t r1 = std::min(floor_to_i64((view.center.y + hh) * nd), n - 1);
    if (c0 > c1 || r0 > r1) {
        return out;
    }
    for (std::int64_t r = r0; r <= r1; ++r) {
        for (std::int64_t c = c0; c <= c1; ++c) {
            // The remainder of a negative number is negative in C++, so n is added before the
            // second one. With n = 4, column -1 gives -1, then 3, and names tile 3.
            std::int64_t cw = ((c % n) + n) % n;
            out.push_back({z, c, r, static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(r)});
        }
    }
    double cx = view.center.x * nd;
    double cy = view.center.y * nd;
    // Squared distance, in tiles, from the tile's middle to the view centre. It uses the unwrapped
    // column, so a repeated tile is measured where it appears.
    auto d2 = [cx, cy](const VisibleTile& t) {
        double dx = static_cast<double>(t.col) + 0.5 - cx;
        double dy = static_cast<double>(t.row) + 0.5 - cy;
        return dx * dx + dy * dy;
    };
    std::stable_sort(out.begin(), out.end(),
                     [&d2](const VisibleTile& a, const VisibleTile& b) { return d2(a) > d2(b); });
    return out;
}

ScreenRect tile_screen_rect(const VisibleTile& tile, const View& view, const ScreenRect& area) {
    double n = std::exp2(static_cast<double>(tile.z));
    double scale = map_scale(view.zoom);
    // The scale follows the fractional zoom while n follows the tile's own level, so tiles stretch
    // or shrink between levels.
    double ts = scale / n;
    ScreenPoint c = area.center();
    // The arithmetic stays in double until the final cast: at deep zooms a small world difference
    // times a large scale would lose visible precision in float.
    double left =
        (static_cast<double>(tile.col) / n - view.center.x) * scale + static_cast<double>(c.x) - 0.25;
    double top =
        (static_cast<double>(tile.row) / n - view.center.y) * scale + static_cast<double>(c.y) - 0.25;
    return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + ts + 0.5),
            static_cast<float>(top + ts + 0.5)};
}

std::vector<AncestorTile> ancestor_candidates(int z, std::uint32_t x, std::uint32_t y) {
    std::vector<AncestorTile> out;
    // Level 0 gives a depth of 0 and so an empty list.
    int depth = std::min(kMaxAncestorDepth, z);
    for (int d = 1; d <= depth; ++d) {
        // The low d bits locate the tile inside its ancestor and the remaining bits name that
        // ancestor. For x = 13 and d = 2, the ancestor is 3 and the offset 13 & 3 = 1, so u runs
        // from 0.25 to 0.5.
        std::uint32_t m = (std::uint32_t{1} << d) - 1;
        float k = 1.0f / static_cast<float>(std::uint32_t{1} << d);
        AncestorTile a;
        a.z = z - d;
        a.x = x >> d;
        a.y = y >> d;
        a.u0 = static_cast<float>(x & m) * k;
        a.v0 = static_cast<float>(y & m) * k;
        a.u1 = a.u0 + k;
        a.v1 = a.v0 + k;
        out.push_back(a);
    }
    return out;
}

std::uint8_t label_order(bool selected, gtfs::RouteKind kind) {
    if (selected) {
        return 9;
    }
    switch (kind) {
        case gtfs::RouteKind::Tram:
            return 4;
        case gtfs::RouteKind::Metro:
            return 3;
        case gtfs::RouteKind::Rail:
            return 2;
        case gtfs::RouteKind::Bus:
            return 1;
        default:
            return 0;
    }
}

bool square_marker(gtfs::RouteKind kind) {
    return kind == gtfs::RouteKind::Tram || kind == gtfs::RouteKind::Metro || kind == gtfs::RouteKind::Rail;
}

bool passes_mode_filter(gtfs::RouteKind kind, bool show_bus, bool show_tram, bool show_other) {
    if (kind == gtfs::RouteKind::Bus) {
        return show_bus;
    }
    if (kind == gtfs::RouteKind::Tram) {
        return show_tram;
    }
    // Metro and rail fall under the "other" filter, even though they share the square shape with
    // trams.
    return show_other;
}

std::size_t count_scalars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        // Continuation bytes have the form 10xxxxxx. An "é" is C3 A9: the first byte counts, the
        // second does not.
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
            ++n;
        }
    }
    return n;
}

bool badge_form(double zoom) {
    return zoom >= kBadgeZoom;
}

float badge_font_size(std::string_view label) {
    return count_scalars(label) <= 3 ? 12.5f : 10.5f;
}

float marker_badge_width(float text_w) {
    return std::clamp(text_w + 10.0f, 22.0f, 60.0f);
}

MarkerSize marker_size(bool badge, bool square, float text_w) {
    MarkerSize m;
    if (badge) {
        float w = marker_badge_width(text_w);
        m.half_w = w / 2.0f;
        m.half_h = 11.0f;
        // A radius of 11 equals the half height, so round badges get semicircular ends and the
        // narrowest, 22 wide, is a circle.
        m.corner = square ? 5.0f : 11.0f;
        // Hit and halo radii follow the half width. A 60-point badge gets a hit radius of 30, so
        // the pointer picks it well above and below its 11-point half height.
        m.r = w / 2.0f;
        m.hit = m.r;
        m.halo = m.r + 12.0f;
        m.halo_alpha = 0.22f;
        m.shadow_corner = square ? 6.0f : 13.0f;
    } else {
        m.r = square ? 5.5f : 4.5f;
        m.half_w = m.r;
        m.half_h = m.r;
        m.corner = square ? 2.0f : m.r;
        m.hit = m.r + 1.5f;
        m.halo = m.r + 8.0f;
        m.halo_alpha = 0.25f;
        m.shadow_corner = 0.0f;
    }
    return m;
}

Arrow heading_arrow(ScreenPoint pos, float half_w, float half_h, float bearing_deg) {
    float theta = bearing_deg * 0.017453292f;
    // Screen y grows downwards, hence the minus: bearing 0 gives (0, -1), up, and 90 gives (1, 0),
    // right. v is u turned a quarter clockwise and spreads the base corners.
    float ux = std::sin(theta), uy = -std::cos(theta);
    float vx = std::cos(theta), vy = std::sin(theta);
    // Along u the badge's edge is reached at the nearer of its sides (x = half_w) and its top or bottom
    // (y = half_h); a zero component never reaches that pair of sides.
    float to_side = std::abs(ux) > 0.0f ? half_w / std::abs(ux) : std::numeric_limits<float>::infinity();
    float to_top = std::abs(uy) > 0.0f ? half_h / std::abs(uy) : std::numeric_limits<float>::infinity();
    // For a badge of half width 30 heading east, the tip lies at 30 + 8 = 38 and the base at 29,
    // one point inside the edge, so no gap shows between them.
    float big_r = std::min(to_side, to_top) + 8.0f;
    ScreenPoint tip{pos.x + big_r * ux, pos.y + big_r * uy};
    ScreenPoint base{pos.x + (big_r - kArrowLengthPt) * ux, pos.y + (big_r - kArrowLengthPt) * uy};
    return {tip,
            {base.x - kArrowHalfWidthPt * vx, base.y - kArrowHalfWidthPt * vy},
            {base.x + kArrowHalfWidthPt * vx, base.y + kArrowHalfWidthPt * vy}};
}

bool marker_in_view(ScreenPoint p, const ScreenRect& area) {
    return !(p.x < area.left - kMarkerMarginPt || p.y < area.top - kMarkerMarginPt ||
             p.x > area.right + kMarkerMarginPt || p.y > area.bottom + kMarkerMarginPt);
}

MotionFlags motion_flags(double now, double report_time, double speed, double blend_start,
                         double blend_duration, bool missing) {
    double age = now - report_time;
    MotionFlags f;
    // From 90 up to 180 a report is too old to move the marker but not yet old enough to fade it.
    f.moving = speed > 0.3 && age < 90.0;
    f.blending = now - blend_start < blend_duration;
    // NaN fails the > test, so it is checked separately to make an unknown age count as faded.
    f.faded = age > 180.0 || std::isnan(age) || missing;
    return f;
}

double motion_repaint_secs(double fastest_pt_per_sec) {
    // A NaN speed asks for the full rate instead of passing a NaN wait to the caller.
    if (fastest_pt_per_sec >= kMotionFullRatePtPerSec || std::isnan(fastest_pt_per_sec)) {
        return 0.0;
    }
    // This covers speeds up to 2.5 points a second, including 0, which must not reach the division
    // below. A speed of 5 goes on to wait 0.05 s.
    if (fastest_pt_per_sec * kMotionProbeSecs <= kMotionStepPt) {
        return kMotionProbeSecs;
    }
    return kMotionStepPt / fastest_pt_per_sec;
}

Rgba premultiplied_times(Rgba c, float factor) {
    // Premultiplying rounds before the factor applies. A channel of 200 at alpha 128 becomes 100,
    // and a factor of 0.5 then gives 50.5, cut to 50.
    auto premul = [&c](std::uint8_t v) {
        return std::round(static_cast<float>(v) * static_cast<float>(c.a) / 255.0f);
    };
    auto scaled = [factor](float v) {
        float s = v * factor + 0.5f;
        // Negative and NaN values stop here, since casting them to an unsigned byte would be
        // undefined.
        if (!(s >= 0.0f)) {
            return std::uint8_t{0};
        }
        return s >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(s);
    };
    return {scaled(premul(c.r)), scaled(premul(c.g)), scaled(premul(c.b)), scaled(static_cast<float>(c.a))};
}

Rgba unpremultiply(Rgba p) {
    if (p.a == 0) {
        return {0, 0, 0, 0};
    }
    auto un = [&p](std::uint8_t v) {
        // Adding half the alpha rounds to the nearest. The clamp below handles a channel larger
        // than its alpha, which would otherwise exceed 255 and wrap.
        int s = (static_cast<int>(v) * 255 + p.a / 2) / p.a;
        return static_cast<std::uint8_t>(std::min(s, 255));
    };
    return {un(p.r), un(p.g), un(p.b), p.a};
}

void HoverPick::offer(std::size_t index, float distance, float hit_radius) {
    // The hit radius only decides who may enter; among those, plain distance wins. distance_ is
    // not read until index_ is set, so its initial 0 blocks nobody.
    if (distance <= hit_radius + 4.0f && (!index_ || distance < distance_)) {
        index_ = index;
        distance_ = distance;
    }
}

std::string age_text(std::uint64_t age_secs) {
    if (age_secs < 60) {
        return core::fill(texts::kAgeSecs, to_text(age_secs));
    }
    // Divisions truncate, so 119 seconds read as 1 minute and 7199 as 1 hour.
    if (age_secs < 3600) {
        return core::fill(texts::kAgeMins, to_text(age_secs / 60));
    }
    return core::fill(texts::kAgeHours, to_text(age_secs / 3600));
}

std::optional<std::string> banner_text(const BannerState& s) {
    if (!s.network || !s.ready) {
        return std::nullopt;
    }
    std::string age = age_text(s.age_secs);
    // Failures outrank a fetch in progress, so the unstable text stays while a retry runs.
    if (s.failures != 0) {
        return core::fill(texts::kBannerUnstable, age);
    }
    // A fetch is announced only once the data is as old as the refresh period. With a period of 5,
    // fetching at age 3 still shows the received text.
    if (s.fetching && s.age_secs >= s.refresh_secs) {
        return std::string(texts::kBannerReceiving);
    }
    return core::fill_all(texts::kBannerReceived, age, to_text(s.refresh_secs));
}

std::string schedule_banner_text(const ScheduleBannerState& s) {
    std::string out = texts::kBannerSchedule;
    if (s.delays_known) {
        out += core::fill(texts::kBannerScheduleDelays, age_text(s.delays_age_secs));
    }
    if (s.delays_failed) {
        out += texts::kBannerNoDelays;
    }
    return out;
}

std::optional<std::string> schedule_note_text(bool calendar_uncovered, bool ready, bool no_vehicles) {
    if (calendar_uncovered) {
        return std::string(texts::kNoteCalendarUncovered);
    }
    if (ready && no_vehicles) {
        return std::string(texts::kNoteNoScheduledTrip);
    }
    return std::nullopt;
}

Rgba hollow_text_colour(Rgba line) {
    Rgb text = readable_text_color(Rgb{255, 255, 255}, Rgb{line.r, line.g, line.b});
    return Rgba{text.r, text.g, text.b, 255};
}

std::optional<std::string> note_text(const NoteState& s) {
    if (s.network && s.live == LiveState::Ready && s.no_vehicles) {
        return std::string(texts::kNoteNoVehicle);
    }
    // Both notes need an empty map: a feed that fails while vehicles are still shown gives none.
    if (s.live == LiveState::Failed && s.no_vehicles) {
        return core::fill(texts::kNoteFeedFailed, s.error);
    }
    return std::nullopt;
}

std::string tooltip_text(std::string_view kind_name, std::string_view label,
                         const std::optional<std::string>& headsign) {
    std::string out;
    out.append(kind_name).append(" ").append(label);
    if (headsign) {
        out += core::fill(texts::kTooltipTowards, *headsign);
    }
    return out;
}

std::string_view url_host(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    // The path, query and fragment go first, so an "@" or ":" inside them cannot be mistaken for a
    // separator. "u:p@h:80/a@b" becomes "u:p@h:80", then "h:80", then "h". The result points into
    // the caller's string and must not outlive it.
    url = url.substr(0, url.find_first_of("/?#"));
    auto at = url.rfind('@');
    if (at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    // A bracketed IPv6 address contains colons itself, so it is cut after its bracket, which is
    // kept, and not at the first colon.
    if (!url.empty() && url.front() == '[') {
        auto close = url.find(']');
        return close == std::string_view::npos ? url : url.substr(0, close + 1);
    }
    return url.substr(0, url.find(':'));
}

std::string attribution_text(std::string_view access_point_url) {
    std::string out(texts::kAttribution);
    out.append(url_host(access_point_url));
    return out;
}

std::string attribution_short_text(std::string_view access_point_url) {
    return core::fill(texts::kAttributionShort, url_host(access_point_url));
}

double ground_distance_m(geo::World a, geo::World b, double lat_deg) {
    // The projection stretches the map by 1 / cos(latitude), which the cosine undoes: at 60
    // degrees a world distance is worth half its metres at the equator.
    return std::hypot(b.x - a.x, b.y - a.y) * std::cos(lat_deg * kDegToRadJump) * geo::kEarthCircumferenceM;
}

std::optional<JumpSample> measure_jump(geo::World p0, double t0, geo::World p, double now, double lat_deg) {
    double dt = now - t0;
    // The lower bound keeps tiny intervals from inflating the speed, and the negation also rejects
    // a NaN interval. Moving 10 m in 0.1 s gives 100 m/s, a jump.
    if (!(dt >= 0.03 && dt < 0.5)) {
        return std::nullopt;
    }
    JumpSample s;
    s.dt = dt;
    s.distance_m =
        std::hypot(p.x - p0.x, p.y - p0.y) * std::cos(lat_deg * kDegToRadJump) * geo::kEarthCircumferenceM;
    s.speed = s.distance_m / dt;
    s.jump = s.speed > kJumpSpeedMps;
    return s;
}

std::optional<JumpSample> trace_step(TraceSample& kept, geo::World p, double now, double lat_deg) {
    double dt = now - kept.time;
    // The kept sample stays as it is here, so time builds up: at 60 frames a second, 0.017 s is
    // skipped and 0.033 s is measured.
    if (dt >= 0.0 && dt < 0.03) {
        return std::nullopt;
    }
    std::optional<JumpSample> s = measure_jump(kept.pos, kept.time, p, now, lat_deg);
    // This must follow the measurement, which reads the old sample. It also runs when nothing was
    // measured, so after a clock step back or a pause of half a second the trace restarts from
    // this frame.
    kept = {p, now};
    return s;
}

std::string jump_line(std::string_view key, const JumpSample& s, std::string_view description) {
    char nums[64];
    // snprintf cuts the text at the buffer's size, so an enormous distance is shortened and cannot
    // overrun it.
    std::snprintf(nums, sizeof nums, "%.0f m en %.2f s", s.distance_m, s.dt);
    std::string out = "SAUT ";
    out.append(key).append(": ").append(nums).append(" — ").append(description);
    return out;
}

}  // namespace korvane::app
