// Drawing on memory DCs: edges, pens, text backgrounds, clip, saved states, mapping and fonts.

#include "platform/mfc/Gdi.h"

#include "platform/mfc/Testing.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace mfc;

// RGB leaves the top byte zero and puts red in the lowest, so GDI_RED is 0x0000FF. That is why
// many checks mask GetPixel with 0xFFFFFF before comparing.
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF BLACK = RGB(0, 0, 0);
constexpr COLORREF OLIVE = RGB(200, 200, 0);
constexpr COLORREF GDI_RED = RGB(255, 0, 0);

// A 200 x 200 memory DC filled white.
struct Canvas {
    CDC dc;
    CBitmap bitmap;
    Canvas() {
        dc.CreateCompatibleDC(nullptr);
        bitmap.CreateBitmap(200, 200, 1, 32, nullptr);
        // The fill below lands on whatever surface is selected, so the bitmap has to go in first.
        // It was created without initial bits, and the fill gives the white probes a known start.
        dc.SelectObject(&bitmap);
        const RECT all{0, 0, 200, 200};
        dc.FillSolidRect(&all, WHITE);
    }
};

struct Probe {
    int x;
    int y;
    COLORREF colour;
};

// One row of the drawing table. The callback gets a fresh canvas that outlives it, so any pen or
// brush local to the callback must be selected out before it returns. A changed mapping may stay,
// because the loop resets it.
struct Case {
    const char* name;
    std::function<void(CDC&)> draw;
    std::vector<Probe> probes;
};

// A positive height asks for that cell height, a negative one for that character height without
// the internal leading.
LOGFONT ArialBold(LONG height) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWeight = FW_BOLD;
    f.lfQuality = PROOF_QUALITY;
    f.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const char16_t face[] = u"Arial";
    // Six units are the five letters and the terminating zero, which the tests rely on when they
    // read the name back as a string.
    std::copy(face, face + 6, f.lfFaceName);
    return f;
}

