#pragma once
// The mission editor inside the running game: MISSIONEDITOR runs the editor's application on the main
// thread, whose idle handler runs one engine frame per idle call while one of the listed windows (the
// engine window first) is in front; the game stands still and silent otherwise. The frame windows,
// menus, tool bar and accelerators of the editor.

#include "core/ConsoleWindow.h"
#include "core/EngineString.h"
#include "platform/mfc/Frame.h"

#include <cstdint>
#include <functional>
#include <vector>

class ConsoleCommand;
class GameMLP;

// The windows in front of which the game runs: the engine window, then the settings panels that list
// themselves.
extern std::vector<mfc::HWND> editorWindows;
// MISSIONEDITOR's toggle; the game's editor input works while it is set.
extern std::uint8_t editorMode;
extern std::uint8_t editorStarted;

class kxMissionEditor : public kxMFCApp {
public:
    kxMissionEditor();

    mfc::BOOL InitInstance() override;
    mfc::BOOL OnIdle(mfc::LONG count) override;
    int Run() override { return mfc::CWinApp::Run(); }
    // Another run after the main frame was closed: the frame and the game's mission again.
    mfc::BOOL Reopen();

private:
    // Steps 6 to 8 of the start-up: the main frame, the first document, shown.
    mfc::BOOL OpenMainFrame();
    // Asks about each modified document before the program ends: Yes saves, No discards.
    void SaveBeforeQuit();
    bool gameInFront = false;
};

class CMainFrame : public mfc::CMDIFrameWnd {
public:
    mfc::CStatusBar m_wndStatusBar;
    mfc::CToolBar m_wndToolBar;

protected:
    int OnCreate(mfc::LPCREATESTRUCT createStruct) override;
};

class CChildFrame : public mfc::CMDIChildWnd {
    DECLARE_DYNCREATE(CChildFrame)
};

// The command object of MISSIONEDITOR.
ConsoleCommand& MissionEditorCommand();
// What the idle handler runs as one engine frame (Engine.Frame; tests put their own).
std::function<void()>& EditorFrameFunction();
// Fills the game's debug-command slot and its editor hooks; app/ calls it at start-up.
void RegisterEditorSubsystem();
