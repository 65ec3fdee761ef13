// The keyboard bindings and the Tab order of the vehicles.
#include "app/shortcuts.hpp"

#include <algorithm>
#include <tuple>

#include "app/texts.hpp"

namespace korvane::app {

// Turns the keys of one frame into actions and works out where Tab moves the selection, keeping
// nothing between calls. shortcuts() reads the key codes first and the typed characters last, so
// one frame can yield several actions. tab_order() sorts the vehicles and reduces them to their
// keys, and tab_step() finds the current key in such a list and moves one place. help_rows() is a
// separate table of texts: a binding added to shortcuts() appears in the help only when a row is
// added there too.
std::vector<Shortcut> shortcuts(const KeyFrame& keys, std::vector<std::size_t>* consumed) {
    std::vector<Shortcut> out;
    if (keys.f1) {
        out.push_back(Shortcut::Help);
    }
    if (keys.escape) {
        out.push_back(Shortcut::Escape);
    }
    if (keys.ctrl && keys.key_f) {
        out.push_back(Shortcut::FindCity);
    }
    if (keys.ctrl && keys.key_l) {
        out.push_back(Shortcut::FindLine);
    }
    // This return must stay between the two groups: with a text field active, the plain keys and
    // characters below belong to the text. consumed is then left as it was.
    if (keys.text_active || keys.ctrl) {
        return out;
    }
    const std::pair<bool, Shortcut> coded[] = {
        {keys.left, Shortcut::PanLeft},
        {keys.right, Shortcut::PanRight},
        {keys.up, Shortcut::PanUp},
        {keys.down, Shortcut::PanDown},
        {keys.home, Shortcut::FrameAll},
        {keys.tab, keys.shift ? Shortcut::PreviousVehicle : Shortcut::NextVehicle},
    };
    for (const auto& [pressed, action] : coded) {
        if (pressed) {
            out.push_back(action);
        }
    }
    // The index is what lets the caller tell taken characters from the rest: typing "a?" gives
    // Help and puts 1 in consumed.
    for (std::size_t i = 0; i < keys.chars.size(); ++i) {
        std::optional<Shortcut> action;
        switch (keys.chars[i]) {
            case U'?':
                action = Shortcut::Help;
                break;
            case U'/':
                action = Shortcut::FindCity;
                break;
            case U'+':
            case U'=':
                action = Shortcut::ZoomIn;
                break;
            case U'-':
                action = Shortcut::ZoomOut;
                break;
            case U'0':
                action = Shortcut::FrameAll;
                break;
            case U'f':
            case U'F':
                action = Shortcut::Follow;
                break;
            default:
                break;
        }
        if (action) {
            out.push_back(*action);
            if (consumed != nullptr) {
                consumed->push_back(i);
            }
        }
    }
    return out;
}

std::vector<std::string> tab_order(std::vector<TabStop> stops) {
    auto before = [](const TabStop& a, const TabStop& b) {
        if (line_before(a.style, b.style)) {
            return true;
        }
        // When neither line comes before the other they rank equal, and the id decides, so that
        // the vehicles of two such lines do not mix.
        if (line_before(b.style, a.style)) {
            return false;
        }
        if (a.style.id != b.style.id) {
            return a.style.id < b.style.id;
        }
        auto na = natural_key(a.number);
        auto nb = natural_key(b.number);
        // Vehicles without a number come after the numbered ones of their line.
        int ra = a.number.empty() ? 1 : 0;
        int rb = b.number.empty() ? 1 : 0;
        // The empty-number flag is compared first, then the natural key. The raw number and the
        // vehicle key only settle ties, which keeps the order the same from one call to the next.
        return std::tie(ra, na, a.number, a.key) < std::tie(rb, nb, b.number, b.key);
    };
    std::sort(stops.begin(), stops.end(), before);
    std::vector<std::string> out;
    out.reserve(stops.size());
    for (TabStop& s : stops) {
        out.push_back(std::move(s.key));
    }
    return out;
}

std::optional<std::string> tab_step(const std::vector<std::string>& order,
                                    const std::optional<std::string>& current, int step) {
    if (order.empty()) {
        return std::nullopt;
    }
    auto it = current ? std::find(order.begin(), order.end(), *current) : order.end();
    if (it == order.end()) {
        // Only the sign of step counts, and 0 goes forward.
        return step >= 0 ? order.front() : order.back();
    }
    auto n = static_cast<std::ptrdiff_t>(order.size());
    // Adding n keeps the dividend from going negative: of 4 vehicles, Shift+Tab from position 0
    // gives (0 - 1 + 4) % 4 = 3, and Tab from position 3 gives (3 + 1 + 4) % 4 = 0.
    std::ptrdiff_t i = ((it - order.begin()) + (step >= 0 ? 1 : -1) + n) % n;
    return order[static_cast<std::size_t>(i)];
}

std::vector<HelpRow> help_rows() {
    return {
        {texts::kKeysHelp, texts::kActionHelp},         {texts::kKeysFindCity, texts::kActionFindCity},
        {texts::kKeysFindLine, texts::kActionFindLine}, {texts::kKeysEnter, texts::kActionEnter},
        {texts::kKeysEscape, texts::kActionEscape},     {texts::kKeysArrows, texts::kActionArrows},
        {texts::kKeysZoom, texts::kActionZoom},         {texts::kKeysFrameAll, texts::kActionFrameAll},
        {texts::kKeysTab, texts::kActionTab},           {texts::kKeysFollow, texts::kActionFollow},
    };
}

}  // namespace korvane::app
