// The live map in the central area: camera input, tiles, the selected route, vehicle markers, hover,
// selection by click and the tooltip, then the overlays.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "app/fonts.hpp"
#include "app/map_model.hpp"
#include "app/map_paint.hpp"
#include "app/map_view.hpp"
#include "app/panels_model.hpp"
#include "geo/world.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {

namespace {

// Points of vertical scroll per wheel notch, as a line of scrolling usually measures.
constexpr float kWheelStepPt = 50.0f;
// With Ctrl held, scrolling zooms by a factor of e for this many points.
constexpr double kCtrlZoomPt = 200.0;

ImFont* font_at(float size_pt) {
    ImFont* f = font(size_pt);
    return f != nullptr ? f : ImGui::GetFont();
}

Rgba opaque(gtfs::Rgb c) {
    return {c.r, c.g, c.b, 255};
}

ImTextureID texture_ref(tiles::TextureId id) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
}

void draw_tiles(tiles::Tiles& cache, ImDrawList& dl, const View& view, const ScreenRect& area) {
    for (const VisibleTile& t : visible_tiles(view, area.width(), area.height())) {
        ScreenRect r = tile_screen_rect(t, view, area);
        ImVec2 lo{r.left, r.top};
        ImVec2 hi{r.right, r.bottom};
        if (auto tex = cache.get({static_cast<std::uint32_t>(t.z), t.x, t.y})) {
            dl.AddImage(texture_ref(*tex), lo, hi);
            continue;
        }
        for (const AncestorTile& a : ancestor_candidates(t.z, t.x, t.y)) {
            if (auto tex = cache.peek({static_cast<std::uint32_t>(a.z), a.x, a.y})) {
                dl.AddImage(texture_ref(*tex), lo, hi, {a.u0, a.v0}, {a.u1, a.v1});
                break;
            }
        }
    }
}

void draw_route(App& app, ImDrawList& dl, const View& view, const ScreenRect& area) {
    if (!app.selected_vehicle) {
        return;
    }
    auto it = app.vehicles.find(*app.selected_vehicle);
    if (it == app.vehicles.end()) {
        return;
    }
    std::optional<std::string> sid = app.shape_id(it->second.report);
    if (!sid || !app.paths) {
        return;
    }
    auto path = app.paths->find(*sid);
    if (path == app.paths->end()) {
        return;
    }
    // The path's vertices are already projected (project_lat_lon of its lat_lon, once, when it was built).
    std::vector<ImVec2> points;
    points.reserve(path->second.points.size());
    const ScreenMapping to_screen(view, area);
    for (const geo::World& w : path->second.points) {
        points.push_back(detail::to_imvec(to_screen(w)));
    }
    detail::paint_route(dl, points, opaque(app.line_style(it->second).color));
}

// Where the selected vehicle was last reported and where it is drawn, when these are more than 30 m apart;
// never for positions taken from the timetable.
std::optional<std::pair<ScreenPoint, ScreenPoint>> fix_points(const App& app, const View& view,
                                                              const ScreenRect& area, double now) {
    if (!app.selected_vehicle || app.timetable_positions) {
        return std::nullopt;
    }
    auto it = app.vehicles.find(*app.selected_vehicle);
    if (it == app.vehicles.end()) {
        return std::nullopt;
    }
    const motion::Vehicle& v = it->second;
    geo::World drawn = v.position(*app.paths, now).point;
    if (!position_estimated(ground_distance_m(v.pos, drawn, v.report.lat))) {
        return std::nullopt;
    }
    return std::pair{world_to_screen(v.pos, view, area), world_to_screen(drawn, view, area)};
}

// How many points a second the vehicle drawn at p (its point at now) goes on screen over the next
// kMotionProbeSecs.
double screen_speed(const motion::Vehicle& v, const motion::Paths& paths, double now,
                    const ScreenMapping& to_screen, ScreenPoint p) {
    const ScreenPoint ahead = to_screen(v.position(paths, now + kMotionProbeSecs).point);
    const double d = std::hypot(static_cast<double>(ahead.x - p.x), static_cast<double>(ahead.y - p.y));
    return std::isfinite(d) ? d / kMotionProbeSecs : 0.0;
}

// Points a second that one metre a second makes at most on the area with its marker margin: at its
// edge farthest from the equator, where a metre spans the most points.
double points_per_metre(const View& view, const ScreenRect& area) {
    const auto y_at = [&](float y) {
        return std::clamp(screen_to_world({area.left, y}, view, area).y, 0.0, 1.0);
    };
    const double fewest_metres = std::min(geo::metres_per_unit(y_at(area.top - kMarkerMarginPt)),
                                          geo::metres_per_unit(y_at(area.bottom + kMarkerMarginPt)));
    return map_scale(view.zoom) / fewest_metres;
}

}  // namespace

