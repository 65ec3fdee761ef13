// Reading tables row by row as they inflate: the rows must be those of the whole table, wherever the
// chunks are cut, and the caps must stop the reading as soon as they are passed.
#include "gtfs/table.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gtfs/plain_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

// What a reader delivered: header names by index, rows, what it skipped.
struct Read {
    std::vector<std::pair<std::string, std::size_t>> columns;
    std::vector<std::vector<std::string>> rows;
    std::size_t skipped = 0;
    std::size_t too_wide = 0;
    TextEncoding encoding = TextEncoding::Utf8;
    friend bool operator==(const Read&, const Read&) = default;
    friend void PrintTo(const Read& r, std::ostream* os) {
        *os << r.columns.size() << " columns, skipped " << r.skipped << ", too wide " << r.too_wide
            << ", rows:";
        for (const auto& row : r.rows) {
            *os << " [";
            for (const std::string& f : row) {
                *os << '<' << f << '>';
            }
            *os << ']';
        }
    }
};

std::vector<std::string> fields_of(const CsvRow& row) {
    return {row.fields().begin(), row.fields().end()};
}

std::vector<std::pair<std::string, std::size_t>> sorted_columns(const StringMap<std::size_t>& columns) {
    std::vector<std::pair<std::string, std::size_t>> out(columns.begin(), columns.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The table read whole, as read_table reads it.
std::optional<Read> whole(const std::string& bytes) {
    auto table = parse_table(bytes);
    if (!table) {
        return std::nullopt;
    }
    Read out;
    out.columns = sorted_columns(table->columns);
    out.encoding = table->encoding;
    CsvRow row;
    while (table->reader.next(row)) {
        out.rows.push_back(fields_of(row));
    }
    out.skipped = table->reader.skipped();
    out.too_wide = table->reader.too_wide();
    return out;
}

// The table fed to a RowStream in the given pieces, its rows taken one by one or in blocks.
std::optional<Read> streamed(const std::vector<std::string_view>& pieces, bool in_blocks = false) {
    Read out;
    RowCounts block_counts;
    RowSink collect = [&out](const TableHeader&, const CsvRow& row) {
        out.rows.push_back(fields_of(row));
        return true;
    };
    RowStream stream = in_blocks ? RowStream("t.txt",
                                             [&](const TableHeader& header, std::string block) {
                                                 EXPECT_FALSE(block.empty());
                                                 return read_block(block, header, collect, block_counts);
                                             })
                                 : RowStream("t.txt", collect);
    for (std::string_view piece : pieces) {
        if (!stream.feed(piece)) {
            break;
        }
    }
    auto done = stream.finish();
    if (!done) {
        return std::nullopt;
    }
    // Rows dropped as too long before they were whole are counted by the stream in both modes.
    EXPECT_EQ(done->rows + block_counts.rows, out.rows.size());
    out.columns = sorted_columns(done->header.columns);
    out.encoding = done->header.encoding;
    out.skipped = done->skipped + block_counts.skipped;
    out.too_wide = done->too_wide + block_counts.too_wide;
    return out;
}

std::vector<std::string_view> chunks_of(std::string_view bytes, std::size_t size) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < bytes.size(); i += size) {
        out.push_back(bytes.substr(i, size));
    }
    return out;
}

struct TableCase {
    std::string_view name;
    std::string bytes;
};

const std::string kWide = std::string("w").append(kMaxRowFields, ',').append("\n");

