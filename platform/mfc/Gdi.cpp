// Device contexts over QPainter and the drawing objects they select.

#include "platform/mfc/Gdi.h"

#include "platform/mfc/GdiLocal.h"
#include "platform/mfc/MfcLocal.h"

#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace mfc {

namespace {

// Red sits in the low byte of a COLORREF, so 0x0000FF gives QColor(255, 0, 0). The top byte is
// dropped and the colour comes out opaque.
QColor ColourOf(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

COLORREF ColourRefOf(QRgb rgb) {
    return RGB(BYTE(qRed(rgb)), BYTE(qGreen(rgb)), BYTE(qBlue(rgb)));
}

// value * numerator / denominator, rounded half away from zero. The value may lie beyond 32 bits (a
// device coordinate), so the product is taken in 128 bits.
long long Scale64(long long value, LONG numerator, LONG denominator) {
    // A zero denominator leaves the value unscaled instead of dividing by zero.
    if (denominator == 0) {
        return value;
    }
    // The magnitude is rounded first and the sign put back last, which gives rounding away from
    // zero on both sides: 5 * 1 / 2 is (5 + 1) / 2 = 3, and -5 * 1 / 2 is -3.
    const __int128 n = static_cast<__int128>(value) * numerator;
    // Widened before the negation, because the lowest LONG has no positive counterpart in its own
    // type.
    const __int128 d = denominator < 0 ? -static_cast<__int128>(denominator) : denominator;
    // The cap at 2^62 keeps the result inside long long, with room for the origin that Mapper adds
    // afterwards.
    const __int128 magnitude = std::min<__int128>(((n < 0 ? -n : n) + d / 2) / d, __int128{1} << 62);
    return static_cast<long long>(((n < 0) != (denominator < 0)) ? -magnitude : magnitude);
}

// The 32-bit form, for lengths and for the way back to logical units. A result beyond LONG is cut
// by the cast, so code that must survive huge coordinates takes Scale64.
LONG Scale(LONG value, LONG numerator, LONG denominator) {
    return LONG(Scale64(value, numerator, denominator));
}

// Builds the key under which FindFontFace shares faces, so a field that changes the face has to
// appear here. Height -12, weight 400, no style flags and "Arial" give "-12/400/000/arial". ASCII
// letters are lowered, so names differing only in their case share a face.
std::string FontKey(const LOGFONT& f) {
    std::string key = std::to_string(f.lfHeight) + '/' + std::to_string(f.lfWeight) + '/' +
                      std::to_string(int(f.lfItalic)) + std::to_string(int(f.lfUnderline)) +
                      std::to_string(int(f.lfStrikeOut)) + '/';
    for (int i = 0; i < LF_FACESIZE && f.lfFaceName[i] != 0; ++i) {
        const char16_t ch = f.lfFaceName[i];
        key += char(ch < 0x80 ? std::tolower(int(ch)) : '?');
        // The code is appended after the '?', so different non-ASCII names keep different keys:
        // U+00E9 becomes "?233".
        if (ch >= 0x80) {
            key += std::to_string(int(ch));
        }
    }
    return key;
}

// The map is allocated once and not freed, so it can still be used while static objects are being
// destroyed. It holds weak pointers: a face lives only as long as some font record holds it.
std::map<std::string, std::weak_ptr<FontFace>>& FaceCache() {
    static auto* cache = new std::map<std::string, std::weak_ptr<FontFace>>();
    return *cache;
}

// Makes a new record on every call, unlike brushes and fonts. A negative width becomes 0, which
// PenWidth later draws as one device pixel.
std::shared_ptr<GdiData> MakePen(int style, int width, COLORREF colour) {
    auto d = std::make_shared<GdiData>(GdiData::PEN);
    d->penStyle = style;
    d->penWidth = std::max(0, width);
    d->colour = colour & 0xFFFFFF;
    return d;
}

// Brush and font data never change once made, so equal ones share it while one of them lives.
std::shared_ptr<GdiData> MakeBrush(COLORREF colour, bool null) {
    static auto* live = new std::unordered_map<std::uint32_t, std::weak_ptr<GdiData>>();
    // Bit 24 lies above the colour, so the null brush (0x1000000) and the black brush (0) don't
    // share a record.
    const std::uint32_t key = (colour & 0xFFFFFF) | (null ? 0x1000000u : 0u);
    if (auto it = live->find(key); it != live->end()) {
        if (auto d = it->second.lock()) {
            return d;
        }
    }
    // Expired entries are swept only once the map has grown to 1024. Live ones stay, so this is a
    // threshold for cleaning and not a limit on the size.
    if (live->size() >= 1024) {
        std::erase_if(*live, [](const auto& entry) { return entry.second.expired(); });
    }
    auto d = std::make_shared<GdiData>(GdiData::BRUSH);
    d->colour = colour & 0xFFFFFF;
    d->nullBrush = null;
    (*live)[key] = d;
    return d;
}

std::shared_ptr<GdiData> MakeFont(const LOGFONT& logFont) {
    // Fonts come in runs of the same one: the last made is shared when it is still alive.
    static LOGFONT lastLogFont;
    // Weak, so remembering the last font doesn't keep it alive. Before the first font is made the
    // lock fails and a new record follows, whatever the comparison says.
    static auto* last = new std::weak_ptr<GdiData>();
    // Compares whole records, including what follows the name's terminator. A needless mismatch
    // costs only a new record, since FindFontFace still finds the shared face by its key.
    if (std::memcmp(&lastLogFont, &logFont, sizeof(LOGFONT)) == 0) {
        if (auto d = last->lock()) {
            return d;
        }
    }
    auto d = std::make_shared<GdiData>(GdiData::FONT);
    d->logFont = logFont;
    // The face at the font's own height. FaceOf adds one for a scaled DC to the same record.
    d->face = FindFontFace(logFont);
    lastLogFont = logFont;
    *last = d;
    return d;
}

LOGFONT StockLogFont(LONG height, LONG weight) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWeight = weight;
    const char16_t face[] = u"Liberation Sans";
    // sizeof counts the terminator too: 15 letters and the zero, 16 units in all.
    std::memcpy(f.lfFaceName, face, sizeof(face));
    return f;
}

// The order of the entries is what StockObject indexes by: brushes from white to black and then
// the null one, pens white, black and null, fonts ANSI_VAR_FONT, SYSTEM_FONT and DEFAULT_GUI_FONT.
struct Stock {
    CBrush brushes[6];
    CPen pens[3];
    CFont fonts[3];
};

} // namespace

