// Choosing a table's encoding from its first non-ASCII bytes, and decoding Windows-1252.
#include "gtfs/encoding.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

// Code points of 0x80-0x9F in Windows-1252; 0xFFFD where the code page defines nothing.
constexpr std::array<char32_t, 32> kHigh = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                            0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char32_t code_point(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b);
}

std::size_t utf8_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

// Length of the valid UTF-8 sequence starting at bytes[i] (whose byte is not ASCII), or 0 when it is
// not one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() - i < len) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return len;
}

}  // namespace

TextEncoding detect_encoding(std::string_view bytes) {
    // The first non-ASCII byte starts either a valid multi-byte sequence or an invalid one, and that
    // alone decides: within the window as after it.
    const std::size_t i = core::first_non_ascii(bytes, 0);
    if (i >= bytes.size()) {
        return TextEncoding::Utf8;
    }
    return valid_sequence(bytes, i) != 0 ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

std::size_t windows1252_utf8_size(std::string_view bytes) {
    std::size_t n = 0;
    for (char c : bytes) {
        n += utf8_length(code_point(static_cast<unsigned char>(c)));
    }
    return n;
}

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(windows1252_utf8_size(bytes));
    for (char c : bytes) {
        const char32_t cp = code_point(static_cast<unsigned char>(c));
        if (cp < 0x80) {
            out.push_back(c);
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace korvane::gtfs
