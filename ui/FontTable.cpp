/*
 * Builds the fonts in one loading pass and hands them out by name. LoadFonts registers the font
 * files with Windows, then the XML reader passes elements to OnFontElement, which reuses the font
 * of an equal description or makes one through MakeFont and CreateGdiFont. Several table entries
 * may share a font, so the list behind MadeFonts owns the fonts and FreeFonts deletes from there.
 * Pointers obtained from FindFont must not be used after FreeFonts.
 */
#include "ui/FontTable.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/gdi/Gdi.h"
#include "render/Font.h"
#include "render/shaders/ShaderXml.h"
#include "ui/GdiFont.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Every font the list made, each once: entries share them, and a font made under a name already taken
// is in no entry.
std::vector<Font*>& MadeFonts() {
    static std::vector<Font*> fonts;
    return fonts;
}

void AppendRange(CharacterList& list, char16_t first, char16_t last) {
    // Both ends are included. The last character must stay below 0xFFFF, where ++c would wrap to 0
    // and the loop would never end.
    for (char16_t c = first; c <= last; ++c) {
        list.push_back(c);
    }
}

float ColourValue(const WString& value) {
    // 51 becomes 0.2 and 255 becomes 1.0; the result is not clamped to that range.
    return ToFloat(value) / 255.0f;
}

// A name that would reach outside "Fonts\Cache\" when put after it.
bool IsPlainFileName(const WString& name) {
    // Two dots in a row are refused anywhere in the name, so "my..font.ttf" is turned away too.
    return name.find_first_of(u"\\/") == WString::npos && name.find(u"..") == WString::npos && !name.empty();
}

// Copies "Fonts\<name>" to "Fonts\Cache\<name>" below WritePath; false when it cannot be read or written.
bool CopyToCache(const WString& name) {
    const std::string bytes = ReadWholeFile(u"Fonts\\" + name);
    FileWriteStream copy(u"Fonts\\Cache\\" + name);
    if (!copy.IsOpen()) {
        LogPrintf("Fonts\\Cache\\%s could not be written", name);
        return false;
    }
    copy.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return copy.Close();
}

} // namespace

bool FontDesc::operator==(const FontDesc& other) const {
    // The font pointer is left out so that a freshly parsed description, whose font is still null,
    // can match an entry. Sizes and colours must be exactly equal.
    return EqualsNoCase(face, other.face) && size == other.size && bold == other.bold && AA == other.AA &&
           outline == other.outline && colour1 == other.colour1 && colour2 == other.colour2;
}

FontTable& TheFontTable() {
    static FontTable table;
    return table;
}

CharacterList BuildCharacterList(std::uint32_t flag) {
    CharacterList list;
    // Takes a single flag, not a mask: 3 gives an empty list. MakeFont splits a mask into its
    // flags.
    switch (flag) {
        case 1:
            AppendRange(list, u'a', u'z');
            break;
        case 2:
            AppendRange(list, u'A', u'Z');
            break;
        case 4:
            AppendRange(list, u'0', u'9');
            break;
        case 8:
            // The four stretches around the digits and letters hold 16 + 7 + 6 + 4 = 33
            // characters.
            AppendRange(list, 0x20, 0x2F);
            AppendRange(list, 0x3A, 0x40);
            AppendRange(list, 0x5B, 0x60);
            AppendRange(list, 0x7B, 0x7E);
            break;
        case 16:
            AppendRange(list, 0x7F, 0x11F);
            break;
        default:
            break;
    }
    return list;
}

GdiFont* MakeFont(std::uint32_t flags, const WString& face, std::int32_t size, bool bold, float AA,
                  float outline, const Colour4& colour1, const Colour4& colour2) {
    CharacterList characters;
    // Flags 5, for example, gives a to z and then 0 to 9, 36 characters in all.
    for (std::uint32_t flag : {1u, 2u, 4u, 8u, 16u}) {
        if ((flags & flag) != 0) {
            const CharacterList set = BuildCharacterList(flag);
            characters.insert(characters.end(), set.begin(), set.end());
        }
    }
    return CreateGdiFont(characters, face, size, bold, AA, outline, colour1, colour2);
}

GdiFont* CreateGdiFont(const CharacterList& characters, const WString& face, std::int32_t size, bool bold,
                       float AA, float outline, const Colour4& colour1, const Colour4& colour2) {
    auto* font = new GdiFont(face, size, bold);
    // These are set before BuildGlyphs so that they are in place when the first page is made.
    font->AA = AA;
    font->outline = outline;
    font->colour1 = colour1;
    font->colour2 = colour2;
    font->BuildGlyphs(characters);
    return font;
}