// Puts a ready record into an object without its Create method. The null brush needs this, as
// CreateSolidBrush makes only brushes that paint.
struct GdiAccess {
    static void Set(CGdiObject* object, std::shared_ptr<GdiData> d) { object->Attach(std::move(d)); }
};

namespace {

// Built on first use and kept until the process ends, because DCs hold plain pointers to these
// objects as their default selection.
Stock& TheStock() {
    static Stock* stock = [] {
        auto* s = new Stock();
        const COLORREF greys[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                  RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i) {
            GdiAccess::Set(&s->brushes[i], MakeBrush(greys[i], false));
        }
        // The colour is a filler: Rectangle and FillRect test nullBrush before they use it.
        GdiAccess::Set(&s->brushes[5], MakeBrush(0, true));
        // Width 0 stays one device pixel wide at any scale, through the minimum in PenWidth.
        GdiAccess::Set(&s->pens[0], MakePen(PS_SOLID, 0, RGB(255, 255, 255)));
        GdiAccess::Set(&s->pens[1], MakePen(PS_SOLID, 0, RGB(0, 0, 0)));
        GdiAccess::Set(&s->pens[2], MakePen(PS_NULL, 0, 0));
        // A negative height is the pixel size of the letters, a positive one (as in the next font)
        // the height of the whole cell. FindFontFace treats the two differently.
        GdiAccess::Set(&s->fonts[0], MakeFont(StockLogFont(-12, FW_NORMAL)));
        GdiAccess::Set(&s->fonts[1], MakeFont(StockLogFont(16, FW_BOLD)));
        GdiAccess::Set(&s->fonts[2], MakeFont(StockLogFont(-11, FW_NORMAL)));
        return s;
    }();
    return *stock;
}

} // namespace

// ---- Fonts

std::shared_ptr<FontFace> FindFontFace(const LOGFONT& logFont) {
    const std::string key = FontKey(logFont);
    auto& cache = FaceCache();
    if (auto it = cache.find(key); it != cache.end()) {
        // The entry may outlive its face. In that case the lock fails, the face is built again and
        // the entry is overwritten at the end.
        if (auto face = it->second.lock()) {
            return face;
        }
    }
    auto face = std::make_shared<FontFace>();
    std::u16string name;
    for (int i = 0; i < LF_FACESIZE && logFont.lfFaceName[i] != 0; ++i) {
        name += logFont.lfFaceName[i];
    }
    QFont font(name.empty() ? QStringLiteral("Liberation Sans") : ToQString(name));
    // FW_DONTCARE becomes normal weight, other weights are held to 100..900. The adjusted weight
    // is also what GetTextMetrics reports.
    const LONG weight =
        logFont.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<LONG>(logFont.lfWeight, 100, 900);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Height 0 asks for the default, taken here as a cell of 16 pixels. FaceOf uses the same 16
    // and must be changed together with it.
    const LONG h = logFont.lfHeight == 0 ? 16 : logFont.lfHeight;
    if (h < 0) {
        font.setPixelSize(std::max<LONG>(1, -h));
    } else {
        // The largest pixel size whose cell fits the height.
        int size = std::max<LONG>(1, h);
        font.setPixelSize(size);
        // Steps down a pixel at a time, since the cell is usually taller than the pixel size. For
        // a height of 16, if size 16 gives a cell of 18, size 15 is tried next, and so on down to
        // 1 at the least.
        while (size > 1 && QFontMetrics(font).height() > h) {
            font.setPixelSize(--size);
        }
    }
    const QFontMetrics metrics(font);
    face->font = font;
    face->ascent = metrics.ascent();
    face->descent = metrics.descent();
    // The cell without any line gap. TextOut fills this height behind opaque text, and
    // GetTextExtent reports it.
    face->height = face->ascent + face->descent;
    face->averageWidth = metrics.averageCharWidth();
    face->maxWidth = metrics.maxWidth();
    face->weight = weight;
    // The cache gets a weak reference only, so the caller must keep the returned pointer or the
    // face is gone at once.
    cache[key] = face;
    return face;
}

// Counts the faces still held by someone and drops the dead entries on the way.
int LiveFontFaces() {
    int live = 0;
    for (auto it = FaceCache().begin(); it != FaceCache().end();) {
        if (it->second.expired()) {
            // erase returns the next entry, so the iterator is advanced only in the other branch.
            it = FaceCache().erase(it);
        } else {
            ++live;
            ++it;
        }
    }
    return live;
}

// Returns a pointer into the shared set, which the caller must not delete, or nullptr for an index
// it doesn't know.
CGdiObject* StockObject(int index) {
    Stock& s = TheStock();
    switch (index) {
        case WHITE_BRUSH:
        case LTGRAY_BRUSH:
        case GRAY_BRUSH:
        case DKGRAY_BRUSH:
        case BLACK_BRUSH:
        case NULL_BRUSH:
            // The index is used directly, which relies on the brush constants running from 0 to 5
            // in the order TheStock fills them.
            return &s.brushes[index];
        case WHITE_PEN:
        case BLACK_PEN:
        case NULL_PEN:
            // The pen constants follow one another, so the distance from WHITE_PEN is the position
            // in the array.
            return &s.pens[index - WHITE_PEN];
        case ANSI_VAR_FONT:
            return &s.fonts[0];
        case SYSTEM_FONT:
            return &s.fonts[1];
        case DEFAULT_GUI_FONT:
            return &s.fonts[2];
        default:
            return nullptr;
    }
}

// ---- Objects

