// Small text helpers shared by every module: placeholder filling, trimming, UTF-8 checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::core {

// Replaces the first "{}" in pattern with arg (there is no std::format on g++ 12).
inline std::string fill(std::string_view pattern, std::string_view arg) {
    std::string out;
    auto pos = pattern.find("{}");
    if (pos == std::string_view::npos) {
        return std::string(pattern);
    }
    out.reserve(pattern.size() + arg.size());
    out.append(pattern.substr(0, pos));
    out.append(arg);
    out.append(pattern.substr(pos + 2));
    return out;
}

// Replaces each "{}" in turn with the given arguments.
template <class... Args>
std::string fill_all(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(args));
    auto one = [&](std::string_view arg) {
        auto pos = pattern.find("{}");
        if (pos == std::string_view::npos) {
            return;
        }
        out.append(pattern.substr(0, pos));
        out.append(arg);
        pattern.remove_prefix(pos + 2);
    };
    (one(std::string_view(args)), ...);
    out.append(pattern);
    return out;
}

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The view without leading and trailing ASCII whitespace.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Index of the first byte of s at or after from with its high bit set (beyond ASCII), going 32 bytes
// at a time, then eight; s.size() when there is none.
inline std::size_t first_non_ascii(std::string_view s, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 32 <= s.size(); i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
            break;
        }
    }
#endif
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
    }
    return i;
}

// True when s is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
inline bool valid_utf8(std::string_view s) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        // Runs of ASCII, most of a table, are skipped whole.
        p = begin + first_non_ascii(s, static_cast<std::size_t>(p - begin));
        if (p == end) {
            break;
        }
        unsigned char c = *p;
        int n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) {
                lo = 0xA0;
            }
            if (c == 0xED) {
                hi = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) {
                lo = 0x90;
            }
            if (c == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return false;
        }
        if (end - p <= n) {
            return false;
        }
        if (p[1] < lo || p[1] > hi) {
            return false;
        }
        for (int i = 2; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += n + 1;
    }
    return true;
}

}  // namespace korvane::core