namespace detail {

VehiclePass vehicle_pass(App& app, double now, const View& view, const ScreenRect& area) {
    VehiclePass out;
    out.labels.reserve(app.vehicles.size());
    bool trace = app.screenshot.has_value() && app.env.debug;
    const motion::Paths& paths = *app.paths;
    // The kept styles come in the table's order: each is checked to be this vehicle's.
    const std::vector<App::VehicleStyle>& kept = app.vehicle_styles();
    const double pt_per_metre = points_per_metre(view, area);
    const ScreenMapping to_screen(view, area);
    // The vehicles lie scattered in memory: those drawn next are asked for ahead of time, so that waiting
    // for memory overlaps with work instead of adding to it.
    constexpr std::size_t kFieldsAhead = 8;
    std::size_t index = 0;
    for (auto& [key, v] : app.vehicles) {
        if (index + kFieldsAhead < kept.size()) {
            const motion::Vehicle* ahead = kept[index + kFieldsAhead].first;
            ahead->prefetch_fields();
            // The table keeps its link to the next vehicle and the vehicle's key just before the vehicle.
            __builtin_prefetch(reinterpret_cast<const char*>(ahead) - sizeof(std::string) - sizeof(void*));
        }
        // Drawing from handles into the current paths saves a lookup per vehicle and frame.
        v.bind_paths(app.paths);
        const LineStyle& style =
            index < kept.size() && kept[index].first == &v ? *kept[index].second : app.line_style(v);
        ++index;
        if (!passes_mode_filter(style.kind, app.show_bus, app.show_tram, app.show_other)) {
            continue;
        }
        if (app.selected_line && style.id != *app.selected_line) {
            continue;
        }
        MotionFlags flags = motion_flags(now, v.report_time, v.speed, v.blend_start, v.blend_duration,
                                         v.missing_since.has_value());
        motion::Pose pose = v.position(paths, now);
        if (trace) {
            auto [seen, added] = app.debug_trace.try_emplace(key, TraceSample{pose.point, now});
            if (!added) {
                if (auto s = trace_step(seen->second, pose.point, now, v.report.lat)) {
                    app.debug_max_speed = std::max(app.debug_max_speed, s->speed);
                    if (s->jump) {
                        app.debug_jumps += 1;
                        if (app.debug_jumps < 7) {
                            std::fprintf(stderr, "%s\n", jump_line(key, *s, v.describe(now)).c_str());
                        }
                    }
                }
            }
        }
        const bool moves = flags.moving || flags.blending;
        out.animating = out.animating || moves;
        ScreenPoint p = to_screen(pose.point);
        if (!marker_in_view(p, area)) {
            continue;
        }
        if (moves && out.fastest_pt_per_sec < kMotionFullRatePtPerSec) {
            // Out of a blend, a vehicle goes along its path at its extrapolation speed or stays (a free
            // one stays at its report): no faster in a straight line, and measured without moving it.
            const double pt_per_sec = flags.blending ? screen_speed(v, paths, now, to_screen, p)
                                      : v.shape_id   ? v.speed * pt_per_metre
                                                     : 0.0;
            out.fastest_pt_per_sec = std::max(out.fastest_pt_per_sec, pt_per_sec);
        }
        bool selected = app.selected_vehicle && *app.selected_vehicle == key;
        std::uint8_t order = label_order(selected, style.kind);
        out.labels.push_back({order, key, p, &style, pose.heading_deg, flags.faded});
    }
    return out;
}

void sort_labels(std::vector<LabelTuple>& labels) {
    // Orders are small numbers: a counting sort is stable and moves each tuple once, where a merge sort
    // would move the strings of every tuple many times.
    std::array<std::size_t, 257> start{};
    for (const LabelTuple& l : labels) {
        ++start[static_cast<std::size_t>(l.order) + 1];
    }
    for (std::size_t i = 1; i < start.size(); ++i) {
        start[i] += start[i - 1];
    }
    std::vector<LabelTuple> sorted(labels.size());
    for (LabelTuple& l : labels) {
        sorted[start[l.order]++] = std::move(l);
    }
    labels = std::move(sorted);
}

std::optional<std::size_t> draw_markers(ImDrawList& dl, const std::vector<LabelTuple>& labels, double zoom,
                                        const std::optional<std::string>& selected,
                                        std::optional<ScreenPoint> pointer, bool hollow) {
    MarkerPainter painter(badge_form(zoom), BadgeFonts{font_at(12.5f), font_at(10.5f)});
    HoverPick pick;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const LabelTuple& l = labels[i];
        const LineStyle& st = *l.style;
        MarkerPaint m{opaque(st.color), opaque(st.text_color), square_marker(st.kind),
                      st.label,         st.label_from_id,      hollow};
        bool is_selected = selected && *selected == l.key;
        float hit = painter.paint(dl, m, l.position, l.bearing, l.faded, is_selected, l.style);
        if (pointer) {
            float d = std::hypot(pointer->x - l.position.x, pointer->y - l.position.y);
            pick.offer(i, d, hit);
        }
    }
    return pick.index();
}

}  // namespace detail

