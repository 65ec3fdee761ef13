// The queue of key events between the window system and the GUI toolkit, so that no key press is lost.
//
// The toolkit reads which keys are down once per frame; a key pressed and released between two frames
// (a quick tap) would never be seen. The window shell therefore pushes every key event here as it
// arrives, and before each frame hands the toolkit the events that frame may take: in arrival order,
// and stopping before the second change of a key in the same frame. A tap thus shows as pressed in one
// frame and released in the very next one (never later, so the toolkit's key repeat never starts), and
// while events wait the shell draws the next frame at once. Characters and mouse buttons do not pass
// here: the toolkit already queues the first and latches the second.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace korvane::app {

// One key event as the window system gives it. action uses the window system's values: kKeyRelease,
// kKeyPress, kKeyRepeat.
struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

inline constexpr int kKeyRelease = 0;
inline constexpr int kKeyPress = 1;
inline constexpr int kKeyRepeat = 2;

// Key events waiting for a frame. UI thread only (the window system calls back on it).
class KeyQueue {
public:
    void push(const KeyEvent& event) { queue_.push_back(event); }

    // Removes and returns the events the next frame takes: every waiting event up to, not including,
    // the first press or release of a key already pressed or released earlier in the same batch.
    // Repeats never end a batch.
    std::vector<KeyEvent> take_frame();

    // Events are still waiting: the next frame must start without waiting for input.
    bool pending() const { return !queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

private:
    std::deque<KeyEvent> queue_;
};

}  // namespace korvane::app