const TableCase kTables[] = {
    {"plain LF", "a,b,c\n1,2,3\n4,5,6\n"},
    {"byte-order mark, CRLF and no final line end", "\xEF\xBB\xBFid,name\r\n1,x\r\n2,y"},
    {"repeated byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBFid,name\n1,x\n"},
    {"lone CR line ends and blank lines", "id,v\r\r1,a\r\n\n\n2,b\r"},
    {"quoted commas, line breaks and doubled quotes",
     "id,text\n1,\"a,b\"\n2,\"two\nlines\"\n3,\"say \"\"hi\"\"\"\n4,\"x\"\"\"\n"},
    {"quote inside an unquoted field is plain text", "id,v\n1,5\"\n2,ab\"c\n3,x\n"},
    {"text after the closing quote", "id,v\n1,\"ab\"cd\"e,f\n2,g\n"},
    {"quoted field open at the end", "id,v\n1,\"never closed\nstill"},
    {"CR inside quotes then CRLF", "id,v\r\n1,\"a\rb\"\r\n2,c\r\n"},
    {"plain rows between quoted fields, as headsigns are quoted now and then",
     "id,v,w\n1,a,b\n2,c,d\r\n3,e,f\n4,\"g,\nh\",i\n5,j,k\n6,l,m\r7,n,o\n8,\"p\"\"\",q\n9,r\"s,t\n10,u,v\n"},
    {"UTF-8 with an invalid row later", "id,name\n1,Gare \xC3\xA9toile\n2,bad \xE9\n3,ok\n"},
    {"Windows-1252", "id,name\n1,Op\xE9ra\n2,\xAB caf\xE9 \xBB\n"},
    {"Windows-1252 decided by a cut-short sequence at the end", "id,name\n1,x\xE2\x82"},
    {"four-byte sequence", "id,name\n1,\xF0\x9F\x9A\x8B tram\n"},
    {"row wider than the field cap", "id,v\n1,a\n" + kWide + "2,b\n"},
    {"header only", "stop_id,stop_name"},
    {"only a byte-order mark", "\xEF\xBB\xBF"},
    {"no header at all", "\n\r\n"},
    {"empty", ""},
};

// Every table, cut into chunks of every size from one byte to the whole, and cut once at every
// offset, reads as it does whole, row by row as in blocks of rows.
TEST(GtfsRowStream, RowsAreThoseOfTheWholeTableWhereverChunksAreCut) {
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.name);
        const std::optional<Read> want = whole(c.bytes);
        for (std::size_t size = 1; size <= std::max<std::size_t>(c.bytes.size(), 1); ++size) {
            SCOPED_TRACE("chunks of " + std::to_string(size));
            EXPECT_EQ(streamed(chunks_of(c.bytes, size)), want);
            EXPECT_EQ(streamed(chunks_of(c.bytes, size), true), want) << "in blocks";
        }
        const std::string_view all(c.bytes);
        for (std::size_t cut = 0; cut <= all.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(streamed({all.substr(0, cut), "", all.substr(cut)}), want);
        }
    }
}

// The rows of a block read by its separators alone up to each quoted row and by the reader from it on:
// the same rows, fields and counts as read_block gives, wherever the quotes and line ends fall.
TEST(GtfsRowStream, BlocksReadAroundQuotedRowsGiveTheRowsOfTheReader) {
    std::vector<std::pair<std::string, std::string>> blocks;
    for (const TableCase& c : kTables) {
        blocks.emplace_back(c.name, c.bytes);
    }
    const std::string wide_quoted = std::string("\"w\"").append(kMaxRowFields, ',').append("\n");
    blocks.insert(
        blocks.end(),
        {{"quoted rows between plain ones", "1,a,b\n2,\"c,d\",e\n3,f,g\n4,h,\"i\"\n5,j,k\n"},
         {"quoted line breaks then CRLF rows", "1,\"x\ny\r\nz\",a\r\n2,b,c\r\n\r\n3,\"\",d\r\n"},
         {"a quote opening the block and one ending it", "\"1\",a\n2,b\n3,\"c\""},
         {"a wide quoted row and an invalid row after quotes",
          "1,\"a\"\n" + wide_quoted + "2,\"b\"\n3,bad \xE9\n4,\"bad \xE9\"\n5,ok\n"},
         {"lone CRs around a quoted row", "1,a\r2,\"b\rc\"\r3,d\r"},
         {"an overlong quoted row", "1,a\n2,\"" + std::string(kMaxStreamedRowBytes, 'x') + "\"\n3,b\n"},
         {"a quote left open", "1,a\n2,\"b\n3,c\n"}});
    for (const auto& [name, bytes] : blocks) {
        SCOPED_TRACE(name);
        for (std::size_t kept : {1u, 2u, 3u}) {
            std::string want_block = bytes;
            std::vector<std::vector<std::string>> want_rows;
            RowCounts want;
            static const TableHeader kNoHeader;
            (void)read_block(
                want_block, kNoHeader,
                [&](const TableHeader&, const CsvRow& row) {
                    std::vector<std::string> fields;
                    for (std::size_t i = 0; i < kept; ++i) {
                        fields.emplace_back(row[i]);
                    }
                    want_rows.push_back(std::move(fields));
                    return true;
                },
                want);
            std::string got_block = bytes;
            std::vector<std::vector<std::string>> got_rows;
            RowCounts got;
            detail::each_row(
                got_block, kept,
                [&](const auto& field) {
                    std::vector<std::string> fields;
                    for (std::size_t i = 0; i < kept; ++i) {
                        fields.emplace_back(field(i));
                    }
                    got_rows.push_back(std::move(fields));
                },
                got);
            EXPECT_EQ(got_rows, want_rows) << "kept " << kept;
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_EQ(got.skipped, want.skipped);
            EXPECT_EQ(got.too_wide, want.too_wide);
        }
    }
}

