// Decoding of tile pictures: real tiles, exact pixels, and content that is not a tile.
#include "tiles/image.hpp"

#include <array>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tile_fixtures.hpp"

namespace korvane::tiles {
namespace {

// Feeds decode_image real tile files, small pictures made by the fixtures, and broken or foreign
// bytes. Good input must give the expected sides and four bytes per pixel; bad input must give an
// error with a text, and a picture over the side limit a particular error code. Two helpers make
// damaged files by patching or splicing valid ones at fixed byte offsets.
TEST(TilesImage, RealTilesDecodeToOpaqueRgba) {
    for (const char* name : {"tiles/13-4148-2817.png", "tiles/16-33195-22545.png"}) {
        SCOPED_TRACE(name);
        std::string bytes = test::read_file(test::data_path(name));
        ASSERT_FALSE(bytes.empty());
        auto image = decode_image(bytes);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 256);
        EXPECT_EQ(image->height, 256);
        ASSERT_EQ(image->rgba.size(), 256u * 256u * 4u);
        std::size_t opaque = 0;
        std::set<std::array<std::uint8_t, 3>> colours;
        for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
            opaque += image->rgba[i + 3] == 255 ? 1 : 0;
            colours.insert({image->rgba[i], image->rgba[i + 1], image->rgba[i + 2]});
        }
        EXPECT_EQ(opaque, 256u * 256u);
        EXPECT_GT(colours.size(), 10u);  // a map, not a flat fill
    }
}

TEST(TilesImage, PngPixelsKeepTheirValuesAndAlpha) {
    // Partly and fully transparent pixels show whether colours are multiplied by alpha: {0, 255,
    // 0, 128} would come back with green near 128, and {0, 0, 255, 0} would lose its blue.
    const std::vector<test::Rgba> px = {{255, 0, 0, 255}, {0, 255, 0, 128},     {0, 0, 255, 0},
                                        {10, 20, 30, 40}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    auto image = decode_image(test::png_of(3, 2, px));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    ASSERT_EQ(image->rgba.size(), px.size() * 4);
    for (std::size_t i = 0; i < px.size(); ++i) {
        SCOPED_TRACE(i);
        for (std::size_t c = 0; c < 4; ++c) {
            // Rows follow each other without padding: pixel 3, the first of the second row, starts
            // at byte 12.
            EXPECT_EQ(image->rgba[i * 4 + c], px[i][c]);
        }
    }
}

TEST(TilesImage, ChunkWalkKeepsAWellFormedPng) {
    const std::string small = test::png_bytes(2, 2, {1, 2, 3, 255});
    // The signature takes 8 bytes and the chunk length 4, so the first chunk name is at 12. IHDR
    // fills 25 bytes (length 4, name 4, data 13, checksum 4), which puts the next chunk at 33 and
    // its name at 37. The splices at offset 33 further down rely on this layout.
    ASSERT_EQ(small.substr(12, 4), "IHDR");
    ASSERT_EQ(small.substr(37, 4), "IDAT");
    auto image = decode_image(small);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba,
              (std::vector<std::uint8_t>{1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}));
}

// A side over the limit is refused from the header, for PNG and JPEG alike.
TEST(TilesImage, LongestSideIsTheCallersAnd1024ByDefault) {
    struct Case {
        const char* what;
        std::string bytes;
        int max_side;
        bool ok;
    };
    // Each limit is tried at the exact side, which passes, and one pixel over, which fails. One
    // long side is enough for a refusal, whichever it is.
    const Case cases[] = {
        {"1024 square", test::png_bytes(1024, 1024, {9, 8, 7, 255}), kMaxTileSide, true},
        {"1025 wide", test::png_bytes(1025, 1, {9, 8, 7, 255}), kMaxTileSide, false},
        {"1025 tall", test::png_bytes(1, 1025, {9, 8, 7, 255}), kMaxTileSide, false},
        {"jpeg 1025 wide", test::jpeg_bytes(1025, 8, {9, 8, 7, 255}), kMaxTileSide, false},
        {"16 under 16", test::png_bytes(16, 16, {9, 8, 7, 255}), 16, true},
        {"17 over 16", test::png_bytes(17, 1, {9, 8, 7, 255}), 16, false},
        {"jpeg 17 over 16", test::jpeg_bytes(17, 8, {9, 8, 7, 255}), 16, false},
    };
    EXPECT_EQ(kMaxTileSide, 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode_image(c.bytes, c.max_side);
        ASSERT_EQ(image.has_value(), c.ok);
        if (!c.ok) {
            // The code is compared so that a refusal for another reason, such as a decoding error,
            // does not pass.
            EXPECT_EQ(image.error_code(), own_code(OwnErr::ImageTooLarge)) << image.error();
        }
    }
    // The width refused under the default limit decodes once the caller allows 4096.
    EXPECT_TRUE(decode_image(test::png_bytes(1025, 1, {9, 8, 7, 255}), 4096));
}

