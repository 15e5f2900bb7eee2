#pragma once
// Font: the base of the menu system's fonts and what the sprite renderer needs to draw text: a table
// of glyphs built so far (cell in a page texture, advance), made on demand one character at a time,
// the face, size and weight they come from, the page textures (owned) and text measuring. The margins
// (the outline width once glyphs are built) are originX and originY, which the renderer subtracts from
// the pen. Main thread only.

#include "core/EngineString.h"
#include "core/Language.h"
#include "core/Math.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <map>
#include <vector>

// One character's glyph: the cell in its page (texels, margins included on every side) and the advance
// in pixels (the character's own width).
struct GlyphRecord {
    Texture* page = nullptr;
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float advance = 0.0f;
};

class Font {
public:
    Font() = default;
    Font(const WString& faceName, std::int32_t fontSize, bool isBold);
    // Destroys the page textures.
    virtual ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Makes one page holding the characters and enters their records (a character already in the table
    // keeps its record).
    virtual void BuildGlyphs(const CharacterList& characters) = 0;

    // The glyph of one character: its cell in whole texels, the pen advance in pixels and its page. A
    // character without a record is built first; when it still has none, the rectangle, the advance and
    // the page are all empty.
    virtual void GetGlyph(char16_t character, FloatRect& outSource, float& outAdvance, Texture*& outTexture);

    // The record of a character, or null; builds nothing.
    const GlyphRecord* FindGlyph(char16_t character) const;
    // The advance, built on demand; 0 when the character has no glyph.
    float GetCharWidth(char16_t character);
    // The width of text[start .. start + count - 1], colour codes skipped, less the horizontal margin.
    // The range must lie inside the text.
    float GetSubstringWidth(const WString& text, std::int32_t start, std::int32_t count);
    float GetTextWidth(const WString& text);

    std::map<char16_t, GlyphRecord> glyphs;
    WString face;
    std::int32_t size = 0; // character height in pixels; also the line height
    bool bold = false;
    float originX = 0.0f; // horizontal margin
    float originY = 0.0f; // vertical margin
    std::vector<Texture*> pages;

protected:
    // The record of the character, building a one-character page when it has none.
    const GlyphRecord* FindOrBuild(char16_t character);
};

// The font the statistics overlay draws with; the font system sets it (null until then) and owns it.
extern Font* TheDefaultFont;
