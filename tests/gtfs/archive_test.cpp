// Finding and inflating tables in ZIP archives built by the tests.
#include "gtfs/archive.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gtfs/table.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

// Builds the entries into feed.zip inside dir and opens it. A second call with the same dir
// replaces that file, and some tests reopen it by name with other caps.
Archive open_built(const test::TempDir& dir, const std::vector<test::ZipEntry>& entries) {
    test::write_file(dir / "feed.zip", test::build_zip(entries));
    auto archive = Archive::open(dir / "feed.zip");
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    return std::move(*archive);
}

TEST(GtfsArchive, ReadsStoredAndDeflatedEntries) {
    test::TempDir dir;
    std::string big(100000, 'x');
    // Every seventh byte is replaced by a changing letter: byte 0 is 'a', byte 7 is 'h', byte 28
    // is 'c'. The text still compresses well, but a lost or misplaced stretch would show in the
    // comparison.
    for (std::size_t i = 0; i < big.size(); i += 7) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    Archive archive = open_built(dir, {{"stored.txt", "plain bytes", false}, {"deflated.txt", big, true}});
    auto stored = archive.read("stored.txt");
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, "plain bytes");
    auto deflated = archive.read("deflated.txt");
    ASSERT_TRUE(deflated.has_value()) << deflated.error();
    EXPECT_EQ(*deflated, big);
}

// Pseudo-random text of size bytes drawn from the `spread` characters from `first` on: the fewer, the
// better it compresses.
std::string test_noise(std::size_t size, char first, unsigned spread) {
    std::string out(size, first);
    std::uint32_t x = 12345;
    for (char& c : out) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same on
        // each run.
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper half is used.
        // With first 'a' and spread 8 the letters run from 'a' to 'h'.
        c = static_cast<char>(first + static_cast<int>((x >> 16) % spread));
    }
    return out;
}

