// Reads a window capture for the map's end-to-end checks: counts of pixels of a colour, or not of a
// colour, in a rectangle, and where a colour is densest.
#include <cstdio>
#include <cstdlib>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace {

// Loads a PNG, clamps the requested rectangle to the image, then scans it pixel by pixel and
// prints its answer on stdout: one number, or a point and its density. Errors go to stderr. The
// exit status is 0 when a scan ran, 1 when the image could not be loaded and 2 for bad arguments.
struct Image {
    int w = 0;
    int h = 0;
    unsigned char* px = nullptr;

    // There is no bounds check, so callers must keep x and y inside the image. With w = 10, the
    // pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. Alpha is ignored.
    bool is(int x, int y, int r, int g, int b) const {
        const unsigned char* p =
            px +
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

int usage() {
    std::fprintf(
        stderr,
        "usage: capture_check PNG count R G B X0 Y0 X1 Y1   pixels of that colour in the rectangle\n"
        "       capture_check PNG other R G B X0 Y0 X1 Y1   pixels of any other colour\n"
        "       capture_check PNG densest R G B X0 Y0 X1 Y1 the point with most such pixels within 6\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        return usage();
    }
    Image img;
    int channels = 0;
    // The final 4 forces RGBA whatever the file holds, which the stride in is() relies on.
    img.px = stbi_load(argv[1], &img.w, &img.h, &channels, 4);
    if (img.px == nullptr) {
        std::fprintf(stderr, "capture_check: %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    std::string mode = argv[2];
    int r = std::atoi(argv[3]), g = std::atoi(argv[4]), b = std::atoi(argv[5]);
    int x0 = std::atoi(argv[6]), y0 = std::atoi(argv[7]), x1 = std::atoi(argv[8]), y1 = std::atoi(argv[9]);
    // The right and bottom edges are exclusive. An inverted or wholly outside rectangle leaves the
    // loops empty.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > img.w ? img.w : x1;
    y1 = y1 > img.h ? img.h : y1;
    if (mode == "count" || mode == "other") {
        long n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += img.is(x, y, r, g, b) == (mode == "count") ? 1 : 0;
            }
        }
        std::printf("%ld\n", n);
    } else if (mode == "densest") {
        int best = 0, bx = -1, by = -1;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (!img.is(x, y, r, g, b)) {
                    continue;
                }
                int n = 0;
                for (int dy = -6; dy <= 6; ++dy) {
                    for (int dx = -6; dx <= 6; ++dx) {
                        int xx = x + dx, yy = y + dy;
                        // Neighbours are bounded by the image, not the rectangle, so pixels just
                        // outside the rectangle add to the density.
                        if (xx >= 0 && yy >= 0 && xx < img.w && yy < img.h && img.is(xx, yy, r, g, b)) {
                            ++n;
                        }
                    }
                }
                // Strictly greater keeps the first of equal points in row order; with no match the
                // output is "-1 -1 0".
                if (n > best) {
                    best = n;
                    bx = x;
                    by = y;
                }
            }
        }
        std::printf("%d %d %d\n", bx, by, best);
    } else {
        stbi_image_free(img.px);
        return usage();
    }
    stbi_image_free(img.px);
    return 0;
}
