// The keys of a frame, read from the toolkit, turned into shortcuts.
#include <algorithm>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/shortcuts.hpp"

namespace korvane::app {

namespace {

// Key codes are the window shell's (GLFW's), which the toolkit's key state is indexed by.
bool pressed(int key, bool repeat = false) {
    return ImGui::IsKeyPressed(key, repeat);
}

}  // namespace

void App::keyboard(const ScreenRect& map_area, double now) {
    ImGuiIO& io = ImGui::GetIO();
    KeyFrame keys;
    ImGuiID active = ImGui::GetActiveID();
    keys.text_active = active != 0 && ImGui::GetInputTextState(active) != nullptr;
    keys.ctrl = io.KeyCtrl;
    keys.shift = io.KeyShift;
    keys.f1 = pressed(GLFW_KEY_F1);
    keys.escape = pressed(GLFW_KEY_ESCAPE);
    keys.left = pressed(GLFW_KEY_LEFT, true);
    keys.right = pressed(GLFW_KEY_RIGHT, true);
    keys.up = pressed(GLFW_KEY_UP, true);
    keys.down = pressed(GLFW_KEY_DOWN, true);
    keys.home = pressed(GLFW_KEY_HOME);
    keys.tab = pressed(GLFW_KEY_TAB);
    keys.key_f = pressed(GLFW_KEY_F);
    keys.key_l = pressed(GLFW_KEY_L);
    for (ImWchar c : io.InputQueueCharacters) {
        keys.chars.push_back(static_cast<char32_t>(c));
    }
    std::vector<std::size_t> consumed;
    std::vector<Shortcut> actions = shortcuts(keys, &consumed);
    // A character taken as a shortcut is typed nowhere, not even into a field focused by it.
    std::sort(consumed.rbegin(), consumed.rend());
    for (std::size_t i : consumed) {
        io.InputQueueCharacters.erase(io.InputQueueCharacters.begin() + static_cast<int>(i));
    }
    for (Shortcut a : actions) {
        apply_shortcut(a, map_area, now);
    }
    if (!actions.empty()) {
        ctx.request_repaint();
    }
}

}  // namespace korvane::app
