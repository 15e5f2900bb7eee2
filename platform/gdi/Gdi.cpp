// GDI font registration, fonts and text on FreeType.

#include "platform/gdi/Gdi.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gdi {

// Stored in each object so that a bare handle can be checked before it is cast to its real type.
enum ObjectKind {
    OBJECT_DC,
    OBJECT_FONT,
    OBJECT_BITMAP
};

// Base of everything a handle can point to. The destructor is virtual because DeleteObject deletes
// through this type, and a font must then release its FreeType face.
struct GdiObject {
    explicit GdiObject(ObjectKind objectKind) : kind(objectKind) {}
    virtual ~GdiObject() = default;
    ObjectKind kind;
};

namespace {

// One face of a font file: where it is and what it is called.
struct FaceEntry {
    std::string path;   // Linux path of the outline file
    std::string attach; // metric file to attach (Type 1), or empty
    // Position within the file, needed to open the same face again, since one collection file can
    // hold several.
    long index = 0;
    std::u16string family;
    bool bold = false;
    bool italic = false;
    bool plainStyle = false; // "Regular", "Book", "Bold": not condensed, light or the like
};

// One successful AddFontResourceW call. Adding the same file twice makes two entries, and each
// removal takes away one.
struct Registration {
    std::u16string fileName; // as given, compared ignoring case
    std::vector<FaceEntry> faces;
};

// Initialised on first use and kept for the life of the process. A failed start is remembered as
// null and not tried again, so callers must check for it.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) == 0 ? made : nullptr;
    }();
    return library;
}

// Kept in the order of registration, which decides between equally good faces. The lookups return
// pointers into this list, so they must not be held across an add or a remove.
std::vector<Registration>& Registrations() {
    static std::vector<Registration> list;
    return list;
}

// Every handle that is currently valid. Creation inserts into it and deletion erases from it,
// which lets As() turn down a stale handle without reading its memory.
std::set<GdiObject*>& LiveObjects() {
    static std::set<GdiObject*> objects;
    return objects;
}

// Passes explicit lengths because a string view need not end in a null character.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return win32::CompareStringW(win32::LOCALE_EN_US, win32::NORM_IGNORECASE, a.data(),
                                 static_cast<int>(a.size()), b.data(),
                                 static_cast<int>(b.size())) == win32::CSTR_EQUAL;
}

// The faces of one file (every index), read with FreeType.
std::vector<FaceEntry> ReadFaces(const std::string& path, const std::string& attach) {
    std::vector<FaceEntry> faces;
    FT_Library library = Library();
    if (library == nullptr || path.empty()) {
        return faces;
    }
    // Starts at 1 so that the first face is opened, and that face then tells the real number. A
    // face that fails to open ends the loop, but those already read are kept.
    long count = 1;
    for (long index = 0; index < count; ++index) {
        FT_Face face = nullptr;
        if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
            break;
        }
        count = face->num_faces;
        // Bitmap-only faces are left out because SizeFont asks for arbitrary pixel sizes. A face
        // without a family name could not be found by name.
        if ((face->face_flags & FT_FACE_FLAG_SCALABLE) != 0 && face->family_name != nullptr) {
            FaceEntry entry;
            entry.path = path;
            entry.attach = attach;
            entry.index = index;
            entry.family = win32::FromUtf8(face->family_name);
            entry.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
            entry.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            const std::string style = face->style_name != nullptr ? face->style_name : "";
            entry.plainStyle = style == "Regular" || style == "Book" || style == "Bold" || style == "Normal";
            faces.push_back(entry);
        }
        // The names belong to the face, so they have to be copied into the entry before it is
        // closed.
        FT_Done_Face(face);
    }
    return faces;
}

// The faces the system's font packages install, read once.
const std::vector<FaceEntry>& InstalledFaces() {
    // Built once and not changed afterwards, so pointers to these entries stay valid, unlike those
    // into the registrations.
    static const std::vector<FaceEntry> faces = [] {
        std::vector<FaceEntry> all;
        for (const char* folder :
             {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation",
              "/usr/share/fonts/truetype/dejavu"}) {
            DIR* dir = ::opendir(folder);
            if (dir == nullptr) {
                // A folder that is not installed is simply skipped.
                continue;
            }
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > 4 && (name.ends_with(".ttf") || name.ends_with(".otf"))) {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
            // readdir gives names in no fixed order. Sorting makes the choice between equally
            // scored faces the same on every machine with the same files.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                std::vector<FaceEntry> faces = ReadFaces(std::string(folder) + "/" + name, std::string());
                all.insert(all.end(), faces.begin(), faces.end());
            }
        }
        return all;
    }();
    return faces;
}