// A row longer than the streamed row cap, its line end included, is dropped and counted whether it
// arrives whole in one chunk or over many, whichever way it is quoted; the rows around it are read.
// A header that long makes the table unreadable.
TEST(GtfsRowStream, OverlongRowIsDroppedWithoutBeingHeld) {
    struct Case {
        std::string_view name;
        std::string row;
        bool kept;
    };
    auto sized = [](std::string head, std::size_t bytes) {
        return head + std::string(bytes - head.size() - 1, 'x') + "\n";
    };
    const std::string breaks(kMaxStreamedRowBytes / 2, '\n');
    const Case cases[] = {
        {"exactly the cap", sized("2,", kMaxStreamedRowBytes), true},
        {"one byte over", sized("2,", kMaxStreamedRowBytes + 1), false},
        {"over, ended by CRLF", sized("2,", kMaxStreamedRowBytes).insert(kMaxStreamedRowBytes - 1, "\r"),
         false},
        {"over, quoted line breaks", sized("2,\"" + breaks + "\"", kMaxStreamedRowBytes + 1), false},
        {"over, at the very end", sized("2,", kMaxStreamedRowBytes + 2).substr(0, kMaxStreamedRowBytes + 1),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = "id,v\n1,a\r\n" + c.row + (c.row.ends_with('\n') ? "3,b\n" : "");
        for (std::size_t size : {std::size_t{1000}, std::size_t{1} << 18, bytes.size()}) {
            SCOPED_TRACE("chunks of " + std::to_string(size));
            auto read = streamed(chunks_of(bytes, size), size == 1000);
            ASSERT_TRUE(read.has_value());
            const std::size_t other = c.row.ends_with('\n') ? 2 : 1;
            EXPECT_EQ(read->rows.size(), other + (c.kept ? 1 : 0));
            EXPECT_EQ(read->rows.front(), (std::vector<std::string>{"1", "a"}));
            EXPECT_EQ(read->too_wide, c.kept ? 0u : 1u);
        }
    }
    const std::string header = sized("id,", kMaxStreamedRowBytes + 1);
    EXPECT_FALSE(streamed(chunks_of(header + "1,a\n", 4096)).has_value());
    EXPECT_FALSE(streamed({header + "1,a\n"}).has_value());
}

// The cap bounds the table once decoded: feeding stops at the chunk that passes it, Windows-1252 that
// only passes it once decoded included, and finish names the table.
TEST(GtfsRowStream, CapStopsTheStreamAtTheChunkThatPassesIt) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::uint64_t cap;
        std::size_t stops_at;  // chunks of 100 bytes fed when the stream refuses one; 0: never
    };
    const std::string rows = "id,v\n" + std::string(2000, 'a') + "\n";       // 21 chunks
    const std::string latin1 = "id,v\n" + std::string(1500, '\xE9') + "\n";  // 16 chunks
    const Case cases[] = {
        {"under the cap", rows, rows.size(), 0},
        {"one byte over", rows, rows.size() - 1, 21},
        {"halfway", rows, 1000, 11},
        // 5 + 2 * 95 bytes decoded from the first chunk, 200 more from each next one: 1795 after 9.
        {"Windows-1252 raw size under, decoded over", latin1, 1606, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t delivered = 0;
        RowStream stream(
            "stop_times.txt",
            [&delivered](const TableHeader&, const CsvRow&) {
                ++delivered;
                return true;
            },
            c.cap);
        std::size_t fed = 0;
        std::size_t stopped_at = 0;
        for (std::string_view chunk : chunks_of(c.bytes, 100)) {
            ++fed;
            if (!stream.feed(chunk)) {
                stopped_at = fed;
                break;
            }
        }
        EXPECT_EQ(stopped_at, c.stops_at);
        auto done = stream.finish();
        EXPECT_EQ(done.has_value(), c.stops_at == 0);
        if (done) {
            EXPECT_EQ(delivered, 1u);
            continue;
        }
        EXPECT_EQ(delivered, 0u);
        EXPECT_EQ(done.error_code(), own_code(OwnErr::ArchiveTooLarge));
        EXPECT_NE(done.error().find("stop_times.txt"), std::string::npos) << done.error();
        EXPECT_FALSE(stream.feed("more"));
    }
}

