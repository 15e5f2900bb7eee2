#pragma once
// Font: what the sprite renderer needs of a font to draw text: per character the glyph's rectangle in a
// texture, its advance and the texture, and the origin offsets subtracted from the pen. The menu
// system's fonts implement it; render owns the interface. Main thread only.

#include "core/Math.h"
#include "render/VideoResource.h"

class Font {
public:
    Font() = default;
    virtual ~Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The glyph of one character: its source rectangle in the texture (texels), the pen advance in
    // pixels and the texture that holds it. A font renders a glyph it lacks into its cache first; when
    // it has none, outTexture is null and the glyph is not drawn (the pen still advances).
    virtual void GetGlyph(char16_t character, FloatRect& outSource, float& outAdvance,
                          Texture*& outTexture) = 0;

    float originX = 0.0f; // subtracted from the pen position before the first glyph
    float originY = 0.0f;
};

// The font the statistics overlay draws with; the font system sets it (null until then) and owns it.
extern Font* TheDefaultFont;