Font* FindFont(const WString& name) {
    const FontTable& table = TheFontTable();
    auto found = table.find(name);
    return found != table.end() ? found->second.font : TheDefaultFont;
}

void OnFontElement(const WString& element, const std::vector<XmlAttribute>& attributes) {
    if (!EqualsNoCase(element, u"Font")) {
        return;
    }
    // An element without a Name is entered as "Undefined"; a second one finds that name taken and
    // adds no entry.
    WString name = u"Undefined";
    FontDesc description;
    for (const XmlAttribute& attribute : attributes) {
        const WString& value = attribute.value;
        if (NameIs(attribute.name, "Name")) {
            name = value;
        } else if (NameIs(attribute.name, "Font")) {
            description.face = value;
        } else if (NameIs(attribute.name, "Size")) {
            description.size = ToInt(value);
        } else if (NameIs(attribute.name, "Bold")) {
            description.bold = ToInt(value) != 0;
        } else if (NameIs(attribute.name, "AA")) {
            description.AA = ToFloat(value);
        } else if (NameIs(attribute.name, "OutLine")) {
            description.outline = ToFloat(value);
        } else if (NameIs(attribute.name, "Color1r")) {
            description.colour1[0] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color1g")) {
            description.colour1[1] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color1b")) {
            description.colour1[2] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color2r")) {
            description.colour2[0] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color2g")) {
            description.colour2[1] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color2b")) {
            description.colour2[2] = ColourValue(value);
        } else if (NameIs(attribute.name, "Color2a")) {
            description.colour2[3] = ColourValue(value);
        }
    }
    FontTable& table = TheFontTable();
    // The table is ordered by name, so an equal description has to be searched for entry by entry.
    // Two names with the same description end up with one font.
    for (const auto& [entryName, entry] : table) {
        if (entry == description) {
            description.font = entry.font;
            break;
        }
    }
    if (description.font == nullptr) {
        description.font = MakeFont(31, description.face, description.size, description.bold, description.AA,
                                    description.outline, description.colour1, description.colour2);
        // Recorded at once, because emplace below adds nothing when the name is taken, and
        // FreeFonts could then not find the font.
        MadeFonts().push_back(description.font);
    }
    table.emplace(name, description);
}

void LoadFonts() {
    std::vector<WString> names;
    // The PFB files come before the PFM ones, so the copy that a PFM registration names has been
    // tried by then.
    for (const char16_t* pattern : {u"Fonts\\*.TTF", u"Fonts\\*.OTF", u"Fonts\\*.PFB", u"Fonts\\*.PFM"}) {
        FindFiles(names, pattern, false, true);
    }
    std::vector<WString> registered;
    for (const WString& name : names) {
        if (!IsPlainFileName(name)) {
            LogPrintf("Font file %s is skipped: its name leaves Fonts\\Cache\\", name);
            continue;
        }
        if (!CopyToCache(name)) {
            continue;
        }
        // The copies lie where the file writer put them, below WritePath.
        const WString copy = WritePathFor(u"Fonts\\Cache\\" + name);
        // A PFB file is only copied; it is registered together with its PFM file below.
        if (EndsWithNoCase(name, u"PFB")) {
            continue;
        }
        WString resource = copy;
        if (EndsWithNoCase(name, u"PFM")) {
            // Windows takes a Type 1 font as the two paths joined by a bar: a copy ending in
            // "x.pfm" gives "x.pfm|", then the same path ending in "x.PFB".
            resource = copy + u"|" + copy.substr(0, copy.size() - 3) + u"PFB";
        }
        if (gdi::AddFontResourceW(resource.c_str()) > 0) {
            registered.push_back(resource);
        } else {
            LogPrintf("Font file %s holds no font", name);
        }
    }
    // The registrations must still stand here, because OnFontElement makes the fonts by face name
    // while the list is read.
    const std::string list = ReadWholeFile(u"Fonts\\Fonts.kxFont");
    if (!ParseXmlElements(list, OnFontElement)) {
        LogError("Font reading error");
    }
    FontTable& table = TheFontTable();
    auto found = table.find(u"DefaultFont");
    if (found != table.end()) {
        TheDefaultFont = found->second.font;
    }
    // Each removal passes the same string as its registration, including the joined pair of a PFM
    // font.
    for (const WString& resource : registered) {
        gdi::RemoveFontResourceW(resource.c_str());
    }
}

void FreeFonts() {
    std::vector<Font*>& fonts = MadeFonts();
    for (Font* font : fonts) {
        delete font;
    }
    fonts.clear();
    TheFontTable().clear();
    TheDefaultFont = nullptr;
}
