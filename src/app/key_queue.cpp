// Splitting the waiting key and character events into frames.
#include "app/key_queue.hpp"

#include <algorithm>

namespace korvane::app {

namespace {

// The window system's numbers for left Shift to right Super, which run in one block.
constexpr int kFirstModifierKey = 340;
constexpr int kLastModifierKey = 347;

bool presses(const KeyEvent& e) {
    return e.action == kKeyPress || e.action == kKeyRepeat;
}

// Shift, Control, Alt and Super, left and right.
bool is_modifier_key(int key) {
    return key >= kFirstModifierKey && key <= kLastModifierKey;
}

}  // namespace

std::vector<KeyEvent> KeyQueue::take_frame() {
    std::vector<KeyEvent> batch;
    std::vector<int> changed;  // keys pressed or released in this batch
    std::vector<int> pressed;  // keys other than modifiers pressed or repeated in this batch
    while (!queue_.empty()) {
        const KeyEvent& e = queue_.front();
        if (e.action == kKeyChar) {
            // The key that typed it, when it is the event just before.
            bool own_key = !batch.empty() && presses(batch.back());
            int own = own_key ? batch.back().key : 0;
            if (std::any_of(pressed.begin(), pressed.end(), [&](int k) { return !own_key || k != own; })) {
                break;
            }
        } else {
            if (e.action != kKeyRepeat) {
                if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) {
                    break;
                }
                changed.push_back(e.key);
            }
            if (presses(e) && !is_modifier_key(e.key)) {
                pressed.push_back(e.key);
            }
        }
        batch.push_back(e);
        queue_.pop_front();
    }
    return batch;
}

}  // namespace korvane::app
