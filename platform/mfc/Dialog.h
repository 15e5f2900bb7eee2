#pragma once
// Dialogs from templates (Resources.h), modal and modeless, and dialog data exchange between controls
// and members.

#include "platform/mfc/Wnd.h"

#include <map>

namespace mfc {

class CDataExchange;

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    // Runs the dialog in a modal loop of its own (win32's queue pumped every 15 ms, no OnIdle);
    // answers the EndDialog result: IDOK, IDCANCEL, or -1 when the template is missing.
    virtual INT_PTR DoModal();
    // The modeless form: the window from the template, shown when the template is WS_VISIBLE.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Modal: ends the loop with the result. Modeless: hides the window (DestroyWindow ends it).
    void EndDialog(int result);

    // Binds the controls and fills them (UpdateData(FALSE)); TRUE lets the focus go to the first control.
    virtual BOOL OnInitDialog();
    // UpdateData(TRUE), and EndDialog(IDOK) only when it succeeded.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);
    // FALSE when a field did not parse: its message was shown, its control focused, the fields before it
    // stored and none after it.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Enter runs the default button (IDOK when there is none), unless the focus is in an ES_WANTRETURN
    // edit; Escape runs IDCANCEL.
    BOOL PreTranslateMessage(MSG* message) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra) override;
    void GotoDlgCtrl(CWnd* control);
    // Dialog units of this dialog's font to pixels.
    void MapDialogRect(RECT* rect) const;
    UINT GetTemplateId() const { return templateId; }

    // The texts a float or double edit was filled with, and the values, by control id: an untouched edit
    // gives back the exact value.
    struct FilledNumber {
        CString text;
        double value;
        bool isFloat;
    };
    std::map<int, FilledNumber> filledNumbers;

protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    UINT templateId = 0;
    CWnd* parentWindow = nullptr;
    bool modal = false;
    bool ended = false;
    int result = 0;
    friend struct DialogAccess;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);

    // The control of the id for the exchange; null (and a failure) when there is none.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Ends the exchange as failed: the last prepared control gets the focus; every later routine does
    // nothing.
    void Fail();
    bool Failed() const { return failed; }

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

private:
    HWND lastControl = nullptr;
    bool failed = false;
};

// Edits: text, and numbers parsed in the C locale with only blanks around them ("Please enter an
// integer.", "Please enter a number."). Floats show at 6 significant digits, doubles at 15.
void DDX_Text(CDataExchange* dx, int id, std::u16string& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
// Check box state 0, 1 or 2.
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button of the radio run that begins at `id` (to the next WS_GROUP); -1 none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// The selected row; -1 none.
void DDX_CBIndex(CDataExchange* dx, int id, int& value);
// Save: the combo box's text. Load: selects the first entry beginning with the text (ignoring case),
// else shows the text in the edit.
void DDX_CBString(CDataExchange* dx, int id, std::u16string& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Binds the control object to the dialog's control of the id (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

} // namespace mfc
