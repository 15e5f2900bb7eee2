#pragma once
// Message boxes, the beep, and the colour and file dialogs, each run in a modal loop that pumps
// platform/win32's queue every 15 ms and calls no OnIdle.

#include "platform/mfc/Wnd.h"

#include <vector>

namespace mfc {

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;

// The button pressed (IDOK, IDCANCEL, IDYES ...); closing the box answers its cancel button (IDOK for
// MB_OK). The caption defaults to "Error".
int MessageBoxW(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type);
// With the application's name as the caption.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
BOOL MessageBeep(UINT type);

constexpr DWORD CC_RGBINIT = 0x00000001;
constexpr DWORD CC_FULLOPEN = 0x00000002;
constexpr DWORD CC_ANYCOLOR = 0x00000100;

class CColorDialog {
public:
    explicit CColorDialog(COLORREF initial = 0, DWORD flags = 0, CWnd* parent = nullptr);
    virtual ~CColorDialog() = default;
    // IDOK with the chosen colour, or IDCANCEL.
    virtual INT_PTR DoModal();
    COLORREF GetColor() const { return color; }

private:
    COLORREF color;
    DWORD flags;
    CWnd* parent;
};

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
public:
    // `filter`: pairs of a description and patterns separated by ';', each ended by '|', the list by
    // "||" ("Missions (*.kxScript)|*.kxScript|All Files (*.*)|*.*||").
    CFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension = nullptr, LPCTSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr,
                CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();

    // The chosen path (UTF-16 here, UTF-8 on the file system), its name, its extension without the dot,
    // its name without the extension.
    CString GetPathName() const { return path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

    // The Qt name filters of a filter text, e.g. "Missions (*.kxScript)", "All Files (*)".
    static std::vector<CString> NameFilters(LPCTSTR filter);

private:
    bool open;
    CString defaultExtension;
    CString path;
    DWORD flags;
    CString filter;
    CWnd* parent;
};

} // namespace mfc
