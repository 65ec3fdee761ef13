// Tables written in Windows-1252: how their encoding is chosen and decoded, down to a real French feed.
#include "gtfs/encoding.hpp"

#include <iconv.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "gtfs/load.hpp"
#include "gtfs/table.hpp"
#include "support/same_trips.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

// text converted from UTF-8 to Windows-1252 by the C library, as a publisher's tool would write it.
std::string to_windows1252(std::string_view text) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("CP1252", "UTF-8");
    // Failure is signalled by the value -1 cast to the handle type, not by null. EXPECT is used
    // because ASSERT returns without a value and so does not compile in a function that returns a
    // string.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no CP1252 converter";
    std::string in(text);
    // The input's size is always enough: a Windows-1252 character takes one byte, and at least one
    // in UTF-8.
    std::string out(in.size(), '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size(), dst_left = out.size();
    const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    EXPECT_NE(done, static_cast<std::size_t>(-1)) << "text not representable in CP1252";
    // iconv lowers dst_left by what it writes, so the difference is the length of the result.
    // "Hôtel" has 6 bytes in UTF-8 and 5 afterwards, leaving 1 to cut off.
    out.resize(out.size() - dst_left);
    return out;
}

struct EncodingCase {
    std::string_view name;
    std::string_view bytes;
    TextEncoding want;
};

// The pairs with a valid and a stray sequence in either order show that the first one decides and
// later bytes cannot change the choice. Plain ASCII reads the same in both encodings and is
// reported as UTF-8.
const EncodingCase kEncodingCases[] = {
    {"ascii only", "stop_id,stop_name\nS1,Jaude\n", TextEncoding::Utf8},
    {"utf-8 accents", "S1,H\xC3\xB4tel de Ville\n", TextEncoding::Utf8},
    {"windows-1252 accents", "S1,H\xF4tel de Ville\n", TextEncoding::Windows1252},
    {"valid utf-8 first, stray byte later", "S1,\xC3\xA9\nS2,\xE9\n", TextEncoding::Utf8},
    {"stray byte first, utf-8 later", "S1,\xE9\nS2,\xC3\xA9\n", TextEncoding::Windows1252},
    {"overlong form is invalid", "S1,\xC0\xA9\n", TextEncoding::Windows1252},
    {"surrogate is invalid", "S1,\xED\xA0\x80\n", TextEncoding::Windows1252},
    {"sequence cut by the end", "S1,\xC3", TextEncoding::Windows1252},
    {"four-byte sequence", "S1,\xF0\x9F\x9A\x8C\n", TextEncoding::Utf8},
};

TEST(GtfsEncoding, FirstNonAsciiSequenceDecides) {
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_encoding(c.bytes), c.want);
    }
    // Beyond the first 64 KiB of ASCII the first non-ASCII byte still decides, as a second reading
    // of the table would.
    const std::string ascii(200000, 'a');
    EXPECT_EQ(detect_encoding(ascii + "\n\xE9\n"), TextEncoding::Windows1252);
    EXPECT_EQ(detect_encoding(ascii + "\n\xC3\xA9\n\xE9"), TextEncoding::Utf8);
}

TEST(GtfsEncoding, Windows1252DecodesToUtf8) {
    // One byte can grow to two or three: F4 becomes C3 B4, while 80, the euro sign, becomes E2 82
    // AC.
    EXPECT_EQ(windows1252_to_utf8("H\xF4tel \x80 \x9C\x92 \xFF"),
              "H\xC3\xB4tel \xE2\x82\xAC \xC5\x93\xE2\x80\x99 \xC3\xBF");
    // Windows-1252 assigns no character to these five bytes. Each becomes U+FFFD, the replacement
    // character, so the output stays valid UTF-8.
    for (char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
        // Where char is signed, 0x81 would be printed as -127; going through unsigned char gives
        // 129.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(undefined)));
        EXPECT_EQ(windows1252_to_utf8(std::string(1, undefined)), "\xEF\xBF\xBD");
    }
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string decoded = windows1252_to_utf8(all);
    EXPECT_TRUE(core::valid_utf8(decoded));
    // The size is computed separately from the decoding, so both must agree for every byte value,
    // the undefined ones and zero included.
    EXPECT_EQ(decoded.size(), windows1252_utf8_size(all));
}