void CGdiObject::Attach(std::shared_ptr<GdiData> d) {
    // The handle is the address of the record and not of this object. Two brushes of one colour
    // that share a record therefore have equal handles.
    data = std::move(d);
    m_hObject = data.get();
}

// Gives up this object's reference only. A DC that has it selected holds the record itself and
// goes on drawing with it, but it also keeps a plain pointer to the object, which must outlive the
// selection.
BOOL CGdiObject::DeleteObject() {
    if (data == nullptr) {
        return FALSE;
    }
    data.reset();
    m_hObject = nullptr;
    return TRUE;
}

BOOL CPen::CreatePen(int style, int width, COLORREF colour) {
    // An object that already holds a record is refused and must be deleted first; the brush, font
    // and bitmap versions do the same. Dashed and other styles are refused too.
    if (data != nullptr || (style != PS_SOLID && style != PS_NULL)) {
        return FALSE;
    }
    Attach(MakePen(style, width, colour));
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    if (data != nullptr) {
        return FALSE;
    }
    Attach(MakeBrush(colour, false));
    return TRUE;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* logFont) {
    if (data != nullptr || logFont == nullptr) {
        return FALSE;
    }
    Attach(MakeFont(*logFont));
    return TRUE;
}

// Returns the number of bytes written, or 0 when there is no font or no place to write it.
int CFont::GetLogFont(LOGFONT* outLogFont) const {
    if (data == nullptr || outLogFont == nullptr) {
        return 0;
    }
    *outLogFont = data->logFont;
    return int(sizeof(LOGFONT));
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    // Only one plane of 32 bits is taken. The area is multiplied in 64 bits and capped at 2^28
    // pixels (16384 x 16384), which is 1 GiB and keeps the byte count in GetBitmapBits within a
    // DWORD.
    if (data != nullptr || width <= 0 || height <= 0 || planes != 1 || bitsPerPixel != 32 ||
        (long long)width * height > (1LL << 28)) {
        return FALSE;
    }
    auto d = std::make_shared<GdiData>(GdiData::BITMAP);
    d->image = QImage(width, height, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image.
    if (d->image.isNull()) {
        return FALSE;
    }
    if (bits != nullptr) {
        // The caller's pixels are read as rows of exactly `width` values from the top down, so the
        // buffer must hold width * height * 4 bytes.
        const auto* src = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(d->image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // Format_RGB32 expects the top byte to be 0xFF, whatever the caller left there.
                row[x] = src[std::size_t(y) * std::size_t(width) + std::size_t(x)] | 0xFF000000u;
            }
        }
    } else {
        d->image.fill(QColor(0, 0, 0));
    }
    Attach(d);
    return TRUE;
}

// The DC isn't consulted, as bitmaps here have a single format. The new one starts black.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
    return CreateBitmap(width, height, 1, 32, nullptr);
}

CSize CBitmap::GetBitmapDimension() const {
    if (data == nullptr) {
        return CSize{};
    }
    return CSize{data->image.width(), data->image.height()};
}

DWORD CBitmap::GetBitmapBits(DWORD count, void* outBits) const {
    if (data == nullptr || outBits == nullptr) {
        return 0;
    }
    const QImage& image = data->image;
    const DWORD total = DWORD(image.width()) * DWORD(image.height()) * 4;
    // Rounded down to whole pixels: a count of 10 copies two pixels and returns 8.
    const DWORD n = std::min(count, total) / 4;
    auto* out = static_cast<std::uint32_t*>(outBits);
    for (DWORD i = 0; i < n; ++i) {
        const int y = int(i / DWORD(image.width()));
        const int x = int(i % DWORD(image.width()));
        // Clears the top byte that CreateBitmap set. constScanLine reads without making QImage
        // copy shared pixels.
        out[i] = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x] & 0xFFFFFFu;
    }
    return n * 4;
}

// ---- The DC's state

void DcState::Begin(QPaintDevice* device, QSize deviceSize) {
    // The old painter has to finish before another one starts, so a DC has one painter at a time.
    End();
    size = deviceSize;
    if (device != nullptr) {
        ownPainter = std::make_unique<QPainter>();
        // If the device can't be painted on, `painter` stays null. The drawing methods check for
        // that, while mapping and text measuring go on working.
        if (ownPainter->begin(device)) {
            painter = ownPainter.get();
        } else {
            ownPainter.reset();
        }
    }
    // A new painter knows nothing of the clip, which is kept in the DC's attributes.
    ApplyClip();
}

// Draws with a painter that stays the caller's. Since ownPainter is empty, End only forgets the
// pointer and the caller has to finish the painter.
void DcState::Borrow(QPainter* p, QSize deviceSize) {
    End();
    size = deviceSize;
    painter = p;
    ApplyClip();
}

// Must run before the image or widget under the painter goes away. A second call does nothing.
void DcState::End() {
    if (ownPainter != nullptr) {
        ownPainter->end();
        ownPainter.reset();
    }
    painter = nullptr;
}

void DcState::ApplyClip() {
    if (painter == nullptr) {
        return;
    }
    // The region is held in device pixels, so moving an origin or changing the scale afterwards
    // leaves the clip where it was.
    if (attr.clipped) {
        painter->setClipRegion(attr.clip);
    } else {
        painter->setClipping(false);
    }
}

