// Marker, route and tooltip painting, shared by the map and its benchmark.
#include "app/map_paint.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "app/fonts.hpp"
#include "app/marker_masks.hpp"
#include "app/texts.hpp"

namespace korvane::app::detail {

namespace {

constexpr Rgba kShadow{0, 0, 0, 45};
constexpr Rgba kShadowFaded{0, 0, 0, 20};
constexpr float kFadedAlpha = 0.45f;
constexpr float kLargeBadgePt = 12.5f;
constexpr float kSmallBadgePt = 10.5f;
constexpr float kMarkerTessellationError = 0.6f;
constexpr float kStampClipPt = 1000.0f;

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

namespace {

// A filled rectangle ringed on its outside by an outline t wide: an underlay of the outer size when the body
// is opaque and hides it, a stroke otherwise.
void outlined_rect(ImDrawList& dl, ImVec2 lo, ImVec2 hi, ImU32 fill, ImU32 outline, float rounding, float t,
                   bool underlay) {
    if (underlay) {
        dl.AddRectFilled({lo.x - t, lo.y - t}, {hi.x + t, hi.y + t}, outline, rounding + t);
        dl.AddRectFilled(lo, hi, fill, rounding);
    } else {
        dl.AddRectFilled(lo, hi, fill, rounding);
        stroke_outside(dl, lo, hi, outline, rounding, t);
    }
}

}  // namespace

namespace {

// Layer l of a marker whose body is half_w points wide, centred on the origin, as a strip of three
// textured quads (its two ends and the stretched middle) from the layer's mask.
void lay_mask(ImDrawList& dl, const PlacedMask& m, const MarkerMasks::Layer& l, float half_w, ImU32 col) {
    // A body narrower than its rounded ends (never the case for the markers' sizes) is drawn as wide.
    const float hw = std::max(half_w + l.grow, m.radius_pt);
    const float xs[4] = {-hw - m.margin_pt, -hw + m.radius_pt, hw - m.radius_pt, hw + m.margin_pt};
    const float ys[2] = {l.dy - m.half_height_pt, l.dy + m.half_height_pt};
    const float vs[2] = {m.v0, m.v1};
    dl.PrimReserve(18, 8);
    ImDrawVert* v = dl._VtxWritePtr;
    for (int row = 0; row < 2; ++row) {
        for (int c = 0; c < 4; ++c) {
            v->pos = {xs[c], ys[row]};
            v->uv = {m.u[c], vs[row]};
            v->col = col;
            ++v;
        }
    }
    const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    ImDrawIdx* ix = dl._IdxWritePtr;
    for (int q = 0; q < 3; ++q) {
        const int quad[6] = {q, q + 1, q + 5, q, q + 5, q + 4};
        for (int k : quad) {
            *ix++ = static_cast<ImDrawIdx>(base + k);
        }
    }
    dl._VtxWritePtr = v;
    dl._IdxWritePtr = ix;
    dl._VtxCurrentIdx += 8;
}

// The masks of every layer of a marker form, when the atlas holds them all.
struct PlacedLayers {
    const PlacedMask* shadow = nullptr;
    const PlacedMask* underlay = nullptr;
    const PlacedMask* body = nullptr;
    const PlacedMask* faded_body = nullptr;
    const PlacedMask* ring = nullptr;
};

std::optional<PlacedLayers> placed_layers(const MarkerMasks& m) {
    PlacedLayers p{m.has_shadow ? marker_mask(m.shadow.shape) : nullptr, marker_mask(m.underlay.shape),
                   marker_mask(m.body.shape), marker_mask(m.faded_body.shape), marker_mask(m.ring.shape)};
    if ((m.has_shadow && p.shadow == nullptr) || p.underlay == nullptr || p.body == nullptr ||
        p.faded_body == nullptr || p.ring == nullptr) {
        return std::nullopt;
    }
    return p;
}

// The body of a marker from its masks: the shadow, then the white underlay and the body when opaque, the
// body and its outline when faded.
void lay_marker(ImDrawList& dl, const MarkerMasks& m, const PlacedLayers& p, float half_w, ImU32 fill,
                ImU32 outline, ImU32 shadow, bool opaque) {
    if (m.has_shadow) {
        lay_mask(dl, *p.shadow, m.shadow, half_w, shadow);
    }
    if (opaque) {
        lay_mask(dl, *p.underlay, m.underlay, half_w, outline);
        lay_mask(dl, *p.body, m.body, half_w, fill);
    } else {
        lay_mask(dl, *p.faded_body, m.faded_body, half_w, fill);
        lay_mask(dl, *p.ring, m.ring, half_w, outline);
    }
}

}  // namespace

MarkerPainter::MarkerPainter(bool badge, const BadgeFonts& fonts)
    : badge_(badge), fonts_(fonts), shared_(*ImGui::GetDrawListSharedData()), scratch_(&shared_) {
    // Marker corners are small: a coarser tessellation than the interface's is invisible and makes every
    // copied marker lighter.
    shared_.SetCircleTessellationMaxError(kMarkerTessellationError);
}

void MarkerPainter::build(Stamp& out, const MarkerPaint& m, bool faded) {
    ImDrawList& dl = scratch_;
    dl._ResetForNewFrame();
    // The body is drawn around the origin: a clip rectangle around it keeps the left half of its text.
    dl.PushClipRect({-kStampClipPt, -kStampClipPt}, {kStampClipPt, kStampClipPt});
    ImFont* any_font = fonts_.large != nullptr ? fonts_.large : fonts_.small;
    dl.PushTextureID(any_font != nullptr ? any_font->ContainerAtlas->TexID : ImTextureID{});

    float alpha = faded ? kFadedAlpha : 1.0f;
    ImU32 fill = faded_colour(m.hollow ? kWhite : m.color, alpha);
    ImU32 outline = faded_colour(m.hollow ? m.color : kWhite, alpha);
    Rgba text_colour = m.hollow ? hollow_text_colour(m.color) : m.text_color;
    // A hollow dot's ring is its only colour: a little thicker than the white ring of a filled one.
    float dot_ring = m.hollow ? 2.0f : 1.5f;
    // An opaque body hides the inner half of its outline: a white underlay of the outer size gives the same
    // picture with half the vertices of a stroke. A faded body would let the underlay show through.
    bool underlay = !faded;
    const ImU32 shadow = to_imu32(faded ? kShadowFaded : kShadow);
    if (!badge_) {
        MarkerSize s = marker_size(false, m.square, 0.0f);
        out.size = s;
        const MarkerMasks masks = marker_masks(s, false, m.hollow);
        if (std::optional<PlacedLayers> placed = placed_layers(masks)) {
            lay_marker(dl, masks, *placed, s.half_w, fill, outline, shadow, underlay);
        } else if (m.square) {
            ImVec2 lo{-s.half_w, -s.half_h};
            ImVec2 hi{s.half_w, s.half_h};
            outlined_rect(dl, lo, hi, fill, outline, s.corner, dot_ring, underlay);
        } else if (underlay) {
            dl.AddCircleFilled({0.0f, 0.0f}, s.r + dot_ring * 0.5f, outline);
            dl.AddCircleFilled({0.0f, 0.0f}, s.r - dot_ring * 0.5f, fill);
        } else {
            dl.AddCircleFilled({0.0f, 0.0f}, s.r, fill);
            dl.AddCircle({0.0f, 0.0f}, s.r, outline, 0, dot_ring);
        }
    } else {
        bool large = badge_font_size(m.label) == kLargeBadgePt;
        float size_pt = large ? kLargeBadgePt : kSmallBadgePt;
        ImFont* font = large ? fonts_.large : fonts_.small;
        std::string label = font == nullptr ? std::string(m.label)
                                            : fit_text(m.label, kMarkerMaxTextPt,
                                                       m.label_keeps_end ? TextKeep::End : TextKeep::Start,
                                                       font_width(font, size_pt));
        ImVec2 ts = text_size(font, size_pt, label);
        MarkerSize s = marker_size(true, m.square, ts.x);
        out.size = s;
        ImVec2 lo{-s.half_w, -s.half_h};
        ImVec2 hi{s.half_w, s.half_h};
        const MarkerMasks masks = marker_masks(s, true, m.hollow);
        if (std::optional<PlacedLayers> placed = placed_layers(masks)) {
            lay_marker(dl, masks, *placed, s.half_w, fill, outline, shadow, underlay);
        } else {
            // The shadow is faint and mostly hidden: its edge needs no anti-aliasing fringe.
            ImDrawListFlags flags = dl.Flags;
            dl.Flags &= ~ImDrawListFlags_AntiAliasedFill;
            dl.AddRectFilled({lo.x - 2.5f, lo.y + 1.5f - 2.5f}, {hi.x + 2.5f, hi.y + 1.5f + 2.5f}, shadow,
                             s.shadow_corner);
            dl.Flags = flags;
            outlined_rect(dl, lo, hi, fill, outline, s.corner, 2.0f, underlay);
        }
        if (!label.empty() && font != nullptr) {
            dl.AddText(font, size_pt, {-ts.x * 0.5f, -ts.y * 0.5f}, faded_colour(text_colour, alpha),
                       label.data(), label.data() + label.size());
        }
    }
    out.vtx.assign(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
    out.idx.assign(dl.IdxBuffer.begin(), dl.IdxBuffer.end());
}

const MarkerPainter::Stamp& MarkerPainter::stamp(const MarkerPaint& m, bool faded, const void* look) {
    if (look != nullptr) {
        auto [it, inserted] = by_look_[faded ? 1 : 0].try_emplace(look, nullptr);
        if (inserted) {
            it->second = &stamp(m, faded, nullptr);
        }
        return *it->second;
    }
    key_.assign(m.label);
    const std::uint8_t bytes[] = {
        0,
        m.color.r,
        m.color.g,
        m.color.b,
        m.text_color.r,
        m.text_color.g,
        m.text_color.b,
        static_cast<std::uint8_t>((m.square ? 1 : 0) | (faded ? 2 : 0) | (m.label_keeps_end ? 4 : 0) |
                                  (m.hollow ? 8 : 0))};
    key_.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    auto [it, inserted] = stamps_.try_emplace(key_);
    if (inserted) {
        build(it->second, m, faded);
        float alpha = faded ? kFadedAlpha : 1.0f;
        it->second.fill = faded_colour(m.hollow ? kWhite : m.color, alpha);
        it->second.outline = faded_colour(m.hollow ? m.color : kWhite, alpha);
        it->second.halo = faded_colour(m.color, it->second.size.halo_alpha);
    }
    return it->second;
}

float MarkerPainter::paint(ImDrawList& dl, const MarkerPaint& m, ScreenPoint pos,
                           std::optional<float> bearing, bool faded, bool selected, const void* look) {
    const Stamp& st = stamp(m, faded, look);
    const MarkerSize& s = st.size;
    ImVec2 c = to_imvec(pos);
    if (selected) {
        dl.AddCircleFilled(c, s.halo, st.halo);
    }
    if (badge_ && bearing) {
        Arrow a = heading_arrow(pos, s.half_w, s.half_h, *bearing);
        const ImVec2 tri[] = {to_imvec(a.tip), to_imvec(a.right), to_imvec(a.left)};
        if (faded) {
            dl.AddTriangleFilled(tri[0], tri[1], tri[2], st.fill);
            dl.AddPolyline(tri, 3, st.outline, ImDrawFlags_Closed, 1.5f);
        } else {
            paint_opaque_arrow(dl, a, st.fill, st.outline);
        }
    }
    int nv = static_cast<int>(st.vtx.size());
    int ni = static_cast<int>(st.idx.size());
    if (nv == 0) {
        return s.hit;
    }
    dl.PrimReserve(ni, nv);
    ImDrawVert* v = dl._VtxWritePtr;
    const ImDrawVert* sv = st.vtx.data();
    for (int k = 0; k < nv; ++k) {
        v[k].pos.x = sv[k].pos.x + c.x;
        v[k].pos.y = sv[k].pos.y + c.y;
        v[k].uv = sv[k].uv;
        v[k].col = sv[k].col;
    }
    v += nv;
    ImDrawIdx* ix = dl._IdxWritePtr;
    auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    const ImDrawIdx* src = st.idx.data();
    for (int k = 0; k < ni; ++k) {
        ix[k] = static_cast<ImDrawIdx>(base + src[k]);
    }
    ix += ni;
    dl._VtxWritePtr = v;
    dl._IdxWritePtr = ix;
    dl._VtxCurrentIdx += static_cast<unsigned int>(nv);
    return s.hit;
}

namespace {

// The opaque arrow in the arrow's own frame: the tip at the origin, a along its direction, b across it
// towards its right corner, with its corners in the order they are drawn (tip, right, left). Twelve vertices,
// as the painter lays them out: the outline's triangle (moved 0.75 points out), then the fill's (0.75 points
// in), each with its anti-aliased fringe, the inner and outer vertex of each corner in turn.
struct ArrowTemplate {
    std::array<float, 12> a{};
    std::array<float, 12> b{};
};

ArrowTemplate arrow_template() {
    const ImVec2 tri[] = {
        {0.0f, 0.0f}, {-kArrowLengthPt, kArrowHalfWidthPt}, {-kArrowLengthPt, -kArrowHalfWidthPt}};
    ArrowTemplate t;
    // The edge normals are those of both moved triangles, whose edges stay parallel to the arrow's; the
    // fringe is half a point either side of each edge, along the corner's mitred normal.
    std::array<ImVec2, 3> normal{};
    for (std::size_t i0 = 2, i1 = 0; i1 < 3; i0 = i1++) {
        float dx = tri[i1].x - tri[i0].x;
        float dy = tri[i1].y - tri[i0].y;
        const float len = std::sqrt(dx * dx + dy * dy);
        dx /= len;
        dy /= len;
        normal[i0] = {dy, -dx};
    }
    ImVec2 moved[2][3];
    offset_convex(tri, 0.75f, moved[0]);
    offset_convex(tri, -0.75f, moved[1]);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        for (std::size_t i0 = 2, i1 = 0; i1 < 3; i0 = i1++) {
            float mx = (normal[i0].x + normal[i1].x) * 0.5f;
            float my = (normal[i0].y + normal[i1].y) * 0.5f;
            const float d2 = mx * mx + my * my;
            if (d2 > 0.000001f) {
                const float inv = std::min(1.0f / d2, 100.0f);
                mx *= inv;
                my *= inv;
            }
            mx *= 0.5f;
            my *= 0.5f;
            const std::size_t k = layer * 6 + i1 * 2;
            t.a[k] = moved[layer][i1].x - mx;
            t.b[k] = moved[layer][i1].y - my;
            t.a[k + 1] = moved[layer][i1].x + mx;
            t.b[k + 1] = moved[layer][i1].y + my;
        }
    }
    return t;
}

}  // namespace

void paint_opaque_arrow(ImDrawList& dl, const Arrow& arrow, ImU32 fill, ImU32 outline) {
    static const ArrowTemplate t = arrow_template();
    // The arrow's frame from its corners: u from the middle of its base to its tip, v from left to right.
    const ImVec2 tip = to_imvec(arrow.tip);
    const float ux = (arrow.tip.x - (arrow.left.x + arrow.right.x) * 0.5f) / kArrowLengthPt;
    const float uy = (arrow.tip.y - (arrow.left.y + arrow.right.y) * 0.5f) / kArrowLengthPt;
    const float vx = (arrow.right.x - arrow.left.x) / (2.0f * kArrowHalfWidthPt);
    const float vy = (arrow.right.y - arrow.left.y) / (2.0f * kArrowHalfWidthPt);
    const ImU32 cols[2] = {outline, fill};
    const ImVec2 uv = dl._Data->TexUvWhitePixel;
    dl.PrimReserve(42, 12);
    ImDrawVert* v = dl._VtxWritePtr;
    for (std::size_t k = 0; k < 12; ++k) {
        const ImU32 col = cols[k / 6];
        v[k].pos = {tip.x + t.a[k] * ux + t.b[k] * vx, tip.y + t.a[k] * uy + t.b[k] * vy};
        v[k].uv = uv;
        v[k].col = k % 2 == 0 ? col : col & ~IM_COL32_A_MASK;
    }
    // Per triangle, as a convex fill with its fringe: the body, then the fringe of each edge.
    static constexpr ImDrawIdx kIdx[21] = {0, 2, 4, 0, 4, 5, 5, 1, 0, 2, 0, 1, 1, 3, 2, 4, 2, 3, 3, 5, 4};
    ImDrawIdx* ix = dl._IdxWritePtr;
    const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        for (std::size_t k = 0; k < 21; ++k) {
            ix[layer * 21 + k] = static_cast<ImDrawIdx>(base + layer * 6 + kIdx[k]);
        }
    }
    dl._VtxWritePtr = v + 12;
    dl._IdxWritePtr = ix + 42;
    dl._VtxCurrentIdx += 12;
}

void offset_convex(std::span<const ImVec2> in, float d, std::span<ImVec2> out) {
    std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        ImVec2 p = in[i];
        ImVec2 prev = in[(i + n - 1) % n];
        ImVec2 next = in[(i + 1) % n];
        // Outward normals of the two edges meeting at p (clockwise order with y down).
        auto normal = [](ImVec2 a, ImVec2 b) {
            float dx = b.x - a.x, dy = b.y - a.y;
            float len = std::sqrt(dx * dx + dy * dy);
            return len > 0.0f ? ImVec2{dy / len, -dx / len} : ImVec2{0.0f, 0.0f};
        };
        ImVec2 n1 = normal(prev, p);
        ImVec2 n2 = normal(p, next);
        float k = 1.0f + n1.x * n2.x + n1.y * n2.y;
        k = k > 1e-3f ? d / k : 0.0f;
        out[i] = {p.x + (n1.x + n2.x) * k, p.y + (n1.y + n2.y) * k};
    }
}

