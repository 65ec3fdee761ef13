// Marker, route and tooltip painting, shared by the map and its benchmark.
#include "app/map_paint.hpp"

#include <cfloat>
#include <cmath>

namespace korvane::app::detail {

namespace {

constexpr Rgba kShadow{0, 0, 0, 45};
constexpr Rgba kShadowFaded{0, 0, 0, 20};
constexpr float kFadedAlpha = 0.45f;
constexpr float kLargeBadgePt = 12.5f;
constexpr float kSmallBadgePt = 10.5f;

}  // namespace

ImVec2 text_size(ImFont* font, float size_pt, std::string_view text) {
    if (font == nullptr || text.empty()) {
        return {0.0f, text.empty() ? 0.0f : size_pt};
    }
    return font->CalcTextSizeA(size_pt, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void stroke_inside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 col, float rounding, float t) {
    float h = t * 0.5f;
    dl.AddRect({min.x + h, min.y + h}, {max.x - h, max.y - h}, col, rounding > h ? rounding - h : 0.0f, 0, t);
}

void stroke_outside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 col, float rounding, float t) {
    float h = t * 0.5f;
    dl.AddRect({min.x - h, min.y - h}, {max.x + h, max.y + h}, col, rounding + h, 0, t);
}

float paint_marker(ImDrawList& dl, const MarkerPaint& m, ScreenPoint pos, std::optional<float> bearing,
                   bool faded, bool selected, bool badge, const BadgeFonts& fonts) {
    float alpha = faded ? kFadedAlpha : 1.0f;
    ImU32 fill = faded_colour(m.color, alpha);
    ImU32 outline = faded_colour(kWhite, alpha);
    ImVec2 c = to_imvec(pos);

    if (!badge) {
        MarkerSize s = marker_size(false, m.square, 0.0f);
        if (selected) {
            dl.AddCircleFilled(c, s.halo, faded_colour(m.color, s.halo_alpha));
        }
        if (m.square) {
            ImVec2 lo{c.x - s.half_w, c.y - s.half_h};
            ImVec2 hi{c.x + s.half_w, c.y + s.half_h};
            dl.AddRectFilled(lo, hi, fill, s.corner);
            stroke_outside(dl, lo, hi, outline, s.corner, 1.5f);
        } else {
            dl.AddCircleFilled(c, s.r, fill);
            dl.AddCircle(c, s.r, outline, 0, 1.5f);
        }
        return s.hit;
    }

    bool large = badge_font_size(m.label) == kLargeBadgePt;
    float size_pt = large ? kLargeBadgePt : kSmallBadgePt;
    ImFont* font = large ? fonts.large : fonts.small;
    ImVec2 ts = text_size(font, size_pt, m.label);
    MarkerSize s = marker_size(true, m.square, ts.x);
    if (selected) {
        dl.AddCircleFilled(c, s.halo, faded_colour(m.color, s.halo_alpha));
    }
    if (bearing) {
        Arrow a = heading_arrow(pos, s.r, *bearing);
        dl.AddTriangleFilled(to_imvec(a.tip), to_imvec(a.left), to_imvec(a.right), fill);
        const ImVec2 tri[] = {to_imvec(a.tip), to_imvec(a.left), to_imvec(a.right)};
        dl.AddPolyline(tri, 3, outline, ImDrawFlags_Closed, 1.5f);
    }
    ImVec2 lo{c.x - s.half_w, c.y - s.half_h};
    ImVec2 hi{c.x + s.half_w, c.y + s.half_h};
    dl.AddRectFilled({lo.x - 2.5f, lo.y + 1.5f - 2.5f}, {hi.x + 2.5f, hi.y + 1.5f + 2.5f},
                     to_imu32(faded ? kShadowFaded : kShadow), s.shadow_corner);
    dl.AddRectFilled(lo, hi, fill, s.corner);
    stroke_outside(dl, lo, hi, outline, s.corner, 2.0f);
    if (!m.label.empty() && font != nullptr) {
        dl.AddText(font, size_pt, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, faded_colour(m.text_color, alpha),
                   m.label.data(), m.label.data() + m.label.size());
    }
    return s.hit;
}

void paint_route(ImDrawList& dl, std::span<const ImVec2> points, Rgba color) {
    if (points.size() < 2) {
        return;
    }
    int n = static_cast<int>(points.size());
    dl.AddPolyline(points.data(), n, to_imu32(kWhite), ImDrawFlags_None, 8.0f);
    dl.AddPolyline(points.data(), n, to_imu32(color), ImDrawFlags_None, 4.5f);
}

void paint_tooltip(ImDrawList& dl, ScreenPoint pointer, std::string_view text, ImFont* font) {
    constexpr float kSizePt = 13.0f;
    ImVec2 ts = text_size(font, kSizePt, text);
    ImVec2 lo{pointer.x + 14.0f, pointer.y - 30.0f};
    ImVec2 hi{lo.x + ts.x + 16.0f, lo.y + ts.y + 10.0f};
    dl.AddRectFilled(lo, hi, to_imu32(kWhite), 6.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 6.0f, 1.0f);
    if (font != nullptr) {
        dl.AddText(font, kSizePt, {lo.x + 8.0f, lo.y + 5.0f}, to_imu32(kDarkText), text.data(),
                   text.data() + text.size());
    }
}

void paint_banner(ImDrawList& dl, const ScreenRect& area, std::string_view text, ImFont* font,
                  double time_secs) {
    constexpr float kSizePt = 12.5f;
    ImVec2 ts = text_size(font, kSizePt, text);
    ImVec2 box{ts.x + 38.0f, ts.y + 12.0f};
    float cx = area.center().x;
    float cy = area.bottom - 30.0f;
    ImVec2 lo{cx - box.x * 0.5f, cy - box.y * 0.5f};
    ImVec2 hi{lo.x + box.x, lo.y + box.y};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 240), 15.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 15.0f, 1.0f);
    float s = 0.5f + 0.5f * static_cast<float>(std::sin(3.0 * time_secs));
    ImVec2 dot{lo.x + 15.0f, cy};
    dl.AddCircleFilled(dot, 4.0f + 4.0f * s, faded_colour(kLiveRed, 0.25f * (1.0f - s)));
    dl.AddCircleFilled(dot, 4.5f, to_imu32(kLiveRed));
    if (font != nullptr) {
        dl.AddText(font, kSizePt, {lo.x + 28.0f, lo.y + 6.0f}, to_imu32(kDarkText), text.data(),
                   text.data() + text.size());
    }
}

