/*
 * Builds a frame out of textured pieces read from menu elements, then draws, measures and
 * hit-tests it against a rectangle passed in by the caller. Parsing appends to one list, and the
 * other methods walk that list in file order, so the frame keeps no position of its own. Measuring
 * and hit-testing share the float layout, while drawing works out whole-pixel corners itself, so
 * the two can differ by fractions of a pixel.
 */
#include "ui/Border.h"

#include "core/Engine.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/ImageButton.h"

#include <algorithm>

const RegistryName kxBorderName("kxBorder");

namespace {

// Inside out on purpose: the first Grow replaces all four sides, as long as coordinates stay
// within 1e9. If nothing is added, right stays below left, which a caller can test for.
constexpr FloatRect EMPTY_BOUNDS = {1e9f, 1e9f, -1e9f, -1e9f};

void Grow(FloatRect& bounds, const FloatRect& r) {
    bounds.left = std::min(bounds.left, r.left);
    bounds.top = std::min(bounds.top, r.top);
    bounds.right = std::max(bounds.right, r.right);
    bounds.bottom = std::max(bounds.bottom, r.bottom);
}

} // namespace

// With r from 100 to 300 across, fractions 0 and 1 and offsets 8 and -8 give 108 to 292: the piece
// stretches with r and keeps an 8 unit margin.
FloatRect BorderElement::Layout(const FloatRect& r) const {
    const float w = r.right - r.left;
    const float h = r.bottom - r.top;
    return {r.left + CoordPerc[0] * w + Coord[0], r.top + CoordPerc[1] * h + Coord[1],
            r.left + CoordPerc[2] * w + Coord[2], r.top + CoordPerc[3] * h + Coord[3]};
}

bool kxBorder::ParseElement(MenuLoader&, const WString& element, const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"ElementSelection")) {
        ElementSelection = 1;
        return true;
    }
    if (!EqualsNoCase(element, u"Element")) {
        return false;
    }
    static const char16_t* const percNames[4] = {u"CoordPercX0", u"CoordPercY0", u"CoordPercX1",
                                                 u"CoordPercY1"};
    static const char16_t* const coordNames[4] = {u"CoordX0", u"CoordY0", u"CoordX1", u"CoordY1"};
    BorderElement& e = Elements.emplace_back();
    for (const MenuAttribute& attribute : attributes) {
        const WString& name = attribute.name;
        const WString& value = attribute.value;
        bool corner = false;
        for (std::size_t i = 0; i < 4 && !corner; ++i) {
            if (EqualsNoCase(name, percNames[i])) {
                e.CoordPerc[i] = ToFloat(value);
                corner = true;
            } else if (EqualsNoCase(name, coordNames[i])) {
                e.Coord[i] = ToFloat(value);
                corner = true;
            }
        }
        if (corner) {
            continue;
        }
        if (EqualsNoCase(name, u"Image")) {
            e.ImageName = value;
        } else if (EqualsNoCase(name, u"ImagePosX")) {
            e.ImageRect.left = ToFloat(value);
        } else if (EqualsNoCase(name, u"ImagePosY")) {
            e.ImageRect.top = ToFloat(value);
        } else if (EqualsNoCase(name, u"ImageSizeX")) {
            // The size is added to the left edge known so far, so ImagePosX has to come before
            // ImageSizeX in the element; the same holds for the Y pair.
            e.ImageRect.right = e.ImageRect.left + ToFloat(value);
        } else if (EqualsNoCase(name, u"ImageSizeY")) {
            e.ImageRect.bottom = e.ImageRect.top + ToFloat(value);
        } else if (EqualsNoCase(name, u"Shader")) {
            e.ShaderName = value;
        } else if (EqualsNoCase(name, u"Name")) {
            e.Name = value;
        } else if (EqualsNoCase(name, u"Clipping")) {
            e.Clipping = 1;
        } else if (EqualsNoCase(name, u"MaskImage")) {
            LoadImageMask(e.Mask, e.MaskWidth, value);
        }
    }
    // Loading waits until all attributes are read, so Image and Shader may stand anywhere in the
    // element, and the default names serve when they are absent. Without a video device the piece
    // stays in the list with no texture or shader.
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        e.Image.reset(device->LoadTexture(e.ImageName));
        e.Shader.reset(device->LoadShader(e.ShaderName, VarTree()));
        if (e.Shader != nullptr && TheSpriteRenderer != nullptr) {
            e.Shader->SetParent(TheSpriteRenderer);
        }
    }
    return true;
}

