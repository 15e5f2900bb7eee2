#pragma once
// The GDI subset the font system calls: a process-wide table of registered font files, fonts made by
// face name, memory device contexts with 32-bit top-down bitmap sections, text extents and text drawn as
// grey coverage. Face names are looked up ignoring case among the registered faces by family, then among
// the installed faces. Paths are engine paths. Main thread only.

#include "platform/win32/Types.h"

namespace gdi {

using win32::BOOL;
using win32::BYTE;
using win32::DWORD;
using win32::HANDLE;
using win32::LONG;
using win32::RECT;
using win32::UINT;
using win32::WCHAR;
using win32::WORD;

// Every object the calls hand out; device contexts, fonts and bitmaps are kinds of it.
struct GdiObject;
using HGDIOBJ = GdiObject*;
using HDC = GdiObject*;
using HFONT = GdiObject*;
using HBITMAP = GdiObject*;

// 0x00BBGGRR.
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: rows top to bottom
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr int MM_TEXT = 1;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD VARIABLE_PITCH = 2;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// Registers the faces of a font file: TrueType, OpenType, or Type 1 given as "x.PFM|x.PFB". Returns the
// number of faces added, 0 when the file holds none. A file may be registered more than once; each
// registration is removed on its own.
int AddFontResourceW(const WCHAR* fileName);
// Removes one registration of the file; FALSE when it has none. Fonts already made keep their face.
BOOL RemoveFontResourceW(const WCHAR* fileName);

// A font of `height` pixels: negative gives the character height, positive the cell height, 0 a default.
// Bold (weight above 550) takes a bold style of the face when one exists, else the glyphs are emboldened.
// Null when no face can be found at all.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const WCHAR* faceName);

// A memory context; `dc` is ignored (every context is compatible with the screen).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A bitmap of 32 bits per pixel, uncompressed; `*bits` receives its zeroed memory, owned by the bitmap.
// Null for any other layout.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// Selects a font or a bitmap; returns the one selected before (null for none), or null on a bad handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a font or a bitmap; it is deselected from any context that holds it.
BOOL DeleteObject(HGDIOBJ object);

int SetMapMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
UINT SetTextAlign(HDC dc, UINT align);

// The advance of the text and the font's height, in pixels, with the context's font.
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
// Draws the text with its cell's top left at (x, y) into the selected bitmap: with ETO_OPAQUE the cell
// is filled with the background colour first; each pixel blends background to text colour by the glyph
// coverage. `rect` and `dx` are not supported and must be null.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const WCHAR* text, UINT count,
                 const int* dx);

// a * b / c rounded, in 64 bits; -1 when c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

// For the tests: the family name of the face a font was made from (empty for a null font), and whether
// its glyphs are emboldened.
const char* FontFamilyName(HFONT font);
bool FontIsSynthesisedBold(HFONT font);
bool FontIsBoldStyle(HFONT font);

} // namespace gdi
