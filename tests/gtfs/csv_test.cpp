// The CSV reader against the quirks of real GTFS files.
#include "gtfs/csv.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gtfs/table.hpp"

namespace korvane::gtfs {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads the whole text through next, which passes over rejected rows, and copies each row's fields
// into strings of their own. The copy is needed because the same row object is filled again on
// every turn of the loop.
Rows read_all(std::string_view text, std::size_t* skipped = nullptr) {
    CsvReader reader{std::string(text)};
    CsvRow row;
    Rows out;
    while (reader.next(row)) {
        out.emplace_back(row.fields().begin(), row.fields().end());
    }
    // The count is taken after the loop because the reader adds to it while reading, so only here
    // does it cover the whole text.
    if (skipped != nullptr) {
        *skipped = reader.skipped();
    }
    return out;
}

struct CsvCase {
    std::string_view name;
    std::string_view text;
    Rows want;
    // Stays zero unless a case names it, so the cases without rejected rows also check that
    // nothing was counted.
    std::size_t skipped = 0;
};

// Each case gives the input, the rows expected and, last, the number of rows dropped. In
// "truncated sequence at end skipped" the text stops after two bytes of a three-byte sequence, so
// the row starting with ab is dropped whole and counted once, while ok stays. When adding cases,
// mind that a hex escape takes in every hex digit that follows it, so the next character must not
// be one.
const CsvCase kCsvCases[] = {
    {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
    {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
    {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
    {"lone cr", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
    {"blank lines ignored", "a\n\n\r\n1\n\n", {{"a"}, {"1"}}},
    {"quoted comma", "\"x,y\",z\n", {{"x,y", "z"}}},
    {"doubled quotes", "\"say \"\"hi\"\"\",2\n", {{"say \"hi\"", "2"}}},
    {"only doubled quotes", "\"\"\"\"\"\",\"\"\n", {{"\"\"", ""}}},
    {"line break inside quotes", "\"l1\nl2\",x\r\n\"a\r\nb\",y\n", {{"l1\nl2", "x"}, {"a\r\nb", "y"}}},
    {"text after closing quote kept", "\"ab\"cd,e\n", {{"abcd", "e"}}},
    {"quote inside unquoted field is literal", "ab\"c,d\n", {{"ab\"c", "d"}}},
    {"unterminated quote runs to the end", "\"abc,d\nx", {{"abc,d\nx"}}},
    {"trimmed fields", "  a , b\t,\" c \" \n", {{"a", "b", "c"}}},
    {"empty fields", ",,\n", {{"", "", ""}}},
    {"trailing comma", "a,\n", {{"a", ""}}},
    {"ragged rows", "a,b,c\n1\n1,2,3,4,5\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4", "5"}}},
    {"leading byte-order mark skipped", "\xEF\xBB\xBF\"id\",x\n1,2\n", {{"id", "x"}, {"1", "2"}}},
    {"byte-order mark inside a row kept", "a\n\xEF\xBB\xBFz\n", {{"a"}, {"\xEF\xBB\xBFz"}}},
    {"utf-8 kept",
     "Gare de l'Est,Clermont-Ferrand – Jaude\n",
     {{"Gare de l'Est", "Clermont-Ferrand – Jaude"}}},
    {"invalid utf-8 row skipped", "a,b\n\xC3\x28,x\nc,d\n", {{"a", "b"}, {"c", "d"}}, 1},
    {"overlong and surrogate rows skipped", "\xC0\xAF\n\xED\xA0\x80\nok\n", {{"ok"}}, 2},
    {"truncated sequence at end skipped", "ok\nab\xE2\x82", {{"ok"}}, 1},
    {"invalid bytes inside quotes skipped", "\"\xFF\",1\n2\n", {{"2"}}, 1},
};

TEST(GtfsCsv, ReadsRowsAsGtfsFilesNeedThem) {
    for (const CsvCase& c : kCsvCases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so the comparison below fails if the count is never written.
        std::size_t skipped = 99;
        EXPECT_EQ(read_all(c.text, &skipped), c.want);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(GtfsCsv, EmptyInputHasNoRows) {
    // A byte-order mark with nothing after it counts as empty input too, not as a row with one
    // empty field.
    for (std::string_view text : {"", "\n", "\r\n\r\n", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(read_all(text).empty());
    }
}

// Where next steps over a bad row silently, read returns a status for it. The Invalid status is
// not final: the following call delivers the next good row.
TEST(GtfsCsv, InvalidRowIsReportedByRead) {
    CsvReader reader{std::string("ok\n\xFF\nlast\n")};
    CsvRow row;
    EXPECT_EQ(reader.read(row), CsvReader::Status::Row);
    EXPECT_EQ(reader.read(row), CsvReader::Status::Invalid);
    EXPECT_EQ(reader.read(row), CsvReader::Status::Row);
    EXPECT_EQ(row.field(0), "last");
    EXPECT_EQ(reader.read(row), CsvReader::Status::End);
    // Asking again at the end must give End again, so a caller may repeat the call without harm.
    EXPECT_EQ(reader.read(row), CsvReader::Status::End);
}

TEST(GtfsCsv, FieldBeyondRowIsEmpty) {
    CsvReader reader{std::string("a,b\n")};
    CsvRow row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_TRUE(row.has(1));
    // The row has two fields, so index 2 is the first one outside it. has tells a missing field
    // from an empty one, which field alone cannot do, as it gives an empty text for both.
    EXPECT_FALSE(row.has(2));
    EXPECT_EQ(row.field(2), "");
    // The index returned for an unknown column name can be passed straight to field, so callers
    // need no check of their own for optional columns.
    EXPECT_EQ(row.field(kNoColumn), "");
}

TEST(GtfsCsv, ReaderSurvivesMoveBetweenRows) {
    // Small buffers live inside std::string; positions, not pointers, must carry over a move.
    CsvReader first{std::string("a,b\nc,d\n")};
    CsvRow row;
    ASSERT_TRUE(first.next(row));
    // The move comes after one row has been read, so the new reader must go on at the second row.
    // Starting over would yield a and b again.
    CsvReader moved = std::move(first);
    ASSERT_TRUE(moved.next(row));
    EXPECT_EQ(row.field(0), "c");
    EXPECT_EQ(row.field(1), "d");
}

TEST(GtfsCsv, SplitPiecesReadLikeOneReader) {
    // The texts mix line ends, blank lines, ragged rows and invalid bytes, the places where a cut
    // could lose or double a row. None holds a quote, since split refuses those.
    const std::string_view kTexts[] = {
        "h\na,1\nb,2\nc,3\nd,4\ne,5\nf,6\ng,7\n",
        "h\r\na,1\r\n\r\n\r\nb,2\r\nc\r\n,\r\nd,4,5,6\r\n",
        "h\nrow one\n\xFF bad\nrow three\n\n\nrow six\n\xC3\x28\nlast without end",
        "h\rcr only\rlines\rhere\r",
        "h\nmixed\rends\r\nand\nmore\r\rx\n\n",
        "h\n\n\n\n\n\n\n\n\n\na\n",
        "h\nlonely",
    };
    for (std::string_view text : kTexts) {
        // Up to nine pieces are asked for, more than some texts have rows: "h\nlonely" has a
        // single row after its header. That is why the number of parts is only bounded from above.
        for (std::size_t pieces = 2; pieces <= 9; ++pieces) {
            SCOPED_TRACE(std::string(text) + " / " + std::to_string(pieces));
            CsvReader whole{std::string(text)};
            CsvReader split{std::string(text)};
            CsvRow row;
            ASSERT_TRUE(whole.next(row));
            ASSERT_TRUE(split.next(row));  // the header is read before splitting, as tables do
            Rows want, got;
            while (whole.next(row)) {
                want.emplace_back(row.fields().begin(), row.fields().end());
            }
            std::vector<CsvReader> parts = split.split(pieces);
            // An empty result is how split refuses, so it would mean here that no rows were read
            // at all.
            ASSERT_FALSE(parts.empty());
            EXPECT_LE(parts.size(), pieces);
            std::size_t skipped = 0;
            // The parts are read in the order returned, and their rows joined must equal those of
            // the undivided reader, order included.
            for (CsvReader& part : parts) {
                while (part.next(row)) {
                    got.emplace_back(row.fields().begin(), row.fields().end());
                }
                skipped += part.skipped();
            }
            EXPECT_EQ(got, want);
            // Each part counts only its own dropped rows, so the sum must match. The third text
            // has two invalid rows, wherever the cuts fall.
            EXPECT_EQ(skipped, whole.skipped());
        }
    }
}

TEST(GtfsCsv, SplitRefusesQuotesAndSinglePieces) {
    // A line break inside quotes is not a row end, so a cut there would break a row. The third
    // text shows that the refusal covers any quote, even one that the reader would take as a
    // literal character.
    for (std::string_view text : {"h\n\"a\nb\",1\nc,2\n", "h\nplain,\"quoted\"\nx\n", "h\nab\"c\nd\n"}) {
        SCOPED_TRACE(text);
        CsvReader reader{std::string(text)};
        EXPECT_TRUE(reader.split(4).empty());
    }
    CsvReader reader{std::string("h\na\nb\n")};
    EXPECT_TRUE(reader.split(1).empty());
    CsvRow row;
    while (reader.next(row)) {
    }
    EXPECT_TRUE(reader.split(4).empty());  // nothing left to read
}

struct HeaderCase {
    std::string_view name;
    std::string_view text;
    // Holds one entry per distinct name, which can be fewer than the header's fields: "id,name,id"
    // has three fields but two entries, with id at 2.
    std::vector<std::pair<std::string, std::size_t>> columns;
};

const HeaderCase kHeaderCases[] = {
    {"plain", "a,b\n", {{"a", 0}, {"b", 1}}},
    {"byte-order mark before first name", "\xEF\xBB\xBFroute_id,x\n", {{"route_id", 0}, {"x", 1}}},
    {"byte-order mark before quoted first name", "\xEF\xBB\xBF\"route_id\",x\n", {{"route_id", 0}, {"x", 1}}},
    {"marks inside a quoted name", "\"\xEF\xBB\xBF\xEF\xBB\xBF route_id \",x\n", {{"route_id", 0}, {"x", 1}}},
    {"spaces around names", " a , b \n", {{"a", 0}, {"b", 1}}},
    {"duplicate name keeps the later column", "id,name,id\n", {{"id", 2}, {"name", 1}}},
};

TEST(GtfsTable, HeaderRowBuildsColumnMap) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        auto table = parse_table(std::string(c.text));
        ASSERT_TRUE(table.has_value());
        // The loop below looks up only the expected names, so the size is what reveals an extra
        // one.
        EXPECT_EQ(table->columns.size(), c.columns.size());
        for (const auto& [name, index] : c.columns) {
            EXPECT_EQ(table->column(name), index) << name;
        }
        EXPECT_EQ(table->column("missing"), kNoColumn);
    }
}

TEST(GtfsTable, NoUsableHeaderMeansNoTable) {
    std::string wide_header(kMaxRowFields, ',');  // one field more than a row may have
    // The valid row after the header must not be taken as a header in its place.
    wide_header += "\n1,2\n";
    // In the third text the valid two-byte sequence comes first and settles the table as UTF-8, so
    // the later stray byte makes the header invalid instead of being decoded as Windows-1252. The
    // explicit views give the braced list one element type.
    for (std::string_view text :
         {std::string_view(""), std::string_view("\r\n"), std::string_view("caf\xC3\xA9,\xFF\n1,2\n"),
          std::string_view(wide_header)}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_FALSE(parse_table(std::string(text)).has_value());
    }
}

TEST(GtfsTable, ReaderStandsAfterHeader) {
    auto table = parse_table("stop_id,stop_name\nS1,Jaude\nS2\n");
    ASSERT_TRUE(table.has_value());
    CsvRow row;
    std::size_t id = table->column("stop_id"), name = table->column("stop_name");
    ASSERT_TRUE(table->reader.next(row));
    EXPECT_EQ(row[id], "S1");
    EXPECT_EQ(row[name], "Jaude");
    ASSERT_TRUE(table->reader.next(row));
    EXPECT_EQ(row[id], "S2");
    // The row S2 ends before the name column, which is accepted: the row is delivered and the
    // field is reported as absent.
    EXPECT_FALSE(row.has(name));
    EXPECT_FALSE(table->reader.next(row));
}

}  // namespace
}  // namespace korvane::gtfs

namespace korvane::gtfs {
namespace {

TEST(GtfsCsv, RowsWiderThanTheCapAreSkippedAndCounted) {
    // Commas separate fields, so one comma fewer than the cap gives exactly the cap, the widest
    // row still accepted. One comma more goes over it.
    const std::string widest(kMaxRowFields - 1, ',');
    const std::string too_wide(kMaxRowFields, ',');
    // The second wide row starts with a quoted field, so the limit is checked for rows with quotes
    // as well.
    CsvReader reader{"a,b\n" + widest + "\n" + too_wide + "\n\"q\"" + too_wide + "\nlast\n"};
    CsvRow row;
    std::vector<std::size_t> sizes;
    while (reader.next(row)) {
        sizes.push_back(row.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, kMaxRowFields, 1}));
    EXPECT_EQ(reader.too_wide(), 2u);
    // Rows that are too wide have their own counter and must not show up among those skipped for
    // invalid bytes.
    EXPECT_EQ(reader.skipped(), 0u);
}

// One routes.txt row of 64 MiB of commas once held a field record per comma (2.2 GB): the reader now
// keeps at most kMaxRowFields of them whatever the row holds.
TEST(GtfsCsv, RowOfSeparatorsHoldsNoMoreThanTheCap) {
    std::string text = "route_id,route_short_name\nR2";
    // Appends 67,108,864 commas, all in one row.
    text.append(64u << 20, ',');
    text += "\nR1,A\n";
    CsvReader reader{std::move(text)};
    CsvRow row;
    ASSERT_EQ(reader.read(row), CsvReader::Status::Row);
    EXPECT_EQ(reader.read(row), CsvReader::Status::TooWide);
    // Capacity is checked rather than size, because a vector keeps its memory when cleared and
    // size would hide a large allocation made on the way.
    EXPECT_LE(row.fields().capacity(), kMaxRowFields);
    ASSERT_EQ(reader.read(row), CsvReader::Status::Row);
    EXPECT_EQ(row.field(0), "R1");
    EXPECT_LE(row.fields().capacity(), kMaxRowFields);
}

}  // namespace
}  // namespace korvane::gtfs