TEST(GtfsRowStream, SinkStopsTheReading) {
    std::vector<std::string> ids;
    RowStream stream("t.txt", [&ids](const TableHeader& header, const CsvRow& row) {
        ids.emplace_back(row[header.column("id")]);
        return ids.size() < 2;
    });
    EXPECT_FALSE(stream.feed("v,id\nx,1\ny,2\nz,3\n"));
    auto done = stream.finish();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
}

// Streamed from an archive, a table is found as read_table finds it; its own cap replaces the
// archive's table and total caps, and inflating stops within one chunk of it.
TEST(GtfsRowStream, StreamsFromAnArchiveUnderItsOwnCap) {
    test::TempDir dir;
    std::string times = "trip_id,stop_id\n";
    while (times.size() < 3'000'000) {
        times.append("T").append(std::to_string(times.size())).append(",S\n");
    }
    test::write_file(dir / "feed.zip",
                     test::build_zip({{"feed/stop_times.txt", times}, {"stops.txt", "stop_id\nS\n", false}}));
    constexpr std::uint64_t kChunk = 1u << 16;
    const InflateCaps small{1'000'000, 1'000'000};
    std::size_t rows = 0;
    auto count = [&rows](const TableHeader& header, const CsvRow& row) {
        rows += row[header.column("stop_id")] == "S" ? 1 : 0;
        return true;
    };
    {
        auto archive = Archive::open(dir / "feed.zip", small);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        auto read = stream_rows(*archive, "stop_times.txt", count, 4'000'000);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->rows, rows);
        EXPECT_EQ(read->utf8_bytes, times.size());
        EXPECT_EQ(rows, static_cast<std::size_t>(std::count(times.begin(), times.end(), '\n')) - 1);
        EXPECT_EQ(archive->inflated_bytes(), times.size());
    }
    struct Case {
        std::string_view name;
        std::optional<std::uint64_t> cap;
        std::uint64_t limit;
    };
    const Case refused[] = {{"own cap", 2'000'000, 2'000'000}, {"archive caps", std::nullopt, 1'000'000}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto archive = Archive::open(dir / "feed.zip", small);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        auto read = stream_rows(*archive, "stop_times.txt", count, c.cap);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error_code(), own_code(OwnErr::ArchiveTooLarge));
        EXPECT_LE(archive->inflated_bytes(), c.limit + kChunk);
    }
    auto archive = Archive::open(dir / "feed.zip", small);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    auto missing = stream_rows(*archive, "trips.txt", count);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("trips.txt"), std::string::npos) << missing.error();
}

