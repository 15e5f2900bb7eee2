/*
 * Builds one glyph page per character list, from disk when possible and by drawing with GDI
 * otherwise. BuildGlyphs hashes the list and settings into a number, tries ReadPage on that
 * number's file, and falls back to RasterisePage, which writes the file for a later call.
 * Rasterising has a fixed order: lay out and draw the text, copy its coverage into a PageImage,
 * blur, outline, upload, then read the compressed page back for the file. RasterisePage and
 * ReadPage share one byte layout and have to change together.
 */
#include "ui/GdiFont.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/NameId.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/gdi/Gdi.h"
#include "render/VideoDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int W = GdiFont::BITMAP_SIZE;
// Two bytes of character code and five floats: 2 + 5 * 4 = 22.
constexpr std::size_t RECORD_BYTES = 22;
constexpr std::int32_t HEADER_BYTES = 27; // tag, four u32, the pitch

// The memory context and the bitmap all fonts rasterise into, made on the first page of the run.
struct Rasteriser {
    gdi::HDC dc = nullptr;
    gdi::HBITMAP bitmap = nullptr;
    std::uint32_t* bits = nullptr;
};

// Tests dc rather than running once, so a context that could not be made is tried again on the
// next call. The caller has to test bits, which stays null when the bitmap fails.
Rasteriser& SharedRasteriser() {
    static Rasteriser rasteriser;
    if (rasteriser.dc == nullptr) {
        rasteriser.dc = gdi::CreateCompatibleDC(nullptr);
        gdi::BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        info.bmiHeader.biWidth = W;
        // A negative height makes the bitmap top-down, so pixel p here is pixel p of a PageImage.
        // A positive one would turn the page upside down.
        info.bmiHeader.biHeight = -W;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = gdi::BI_RGB;
        void* bits = nullptr;
        rasteriser.bitmap =
            gdi::CreateDIBSection(rasteriser.dc, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        rasteriser.bits = static_cast<std::uint32_t*>(bits);
        // A new memory context starts with a one-pixel bitmap; text reaches bits only once this
        // bitmap is selected.
        gdi::SelectObject(rasteriser.dc, rasteriser.bitmap);
    }
    return rasteriser;
}

VideoDevice* FontDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

// Clamping comes before the cast, so 1.2 gives 255 instead of wrapping; 0.5 gives 127.5 and is
// stored as 127.
std::uint8_t ToByte(float component) {
    const float value = component * 255.0f;
    // Truncated, as a byte: the colour components of a font list lie in 0..1.
    return static_cast<std::uint8_t>(static_cast<int>(std::clamp(value, 0.0f, 255.0f)));
}

// Low byte first on every machine: 2048 becomes 00 08 00 00. GetU32 is the reverse, and both the
// cache file and CacheNumber depend on this order.
void PutU32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
}

