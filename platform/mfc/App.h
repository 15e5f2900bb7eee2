#pragma once
// The application object and its message loop. AfxWinInit makes the one Qt application of the process on
// the calling thread; Run then pumps Qt's events and platform/win32's queue (PeekMessageW,
// TranslateMessage, DispatchMessageW) as one thread queue, and calls OnIdle while both are empty.

#include "platform/mfc/Wnd.h"

#include <memory>
#include <vector>

namespace mfc {

class CDocTemplate;
class CDocument;

// The command line as ParseCommandLine reads it: a file name opens it, nothing makes a new document.
class CCommandLineInfo {
public:
    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1
    } m_nShellCommand = FileNew;
    CString m_strFileName;
    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const char16_t* param, BOOL flag, BOOL last);
};

class CWinApp : public CCmdTarget {
public:
    // Becomes the process's application object (AfxGetApp) until destroyed.
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    // The loop: messages while there are any; with both queues empty OnIdle(0), OnIdle(1) ... while it
    // answers true (a message starts the count again at 0); after false it waits for a message, at
    // most 15 ms at a time, since platform/win32's windows do not wake it. PostQuitMessage ends it,
    // answering ExitInstance's result.
    virtual int Run();
    // Count 0 refreshes the command states of the top-level windows (ON_UPDATE_COMMAND_UI); answers
    // true for 0 and 1, false after.
    virtual BOOL OnIdle(LONG count);
    // The exit code of PostQuitMessage.
    virtual int ExitInstance();
    // TRUE eats the message (the main window's PreTranslateMessage tree has been walked).
    virtual BOOL PreTranslateMessage(MSG* message);

    // ---- Documents

    // The application keeps the template until it ends.
    void AddDocTemplate(CDocTemplate* docTemplate);
    const std::vector<CDocTemplate*>& DocTemplates() const;
    // A new document of the first template.
    void OnFileNew();
    // The open dialog on the first template's filter, then OpenDocumentFile.
    void OnFileOpen();
    // Through the first template; a recent file that fails to open leaves the list (logged).
    virtual CDocument* OpenDocumentFile(LPCTSTR pathName);
    void ParseCommandLine(CCommandLineInfo& info);
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    // SaveModified of every document; FALSE when one was cancelled.
    BOOL SaveAllModified();
    void CloseAllDocuments(BOOL endSession);
    // The print dialog's setup of the application's printer.
    void OnFilePrintSetup();

    // ---- The profile: an INI file named after the application under $XDG_CONFIG_HOME (else ~/.config),
    // read at the first use and written whole through a temporary file and a rename at each change.

    // Informational: the profile is the INI file whatever the key.
    void SetRegistryKey(LPCTSTR key);
    // Reads the recent-file list of up to `maxFiles` entries (16 at most).
    void LoadStdProfileSettings(UINT maxFiles = 4);
    virtual void AddToRecentFileList(LPCTSTR pathName);
    void RemoveFromRecentFileList(int index);
    const std::vector<CString>& RecentFiles() const;
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
    // A null value removes the entry, a null entry the section.
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    // The profile's path.
    CString ProfilePath() const;

    // The framework's commands: New, Open, the recent files, Print Setup, Exit.
    BOOL OnCmdMsg(UINT id, int code, void* extra) override;

    CWnd* m_pMainWnd = nullptr;
    int m_nCmdShow = win32::SW_SHOWNORMAL;
    // The command line without the program's name.
    const char16_t* m_lpCmdLine = u"";
    const char16_t* m_pszAppName = u"";
    HINSTANCE m_hInstance = nullptr;

    struct DocManager;
    DocManager& Docs();

private:
    std::unique_ptr<DocManager> docs;
    CString commandLine;
    CString appName;
    int exitCode = 0;
    friend BOOL AfxWinInit(int argc, char** argv);
    friend struct LoopAccess;
};

CWinApp* AfxGetApp();

// Keeps the program's arguments for AfxWinInit (main saves them before anything else runs).
void SaveProgramArguments(int argc, char** argv);
int SavedArgumentCount();
char** SavedArguments();

// Makes the process's Qt application on this thread from argv[0] alone (the program's own tokens are no
// Qt options) and hands the rest of the command line to the application object. TRUE when it exists on
// this thread already; FALSE, logged, when another thread made it.
BOOL AfxWinInit(int argc, char** argv);
// On the thread of AfxWinInit: destroys the layer's windows that are left and the Qt application, so that
// nothing of Qt outlives the thread. Nothing is posted to the windows afterwards.
void AfxWinTerm();
// True when AfxWinInit made the Qt application on the calling thread.
bool IsLayerThread();

// Ends the Run of this thread's application (or the modal loop it is in) with the code.
void PostQuitMessage(int exitCode);

// Standard error, once per text: the layer's failures (no engine logger below it).
void LogLayerFailure(const char* text);

} // namespace mfc
