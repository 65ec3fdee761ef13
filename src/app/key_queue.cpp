// Splitting the waiting key events into frames.
#include "app/key_queue.hpp"

#include <algorithm>

namespace korvane::app {

std::vector<KeyEvent> KeyQueue::take_frame() {
    std::vector<KeyEvent> batch;
    std::vector<int> changed;  // keys pressed or released in this batch
    while (!queue_.empty()) {
        const KeyEvent& e = queue_.front();
        if (e.action != kKeyRepeat) {
            if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) {
                break;
            }
            changed.push_back(e.key);
        }
        batch.push_back(e);
        queue_.pop_front();
    }
    return batch;
}

}  // namespace korvane::app
