// Debug mode: a trace of what the window shows, for unattended runs.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace korvane::app {

std::optional<std::string> App::debug_show(std::string_view what, std::string_view text) {
    if (!env.debug) {
        return std::nullopt;
    }
    std::string shape;
    for (char c : text) {
        if (c < '0' || c > '9') {
            shape += c;
        }
    }
    auto [it, added] = debug_shown.try_emplace(std::string(what), shape);
    if (!added && it->second == shape) {
        return std::nullopt;
    }
    it->second = shape;
    std::string line = std::string(what) + " : " + (text.empty() ? std::string("(rien)") : std::string(text));
    std::fprintf(stderr, "%s\n", line.c_str());
    return line;
}

}  // namespace korvane::app
