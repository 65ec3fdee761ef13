// Text helpers: fill, trim, UTF-8 validation.
#include "core/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(CoreText, Fill) {
    EXPECT_EQ(fill("Flux indisponible : {}", "404"), "Flux indisponible : 404");
    EXPECT_EQ(fill("sans trou", "x"), "sans trou");
    EXPECT_EQ(fill_all("{}:v:{}", "0", "bus 12"), "0:v:bus 12");
    EXPECT_EQ(trim("  a b \r\n"), "a b");
}

TEST(CoreText, ValidUtf8) {
    struct Case {
        std::string_view bytes;
        bool want;
    };
    const Case cases[] = {
        {"", true},
        {"Clermont-Ferrand", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"\xE2\x80\x99", true},
        {"\xF0\x9F\x9A\x8C", true},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF", false},
        {"a\x80", false},
        // Sequences after, between and at the end of runs of ASCII longer than a step of the check.
        {"Gare de Clermont-Ferrand \xC3\xA9", true},
        {"Gare de Clermont-Ferrand \xC3", false},
        {"Op\xC3\xA9ra puis Place Garibaldi \xE2\x80\x99 Nice", true},
        {"Place Garibaldi, Nice Ville \xE9t\xE9", false},
        {"abcdefgh\xF0\x9F\x9A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(valid_utf8(c.bytes), c.want);
    }
}

// The first byte beyond ASCII from a given offset, wherever it falls against the steps the search takes
// (every length up to three of them, every place, every starting offset), and the end when there is none.
TEST(CoreText, FirstNonAsciiIsFoundWhereverItFalls) {
    for (std::size_t size = 0; size <= 100; ++size) {
        const std::string plain(size, 'a');
        for (std::size_t from = 0; from <= size; from += 7) {
            EXPECT_EQ(first_non_ascii(plain, from), size) << size << " from " << from;
        }
        for (std::size_t at = 0; at < size; ++at) {
            for (const char* high : {"\x80", "\xC3", "\xFF"}) {
                std::string s = plain;
                s[at] = *high;
                for (std::size_t from = 0; from <= size; from += 5) {
                    EXPECT_EQ(first_non_ascii(s, from), from <= at ? at : size)
                        << size << " at " << at << " from " << from;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane::core
