// What the keyboard shortcuts and following do to the state: camera moves, selection, panels and focus.
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "app/map_model.hpp"
#include "app/panels_model.hpp"

namespace korvane::app {

// Following holds only while the followed key is also the selected one and still present in
// vehicles, so a leftover value in followed counts for nothing once the selection changes or the
// vehicle drops out.
bool App::following() const {
    return followed && selected_vehicle && *followed == *selected_vehicle && vehicles.contains(*followed);
}

// Tests following() rather than followed alone: a stale key doesn't use up the toggle, and the
// same call starts following the current selection. Without a selected vehicle present in
// vehicles, nothing changes.
void App::toggle_follow(double now) {
    if (following()) {
        followed.reset();
        return;
    }
    if (!selected_vehicle || !vehicles.contains(*selected_vehicle)) {
        return;
    }
    followed = selected_vehicle;
    center = vehicles.at(*selected_vehicle).position(*paths, now).point;
}

// Applies the mode and line filters before tab_order sorts out the stops, so the selected vehicle
// itself may be absent from the result.
std::vector<std::string> App::vehicle_tab_order() const {
    std::vector<TabStop> stops;
    stops.reserve(vehicles.size());
    for (const auto& [key, v] : vehicles) {
        LineStyle style = style_for(v);
        if (!passes_mode_filter(style.kind, show_bus, show_tram, show_other)) {
            continue;
        }
        if (selected_line && style.id != *selected_line) {
            continue;
        }
        std::string number = vehicle_number(v.report, headsign(v.report).has_value());
        // The style is moved out here, so the filters above have to read its kind and id first.
        stops.push_back({key, std::move(style), std::move(number)});
    }
    return tab_order(std::move(stops));
}

// Pan and zoom work on a local copy of the camera and break to the write-back at the end. The
// other actions change members directly and must return, or that stale copy would overwrite a
// camera move made by fit_to_vehicles, center_on_selected or toggle_follow.
void App::apply_shortcut(Shortcut action, const ScreenRect& map_area, double now) {
    View view{center, zoom};
    auto pan_by = [&](double dx_pt, double dy_pt) {
        followed.reset();
        view = normalise(pan(view, dx_pt, dy_pt));
    };
    // A map area 1000 points wide gives pan steps of 200 points.
    double fifth_w = static_cast<double>(map_area.width()) / 5.0;
    double fifth_h = static_cast<double>(map_area.height()) / 5.0;
    switch (action) {
        case Shortcut::Help:
            show_help = !show_help;
            return;
        case Shortcut::FindCity:
            // The search text is cleared only on opening; repeating the shortcut with the picker
            // open keeps what was typed.
            if (!show_picker) {
                show_picker = true;
                search.clear();
            }
            picker_autofocus = true;
            focus_request = FocusField::City;
            return;
        case Shortcut::FindLine:
            if (network) {
                show_picker = false;
                focus_request = FocusField::Line;
            }
            return;
        case Shortcut::Escape:
            // The picker's field gives the keyboard back for good, whatever Escape closed.
            picker_autofocus = false;
            // Each press undoes one thing, in this order. A selected vehicle no longer in vehicles
            // doesn't absorb the press, which goes on to the picker or the line filter.
            if (show_help) {
                show_help = false;
            } else if (selected_vehicle && vehicles.contains(*selected_vehicle)) {
                selected_vehicle.reset();
                followed.reset();
            } else if (show_picker) {
                show_picker = false;
            } else {
                selected_line.reset();
            }
            return;
        case Shortcut::PanLeft:
            pan_by(fifth_w, 0.0);
            break;
        case Shortcut::PanRight:
            pan_by(-fifth_w, 0.0);
            break;
        case Shortcut::PanUp:
            pan_by(0.0, fifth_h);
            break;
        case Shortcut::PanDown:
            pan_by(0.0, -fifth_h);
            break;
        case Shortcut::ZoomIn:
        case Shortcut::ZoomOut:
            view = zoom_about(view, 0.0, 0.0, action == Shortcut::ZoomIn ? 1.0 : -1.0);
            break;
        case Shortcut::FrameAll:
            followed.reset();
            fit_to_vehicles(map_area);
            return;
        case Shortcut::NextVehicle:
        case Shortcut::PreviousVehicle: {
            std::optional<std::string> next =
                tab_step(vehicle_tab_order(), selected_vehicle, action == Shortcut::NextVehicle ? 1 : -1);
            if (!next) {
                return;
            }
            // Compared before next is moved from; stepping onto the vehicle already followed, as
            // when it is the sole stop, keeps following it.
            if (followed != next) {
                followed.reset();
            }
            selected_vehicle = std::move(next);
            center_on_selected(now);
            return;
        }
        case Shortcut::Follow:
            toggle_follow(now);
            return;
    }
    center = view.center;
    zoom = view.zoom;
}

}  // namespace korvane::app