namespace {

// Geometry of one DC in device pixels.
struct Mapper {
    // A reference, so a mapper sees the current attributes and must not outlive its DC.
    const DcAttributes& a;
    // The extents count only in MM_ANISOTROPIC. In MM_TEXT a point is just moved by the two
    // origins.
    bool Scaled() const { return a.mapMode == MM_ANISOTROPIC; }
    // Device coordinates in 64 bits: logical ones near the 32-bit limits may map beyond them.
    long long X64(LONG x) const {
        // Subtracts the window origin, scales, then adds the viewport origin. With window origin
        // 0, window extent 1000, viewport extent 500 and viewport origin 10, x = 301 gives 150.5,
        // rounded to 151, and so 161.
        const long long d = (long long)x - a.windowOrg.x;
        return (Scaled() ? Scale64(d, a.viewportExt.cx, a.windowExt.cx) : d) + a.viewportOrg.x;
    }
    long long Y64(LONG y) const {
        const long long d = (long long)y - a.windowOrg.y;
        return (Scaled() ? Scale64(d, a.viewportExt.cy, a.windowExt.cy) : d) + a.viewportOrg.y;
    }
    LONG X(LONG x) const { return LONG(X64(x)); }
    LONG Y(LONG y) const { return LONG(Y64(y)); }
    // The same steps backwards with the extents exchanged. Rounding makes the round trip inexact:
    // with the numbers above, 161 comes back as 302 and not 301.
    LONG LogicalX(LONG x) const {
        return (Scaled() ? Scale(x - a.viewportOrg.x, a.windowExt.cx, a.viewportExt.cx)
                         : x - a.viewportOrg.x) +
               a.windowOrg.x;
    }
    LONG LogicalY(LONG y) const {
        return (Scaled() ? Scale(y - a.viewportOrg.y, a.windowExt.cy, a.viewportExt.cy)
                         : y - a.viewportOrg.y) +
               a.windowOrg.y;
    }
    // Lengths.
    LONG W(LONG w) const { return Scaled() ? std::labs(Scale(w, a.viewportExt.cx, a.windowExt.cx)) : w; }
    // A scaled length ignores the origins and loses its sign, so an axis mirrored by a negative
    // extent still gives a positive length.
    LONG H(LONG h) const { return Scaled() ? std::labs(Scale(h, a.viewportExt.cy, a.windowExt.cy)) : h; }
    LONG LogicalW(LONG w) const {
        return Scaled() ? std::labs(Scale(w, a.windowExt.cx, a.viewportExt.cx)) : w;
    }
    LONG LogicalH(LONG h) const {
        return Scaled() ? std::labs(Scale(h, a.windowExt.cy, a.viewportExt.cy)) : h;
    }
    // Takes right and bottom as exclusive, while QRect's corners are inclusive, hence the - 1: 0
    // to 10 covers pixels 0..9. The swaps handle mirrored axes and reversed input. Equal edges
    // give an invalid QRect, which FillDevice skips.
    QRect Rect(LONG l, LONG t, LONG r, LONG b) const {
        LONG x0 = X(l), x1 = X(r), y0 = Y(t), y1 = Y(b);
        if (x1 < x0) {
            std::swap(x0, x1);
        }
        if (y1 < y0) {
            std::swap(y0, y1);
        }
        return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    }
};

// The face of the selected font at the DC's scale.
const FontFace& FaceOf(DcState& s) {
    const Mapper m{s.attr};
    const LOGFONT& lf = s.attr.font->logFont;
    const LONG base = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    // The sign is kept through the scaling because it tells a letter size from a cell height, and
    // the result is at least one pixel.
    const LONG h = base < 0 ? -std::max<LONG>(1, m.H(-base)) : std::max<LONG>(1, m.H(base));
    if (!m.Scaled() || h == base) {
        return *s.attr.font->face;
    }
    GdiData& font = *s.attr.font;
    // One scaled face is kept per font record, and asking at another scale replaces it. The
    // returned reference therefore holds only until the font is next used at a different scale.
    if (font.scaledFace == nullptr || font.scaledHeight != h) {
        LOGFONT scaled = lf;
        scaled.lfHeight = h;
        font.scaledFace = FindFontFace(scaled);
        font.scaledHeight = h;
    }
    return *font.scaledFace;
}

// Only the horizontal scale counts, for vertical edges and horizontal ones alike.
int PenWidth(const DcState& s) {
    const Mapper m{s.attr};
    return std::max<int>(1, m.W(s.attr.pen->penWidth));
}

void FillDevice(DcState& s, const QRect& r, COLORREF colour) {
    if (s.painter != nullptr && r.isValid()) {
        s.painter->fillRect(r, ColourOf(colour));
    }
}

// A margin around the surface, out of sight, that far-off drawing is cut to first.
QRect Neighbourhood(const QPaintDevice& device) {
    // For a surface of 100 x 50 the margin is 2 * 150 + 16 = 316, so x runs from -316 to 415.
    const int margin = 2 * (device.width() + device.height()) + 16;
    return QRect(-margin, -margin, device.width() + 2 * margin, device.height() + 2 * margin);
}

// Fills the device pixels x0 <= x < x1, y0 <= y < y1, cut to the surface's neighbourhood.
void FillDeviceSpan(DcState& s, long long x0, long long y0, long long x1, long long y1, COLORREF colour) {
    // device() is null while a painter isn't active, and then there is no surface to cut to.
    if (s.painter == nullptr || s.painter->device() == nullptr) {
        return;
    }
    const QRect area = Neighbourhood(*s.painter->device());
    x0 = std::max<long long>(x0, area.left());
    y0 = std::max<long long>(y0, area.top());
    // right() is the last pixel inside, so the exclusive end is one more. After these cuts the
    // values fit the int casts below.
    x1 = std::min<long long>(x1, area.right() + 1LL);
    y1 = std::min<long long>(y1, area.bottom() + 1LL);
    if (x0 < x1 && y0 < y1) {
        s.painter->fillRect(QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0)), ColourOf(colour));
    }
}

// Cuts the segment a-b to `area` (Liang-Barsky); false when none of it lies inside.
bool ClipSegment(QPoint& a, QPoint& b, const QRect& area) {
    const double x0 = a.x(), y0 = a.y(), dx = double(b.x()) - x0, dy = double(b.y()) - y0;
    double t0 = 0.0, t1 = 1.0;
    // The line is a + t * (b - a) with t from 0 to 1. For the left, right, top and bottom edges, p
    // tells how fast it moves towards the outside and q how far inside it starts.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - area.left(), area.right() - x0, y0 - area.top(), area.bottom() - y0};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: the segment lies wholly on one side, so it is either rejected or
        // left uncut here.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return false;
            }
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the line enters across this edge, a positive one that it leaves. For
        // x from -10 to 10 and an area of 0..10, the left edge gives t = -10 / -20 = 0.5, so the
        // cut line starts at x = 0.
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return false;
        }
    }
    const QPoint from(int(std::lround(x0 + t0 * dx)), int(std::lround(y0 + t0 * dy)));
    const QPoint to(int(std::lround(x0 + t1 * dx)), int(std::lround(y0 + t1 * dy)));
    a = from;
    b = to;
    return true;
}