void PutF32(std::string& bytes, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    PutU32(bytes, bits);
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float GetF32(const unsigned char* p) {
    const std::uint32_t bits = GetU32(p);
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Clearing the lowest set bit leaves zero only for a power of two: 1024 & 1023 is 0, 1536 & 1535
// is 1024. Zero would pass that test, so it is excluded first.
bool IsPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

TextureDesc PageDescription(std::uint32_t imageWidth, std::uint32_t imageHeight, std::uint32_t width,
                            std::uint32_t height) {
    TextureDesc description;
    description.format = PIXEL_DXT3;
    description.type = TEXTURE_FLAT;
    description.width = imageWidth;
    description.height = imageHeight;
    description.textureWidth = width;
    description.textureHeight = height;
    description.mipLevels = 1;
    return description;
}

// Entry i of records belongs to character i. The page is filled in here because it does not exist
// yet while the text is laid out.
void EnterRecords(Font& font, const CharacterList& characters, std::vector<GlyphRecord>& records,
                  Texture* page) {
    for (std::size_t i = 0; i < characters.size(); ++i) {
        records[i].page = page;
        font.glyphs.emplace(characters[i], records[i]);
    }
}

} // namespace

WString CacheFileName(std::uint32_t cacheNumber) {
    return Format("Fonts\\Cache\\%d.KXF", static_cast<int>(cacheNumber));
}

GdiFont::GdiFont(const WString& faceName, std::int32_t fontSize, bool isBold)
    : Font(faceName, fontSize, isBold) {}

// The origin is set to the outline, the same margin by which RasterisePage widens each record
// around its text. A refused cache file only costs time, since rasterising uses the same number;
// when both ways fail, no page is added.
void GdiFont::BuildGlyphs(const CharacterList& characters) {
    originX = outline;
    originY = outline;
    const std::uint32_t number = CacheNumber(characters);
    // Cache files are written below WritePath, so that is where they are looked for.
    const WString path = WritePathFor(CacheFileName(number));
    Texture* page = nullptr;
    if (CanOpenPlainFile(path)) {
        page = ReadPage(path);
        if (page == nullptr) {
            LogPrintf("%s is rasterised anew", path);
        }
    }
    if (page == nullptr) {
        page = RasterisePage(characters, number);
    }
    if (page != nullptr) {
        pages.push_back(page);
    }
}

// Each hash is the seed of the next, so the order of the steps is part of the result: changing it
// orphans the existing files. A new setting that alters the pixels has to be hashed here too, or a
// page drawn with another value would be read back. CACHE_VERSION is not part of the number;
// ReadPage checks it inside the file.
std::uint32_t GdiFont::CacheNumber(const CharacterList& characters) const {
    std::string bytes;
    for (char16_t c : characters) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    std::uint32_t h = HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    bytes.clear();
    for (char16_t c : face) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    h = HashBytes(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    bytes.clear();
    PutU32(bytes, static_cast<std::uint32_t>(size));
    h = HashBytes(h, bytes.data(), 4);
    const std::uint8_t boldByte = bold ? 1 : 0;
    h = HashBytes(h, &boldByte, 1);
    bytes.clear();
    PutF32(bytes, AA);
    h = HashBytes(h, bytes.data(), 4);
    bytes.clear();
    PutF32(bytes, outline);
    h = HashBytes(h, bytes.data(), 4);
    for (const Colour4* colour : {&colour1, &colour2}) {
        bytes.clear();
        for (float component : *colour) {
            PutF32(bytes, component);
        }
        h = HashBytes(h, bytes.data(), 16);
    }
    return h;
}

Texture* GdiFont::RasterisePage(const CharacterList& characters, std::uint32_t cacheNumber) {
    VideoDevice* device = FontDevice();
    Rasteriser& r = SharedRasteriser();
    if (device == nullptr || r.bits == nullptr) {
        return nullptr;
    }
    // The bitmap still holds the text of the page drawn before, possibly of another font.
    std::memset(r.bits, 0, static_cast<std::size_t>(W) * W * 4);
    gdi::SetMapMode(r.dc, gdi::MM_TEXT);
    gdi::HFONT gdiFont =
        gdi::CreateFontW(-gdi::MulDiv(size, 72, 72), 0, 0, 0, bold ? gdi::FW_BOLD : gdi::FW_NORMAL, 0, 0, 0,
                         gdi::DEFAULT_CHARSET, gdi::OUT_DEFAULT_PRECIS, gdi::CLIP_DEFAULT_PRECIS,
                         gdi::ANTIALIASED_QUALITY, gdi::VARIABLE_PITCH, face.c_str());
    gdi::SelectObject(r.dc, gdiFont);
    // White on black makes every colour channel equal to the pixel's coverage, so the low byte
    // alone can serve as alpha below.
    gdi::SetTextColor(r.dc, gdi::RGB(255, 255, 255));
    gdi::SetBkColor(r.dc, gdi::RGB(0, 0, 0));
    gdi::SetTextAlign(r.dc, gdi::TA_LEFT | gdi::TA_TOP);

    const float m = outline;
    float x = m;
    float y = m;
    std::vector<GlyphRecord> records(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char16_t c = characters[i];
        gdi::SIZE extent{};
        gdi::GetTextExtentPoint32W(r.dc, &c, 1, &extent);
        const float cx = static_cast<float>(extent.cx);
        const float cy = static_cast<float>(extent.cy);
        // Starts a new row when the character, its right margin and two spare pixels would pass
        // the right edge.
        if (x + cx + m + 2.0f > static_cast<float>(W)) {
            x = m;
            y = y + cy + 4.0f + m;
        }
        gdi::ExtTextOutW(r.dc, static_cast<int>(x), static_cast<int>(y), gdi::ETO_OPAQUE, nullptr, &c, 1,
                         nullptr);
        GlyphRecord& record = records[i];
        // The rectangle includes the outline margin on every side, but the advance is the bare
        // text width, so an outline does not spread the letters apart. With m = 2 and cx = 10 the
        // first record spans 0 to 14, the next x is 20 and its record starts at 18, four pixels
        // further on.
        record.left = x - m;
        record.top = y - m;
        record.right = record.left + cx + 2.0f * m;
        record.bottom = record.top + cy + 2.0f * m;
        record.advance = cx;
        x = x + cx + 2.0f * m + 4.0f;
    }
    const int H = PageHeight(y + m + static_cast<float>(size));

    PageImage image;
    image.width = W;
    image.height = H;
    image.pixels.resize(static_cast<std::size_t>(W) * H * 4);
    const std::uint8_t blue = ToByte(colour1[2]);
    const std::uint8_t green = ToByte(colour1[1]);
    const std::uint8_t red = ToByte(colour1[0]);
    // Every pixel gets colour 1, even where coverage is 0: the blur changes alpha only, and pixels
    // it spreads into must already have the text's colour.
    for (std::size_t p = 0; p < static_cast<std::size_t>(W) * H; ++p) {
        image.pixels[p * 4] = blue;
        image.pixels[p * 4 + 1] = green;
        image.pixels[p * 4 + 2] = red;
        image.pixels[p * 4 + 3] = static_cast<std::uint8_t>(r.bits[p] & 0xFF);
    }
    // The blur has to come first, because OutlineImage takes its text pixels from the blurred
    // alpha; afterwards it would smear the ring as well.
    BlurAlpha(image, AA);
    if (outline != 0.0f) {
        OutlineImage(image, outline, colour1, colour2);
    }
    std::uint32_t largestX = 0;
    std::uint32_t largestY = 0;
    for (int py = 0; py < H; ++py) {
        for (int px = 0; px < W; ++px) {
            if (image.Alpha(px, py) != 0) {
                largestX = std::max(largestX, static_cast<std::uint32_t>(px));
                largestY = std::max(largestY, static_cast<std::uint32_t>(py));
            }
        }
    }
    gdi::SelectObject(r.dc, nullptr);
    gdi::DeleteObject(gdiFont);

    Texture* page = device->CreateTexture(PageDescription(
        RoundBoundingSize(largestX), RoundBoundingSize(largestY), W, static_cast<std::uint32_t>(H)));
    // Nothing has been entered in the font yet, so a failure leaves its glyphs as they were.
    if (page == nullptr) {
        return nullptr;
    }
    page->SetName(face);
    page->WritePixels({0, 0, W, H}, 0, {image.pixels.data(), W * 4}, PIXEL_A8R8G8B8);
    EnterRecords(*this, characters, records, page);

    // The source pixels are 32-bit but the page is DXT3. Locking it gives the compressed blocks,
    // so the file can later be loaded without compressing again.
    const LockedRect locked = page->Lock({0, 0, W, H}, 0);
    if (locked.bits == nullptr || locked.pitch <= 0) {
        LogPrintf("%s: the page could not be read back; no cache file", CacheFileName(cacheNumber));
        return page;
    }
    // Tag at 0, then zero, version, one, width, height and pitch at 3, 7, 11, 15, 19 and 23;
    // pixels start at 27. ReadPage uses the same offsets, so a change here needs one there and a
    // new CACHE_VERSION.
    std::string bytes = "KX2";
    PutU32(bytes, 0);
    PutU32(bytes, CACHE_VERSION);
    PutU32(bytes, 1);
    PutU32(bytes, static_cast<std::uint32_t>(W));
    PutU32(bytes, static_cast<std::uint32_t>(H));
    PutU32(bytes, static_cast<std::uint32_t>(locked.pitch));
    // The pitch covers a row of 4x4 blocks, hence H / 4 rows. With pitch 8192 and H = 1024 that is
    // 8192 * 256 = 2097152 bytes. The copy must be finished before Unlock, which ends the use of
    // the pointer.
    bytes.append(static_cast<const char*>(locked.bits), static_cast<std::size_t>(locked.pitch) * H / 4);
    page->Unlock(0);
    PutU32(bytes, static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        bytes += static_cast<char>(characters[i] & 0xFF);
        bytes += static_cast<char>(characters[i] >> 8);
        for (float value :
             {records[i].left, records[i].top, records[i].right, records[i].bottom, records[i].advance}) {
            PutF32(bytes, value);
        }
    }
    FileWriteStream file(CacheFileName(cacheNumber));
    if (file.IsOpen()) {
        file.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        file.Close();
    }
    return page;
}

// Checks all sizes before making the texture or entering a glyph, so BuildGlyphs can rasterise
// after a null without undoing anything.
Texture* GdiFont::ReadPage(const WString& fileName) {
    // A plain file below WritePath, where the page was written.
    std::unique_ptr<ReadStream> stream(new FileReadStream(fileName));
    // Also refuses a negative size, before it is cast to an unsigned length. From here on the
    // header can be read without further checks.
    if (stream->size < HEADER_BYTES) {
        LogPrintf("%s is too short for a font page", fileName);
        return nullptr;
    }
    std::string bytes(static_cast<std::size_t>(stream->size), '\0');
    if (stream->Read(bytes.data(), stream->size) != stream->size) {
        LogPrintf("%s could not be read", fileName);
        return nullptr;
    }
    stream.reset();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(data, "KX2", 3) != 0) {
        LogPrintf("%s is not a font page", fileName);
        return nullptr;
    }
    if (GetU32(data + 7) != CACHE_VERSION) {
        LogPrintf("%s is not a font", fileName);
        return nullptr;
    }
    const std::uint32_t width = GetU32(data + 15);
    const std::uint32_t height = GetU32(data + 19);
    const std::uint32_t pitch = GetU32(data + 23);
    // DXT3 takes 16 bytes per 4x4 block: a width of 2048 has 512 blocks, 8192 bytes a row.
    const std::uint32_t blockRowBytes = std::max(1u, width / 4) * 16;
    const std::size_t left = bytes.size() - static_cast<std::size_t>(HEADER_BYTES);
    // Multiplied in 64 bits, because pitch and height come from the file and their product can
    // pass 32 bits. The test below adds 4 for the glyph count that follows the pixels.
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(pitch) * height / 4;
    // A page holds whole 4x4 compressed blocks: one narrower or shorter than a block is refused.
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || width < 4 || height < 4 ||
        width > static_cast<std::uint32_t>(W) || height > static_cast<std::uint32_t>(W) ||
        pitch < blockRowBytes || pitch > blockRowBytes * 4 || pixelBytes + 4 > left) {
        LogPrintf("%s: its page sizes do not fit the file", fileName);
        return nullptr;
    }
    const unsigned char* pixels = data + HEADER_BYTES;
    const unsigned char* tail = pixels + pixelBytes;
    const std::uint32_t count = GetU32(tail);
    const std::size_t recordBytes = left - static_cast<std::size_t>(pixelBytes) - 4;
    // Dividing avoids the overflow that count * RECORD_BYTES could have: 220 bytes allow at most
    // 10 records. Spare bytes after the last record are accepted.
    if (count > recordBytes / RECORD_BYTES) {
        LogPrintf("%s: its glyph count does not fit the file", fileName);
        return nullptr;
    }
    VideoDevice* device = FontDevice();
    Texture* page = device != nullptr ? device->CreateTexture(PageDescription(0, 0, width, height)) : nullptr;
    if (page == nullptr) {
        return nullptr;
    }
    page->SetName(fileName);
    // The stored blocks go in unconverted with the pitch they were saved with, which may be wider
    // than a tight row.
    page->WritePixels({0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, 0,
                      {const_cast<unsigned char*>(pixels), static_cast<std::int32_t>(pitch)}, PIXEL_DXT3);
    const unsigned char* record = tail + 4;
    for (std::uint32_t i = 0; i < count; ++i, record += RECORD_BYTES) {
        GlyphRecord glyph;
        glyph.page = page;
        glyph.left = GetF32(record + 2);
        glyph.top = GetF32(record + 6);
        glyph.right = GetF32(record + 10);
        glyph.bottom = GetF32(record + 14);
        glyph.advance = GetF32(record + 18);
        glyphs.emplace(static_cast<char16_t>(record[0] | (record[1] << 8)), glyph);
    }
    return page;
}

// AA = 1.5 gives int(2.49) = 2 passes, of weight 1 and 0.5; AA = 1 gives one pass, and anything
// below 0.01 none.
void BlurAlpha(PageImage& image, float aa) {
    const int passes = static_cast<int>(aa + 0.99f);
    float r = aa;
    const int w = image.width;
    const int h = image.height;
    for (int pass = 0; pass < passes; ++pass) {
        const float weight = r <= 1.0f ? r : 1.0f;
        r -= weight;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Works in place: the upper and left neighbours already have this pass's values,
                // the right and lower ones do not. Blurring from a copy would give different
                // pixels. At the border the pixel stands in for its missing neighbour.
                const int sum = image.Alpha(x, std::max(y - 1, 0)) + image.Alpha(std::min(x + 1, w - 1), y) +
                                image.Alpha(std::max(x - 1, 0), y) + image.Alpha(x, std::min(y + 1, h - 1));
                const float raised =
                    std::trunc(static_cast<float>(image.Alpha(x, y)) + weight * static_cast<float>(sum));
                // Dividing by the sum of the weights keeps the result within a byte. At weight 1
                // an empty pixel with one neighbour of 255 becomes 255 / 5 = 51.
                image.Alpha(x, y) =
                    static_cast<std::uint8_t>(static_cast<int>(raised / (1.0f + 4.0f * weight)));
            }
        }
    }
}