constexpr auto kAll = static_cast<std::size_t>(-1);

// What a read from an archive delivered, or its error code.
struct ArchiveRead {
    Read read;
    std::optional<ErrCode> failed;
    friend bool operator==(const ArchiveRead&, const ArchiveRead&) = default;
    friend void PrintTo(const ArchiveRead& r, std::ostream* os) {
        PrintTo(r.read, os);
        *os << (r.failed ? ", failed" : "");
    }
};

template <class Stream>
ArchiveRead read_with(Stream stream, const Archive& archive, std::size_t stop_after,
                      std::optional<std::uint64_t> cap) {
    ArchiveRead out;
    auto done = stream(
        archive, "t.txt",
        [&out, stop_after](const TableHeader&, const CsvRow& row) {
            out.read.rows.push_back(fields_of(row));
            return out.read.rows.size() < stop_after;
        },
        cap);
    if (!done) {
        out.failed = done.error_code();
        return out;
    }
    out.read.columns = sorted_columns(done->header.columns);
    out.read.encoding = done->header.encoding;
    out.read.skipped = done->skipped;
    out.read.too_wide = done->too_wide;
    return out;
}

// Inflated on a thread of its own, a table reads as when streamed on the calling thread: every table
// above, one of many chunks with quotes, a sink that stops early, the caps, and a corrupt entry.
TEST(GtfsRowStream, OverlappedStreamGivesWhatTheStreamGives) {
    std::string large = "id,text\n";
    for (int i = 0; large.size() < 3'000'000; ++i) {
        large += std::to_string(i);
        large += i % 7 == 0 ? ",\"two\nlines, \"\"quoted\"\"\"\n" : ",plain\r\n";
    }
    std::string forged = test::build_zip({{"t.txt", large}});
    test::forge_uncompressed_sizes(forged, 2'000'000);
    struct Case {
        std::string name;
        std::string zip;
        std::size_t stop_after;
        std::optional<std::uint64_t> cap;
        InflateCaps caps;
    };
    std::vector<Case> cases;
    auto add = [&cases](std::string name, std::string zip, std::size_t stop_after = kAll,
                        std::optional<std::uint64_t> cap = std::nullopt, InflateCaps caps = {}) {
        cases.push_back(Case{std::move(name), std::move(zip), stop_after, cap, caps});
    };
    for (const TableCase& t : kTables) {
        add(std::string(t.name), test::build_zip({{"t.txt", t.bytes}}));
    }
    const std::string zip = test::build_zip({{"t.txt", large}});
    add("many chunks", zip);
    add("stored", test::build_zip({{"t.txt", large, false}}));
    add("sink stops after 10 rows", zip, 10);
    add("sink stops after 100000 rows", zip, 100'000);
    add("own cap passed", zip, kAll, 1'000'000);
    add("archive table cap passed", zip, kAll, std::nullopt, {1'000'000, 1ULL << 30});
    add("archive total cap passed", zip, kAll, std::nullopt, {1ULL << 30, 1'000'000});
    add("more bytes than announced", forged);
    add("absent", test::build_zip({{"other.txt", "id\n1\n"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = Archive::open_bytes(c.zip, c.caps);
        auto two = Archive::open_bytes(c.zip, c.caps);
        ASSERT_TRUE(one.has_value() && two.has_value());
        const ArchiveRead want =
            read_with([](auto&&... a) { return stream_rows(std::forward<decltype(a)>(a)...); }, *one,
                      c.stop_after, c.cap);
        const ArchiveRead got =
            read_with([](auto&&... a) { return stream_rows_overlapped(std::forward<decltype(a)>(a)...); },
                      *two, c.stop_after, c.cap);
        EXPECT_EQ(got, want);
        // The inflating thread stops within the chunks it may hold ahead once the rows are not wanted.
        EXPECT_LE(two->inflated_bytes(), one->inflated_bytes() + (kChunksAhead + 2) * (1u << 16));
    }
}

}  // namespace
}  // namespace korvane::gtfs
