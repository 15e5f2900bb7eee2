#pragma once
// The program's resources as C++ records: dialog templates (caption, style, size and font, controls in
// tab order, initial strings of list and combo boxes) and string tables, registered by id. Sizes are
// dialog units: a quarter of the font's average character width across, an eighth of its height down.

#include "platform/mfc/Afx.h"

#include <vector>

namespace mfc {

struct DialogControl {
    // WC_BUTTON, WC_STATIC, WC_EDIT, WC_LISTBOX, WC_COMBOBOX, WC_TRACKBAR.
    LPCTSTR className;
    LPCTSTR text;
    UINT id;
    int x;
    int y;
    int cx;
    int cy;
    // WS_CHILD and WS_VISIBLE are implied.
    DWORD style;
    DWORD exStyle = 0;
};

// An initial string of a list box or combo box (the template's DLGINIT data), added in order.
struct DialogInitString {
    UINT controlId;
    LPCTSTR text;
};

struct DialogTemplate {
    UINT id;
    LPCTSTR caption;
    DWORD style;
    int x;
    int y;
    int cx;
    int cy;
    // "MS Sans Serif" and "MS Shell Dlg" are shown as Liberation Sans.
    LPCTSTR fontFace;
    int fontPointSize;
    std::vector<DialogControl> controls;
    std::vector<DialogInitString> initStrings;
    DWORD exStyle = 0;
};

// The template stays the caller's: it must live as long as dialogs may be made from it. A second
// template with the same id replaces the first.
void RegisterDialogTemplate(const DialogTemplate* dialogTemplate);
const DialogTemplate* FindDialogTemplate(UINT id);

void RegisterString(UINT id, LPCTSTR text);
// FALSE and an empty string for an id without an entry.
BOOL LoadStringResource(UINT id, CString& outText);

// Dialog units to pixels for a font (the face as a template names it): x by the average width of the
// letters A to Z and a to z, halved and rounded, over 4; y by the font's height over 8.
void DialogBaseUnits(LPCTSTR fontFace, int pointSize, int* baseX, int* baseY);
RECT DialogUnitsToPixels(const RECT& rect, LPCTSTR fontFace, int pointSize);

} // namespace mfc
