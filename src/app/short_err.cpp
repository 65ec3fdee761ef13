// Shortening of error texts for display.
#include "app/short_err.hpp"

#include "core/text.hpp"

namespace korvane::app {

std::string short_err(std::string_view text, std::size_t max_chars) {
    std::string_view t = core::trim(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A UTF-8 continuation byte does not start a character.
        if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (chars == max_chars) {
            std::string out(t.substr(0, i));
            out += "…";
            return out;
        }
        ++chars;
    }
    return std::string(t);
}

}  // namespace korvane::app
