#pragma once
// Device contexts and their drawing objects over QPainter: pens, brushes, fonts and 32-bit bitmaps as
// cheap shared handles, the DC's selected objects, colours, modes, clip and mapping, and the drawing
// calls with their exclusive right and bottom edges and end points. Coordinates are logical units,
// mapped to device pixels as MM_TEXT or MM_ANISOTROPIC say; pen widths and font heights scale with them.

#include "platform/mfc/Afx.h"

#include <memory>

namespace mfc {

class CWnd;

using HGDIOBJ = void*;
using HDC = void*;
using LPCRECT = const RECT*;
using LPRECT = RECT*;
using LPPOINT = POINT*;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_ANISOTROPIC = 8;

// Clip results.
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Raster operations of BitBlt (copying only).
constexpr DWORD SRCCOPY = 0x00CC0020;

// Font weights and qualities.
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE PROOF_QUALITY = 2;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_SWISS = 0x20;
constexpr int LF_FACESIZE = 32;

// lfHeight above 0 is the cell height (ascent + descent) in logical units, below 0 the character height;
// the face goes through fontconfig ("Arial" shows as Liberation Sans).
struct LOGFONT {
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    WCHAR lfFaceName[LF_FACESIZE] = {};
};

// Logical units of the DC's mapping.
struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

struct GdiData;

// A drawing object: a handle shared by its copies in DCs. Deleting it while a DC holds it selected leaves
// that DC drawing with it until it selects another.
class CGdiObject {
public:
    HGDIOBJ m_hObject = nullptr;

    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject() = default;

    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL DeleteObject();

    // The layer's own: the shared data of the handle.
    const std::shared_ptr<GdiData>& Data() const { return data; }

protected:
    void Attach(std::shared_ptr<GdiData> d);
    std::shared_ptr<GdiData> data;
    friend struct GdiAccess;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    // PS_SOLID or PS_NULL; width in logical units (0 is one pixel at every mapping).
    BOOL CreatePen(int style, int width, COLORREF colour);
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
};

class CFont : public CGdiObject {
public:
    // Equal LOGFONTs share one Qt font.
    BOOL CreateFontIndirect(const LOGFONT* logFont);
    // The LOGFONT it was made from; 0 when the font was never made.
    int GetLogFont(LOGFONT* outLogFont) const;
};

// A 32-bit bitmap (0x00RRGGBB pixels, top row first).
class CBitmap : public CGdiObject {
public:
    // Only 32 bits per pixel and one plane; `bits` (width x height pixels) may be null (black).
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    CSize GetBitmapDimension() const;
    // Copies up to `count` bytes of the pixels; answers the bytes copied.
    DWORD GetBitmapBits(DWORD count, void* outBits) const;
};

struct DcState;

// A device context: what it draws on, its selected objects, colours, modes, clip and mapping. A fresh DC
// has the black pen, the white brush, the system font, black text on an opaque white background and
// MM_TEXT at origin 0.
class CDC {
public:
    HDC m_hDC = nullptr;
    // The context that answers metrics (the same as m_hDC here).
    HDC m_hAttribDC = nullptr;

    CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC();

    // A memory DC drawing on the bitmap it selects (a 1 x 1 one until then).
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    // True for a printer or preview DC.
    virtual BOOL IsPrinting() const;

    // Each answers the object of its kind selected before (a stock object for the defaults).
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CGdiObject* SelectStockObject(int index);
    CPen* GetCurrentPen() const;
    CBrush* GetCurrentBrush() const;
    CFont* GetCurrentFont() const;

    // Saves objects, colours, modes, clip and mapping; answers the level (from 1), 0 on failure.
    int SaveDC();
    // A level above 0 restores it and drops the later ones; -1 the most recent.
    BOOL RestoreDC(int savedDC);

    int IntersectClipRect(int left, int top, int right, int bottom);
    int IntersectClipRect(LPCRECT rect);
    // Null removes the clip.
    int SelectClipRgn(void* region);
    int GetClipBox(LPRECT outRect) const;

    int SetBkMode(int mode);
    int GetBkMode() const;
    COLORREF SetBkColor(COLORREF colour);
    COLORREF GetBkColor() const;
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const;

    // The reference point is the top left of the text's cell; one line, unwrapped, clipped.
    BOOL TextOut(int x, int y, LPCTSTR text, int count);
    BOOL TextOut(int x, int y, const CString& text);
    CSize GetTextExtent(const CString& text) const;
    CSize GetTextExtent(LPCTSTR text, int count) const;
    BOOL GetTextMetrics(TEXTMETRIC* outMetrics) const;

    // Outline with the pen, inside with the brush; right and bottom are outside.
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(LPCRECT rect);
    // Right and bottom are outside.
    void FillRect(LPCRECT rect, CBrush* brush);
    void FillSolidRect(LPCRECT rect, COLORREF colour);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT point);
    // From the current position to the point, which is not drawn, and then the current position.
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT point);
    CPoint GetCurrentPosition() const;
    COLORREF SetPixel(int x, int y, COLORREF colour);
    // 0xFFFFFFFF (CLR_INVALID) outside the bitmap or on a DC that cannot be read.
    COLORREF GetPixel(int x, int y) const;
    // Copies device pixels of the source DC's bitmap (SRCCOPY only).
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop);

    int SetMapMode(int mode);
    int GetMapMode() const;
    // Extents count only in MM_ANISOTROPIC.
    CSize SetWindowExt(int cx, int cy);
    CSize SetWindowExt(CSize size);
    CSize GetWindowExt() const;
    CSize SetViewportExt(int cx, int cy);
    CSize SetViewportExt(CSize size);
    CSize GetViewportExt() const;
    CPoint SetWindowOrg(int x, int y);
    CPoint SetWindowOrg(POINT point);
    CPoint GetWindowOrg() const;
    CPoint SetViewportOrg(int x, int y);
    CPoint SetViewportOrg(POINT point);
    CPoint OffsetViewportOrg(int dx, int dy);
    CPoint GetViewportOrg() const;
    void LPtoDP(LPPOINT points, int count = 1) const;
    void LPtoDP(LPRECT rect) const;
    void DPtoLP(LPPOINT points, int count = 1) const;
    void DPtoLP(LPRECT rect) const;

    // The layer's own.
    DcState& State() const { return *state; }

protected:
    std::unique_ptr<DcState> state;
};

// The DC of a window's WM_PAINT (OnPaint): draws on the window's client area, clipped to what needs
// painting.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    struct {
        RECT rcPaint;
    } m_ps{};

protected:
    HWND m_hWnd = nullptr;
};

// A window's client DC outside painting, for measuring: what it draws lands on an image of the client
// area that the window never shows (windows draw in OnPaint).
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

} // namespace mfc