void paint_route(ImDrawList& dl, std::span<const ImVec2> points, Rgba color) {
    if (points.size() < 2) {
        return;
    }
    int n = static_cast<int>(points.size());
    dl.AddPolyline(points.data(), n, to_imu32(kWhite), ImDrawFlags_None, 8.0f);
    dl.AddPolyline(points.data(), n, to_imu32(color), ImDrawFlags_None, 4.5f);
}

void paint_tooltip(ImDrawList& dl, const TooltipLayout& tooltip, ImFont* font) {
    ImVec2 lo{tooltip.box.left, tooltip.box.top};
    ImVec2 hi{tooltip.box.right, tooltip.box.bottom};
    dl.AddRectFilled(lo, hi, to_imu32(kWhite), 6.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 6.0f, 1.0f);
    if (font != nullptr) {
        dl.AddText(font, kTooltipTextPt, {lo.x + 8.0f, lo.y + 5.0f}, to_imu32(kDarkText), tooltip.text.data(),
                   tooltip.text.data() + tooltip.text.size());
    }
}

void paint_banner(ImDrawList& dl, const ScreenRect& box, const std::vector<std::string>& lines, ImFont* font,
                  double time_secs) {
    ImVec2 lo{box.left, box.top};
    ImVec2 hi{box.right, box.bottom};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 240), 15.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 15.0f, 1.0f);
    float s = 0.5f + 0.5f * static_cast<float>(std::sin(3.0 * time_secs));
    ImVec2 dot{lo.x + 15.0f, box.center().y};
    dl.AddCircleFilled(dot, 4.0f + 4.0f * s, faded_colour(kLiveRed, 0.25f * (1.0f - s)));
    dl.AddCircleFilled(dot, 4.5f, to_imu32(kLiveRed));
    if (font == nullptr) {
        return;
    }
    float y = lo.y + 6.0f;
    for (const std::string& line : lines) {
        dl.AddText(font, kBannerTextPt, {lo.x + 28.0f, y}, to_imu32(kDarkText), line.data(),
                   line.data() + line.size());
        y += kBannerTextPt + kBannerLineGapPt;
    }
}