void paint_legend(ImDrawList& dl, const ScreenRect& area, ImFont* font) {
    constexpr float kSizePt = 13.0f;
    ImVec2 lo{area.left + 14.0f, area.bottom - 46.0f};
    ImVec2 hi{area.left + 170.0f, area.bottom - 14.0f};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 240), 8.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 8.0f, 1.0f);
    float cy = area.bottom - 30.0f;
    float x0 = area.left + 14.0f;
    ImU32 grey = to_imu32(kGreyText);
    ImU32 white = to_imu32(kWhite);
    dl.AddCircleFilled({x0 + 18.0f, cy}, 7.0f, grey);
    dl.AddCircle({x0 + 18.0f, cy}, 7.0f, white, 0, 2.0f);
    ImVec2 sq_lo{x0 + 82.0f - 7.0f, cy - 7.0f};
    ImVec2 sq_hi{x0 + 82.0f + 7.0f, cy + 7.0f};
    dl.AddRectFilled(sq_lo, sq_hi, grey, 3.0f);
    stroke_outside(dl, sq_lo, sq_hi, white, 3.0f, 2.0f);
    if (font != nullptr) {
        auto word = [&](float x, std::string_view w) {
            ImVec2 ts = text_size(font, kSizePt, w);
            dl.AddText(font, kSizePt, {x, cy - ts.y * 0.5f}, to_imu32(kDarkText), w.data(),
                       w.data() + w.size());
        };
        word(x0 + 31.0f, "Bus");
        word(x0 + 95.0f, "Tram");
    }
}

void paint_attribution(ImDrawList& dl, const ScreenRect& area, std::string_view text, ImFont* font) {
    constexpr float kSizePt = 11.0f;
    ImVec2 ts = text_size(font, kSizePt, text);
    ImVec2 hi{area.right, area.bottom};
    ImVec2 lo{hi.x - ts.x - 12.0f, hi.y - ts.y - 6.0f};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 210), 6.0f, ImDrawFlags_RoundCornersTopLeft);
    if (font != nullptr) {
        dl.AddText(font, kSizePt, {lo.x + 6.0f, lo.y + 3.0f}, to_imu32(kGreyText), text.data(),
                   text.data() + text.size());
    }
}

void paint_tile_note(ImDrawList& dl, const ScreenRect& area, std::string_view text, ImFont* font) {
    if (font != nullptr) {
        dl.AddText(font, 12.0f, {area.left + 14.0f, area.bottom - 70.0f}, to_imu32(kGreyText), text.data(),
                   text.data() + text.size());
    }
}

}  // namespace korvane::app::detail