// The pixels of a one-pixel line from a to b, without b. A line reaching far past the surface is cut
// to a margin around it first, so that its length never depends on the coordinates it was given.
void ThinLine(DcState& s, QPoint a, QPoint b, COLORREF colour) {
    // The end pixel isn't drawn, so a line without length draws nothing.
    if (s.painter == nullptr || a == b) {
        return;
    }
    if (const QPaintDevice* device = s.painter->device(); device != nullptr) {
        const QRect area = Neighbourhood(*device);
        if (!area.contains(a) || !area.contains(b)) {
            // The cut ends lie in the margin, out of sight; on the surface the cut line stays within a
            // pixel of the whole one.
            if (!ClipSegment(a, b, area) || a == b) {
                return;
            }
        }
    }
    std::vector<QPoint> points;
    int x = a.x(), y = a.y();
    const int dx = std::abs(b.x() - x), sx = x < b.x() ? 1 : -1;
    const int dy = -std::abs(b.y() - y), sy = y < b.y() ? 1 : -1;
    // Bresenham's method: err weighs the steps in x against those in y, with dy kept negative.
    // From (0, 0) to (4, 2) err starts at 2 and the points are (0, 0), (1, 1), (2, 1) and (3, 2).
    int err = dx + dy;
    while (x != b.x() || y != b.y()) {
        points.emplace_back(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    s.painter->setPen(QPen(ColourOf(colour), 1));
    s.painter->drawPoints(points.data(), int(points.size()));
}

} // namespace

// ---- CDC

CDC::CDC() : state(std::make_unique<DcState>()) {
    // A new DC starts with the black pen, the white brush and the system font. Each selection is
    // kept twice: the object, to hand back from SelectObject, and its shared record, to draw with.
    Stock& stock = TheStock();
    DcAttributes& a = state->attr;
    a.penObject = &stock.pens[1];
    a.pen = stock.pens[1].Data();
    a.brushObject = &stock.brushes[0];
    a.brush = stock.brushes[0].Data();
    a.fontObject = &stock.fonts[1];
    a.font = stock.fonts[1].Data();
    m_hDC = state.get();
    m_hAttribDC = state.get();
}

CDC::~CDC() {
    // The painter is finished before the state and the images it holds are destroyed.
    state->End();
}

BOOL CDC::CreateCompatibleDC(CDC*) {
    state->End();
    // This flag is what allows selecting a bitmap, reading pixels and serving as the source of
    // BitBlt.
    state->memory = true;
    auto d = std::make_shared<GdiData>(GdiData::BITMAP);
    // A memory DC starts on a black 1 x 1 bitmap. It belongs to no CBitmap, so the first bitmap
    // selected gets nullptr back as its predecessor.
    d->image = QImage(1, 1, QImage::Format_RGB32);
    d->image.fill(QColor(0, 0, 0));
    state->bitmap = d;
    state->bitmapObject = nullptr;
    state->Begin(&d->image, d->image.size());
    return TRUE;
}

BOOL CDC::DeleteDC() {
    state->End();
    // The memory flag stays set, which is why GetPixel and BitBlt also test the bitmap.
    state->bitmap.reset();
    state->bitmapObject = nullptr;
    return TRUE;
}

BOOL CDC::IsPrinting() const {
    return state->printing ? TRUE : FALSE;
}

CPen* CDC::SelectObject(CPen* pen) {
    // An empty or deleted object is refused and the old selection stays. Here nullptr means that
    // nothing was selected; brushes and fonts follow the same rule.
    if (pen == nullptr || pen->Data() == nullptr) {
        return nullptr;
    }
    CPen* old = state->attr.penObject;
    state->attr.penObject = pen;
    state->attr.pen = pen->Data();
    return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
    if (brush == nullptr || brush->Data() == nullptr) {
        return nullptr;
    }
    CBrush* old = state->attr.brushObject;
    state->attr.brushObject = brush;
    state->attr.brush = brush->Data();
    return old;
}

CFont* CDC::SelectObject(CFont* font) {
    if (font == nullptr || font->Data() == nullptr) {
        return nullptr;
    }
    CFont* old = state->attr.fontObject;
    state->attr.fontObject = font;
    state->attr.font = font->Data();
    return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    if (!state->memory || bitmap == nullptr || bitmap->Data() == nullptr) {
        return nullptr;
    }
    CBitmap* old = state->bitmapObject;
    // The painter must let go of the old image before the bitmap under it is exchanged. Begin then
    // starts one on the new image and applies the clip again.
    state->End();
    state->bitmapObject = bitmap;
    state->bitmap = bitmap->Data();
    state->Begin(&state->bitmap->image, state->bitmap->image.size());
    return old;
}

CGdiObject* CDC::SelectStockObject(int index) {
    CGdiObject* object = StockObject(index);
    if (object == nullptr) {
        return nullptr;
    }
    // StockObject returns the base type, so the record's type decides which SelectObject runs.
    switch (object->Data()->type) {
        case GdiData::PEN:
            return SelectObject(static_cast<CPen*>(object));
        case GdiData::BRUSH:
            return SelectObject(static_cast<CBrush*>(object));
        case GdiData::FONT:
            return SelectObject(static_cast<CFont*>(object));
        default:
            return nullptr;
    }
}

CPen* CDC::GetCurrentPen() const {
    return state->attr.penObject;
}

CBrush* CDC::GetCurrentBrush() const {
    return state->attr.brushObject;
}

CFont* CDC::GetCurrentFont() const {
    return state->attr.fontObject;
}

int CDC::SaveDC() {
    // Copies the attributes, including the references that keep the selected records alive. The
    // selected bitmap isn't among them, so RestoreDC doesn't bring it back. The returned level
    // counts from 1.
    state->saved.push_back(state->attr);
    return int(state->saved.size());
}

BOOL CDC::RestoreDC(int savedDC) {
    const int levels = int(state->saved.size());
    // A negative value counts back from the newest: with three levels saved, -1 is level 3 and -3
    // is level 1. Zero is refused.
    const int level = savedDC < 0 ? levels + 1 + savedDC : savedDC;
    if (level < 1 || level > levels) {
        return FALSE;
    }
    state->attr = state->saved[std::size_t(level - 1)];
    // Drops the restored level and those above it, so a level can be restored only once.
    state->saved.resize(std::size_t(level - 1));
    // Other attributes are read when something is drawn, but the painter has to be told about the
    // clip.
    state->ApplyClip();
    return TRUE;
}

int CDC::IntersectClipRect(int left, int top, int right, int bottom) {
    const QRect r = Mapper{state->attr}.Rect(left, top, right, bottom);
    DcAttributes& a = state->attr;
    // The first rectangle starts the region and later ones can only shrink it. SelectClipRgn with
    // nullptr or RestoreDC widens it again.
    a.clip = a.clipped ? a.clip.intersected(r) : QRegion(r);
    a.clipped = true;
    state->ApplyClip();
    return a.clip.isEmpty() ? NULLREGION : SIMPLEREGION;
}

int CDC::IntersectClipRect(LPCRECT rect) {
    return rect != nullptr ? IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom) : ERROR;
}