void paint_schedule_banner(ImDrawList& dl, const ScreenRect& box, const std::vector<std::string>& lines,
                           ImFont* font) {
    ImVec2 lo{box.left, box.top};
    ImVec2 hi{box.right, box.bottom};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 240), 15.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 15.0f, 1.0f);
    if (font == nullptr) {
        return;
    }
    float y = lo.y + 6.0f;
    for (const std::string& line : lines) {
        float w = text_size(font, kBannerTextPt, line).x;
        dl.AddText(font, kBannerTextPt, {box.center().x - w * 0.5f, y}, to_imu32(kDarkText), line.data(),
                   line.data() + line.size());
        y += kBannerTextPt + kBannerLineGapPt;
    }
}

void paint_legend(ImDrawList& dl, const ScreenRect& box, ImFont* font, std::string_view note,
                  ImFont* note_font) {
    ImVec2 lo{box.left, box.top};
    ImVec2 hi{box.right, box.bottom};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 240), 8.0f);
    stroke_inside(dl, lo, hi, to_imu32(kLightBorder), 8.0f, 1.0f);
    bool hollow = !note.empty();
    // The shapes' row is the bottom 32 points of the box; a note takes the row above.
    float cy = hollow ? box.bottom - kLegendShapesRowPt * 0.5f : box.center().y;
    float x0 = box.left;
    ImU32 grey = to_imu32(kGreyText);
    ImU32 white = to_imu32(kWhite);
    ImU32 body = hollow ? white : grey;
    ImU32 ring = hollow ? grey : white;
    dl.AddCircleFilled({x0 + 18.0f, cy}, 7.0f, body);
    dl.AddCircle({x0 + 18.0f, cy}, 7.0f, ring, 0, 2.0f);
    ImVec2 sq_lo{x0 + 82.0f - 7.0f, cy - 7.0f};
    ImVec2 sq_hi{x0 + 82.0f + 7.0f, cy + 7.0f};
    dl.AddRectFilled(sq_lo, sq_hi, body, 3.0f);
    stroke_outside(dl, sq_lo, sq_hi, ring, 3.0f, 2.0f);
    if (hollow && note_font != nullptr) {
        dl.AddText(note_font, kLegendNoteTextPt, {x0 + kLegendNotePadPt, box.top + 6.0f}, to_imu32(kDarkText),
                   note.data(), note.data() + note.size());
    }
    if (font != nullptr) {
        auto word = [&](float x, std::string_view w) {
            ImVec2 ts = text_size(font, kLegendTextPt, w);
            dl.AddText(font, kLegendTextPt, {x, cy - ts.y * 0.5f}, to_imu32(kDarkText), w.data(),
                       w.data() + w.size());
        };
        word(x0 + 31.0f, texts::kLegendBus);
        word(x0 + 95.0f, texts::kLegendTram);
    }
}

