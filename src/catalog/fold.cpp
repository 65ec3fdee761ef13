// Case mapping through ICU, one character at a time, and the accent table used for searching.
#include "catalog/fold.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace korvane::catalog {
namespace {

enum class Case { Lower, Upper };

// One code point at a time; the widest full case mapping is three UTF-16 code units, with room to spare.
void append_mapped(std::string& out, UChar32 cp, Case which) {
    UChar src[2];
    int32_t src_len = 0;
    UBool unused = false;
    U16_APPEND(src, src_len, 2, cp, unused);
    (void)unused;
    UChar dst[16];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = which == Case::Lower ? u_strToLower(dst, 16, src, src_len, "", &err)
                                     : u_strToUpper(dst, 16, src, src_len, "", &err);
    if (U_FAILURE(err) || n > 16) {
        n = src_len;
        u_memcpy(dst, src, src_len);
    }
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(dst, i, n, c);
        char buf[4];
        int32_t len = 0;
        UBool bad = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, bad);
        (void)bad;
        out.append(buf, static_cast<std::size_t>(len));
    }
}

// Calls f(code point, bytes) for each character; an invalid byte comes with code point -1.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

// The accent mapping applied after lower-casing: 0 means "keep".
char base_letter(UChar32 c) {
    switch (c) {
        case '\'':
        case '-':
        case 0x2019:
            return ' ';
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
        case 0xE4:
            return 'a';
        case 0xE7:
            return 'c';
        case 0xE8:
        case 0xE9:
        case 0xEA:
        case 0xEB:
            return 'e';
        case 0xED:
        case 0xEE:
        case 0xEF:
            return 'i';
        case 0xF3:
        case 0xF4:
        case 0xF6:
            return 'o';
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
            return 'u';
        case 0xFF:
            return 'y';
        default:
            return 0;
    }
}

bool is_space_at(std::string_view text, std::size_t& i, bool backwards) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto len = static_cast<int32_t>(text.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    if (backwards) {
        U8_PREV(s, 0, pos, c);
    } else {
        U8_NEXT(s, pos, len, c);
    }
    if (c < 0 || !u_isUWhiteSpace(c)) {
        return false;
    }
    i = static_cast<std::size_t>(pos);
    return true;
}

// Lower-case forms of the two-byte characters (Latin, Greek, Cyrillic...), asked of ICU once: names in the
// listing are mostly made of these.
constexpr UChar32 kTableEnd = 0x800;

const std::array<std::string, kTableEnd>& lower_table() {
    static const std::array<std::string, kTableEnd> table = [] {
        std::array<std::string, kTableEnd> t;
        for (UChar32 c = 0x80; c < kTableEnd; ++c) {
            append_mapped(t[static_cast<std::size_t>(c)], c, Case::Lower);
        }
        return t;
    }();
    return table;
}

}  // namespace

namespace detail {

void append_lower(std::string& out, std::string_view text) {
    for_each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (c < 0) {
            out.append(bytes);
        } else if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
        } else if (c < kTableEnd) {
            out.append(lower_table()[static_cast<std::size_t>(c)]);
        } else {
            append_mapped(out, c, Case::Lower);
        }
    });
}

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

std::string upper_first(std::string_view text) {
    std::string out(text);
    upper_first_in_place(out);
    return out;
}

void upper_first_in_place(std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto len = static_cast<int32_t>(text.size());
    int32_t end = 0;
    UChar32 c = 0;
    if (len == 0) {
        return;
    }
    U8_NEXT(s, end, len, c);
    if (c < 0) {
        return;  // an invalid first byte is kept, as every byte after it
    }
    if (c < 0x80) {
        text[0] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : text[0];
        return;
    }
    std::string upper;  // a few bytes: held inside the string itself
    append_mapped(upper, c, Case::Upper);
    text.replace(0, static_cast<std::size_t>(end), upper);
}