int CDC::SelectClipRgn(void* region) {
    // Only removing the clip is supported. Another region returns ERROR and leaves the clip as it
    // is.
    if (region != nullptr) {
        return ERROR;
    }
    state->attr.clipped = false;
    state->attr.clip = QRegion();
    state->ApplyClip();
    return SIMPLEREGION;
}

int CDC::GetClipBox(LPRECT outRect) const {
    if (outRect == nullptr) {
        return ERROR;
    }
    const QRect device =
        state->attr.clipped ? state->attr.clip.boundingRect() : QRect(QPoint(0, 0), state->size);
    const Mapper m{state->attr};
    *outRect = RECT{m.LogicalX(device.left()), m.LogicalY(device.top()), m.LogicalX(device.right() + 1),
                    m.LogicalY(device.bottom() + 1)};
    return device.isEmpty() ? NULLREGION : SIMPLEREGION;
}

int CDC::SetBkMode(int mode) {
    const int old = state->attr.bkMode;
    // An unknown mode is ignored, and the caller still gets the current one.
    if (mode == TRANSPARENT || mode == OPAQUE) {
        state->attr.bkMode = mode;
    }
    return old;
}

int CDC::GetBkMode() const {
    return state->attr.bkMode;
}

COLORREF CDC::SetBkColor(COLORREF colour) {
    const COLORREF old = state->attr.bkColour;
    state->attr.bkColour = colour & 0xFFFFFF;
    return old;
}

COLORREF CDC::GetBkColor() const {
    return state->attr.bkColour;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
    const COLORREF old = state->attr.textColour;
    state->attr.textColour = colour & 0xFFFFFF;
    return old;
}

COLORREF CDC::GetTextColor() const {
    return state->attr.textColour;
}

BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) {
    if (text == nullptr || count < 0) {
        return FALSE;
    }
    // The scale is already in the chosen face and position, so the painter itself needs no
    // transformation.
    const FontFace& face = FaceOf(*state);
    const QString qtext = QString::fromUtf16(text, count);
    const Mapper m{state->attr};
    const QPoint at(m.X(x), m.Y(y));
    if (state->painter == nullptr) {
        return TRUE;
    }
    QPainter& p = *state->painter;
    p.setFont(face.font);
    if (state->attr.bkMode == OPAQUE) {
        // Opaque text first paints its cell, as wide as the text's advance and as high as ascent
        // plus descent, in the background colour that FillSolidRect may also have set.
        const int width = QFontMetrics(face.font).horizontalAdvance(qtext);
        FillDevice(*state, QRect(at.x(), at.y(), width, face.height), state->attr.bkColour);
    }
    p.setPen(ColourOf(state->attr.textColour));
    // (x, y) is the top left of the cell but Qt draws from the baseline: with y = 10 and an ascent
    // of 12 the baseline is at 22.
    p.drawText(QPoint(at.x(), at.y() + face.ascent), qtext);
    return TRUE;
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
    return TextOut(x, y, text.c_str(), text.GetLength());
}

CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
    // Empty text still has the height of a row, so callers can use it for line spacing.
    if (text == nullptr || count <= 0) {
        return CSize{0, Mapper{state->attr}.LogicalH(FaceOf(*state).height)};
    }
    const FontFace& face = FaceOf(*state);
    const Mapper m{state->attr};
    // Measured with the face TextOut draws with and then turned back into logical units, so both
    // agree up to rounding.
    const int width = QFontMetrics(face.font).horizontalAdvance(QString::fromUtf16(text, count));
    return CSize{m.LogicalW(width), m.LogicalH(face.height)};
}

CSize CDC::GetTextExtent(const CString& text) const {
    return GetTextExtent(text.c_str(), text.GetLength());
}

