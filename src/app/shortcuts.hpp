// Keyboard shortcuts: which actions the keys of one frame ask for, and the order in which Tab walks the
// vehicles; plain values, so every binding is checked without a window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/line_style.hpp"

namespace korvane::app {

enum class Shortcut {
    Help,      // F1 or "?": show or hide the list of shortcuts
    FindCity,  // "/" or Ctrl+F: the city picker's field
    FindLine,  // Ctrl+L: the line search
    Escape,    // close the help, the card, the picker, else show every line
    PanLeft,   // arrows: a fifth of the map
    PanRight,
    PanUp,
    PanDown,
    ZoomIn,           // "+", "=": one level about the centre
    ZoomOut,          // "-"
    FrameAll,         // "0" or Home: as "Tout"
    NextVehicle,      // Tab
    PreviousVehicle,  // Shift+Tab
    Follow,           // "f": follow the selected vehicle, or stop
};

// The keys of one frame. Keys named by code are the physical keys, whatever the layout; printable
// shortcuts are read from the characters typed, so they work on any layout (AZERTY among them).
struct KeyFrame {
    bool text_active = false;  // a text field has the keyboard
    bool ctrl = false;
    bool shift = false;
    // Pressed in this frame (arrows also when they repeat).
    bool f1 = false;
    bool escape = false;
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    bool home = false;
    bool tab = false;
    bool key_f = false;    // the physical F key, for Ctrl+F
    bool key_l = false;    // the physical L key, for Ctrl+L
    std::u32string chars;  // characters typed in this frame, in order
};

// The actions the frame asks for, in a fixed order: key codes first, then characters in the order typed.
// F1, Escape and the Ctrl shortcuts act even inside a text field; the other keys only outside one.
// consumed, when given, receives the indices in chars of the characters taken as shortcuts.
std::vector<Shortcut> shortcuts(const KeyFrame& keys, std::vector<std::size_t>* consumed = nullptr);

// One vehicle Tab may land on.
struct TabStop {
    std::string key;
    LineStyle style;
    std::string number;  // as the card shows it ("Véhicule n°"), may be empty
};

// The vehicles in the order Tab walks them: the lines in the lines list's order, then by vehicle number
// (numbers by value), then by key.
std::vector<std::string> tab_order(std::vector<TabStop> stops);

// The key Tab (step 1) or Shift+Tab (step -1) goes to from current, wrapping; from no vehicle or one not
// in order, the first (Tab) or the last (Shift+Tab). Nothing when order is empty.
std::optional<std::string> tab_step(const std::vector<std::string>& order,
                                    const std::optional<std::string>& current, int step);

// One row of the help overlay: the keys and what they do.
struct HelpRow {
    const char* keys;
    const char* action;
};

// The rows of the "Raccourcis clavier" overlay, in display order.
std::vector<HelpRow> help_rows();

}  // namespace korvane::app
