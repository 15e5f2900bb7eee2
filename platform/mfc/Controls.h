#pragma once
// The controls of dialog templates, as the library's classes over their messages (BM_, EM_, LB_, CB_,
// TBM_, TTM_), and icons for buttons.

#include "platform/mfc/Wnd.h"

#include <vector>

namespace mfc {

// LoadImageW's flags and types.
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;

// IMAGE_ICON from a file (LR_LOADFROMFILE; the path as Linux or with '\', folders matched ignoring
// case), at cx x cy or the file's own size for 0 x 0. Null when it cannot be read.
HICON LoadImageW(HINSTANCE instance, LPCTSTR name, UINT type, int cx, int cy, UINT flags);
// An icon of 32-bit ARGB pixels, row by row.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* pixels);
BOOL DestroyIcon(HICON icon);

class CButton : public CWnd {
public:
    // 0, 1 (BST_CHECKED) or 2.
    int GetCheck() const;
    void SetCheck(int check);
    // BM_SETIMAGE with IMAGE_ICON; answers the previous icon.
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
};

class CStatic : public CWnd {};

class CEdit : public CWnd {
public:
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void SetLimitText(UINT maximum);
};

// The item calls a list box and a combo box share; each sends its control's own message (LB_ or CB_).
struct ListBoxMessages;
struct ComboBoxMessages;

template <typename Messages>
class StringListCtrl : public CWnd {
public:
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int FindString(int startAfter, LPCTSTR prefix) const;
    int FindStringExact(int startAfter, LPCTSTR text) const;
    int SelectString(int startAfter, LPCTSTR prefix);
};

class CListBox : public StringListCtrl<ListBoxMessages> {
public:
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE);
    int GetSelCount() const;
    // Writes at most `maximum` indices in ascending order; answers how many.
    int GetSelItems(int maximum, int* outIndices) const;
    int GetText(int index, CString& outText) const;
    int GetTextLen(int index) const;
    int GetTopIndex() const;
    int SetTopIndex(int index);
};

class CComboBox : public StringListCtrl<ComboBoxMessages> {
public:
    void GetLBText(int index, CString& outText) const;
    int GetLBTextLen(int index) const;
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;
};

class CSliderCtrl : public CWnd {
public:
    int GetPos() const;
    void SetPos(int position);
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    void GetRange(int& minimum, int& maximum) const;
    int GetRangeMin() const;
    int GetRangeMax() const;
};

// Tooltips for the tools (windows) it is given; Qt shows them as the mouse rests on a tool.
class CToolTipCtrl : public CWnd {
public:
    CToolTipCtrl() = default;
    ~CToolTipCtrl() override;

    BOOL Create(CWnd* parent, DWORD style = 0);
    // TTM_ACTIVATE: an inactive control shows no tips.
    void Activate(BOOL activate);
    BOOL AddTool(CWnd* tool, LPCTSTR text, const RECT* toolRect = nullptr, UINT_PTR toolId = 0);
    void UpdateTipText(LPCTSTR text, CWnd* tool, UINT_PTR toolId = 0);
    int GetToolCount() const;
    // TTM_RELAYEVENT: the mouse messages a tip follows; Qt follows the mouse itself.
    void RelayEvent(MSG* message);

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL DestroyWindow() override;

private:
    struct Tool {
        HWND window;
        CString text;
        UINT_PTR id;
    };
    void ShowTips();
    std::vector<Tool> tools;
    bool active = true;
};

} // namespace mfc