TEST(Gdi, DrawingTable) {
    const std::vector<Case> cases = {
        {"rectangle outline and fill",
         [](CDC& dc) {
             CPen pen(PS_SOLID, 1, BLACK);
             CBrush brush(OLIVE);
             CPen* oldPen = dc.SelectObject(&pen);
             CBrush* oldBrush = dc.SelectObject(&brush);
             // Right and bottom are exclusive: the outline runs over columns 10 to 49 and rows 10
             // to 29, which leaves 11, 11 to 48, 28 for the brush.
             dc.Rectangle(10, 10, 50, 30);
             // Both old objects go back before the local pen and brush are destroyed at the end of
             // the callback.
             dc.SelectObject(oldPen);
             dc.SelectObject(oldBrush);
         },
         {{10, 10, BLACK},
          {49, 10, BLACK},
          {10, 29, BLACK},
          {49, 29, BLACK},
          {30, 20, OLIVE},
          {11, 11, OLIVE},
          {48, 28, OLIVE},
          {50, 30, WHITE},
          {50, 20, WHITE},
          {30, 30, WHITE},
          {9, 9, WHITE}}},
        {"fill rect excludes right and bottom",
         [](CDC& dc) {
             CBrush brush(GDI_RED);
             const RECT r{20, 20, 40, 30};
             dc.FillRect(&r, &brush);
         },
         {{20, 20, GDI_RED}, {39, 29, GDI_RED}, {40, 29, WHITE}, {39, 30, WHITE}, {19, 20, WHITE}}},
        {"line excludes its end point",
         [](CDC& dc) {
             // No pen is selected, so the DC's default black one draws. The row covers x 10 to 59
             // and the column y 10 to 39; the pixel at the LineTo point stays white.
             dc.MoveTo(10, 100);
             dc.LineTo(60, 100);
             dc.MoveTo(100, 10);
             dc.LineTo(100, 40);
         },
         {{10, 100, BLACK},
          {59, 100, BLACK},
          {60, 100, WHITE},
          {30, 101, WHITE},
          {100, 10, BLACK},
          {100, 39, BLACK},
          {100, 40, WHITE}}},
        {"null pen and null brush draw nothing",
         [](CDC& dc) {
             dc.SelectStockObject(NULL_PEN);
             dc.SelectStockObject(NULL_BRUSH);
             dc.Rectangle(10, 10, 50, 30);
             // The line starts at the DC's initial position, 0, 0, and would pass through 10, 10
             // and 20, 20 if the null pen left a mark. The probe at 30, 20 is off that line and
             // watches the brush.
             dc.LineTo(50, 50);
         },
         {{10, 10, WHITE}, {30, 20, WHITE}, {20, 20, WHITE}}},
        {"intersect clip rect cuts drawing",
         [](CDC& dc) {
             CBrush brush(GDI_RED);
             dc.IntersectClipRect(30, 30, 60, 60);
             const RECT r{0, 0, 100, 100};
             dc.FillRect(&r, &brush);
         },
         {{30, 30, GDI_RED}, {59, 59, GDI_RED}, {29, 30, WHITE}, {60, 59, WHITE}, {10, 10, WHITE}}},
        {"restore brings back brush and clip",
         [](CDC& dc) {
             CBrush olive(OLIVE);
             CBrush red(GDI_RED);
             dc.SelectObject(&olive);
             const int level = dc.SaveDC();
             dc.SelectObject(&red);
             dc.IntersectClipRect(0, 0, 20, 20);
             // Without the restore the rectangle below would lie outside the 20 x 20 clip, and its
             // brush would be red rather than olive.
             dc.RestoreDC(level);
             // With no outline the corner pixel 50, 50 is brush too, so the probe there expects
             // olive instead of black.
             dc.SelectStockObject(NULL_PEN);
             dc.Rectangle(50, 50, 100, 100);
             dc.SelectStockObject(WHITE_BRUSH);
         },
         {{70, 70, OLIVE}, {50, 50, OLIVE}}},
        {"anisotropic 100 over 80",
         [](CDC& dc) {
             // The mode comes before the extents, since MM_TEXT ignores them. A logical 100 then
             // maps to 100 * 80 / 100 = 80, and as that edge is exclusive the last outlined pixel
             // is 79.
             dc.SetMapMode(MM_ANISOTROPIC);
             dc.SetWindowExt(100, 100);
             dc.SetViewportExt(80, 80);
             CBrush brush(OLIVE);
             dc.SelectObject(&brush);
             dc.Rectangle(0, 0, 100, 100);
             dc.SelectStockObject(WHITE_BRUSH);
         },
         {{0, 0, BLACK},
          {79, 79, BLACK},
          {79, 40, BLACK},
          {40, 40, OLIVE},
          {80, 80, WHITE},
          {80, 40, WHITE},
          {90, 90, WHITE}}},
        {"scrolled viewport origin",
         [](CDC& dc) {
             // Device is logical minus 400, so the rectangle from 500 to 510 fills pixels 100 to
             // 109.
             dc.SetViewportOrg(-400, -400);
             CBrush brush(GDI_RED);
             const RECT r{500, 500, 510, 510};
             dc.FillRect(&r, &brush);
         },
         {{100, 100, GDI_RED}, {109, 109, GDI_RED}, {110, 110, WHITE}, {99, 99, WHITE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        c.draw(canvas.dc);
        // Probes are device pixels.
        canvas.dc.SetMapMode(MM_TEXT);
        // GetPixel takes logical coordinates. Under the 100 to 80 mapping a probe at 79 would
        // otherwise read a pixel near 63.
        canvas.dc.SetViewportOrg(0, 0);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(canvas.dc.GetPixel(p.x, p.y) & 0xFFFFFF, p.colour) << "at " << p.x << ", " << p.y;
        }
    }
}

// Counts the red rows around the line instead of naming them, so the test fixes the pen's
// thickness but not which side of the line the extra row falls on.
TEST(Gdi, WidePenCoversTwoRows) {
    Canvas canvas;
    CPen pen(PS_SOLID, 2, GDI_RED);
    canvas.dc.SelectObject(&pen);
    canvas.dc.MoveTo(20, 100);
    canvas.dc.LineTo(80, 100);
    // The pen is declared after the canvas and so is destroyed before it; the stock pen takes its
    // place in the DC first.
    canvas.dc.SelectStockObject(BLACK_PEN);
    int rows = 0;
    for (int y = 95; y <= 105; ++y) {
        rows += canvas.dc.GetPixel(50, y) == GDI_RED ? 1 : 0;
    }
    EXPECT_EQ(rows, 2);
    // The pen scales with the mapping: 2 units at 200 % are 4 pixels.
    Canvas scaled;
    scaled.dc.SetMapMode(MM_ANISOTROPIC);
    scaled.dc.SetWindowExt(100, 100);
    scaled.dc.SetViewportExt(200, 200);
    scaled.dc.SelectObject(&pen);
    // Doubled, this is device row 100 from x 20 to 80, so column 50 crosses the middle of the line
    // and rows 90 to 110 leave room on both sides.
    scaled.dc.MoveTo(10, 50);
    scaled.dc.LineTo(40, 50);
    scaled.dc.SelectStockObject(BLACK_PEN);
    scaled.dc.SetMapMode(MM_TEXT);
    rows = 0;
    for (int y = 90; y <= 110; ++y) {
        rows += scaled.dc.GetPixel(50, y) == GDI_RED ? 1 : 0;
    }
    EXPECT_EQ(rows, 4);
}

// A line from far off the surface to far off the other side is cut to the surface's neighbourhood first:
// it draws the row it crosses and takes no longer than a short one.
TEST(Gdi, LineFromFarOffTheSurfaceCrossesIt) {
    Canvas canvas;
    CPen pen(PS_SOLID, 1, GDI_RED);
    canvas.dc.SelectObject(&pen);
    canvas.dc.MoveTo(-(1 << 27), 120);
    canvas.dc.LineTo(1 << 27, 120);
    // This line ends at -(1 << 26), still far above the surface. Cutting it must leave nothing
    // behind, which the white probe at 50, 0 checks.
    canvas.dc.MoveTo(50, -(1 << 27));
    canvas.dc.LineTo(50, -(1 << 26));
    canvas.dc.SelectStockObject(BLACK_PEN);
    for (int x : {0, 1, 100, 198, 199}) {
        EXPECT_EQ(canvas.dc.GetPixel(x, 120) & 0xFFFFFF, GDI_RED) << "at " << x;
        EXPECT_EQ(canvas.dc.GetPixel(x, 119) & 0xFFFFFF, WHITE) << "at " << x;
    }
    EXPECT_EQ(canvas.dc.GetPixel(50, 0) & 0xFFFFFF, WHITE);
}

// Rectangles with edges near the 32-bit limits, one mapped past them by the window origin: the parts on
// the surface are drawn as for any rectangle, in a pen of one and of three pixels.
TEST(Gdi, RectangleNearTheIntegerLimits) {
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    struct Edges {
        int left, top, right, bottom;
        // Window origin in x, subtracted from logical x. With -100 the left edge HIGH - 50 becomes
        // HIGH + 50, and with 100 the edge LOW becomes LOW - 100, both outside the range of int.
        int originX;
        std::vector<Probe> probes; // those away from the edges' inner pixels hold for either pen
    };
    // The third case gives its corners in reverse order and still has to cover the whole surface
    // with the brush. The white probes keep two pixels from an edge where the outline is visible:
    // a three-pixel pen centred on column 99 reaches 100, so 101 stays white.
    const Edges cases[] = {
        {LOW,
         20,
         100,
         80,
         0,
         {{0, 20, GDI_RED},
          {99, 50, GDI_RED},
          {50, 79, GDI_RED},
          {50, 50, OLIVE},
          {0, 50, OLIVE},
          {101, 50, WHITE},
          {50, 18, WHITE}}},
        {150,
         LOW,
         HIGH,
         HIGH,
         0,
         {{150, 0, GDI_RED}, {150, 199, GDI_RED}, {160, 100, OLIVE}, {199, 199, OLIVE}, {148, 100, WHITE}}},
        {HIGH, HIGH, LOW, LOW + 1, 0, {{0, 0, OLIVE}, {100, 100, OLIVE}, {199, 199, OLIVE}}},
        {HIGH - 50, 0, HIGH, 10, -100, {{0, 0, WHITE}, {199, 5, WHITE}}},
        {LOW, LOW, LOW + 10, LOW + 10, 100, {{0, 0, WHITE}, {100, 100, WHITE}}},
    };
    for (int width : {1, 3}) {
        for (const Edges& c : cases) {
            SCOPED_TRACE(testing::Message() << width << " px, " << c.left << " " << c.top);
            Canvas canvas;
            CPen pen(PS_SOLID, width, GDI_RED);
            CBrush brush(OLIVE);
            canvas.dc.SelectObject(&pen);
            canvas.dc.SelectObject(&brush);
            canvas.dc.SetWindowOrg(c.originX, 0);
            // Success is expected even when no part of the rectangle reaches the surface, as in
            // the last two cases.
            EXPECT_TRUE(canvas.dc.Rectangle(c.left, c.top, c.right, c.bottom));
            // The origin goes back to zero so that the probes below read device pixels.
            canvas.dc.SetWindowOrg(0, 0);
            canvas.dc.SelectStockObject(BLACK_PEN);
            canvas.dc.SelectStockObject(WHITE_BRUSH);
            for (const Probe& p : c.probes) {
                EXPECT_EQ(canvas.dc.GetPixel(p.x, p.y) & 0xFFFFFF, p.colour) << p.x << ", " << p.y;
            }
        }
    }
}

TEST(Gdi, TextBackgroundsAndColour) {
    CFont font;
    const LOGFONT lf = ArialBold(16);
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    for (int mode : {OPAQUE, TRANSPARENT}) {
        SCOPED_TRACE(mode);
        Canvas canvas;
        CBrush olive(OLIVE);
        const RECT r{0, 0, 200, 40};
        // The olive band differs from the white background colour, so a white pixel inside the
        // text cell can only come from the opaque background.
        canvas.dc.FillRect(&r, &olive);
        canvas.dc.SelectObject(&font);
        canvas.dc.SetBkMode(mode);
        canvas.dc.SetBkColor(WHITE);
        canvas.dc.SetTextColor(GDI_RED);
        canvas.dc.TextOut(10, 10, CString(u"MMMM"));
        const CSize extent = canvas.dc.GetTextExtent(CString(u"MMMM"));
        EXPECT_GT(extent.cx, 20);
        // The font was asked for with a positive height, so the extent is the full cell of 16
        // rows, the same rows 10 to 25 that the loop below scans.
        EXPECT_EQ(extent.cy, 16);
        int red = 0;
        int white = 0;
        for (int y = 10; y < 26; ++y) {
            for (int x = 10; x < 10 + extent.cx; ++x) {
                const COLORREF c = canvas.dc.GetPixel(x, y);
                // Exact matches only: a pixel blended at a glyph's edge counts neither as red nor
                // as white.
                red += c == GDI_RED ? 1 : 0;
                white += c == WHITE ? 1 : 0;
            }
        }
        EXPECT_GT(red, 20);
        // The cell's corner above the glyphs shows the background in opaque mode only.
        EXPECT_EQ(canvas.dc.GetPixel(10, 10), mode == OPAQUE ? WHITE : OLIVE);
        EXPECT_EQ(white > 0, mode == OPAQUE);
        // Nothing above or left of the reference point.
        EXPECT_EQ(canvas.dc.GetPixel(9, 9), OLIVE);
        canvas.dc.SelectStockObject(SYSTEM_FONT);
    }
}

TEST(Gdi, TextIsClipped) {
    Canvas canvas;
    canvas.dc.SetTextColor(GDI_RED);
    canvas.dc.SetBkMode(TRANSPARENT);
    canvas.dc.SaveDC();
    // The text starts at x 10 and the clip ends before 14, so at most four columns of the first
    // letter may appear.
    canvas.dc.IntersectClipRect(0, 0, 14, 200);
    canvas.dc.TextOut(10, 10, CString(u"WWWWWWWW"));
    // -1 undoes the latest SaveDC. The clip is lifted before the pixels to its right are read,
    // while what was drawn stays.
    canvas.dc.RestoreDC(-1);
    for (int y = 0; y < 40; ++y) {
        for (int x = 14; x < 200; ++x) {
            ASSERT_EQ(canvas.dc.GetPixel(x, y), WHITE) << x << ", " << y;
        }
    }
}

TEST(Gdi, FontHeightsAndSharing) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    struct Row {
        LONG height;
        LONG tmHeight;
    };
    for (const Row& row : {Row{16, 16}, Row{-16, 17}, Row{14, 14}}) {
        SCOPED_TRACE(row.height);
        CFont font;
        const LOGFONT lf = ArialBold(row.height);
        font.CreateFontIndirect(&lf);
        CFont* old = dc.SelectObject(&font);
        TEXTMETRIC tm{};
        ASSERT_TRUE(dc.GetTextMetrics(&tm));
        // A positive height is the cell height and can be compared exactly. For -16 the internal
        // leading comes on top and depends on the font, so only a lower bound is checked.
        if (row.height > 0) {
            EXPECT_EQ(tm.tmHeight, row.tmHeight);
        } else {
            EXPECT_GT(tm.tmHeight, 16);
        }
        EXPECT_EQ(tm.tmWeight, FW_BOLD);
        LOGFONT back;
        ASSERT_NE(font.GetLogFont(&back), 0);
        // The font gives back the height it was asked for, sign included, not the one worked out
        // for the device.
        EXPECT_EQ(back.lfHeight, row.height);
        EXPECT_EQ(std::u16string(back.lfFaceName), u"Arial");
        dc.SelectObject(old);
    }
    // Metrics follow the mapping: the 16-high font at 50 % is still 16 logical units.
    CFont font;
    const LOGFONT lf = ArialBold(16);
    font.CreateFontIndirect(&lf);
    dc.SelectObject(&font);
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(100, 100);
    dc.SetViewportExt(50, 50);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    // At 50 % the font is about 8 pixels high and one pixel is 2 logical units, so rounding by a
    // single pixel already moves the result by 2.
    EXPECT_NEAR(tm.tmHeight, 16, 2);
    dc.SetMapMode(MM_TEXT);
    dc.SelectStockObject(SYSTEM_FONT);

    // Other fonts may be alive, such as the 16-high one above, so the checks compare with this
    // count. Height 15 is new in this test, so the first of the thousand adds one Qt font and the
    // rest must share it.
    const int before = scripted::LiveQtFonts();
    std::vector<std::unique_ptr<CFont>> fonts;
    const LOGFONT same = ArialBold(15);
    for (int i = 0; i < 1000; ++i) {
        fonts.push_back(std::make_unique<CFont>());
        fonts.back()->CreateFontIndirect(&same);
    }
    EXPECT_EQ(scripted::LiveQtFonts(), before + 1);
    // The shared Qt font has to go with the last CFont that uses it.
    fonts.clear();
    EXPECT_EQ(scripted::LiveQtFonts(), before);
}

TEST(Gdi, EqualBrushesAndFontsShareOneHandleThatOutlivesEach) {
    auto first = std::make_unique<CBrush>(OLIVE);
    CBrush same(OLIVE);
    CBrush other(GDI_RED);
    EXPECT_EQ(first->GetSafeHandle(), same.GetSafeHandle());
    EXPECT_NE(first->GetSafeHandle(), other.GetSafeHandle());
    // Drops the brush that was created first. The equal one must still paint with the shared
    // handle, and a third one made afterwards must get that same handle.
    first.reset();
    // Declared after the brush, the canvas is destroyed first, so the brush can stay selected to
    // the end.
    Canvas canvas;
    canvas.dc.SelectObject(&same);
    canvas.dc.Rectangle(10, 10, 50, 50);
    EXPECT_EQ(canvas.dc.GetPixel(30, 30), OLIVE);
    CBrush again(OLIVE);
    EXPECT_EQ(again.GetSafeHandle(), same.GetSafeHandle());

    auto font = std::make_unique<CFont>();
    const LOGFONT lf = ArialBold(16);
    const LOGFONT taller = ArialBold(20);
    font->CreateFontIndirect(&lf);
    CFont between;
    between.CreateFontIndirect(&taller);
    CFont equal;
    equal.CreateFontIndirect(&lf);
    EXPECT_NE(font->GetSafeHandle(), between.GetSafeHandle());
    CFont next;
    next.CreateFontIndirect(&lf);
    EXPECT_EQ(equal.GetSafeHandle(), next.GetSafeHandle());
    // The font created first goes away, and an equal one must still report its full description.
    font.reset();
    LOGFONT back;
    ASSERT_NE(next.GetLogFont(&back), 0);
    EXPECT_EQ(back.lfHeight, 16);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"Arial");
}