TEST(TilesImage, JpegIsRecognisedFromItsContent) {
    auto image = decode_image(test::jpeg_bytes(16, 8, {200, 100, 50, 255}));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
    ASSERT_EQ(image->rgba.size(), 16u * 8u * 4u);
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        EXPECT_NEAR(image->rgba[i], 200, 4);  // lossy coding of a flat colour: a few levels off
        EXPECT_NEAR(image->rgba[i + 1], 100, 4);
        EXPECT_NEAR(image->rgba[i + 2], 50, 4);
        EXPECT_EQ(image->rgba[i + 3], 255);
    }
}

// A valid JPEG whose first Huffman table claims 510 codes (at most 256 fit).
std::string jpeg_with_oversized_table() {
    std::string j = test::jpeg_bytes(16, 16, {1, 2, 3, 255});
    // FF C4 is the JPEG marker that opens a Huffman table segment.
    std::size_t m = j.find("\xff\xc4");
    EXPECT_NE(m, std::string::npos);
    // Offset 5 is the first of the sixteen counts of codes per length; 255 in each of the first
    // two adds up to 510.
    j[m + 5] = '\xff';  // after the marker, the length (2 bytes) and the table class byte
    j[m + 6] = '\xff';
    return j;
}

// Signature and IHDR chunk of a small PNG, then chunk bytes given by the caller.
std::string png_head_then(const std::string& chunks) {
    return test::png_bytes(2, 2, {1, 2, 3, 255}).substr(0, 8 + 25) + chunks;
}

TEST(TilesImage, WhatIsNotAPngOrJpegIsAnError) {
    const std::string real = test::read_file(test::data_path("tiles/13-4148-2817.png"));
    const std::string small = test::png_bytes(2, 2, {1, 2, 3, 255});
    // Makes sure that the cut at 100 bytes below really shortens the file.
    ASSERT_GT(real.size(), 1000u);
    const std::string jpeg = test::jpeg_bytes(16, 16, {1, 2, 3, 255});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Literals holding NUL bytes are given their length, as the string would otherwise end at the
    // first NUL. The overlong IDAT announces 0x7ffffff0 bytes and has 8. The empty IDAT is
    // followed by the sound chunks of the small PNG, so it is the only thing wrong with that file.
    const Case cases[] = {
        {"empty", ""},
        {"text", "<html><body>Too many requests</body></html>"},
        {"png signature only", real.substr(0, 8)},
        {"png cut after the header", real.substr(0, 100)},
        {"png cut in the middle", real.substr(0, real.size() / 2)},
        {"jpeg cut after its header", jpeg.substr(0, 30)},
        {"gif", std::string(
                    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                    43)},
        {"bmp", std::string("BM") + std::string(60, '\0')},
        {"zeros", std::string(4096, '\0')},
        {"IDAT longer than the file", png_head_then(std::string("\x7f\xff\xff\xf0IDAT", 8) + "abcdefgh")},
        {"empty first IDAT", png_head_then(std::string("\0\0\0\0IDAT\0\0\0\0", 12) + small.substr(33))},
        {"jpeg Huffman table over 256 codes", jpeg_with_oversized_table()},
        {"wider than 4096", test::png_bytes(4097, 1, {0, 0, 0, 255})},
        {"taller than 4096", test::png_bytes(1, 4097, {0, 0, 0, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode_image(c.bytes);
        EXPECT_FALSE(image);
        if (!image) {
            EXPECT_FALSE(image.error().empty());
        }
    }
}

}  // namespace
}  // namespace korvane::tiles
