// Texts that many rows repeat, each held once and read back by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::gtfs {

// The number of a text in a TextPool. TextId{} is the empty text, in every pool.
enum class TextId : std::uint32_t {};

// Distinct non-empty texts, each stored once and numbered from 1 in the order first added. A plain
// value: it holds no view into another object, so copies and moves read as the original. Texts total
// less than 4 GiB (a table is capped well below that).
class TextPool {
public:
    // The hash add and prefetch take for text.
    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

    // The number of text, which is added when new; TextId{} for the empty text.
    TextId add(std::string_view text) { return add(text, hash(text)); }
    // The same, hash being hash(text), worked out beforehand (on another thread).
    TextId add(std::string_view text, std::size_t hash);

    // The number of text when this pool holds it; TextId{} otherwise and for the empty text.
    TextId find(std::string_view text) const;

    // Asks early for the memory an add or find of this hash reads first.
    void prefetch(std::size_t hash) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[fold(hash) & (slots_.size() - 1)]);
        }
    }

    // The text of a number this pool gave; empty for TextId{} and for a number it never gave.
    std::string_view operator[](TextId id) const {
        const auto i = static_cast<std::size_t>(id);
        if (i == 0 || i > ends_.size()) {
            return {};
        }
        const std::uint32_t start = i == 1 ? 0 : ends_[i - 2];
        return std::string_view(chars_).substr(start, ends_[i - 1] - start);
    }

    // Texts held, the empty one apart.
    std::size_t size() const { return ends_.size(); }
    // Slots of the index: a power of two, at least twice the texts, or 0 when there are none.
    std::size_t slot_count() const { return slots_.size(); }

private:
    // A text's number (0 for a free slot) and 32 bits of its hash, so that a probe compares a text only
    // when those bits match and growing re-places the slots from what they hold.
    struct Slot {
        std::uint32_t number = 0;
        std::uint32_t hash = 0;
    };

    static std::uint32_t fold(std::size_t hash) {
        return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
    }
    // The slot holding text, or the free slot where it would go; slots_ is not empty.
    std::size_t slot_of(std::string_view text, std::uint32_t folded) const;
    // Doubles the slots and places every text again.
    void grow();

    std::string chars_;                // the texts one after the other
    std::vector<std::uint32_t> ends_;  // ends_[n - 1]: where text n ends in chars_
    std::vector<Slot> slots_;          // by hash, linear probing; a power of two in size, at most half used
};

}  // namespace korvane::gtfs