void paint_attribution(ImDrawList& dl, const ScreenRect& box, std::string_view text, ImFont* font) {
    ImVec2 lo{box.left, box.top};
    ImVec2 hi{box.right, box.bottom};
    dl.AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 210), 6.0f, ImDrawFlags_RoundCornersTopLeft);
    if (font != nullptr) {
        dl.AddText(font, kAttributionTextPt, {lo.x + 6.0f, lo.y + 3.0f}, to_imu32(kGreyText), text.data(),
                   text.data() + text.size());
    }
}

void paint_tile_note(ImDrawList& dl, const ScreenRect& rect, std::string_view text, ImFont* font) {
    if (font != nullptr) {
        dl.AddText(font, kTileNoteTextPt, {rect.left, rect.top}, to_imu32(kGreyText), text.data(),
                   text.data() + text.size());
    }
}

void paint_fix_line(ImDrawList& dl, ScreenPoint reported, ScreenPoint drawn) {
    constexpr float kDotGapPt = 4.0f;
    ImU32 grey = to_imu32(kGreyText);
    float dx = drawn.x - reported.x;
    float dy = drawn.y - reported.y;
    float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > kFixRingPt)) {
        return;
    }
    float ux = dx / len;
    float uy = dy / len;
    // Dots from the ring's edge to the drawn position, one every few points (at most a screenful).
    float end = std::min(len, 4000.0f);
    for (float d = kFixRingPt + kDotGapPt * 0.5f; d < end; d += kDotGapPt) {
        dl.AddCircleFilled({reported.x + ux * d, reported.y + uy * d}, 0.8f, grey, 6);
    }
}

void paint_fix_ring(ImDrawList& dl, ScreenPoint reported) {
    ImVec2 c = to_imvec(reported);
    dl.AddCircle(c, kFixRingPt, to_imu32(kWhite), 0, 3.0f);
    dl.AddCircle(c, kFixRingPt, to_imu32(kGreyText), 0, 1.5f);
}

TextWidth font_width(ImFont* font, float size_pt) {
    return [font, size_pt](std::string_view text) { return text_size(font, size_pt, text).x; };
}

}  // namespace korvane::app::detail
