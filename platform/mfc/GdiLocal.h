#pragma once
// The Qt side of the layer's device contexts and drawing objects. Included only by platform/mfc/*.cpp.

#include "platform/mfc/Gdi.h"

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <memory>
#include <vector>

class QPaintDevice;

namespace mfc {

// One Qt font of a LOGFONT at one pixel height, shared by every equal LOGFONT.
struct FontFace {
    QFont font;
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int averageWidth = 0;
    int maxWidth = 0;
    LONG weight = FW_NORMAL;
};

struct GdiData {
    enum Type {
        PEN,
        BRUSH,
        FONT,
        BITMAP
    };
    explicit GdiData(Type t) : type(t) {}
    Type type;
    int penStyle = PS_SOLID;
    int penWidth = 0;
    // Pen and brush colour; a null brush draws nothing.
    COLORREF colour = 0;
    bool nullBrush = false;
    LOGFONT logFont;
    std::shared_ptr<FontFace> face;
    // The face at the last scaled height a DC drew the font with.
    std::shared_ptr<FontFace> scaledFace;
    LONG scaledHeight = 0;
    QImage image;
};

// The face of a LOGFONT whose height is in device pixels.
std::shared_ptr<FontFace> FindFontFace(const LOGFONT& logFont);
// Qt fonts the cache holds alive.
int LiveFontFaces();

struct DcAttributes {
    CPen* penObject = nullptr;
    std::shared_ptr<GdiData> pen;
    CBrush* brushObject = nullptr;
    std::shared_ptr<GdiData> brush;
    CFont* fontObject = nullptr;
    std::shared_ptr<GdiData> font;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
    CSize windowExt{1, 1};
    CSize viewportExt{1, 1};
    CPoint windowOrg;
    CPoint viewportOrg;
    CPoint position;
    bool clipped = false;
    // Device pixels.
    QRegion clip;
};

struct DcState {
    DcAttributes attr;
    std::vector<DcAttributes> saved;
    // What the DC draws with; null when it draws nowhere.
    QPainter* painter = nullptr;
    std::unique_ptr<QPainter> ownPainter;
    // A memory DC's bitmap, or the scratch image of a client DC.
    CBitmap* bitmapObject = nullptr;
    std::shared_ptr<GdiData> bitmap;
    QImage scratch;
    bool memory = false;
    bool printing = false;
    // The device's size in pixels.
    QSize size;

    // Starts drawing on a device (ends what was drawn before).
    void Begin(QPaintDevice* device, QSize deviceSize);
    // Uses a painter its owner keeps running.
    void Borrow(QPainter* p, QSize deviceSize);
    void End();
    void ApplyClip();
};

// The stock object of the index; null for an unknown one.
CGdiObject* StockObject(int index);

} // namespace mfc
