// Numbering texts once each, with an open-addressed table of numbers so that copies need no fixing.
#include "gtfs/text_pool.hpp"

#include <utility>

namespace korvane::gtfs {
namespace {

// Gives each distinct text a number from 1 up, its characters appended to one buffer. Lookup and
// insertion share one linear probe over slots holding a number and a folded hash. Number 0 marks a
// free slot, and is also the answer for empty or absent texts. Slot counts stay powers of two, so
// a mask wraps the probe.
constexpr std::size_t kFirstSlots = 16;

}  // namespace

// Needs a non-empty table with a free slot, or the probe would not end.
std::size_t TextPool::slot_of(std::string_view text, std::uint32_t folded) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = folded & mask;; s = (s + 1) & mask) {
        const Slot slot = slots_[s];
        if (slot.number == 0 || (slot.hash == folded && (*this)[TextId{slot.number}] == text)) {
            return s;
        }
    }
}

void TextPool::grow() {
    std::vector<Slot> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (old.number == 0) {
            continue;
        }
        // Stored texts are all distinct, so the kept hash suffices to place them.
        std::size_t s = old.hash & mask;
        while (slots[s].number != 0) {
            s = (s + 1) & mask;
        }
        slots[s] = old;
    }
    slots_ = std::move(slots);
}

TextId TextPool::find(std::string_view text) const {
    if (text.empty() || slots_.empty()) {
        return TextId{};
    }
    return TextId{slots_[slot_of(text, fold(hash(text)))].number};
}

// hash must equal hash(text), which find computes itself.
TextId TextPool::add(std::string_view text, std::size_t hash) {
    if (text.empty()) {
        return TextId{};
    }
    const std::uint32_t folded = fold(hash);
    std::size_t s = 0;
    if (!slots_.empty()) {
        s = slot_of(text, folded);
        if (slots_[s].number != 0) {
            return TextId{slots_[s].number};
        }
    }
    // Keeps the table at most half full: with 16 slots, the ninth text doubles it to 32.
    if (2 * (ends_.size() + 1) > slots_.size()) {
        grow();
        // Growing moved the slots, so the earlier index is stale.
        s = slot_of(text, folded);
    }
    const std::uint32_t start = ends_.empty() ? 0 : ends_.back();
    chars_.resize(start);  // drops what an add cut short by a failed allocation appended
    chars_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    const auto n = static_cast<std::uint32_t>(ends_.size());
    slots_[s] = Slot{n, folded};
    return TextId{n};
}

}  // namespace korvane::gtfs