BOOL CDC::GetTextMetrics(TEXTMETRIC* outMetrics) const {
    if (outMetrics == nullptr) {
        return FALSE;
    }
    const FontFace& face = FaceOf(*state);
    const Mapper m{state->attr};
    outMetrics->tmHeight = m.LogicalH(face.height);
    outMetrics->tmAscent = m.LogicalH(face.ascent);
    // Taken as the difference, so that ascent and descent still add up to the height after
    // rounding.
    outMetrics->tmDescent = outMetrics->tmHeight - outMetrics->tmAscent;
    const LONG lfHeight = state->attr.font->logFont.lfHeight;
    // With a negative lfHeight the leading is what the cell has beyond the letter size: a height
    // of 15 and lfHeight -12 give 3. Otherwise it is reported as 0.
    outMetrics->tmInternalLeading = lfHeight < 0 ? std::max<LONG>(0, outMetrics->tmHeight + lfHeight) : 0;
    outMetrics->tmExternalLeading = 0;
    outMetrics->tmAveCharWidth = m.LogicalW(face.averageWidth);
    outMetrics->tmMaxCharWidth = m.LogicalW(face.maxWidth);
    outMetrics->tmWeight = face.weight;
    return TRUE;
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    DcState& s = *state;
    const Mapper m{s.attr};
    // The device pixels x0 <= x < x1, y0 <= y < y1, in 64 bits and cut to the surface when filled.
    long long x0 = m.X64(left), x1 = m.X64(right), y0 = m.Y64(top), y1 = m.Y64(bottom);
    if (x1 < x0) {
        std::swap(x0, x1);
    }
    if (y1 < y0) {
        std::swap(y0, y1);
    }
    const bool pen = s.attr.pen->penStyle != PS_NULL;
    if (!s.attr.brush->nullBrush) {
        // Without a pen the fill ends one pixel earlier at the right and bottom: 0 to 10 covers
        // 0..8. With a pen it covers 0..9 and the border is painted over it.
        const long long inner = pen ? 0 : 1;
        FillDeviceSpan(s, x0, y0, x1 - inner, y1 - inner, s.attr.brush->colour);
    }
    if (pen && x0 < x1 && y0 < y1) {
        const long long w = PenWidth(s);
        // The border is centred on the edge pixels. Width 3 puts one pixel on either side of them;
        // width 2 gives lo = 0 and hi = 1, so the extra pixel goes to the inside.
        const long long lo = (w - 1) / 2;
        const long long hi = w / 2;
        const COLORREF c = s.attr.pen->colour;
        const long long outerLeft = x0 - lo, outerRight = x1 + (w - 1 - hi);
        // The top and bottom strips run over the full outer width and so fill the corners. The
        // side strips need only cover y0 to y1.
        FillDeviceSpan(s, outerLeft, y0 - lo, outerRight, y0 - lo + w, c);
        FillDeviceSpan(s, outerLeft, y1 - 1 - hi, outerRight, y1 - 1 - hi + w, c);
        FillDeviceSpan(s, x0 - lo, y0, x0 - lo + w, y1, c);
        FillDeviceSpan(s, x1 - 1 - hi, y0, x1 - 1 - hi + w, y1, c);
    }
    return TRUE;
}

BOOL CDC::Rectangle(LPCRECT rect) {
    return rect != nullptr ? Rectangle(rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
    // A null brush paints nothing. Unlike Rectangle, this draws no border and ignores the pen.
    if (rect == nullptr || brush == nullptr || brush->Data() == nullptr || brush->Data()->nullBrush) {
        return;
    }
    FillDevice(*state, Mapper{state->attr}.Rect(rect->left, rect->top, rect->right, rect->bottom),
               brush->Data()->colour);
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    if (rect != nullptr) {
        FillDevice(*state, Mapper{state->attr}.Rect(rect->left, rect->top, rect->right, rect->bottom),
                   colour);
        // The colour stays behind as the background colour, so opaque text drawn later uses it.
        state->attr.bkColour = colour & 0xFFFFFF;
    }
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
    const RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, colour);
}

CPoint CDC::MoveTo(int x, int y) {
    const CPoint old = state->attr.position;
    // Kept in logical units: if the mapping changes before LineTo, the start of the line moves
    // with it.
    state->attr.position = CPoint(x, y);
    return old;
}

CPoint CDC::MoveTo(POINT point) {
    return MoveTo(point.x, point.y);
}

