// The markers' shapes as coverage masks: what each form is made of, and the masks themselves.
#include "app/marker_masks.hpp"

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

std::uint8_t at(const MaskImage& m, int x, int y) {
    return m.alpha[static_cast<std::size_t>(y * m.width + x)];
}

TEST(AppMarkerMasks, EveryFormsLayersAreAmongTheShapes) {
    const std::vector<MaskShape> all = all_marker_shapes();
    auto known = [&all](const MaskShape& s) { return std::find(all.begin(), all.end(), s) != all.end(); };
    for (bool badge : {false, true}) {
        for (bool square : {false, true}) {
            for (bool hollow : {false, true}) {
                // Badges differ in width with their text; their layers do not.
                for (float text_w : {0.0f, 7.5f, 50.0f}) {
                    const MarkerSize s = marker_size(badge, square, text_w);
                    const MarkerMasks m = marker_masks(s, badge, hollow);
                    EXPECT_EQ(m.has_shadow, badge);
                    EXPECT_TRUE(!m.has_shadow || known(m.shadow.shape));
                    for (const MarkerMasks::Layer* l : {&m.underlay, &m.body, &m.faded_body, &m.ring}) {
                        EXPECT_TRUE(known(l->shape)) << badge << square << hollow;
                        EXPECT_LE(l->shape.radius, l->shape.half_h);
                        // Every layer is at least as wide as its two rounded ends.
                        EXPECT_GE(s.half_w + l->grow, l->shape.radius - 1e-4f);
                    }
                    // The outline lies outside the opaque body, its outer edge the underlay's.
                    EXPECT_EQ(m.ring.shape.half_h, m.underlay.shape.half_h);
                    EXPECT_EQ(m.ring.grow, m.underlay.grow);
                    EXPECT_GT(m.ring.shape.ring, 0.0f);
                    EXPECT_LT(m.body.shape.half_h, m.underlay.shape.half_h);
                }
            }
        }
    }
}

TEST(AppMarkerMasks, MasksCoverTheirShapeWithASoftEdge) {
    struct Case {
        MaskShape shape;
        float scale;
    };
    const Case cases[] = {
        {{11.0f, 11.0f, 0.0f}, 1.0f},   // a round badge's body
        {{13.5f, 13.0f, 0.0f}, 1.0f},   // its shadow
        {{11.0f, 5.0f, 0.0f}, 2.0f},    // a square badge's body on a dense screen
        {{5.25f, 5.25f, 0.0f}, 1.25f},  // a dot's underlay
        {{13.0f, 13.0f, 2.0f}, 1.0f},   // a faded badge's outline
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.half_h);
        SCOPED_TRACE(c.scale);
        const MaskImage m = draw_mask(c.shape, c.scale);
        ASSERT_EQ(m.alpha.size(), static_cast<std::size_t>(m.width * m.height));
        EXPECT_EQ(m.width, 2 * m.cap + 1);
        EXPECT_NEAR(static_cast<float>(m.cap) - m.left_px, c.shape.radius * c.scale, 1e-4);
        EXPECT_GE(m.left_px, 1.0f);
        EXPECT_GE(static_cast<float>(m.height), 2.0f * c.shape.half_h * c.scale + 2.0f);
        // A transparent margin all round, left and right alike, top and bottom alike.
        for (int x = 0; x < m.width; ++x) {
            EXPECT_EQ(at(m, x, 0), 0);
            EXPECT_EQ(at(m, x, m.height - 1), 0);
            for (int y = 0; y < m.height; ++y) {
                EXPECT_EQ(at(m, x, y), at(m, m.width - 1 - x, y));
                EXPECT_EQ(at(m, x, y), at(m, x, m.height - 1 - y));
            }
        }
        for (int y = 0; y < m.height; ++y) {
            EXPECT_EQ(at(m, 0, y), 0);
        }
        // The middle column is the straight part; the last column of the rounded end, half a pixel into
        // the curve, nearly so.
        for (int y = 0; y < m.height; ++y) {
            EXPECT_NEAR(at(m, m.cap, y), at(m, m.cap - 1, y), 8);
        }
        const int mid_y = m.height / 2;
        if (c.shape.ring == 0.0f) {
            EXPECT_EQ(at(m, m.cap, mid_y), 255);
        } else {
            // An outline: empty inside, full across its band.
            EXPECT_EQ(at(m, m.cap, mid_y), 0);
            const int band_y = static_cast<int>(static_cast<float>(m.height) * 0.5f -
                                                (c.shape.half_h - c.shape.ring * 0.5f) * c.scale);
            EXPECT_GE(at(m, m.cap, band_y), 250);
        }
        // Down the middle column, coverage rises over about one pixel at the shape's edge: the edge lies
        // half_h from the centre.
        int partial = 0;
        float covered = 0.0f;
        for (int y = 0; y < mid_y; ++y) {
            const std::uint8_t a = at(m, m.cap, y);
            partial += a > 0 && a < 255 ? 1 : 0;
            covered += static_cast<float>(a) / 255.0f;
        }
        EXPECT_LE(partial, c.shape.ring > 0.0f ? 4 : 2);
        if (c.shape.ring == 0.0f) {
            const float centre = static_cast<float>(m.height) * 0.5f - static_cast<float>(mid_y);
            EXPECT_NEAR(covered + centre, c.shape.half_h * c.scale, 0.05f);
        }
    }
}

}  // namespace
}  // namespace korvane::app
