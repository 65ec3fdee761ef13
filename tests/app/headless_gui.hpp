// An ImGui context for whole-frame tests without a window: the interface fonts, a 1280 x 800 point
// display at 60 frames a second, the toolkit's keys mapped to the window shell's key codes as the real
// backend maps them, nothing rendered.
#pragma once

#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/fonts.hpp"

namespace korvane::app::test {

inline constexpr int kEnterKey = GLFW_KEY_ENTER;

class HeadlessGui {
public:
    HeadlessGui() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 800.0f);
        io.DeltaTime = 1.0f / 60.0f;
        const std::pair<ImGuiKey, int> keys[] = {
            {ImGuiKey_Tab, GLFW_KEY_TAB},
            {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
            {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
            {ImGuiKey_UpArrow, GLFW_KEY_UP},
            {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
            {ImGuiKey_Home, GLFW_KEY_HOME},
            {ImGuiKey_End, GLFW_KEY_END},
            {ImGuiKey_Delete, GLFW_KEY_DELETE},
            {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
            {ImGuiKey_Enter, kEnterKey},
            {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
            {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
            {ImGuiKey_A, GLFW_KEY_A},
            {ImGuiKey_C, GLFW_KEY_C},
            {ImGuiKey_V, GLFW_KEY_V},
            {ImGuiKey_X, GLFW_KEY_X},
            {ImGuiKey_Y, GLFW_KEY_Y},
            {ImGuiKey_Z, GLFW_KEY_Z},
        };
        for (const auto& [key, code] : keys) {
            io.KeyMap[key] = code;
        }
        auto files = find_fonts();
        if (files) {
            ok_ = build_fonts(*io.Fonts, *files, 1.0f).has_value();
        }
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;
    HeadlessGui(HeadlessGui&&) = delete;
    HeadlessGui& operator=(HeadlessGui&&) = delete;
    ~HeadlessGui() { ImGui::DestroyContext(ctx_); }

    // False when the fonts could not be found or built (the tests then skip).
    bool ok() const { return ok_; }

private:
    ImGuiContext* ctx_ = nullptr;
    bool ok_ = false;
};

}  // namespace korvane::app::test