// The installed family that stands in for a face name: the Liberation family metric-compatible with it
// (or named by it), else DejaVu Sans.
std::u16string InstalledFamilyFor(std::u16string_view faceName) {
    struct Alias {
        const char16_t* name;
        const char16_t* family;
    };
    static const Alias ALIASES[] = {
        {u"Arial", u"Liberation Sans"},
        {u"Helvetica", u"Liberation Sans"},
        {u"Times New Roman", u"Liberation Serif"},
        {u"Times", u"Liberation Serif"},
        {u"Courier New", u"Liberation Mono"},
        {u"Courier", u"Liberation Mono"},
        {u"Arial Narrow", u"Liberation Sans Narrow"},
    };
    // Compared first so that a request for one of these families is met directly, whatever its
    // case. "arial" matches none of them and is found among the aliases as Liberation Sans;
    // "Verdana" is in neither list and ends at DejaVu Sans.
    for (const char16_t* family :
         {u"Liberation Sans", u"Liberation Serif", u"Liberation Mono", u"Liberation Sans Narrow"}) {
        if (EqualNoCase(family, faceName)) {
            return family;
        }
    }
    for (const Alias& alias : ALIASES) {
        if (EqualNoCase(alias.name, faceName)) {
            return alias.family;
        }
    }
    return u"DejaVu Sans";
}

// The best face of a family among `faces`: upright before italic, then the requested weight, then a
// plain style before condensed or light ones.
const FaceEntry* PickFace(const std::vector<const FaceEntry*>& faces, bool bold) {
    const FaceEntry* best = nullptr;
    int bestScore = -1;
    for (const FaceEntry* face : faces) {
        // The weights 4, 2 and 1 make each test outrank all later ones together. For a bold
        // request, upright Bold scores 4 + 2 + 1 = 7, upright Regular 4 + 0 + 1 = 5 and Bold
        // Italic 0 + 2 + 0 = 2.
        const int score = (face->italic ? 0 : 4) + (face->bold == bold ? 2 : 0) + (face->plainStyle ? 1 : 0);
        // Strictly greater, so the first of equal faces wins. An empty list leaves the result
        // null.
        if (score > bestScore) {
            best = face;
            bestScore = score;
        }
    }
    return best;
}

// Matches the family name read from the font file, not the file name given at registration.
std::vector<const FaceEntry*> RegisteredFamily(std::u16string_view faceName) {
    std::vector<const FaceEntry*> found;
    for (const Registration& registration : Registrations()) {
        for (const FaceEntry& face : registration.faces) {
            if (EqualNoCase(face.family, faceName)) {
                found.push_back(&face);
            }
        }
    }
    return found;
}

// Takes a real family name, so requested names go through InstalledFamilyFor first.
std::vector<const FaceEntry*> InstalledFamily(std::u16string_view family) {
    std::vector<const FaceEntry*> found;
    for (const FaceEntry& face : InstalledFaces()) {
        if (EqualNoCase(face.family, family)) {
            found.push_back(&face);
        }
    }
    return found;
}

// Owns its FreeType face. It keeps no link to the entry it was made from, so removing the
// registration does not disturb it.
struct Font : GdiObject {
    Font() : GdiObject(OBJECT_FONT) {}
    ~Font() override {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }

    // Loads the glyph of a character at the font's size; false when the face lacks it.
    bool LoadGlyph(char16_t character, bool render) {
        const FT_UInt index = FT_Get_Char_Index(face, character);
        // Index 0 is the face's "missing glyph" shape. It is refused so that a missing character
        // draws nothing, except for character 0 itself.
        if (index == 0 && character != 0) {
            return false;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) {
            return false;
        }
        // Must come before rendering, because it thickens the loaded outline. It runs for
        // measuring as well, since it can also change the advance.
        if (emboldened) {
            FT_GlyphSlot_Embolden(face->glyph);
        }
        return !render || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    }

