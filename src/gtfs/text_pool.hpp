// Texts that many rows repeat, each held once and read back by number.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // The number of text, which is added when new; TextId{} for the empty text.
    TextId add(std::string_view text);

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

private:
    // The slot holding text, or the free slot where it would go; slots_ is not empty.
    std::size_t slot_of(std::string_view text, std::size_t hash) const;
    // Doubles the slots and places every text again.
    void grow();

    std::string chars_;                 // the texts one after the other
    std::vector<std::uint32_t> ends_;   // ends_[n - 1]: where text n ends in chars_
    std::vector<std::uint32_t> slots_;  // by hash, linear probing: a text's number, 0 when free;
                                        // a power of two in size, at most half used
};

}  // namespace korvane::gtfs
