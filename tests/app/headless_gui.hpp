// An ImGui context for whole-frame tests without a window: the interface fonts, a 1280 x 800 point
// display at 60 frames a second, Enter mapped to a key index, nothing rendered.
#pragma once

#include <imgui.h>

#include "app/fonts.hpp"

namespace korvane::app::test {

inline constexpr int kEnterKey = 257;

class HeadlessGui {
public:
    HeadlessGui() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 800.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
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