TEST(Gdi, SelectAnswersThePreviousAndMapsPoints) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CPen a(PS_SOLID, 1, GDI_RED);
    CPen b(PS_SOLID, 1, BLACK);
    // A new DC already holds a pen, so even the first selection has a previous object to return.
    CPen* stock = dc.SelectObject(&a);
    EXPECT_NE(stock, nullptr);
    // The answer is the very CPen object selected before, so callers can hand the pointer back to
    // restore it.
    EXPECT_EQ(dc.SelectObject(&b), &a);
    EXPECT_EQ(dc.SelectObject(stock), &b);
    EXPECT_EQ(dc.SelectStockObject(NULL_BRUSH), dc.SelectStockObject(WHITE_BRUSH));

    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(100, 100);
    dc.SetViewportExt(80, 80);
    dc.SetViewportOrg(-40, -20);
    POINT p{500, 500};
    // Scale first, then origin: 500 * 80 / 100 = 400, minus 40 gives x 360 and minus 20 gives y
    // 380. DPtoLP runs the same steps backwards, (360 + 40) * 100 / 80 = 500.
    dc.LPtoDP(&p);
    EXPECT_EQ(p.x, 360);
    EXPECT_EQ(p.y, 380);
    dc.DPtoLP(&p);
    EXPECT_EQ(p.x, 500);
    EXPECT_EQ(p.y, 500);
    // MM_TEXT ignores extents.
    dc.SetMapMode(MM_TEXT);
    dc.SetWindowExt(100, 100);
    EXPECT_EQ(dc.GetWindowExt().cx, 1);
}

