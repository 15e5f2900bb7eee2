#include "editor/EditorResources.h"

#include "platform/mfc/Resources.h"

#include <mutex>

using namespace mfc;

namespace {

constexpr DWORD DIALOG_STYLE = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD EDIT_STYLE = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

const DialogTemplate TIME_TRIGGER_DIALOG{
    IDD_TIME_TRIGGER,
    u"Time Trigger",
    DIALOG_STYLE,
    0,
    0,
    268,
    50,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Time Trigger Settings:", IDC_STATIC, 7, 7, 198, 36, BS_GROUPBOX},
        {WC_STATIC, u"Time in seconds:", IDC_STATIC, 14, 21, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_TIME, 80, 19, 118, 14, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 211, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 211, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

const DialogTemplate COUNT_TRIGGER_DIALOG{
    IDD_COUNT_TRIGGER,
    u"Count Trigger",
    DIALOG_STYLE,
    0,
    0,
    267,
    73,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Count Trigger Settings", IDC_STATIC, 7, 7, 198, 59, BS_GROUPBOX},
        {WC_STATIC, u"Mode", IDC_STATIC, 14, 20, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_MODE, 80, 18, 118, 12, EDIT_STYLE},
        {WC_STATIC, u"Initial Count", IDC_STATIC, 14, 34, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_INITIAL_COUNT, 80, 32, 118, 12, EDIT_STYLE},
        {WC_STATIC, u"Max Count", IDC_STATIC, 14, 48, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_MAX_COUNT, 80, 46, 118, 12, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 210, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 210, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

const DialogTemplate RANDOM_TRIGGER_DIALOG{
    IDD_RANDOM_TRIGGER,
    u"Dialog",
    DIALOG_STYLE,
    0,
    0,
    263,
    73,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Random Trigger Settings", IDC_STATIC, 7, 7, 194, 59, BS_GROUPBOX},
        {WC_STATIC, u"Count", IDC_STATIC, 14, 30, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_PICK_COUNT, 80, 28, 114, 14, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 206, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 206, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

} // namespace

void RegisterEditorResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(&TIME_TRIGGER_DIALOG);
        RegisterDialogTemplate(&COUNT_TRIGGER_DIALOG);
        RegisterDialogTemplate(&RANDOM_TRIGGER_DIALOG);
    });
}
