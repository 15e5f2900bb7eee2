// Rasterising pages: layout, page size, blur, outline, cache numbers and the glyph cache files.

#include "ui/GdiFont.h"

#include "core/files/FileWriteStream.h"
#include "ui/FontTable.h"
#include "ui/tests/FontFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks the pixel and number helpers on small hand-filled images first, then whole fonts through
// the fixture, which supplies the test folder and the log. The font tests rest on one chain:
// creating a font rasterises its page and saves it under the CacheNumber of its settings and
// character list, and a second font with the same settings reads that file instead. A rasterised
// page is named after the face and a read one after its file, so the page name shows which path
// ran.
constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr Colour4 BLACK = {0.0f, 0.0f, 0.0f, 1.0f};

PageImage Image(int width, int height) {
    PageImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return image;
}

TEST(GdiFontPage, PageHeightAndBoundingSizeRound) {
    // The height is the smallest power of two strictly above the bottom edge: 31.9 gives 32, but
    // 32 already gives 64.
    const std::pair<float, int> heights[] = {{30.0f, 32},     {32.0f, 64},     {31.9f, 32}, {100.0f, 128},
                                             {1500.0f, 2048}, {1024.0f, 2048}, {0.5f, 1}};
    for (const auto& [bottom, height] : heights) {
        EXPECT_EQ(PageHeight(bottom), height) << bottom;
    }
    // Here an exact power of two stays as it is: 4 gives 4, 5 gives 8, and 0 stays 0.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0},    {1, 1},       {2, 2},      {3, 4},
                                                             {4, 4},    {5, 8},       {17, 32},    {64, 64},
                                                             {65, 128}, {1025, 2048}, {2047, 2048}};
    for (const auto& [largest, rounded] : sizes) {
        EXPECT_EQ(RoundBoundingSize(largest), rounded) << largest;
    }
}

TEST(GdiFontPage, BlurRunsItsPassesWithTheirWeights) {
    // One pass of 0.3 over a single full pixel: each pixel takes the pass's earlier results.
    PageImage image = Image(3, 3);
    image.Alpha(1, 1) = 255;
    BlurAlpha(image, 0.3f);
    // Each pixel becomes (itself + 0.3 * its four neighbours) / 2.2, cut to a whole number, in row
    // order and in place. Above the centre: 0.3 * 255 / 2.2 = 34; to the right of that, 0.3 * 34 /
    // 2.2 = 4. The centre sees two finished 34s: (255 + 0.3 * 68) / 2.2 = 125.
    const int expected[3][3] = {{0, 34, 4}, {34, 125, 17}, {0, 0, 0}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(image.Alpha(x, y), expected[y][x]) << x << ", " << y;
        }
    }
    // 2.5 is three passes: 1, 1 and 0.5.
    PageImage once = Image(8, 8);
    once.Alpha(3, 4) = 200;
    once.Alpha(4, 4) = 255;
    PageImage split = once;
    BlurAlpha(once, 2.5f);
    BlurAlpha(split, 1.0f);
    BlurAlpha(split, 1.0f);
    BlurAlpha(split, 0.5f);
    EXPECT_EQ(once.pixels, split.pixels);
    PageImage none = Image(4, 4);
    none.Alpha(1, 1) = 255;
    const std::vector<std::uint8_t> before = none.pixels;
    BlurAlpha(none, 0.0f);
    EXPECT_EQ(none.pixels, before);
}

