// Folding and case mapping of search text.
#include "catalog/fold.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::catalog {
namespace {

struct FoldCase {
    std::string_view text;
    std::string_view want;
};

constexpr FoldCase kFoldCases[] = {
    {"Côte-d’Azur", "cote d azur"},
    {"ÉTÉ", "ete"},
    {"ì ò õ å œ", "ì ò õ å œ"},
    {"Ì Ò Õ Å Œ Æ Ñ", "ì ò õ å œ æ ñ"},
    {"İ", "i\u0307"},  // full lower-casing: one character becomes two
    {"İzmir", "i\u0307zmir"},
    {"àáâãä ç èéêë íîï óôö ùúûü ÿ", "aaaaa c eeee iii ooo uuuu y"},
    {"ÀÁÂÃÄ Ç ÈÉÊË ÍÎÏ ÓÔÖ ÙÚÛÜ Ÿ", "aaaaa c eeee iii ooo uuuu y"},
    {"L'Île-de-France", "l ile de france"},
    {"  Deux  espaces - ", "  deux  espaces   "},
    {"ẞ ß", "ß ß"},
    {"Ǆ", "ǆ"},
    {"ΣΑΣ", "σασ"},  // each character on its own: no final-sigma rule
    {"Réseau TBM", "reseau tbm"},
    {"Saint-Étienne Métropole", "saint etienne metropole"},
    {"", ""},
    {"A\xff"
     "B",
     "a\xff"
     "b"},
    {"\xc3", "\xc3"},
    {"123 ABC xyz", "123 abc xyz"},
};

TEST(CatalogFold, LowerCasesAndMapsAccents) {
    for (const FoldCase& c : kFoldCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold(c.text), c.want);
    }
}

// Long ASCII runs are folded several bytes at a time: every ASCII byte, next to every other and at every
// place in a run, folds as it does alone (only A-Z change case; apostrophe and hyphen become spaces).
TEST(CatalogFold, EveryAsciiByteFoldsAloneAndInRuns) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) {
        all.push_back(static_cast<char>(c));
    }
    auto want_of = [](std::string_view text) {
        std::string want;
        for (char c : text) {
            want.push_back(c == '\'' || c == '-'  ? ' '
                           : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                                  : c);
        }
        return want;
    };
    for (std::size_t start = 0; start < 16; ++start) {
        for (std::string_view tail : {"", "é", "\xff"}) {
            const std::string text = all.substr(start) + all.substr(0, start) + std::string(tail) + "Z-'A";
            SCOPED_TRACE(start);
            EXPECT_EQ(fold(text), want_of(all.substr(start) + all.substr(0, start)) + fold(tail) + "z  a");
        }
    }
}

TEST(CatalogFold, FoldingTwiceChangesNothing) {
    for (const FoldCase& c : kFoldCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold(fold(c.text)), fold(c.text));
    }
}

constexpr FoldCase kUpperCases[] = {
    {"bordeaux", "Bordeaux"},
    {"île d'Yeu", "Île d'Yeu"},
    {"ßaint", "SSaint"},
    {"ǆemal", "Ǆemal"},
    {"ﬁgeac", "FIgeac"},
    {"éTÉ", "ÉTÉ"},
    {"", ""},
    {"1er arrondissement", "1er arrondissement"},
    {"Nice", "Nice"},
    {"\xff"
     "abc",
     "\xff"
     "abc"},
};

TEST(CatalogFold, UpperFirstMapsOnlyTheFirstCharacter) {
    for (const FoldCase& c : kUpperCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::upper_first(c.text), c.want);
        std::string in_place(c.text);
        detail::upper_first_in_place(in_place);
        EXPECT_EQ(in_place, c.want);
    }
}

constexpr FoldCase kTrimCases[] = {
    {"  a b  ", "a b"}, {"\u00A0Nice\u00A0", "Nice"}, {"\t\n", ""}, {"", ""}, {"x", "x"}, {" \u2009é ", "é"},
};

TEST(CatalogFold, TrimRemovesUnicodeWhiteSpace) {
    for (const FoldCase& c : kTrimCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::trim_space(c.text), c.want);
    }
}

}  // namespace
}  // namespace korvane::catalog
