// Fonts found by face name, registered copies, extents and the coverage drawn into a bitmap section.

#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace gdi;

// Checks font lookup by face name, font registration, text measuring, drawing into a bitmap
// section, and MulDiv. The lookup tests make a short-lived font by name and compare its family, so
// each check sees the font table as it stands at that moment. The expected names rely on the
// Liberation and DejaVu fonts being installed. The text tests share a canvas that joins a memory
// context, a 64 by 64 bitmap and a 20-pixel font, and they read the pixels straight from the
// bitmap's memory. The registration table is process-wide, so the registration test removes what
// it adds.
HFONT MakeFont(const char16_t* face, int size, bool bold) {
    // The minus sign asks for a character height rather than a cell height; MulDiv(20, 72, 72) is
    // 20, so size 20 becomes -20.
    return CreateFontW(-MulDiv(size, 72, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, face);
}

std::string Family(const char16_t* face, bool bold = false) {
    HFONT font = MakeFont(face, 20, bold);
    // Copied into a string before the font is deleted, so the result does not depend on the font's
    // lifetime.
    std::string family = FontFamilyName(font);
    DeleteObject(font);
    return family;
}

// A copy of an installed font file in a folder of its own, removed afterwards.
class FontCopy {
public:
    explicit FontCopy(const char* installed) {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/kx-gdi-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/Copy.TTF";
        std::filesystem::copy_file(installed, path);
    }
    ~FontCopy() { std::filesystem::remove_all(folder); }
    // Widens byte by byte, which is enough because the path is plain ASCII.
    std::u16string EnginePath() const { return std::u16string(path.begin(), path.end()); }

    std::string folder;
    std::string path;
};

TEST(GdiFonts, FaceNamesMapOntoTheInstalledFaces) {
    EXPECT_EQ(Family(u"Arial"), "Liberation Sans");
    EXPECT_EQ(Family(u"aRIAL"), "Liberation Sans");
    EXPECT_EQ(Family(u"Times New Roman"), "Liberation Serif");
    EXPECT_EQ(Family(u"No Such Face"), "DejaVu Sans");
    EXPECT_EQ(Family(u""), "DejaVu Sans");
    HFONT bold = MakeFont(u"Arial", 20, true);
    EXPECT_TRUE(FontIsBoldStyle(bold));
    EXPECT_FALSE(FontIsSynthesisedBold(bold));
    DeleteObject(bold);
}

TEST(GdiFonts, RegisteredCopyIsFoundByFamilyUntilRemoved) {
    FontCopy copy("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    // The fallback face here proves that the match after registration comes from the copy and not
    // from an installed face.
    EXPECT_EQ(Family(u"DejaVu Sans Mono"), "DejaVu Sans");
    EXPECT_EQ(AddFontResourceW(copy.EnginePath().c_str()), 1);
    EXPECT_EQ(Family(u"dejavu sans MONO"), "DejaVu Sans Mono");
    // The copy has no bold style: bold is emboldened.
    HFONT bold = MakeFont(u"DejaVu Sans Mono", 20, true);
    EXPECT_TRUE(FontIsSynthesisedBold(bold));
    EXPECT_EQ(RemoveFontResourceW(copy.EnginePath().c_str()), win32::TRUE);
    // There was one registration, so a second removal finds nothing left.
    EXPECT_EQ(RemoveFontResourceW(copy.EnginePath().c_str()), win32::FALSE);
    EXPECT_EQ(Family(u"DejaVu Sans Mono"), "DejaVu Sans");
    // A font made before the removal keeps its face.
    EXPECT_STREQ(FontFamilyName(bold), "DejaVu Sans Mono");
    DeleteObject(bold);

    EXPECT_EQ(AddFontResourceW(u"/tmp/kx-no-such-font.TTF"), 0);
    // The two-part form with one file on both sides counts as one face, and it is removed by the
    // same joined name.
    EXPECT_EQ(AddFontResourceW((copy.EnginePath() + u"|" + copy.EnginePath()).c_str()), 1);
    EXPECT_EQ(RemoveFontResourceW((copy.EnginePath() + u"|" + copy.EnginePath()).c_str()), win32::TRUE);
}

struct Canvas {
    Canvas() {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 64;
        // A negative height puts row 0 at the top, which At relies on.
        info.bmiHeader.biHeight = -64;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        SelectObject(dc, bitmap);
        SetMapMode(dc, MM_TEXT);
        font = MakeFont(u"Arial", 20, false);
        SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
        SetTextAlign(dc, TA_LEFT | TA_TOP);
    }
    ~Canvas() {
        // Both objects are still selected here; DeleteObject deselects them, so the context can go
        // last.
        DeleteObject(font);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    SIZE Extent(const char16_t* text, int count) {
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32W(dc, text, count, &size));
        return size;
    }
    // Rows are 64 pixels with no padding: (10, 8) is element 8 * 64 + 10 = 522.
    std::uint32_t At(int x, int y) const { return bits[y * 64 + x]; }

    HDC dc;
    HBITMAP bitmap;
    HFONT font;
    std::uint32_t* bits = nullptr;
};

TEST(GdiText, ExtentsGiveAdvanceAndFontHeight) {
    Canvas canvas;
    const SIZE m = canvas.Extent(u"M", 1);
    const SIZE i = canvas.Extent(u"i", 1);
    EXPECT_GT(m.cx, i.cx);
    EXPECT_GT(i.cx, 0);
    EXPECT_EQ(m.cy, i.cy);
    // The cell is at least as tall as the 20-pixel characters, with a little room for leading.
    EXPECT_GE(m.cy, 20);
    EXPECT_LE(m.cy, 26);
    // Advances simply add up, with no kerning between the two letters.
    EXPECT_EQ(canvas.Extent(u"Mi", 2).cx, m.cx + i.cx);
    EXPECT_EQ(canvas.Extent(u"", 0).cx, 0);
}

TEST(GdiText, CoverageIsDrawnInsideTheOpaqueCell) {
    Canvas canvas;
    ASSERT_NE(canvas.bits, nullptr);
    // A grey background shows where the opaque cell goes.
    for (int p = 0; p < 64 * 64; ++p) {
        canvas.bits[p] = 0x00404040u;
    }
    const SIZE cell = canvas.Extent(u"I", 1);
    ASSERT_TRUE(ExtTextOutW(canvas.dc, 10, 8, ETO_OPAQUE, nullptr, u"I", 1, nullptr));
    int covered = 0;
    int grey = 0;
    for (int y = 8; y < 8 + cell.cy; ++y) {
        for (int x = 10; x < 10 + cell.cx; ++x) {
            const std::uint32_t pixel = canvas.At(x, y);
            const std::uint32_t blue = pixel & 0xFF;
            // White text on black blends to equal channels at any coverage.
            EXPECT_EQ((pixel >> 8) & 0xFF, blue);
            EXPECT_EQ((pixel >> 16) & 0xFF, blue);
            covered += blue == 0xFF ? 1 : 0;
            grey += blue == 0x40 ? 1 : 0;
        }
    }
    EXPECT_GT(covered, 10); // the stem of the I
    EXPECT_EQ(grey, 0);     // the cell is filled with black first
    // These probes lie just left of, right of and below the cell, whose right and bottom edges are
    // exclusive.
    EXPECT_EQ(canvas.At(9, 8), 0x00404040u);
    EXPECT_EQ(canvas.At(10 + cell.cx, 8), 0x00404040u);
    EXPECT_EQ(canvas.At(10, 8 + cell.cy), 0x00404040u);
    // Drawing past the bitmap's edge is clipped.
    EXPECT_TRUE(ExtTextOutW(canvas.dc, 60, 60, ETO_OPAQUE, nullptr, u"W", 1, nullptr));
}

TEST(GdiText, MulDivRounds) {
    EXPECT_EQ(MulDiv(20, 72, 72), 20);
    // 3.5 becomes 4 and -3.5 becomes -4: halves round away from zero.
    EXPECT_EQ(MulDiv(7, 1, 2), 4);
    EXPECT_EQ(MulDiv(-7, 1, 2), -4);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(0x7FFFFFFF, 4, 1), -1);
}

} // namespace