TEST(GtfsTable, Windows1252TableIsDecoded) {
    auto table = parse_table("stop_id,stop_name\nS1,Op\xE9ra\nS2,\x93Gare\x94\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->encoding, TextEncoding::Windows1252);
    CsvRow row;
    ASSERT_TRUE(table->reader.next(row));
    EXPECT_EQ(row[1], "Op\xC3\xA9ra");
    ASSERT_TRUE(table->reader.next(row));
    // Bytes 93 and 94 are curly quotation marks. They are ordinary text to the CSV reader and stay
    // in the field, unlike the ASCII quote.
    EXPECT_EQ(row[1], "\xE2\x80\x9CGare\xE2\x80\x9D");
    // Both rows hold bytes that are invalid as UTF-8, so they would be counted here had the reader
    // been given the undecoded text.
    EXPECT_EQ(table->reader.skipped(), 0u);
}

struct Read {
    StaticData data;
    Shapes shapes;
};

Read read_archive_file(const std::filesystem::path& path) {
    auto archive = Archive::open(path);
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    Read out;
    // The tables arrive through the callback and the shapes as the return value, so both are
    // gathered in one object. The lambda writes to a local by reference and must therefore have
    // run before this function returns.
    out.shapes = read_archive(*archive, [&out](StaticData d) { out.data = std::move(d); });
    return out;
}

// The Clermont-Ferrand archive with its trips and stops converted to Windows-1252 reads exactly as
// the original: no headsign or stop name lost to its accents.
TEST(GtfsEncoding, RealFrenchFeedInWindows1252ReadsAsTheOriginal) {
    const std::filesystem::path original = test::data_path("../../data/demo/t2c-clermont-ferrand.zip");
    auto archive = Archive::open(original);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    std::vector<test::ZipEntry> entries;
    for (std::string_view name : {"routes.txt", "trips.txt", "stops.txt", "shapes.txt"}) {
        auto bytes = archive->read(name);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        // Only these two tables are converted; routes and shapes are copied byte for byte, so one
        // archive mixes both encodings and the choice has to be made per table.
        const bool accented = name == "trips.txt" || name == "stops.txt";
        entries.push_back({std::string(name), accented ? to_windows1252(*bytes) : *bytes});
    }
    test::TempDir dir;
    test::write_file(dir / "cp1252.zip", test::build_zip(entries));

    const Read want = read_archive_file(original);
    const Read got = read_archive_file(dir / "cp1252.zip");
    // Comparing vectors also fixes the order, trips before stops, and shows that the unconverted
    // tables are not reported.
    EXPECT_EQ(got.data.stats.windows1252_tables, (std::vector<std::string>{"trips.txt", "stops.txt"}));
    EXPECT_EQ(got.data.stats.skipped_rows, 0u);
    EXPECT_EQ(got.data.routes, want.data.routes);
    EXPECT_TRUE(test::same_trips(got.data, want.data));
    EXPECT_EQ(got.data.stop_names, want.data.stop_names);
    EXPECT_EQ(got.shapes, want.shapes);
    // A fixed count keeps the comparisons above from passing on two empty results.
    EXPECT_EQ(got.data.stop_names.size(), 2333u);
    std::size_t accented_names = 0;
    for (const auto& [id, name] : got.data.stop_names) {
        // C3 is the UTF-8 lead byte of U+00C0 to U+00FF, which covers é, è and ô. Counting such
        // names proves that the feed has accents to lose; œ starts with C5 and is not counted by
        // itself.
        accented_names += core::valid_utf8(name) && name.find('\xC3') != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(accented_names, 100u);
}

}  // namespace
}  // namespace korvane::gtfs