BOOL CDC::LineTo(int x, int y) {
    DcState& s = *state;
    const Mapper m{s.attr};
    // The start must be mapped before the position is overwritten below. The position moves on
    // even when nothing is drawn.
    const QPoint a(m.X(s.attr.position.x), m.Y(s.attr.position.y));
    const QPoint b(m.X(x), m.Y(y));
    s.attr.position = CPoint(x, y);
    if (s.attr.pen->penStyle == PS_NULL || s.painter == nullptr) {
        return TRUE;
    }
    const int w = PenWidth(s);
    // Thin lines leave out their last pixel, so joined lines don't paint the shared point twice.
    // Wider ones go to Qt and end in round caps.
    if (w <= 1) {
        ThinLine(s, a, b, s.attr.pen->colour);
    } else {
        s.painter->setPen(QPen(ColourOf(s.attr.pen->colour), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        s.painter->drawLine(a, b);
    }
    return TRUE;
}

BOOL CDC::LineTo(POINT point) {
    return LineTo(point.x, point.y);
}

CPoint CDC::GetCurrentPosition() const {
    return state->attr.position;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF colour) {
    const Mapper m{state->attr};
    // Sets one device pixel at any scale. The return value is the colour asked for, even when the
    // point lies outside the surface.
    FillDevice(*state, QRect(m.X(x), m.Y(y), 1, 1), colour);
    return colour & 0xFFFFFF;
}

COLORREF CDC::GetPixel(int x, int y) const {
    // Pixels can be read back only from a memory DC, whose image is at hand; others give
    // CLR_INVALID, as do points outside the bitmap.
    if (!state->memory || state->bitmap == nullptr) {
        return CLR_INVALID;
    }
    const Mapper m{state->attr};
    const QPoint p(m.X(x), m.Y(y));
    const QImage& image = state->bitmap->image;
    if (!image.rect().contains(p)) {
        return CLR_INVALID;
    }
    return ColourRefOf(image.pixel(p));
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop) {
    // Only a plain copy from a memory DC is supported, and other raster operations return FALSE
    // without drawing.
    if (source == nullptr || rop != SRCCOPY || !source->state->memory || source->state->bitmap == nullptr ||
        state->painter == nullptr) {
        return FALSE;
    }
    const QRect to = Mapper{state->attr}.Rect(x, y, x + width, y + height);
    const Mapper from{source->state->attr};
    // Each rectangle goes through the mapping of its own DC, so the image is stretched when the
    // two scales differ.
    const QRect src = from.Rect(xSrc, ySrc, xSrc + width, ySrc + height);
    state->painter->drawImage(to, source->state->bitmap->image, src);
    return TRUE;
}

int CDC::SetMapMode(int mode) {
    DcAttributes& a = state->attr;
    const int old = a.mapMode;
    if (mode == MM_TEXT || mode == MM_ANISOTROPIC) {
        if (mode == MM_TEXT) {
            // Back to 1:1, so that a later MM_ANISOTROPIC doesn't start with old extents. The
            // origins are kept.
            a.windowExt = CSize{1, 1};
            a.viewportExt = CSize{1, 1};
        }
        a.mapMode = mode;
    }
    return old;
}

int CDC::GetMapMode() const {
    return state->attr.mapMode;
}

CSize CDC::SetWindowExt(int cx, int cy) {
    DcAttributes& a = state->attr;
    const CSize old = a.windowExt;
    // Extents change only in MM_ANISOTROPIC, so SetMapMode has to come first. Zero is refused
    // because the extents serve as divisors; negative values mirror the axis.
    if (a.mapMode == MM_ANISOTROPIC && cx != 0 && cy != 0) {
        a.windowExt = CSize{cx, cy};
    }
    return old;
}

CSize CDC::SetWindowExt(CSize size) {
    return SetWindowExt(size.cx, size.cy);
}

CSize CDC::GetWindowExt() const {
    return state->attr.windowExt;
}

CSize CDC::SetViewportExt(int cx, int cy) {
    DcAttributes& a = state->attr;
    const CSize old = a.viewportExt;
    if (a.mapMode == MM_ANISOTROPIC && cx != 0 && cy != 0) {
        a.viewportExt = CSize{cx, cy};
    }
    return old;
}

CSize CDC::SetViewportExt(CSize size) {
    return SetViewportExt(size.cx, size.cy);
}

CSize CDC::GetViewportExt() const {
    return state->attr.viewportExt;
}

CPoint CDC::SetWindowOrg(int x, int y) {
    const CPoint old = state->attr.windowOrg;
    // The logical point that falls on the viewport origin, which is itself in device pixels.
    // Raising it scrolls the drawing left or up unless the axis is mirrored.
    state->attr.windowOrg = CPoint(x, y);
    return old;
}

CPoint CDC::SetWindowOrg(POINT point) {
    return SetWindowOrg(point.x, point.y);
}

CPoint CDC::GetWindowOrg() const {
    return state->attr.windowOrg;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    const CPoint old = state->attr.viewportOrg;
    state->attr.viewportOrg = CPoint(x, y);
    return old;
}

CPoint CDC::SetViewportOrg(POINT point) {
    return SetViewportOrg(point.x, point.y);
}

CPoint CDC::OffsetViewportOrg(int dx, int dy) {
    const CPoint old = state->attr.viewportOrg;
    state->attr.viewportOrg = CPoint(old.x + dx, old.y + dy);
    return old;
}

CPoint CDC::GetViewportOrg() const {
    return state->attr.viewportOrg;
}

void CDC::LPtoDP(LPPOINT points, int count) const {
    const Mapper m{state->attr};
    for (int i = 0; points != nullptr && i < count; ++i) {
        points[i] = POINT{m.X(points[i].x), m.Y(points[i].y)};
    }
}

void CDC::LPtoDP(LPRECT rect) const {
    // Treats the RECT as two points, (left, top) and (right, bottom). They aren't put in order
    // afterwards, so a mirrored axis leaves left greater than right.
    LPtoDP(reinterpret_cast<LPPOINT>(rect), 2);
}

void CDC::DPtoLP(LPPOINT points, int count) const {
    const Mapper m{state->attr};
    for (int i = 0; points != nullptr && i < count; ++i) {
        points[i] = POINT{m.LogicalX(points[i].x), m.LogicalY(points[i].y)};
    }
}

void CDC::DPtoLP(LPRECT rect) const {
    DPtoLP(reinterpret_cast<LPPOINT>(rect), 2);
}

// ---- Window DCs

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window != nullptr ? window->m_hWnd : nullptr) {
    WindowImpl* impl = FindImpl(m_hWnd);
    QWidget* widget = impl != nullptr ? impl->widget : nullptr;
    // Without a widget the DC has no painter, and drawing on it has no effect.
    if (widget == nullptr) {
        return;
    }
    // The whole widget is reported as needing paint, not just the part that changed.
    m_ps.rcPaint = RECT{0, 0, widget->width(), widget->height()};
    // Qt lets a widget be painted only during its paint event. At other times the drawing goes to
    // a scratch image, so the caller's code runs the same way but doesn't reach the widget.
    if (widget->testAttribute(Qt::WA_WState_InPaintEvent)) {
        state->Begin(widget, widget->size());
    } else {
        state->scratch =
            QImage(std::max(1, widget->width()), std::max(1, widget->height()), QImage::Format_RGB32);
        state->Begin(&state->scratch, widget->size());
    }
}

CPaintDC::~CPaintDC() {
    // The painter on the widget must be finished before its paint event returns, so a CPaintDC
    // should not outlive the handler that made it.
    state->End();
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window != nullptr ? window->m_hWnd : nullptr) {
    WindowImpl* impl = FindImpl(m_hWnd);
    QWidget* widget = impl != nullptr ? impl->widget : nullptr;
    const QSize size = widget != nullptr ? widget->size() : QSize(1, 1);
    // Draws on an image of the widget's size, at least 1 x 1, which the destructor doesn't copy to
    // the widget. This suits measuring text and mapping points; what should be seen has to be
    // drawn in a paint event.
    state->scratch = QImage(std::max(1, size.width()), std::max(1, size.height()), QImage::Format_RGB32);
    state->Begin(&state->scratch, size);
}

CClientDC::~CClientDC() {
    state->End();
}

} // namespace mfc