TEST(GdiFontPage, OutlineColoursTheTextAndRingsIt) {
    PageImage image = Image(7, 7);
    // Alpha stays 0 here, so only the two pixels set below count as text.
    for (std::size_t p = 0; p < image.pixels.size(); p += 4) {
        image.pixels[p] = 0xFF; // colour 1's blue, green and red
        image.pixels[p + 1] = 0xFF;
        image.pixels[p + 2] = 0xFF;
    }
    image.Alpha(3, 3) = 255;
    image.Alpha(4, 3) = 51;
    OutlineImage(image, 1.5f, WHITE, {0.0f, 0.0f, 1.0f, 1.0f});
    // The row width 7 must match the image above. The result is in blue, green, red, alpha order,
    // as ints so that a failure prints numbers.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 7 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Full coverage takes colour 1; a fifth takes a fifth of the way from colour 2 (blue) to white.
    EXPECT_EQ(pixel(3, 3), (std::array<int, 4>{255, 255, 255, 255}));
    // Coverage is 51 / 255 = 0.2, so green and red rise from 0 to 51 while blue is 255 in both
    // colours.
    EXPECT_EQ(pixel(4, 3), (std::array<int, 4>{255, 51, 51, 255}));
    // The ring is colour 2, fading over the last pixel of the width: half at distance 1, then
    // 1.5 - 1.414 at the diagonal, nothing at 2.
    EXPECT_EQ(pixel(2, 3), (std::array<int, 4>{255, 0, 0, 127}));
    EXPECT_EQ(pixel(3, 2), (std::array<int, 4>{255, 0, 0, 127}));
    // (1.5 - 1.414) * 255 is about 21.9, cut to 21.
    EXPECT_EQ(pixel(2, 2), (std::array<int, 4>{255, 0, 0, 21}));
    EXPECT_EQ(pixel(1, 3)[3], 0);
    EXPECT_EQ(pixel(3, 5)[3], 0);
    // Beyond the ring the colour bytes are cleared too, although they started at 0xFF.
    EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(GdiFontPage, CacheNumbersTakeEverySetting) {
    GdiFont a(u"Arial", 20, false);
    GdiFont b(u"Arial", 20, false);
    const CharacterList list = {u'A', u'B'};
    EXPECT_EQ(a.CacheNumber(list), b.CacheNumber(list));
    // Changing the alpha of the second colour alone must give another number, or a font would pick
    // up a page drawn with other settings.
    b.colour2[3] = 0.5f;
    EXPECT_NE(a.CacheNumber(list), b.CacheNumber(list));
    GdiFont c(u"Arial", 20, true);
    EXPECT_NE(a.CacheNumber(list), c.CacheNumber(list));
    // The order of the characters counts, not just which ones are in the list.
    EXPECT_NE(a.CacheNumber(list), a.CacheNumber({u'B', u'A'}));
    // The number is written as a signed 32-bit value, so the top half of the range gives names
    // with a minus sign.
    EXPECT_EQ(CacheFileName(0xFFFFFFFFu), u"Fonts\\Cache\\-1.KXF");
}

using GdiFontCache = FontFixture;

// The cache file of a number below the test folder.
std::string CacheFile(std::uint32_t number) {
    // The signed cast has to follow CacheFileName: without it 0xFFFFFFFF would become 4294967295
    // instead of -1.
    return "Fonts/Cache/" + std::to_string(static_cast<std::int32_t>(number)) + ".KXF";
}

// The outline comes before aa here, the reverse of CreateGdiFont's order. The caller owns the
// font.
std::unique_ptr<GdiFont> Make(const CharacterList& list, float outline, float aa = 0.0f) {
    return std::unique_ptr<GdiFont>(CreateGdiFont(list, u"Arial", 20, false, aa, outline, WHITE, BLACK));
}

TEST_F(GdiFontCache, LayoutPlacesCellsWithMarginsAndSavesThePage) {
    auto font = Make({u'M', u'i'}, 2.0f);
    ASSERT_EQ(font->pages.size(), 1u);
    EXPECT_EQ(font->originX, 2.0f);
    EXPECT_EQ(font->originY, 2.0f);
    const GlyphRecord* m = font->FindGlyph(u'M');
    const GlyphRecord* i = font->FindGlyph(u'i');
    ASSERT_NE(m, nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(m->left, 0.0f);
    EXPECT_EQ(m->top, 0.0f);
    // The outline of 2 is added on both sides of the advance, and the next cell starts 4 pixels
    // after this one ends.
    EXPECT_EQ(m->right, m->advance + 4.0f);
    EXPECT_GT(m->advance, i->advance);
    EXPECT_EQ(i->left, m->right + 4.0f);
    EXPECT_EQ(i->top, 0.0f);
    EXPECT_EQ(i->bottom, m->bottom);
    EXPECT_EQ(m->page, font->pages[0]);
    // One row of a 20-pixel font: a 32-row page, 2048 wide.
    EXPECT_EQ(font->pages[0]->GetAllocWidth(), 2048.0f);
    EXPECT_EQ(font->pages[0]->GetAllocHeight(), 32.0f);
    EXPECT_TRUE(folder.Exists(CacheFile(font->CacheNumber({u'M', u'i'}))));

    // 256 characters fill a few rows only.
    auto all = std::unique_ptr<GdiFont>(MakeFont(31, u"Arial", 20, false, 0.0f, 0.0f, WHITE, BLACK));
    EXPECT_EQ(all->glyphs.size(), 256u);
    EXPECT_LE(all->pages[0]->GetAllocHeight(), 256.0f);
}

TEST_F(GdiFontCache, CachedPageGivesTheSameRecordsAndMargins) {
    const CharacterList list = {u'K', u'x', u'2', u'\u00E9'};
    auto first = Make(list, 1.5f, 2.5f);
    // Same list and settings as the first font, so this one finds the file the first has just
    // saved.
    auto second = Make(list, 1.5f, 2.5f);
    ASSERT_EQ(second->pages.size(), 1u);
    const WString file = WritePathFor(CacheFileName(first->CacheNumber(list)));
    EXPECT_EQ(second->pages[0]->GetName(), file); // read, not rasterised
    EXPECT_EQ(first->pages[0]->GetName(), u"Arial");
    EXPECT_EQ(second->originX, first->originX);
    EXPECT_EQ(second->originY, first->originY);
    for (char16_t c : list) {
        const GlyphRecord* a = first->FindGlyph(c);
        const GlyphRecord* b = second->FindGlyph(c);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->left, b->left);
        EXPECT_EQ(a->top, b->top);
        EXPECT_EQ(a->right, b->right);
        EXPECT_EQ(a->bottom, b->bottom);
        EXPECT_EQ(a->advance, b->advance);
        // The records must point at the second font's own page, not the first's.
        EXPECT_EQ(b->page, second->pages[0]);
    }
    // A rejected file would be logged as rasterised anew, and the equal records above would then
    // prove nothing about reading.
    EXPECT_FALSE(log->Contains(u"anew"));
}

// A cache file that lies about itself is rasterised anew and replaced.
TEST_F(GdiFontCache, LyingCacheFilesAreRasterisedAnew) {
    const CharacterList list = {u'Q'};
    // Used only for its cache number; its default settings have to equal those Make passes, or the
    // name would belong to another file.
    const GdiFont probe(u"Arial", 20, false);
    const std::string name = CacheFile(probe.CacheNumber(list));
    std::string good;
    {
        auto font = Make(list, 0.0f);
        good = folder.Read(name);
    }
    ASSERT_GT(good.size(), 27u);
    // Overwrites four bytes in a copy of the good file. The layout is a 27-byte header with the
    // version at 7, width at 15, height at 19 and pitch at 23, then the pixels, a 4-byte glyph
    // count and 22 bytes per glyph.
    auto withU32 = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    const std::string pixels = std::to_string(good.size() - 27 - 4 - 22);
    // A page of the given sizes holding the pixel bytes the sizes ask for and no glyphs.
    auto page = [&](std::uint32_t width, std::uint32_t height, std::uint32_t pitch, std::size_t pixelBytes) {
        // Tag and version stay valid, and the four zero bytes at the end are a glyph count of 0,
        // so only the page size is left to reject.
        std::string bytes = good.substr(0, 27);
        std::memcpy(&bytes[15], &width, 4);
        std::memcpy(&bytes[19], &height, 4);
        std::memcpy(&bytes[23], &pitch, 4);
        return bytes + std::string(pixelBytes, '\0') + std::string(4, '\0');
    };
    // With one glyph the count sits 4 + 22 = 26 bytes before the end. The last four cases hold
    // pitch * (height / 4) pixel bytes in whole rows: height 2 gives none, height 8 at pitch 16
    // gives 32.
    const std::pair<const char*, std::string> lies[] = {
        {"short", good.substr(0, 9)},
        {"tag", "KX3" + good.substr(3)},
        {"version", withU32(7, 7)},
        {"height", withU32(19, 48)},
        {"huge height", withU32(19, 1u << 30)},
        {"pitch", withU32(23, 16)},
        {"huge pitch", withU32(23, 0xFFFFFFF0u)},
        {"count", withU32(good.size() - 26, 2)},
        {"cut", good.substr(0, good.size() - 5)},
        // Less than one row of 4x4 blocks.
        {"height 1", page(4, 1, 16, 0)},
        {"height 2", page(2048, 2, 8192, 0)},
        {"width 1", page(1, 4, 16, 16)},
        {"width 2", page(2, 8, 16, 32)},
    };
    for (const auto& [what, bytes] : lies) {
        SCOPED_TRACE(what);
        folder.Write(name, bytes);
        // Destroys the old capture before the next is built; assignment alone would have both
        // alive at once. A fresh log also keeps an earlier case's message from passing this one.
        log.reset();
        log = std::make_unique<LogCapture>();
        auto font = Make(list, 0.0f);
        EXPECT_TRUE(log->Contains(u"rasterised anew"));
        ASSERT_NE(font->FindGlyph(u'Q'), nullptr);
        EXPECT_EQ(font->pages[0]->GetName(), u"Arial");
        // The bad file has been replaced by the same bytes as the first run, so rasterising must
        // give identical output each time.
        EXPECT_EQ(folder.Read(name), good);
    }
}

TEST_F(GdiFontCache, MissingCharacterGetsAOneCharacterPage) {
    auto font = Make({u'a'}, 0.0f);
    EXPECT_EQ(font->FindGlyph(u'\u0416'), nullptr);
    // FindGlyph only looks up, while GetCharWidth adds a page for the character it lacks; the
    // second call below finds it and adds none.
    const float width = font->GetCharWidth(u'\u0416');
    EXPECT_GT(width, 0.0f);
    EXPECT_EQ(font->pages.size(), 2u);
    EXPECT_EQ(font->GetCharWidth(u'\u0416'), width);
    EXPECT_EQ(font->pages.size(), 2u);
    const std::string file = folder.Read(CacheFile(font->CacheNumber({u'\u0416'})));
    ASSERT_GT(file.size(), 26u);
    // Low byte of the count, 26 bytes from the end as there is one 22-byte record.
    EXPECT_EQ(static_cast<unsigned char>(file[file.size() - 26]), 1); // count 1
}

} // namespace