// Entries whose compressed bytes span several reads, stored and deflated, come back whole.
TEST(GtfsArchive, ReadsEntriesLargerThanOneRead) {
    test::TempDir dir;
    // Ninety equally likely characters carry about 6.5 bits each, so even deflated this stays
    // above half a million bytes.
    const std::string noise = test_noise(700'000, ' ', 90);
    Archive archive = open_built(dir, {{"stored.txt", noise, false}, {"deflated.txt", noise, true}});
    for (std::string_view name : {"stored.txt", "deflated.txt"}) {
        SCOPED_TRACE(name);
        auto bytes = archive.read(name);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        // Comparing inside EXPECT_TRUE keeps 700,000 characters out of the output when the test
        // fails.
        EXPECT_TRUE(*bytes == noise);
    }
}

using test::forge_header_field;

// An entry taken off its archive inflates to the same bytes on another thread, under the archive's caps
// and count, while the archive goes on reading; only deflated entries small enough are taken.
TEST(GtfsArchive, PackedEntriesInflateAsTheArchiveDoes) {
    test::TempDir dir;
    const std::string noise = test_noise(300'000, 'a', 8);
    std::string damaged = test::build_zip({{"shapes.txt", noise}});
    // In a ZIP file the CRC-32 stands at offset 14 of the local header and 16 of the central
    // directory entry. Both get the same wrong value, so the headers agree with each other and the
    // mismatch is with the data.
    forge_header_field(damaged, 14, 16, 0x12345678);
    test::write_file(dir / "damaged.zip", damaged);
    Archive archive = open_built(
        dir, {{"shapes.txt", noise}, {"stops.txt", "stop_id\nS1\n"}, {"plain.txt", "stored", false}});

    // pack has three outcomes: an error for an absent entry, a success holding nothing for an
    // entry it does not take, and a success holding the packed entry. That is why the checks below
    // look at two levels.
    EXPECT_FALSE(archive.pack("absent.txt", 1u << 20).has_value());
    auto stored = archive.pack("plain.txt", 1u << 20);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_FALSE(stored->has_value());
    // The entry is far above 1000 bytes, deflated or not, so it is left to the archive. This limit
    // of the call gives an empty success, unlike the archive's table cap further down, which gives
    // an error.
    auto too_big = archive.pack("shapes.txt", 1000);
    ASSERT_TRUE(too_big.has_value()) << too_big.error();
    EXPECT_FALSE(too_big->has_value());

    auto packed = archive.pack("shapes.txt", 1u << 20);
    ASSERT_TRUE(packed.has_value() && packed->has_value());
    EXPECT_EQ((*packed)->announced_size(), noise.size());
    std::string inflated;
    std::vector<std::size_t> chunks;
    // Until the join, inflated and chunks belong to this thread alone; the test reads them after
    // it, so they need no lock.
    std::thread other([&] {
        auto done = (*packed)->stream([&inflated, &chunks](std::string_view chunk) {
            inflated.append(chunk);
            chunks.push_back(chunk.size());
            return true;
        });
        EXPECT_TRUE(done.has_value()) << done.error();
    });
    // Read between the start and the join so that the archive can work while the packed entry
    // inflates. Its result is asserted after the join: an ASSERT returning early would destroy a
    // joinable thread and terminate the process.
    auto stops = archive.read("stops.txt");
    other.join();
    ASSERT_TRUE(stops.has_value()) << stops.error();
    EXPECT_TRUE(inflated == noise);
    // Bytes inflated through the packed entry count in the archive's own total: 300,000 for
    // shapes.txt and 11 for stops.txt.
    EXPECT_EQ(archive.inflated_bytes(), noise.size() + stops->size());
    // The chunks shrink towards the end, so that whoever reads them has little left once the last is in.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_LE(chunks.back(), 1024u);
    // Walking backwards from the last chunk the sizes must not decrease, which means the final
    // four never grow towards the end.
    EXPECT_TRUE(std::is_sorted(chunks.rbegin(), chunks.rbegin() + 4));
    EXPECT_GE(chunks.front(), 8u * chunks.back());

    // An entry announcing more or fewer bytes than it holds fails, its chunks shrinking towards the end
    // it announced, and none of them past it.
    for (const std::uint32_t announced : {std::uint32_t{100'000}, std::uint32_t{900'000}}) {
        SCOPED_TRACE(announced);
        std::string forged = test::build_zip({{"shapes.txt", noise}});
        test::forge_uncompressed_sizes(forged, announced);
        test::write_file(dir / "forged.zip", forged);
        auto lying = Archive::open(dir / "forged.zip");
        ASSERT_TRUE(lying.has_value());
        auto taken = lying->pack("shapes.txt", 1u << 20);
        ASSERT_TRUE(taken.has_value() && taken->has_value());
        std::uint64_t seen = 0;
        auto done = (*taken)->stream([&seen](std::string_view chunk) {
            seen += chunk.size();
            return true;
        });
        // Chunks may have been handed over before the failure is known, so what the callback
        // received counts only once stream has returned success.
        ASSERT_FALSE(done.has_value());
        EXPECT_TRUE(done.error().starts_with("shapes.txt illisible : ")) << done.error();
        // The bound is 100,000 for the low announcement, as nothing may go past it, and 300,000
        // for the high one, as no more bytes exist.
        EXPECT_LE(seen, std::min<std::uint64_t>(announced, noise.size()));
    }

    {
        // The table cap is the archive's, known before anything is read.
        auto capped = Archive::open(dir / "feed.zip", {100'000, 1'000'000});
        ASSERT_TRUE(capped.has_value());
        auto refused = capped->pack("shapes.txt", 1u << 20);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error_code(), own_code(OwnErr::ArchiveTooLarge));
    }
    {
        auto broken = Archive::open(dir / "damaged.zip");
        ASSERT_TRUE(broken.has_value());
        auto taken = broken->pack("shapes.txt", 1u << 20);
        // The wrong CRC does not keep the entry from being taken; it is stream that reports it.
        ASSERT_TRUE(taken.has_value() && taken->has_value());
        auto done = (*taken)->stream([](std::string_view) { return true; });
        ASSERT_FALSE(done.has_value());
        EXPECT_TRUE(done.error().starts_with("shapes.txt illisible : ")) << done.error();
    }
}

void damaged_entries_are_unreadable(int lines);

// A damaged entry fails to read, whole or streamed, naming the table; it never reads as a shorter or
// different table. Small entries (some 80 KB) and large ones (some 340 KB) take different inflaters.
TEST(GtfsArchive, DamagedEntriesAreUnreadable) {
    for (const int lines : {4000, 16000}) {
        SCOPED_TRACE(lines);
        damaged_entries_are_unreadable(lines);
    }
}

void damaged_entries_are_unreadable(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // Multiplying by 7919 modulo 10007 scatters the numbers (1 gives 7919, 2 gives 5831), so
        // the lines do not compress to almost nothing. The largest product, 15999 * 7919, still
        // fits in an int.
        text.append("R").append(std::to_string(i * 7919 % 10007)).append(",Ligne ").append(std::to_string(i));
        text.push_back('\n');
    }
    struct Case {
        std::string_view name;
        bool deflate;
        std::function<void(std::string&)> damage;
    };
    const auto data_at = [](const std::string& zip) {
        // The first entry's data follows its local header, name and extra field.
        const auto u16 = [&zip](std::size_t at) {
            // The casts to unsigned char keep bytes from 0x80 up from being sign-extended, which
            // would spoil the little-endian value.
            return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
        };
        // The fixed part of a local header is 30 bytes, with the name length at offset 26 and the
        // extra field length at 28. For routes.txt without an extra field the data starts at 30 +
        // 10 + 0 = 40.
        return 30 + u16(26) + u16(28);
    };
    const Case cases[] = {
        {"deflated, wrong CRC", true, [](std::string& zip) { forge_header_field(zip, 14, 16, 0x12345678); }},
        {"stored, wrong CRC", false, [](std::string& zip) { forge_header_field(zip, 14, 16, 0x12345678); }},
        {"deflated, a byte changed", true,
         [&](std::string& zip) {
             // Exclusive or with a non-zero mask is certain to change the byte, whatever it was.
             // The offset of 200 falls within the compressed data, past the header.
             zip[data_at(zip) + 200] = static_cast<char>(zip[data_at(zip) + 200] ^ 0x5a);
         }},
        {"stored, a byte changed", false,
         [&](std::string& zip) {
             // In a stored entry the changed byte decodes without complaint, so the CRC is what
             // can reveal it.
             zip[data_at(zip) + 200] = static_cast<char>(zip[data_at(zip) + 200] ^ 0x5a);
         }},
        {"deflated, compressed bytes cut short", true,
         [](std::string& zip) { forge_header_field(zip, 18, 20, 3000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The archive is built afresh for each case, so one kind of damage never adds to another.
        std::string zip = test::build_zip({{"routes.txt", text, c.deflate}});
        c.damage(zip);
        test::write_file(dir / "feed.zip", zip);
        auto archive = Archive::open(dir / "feed.zip");
        // Opening must succeed: the damage lies in one entry, and is to be reported when that
        // entry is read.
        ASSERT_TRUE(archive.has_value()) << archive.error();
        auto whole = archive->read("routes.txt");
        ASSERT_FALSE(whole.has_value());
        EXPECT_EQ(whole.error_code(), own_code(OwnErr::ArchiveUnreadable));
        EXPECT_TRUE(whole.error().starts_with("routes.txt illisible : ")) << whole.error();
        std::uint64_t seen = 0;
        auto streamed = archive->stream("routes.txt", [&seen](std::string_view chunk) {
            seen += chunk.size();
            return true;
        });
        EXPECT_FALSE(streamed.has_value());
        // Some chunks may arrive before the damage is found, but never more bytes than the table
        // really holds.
        EXPECT_LE(seen, text.size());
        // Read as it inflates on another thread, which leaves the CRC to the reading one.
        auto overlapped = stream_rows_overlapped(*archive, "routes.txt",
                                                 [](const TableHeader&, const CsvRow&) { return true; });
        // The row callback accepts everything, so the failure has to come from the entry and not
        // from a reader that stopped early.
        ASSERT_FALSE(overlapped.has_value());
        EXPECT_TRUE(overlapped.error().starts_with("routes.txt illisible : ")) << overlapped.error();
        // Stored entries give an empty success from pack, so this part runs for the deflated cases
        // that fit the limit. Testing packed before *packed matters, since a failed result has no
        // value to look into.
        if (auto packed = archive->pack("routes.txt", 1u << 20); packed && *packed) {
            // The packed entry is moved into the table, so packed must not be used after this.
            PackedTable table(std::move(**packed));
            auto blocks = table.blocks(
                "routes.txt", [](const TableHeader&, std::string) { return true; }, 1u << 20);
            ASSERT_FALSE(blocks.has_value());
            EXPECT_TRUE(blocks.error().starts_with("routes.txt illisible : ")) << blocks.error();
        }
    }
}

// want is the position in entries of the one that should be found, or nothing. The same position
// also selects the content expected from the opened table.
struct FindCase {
    std::string_view name;
    std::vector<std::string> entries;
    std::string_view wanted;
    std::optional<std::uint64_t> want;
};

// The order in the archive decides between copies, not their depth. A name in a folder matches
// only after a slash, so feed/routes.txt is found for routes.txt while myroutes.txt is not.
const FindCase kFindCases[] = {
    {"at the root", {"agency.txt", "routes.txt"}, "routes.txt", 1},
    {"in a folder", {"feed/agency.txt", "feed/routes.txt"}, "routes.txt", 1},
    {"in nested folders", {"a/b/c/routes.txt"}, "routes.txt", 0},
    {"folder copy listed first wins", {"old/routes.txt", "routes.txt"}, "routes.txt", 0},
    {"root copy listed first wins", {"routes.txt", "old/routes.txt"}, "routes.txt", 0},
    {"case differs", {"Routes.txt", "feed/ROUTES.TXT"}, "routes.txt", std::nullopt},
    {"name only ends the same", {"myroutes.txt", "feed/old_routes.txt"}, "routes.txt", std::nullopt},
    {"longer name", {"routes.txt.bak"}, "routes.txt", std::nullopt},
    {"only other tables", {"agency.txt"}, "routes.txt", std::nullopt},
};

TEST(GtfsArchive, FindsFirstEntryByNameOrFolderSuffix) {
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::vector<test::ZipEntry> entries;
        for (const std::string& e : c.entries) {
            // Each table has one row holding its own entry name, so the row read back tells which
            // entry was opened.
            entries.push_back({e, "id\n" + e + "\n"});
        }
        Archive archive = open_built(dir, entries);
        EXPECT_EQ(archive.names(), c.entries);
        EXPECT_EQ(archive.find(c.wanted), c.want);
        auto table = open_table(archive, c.wanted);
        // open_table must agree with find: a table exactly when an entry was found. The check
        // stops the test first, so *c.want below is read only where it has a value.
        ASSERT_EQ(table.has_value(), c.want.has_value());
        if (table) {
            CsvRow row;
            ASSERT_TRUE(table->reader.next(row));
            EXPECT_EQ(row[0], c.entries[*c.want]);
        }
    }
}

TEST(GtfsArchive, DecodesCodePage437Names) {
    test::TempDir dir;
    // 0x82 is é and 0x93 is ô in code page 437; neither byte can stand alone in UTF-8.
    Archive archive = open_built(dir, {{"d\x82p\x93t/stops.txt", "stop_id\nS\n", true, true},
                                       {"caf\xC3\xA9/trips.txt", "trip_id\nT\n"}});
    // Both names come back as UTF-8: the code page 437 one is converted, while the one already in
    // UTF-8 must pass unchanged and not be converted a second time.
    EXPECT_EQ(archive.names(),
              (std::vector<std::string>{"d\xC3\xA9p\xC3\xB4t/stops.txt", "caf\xC3\xA9/trips.txt"}));
    EXPECT_EQ(archive.find("stops.txt"), 0u);
    EXPECT_EQ(archive.find("trips.txt"), 1u);
}

TEST(GtfsArchive, OpenFailures) {
    test::TempDir dir;
    auto missing = Archive::open(dir / "none.zip");
    ASSERT_FALSE(missing.has_value());
    // The expected text is taken from the system category, since the wording for ENOENT depends on
    // the C library.
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()).message());

    // The last input begins with the signature of a local file header but has no central
    // directory, so a recognisable start is not enough to open.
    for (std::string_view bytes : {"", "not a zip at all", "PK\x03\x04 truncated"}) {
        SCOPED_TRACE(bytes);
        test::write_file(dir / "bad.zip", bytes);
        auto bad = Archive::open(dir / "bad.zip");
        ASSERT_FALSE(bad.has_value());
        EXPECT_TRUE(bad.error().starts_with("archive illisible : ")) << bad.error();
        // A cause has to follow the prefix; the prefix alone would pass the check above.
        EXPECT_GT(bad.error().size(), std::string_view("archive illisible : ").size());
    }
}

TEST(GtfsArchive, RefusesEntryAboveSizeCap) {
    test::TempDir dir;
    Archive archive = open_built(dir, {{"shapes.txt", std::string(1000, 'a')}});
    // The limit given to read is inclusive: 1000 bytes are refused under 999 and accepted under
    // 1000. The second read also shows that a refusal leaves the archive usable.
    auto refused = archive.read("shapes.txt", 999);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("shapes.txt"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("trop volumineux"), std::string::npos) << refused.error();
    auto accepted = archive.read("shapes.txt", 1000);
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(accepted->size(), 1000u);
}

TEST(GtfsArchive, EntryInflatingBeyondItsDeclaredSizeIsUnreadable) {
    test::TempDir dir;
    std::string zip = test::build_zip({{"routes.txt", std::string(50000, 'r')}});
    // The headers now announce 100 bytes for an entry that inflates to 50,000, so the excess shows
    // up during inflation.
    test::forge_uncompressed_sizes(zip, 100);
    test::write_file(dir / "forged.zip", zip);
    auto archive = Archive::open(dir / "forged.zip");
    ASSERT_TRUE(archive.has_value()) << archive.error();
    auto bytes = archive->read("routes.txt");
    EXPECT_FALSE(bytes.has_value());
    // open_table gives no table for such an entry, the same answer as for an absent one.
    EXPECT_FALSE(open_table(*archive, "routes.txt").has_value());
}

// A small entry read on the calling thread comes in one chunk, inflated in one step, and any entry
// read for its first bytes in chunks of 4 KiB; the bytes, the count and the failures of a forged size
// are those of an entry read in chunks spread over it.
TEST(GtfsArchive, EntriesStreamWholeOrInSmallChunksWhenAskedWithTheSameBytesAndFailures) {
    test::TempDir dir;
    const std::string small = test_noise(40'000, 'a', 8);
    const std::string large = test_noise(300'000, 'a', 8);
    Archive archive =
        open_built(dir, {{"small.txt", small}, {"large.txt", large}, {"stored.txt", small, false}});
    std::string shrunk = test::build_zip({{"small.txt", small}});
    // One archive announces less than the 40,000 bytes held and the other, below, more. Both must
    // fail however the chunks are cut.
    test::forge_uncompressed_sizes(shrunk, 100);
    test::write_file(dir / "shrunk.zip", shrunk);
    std::string grown = test::build_zip({{"small.txt", small}});
    test::forge_uncompressed_sizes(grown, 50'000);
    test::write_file(dir / "grown.zip", grown);

    struct Case {
        std::string_view name;
        const std::string* want;
        std::size_t whole_chunks;  // in WholeWhenSmall; Spread always gives more than one
    };
    // The 0 for large.txt means that no exact count is expected: it is too large to come whole, so
    // it falls under the more-than-one check.
    const Case cases[] = {{"small.txt", &small, 1}, {"stored.txt", &small, 1}, {"large.txt", &large, 0}};
    for (const Case& c : cases) {
        for (Archive::Chunks mode :
             {Archive::Chunks::Spread, Archive::Chunks::WholeWhenSmall, Archive::Chunks::Small}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(mode)));
            std::string got;
            std::size_t chunks = 0;
            std::size_t largest = 0;
            auto done = archive.stream(
                c.name,
                [&](std::string_view chunk) {
                    got.append(chunk);
                    ++chunks;
                    largest = std::max(largest, chunk.size());
                    return true;
                },
                kMaxTableBytes, Archive::Caps::Archive, nullptr, mode);
            ASSERT_TRUE(done.has_value()) << done.error();
            EXPECT_TRUE(got == *c.want);
            if (mode == Archive::Chunks::WholeWhenSmall && c.whole_chunks != 0) {
                EXPECT_EQ(chunks, c.whole_chunks);
            } else {
                // In small chunks of at most 4096 bytes, 40,000 bytes need at least ten.
                EXPECT_GT(chunks, 1u);
            }
            if (mode == Archive::Chunks::Small) {
                EXPECT_LE(largest, 4096u);
            }
        }
    }
    // Each of the three modes read all three entries, and the stored one counts like the deflated
    // ones: 3 * (2 * 40,000 + 300,000) = 1,140,000.
    EXPECT_EQ(archive.inflated_bytes(), 3 * (2 * small.size() + large.size()));

    for (const char* forged : {"shrunk.zip", "grown.zip"}) {
        for (Archive::Chunks mode : {Archive::Chunks::WholeWhenSmall, Archive::Chunks::Small}) {
            SCOPED_TRACE(std::string(forged) + " mode " + std::to_string(static_cast<int>(mode)));
            // The archive is opened anew for each mode, so each run starts with nothing counted
            // against the caps.
            auto opened = Archive::open(dir / forged);
            ASSERT_TRUE(opened.has_value()) << opened.error();
            auto done = opened->stream(
                "small.txt", [](std::string_view) { return true; }, kMaxTableBytes, Archive::Caps::Archive,
                nullptr, mode);
            ASSERT_FALSE(done.has_value());
            EXPECT_TRUE(done.error().starts_with("small.txt illisible : ")) << done.error();
        }
    }
}

TEST(GtfsArchive, MissingOrHeaderlessTableIsAbsent) {
    test::TempDir dir;
    // One table has no content and one has just a line ending; routes.txt in the loop is not in
    // the archive at all. All three must look the same to a caller.
    Archive archive = open_built(dir, {{"stops.txt", ""}, {"trips.txt", "\r\n"}});
    for (std::string_view name : {"stops.txt", "trips.txt", "routes.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(open_table(archive, name).has_value());
        // Where open_table simply gives nothing, read_table returns an error, and its text has to
        // name the table.
        auto table = read_table(archive, name);
        ASSERT_FALSE(table.has_value());
        EXPECT_NE(table.error().find(name), std::string::npos) << table.error();
    }
}

// A table whose inflated size passes a cap is refused while it inflates: what was inflated from the
// archive never exceeds the cap by more than one chunk of libzip's output.
TEST(GtfsArchive, CapsStopInflatingAtTheLimit) {
    test::TempDir dir;
    // Three million identical bytes deflate to a few kilobytes, so the file stays small while its
    // content is three times the table cap.
    const std::string bomb = std::string(3'000'000, '\n');
    test::write_file(dir / "feed.zip", test::build_zip({{"routes.txt", "route_id\nR1\n"},
                                                        {"trips.txt", std::string(600'000, 't')},
                                                        {"stops.txt", std::string(600'000, 's')},
                                                        {"shapes.txt", bomb}}));
    constexpr std::uint64_t kChunk = 1u << 16;
    {
        // Announced sizes under the cap so that only inflating can find the table too large.
        std::string zip = test::build_zip({{"shapes.txt", bomb}});
        // The announced 900,000 passes the table cap of 1,000,000, so the refusal cannot come from
        // the headers and has to happen while inflating.
        test::forge_uncompressed_sizes(zip, 900'000);
        test::write_file(dir / "forged.zip", zip);
        auto archive = Archive::open(dir / "forged.zip", {1'000'000, 2'000'000});
        ASSERT_TRUE(archive.has_value()) << archive.error();
        auto refused = archive->read("shapes.txt");
        ASSERT_FALSE(refused.has_value());
        // The bound follows the announced size and not the cap: at most 900,000 + 65,536 = 965,536
        // bytes of the three million may be inflated.
        EXPECT_LE(archive->inflated_bytes(), 900'000 + kChunk);
    }
    {
        auto archive = Archive::open(dir / "feed.zip", {1'000'000, 2'000'000});
        ASSERT_TRUE(archive.has_value()) << archive.error();
        auto refused = archive->read("shapes.txt");
        ASSERT_FALSE(refused.has_value());
        // Here the headers tell the truth, 3,000,000 bytes against a table cap of 1,000,000, and
        // the error code marks a size refusal as distinct from an unreadable entry.
        EXPECT_EQ(refused.error_code(), own_code(OwnErr::ArchiveTooLarge));
        EXPECT_NE(refused.error().find("shapes.txt"), std::string::npos) << refused.error();
        EXPECT_FALSE(open_table(*archive, "shapes.txt").has_value());
    }
    {
        // The total counts every table inflated from the archive: the second of two 600 KB tables
        // passes a 1 MB total and is refused part-way.
        auto archive = Archive::open(dir / "feed.zip", {1'000'000, 1'000'000});
        ASSERT_TRUE(archive.has_value()) << archive.error();
        // This uses 600,000 of the total of 1,000,000. stops.txt is under the table cap by itself,
        // but only 400,000 bytes are left for it.
        ASSERT_TRUE(archive->read("trips.txt").has_value());
        auto refused = archive->read("stops.txt");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error_code(), own_code(OwnErr::ArchiveTooLarge));
        EXPECT_LE(archive->inflated_bytes(), 1'000'000 + kChunk);
    }
}

TEST(GtfsArchive, OpensFromDescriptorAndMemory) {
    test::TempDir dir;
    const std::string zip = test::build_zip({{"routes.txt", "route_id\nR1\n"}});
    test::write_file(dir / "feed.zip", zip);
    const int fd = ::open((dir / "feed.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // From offset 5 the file would start in the middle of the first header, so reading from the
    // current position could not find a valid archive.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);  // any offset: the archive reads from the start
    auto from_fd = Archive::open_fd(fd);
    ASSERT_TRUE(from_fd.has_value()) << from_fd.error();
    EXPECT_EQ(*from_fd->read("routes.txt"), "route_id\nR1\n");
    auto from_memory = Archive::open_bytes(zip);
    ASSERT_TRUE(from_memory.has_value()) << from_memory.error();
    EXPECT_EQ(*from_memory->read("routes.txt"), "route_id\nR1\n");
    auto not_zip = Archive::open_bytes("<html></html>");
    ASSERT_FALSE(not_zip.has_value());
    // Bytes that are no archive give ArchiveUnreadable, so a caller can tell them from an archive
    // refused for its size.
    EXPECT_EQ(not_zip.error_code(), own_code(OwnErr::ArchiveUnreadable));
    EXPECT_TRUE(not_zip.error().starts_with("archive illisible : ")) << not_zip.error();
}

// The announced size is what the headers say, true or forged, and nothing for an absent entry.
TEST(GtfsArchive, AnnouncedSizeIsTheHeadersWord) {
    const std::string zip =
        test::build_zip({{"trips.txt", std::string(5000, 't')}, {"feed/shapes.txt", "s"}});
    std::string forged = zip;
    // The forged copy announces 64 bytes for a table of 5000, while zip itself stays unchanged for
    // the other cases.
    test::forge_uncompressed_sizes(forged, 64);
    struct Case {
        std::string_view name;
        const std::string* zip;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {{"trips.txt", &zip, 5000},
                          {"shapes.txt", &zip, 1},
                          {"stops.txt", &zip, std::nullopt},
                          {"trips.txt", &forged, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = Archive::open_bytes(*c.zip);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        // Nothing is inflated here, so the forged size is returned as it stands and no error
        // arises. shapes.txt is found through its folder, as in find.
        EXPECT_EQ(archive->announced_size(c.name), c.want);
    }
}

// A second handle reads the same archive on another thread, outlives the first, and counts its tables
// in the same total: two tables read at once through the two handles pass a total neither passes
// alone.
TEST(GtfsArchive, ReopenedHandleReadsTheSameArchiveUnderSharedCaps) {
    test::TempDir dir;
    // Each table is 600,009 bytes: an 8-byte header line, the filler and a line end. Either fits a
    // total of 1,000,000, but the two together, 1,200,018, do not.
    const std::string trips = "trip_id\n" + std::string(600'000, 't') + "\n";
    const std::string stops = "stop_id\n" + std::string(600'000, 's') + "\n";
    const std::string zip = test::build_zip({{"trips.txt", trips}, {"stops.txt", stops, false}});
    test::write_file(dir / "feed.zip", zip);
    struct Case {
        std::string_view name;
        std::function<Result<Archive>(InflateCaps)> open;
    };
    // The three ways of opening are all run through the same steps, since reopening must work
    // whether the bytes come from a path, a descriptor or memory.
    const Case cases[] = {
        {"file", [&dir](InflateCaps caps) { return Archive::open(dir / "feed.zip", caps); }},
        {"descriptor",
         [&dir](InflateCaps caps) {
             return Archive::open_fd(::open((dir / "feed.zip").c_str(), O_RDONLY | O_CLOEXEC), caps);
         }},
        {"memory", [&zip](InflateCaps caps) { return Archive::open_bytes(zip, caps); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Held in an optional so that the first handle can be destroyed part-way through,
            // while the second goes on reading.
            std::optional<Archive> first;
            auto opened = c.open({});
            ASSERT_TRUE(opened.has_value()) << opened.error();
            first = std::move(*opened);
            auto second = first->reopen();
            ASSERT_TRUE(second.has_value()) << second.error();
            // Starts as an error so that there is a result to assign to; the text would appear in
            // the failure output if the thread never stored one.
            Result<std::string> on_first = Err{"not read"};
            // Each thread reads through its own handle. on_first is written by the new thread and
            // looked at after the join, which makes the write visible here.
            std::thread reader([&first, &on_first] { on_first = first->read("trips.txt"); });
            auto on_second = second->read("stops.txt");
            reader.join();
            ASSERT_TRUE(on_first.has_value()) << on_first.error();
            ASSERT_TRUE(on_second.has_value()) << on_second.error();
            EXPECT_EQ(*on_first, trips);
            EXPECT_EQ(*on_second, stops);
            // The first handle also reports what the second inflated, which shows that the count
            // is shared.
            EXPECT_EQ(first->inflated_bytes(), trips.size() + stops.size());
            first.reset();
            // Destroying the first handle must not take away the archive under the second one.
            EXPECT_EQ(second->read("trips.txt").value_or(""), trips);
        }
        {
            auto first = c.open({1'000'000, 1'000'000});
            ASSERT_TRUE(first.has_value()) << first.error();
            auto second = first->reopen();
            ASSERT_TRUE(second.has_value()) << second.error();
            EXPECT_EQ(second->caps().total_bytes, 1'000'000u);
            ASSERT_TRUE(first->read("trips.txt").has_value());
            // The first handle used 600,009 bytes of the shared total, leaving 399,991, so this
            // read is refused although the second handle has inflated nothing itself.
            auto refused = second->read("stops.txt");
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error_code(), own_code(OwnErr::ArchiveTooLarge));
        }
        {
            // A handle counting apart shares the caps, not the count: neither uses up the other's total.
            auto first = c.open({1'000'000, 1'000'000});
            ASSERT_TRUE(first.has_value()) << first.error();
            auto apart = first->reopen(Archive::Count::Apart);
            ASSERT_TRUE(apart.has_value()) << apart.error();
            EXPECT_EQ(apart->caps().total_bytes, 1'000'000u);
            ASSERT_TRUE(apart->read("trips.txt").has_value());
            // What the separate handle inflated does not show in the first one's count, so the
            // first still has its whole total for stops.txt.
            EXPECT_EQ(first->inflated_bytes(), 0u);
            EXPECT_EQ(apart->inflated_bytes(), trips.size());
            EXPECT_EQ(first->read("stops.txt").value_or(""), stops);
            // The cap still applies to the separate handle's own count: it stands at 600,009
            // already, and another 600,009 would pass 1,000,000.
            EXPECT_FALSE(apart->read("stops.txt").has_value());
        }
    }
}

}  // namespace
}  // namespace korvane::gtfs