std::string_view trim_space_front(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space_at(text, i, false)) {
    }
    return text.substr(i);
}

std::string_view trim_space(std::string_view text) {
    text = trim_space_front(text);
    std::size_t end = text.size();
    while (end > 0 && is_space_at(text, end, true)) {
    }
    return text.substr(0, end);
}

}  // namespace detail

namespace {

// The accent mapping applied to lowered text, appended to out.
void append_base_letters(std::string& out, std::string_view low) {
    for_each_char(low, [&](UChar32 d, std::string_view d_bytes) {
        char b = d >= 0 ? base_letter(d) : 0;
        if (b != 0) {
            out.push_back(b);
        } else {
            out.append(d_bytes);
        }
    });
}

// Folded forms of the two-byte characters, made once from their lower-case forms: the accented letters of
// names are looked up, not lowered and mapped again for every name.
const std::array<std::string, kTableEnd>& fold_table() {
    static const std::array<std::string, kTableEnd> table = [] {
        std::array<std::string, kTableEnd> t;
        for (UChar32 c = 0x80; c < kTableEnd; ++c) {
            append_base_letters(t[static_cast<std::size_t>(c)], lower_table()[static_cast<std::size_t>(c)]);
        }
        return t;
    }();
    return table;
}

// Appends the folded form of one character that is not ASCII (c below 0 for invalid bytes, copied): a
// two-byte one through the table, a rare one above it lowered into a small buffer (lowered) and mapped at
// once.
void fold_char(std::string& out, UChar32 c, std::string_view bytes, std::string& lowered) {
    if (c < 0) {
        out.append(bytes);
    } else if (c < kTableEnd) {
        out.append(fold_table()[static_cast<std::size_t>(c)]);
    } else {
        lowered.clear();
        append_mapped(lowered, c, Case::Lower);
        append_base_letters(out, lowered);
    }
}

// The folded form of a two-byte character as a few bytes that are copied whole: names are mostly ASCII and
// two-byte letters, and copying a fixed block costs less than appending a string of its own.
struct FoldedChar {
    std::uint8_t len;  // kTooLong when the form does not fit in bytes
    char bytes[7];
};
constexpr std::uint8_t kTooLong = 0xFF;

const std::array<FoldedChar, kTableEnd>& folded_chars() {
    static const std::array<FoldedChar, kTableEnd> table = [] {
        std::array<FoldedChar, kTableEnd> t{};
        for (std::size_t c = 0x80; c < kTableEnd; ++c) {
            const std::string& f = fold_table()[c];
            if (f.size() <= sizeof t[c].bytes) {
                t[c].len = static_cast<std::uint8_t>(f.size());
                std::memcpy(t[c].bytes, f.data(), f.size());
            } else {
                t[c].len = kTooLong;
            }
        }
        return t;
    }();
    return table;
}

// The folded form of each ASCII character: lower case, with apostrophe and hyphen-minus as spaces.
constexpr std::array<char, 0x80> kAsciiFold = [] {
    std::array<char, 0x80> t{};
    for (int c = 0; c < 0x80; ++c) {
        const int l = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        t[static_cast<std::size_t>(c)] = static_cast<char>(l == '\'' || l == '-' ? ' ' : l);
    }
    return t;
}();

static_assert(std::endian::native == std::endian::little, "the first byte of a block is its lowest");

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// A mask with the high bit of each byte of v (all below 0x80) that equals b.
constexpr std::uint64_t bytes_equal(std::uint64_t v, char b) {
    const std::uint64_t t = v ^ (kOnes * static_cast<unsigned char>(b));  // zero where equal, else below 0x80
    return ~(t + kOnes * 0x7F) & kHighs;
}

// kAsciiFold applied to each of eight ASCII bytes at once: no byte carries into the next, as every sum stays
// below 0x100 (a byte above 0x7F may carry into the ones after it).
constexpr std::uint64_t fold_ascii8(std::uint64_t v) {
    const std::uint64_t at_least_a = v + kOnes * (0x80 - 'A');
    const std::uint64_t past_z = v + kOnes * (0x80 - 'Z' - 1);
    v |= (at_least_a & ~past_z & kHighs) >> 2;  // 'A'..'Z' gain 0x20
    v ^= (bytes_equal(v, '\'') >> 7) * ('\'' ^ ' ');
    v ^= (bytes_equal(v, '-') >> 7) * ('-' ^ ' ');
    return v;
}

}  // namespace