    // Reloads the face's single glyph slot, so a glyph loaded earlier is gone after this call. A
    // missing character takes no width.
    int Advance(char16_t character) {
        if (!LoadGlyph(character, false)) {
            return 0;
        }
        // FreeType advances are in 1/64 pixel; adding 32 rounds to the nearest pixel. 481 is 7.52
        // pixels, and (481 + 32) >> 6 gives 8.
        return static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }

    FT_Face face = nullptr;
    std::string family;
    bool emboldened = false;
    bool boldStyle = false;
    int ascent = 0;
    int descent = 0;
};

struct Bitmap : GdiObject {
    Bitmap() : GdiObject(OBJECT_BITMAP) {}
    int width = 0;
    int height = 0;
    // CreateDIBSection hands out a pointer to this storage, so it must not be resized while the
    // bitmap lives.
    std::vector<std::uint32_t> pixels; // BGRX in memory order, rows top to bottom
};

struct DeviceContext : GdiObject {
    DeviceContext() : GdiObject(OBJECT_DC) {}
    // The font and bitmap are borrowed, not owned. DeleteObject clears these pointers when it
    // frees what they point to.
    Font* font = nullptr;
    Bitmap* bitmap = nullptr;
    int mapMode = MM_TEXT;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF backColour = RGB(255, 255, 255);
    UINT align = TA_LEFT | TA_TOP;
};

template <typename T>
T* As(HGDIOBJ object, ObjectKind kind) {
    // The lookup in the live set comes before the read of `kind`, as a deleted handle must not be
    // dereferenced. The kind check is what makes the static cast below valid.
    if (object == nullptr || LiveObjects().count(object) == 0 || object->kind != kind) {
        return nullptr;
    }
    return static_cast<T*>(object);
}

// Sets the pixel size and the font's ascent and descent: the face's Windows metrics when it has them.
void SizeFont(Font& font, int height) {
    FT_Face face = font.face;
    const int unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. The face's own descender is
    // negative below the baseline, unlike usWinDescent, so it is negated.
    int ascender = os2 != nullptr && os2->version != 0xFFFF ? os2->usWinAscent : face->ascender;
    int descender = os2 != nullptr && os2->version != 0xFFFF ? os2->usWinDescent : -face->descender;
    // Keeps the division below from dividing by zero or giving a negative size.
    if (ascender + descender <= 0) {
        ascender = unitsPerEm;
        descender = 0;
    }
    // Negative: the character height is the em; positive: the cell holds ascent and descent.
    double em = height < 0 ? -static_cast<double>(height)
                           : static_cast<double>(height) * unitsPerEm / (ascender + descender);
    if (height == 0) {
        em = 12.0;
    }
    const FT_UInt pixels = static_cast<FT_UInt>(std::max(1.0, std::floor(em + 0.5)));
    FT_Set_Pixel_Sizes(face, 0, pixels);
    // Scaled from the rounded pixel size, not from `em`, so that the metrics match the glyphs that
    // are really drawn.
    font.ascent = static_cast<int>(std::lround(static_cast<double>(ascender) * pixels / unitsPerEm));
    font.descent = static_cast<int>(std::lround(static_cast<double>(descender) * pixels / unitsPerEm));
}

// Allows spaces around the bar of a "metrics | outlines" pair. Only the view is narrowed; the
// caller's string stays as it was.
std::string TrimmedPath(std::u16string_view part) {
    while (!part.empty() && part.front() == u' ') {
        part.remove_prefix(1);
    }
    while (!part.empty() && part.back() == u' ') {
        part.remove_suffix(1);
    }
    return win32::MapPath(part);
}

} // namespace

int AddFontResourceW(const WCHAR* fileName) {
    if (fileName == nullptr || fileName[0] == 0) {
        return 0;
    }
    const std::u16string name(fileName);
    std::vector<FaceEntry> faces;
    const std::size_t bar = name.find(u'|');
    if (bar != std::u16string::npos) {
        // Type 1: the metric file, then the outline file.
        const std::string metrics = TrimmedPath(std::u16string_view(name).substr(0, bar));
        const std::string outlines = TrimmedPath(std::u16string_view(name).substr(bar + 1));
        faces = ReadFaces(outlines, metrics);
    } else {
        faces = ReadFaces(TrimmedPath(name), std::string());
    }
    // A file that yields no usable face is not registered, so there is nothing to remove for it
    // later.
    if (faces.empty()) {
        return 0;
    }
    // Stores the name exactly as given, bar and spaces included. RemoveFontResourceW must be
    // passed the same text, though its case may differ.
    Registrations().push_back({name, faces});
    return static_cast<int>(faces.size());
}