TEST(Gdi, BitmapBitsAndBlit) {
    Canvas source;
    CBrush red(GDI_RED);
    const RECT r{0, 0, 10, 10};
    source.dc.FillRect(&r, &red);
    Canvas target;
    // Source pixels 5 to 9 are red and land on 50 to 54; from 55 on the copy brings the source's
    // white.
    ASSERT_TRUE(target.dc.BitBlt(50, 50, 20, 20, &source.dc, 5, 5, SRCCOPY));
    EXPECT_EQ(target.dc.GetPixel(50, 50), GDI_RED);
    EXPECT_EQ(target.dc.GetPixel(54, 54), GDI_RED);
    EXPECT_EQ(target.dc.GetPixel(55, 55), WHITE);
    std::vector<std::uint32_t> bits(200 * 200);
    // The result is the number of bytes copied, here 200 * 200 * 4 = 160000.
    EXPECT_EQ(source.bitmap.GetBitmapBits(DWORD(bits.size() * 4), bits.data()), DWORD(bits.size() * 4));
    // The raw bits hold red in the third byte, 0xFF0000, whereas a COLORREF holds it in the
    // lowest. Index 200 * 20 + 20 below is row 20, column 20, outside the red square.
    EXPECT_EQ(bits[0], 0xFF0000u);
    EXPECT_EQ(bits[200 * 20 + 20], 0xFFFFFFu);
    CBitmap bad;
    // A depth of 8 bits and a width of zero are both refused by returning false.
    EXPECT_FALSE(bad.CreateBitmap(10, 10, 1, 8, nullptr));
    EXPECT_FALSE(bad.CreateBitmap(0, 10, 1, 32, nullptr));
}

} // namespace
