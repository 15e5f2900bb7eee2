/*
 * Supplies the value types and numbers with which windows, dialogs and controls are described and
 * messaged. Handles, basic types and common messages are using-declarations of the win32 names, so
 * both namespaces mean the same entities; the remaining constants are defined here. CString,
 * CPoint and CRect derive from a plain string or struct and convert from it implicitly, so values
 * pass between the layers without casts. Many constants are meaningful only together with the kind
 * of control they are sent to or come from, since their numbers repeat.
 */
#pragma once
// The class library's basic types: strings, points and rectangles, colours, the command and notification
// codes, window and control styles, control messages and dialog results, with the numbers the system
// quotes. Window handles and the window messages are platform/win32's.

#include "platform/win32/Window.h"

#include <cstdint>
#include <string>

namespace mfc {

using win32::BOOL;
using win32::BYTE;
using win32::DWORD;
using win32::FALSE;
using win32::HICON;
using win32::HINSTANCE;
using win32::HWND;
using win32::LONG;
using win32::LPARAM;
using win32::LRESULT;
using win32::MSG;
using win32::POINT;
using win32::RECT;
using win32::TRUE;
using win32::UINT;
using win32::WCHAR;
using win32::WORD;
using win32::WPARAM;

using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LPCTSTR = const char16_t*;
using COLORREF = DWORD;

// Red is the lowest byte, so RGB(1, 2, 3) is 0x030201, the reverse of the usual web notation. Each
// part is widened before its shift.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
// This and the two below undo RGB; the top byte of the colour is ignored.
constexpr BYTE GetRValue(COLORREF c) {
    return BYTE(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return BYTE((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return BYTE((c >> 16) & 0xFF);
}
// WM_COMMAND packs its first parameter this way, with the id low and the notification code high:
// MAKEWPARAM(7, EN_CHANGE) is 0x03000007.
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return WPARAM(low) | (WPARAM(high) << 16);
}
// The words are joined as a DWORD first and converted to LPARAM only then.
constexpr LPARAM MAKELONG(WORD low, WORD high) {
    return LPARAM(DWORD(low) | (DWORD(high) << 16));
}

// The library's string: UTF-16, the engine's string with a few of the library's calls.
class CString : public std::u16string {
public:
    using std::u16string::u16string;
    CString() = default;
    // The conversions are implicit, so the result of a plain std::u16string operation such as +
    // can be assigned back to a CString.
    CString(const std::u16string& text) : std::u16string(text) {}
    CString(std::u16string&& text) : std::u16string(std::move(text)) {}
    // A null pointer gives an empty string; handing it on to std::u16string would be undefined.
    CString(const char16_t* text) : std::u16string(text != nullptr ? text : u"") {}

    // Counts UTF-16 units, not characters: one outside the basic plane, such as an emoji, counts
    // as two.
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    // Clears the string, whereas the inherited empty() only asks; the two names differ in nothing
    // but the capital.
    void Empty() { clear(); }
    // The pointer holds only until the string is changed or destroyed.
    const char16_t* GetString() const { return c_str(); }
    // The string-table entry of the id (Resources.h); FALSE and empty when there is none.
    BOOL LoadString(UINT id);
};

// Adds no data to POINT, only a zeroed default and conversions, so it can be passed wherever a
// POINT is taken.
struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(LONG x0, LONG y0) : POINT{x0, y0} {}
    CPoint(const POINT& p) : POINT(p) {}
};

struct CSize {
    LONG cx = 0;
    LONG cy = 0;
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    // The edges are not put in order, so a rectangle with right below left has a negative width.
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    // Left and top belong to the rectangle, right and bottom do not: in (0, 0, 10, 10) the point
    // (9, 9) is inside and (10, 5) is outside. An empty rectangle therefore holds no point.
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // Integer division rounds towards zero, so the middle of 0 and 5 is 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
};

// ---- Messages the layer adds to platform/win32's

using win32::WM_ACTIVATE;
using win32::WM_CHAR;
using win32::WM_CLOSE;
using win32::WM_CREATE;
using win32::WM_DESTROY;
using win32::WM_KEYDOWN;
using win32::WM_KEYUP;
using win32::WM_LBUTTONDOWN;
using win32::WM_LBUTTONUP;
using win32::WM_MBUTTONDOWN;
using win32::WM_MBUTTONUP;
using win32::WM_MOUSEMOVE;
using win32::WM_MOUSEWHEEL;
using win32::WM_NCDESTROY;
using win32::WM_PAINT;
using win32::WM_QUIT;
using win32::WM_RBUTTONDOWN;
using win32::WM_RBUTTONUP;
using win32::WM_SIZE;
using win32::WM_USER;

constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_NOTIFY = 0x004E;

// Buttons.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BM_GETIMAGE = 0x00F6;
constexpr UINT BM_SETIMAGE = 0x00F7;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
// Only the three-state button styles, BS_3STATE and BS_AUTO3STATE, let the user reach this value.
constexpr WPARAM BST_INDETERMINATE = 2;
constexpr WPARAM IMAGE_BITMAP = 0;
constexpr WPARAM IMAGE_ICON = 1;

// Edits.
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_LIMITTEXT = 0x00C5;

// List boxes.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;
// For list boxes with single selection; those with multiple selection use LB_SETSEL.
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
// The length leaves out the terminating null that LB_GETTEXT also writes, so a buffer needs one
// unit more.
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
// Index 0 is a valid first entry, so failure must be tested against -1 in a signed type and not as
// zero.
constexpr LRESULT LB_ERR = -1;

// Combo boxes.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_ERR = -1;

// Sliders (track bars).
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;
constexpr UINT TBM_SETRANGE = WM_USER + 6;
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;

// Tooltips.
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;

// ---- Notification codes (WM_COMMAND's high word)

constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_DBLCLK = 2;
constexpr UINT CBN_SETFOCUS = 3;
constexpr UINT CBN_KILLFOCUS = 4;
constexpr UINT CBN_EDITCHANGE = 5;
constexpr UINT CBN_EDITUPDATE = 6;
constexpr UINT CBN_DROPDOWN = 7;
constexpr UINT CBN_CLOSEUP = 8;
constexpr UINT CBN_SELENDOK = 9;
constexpr UINT CBN_SELENDCANCEL = 10;
// The list box codes overlap those of combo boxes but do not match them: 3 is LBN_SELCANCEL here
// and CBN_SETFOCUS there. A handler must know which kind of control sent the code.
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT LBN_SELCANCEL = 3;
constexpr UINT LBN_SETFOCUS = 4;
constexpr UINT LBN_KILLFOCUS = 5;

// WM_HSCROLL / WM_VSCROLL of a slider.
constexpr UINT TB_THUMBTRACK = 5;
constexpr UINT TB_ENDTRACK = 8;

// ---- Styles

using win32::WS_BORDER;
using win32::WS_CAPTION;
using win32::WS_CHILD;
using win32::WS_DISABLED;
using win32::WS_DLGFRAME;
using win32::WS_OVERLAPPEDWINDOW;
using win32::WS_POPUP;
using win32::WS_SYSMENU;
using win32::WS_THICKFRAME;
using win32::WS_VISIBLE;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
// On top-level windows Win32 uses this bit and the next for the minimize and maximize boxes; they
// mean group and tab stop on controls.
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;

constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;

constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_RADIOBUTTON = 0x0004;
constexpr DWORD BS_3STATE = 0x0005;
constexpr DWORD BS_AUTO3STATE = 0x0006;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
// The low four bits hold one number, not separate flags. BS_AUTOCHECKBOX (3) contains the bits of
// 1 and 2, so a button's type must be found by masking and comparing.
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_ICON = 0x0040;
constexpr DWORD BS_PUSHLIKE = 0x1000;

// Zero is the absence of the other alignments, so it cannot be tested with a bitwise and.
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;

constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;

constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
// Equals CBS_SIMPLE | CBS_DROPDOWN, so compare both low bits together; testing for CBS_DROPDOWN
// alone also matches this style.
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_SORT = 0x0100;

constexpr DWORD TBS_HORZ = 0x0000;
constexpr DWORD TBS_VERT = 0x0002;

// ---- Dialog results and the standard ids

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// A control without an id of its own (labels).
constexpr UINT IDC_STATIC = UINT(-1);

// The window classes of template controls.
inline constexpr const char16_t* WC_BUTTON = u"Button";
inline constexpr const char16_t* WC_STATIC = u"Static";
inline constexpr const char16_t* WC_EDIT = u"Edit";
inline constexpr const char16_t* WC_LISTBOX = u"ListBox";
inline constexpr const char16_t* WC_COMBOBOX = u"ComboBox";
inline constexpr const char16_t* WC_TRACKBAR = u"msctls_trackbar32";

} // namespace mfc