void kxBorder::Draw(const FloatRect& r, const Colour4& colour) {
    SpriteRenderer* renderer = TheSpriteRenderer;
    if (renderer == nullptr) {
        return;
    }
    const float w = r.right - r.left;
    const float h = r.bottom - r.top;
    for (const BorderElement& e : Elements) {
        std::int32_t ox = 0;
        std::int32_t oy = 0;
        // A clipped piece gets its corners relative to the top left of r, the others get r's
        // truncated origin added. The clip is pushed and popped within the same pass, so it does
        // not carry over to the next piece.
        if (e.Clipping != 0) {
            renderer->PushClipIntersect(renderer, r, 0.0f, 1.0f);
        } else {
            ox = TruncateToInt(r.left);
            oy = TruncateToInt(r.top);
        }
        // Each term is truncated by itself, which keeps the corners on whole pixels: half of a
        // width of 101 plus an offset of 0.75 gives 50 + 0 = 50, where Layout gives 51.25.
        auto corner = [&](std::size_t i, float extent, std::int32_t origin) {
            return static_cast<float>(origin + TruncateToInt(e.CoordPerc[i] * extent) +
                                      TruncateToInt(e.Coord[i]));
        };
        const FloatRect destination = {corner(0, w, ox), corner(1, h, oy), corner(2, w, ox),
                                       corner(3, h, oy)};
        const Colour4 tint = {e.Color[0] * colour[0], e.Color[1] * colour[1], e.Color[2] * colour[2],
                              e.Color[3] * colour[3]};
        renderer->DrawSprite(e.Image.get(), e.ImageRect, destination, tint, e.Shader.get());
        if (e.Clipping != 0) {
            renderer->PopClip();
        }
    }
}

FloatRect kxBorder::Bounds(const FloatRect& r) const {
    FloatRect bounds = EMPTY_BOUNDS;
    for (const BorderElement& e : Elements) {
        Grow(bounds, e.Layout(r));
    }
    return bounds;
}

// The match is by prefix, so "Up" also takes in a piece named "UpLeft". When no name matches, the
// inside-out rectangle comes back.
FloatRect kxBorder::BoundsOfNamed(const FloatRect& r, const WString& name) const {
    FloatRect bounds = EMPTY_BOUNDS;
    for (const BorderElement& e : Elements) {
        if (StartsWithNoCase(e.Name, name)) {
            Grow(bounds, e.Layout(r));
        }
    }
    return bounds;
}

bool kxBorder::HitTest(const FloatRect& r, std::int32_t x, std::int32_t y) const {
    // Without ElementSelection the point is not looked at, so true here does not mean that it lies
    // within r.
    if (ElementSelection == 0) {
        return true;
    }
    const auto px = static_cast<float>(x);
    const auto py = static_cast<float>(y);
    for (const BorderElement& e : Elements) {
        const FloatRect l = e.Layout(r);
        // Left and top belong to the piece, right and bottom do not. Passing this test also proves
        // that width and height are above zero, which the divisions below rely on.
        if (!(l.left <= px && px < l.right && l.top <= py && py < l.bottom)) {
            continue;
        }
        if (e.Mask.empty()) {
            return true;
        }
        // Scales the point from the laid-out piece to its part of the texture: with left 10.5,
        // right 42.5 and x 11, fx is 1/32, which in an image part from 0 to 64 is texel column 2.
        const float fx = (px - static_cast<float>(TruncateToInt(l.left))) / (l.right - l.left);
        const float fy = (py - static_cast<float>(TruncateToInt(l.top))) / (l.bottom - l.top);
        const std::int64_t mx = TruncateToInt(e.ImageRect.left + (e.ImageRect.right - e.ImageRect.left) * fx);
        const std::int64_t my = TruncateToInt(e.ImageRect.top + (e.ImageRect.bottom - e.ImageRect.top) * fy);
        const std::int64_t i = mx + static_cast<std::int64_t>(e.MaskWidth) * my;
        // The mask is stored row by row, so i must lie within it before it is read. A zero texel
        // does not end the search: a later piece covering the same point can still be hit.
        if (i >= 0 && i < static_cast<std::int64_t>(e.Mask.size()) &&
            e.Mask[static_cast<std::size_t>(i)] != 0) {
            return true;
        }
    }
    return false;
}