// A text pixel's blurred alpha only selects a mix of the two colours; its final alpha is mixed
// from their alphas. With both opaque, faint edges blend into the ring colour instead of turning
// transparent.
void OutlineImage(PageImage& image, float width, const Colour4& colour1, const Colour4& colour2) {
    std::uint8_t table[256][4];
    for (int a = 0; a < 256; ++a) {
        std::uint8_t rgba[4];
        for (int c = 0; c < 4; ++c) {
            rgba[c] = ToByte(colour2[c] + (colour1[c] - colour2[c]) * static_cast<float>(a) / 255.0f);
        }
        table[a][0] = rgba[2];
        table[a][1] = rgba[1];
        table[a][2] = rgba[0];
        table[a][3] = rgba[3];
    }
    const std::uint8_t ring[3] = {ToByte(colour2[2]), ToByte(colour2[1]), ToByte(colour2[0])};
    const int w = image.width;
    const int h = image.height;
    // The result goes to a second image because the loop keeps reading the original alpha; a ring
    // pixel written in place would count as text and grow a ring of its own.
    std::vector<std::uint8_t> second(image.pixels.size(), 0);
    auto at = [w](std::vector<std::uint8_t>& pixels, int x, int y) {
        return &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
    };
    // Half of a square that holds the circle. For width 1.5 reach is 2: offset (1, 1) has square 2
    // and is inside 2.25, offset (2, 0) has 4 and is skipped.
    const int reach = static_cast<int>(std::ceil(std::fabs(width)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int a = image.Alpha(x, y);
            if (a == 0) {
                continue;
            }
            std::memcpy(at(second, x, y), table[a], 4);
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int qx = x + dx;
                    const int qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= w || qy >= h ||
                        static_cast<float>(dx * dx + dy * dy) > width * width) {
                        continue;
                    }
                    std::uint8_t* target = at(second, qx, qy);
                    // Text pixels are coloured on their own turn and must not be covered by a
                    // neighbour's ring; a ring pixel at 255 cannot get stronger.
                    if (image.Alpha(qx, qy) != 0 || target[3] == 255) {
                        continue;
                    }
                    const float distance = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                    // The ring fades over its last pixel and with the coverage of its source. For
                    // width 2, an opaque colour 2 and offset (1, 1), 2 - 1.414 gives 0.586, so
                    // 149; a source of 255 keeps 149, one of 128 makes it 74.
                    const float f = std::clamp(width - distance, 0.0f, 1.0f) * colour2[3];
                    const int v = static_cast<int>(f * 255.0f) * a / 255;
                    target[0] = ring[0];
                    target[1] = ring[1];
                    target[2] = ring[2];
                    // Keeps the strongest contribution, so the order in which text pixels are
                    // visited does not matter.
                    target[3] = static_cast<std::uint8_t>(std::max<int>(target[3], v));
                }
            }
        }
    }
    image.pixels.swap(second);
}

// For a text bottom of 300 the height goes 2048, 1024, 512 and stops, as 256 is not above 300.
// Halving keeps it a power of two, which ReadPage demands.
int PageHeight(float textBottom) {
    int height = W;
    while (static_cast<float>(height / 2) > textBottom) {
        height /= 2;
    }
    return height;
}

// 300 is doubled up to 512. The second loop condition stops at 2048, so a huge argument cannot
// double size past 32 bits and loop for ever.
std::uint32_t RoundBoundingSize(std::uint32_t largest) {
    if (largest <= 1) {
        return largest;
    }
    std::uint32_t size = 2;
    while (size < largest && size < static_cast<std::uint32_t>(W)) {
        size *= 2;
    }
    return size;
}
