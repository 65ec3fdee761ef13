// Tests of the key queue: taps shorter than a frame reach the toolkit as a press in one frame and the
// release in the next, whatever else is typed around them.
#include "app/key_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

namespace korvane::app {
namespace {

constexpr int kEnter = 257;
constexpr int kCtrl = 341;
constexpr int kF = 70;
constexpr int kA = 65;

KeyEvent press(int key) {
    return {key, 0, kKeyPress, 0};
}
KeyEvent release(int key) {
    return {key, 0, kKeyRelease, 0};
}
KeyEvent repeat(int key) {
    return {key, 0, kKeyRepeat, 0};
}

// Feeds everything that arrived between two frames, then splits it into frames until none is left.
std::vector<std::vector<KeyEvent>> frames_of(const std::vector<KeyEvent>& arrived) {
    KeyQueue q;
    for (const KeyEvent& e : arrived) {
        q.push(e);
    }
    std::vector<std::vector<KeyEvent>> frames;
    while (q.pending()) {
        frames.push_back(q.take_frame());
        if (frames.size() > arrived.size()) {
            break;  // a batch that takes nothing would loop for ever
        }
    }
    return frames;
}

TEST(AppKeyQueue, EachKeyChangesAtMostOncePerFrame) {
    struct Case {
        std::string name;
        std::vector<KeyEvent> arrived;
        std::vector<std::vector<KeyEvent>> want;
    };
    const Case cases[] = {
        {"tap", {press(kEnter), release(kEnter)}, {{press(kEnter)}, {release(kEnter)}}},
        {"double tap",
         {press(kEnter), release(kEnter), press(kEnter), release(kEnter)},
         {{press(kEnter)}, {release(kEnter)}, {press(kEnter)}, {release(kEnter)}}},
        {"chord: Ctrl is still down when F is pressed",
         {press(kCtrl), press(kF), release(kF), release(kCtrl)},
         {{press(kCtrl), press(kF)}, {release(kF), release(kCtrl)}}},
        {"two taps overlapping",
         {press(kA), release(kA), press(kEnter), release(kEnter)},
         {{press(kA)}, {release(kA), press(kEnter)}, {release(kEnter)}}},
        {"repeats never hold a frame back",
         {press(kA), repeat(kA), repeat(kA), release(kA)},
         {{press(kA), repeat(kA), repeat(kA)}, {release(kA)}}},
        {"release of a key pressed in an earlier frame",
         {release(kA), press(kEnter)},
         {{release(kA), press(kEnter)}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frames_of(c.arrived), c.want);
    }
}

TEST(AppKeyQueue, EventsArrivingBetweenFramesJoinTheWaitingOnes) {
    KeyQueue q;
    q.push(press(kEnter));
    q.push(release(kEnter));
    EXPECT_EQ(q.take_frame(), std::vector<KeyEvent>{press(kEnter)});
    q.push(press(kA));  // typed while the first frame was drawn
    EXPECT_TRUE(q.pending());
    EXPECT_EQ(q.take_frame(), (std::vector<KeyEvent>{release(kEnter), press(kA)}));
    EXPECT_FALSE(q.pending());
    EXPECT_TRUE(q.take_frame().empty());
}

// What the toolkit makes of a tap shorter than a frame, with the events applied as the toolkit's own
// key callback does (key down flags), frame by frame.
TEST(AppKeyQueue, ToolkitSeesATapShorterThanAFrame) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    auto apply = [&io](const KeyEvent& e) {
        if (e.action == kKeyPress) {
            io.KeysDown[e.key] = true;
        } else if (e.action == kKeyRelease) {
            io.KeysDown[e.key] = false;
        }
    };
    auto frame = [] {
        ImGui::NewFrame();
        bool pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true);
        ImGui::EndFrame();
        return pressed;
    };

    // Without the queue both events land before the frame: the tap is lost.
    apply(press(kEnter));
    apply(release(kEnter));
    EXPECT_FALSE(frame());

    // With it: pressed in the first frame, up in the next, and never pressed again (no repeat).
    KeyQueue q;
    q.push(press(kEnter));
    q.push(release(kEnter));
    std::vector<bool> seen;
    for (int i = 0; i < 40; ++i) {
        for (const KeyEvent& e : q.take_frame()) {
            apply(e);
        }
        seen.push_back(frame());
        if (i == 1) {
            EXPECT_FALSE(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Enter)));
        }
    }
    std::vector<bool> want(40, false);
    want[0] = true;
    EXPECT_EQ(seen, want);
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace korvane::app