BOOL RemoveFontResourceW(const WCHAR* fileName) {
    if (fileName == nullptr) {
        return win32::FALSE;
    }
    std::vector<Registration>& list = Registrations();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (EqualNoCase(it->fileName, fileName)) {
            // Erasing invalidates the iterator, so the function returns at once. Only the first
            // match goes.
            list.erase(it);
            return win32::TRUE;
        }
    }
    return win32::FALSE;
}

// Only the height, the weight and the face name affect the result; the unnamed parameters are
// ignored. Registered fonts are searched before installed ones, so a program's own font wins over
// a system font of the same name.
HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  DWORD, const WCHAR* faceName) {
    FT_Library library = Library();
    if (library == nullptr) {
        return nullptr;
    }
    const std::u16string name = faceName != nullptr ? std::u16string(faceName) : std::u16string();
    const bool bold = weight > 550;
    std::vector<const FaceEntry*> family = RegisteredFamily(name);
    if (family.empty()) {
        family = InstalledFamily(InstalledFamilyFor(name));
    }
    // Reached when the mapped family, such as Liberation Sans, is not installed.
    if (family.empty()) {
        family = InstalledFamily(u"DejaVu Sans");
    }
    const FaceEntry* entry = PickFace(family, bold);
    if (entry == nullptr) {
        return nullptr;
    }
    auto font = std::make_unique<Font>();
    if (FT_New_Face(library, entry->path.c_str(), entry->index, &font->face) != 0) {
        // The destructor closes any face that is not null, so the field is cleared before the font
        // is thrown away.
        font->face = nullptr;
        return nullptr;
    }
    if (!entry->attach.empty()) {
        // The result is not checked: a Type 1 font whose metric file cannot be attached is still
        // used with its outlines alone.
        FT_Attach_File(font->face, entry->attach.c_str());
    }
    font->family = win32::ToUtf8(entry->family);
    font->boldStyle = entry->bold;
    // Bold is drawn artificially only when it was asked for and the picked face is not bold
    // already, so that a real bold face is not thickened twice.
    font->emboldened = bold && !entry->bold;
    SizeFont(*font, height);
    // Until the release below the unique_ptr still owns the font, so an early exit frees it
    // together with its face.
    LiveObjects().insert(font.get());
    return font.release();
}

// Starts with no font and no bitmap selected. Text calls fail until a font is selected.
HDC CreateCompatibleDC(HDC) {
    auto* dc = new DeviceContext();
    LiveObjects().insert(dc);
    return dc;
}

BOOL DeleteDC(HDC dc) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        return win32::FALSE;
    }
    // Fonts and bitmaps still selected are left alone; their owner deletes them with DeleteObject.
    LiveObjects().erase(context);
    delete context;
    return win32::TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
    if (bits != nullptr) {
        *bits = nullptr;
    }
    // Only uncompressed 32-bit bitmaps of at most 16384 pixels a side are made. biHeight may have
    // either sign, and its lower bound also ensures that std::abs below gets a value it can
    // negate.
    if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biBitCount != 32 ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 ||
        info->bmiHeader.biHeight == 0 || info->bmiHeader.biWidth > 16384 ||
        info->bmiHeader.biHeight > 16384 || info->bmiHeader.biHeight < -16384) {
        return nullptr;
    }
    auto* bitmap = new Bitmap();
    bitmap->width = info->bmiHeader.biWidth;
    bitmap->height = std::abs(info->bmiHeader.biHeight);
    // All pixels start as 0. The size is computed in size_t, as is the index when drawing.
    bitmap->pixels.assign(static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height),
                          0);
    LiveObjects().insert(bitmap);
    if (bits != nullptr) {
        *bits = bitmap->pixels.data();
    }
    return bitmap;
}

