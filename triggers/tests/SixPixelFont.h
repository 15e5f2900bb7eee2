#pragma once
// Test support for drawn texts on the sprite device: a font whose every glyph is one 8 x 8 quad
// advancing 6 pixels on one page, the description of a square page, and the corner a draw starts at.

#include "render/Font.h"
#include "render/VideoResource.h"
#include "render/tests/SpriteDevice.h"

#include <algorithm>
#include <cstdint>

class SixPixelFont : public Font {
public:
    void BuildGlyphs(const CharacterList& characters) override {
        for (char16_t c : characters) {
            glyphs.emplace(c, GlyphRecord{page, 0.0f, 0.0f, 8.0f, 8.0f, 6.0f});
        }
    }
    // The glyph page, which the test makes on its device.
    Texture* page = nullptr;
};

// A square texture of one mip level.
inline TextureDesc SquareTexture(std::uint32_t size) {
    TextureDesc description;
    description.width = description.textureWidth = size;
    description.height = description.textureHeight = size;
    description.mipLevels = 1;
    return description;
}

// The top-left corner of a draw's first quad.
inline Vec2 DrawCorner(const fake::DrawCall& call) {
    Vec2 corner{1e9f, 1e9f};
    for (std::size_t i = 0; i < 4 && i < call.vertices.size(); ++i) {
        corner.x = std::min(corner.x, call.vertices[i].x);
        corner.y = std::min(corner.y, call.vertices[i].y);
    }
    return corner;
}
