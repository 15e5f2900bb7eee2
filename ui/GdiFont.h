#pragma once
// GdiFont: the menu system's font. Each BuildGlyphs call makes one page texture (DXT3) for a character
// list: read from its glyph cache file "Fonts\Cache\%d.KXF" below WritePath when that holds a page of
// the list, else rasterised through platform/gdi into one shared 2048 x 2048 bitmap, coloured, blurred
// and outlined, and saved as that file. Main thread only.

#include "core/Language.h"
#include "render/Font.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class VideoDevice;

// A page image of 4 bytes a pixel, blue, green, red, alpha, rows top to bottom.
struct PageImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t& Alpha(int x, int y) { return pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3]; }
};

class GdiFont : public Font {
public:
    static constexpr int BITMAP_SIZE = 2048;
    static constexpr std::uint32_t CACHE_VERSION = 8;

    GdiFont(const WString& faceName, std::int32_t fontSize, bool isBold);

    void BuildGlyphs(const CharacterList& characters) override;

    // The checksum of the font's settings and the list that names its cache file.
    std::uint32_t CacheNumber(const CharacterList& characters) const;
    // Rasterises the list into a new page, enters the records and writes the cache file. Null (no
    // records) when there is no video device or the texture cannot be made.
    Texture* RasterisePage(const CharacterList& characters, std::uint32_t cacheNumber);
    // The page of a cache file (a plain file) and its records; null, with nothing entered, when the file is
    // short, not tagged, of another version, or its sizes, pitch or count do not fit the file and the
    // texture.
    Texture* ReadPage(const WString& fileName);

    float AA = 0.0f;
    float outline = 0.0f;
    Colour4 colour1 = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 colour2 = {0.0f, 0.0f, 0.0f, 1.0f};
};

// "Fonts\Cache\%d.KXF" with the number as a signed decimal.
WString CacheFileName(std::uint32_t cacheNumber);

// The steps of rasterising after the text is drawn, on the page image.
// Blurs the alpha in place: AA + 0.99 passes, each of weight min(1, what is left of AA).
void BlurAlpha(PageImage& image, float aa);
// Colours the text from colour 2 (faint coverage) to colour 1 (full) and rings it with colour 2.
void OutlineImage(PageImage& image, float width, const Colour4& colour1, const Colour4& colour2);
// The page height: halved from 2048 while its half stays above `textBottom`.
int PageHeight(float textBottom);
// The bounding size of a largest set pixel coordinate, rounded up to a power of two (0 and 1 stay).
std::uint32_t RoundBoundingSize(std::uint32_t largest);
