// Paints tiles with cairo into an in-memory PNG.
#include "sim/tile_painter.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cairo.h>

namespace korvane::sim {

namespace {

constexpr int kTilePx = 256;

// Lets unique_ptr release the cairo handle on each return path of png(), including the early error
// returns.
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo may deliver the PNG in several chunks, so each call appends. The closure must point to a
// live std::string for the whole write.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Street width in pixels by zoom: hair lines when zoomed out, roads when zoomed in.
double street_px(int z) {
    // Growth is 1.45 per zoom level between the clamps: zoom 10 computes 0.6 and is raised to 0.8,
    // zoom 14 gives about 2.65, and zoom 19 computes about 17 and is cut to 12.
    return std::clamp(0.6 * std::pow(1.45, z - 10), 0.8, 12.0);
}

}  // namespace

TilePainter::TilePainter(const std::vector<std::vector<geo::LatLon>>& lines) {
    lines_.reserve(lines.size());
    for (const auto& line : lines) {
        // A single point has no segment to stroke. Skipping short lines also means a stored box
        // always comes from real points.
        if (line.size() < 2) {
            continue;
        }
        Line l;
        l.pts.reserve(line.size());
        // Starts as an inverted box, so the first point replaces both corners.
        l.min = {1e9, 1e9};
        l.max = {-1e9, -1e9};
        for (geo::LatLon p : line) {
            geo::World w = geo::project_lat_lon(p.lat, p.lon);
            l.pts.push_back(w);
            l.min = {std::min(l.min.x, w.x), std::min(l.min.y, w.y)};
            l.max = {std::max(l.max.x, w.x), std::max(l.max.y, w.y)};
        }
        lines_.push_back(std::move(l));
    }
}

Result<std::string> TilePainter::png(int z, int x, int y) const {
    if (z < 0 || z > 22) {
        return Err{"zoom out of range"};
    }
    // The zoom check above must come first, as it keeps this shift defined; at zoom 22, n is
    // 4194304.
    const long n = 1L << z;
    if (x < 0 || y < 0 || x >= n || y >= n) {
        return Err{"tile out of range"};
    }
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kTilePx, kTilePx));
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();

    cairo_set_source_rgb(c, 0.949, 0.937, 0.914);
    cairo_paint(c);

    // Faint grid: the tile's own edges and quarter lines.
    cairo_set_source_rgba(c, 0.55, 0.52, 0.48, 0.18);
    cairo_set_line_width(c, 1.0);
    for (int i = 0; i < 4; ++i) {
        // The half pixel centres a 1 px line on one pixel column or row instead of blurring it
        // over two.
        double p = i * 64.0 + 0.5;
        cairo_move_to(c, p, 0.0);
        cairo_line_to(c, p, kTilePx);
        cairo_move_to(c, 0.0, p);
        cairo_line_to(c, kTilePx, p);
    }
    // One stroke for the whole grid keeps the translucent colour from doubling where lines cross.
    cairo_stroke(c);

    const double scale = static_cast<double>(n) * kTilePx;
    const double width = street_px(z);
    // Pixels turned into world units. The casing reaches width / 2 + 1 px from its centre line, so
    // width + 4 also keeps streets that run just outside the tile but paint into it.
    const double margin = (width + 4.0) / scale;
    const geo::World lo{static_cast<double>(x) / static_cast<double>(n) - margin,
                        static_cast<double>(y) / static_cast<double>(n) - margin};
    const geo::World hi{static_cast<double>(x + 1) / static_cast<double>(n) + margin,
                        static_cast<double>(y + 1) / static_cast<double>(n) + margin};
    std::vector<const Line*> visible;
    for (const Line& l : lines_) {
        // Box overlap only, so a line that passes the test may still miss the tile.
        if (l.max.x >= lo.x && l.min.x <= hi.x && l.max.y >= lo.y && l.min.y <= hi.y) {
            visible.push_back(&l);
        }
    }
    auto trace = [&](const Line& l) {
        for (std::size_t i = 0; i < l.pts.size(); ++i) {
            // World to tile-local pixels: at zoom 1 scale is 512, so world x 0.75 in tile 1 lands
            // at 384 - 256 = 128.
            double px = l.pts[i].x * scale - static_cast<double>(x) * kTilePx;
            double py = l.pts[i].y * scale - static_cast<double>(y) * kTilePx;
            if (i == 0) {
                cairo_move_to(c, px, py);
            } else {
                cairo_line_to(c, px, py);
            }
        }
    };
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    // Casings first, then the fills over all of them, so crossings read as junctions.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) {
            cairo_set_source_rgb(c, 0.78, 0.76, 0.72);
            // Leaves a 1 px rim on each side of the fill.
            cairo_set_line_width(c, width + 2.0);
        } else {
            cairo_set_source_rgb(c, 1.0, 1.0, 1.0);
            cairo_set_line_width(c, width);
        }
        for (const Line* l : visible) {
            trace(*l);
            // Stroking clears the current path, which is why each pass traces the line again.
            cairo_stroke(c);
        }
    }
    cairo_surface_flush(surface.get());
    // A cairo context keeps its first error, so this one check covers the drawing calls above.
    if (cairo_status(c) != CAIRO_STATUS_SUCCESS) {
        return Err{cairo_status_to_string(cairo_status(c))};
    }
    std::string png;
    cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), append_png, &png);
    if (st != CAIRO_STATUS_SUCCESS) {
        return Err{cairo_status_to_string(st)};
    }
    return png;
}

}  // namespace korvane::sim