// The kind of the object decides which slot it goes into. The return value is what was in that
// slot before, so it is null for the first selection as well as for a bad handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        return nullptr;
    }
    if (Font* font = As<Font>(object, OBJECT_FONT)) {
        Font* previous = context->font;
        context->font = font;
        return previous;
    }
    if (Bitmap* bitmap = As<Bitmap>(object, OBJECT_BITMAP)) {
        Bitmap* previous = context->bitmap;
        context->bitmap = bitmap;
        return previous;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    // Device contexts are refused here and must go through DeleteDC.
    if (object == nullptr || LiveObjects().count(object) == 0 || object->kind == OBJECT_DC) {
        return win32::FALSE;
    }
    // An object may be selected into several contexts. Each must drop it before it is freed, or a
    // later text call would use freed memory.
    for (GdiObject* live : LiveObjects()) {
        if (live->kind == OBJECT_DC) {
            auto* context = static_cast<DeviceContext*>(live);
            if (context->font == object) {
                context->font = nullptr;
            }
            if (context->bitmap == object) {
                context->bitmap = nullptr;
            }
        }
    }
    LiveObjects().erase(object);
    delete object;
    return win32::TRUE;
}

int SetMapMode(HDC dc, int mode) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        // 0 is not a mapping mode, so it can stand for a bad handle.
        return 0;
    }
    const int previous = context->mapMode;
    context->mapMode = mode;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = context->textColour;
    context->textColour = colour;
    return previous;
}

// This colour fills opaque cells and is also what glyph edges are blended with, even when the text
// is not opaque.
COLORREF SetBkColor(HDC dc, COLORREF colour) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = context->backColour;
    context->backColour = colour;
    return previous;
}

UINT SetTextAlign(HDC dc, UINT align) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr) {
        // 0 cannot signal failure here, since TA_LEFT | TA_TOP is itself 0.
        return GDI_ERROR;
    }
    const UINT previous = context->align;
    context->align = align;
    return previous;
}

BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    if (context == nullptr || context->font == nullptr || size == nullptr || count < 0 ||
        (text == nullptr && count > 0)) {
        return win32::FALSE;
    }
    LONG width = 0;
    for (int i = 0; i < count; ++i) {
        // Adds the same rounded advances that ExtTextOutW moves its pen by, so the measured width
        // matches the drawn one. Three advances of 7.52 pixels count as 3 * 8 = 24.
        width += context->font->Advance(text[i]);
    }
    size->cx = width;
    // The height is that of the font's cell and does not depend on the text, even when it is
    // empty.
    size->cy = context->font->ascent + context->font->descent;
    return win32::TRUE;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const WCHAR* text, UINT count,
                 const int* dx) {
    DeviceContext* context = As<DeviceContext>(dc, OBJECT_DC);
    // A clipping rectangle or explicit spacing is not supported and makes the call fail before
    // anything is drawn. A missing bitmap is no failure: the call succeeds without drawing.
    if (context == nullptr || context->font == nullptr || rect != nullptr || dx != nullptr ||
        (text == nullptr && count > 0)) {
        return win32::FALSE;
    }
    Font& font = *context->font;
    Bitmap* bitmap = context->bitmap;
    const int cellHeight = font.ascent + font.descent;
    auto channel = [](COLORREF colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); };
    // Mixes towards the context's back colour, not the pixel already in the bitmap. Coverage 0
    // gives exactly the back colour, which the opaque fill relies on. Red text, COLORREF 0x0000FF,
    // at coverage 255 on black becomes pixel 0x00FF0000.
    auto blend = [&](int coverage) {
        std::uint32_t pixel = 0;
        // COLORREF holds red low; the bitmap holds blue low.
        const int shifts[3] = {16, 8, 0};
        for (int c = 0; c < 3; ++c) {
            const int back = channel(context->backColour, shifts[c]);
            const int fore = channel(context->textColour, shifts[c]);
            const int value = back + ((fore - back) * coverage + 127) / 255;
            pixel |= static_cast<std::uint32_t>(value) << (8 * c);
        }
        return pixel;
    };
    // Does its own clipping, so the cell fill may run past any edge of the bitmap.
    auto put = [&](int px, int py, std::uint32_t value) {
        if (bitmap != nullptr && px >= 0 && py >= 0 && px < bitmap->width && py < bitmap->height) {
            bitmap->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(bitmap->width) +
                           static_cast<std::size_t>(px)] = value;
        }
    };
    // Checks neither the bitmap nor the position; the glyph loop tests both before it calls this.
    auto get = [&](int px, int py) -> std::uint32_t {
        return bitmap->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(bitmap->width) +
                              static_cast<std::size_t>(px)];
    };
    int penX = x;
    for (UINT i = 0; i < count; ++i) {
        // Has to come before the rendering load below, because measuring overwrites the glyph
        // slot.
        const int advance = font.Advance(text[i]);
        if ((options & ETO_OPAQUE) != 0) {
            for (int py = y; py < y + cellHeight; ++py) {
                for (int px = penX; px < penX + advance; ++px) {
                    put(px, py, blend(0));
                }
            }
        }
        if (bitmap != nullptr && font.LoadGlyph(text[i], true)) {
            const FT_GlyphSlot slot = font.face->glyph;
            const FT_Bitmap& glyph = slot->bitmap;
            const int left = penX + slot->bitmap_left;
            // bitmap_top counts up from the baseline, which lies `ascent` below the top of the
            // cell. With y 10, ascent 13 and bitmap_top 10, the first row lands at 13.
            const int top = y + font.ascent - slot->bitmap_top;
            for (unsigned row = 0; row < glyph.rows; ++row) {
                // Rows are `pitch` bytes apart, which can differ from the width. The signed cast
                // keeps the offset right for a negative pitch.
                const unsigned char* source = glyph.buffer + static_cast<std::ptrdiff_t>(row) * glyph.pitch;
                for (unsigned column = 0; column < glyph.width; ++column) {
                    const int coverage = source[column];
                    const int px = left + static_cast<int>(column);
                    const int py = top + static_cast<int>(row);
                    if (coverage == 0 || px < 0 || py < 0 || px >= bitmap->width || py >= bitmap->height) {
                        continue;
                    }
                    // Overlapping glyph parts keep the stronger coverage.
                    const std::uint32_t value = blend(coverage);
                    // A glyph can reach into a cell drawn earlier. How far blue is from the back
                    // colour stands for coverage: with white on black, an old blue of 200 is kept
                    // over a new one of 90.
                    const std::uint32_t old = get(px, py);
                    const int backBlue = channel(context->backColour, 16);
                    const int oldDistance = std::abs(static_cast<int>(old & 0xFF) - backBlue);
                    const int newDistance = std::abs(static_cast<int>(value & 0xFF) - backBlue);
                    if ((options & ETO_OPAQUE) == 0 || newDistance >= oldDistance) {
                        put(px, py, value);
                    }
                }
            }
        }
        penX += advance;
    }
    return win32::TRUE;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    // 64 bits hold the product of any two ints, so only the final quotient can be out of range.
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t half = (c > 0 ? c : -static_cast<std::int64_t>(c)) / 2;
    // Rounds half away from zero.
    const bool negative = (product < 0) != (c < 0);
    // Works on magnitudes and restores the sign afterwards, so both signs round alike: 5 * 1 / 2
    // gives (5 + 1) / 2 = 3, and -5 * 1 / 2 gives -3.
    const std::int64_t magnitude = (product < 0 ? -product : product) + half;
    std::int64_t result = magnitude / (c < 0 ? -static_cast<std::int64_t>(c) : c);
    if (negative) {
        result = -result;
    }
    // -1 reports overflow as well as division by zero, and it can also be a true result.
    if (result > INT32_MAX || result < INT32_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}

// Names the face really chosen, so a font asked for as Arial may report Liberation Sans. The
// pointer belongs to the font and is valid until DeleteObject frees it.
const char* FontFamilyName(HFONT font) {
    Font* f = As<Font>(font, OBJECT_FONT);
    return f != nullptr ? f->family.c_str() : "";
}

bool FontIsSynthesisedBold(HFONT font) {
    Font* f = As<Font>(font, OBJECT_FONT);
    return f != nullptr && f->emboldened;
}

// Tells whether the chosen face is itself bold, whatever weight was asked for. It is never true
// together with FontIsSynthesisedBold.
bool FontIsBoldStyle(HFONT font) {
    Font* f = As<Font>(font, OBJECT_FONT);
    return f != nullptr && f->boldStyle;
}

} // namespace gdi
