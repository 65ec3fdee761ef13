// Debug mode: a trace of what the window shows, for unattended runs.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace korvane::app {

namespace {

// The window's typography in plain characters: no-break spaces as spaces, ’ as an apostrophe, so that
// the trace lines keep the form scripts match.
std::string plain_typography(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("\u00a0")) {
            out += ' ';
            i += 1;
        } else if (rest.starts_with("\u202f")) {
            out += ' ';
            i += 2;
        } else if (rest.starts_with("’")) {
            out += '\'';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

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
    std::string line =
        std::string(what) + " : " + (text.empty() ? std::string("(rien)") : plain_typography(text));
    std::fprintf(stderr, "%s\n", line.c_str());
    return line;
}

}  // namespace korvane::app
