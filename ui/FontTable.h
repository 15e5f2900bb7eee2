#pragma once
// The font table: fonts made once at start-up from "Fonts\Fonts.kxFont", one per distinct description,
// registered under the names of the list and found by name; the default font; the character sets a
// font builds its first page from. Main thread only.

#include "core/EngineString.h"
#include "core/Language.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <map>
#include <vector>

class Font;
class GdiFont;
struct XmlAttribute;

struct FontDesc {
    WString face = u"Arial";
    std::int32_t size = 10;
    bool bold = false;
    float AA = 0.0f;
    float outline = 0.0f;
    Colour4 colour1 = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 colour2 = {0.0f, 0.0f, 0.0f, 1.0f};
    Font* font = nullptr;

    // Faces ignoring case, size, bold, AA, outline and the eight colour components; not the font.
    bool operator==(const FontDesc& other) const;
};

// Registration name (ordered and compared ignoring case) to description; a name is entered once.
using FontTable = std::map<WString, FontDesc, NoCaseLess>;
FontTable& TheFontTable();

// Character-set flags: 1 a-z, 2 A-Z, 4 0-9, 8 the other printable ASCII, 16 U+007F to U+011F.
CharacterList BuildCharacterList(std::uint32_t flag);
// The sets of the flags, in the order 1, 2, 4, 8, 16, then CreateGdiFont.
GdiFont* MakeFont(std::uint32_t flags, const WString& face, std::int32_t size, bool bold, float AA,
                  float outline, const Colour4& colour1, const Colour4& colour2);
// A font with its first page built from the list.
GdiFont* CreateGdiFont(const CharacterList& characters, const WString& face, std::int32_t size, bool bold,
                       float AA, float outline, const Colour4& colour1, const Colour4& colour2);
// The font registered under the name (ignoring case), else the default font (may be null).
Font* FindFont(const WString& name);

// Copies the font files of "Fonts\" to "Fonts\Cache\" below WritePath and registers them, reads the
// font list, sets the default font from "DefaultFont" and removes the registrations again.
void LoadFonts();
// One element of the font list: a "Font" element (any case, any depth) makes or shares a font.
void OnFontElement(const WString& element, const std::vector<XmlAttribute>& attributes);
// Deletes every font made by the list once, empties the table and clears the default font.
void FreeFonts();