void App::fit_to_vehicles(const ScreenRect& area) {
    std::vector<geo::World> positions;
    positions.reserve(vehicles.size());
    for (const auto& [key, v] : vehicles) {
        positions.push_back(v.pos);
    }
    if (std::optional<View> v = fit_view(positions, area.width(), area.height())) {
        center = v->center;
        zoom = v->zoom;
    }
}

void App::apply_start_zoom(const char* value) {
    std::optional<double> z = parse_start_zoom(value);
    if (!z) {
        return;
    }
    zoom = *z;
    std::vector<geo::World> trams;
    std::vector<const std::string*> keys;
    for (const auto& [key, v] : vehicles) {
        if (line_style(v).kind == gtfs::RouteKind::Tram) {
            trams.push_back(v.pos);
            keys.push_back(&key);
        }
    }
    if (std::optional<std::size_t> i = nearest_index(trams, center)) {
        selected_vehicle = *keys[*i];
        center = trams[*i];
    }
}

void App::center_on_selected(double now) {
    if (!selected_vehicle) {
        return;
    }
    auto it = vehicles.find(*selected_vehicle);
    if (it == vehicles.end()) {
        return;
    }
    center = it->second.position(*paths, now).point;
    zoom = std::max(zoom, kCentreOnVehicleZoom);
}