namespace detail {

std::size_t fold_into(std::string& buf, std::size_t at, std::string_view text) {
    const std::array<FoldedChar, kTableEnd>& two_byte = folded_chars();
    const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size();
    // Room for the rest of the text as long as it is, and kFoldSlack more: ASCII keeps its length, and a
    // character that grows is followed by a fresh check.
    auto make_room = [&buf](std::size_t from, std::size_t rest) {
        if (buf.size() < from + rest + kFoldSlack) {
            buf.resize(std::max(from + rest + kFoldSlack, buf.size() + buf.size() / 2));
        }
        return buf.data();
    };
    char* dst = make_room(at, len);
    std::size_t o = at;
    std::size_t i = 0;
    std::string piece;    // one rare character's folded form: held inside the string itself
    std::string lowered;  // its lower case
    while (i < len) {
        // Runs of ASCII, most of every name, are mapped eight bytes at a time: a block is mapped whole and
        // kept up to its first byte above 0x7F (the start of a character of several bytes, which are made of
        // such bytes only), whose sums may carry into the bytes after it but never into those before. The
        // last bytes of a text of eight or more are the end of the block that ends with it.
        std::uint64_t v = 0;
        std::size_t avail = 8;
        if (i + 8 <= len) {
            std::memcpy(&v, src + i, 8);
        } else if (len >= 8) {
            avail = len - i;
            std::memcpy(&v, src + len - 8, 8);
            v >>= 8 * (8 - avail);
        } else {
            for (; i < len && src[i] < 0x80; ++i) {
                dst[o++] = kAsciiFold[src[i]];
            }
            avail = 0;
        }
        if (avail != 0) {
            const std::uint64_t high = v & kHighs;
            const std::size_t ascii =
                high == 0 ? avail : static_cast<std::size_t>(std::countr_zero(high)) / 8;
            v = fold_ascii8(v);
            std::memcpy(dst + o, &v, 8);  // the room for the rest of the text, or the slack, holds it
            i += ascii;
            o += ascii;
            if (ascii == avail) {
                continue;
            }
        }
        if (i == len) {
            break;
        }
        const std::uint8_t lead = src[i];
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < len && (src[i + 1] & 0xC0) == 0x80) {
            const FoldedChar& f = two_byte[(std::size_t{lead & 0x1Fu} << 6) | (src[i + 1] & 0x3Fu)];
            if (f.len != kTooLong) {
                std::memcpy(dst + o, f.bytes, sizeof f.bytes);  // the slack holds the whole block
                o += f.len;
                i += 2;
                if (f.len > 2) {
                    dst = make_room(o, len - i);
                }
                continue;
            }
        }
        const std::size_t start = i;
        UChar32 c = 0;
        auto ilen = static_cast<int32_t>(len);
        auto pos = static_cast<int32_t>(i);
        U8_NEXT(src, pos, ilen, c);
        i = static_cast<std::size_t>(pos);
        piece.clear();
        fold_char(piece, c, text.substr(start, i - start), lowered);
        dst = make_room(o, piece.size() + (len - i));
        std::memcpy(dst + o, piece.data(), piece.size());
        o += piece.size();
    }
    return o;
}

}  // namespace detail

void fold_append(std::string& out, std::string_view text) {
    out.resize(detail::fold_into(out, out.size(), text));
}

std::string fold(std::string_view text) {
    std::string out;
    fold_append(out, text);
    return out;
}

}  // namespace korvane::catalog
