// Numbering texts once each, with an open-addressed table of numbers so that copies need no fixing.
#include "gtfs/text_pool.hpp"

#include <functional>
#include <utility>

namespace korvane::gtfs {
namespace {

constexpr std::size_t kFirstSlots = 16;

std::size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

}  // namespace

std::size_t TextPool::slot_of(std::string_view text, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const std::uint32_t n = slots_[s];
        if (n == 0 || (*this)[TextId{n}] == text) {
            return s;
        }
    }
}

void TextPool::grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t n = 1; n <= ends_.size(); ++n) {
        std::size_t s = hash_of((*this)[TextId{n}]) & mask;
        while (slots[s] != 0) {
            s = (s + 1) & mask;
        }
        slots[s] = n;
    }
    slots_ = std::move(slots);
}

TextId TextPool::add(std::string_view text) {
    if (text.empty()) {
        return TextId{};
    }
    const std::size_t hash = hash_of(text);
    std::size_t s = 0;
    if (!slots_.empty()) {
        s = slot_of(text, hash);
        if (slots_[s] != 0) {
            return TextId{slots_[s]};
        }
    }
    if (2 * (ends_.size() + 1) > slots_.size()) {
        grow();
        s = slot_of(text, hash);
    }
    const std::uint32_t start = ends_.empty() ? 0 : ends_.back();
    chars_.resize(start);  // drops what an add cut short by a failed allocation appended
    chars_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    const auto n = static_cast<std::uint32_t>(ends_.size());
    slots_[s] = n;
    return TextId{n};
}

}  // namespace korvane::gtfs