void App::map() {
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    avail.x = std::max(avail.x, 1.0f);
    avail.y = std::max(avail.y, 1.0f);
    ScreenRect area{origin.x, origin.y, origin.x + avail.x, origin.y + avail.y};
    double now = wall_now();
    map_now = now;
    std::optional<std::string> selected_before = selected_vehicle;
    if (!following()) {
        followed.reset();
    }

    // Initial fit and start zoom, before the overlays so that the card of a tram it picks shows at once.
    if (!fitted && !vehicles.empty()) {
        fit_to_vehicles(area);
        fitted = true;
        apply_start_zoom(std::getenv("KVN_START_ZOOM"));
    }

    // Overlays come first, on the upper layer of the draw list: the rectangles they cover in this frame are
    // then known before the map takes any pointer input, and they take it there themselves.
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    ImDrawListSplitter layers;
    layers.Split(&dl, 2);
    layers.SetCurrentChannel(&dl, 1);
    detail::draw_overlays(*this, dl, area, now);
    layers.SetCurrentChannel(&dl, 0);

    // 1. The rest of the area takes clicks and drags; submitted after the overlays, it is never hovered
    // where one of them is.
    ImGui::SetCursorScreenPos(origin);
    bool released = ImGui::InvisibleButton("map", avail, ImGuiButtonFlags_MouseButtonLeft);
    bool activated = ImGui::IsItemActivated();
    bool active = ImGui::IsItemActive();
    ScreenPoint mouse{io.MousePos.x, io.MousePos.y};
    bool over_overlay = false;
    for (const OverlayRect& o : overlay_rects) {
        over_overlay = over_overlay || o.rect.contains(mouse);
    }
    bool hovered = ImGui::IsItemHovered() && ImGui::IsMousePosValid() && !over_overlay;

    // 2. Camera: press and drag, zoom at the pointer, normalisation, following.
    View view{center, zoom};
    if (activated) {
        ScreenPoint at{io.MouseClickedPos[ImGuiMouseButton_Left].x,
                       io.MouseClickedPos[ImGuiMouseButton_Left].y};
        map_press = MapPress{at, screen_to_world(at, view, area)};
    }
    bool clicked = false;
    if (map_press) {
        // A press is a click until the pointer has gone 4 points; from then on the world point grabbed at
        // the press stays under the pointer, so the movement so far is applied once and none is lost.
        if (map_press->track(mouse)) {
            followed.reset();
        }
        if (map_press->dragging) {
            view = drag_view(view, map_press->grabbed, mouse, area);
        }
        clicked = released && !map_press->dragging && !over_overlay;
        if (!active) {
            map_press.reset();
        }
    }
    bool dragging = map_press && map_press->dragging;
    debug_show("carte", dragging ? "glissée" : "");
    bool follow = following();
    if (hovered) {
        double wheel_pt = static_cast<double>(io.MouseWheel * kWheelStepPt);
        double factor = 1.0;
        if (io.KeyCtrl) {
            factor = std::exp(wheel_pt / kCtrlZoomPt);
            wheel_pt = 0.0;
        }
        double dz = input_zoom_delta(wheel_pt, factor, ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
        if (dz != 0.0) {
            // While following, every zoom is about the centre, where the vehicle is.
            ScreenPoint c = area.center();
            double off_x = follow ? 0.0 : static_cast<double>(mouse.x - c.x);
            double off_y = follow ? 0.0 : static_cast<double>(mouse.y - c.y);
            view = zoom_about(view, off_x, off_y, dz);
        }
    }
    if (follow) {
        view.center = vehicles.at(*followed).position(*paths, now).point;
    }
    view = normalise(view);
    center = view.center;
    zoom = view.zoom;

    // 3. Painter clipped to the area, background first.
    ImVec2 lo{area.left, area.top};
    ImVec2 hi{area.right, area.bottom};
    dl.PushClipRect(lo, hi, true);
    dl.AddRectFilled(lo, hi, detail::to_imu32(detail::kMapBackground));

    // 4, 5. Tiles, then the selected vehicle's route and, when it is drawn away from where it was last
    // reported, a dotted line from there.
    if (tiles) {
        draw_tiles(*tiles, dl, view, area);
    }
    draw_route(*this, dl, view, area);
    std::optional<std::pair<ScreenPoint, ScreenPoint>> fix = fix_points(*this, view, area, now);
    if (fix) {
        detail::paint_fix_line(dl, fix->first, fix->second);
    }

    // 6-8. Vehicle pass, label order, markers with hover.
    detail::VehiclePass pass = detail::vehicle_pass(*this, now, view, area);
    detail::sort_labels(pass.labels);
    std::optional<ScreenPoint> pointer;
    if (hovered) {
        pointer = mouse;
    }
    std::optional<std::size_t> hit =
        detail::draw_markers(dl, pass.labels, zoom, selected_vehicle, pointer, timetable_positions);
    // The ring goes over the markers, so that the selected vehicle's own badge does not hide where it was
    // last reported.
    if (fix) {
        detail::paint_fix_ring(dl, fix->first);
    }
    std::optional<std::string> candidate;
    if (hit) {
        candidate = std::string(pass.labels[*hit].key);
    }

    // 9. Cursor.
    if (candidate) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    } else if (dragging) {
        // GLFW has no grabbing hand; the four-way arrow says "moving" as well.
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    }

    // 10. Click: select what is under the pointer, or close the card on empty map.
    if (clicked) {
        selected_vehicle = candidate;
        if (!following()) {
            followed.reset();
        }
    }

    // 11. Tooltip for a hovered vehicle other than the selected one.
    if (hovered && candidate && candidate != selected_vehicle) {
        auto it = vehicles.find(*candidate);
        if (it != vehicles.end()) {
            const detail::LabelTuple& l = pass.labels[*hit];
            std::string text =
                tooltip_text(kind_name(l.style->kind), l.style->label, headsign(it->second.report));
            ImFont* f = font_at(kTooltipTextPt);
            detail::paint_tooltip(
                dl, tooltip_layout(mouse, text, area, detail::font_width(f, kTooltipTextPt)), f);
        }
    }
    dl.PopClipRect();
    layers.Merge(&dl);

    // 13. Draw the card of a new selection at once, and keep frames coming while something moves, as
    // often as its markers move a visible step.
    if (selected_vehicle != selected_before) {
        ctx.request_repaint();
    } else if (pass.animating || following()) {
        double fastest = pass.fastest_pt_per_sec;
        if (following()) {
            // The whole map moves with the followed vehicle, which comes on top of every other's own pace.
            const motion::Vehicle& v = vehicles.at(*followed);
            const ScreenMapping to_screen(view, area);
            fastest += screen_speed(v, *paths, now, to_screen, to_screen(v.position(*paths, now).point));
        }
        const double wait = motion_repaint_secs(fastest);
        if (wait > 0.0) {
            ctx.request_repaint_after(wait);
        } else {
            ctx.request_repaint();
        }
    }
}

}  // namespace korvane::app
