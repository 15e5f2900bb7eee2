/*
 * Answers glyph lookups and measures text from a table that fills on demand. Lookups that may
 * build go through FindOrBuild, which calls the derived class's BuildGlyphs on a miss, so even
 * measuring a string can create page textures. The records point into the pages, which live until
 * the font is destroyed.
 */
#include "render/Font.h"

#include <cmath>

Font::Font(const WString& faceName, std::int32_t fontSize, bool isBold)
    : face(faceName), size(fontSize), bold(isBold) {}

Font::~Font() {
    for (Texture* page : pages) {
        delete page;
    }
}

const GlyphRecord* Font::FindGlyph(char16_t character) const {
    auto found = glyphs.find(character);
    return found != glyphs.end() ? &found->second : nullptr;
}

const GlyphRecord* Font::FindOrBuild(char16_t character) {
    const GlyphRecord* record = FindGlyph(character);
    if (record == nullptr) {
        BuildGlyphs(CharacterList{character});
        // Looked up again because the build may have entered no record. The pointer survives later
        // insertions, since std::map does not move its elements.
        record = FindGlyph(character);
    }
    return record;
}

void Font::GetGlyph(char16_t character, FloatRect& outSource, float& outAdvance, Texture*& outTexture) {
    const GlyphRecord* record = FindOrBuild(character);
    if (record == nullptr) {
        outSource = {0.0f, 0.0f, 0.0f, 0.0f};
        outAdvance = 0.0f;
        outTexture = nullptr;
        return;
    }
    outSource = {std::trunc(record->left), std::trunc(record->top), std::trunc(record->right),
                 std::trunc(record->bottom)};
    outAdvance = record->advance;
    outTexture = record->page;
}

float Font::GetCharWidth(char16_t character) {
    const GlyphRecord* record = FindOrBuild(character);
    return record != nullptr ? record->advance : 0.0f;
}

float Font::GetSubstringWidth(const WString& text, std::int32_t start, std::int32_t count) {
    float width = -originX;
    // Summed in 64 bits so that start + count cannot overflow.
    const std::int64_t end = static_cast<std::int64_t>(start) + count;
    std::int64_t i = start < 0 ? 0 : start;
    const std::int64_t last = end < static_cast<std::int64_t>(text.size()) ? end : text.size();
    while (i < last) {
        // A caret and the character after it have no width, but a doubled caret measures as one:
        // "a^1b" counts a and b, "a^^b" counts a, ^ and b. A caret that ends the range is measured
        // as itself.
        if (text[static_cast<std::size_t>(i)] == u'^' && i + 1 < last) {
            ++i;
            if (text[static_cast<std::size_t>(i)] != u'^') {
                ++i;
                continue;
            }
        }
        width += GetCharWidth(text[static_cast<std::size_t>(i)]);
        ++i;
    }
    return width;
}

float Font::GetTextWidth(const WString& text) {
    return GetSubstringWidth(text, 0, static_cast<std::int32_t>(text.size()));
}
