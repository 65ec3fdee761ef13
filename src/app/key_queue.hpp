// The queue of key and character events between the window system and the GUI toolkit, so that no key
// press is lost and typing keeps its order.
//
// The toolkit reads which keys are down once per frame; a key pressed and released between two frames
// (a quick tap) would never be seen. The window shell therefore pushes every key event here as it
// arrives, and before each frame hands the toolkit the events that frame may take: in arrival order,
// and stopping before the second change of a key in the same frame. A tap thus shows as pressed in one
// frame and released in the very next one (never later, so the toolkit's key repeat never starts), and
// while events wait the shell draws the next frame at once.
//
// Typed characters wait in the same queue, behind the keys that came before them: a text field applies
// a frame's characters before its keys, so a character typed after Backspace, Return or an arrow key
// waits for the frame after that key's press. Mouse buttons do not pass here: the toolkit latches them.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace korvane::app {

// One key event as the window system gives it. action uses the window system's values: kKeyRelease,
// kKeyPress, kKeyRepeat; kKeyChar (not one of them) is a typed character, codepoint, and nothing else.
struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
    unsigned int codepoint = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

inline constexpr int kKeyRelease = 0;
inline constexpr int kKeyPress = 1;
inline constexpr int kKeyRepeat = 2;
inline constexpr int kKeyChar = 3;

// A typed character as a queue event.
inline KeyEvent char_event(unsigned int codepoint) {
    return {0, 0, kKeyChar, 0, codepoint};
}

// Key events waiting for a frame. UI thread only (the window system calls back on it).
class KeyQueue {
public:
    void push(const KeyEvent& event) { queue_.push_back(event); }

    // Removes and returns the events the next frame takes: every waiting event up to, not including,
    // the first press or release of a key already pressed or released earlier in the same batch, or
    // the first character that follows, in the batch, the press or repeat of a key other than a
    // modifier and the character's own key (the press or repeat just before it). Repeats never end a
    // batch.
    std::vector<KeyEvent> take_frame();

    // Events are still waiting: the next frame must start without waiting for input.
    bool pending() const { return !queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

private:
    std::deque<KeyEvent> queue_;
};

}  // namespace korvane::app
