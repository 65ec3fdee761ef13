// Tests of the key queue: taps shorter than a frame reach the toolkit as a press in one frame and the
// release in the next, whatever else is typed around them, and typed characters keep their place among
// the keys.
#include "app/key_queue.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

namespace korvane::app {

// Failures name the events: "press 259", "char 0x62".
void PrintTo(const KeyEvent& e, std::ostream* os) {
    static const char* const kActions[] = {"release", "press", "repeat"};
    if (e.action == kKeyChar) {
        *os << "char 0x" << std::hex << e.codepoint << std::dec;
    } else if (e.action >= 0 && e.action <= kKeyRepeat) {
        *os << kActions[e.action] << ' ' << e.key;
    } else {
        *os << "action " << e.action << " key " << e.key;
    }
}

namespace {

constexpr int kEnter = 257;
constexpr int kCtrl = 341;
constexpr int kF = 70;
constexpr int kA = 65;
constexpr int kB = 66;
constexpr int kT = 84;
constexpr int kShift = 340;
constexpr int kBackspace = 259;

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
        {"a capital: the character goes with its key and Shift",
         {press(kShift), press(kT), char_event('T'), release(kShift), release(kT)},
         {{press(kShift), press(kT), char_event('T')}, {release(kShift), release(kT)}}},
        {"a character typed after Backspace waits for the frame after its press",
         {press(kA), char_event('a'), release(kA), press(kBackspace), release(kBackspace), press(kB),
          char_event('b'), release(kB)},
         {{press(kA), char_event('a')},
          {release(kA), press(kBackspace)},
          {release(kBackspace), press(kB), char_event('b')},
          {release(kB)}}},
        {"a character whose key went down while Backspace was held",
         {press(kBackspace), press(kB), char_event('b'), release(kB), release(kBackspace)},
         {{press(kBackspace), press(kB)}, {char_event('b'), release(kB), release(kBackspace)}}},
        {"a held key types on in one frame",
         {press(kA), char_event('a'), repeat(kA), char_event('a'), repeat(kA), char_event('a'), release(kA)},
         {{press(kA), char_event('a'), repeat(kA), char_event('a'), repeat(kA), char_event('a')},
          {release(kA)}}},
        {"characters without a key (an input method) stay together",
         {char_event(0xe9), char_event(0xe8), press(kEnter)},
         {{char_event(0xe9), char_event(0xe8), press(kEnter)}}},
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
// A toolkit context of its own, with Enter and Backspace mapped, and its font atlas built.
ImGuiContext* toolkit_context() {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return ctx;
}

// An event applied as the shell applies it: key down flags, or a character for the text fields.
void apply(const KeyEvent& e) {
    ImGuiIO& io = ImGui::GetIO();
    if (e.action == kKeyPress) {
        io.KeysDown[e.key] = true;
    } else if (e.action == kKeyRelease) {
        io.KeysDown[e.key] = false;
    } else if (e.action == kKeyChar) {
        io.AddInputCharacter(e.codepoint);
    }
}

TEST(AppKeyQueue, ToolkitSeesATapShorterThanAFrame) {
    ImGuiContext* ctx = toolkit_context();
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

// "ab", Backspace, "c", then Backspace again with "d" pressed before Backspace is let go, all typed
// between two frames: a text field ends with "ad", as typed. Characters handed over ahead of the keys
// would leave "ab"; "d" in the frame of Backspace's press would leave "ac".
TEST(AppKeyQueue, TextFieldTakesCharactersAndKeysInTheirOrder) {
    ImGuiContext* ctx = toolkit_context();
    char text[32] = "";
    auto frame = [&text](bool focus) {
        ImGui::NewFrame();
        ImGui::Begin("field");
        if (focus) {
            ImGui::SetKeyboardFocusHere();
        }
        ImGui::InputText("##text", text, sizeof text);
        ImGui::End();
        ImGui::EndFrame();
    };
    frame(true);
    frame(false);
    ASSERT_TRUE(ImGui::IsAnyItemActive());

    constexpr int kC = 67;
    constexpr int kD = 68;
    KeyQueue q;
    for (const KeyEvent& e :
         {press(kA), char_event('a'), release(kA), press(kB), char_event('b'), release(kB), press(kBackspace),
          release(kBackspace), press(kC), char_event('c'), release(kC), press(kBackspace), press(kD),
          char_event('d'), release(kD), release(kBackspace)}) {
        q.push(e);
    }
    for (int i = 0; i < 20; ++i) {
        for (const KeyEvent& e : q.take_frame()) {
            apply(e);
        }
        frame(false);
    }
    EXPECT_STREQ(text, "ad");
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace korvane::app
