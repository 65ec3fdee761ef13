// Cutting catalog texts without splitting a UTF-8 character.
#include "catalog/limits.hpp"

namespace korvane::catalog {
namespace {

// True for the second and later bytes of a UTF-8 character (10xxxxxx): in "é", C3 A9, only A9.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    if (text.size() <= max_chars) {
        return text;  // never more characters than bytes
    }
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!continuation(text[i])) {
            // Tested at the next character's first byte, so the last kept one stays whole: "éa"
            // cut to 1 returns at i = 2.
            if (chars == max_chars) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // text[end] is the first byte dropped, in range as text is longer than max_bytes. "aé" cut to
    // 2 bytes steps back to 1, leaving "a".
    while (end > 0 && continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace korvane::catalog
