// The markers' shapes as coverage masks.
#include "app/marker_masks.hpp"

#include <algorithm>
#include <cmath>

namespace korvane::app {

namespace {

// The white outline of a badge, and the faint shadow below it.
constexpr float kBadgeOutlinePt = 2.0f;
constexpr float kShadowGrowPt = 2.5f;
constexpr float kShadowDropPt = 1.5f;
// Pixels of transparent margin around every shape, for its anti-aliased edge.
constexpr int kMarginPx = 1;

// Signed distance (pixels) from p to a rounded rectangle centred at the origin with half extents (hx, hy)
// and corner radius r: negative inside.
float rounded_rect_distance(float px, float py, float hx, float hy, float r) {
    const float qx = std::abs(px) - (hx - r);
    const float qy = std::abs(py) - (hy - r);
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// The coverage of a pixel whose centre lies d pixels outside an edge, as an anti-aliased fill has it: a
// ramp one pixel wide centred on the edge.
float coverage(float d) {
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

}  // namespace

MarkerMasks marker_masks(const MarkerSize& s, bool badge, bool hollow) {
    MarkerMasks m;
    if (badge) {
        const float t = kBadgeOutlinePt;
        m.has_shadow = true;
        m.shadow = {{s.half_h + kShadowGrowPt, s.shadow_corner, 0.0f}, kShadowGrowPt, kShadowDropPt};
        m.underlay = {{s.half_h + t, s.corner + t, 0.0f}, t, 0.0f};
        m.body = {{s.half_h, s.corner, 0.0f}, 0.0f, 0.0f};
        m.faded_body = m.body;
        m.ring = {{s.half_h + t, s.corner + t, t}, t, 0.0f};
        return m;
    }
    // A hollow dot's ring is its only colour: a little thicker than the white ring of a filled one.
    const float t = hollow ? 2.0f : 1.5f;
    const bool round = s.corner >= s.half_h;
    if (round) {
        // The ring is centred on the dot's edge.
        const float h = t * 0.5f;
        m.underlay = {{s.r + h, s.r + h, 0.0f}, h, 0.0f};
        m.body = {{s.r - h, s.r - h, 0.0f}, -h, 0.0f};
        m.faded_body = {{s.r, s.r, 0.0f}, 0.0f, 0.0f};
        m.ring = {{s.r + h, s.r + h, t}, h, 0.0f};
    } else {
        // Square dots: the ring lies outside the body.
        m.underlay = {{s.half_h + t, s.corner + t, 0.0f}, t, 0.0f};
        m.body = {{s.half_h, s.corner, 0.0f}, 0.0f, 0.0f};
        m.faded_body = m.body;
        m.ring = {{s.half_h + t, s.corner + t, t}, t, 0.0f};
    }
    return m;
}

std::vector<MaskShape> all_marker_shapes() {
    std::vector<MaskShape> out;
    auto add = [&out](const MaskShape& s) {
        if (std::find(out.begin(), out.end(), s) == out.end()) {
            out.push_back(s);
        }
    };
    for (bool badge : {false, true}) {
        for (bool square : {false, true}) {
            for (bool hollow : {false, true}) {
                const MarkerMasks m = marker_masks(marker_size(badge, square, 0.0f), badge, hollow);
                if (m.has_shadow) {
                    add(m.shadow.shape);
                }
                for (const MarkerMasks::Layer* l : {&m.underlay, &m.body, &m.faded_body, &m.ring}) {
                    add(l->shape);
                }
            }
        }
    }
    return out;
}

MaskImage draw_mask(const MaskShape& shape, float pixel_scale) {
    const float s = pixel_scale > 0.0f ? pixel_scale : 1.0f;
    const float hy = shape.half_h * s;
    const float r = std::min(shape.radius, shape.half_h) * s;
    MaskImage img;
    img.cap = static_cast<int>(std::ceil(r)) + kMarginPx;
    img.left_px = static_cast<float>(img.cap) - r;
    img.width = 2 * img.cap + 1;
    img.height = static_cast<int>(std::ceil(2.0f * hy)) + 2 * kMarginPx;
    // The image's middle column holds the straight part: the shape is as wide as the image less its
    // margins, centred.
    const float hx = static_cast<float>(img.width) * 0.5f - img.left_px;
    const float ring = shape.ring * s;
    img.alpha.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const float px = static_cast<float>(x) + 0.5f - static_cast<float>(img.width) * 0.5f;
            const float py = static_cast<float>(y) + 0.5f - static_cast<float>(img.height) * 0.5f;
            const float d = rounded_rect_distance(px, py, hx, hy, r);
            float c = coverage(d);
            if (ring > 0.0f) {
                c = std::max(c - coverage(d + ring), 0.0f);
            }
            img.alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                      static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::lround(c * 255.0f));
        }
    }
    return img;
}

}  // namespace korvane::app
