/*
 * Runs the editor as a nested application loop inside the game's console command. The command
 * flips the editor mode, starts or reopens the application and stays in its message loop until the
 * main frame closes or the engine stops. Within that loop the idle handler drives the engine: each
 * idle call checks the foreground window and either runs one frame and posts a message to keep the
 * loop turning, or leaves the game paused. The game reaches back through hooks that read the
 * editor's globals when called, so they follow the current document and selection.
 */
#include "editor/MissionEditor.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Window.h"
#include "core/audio/AudioDevice.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/Scene.h"
#include "editor/EditNode.h"
#include "editor/MissionDocument.h"
#include "editor/MissionView.h"
#include "editor/Palette.h"
#include "editor/ShellResources.h"
#include "editor/nodes/Drivers.h"
#include "game/DebugCommands.h"
#include "game/GameMLP.h"
#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "render/RenderPassContext.h"

#include <algorithm>

using namespace mfc;

std::vector<HWND> editorWindows;
std::uint8_t editorMode = 0;
std::uint8_t editorStarted = 0;

IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWnd)

namespace {

kxMissionEditor* theEditor = nullptr;
// Guards against re-entry: engine frames run inside Run(), so the command can arrive again while
// the first call is still on the stack. Such a call only flips editorMode and returns.
bool editorRunning = false;
// Chooses the path of a later run: Reopen() once InitInstance() has succeeded, otherwise
// InitInstance() again.
bool editorInitialised = false;

HWND EngineWindowHandle() {
    return Engine.window != nullptr ? static_cast<HWND>(Engine.window->GetHandle()) : nullptr;
}

void SetMixing(float value) {
    if (Engine.audio != nullptr) {
        Engine.audio->SetMixing(value);
    }
}

// Every document of the editor's template.
std::vector<CRelationalEditorDoc*> OpenDocuments() {
    std::vector<CRelationalEditorDoc*> documents;
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return documents;
    }
    for (CDocTemplate* docTemplate : app->DocTemplates()) {
        // GetNextDoc moves the position on and sets it to 0 after the last document. The cast
        // leaves out documents of other classes.
        POSITION position = docTemplate->GetFirstDocPosition();
        while (position != 0) {
            if (auto* document = dynamic_cast<CRelationalEditorDoc*>(docTemplate->GetNextDoc(position))) {
                documents.push_back(document);
            }
        }
    }
    return documents;
}

// A test run replaces the game module: the nodes' runtime halves follow the current game.
void PointOwnersAt(GameMLP* game) {
    for (CRelationalEditorDoc* document : OpenDocuments()) {
        for (EditNode* node : document->nodes) {
            // Nodes without a tool keep the owner they have. The cast goes to the TriggerOwner
            // base, and a null game stays null through it.
            if (node->tool != nullptr) {
                node->tool->SetOwner(*node, static_cast<TriggerOwner*>(game));
            }
        }
    }
}

// The command line's mission: its first ".kxScript" token (the game's line holds settings).
WString CommandLineMission(const char16_t* line) {
    const WString text(line != nullptr ? line : u"");
    std::size_t start = 0;
    // Splits at spaces only; quotes have no meaning here. For "a.ini M1.kxScript" the first token
    // ends at 5, the next starts at 6 and runs to the text's end at 17. Doubled spaces give empty
    // tokens, which do not match, and after the last token start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t blank = text.find(u' ', start);
        if (blank == WString::npos) {
            blank = text.size();
        }
        const WString token = text.substr(start, blank - start);
        if (EndsWithNoCase(token, u".kxScript")) {
            return token;
        }
        start = blank + 1;
    }
    return WString();
}

// A maximized frame would hide the game window: the frame takes the free side of the desktop right of
// it (else left of it) when that is 320 pixels or more; the palette keeps its place in front.
void PlaceBesideGame(CWnd& frame) {
    const HWND engine = EngineWindowHandle();
    win32::RECT game{};
    win32::RECT desktop{};
    if (engine == nullptr || !win32::GetWindowRect(engine, &game) ||
        !win32::GetWindowRect(win32::GetDesktopWindow(), &desktop)) {
        return;
    }
    const LONG left = game.left - desktop.left;
    const LONG right = desktop.right - game.right;
    // With a desktop from 0 to 1920 and the game from 100 to 1380, right is 540, so the frame gets
    // x 1380 and width 540. With the game from 400 to 1680, right is 240 and left is 400, so it
    // gets x 0 and width 400. With neither side wide enough it stays as it was shown.
    constexpr LONG NARROWEST = 320;
    if (right >= NARROWEST) {
        // Showing it normally comes first, since it takes the frame out of the maximized state
        // before the new rectangle is set.
        frame.ShowWindow(win32::SW_SHOWNORMAL);
        frame.MoveWindow(game.right, desktop.top, right, desktop.bottom - desktop.top);
    } else if (left >= NARROWEST) {
        frame.ShowWindow(win32::SW_SHOWNORMAL);
        frame.MoveWindow(desktop.left, desktop.top, left, desktop.bottom - desktop.top);
    }
    if (thePaletteBar.m_hWnd != nullptr) {
        thePaletteBar.ShowWindow(win32::SW_SHOW);
        thePaletteBar.SetForegroundWindow();
    }
}

void RunEditor() {
    // Flipped before the re-entry check, so that the command also works as a toggle while the
    // editor is running.
    editorMode = editorMode == 0 ? 1 : 0;
    if (editorRunning) {
        return;
    }
    if (Engine.window == nullptr) {
        LogPrintf("MISSIONEDITOR: the mission editor needs the game window");
        return;
    }
    editorRunning = true;
    // Stays in force for the whole run and is paired with EndWindowDispatch below; both branches
    // between them fall through to it.
    BeginWindowDispatch(dynamic_cast<kxWindow*>(Engine.window));
    // The application object is made once and kept, and AfxWinInit is called in this first run
    // only. Later runs use the branch below with the same object.
    if (editorStarted == 0) {
        editorStarted = 1;
        win32::ShowCursor(TRUE);
        theEditor = new kxMissionEditor;
        if (AfxWinInit(SavedArgumentCount(), SavedArguments()) && theEditor->InitApplication()) {
            editorInitialised = theEditor->InitInstance() != FALSE;
            if (editorInitialised) {
                theEditor->Run();
            }
        }
    } else if (theEditor != nullptr &&
               (editorInitialised ? theEditor->Reopen() : theEditor->InitInstance())) {
        editorInitialised = true;
        theEditor->Run();
    }
    // When the engine has stopped instead, the program is ending and the mode is left as it is.
    if (Engine.IsRunning()) {
        editorMode = 0; // the main frame was closed
    }
    EndWindowDispatch();
    editorRunning = false;
}

FunctionCommand missionEditorCommand(u"MISSIONEDITOR", [](const WString&) { RunEditor(); });

} // namespace

ConsoleCommand& MissionEditorCommand() {
    return missionEditorCommand;
}

// Returns a reference to the stored function, so assigning to the result replaces the frame that
// OnIdle runs.
std::function<void()>& EditorFrameFunction() {
    static std::function<void()> frame = [] { Engine.Frame(); };
    return frame;
}

// ---- kxMissionEditor

kxMissionEditor::kxMissionEditor() {
    windowForm = true;
}

BOOL kxMissionEditor::InitInstance() {
    // The engine window goes to the front of the list because OnIdle posts its wake-up message to
    // the first entry. The search keeps a repeated InitInstance() from listing it twice.
    if (HWND engine = EngineWindowHandle();
        engine != nullptr &&
        std::find(editorWindows.begin(), editorWindows.end(), engine) == editorWindows.end()) {
        editorWindows.insert(editorWindows.begin(), engine);
    }
    if (FileProviders.empty()) {
        // Static because the provider list keeps a pointer to it after this call returns.
        static FolderProvider plainFolder{WString()};
        FileProviders.push_back(&plainFolder);
    }
    FindPedestrianNames();
    LoadStdProfileSettings(4);
    RegisterShellResources();
    // InitInstance() can run again after a failed start, and the check keeps the template from
    // being added a second time.
    if (DocTemplates().empty()) {
        AddDocTemplate(new CMultiDocTemplate(IDR_MISSION, RUNTIME_CLASS(CRelationalEditorDoc),
                                             RUNTIME_CLASS(CChildFrame),
                                             RUNTIME_CLASS(CRelationalEditorView)));
    }
    return OpenMainFrame();
}

BOOL kxMissionEditor::Reopen() {
    return OpenMainFrame();
}

BOOL kxMissionEditor::OpenMainFrame() {
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
        delete frame;
        return FALSE;
    }
    // Set before a document is opened, because the document's child frame is created inside the
    // application's main window.
    m_pMainWnd = frame;
    // The script of the running game comes first, then the mission on the command line, then a new
    // document.
    GameMLP* game = CurrentGame();
    if (game != nullptr && !game->ScriptPath().empty()) {
        OpenDocumentFile(game->ScriptPath().c_str());
    } else if (const WString mission = CommandLineMission(m_lpCmdLine); !mission.empty()) {
        OpenDocumentFile(mission.c_str());
    } else {
        OnFileNew();
    }
    frame->ShowWindow(m_nCmdShow | win32::SW_SHOWMAXIMIZED);
    PlaceBesideGame(*frame);
    frame->UpdateWindow();
    // Makes the next frame count as a return to the game, so that OnIdle restarts the frame timer
    // and the time spent opening the frame is left out.
    gameInFront = false;
    return TRUE;
}

void kxMissionEditor::SaveBeforeQuit() {
    for (CRelationalEditorDoc* document : OpenDocuments()) {
        if (!document->IsModified()) {
            continue;
        }
        const CString text = CString(u"Save changes to ") + document->GetTitle() + u"?";
        if (MessageBoxW(nullptr, text.c_str(), u"RelationalEditor", MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            document->DoFileSave();
        }
        // Cleared after No as well, which is how the changes are discarded.
        document->SetModifiedFlag(FALSE);
    }
}

BOOL kxMissionEditor::OnIdle(LONG count) {
    if (Engine.window == nullptr) {
        return CWinApp::OnIdle(count);
    }
    if (!Engine.IsRunning()) {
        // The program ends: the documents and frames go with this run (the frame's end posts the quit).
        SaveBeforeQuit();
        CloseAllDocuments(FALSE);
        if (m_pMainWnd != nullptr) {
            m_pMainWnd->DestroyWindow();
        } else {
            PostQuitMessage(0);
        }
        return CWinApp::OnIdle(count);
    }
    // The foreground window can be null while activation passes from one window to another; that
    // counts as not listed, and the game pauses.
    const HWND front = win32::GetForegroundWindow();
    const bool listed = front != nullptr &&
                        std::find(editorWindows.begin(), editorWindows.end(), front) != editorWindows.end();
    if (!listed) {
        // The game stands still: no frame and nothing posted, so the loop waits for a message.
        SetMixing(0.0f);
        gameInFront = false;
        return CWinApp::OnIdle(count);
    }
    if (!gameInFront) {
        // The time spent away is not the first frame's.
        Engine.frameTimer.Start();
        gameInFront = true;
    }
    SetMixing(1.0f);
    EditorFrameFunction()();
    // The loop blocks once its queue is empty. This message wakes it, and handling it leads to the
    // next idle call and so to the next frame.
    if (!editorWindows.empty()) {
        win32::PostMessageW(editorWindows.front(), win32::WM_USER, 0, 0);
    }
    return CWinApp::OnIdle(count);
}

// ---- CMainFrame

int CMainFrame::OnCreate(LPCREATESTRUCT createStruct) {
    // Returning -1 from here makes the creation of the window fail, and LoadFrame with it.
    if (CMDIFrameWnd::OnCreate(createStruct) == -1) {
        return -1;
    }
    EnableDocking(CBRS_ALIGN_ANY);
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT,
                               WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY |
                                   CBRS_SIZE_DYNAMIC) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME)) {
        return -1;
    }
    // The separator is the pane for message text; the others show the lock keys. The count passed
    // below must match this array.
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 4)) {
        return -1;
    }
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);
    return 0;
}

// ---- Registration

void RegisterEditorSubsystem() {
    MissionEditorCommandSlot() = &MissionEditorCommand();
    MissionEditorHooks& hooks = MissionEditor();
    // The hooks capture nothing and read the globals at each call, so they need no new
    // registration when another document becomes current.
    hooks.isOpen = [] { return editorMode != 0; };
    hooks.scene = [] { return editorScene; };
    hooks.renderPass = [](RenderPassContext& pass) {
        if (editorScene != nullptr) {
            SendToEditorClasses(*editorScene, kxRenderName.id, &pass, sizeof pass, 0);
        }
    };
    hooks.selection = [] {
        std::vector<MessageHandler*> handlers;
        // The ids belong to selectionScene, not to editorScene, which changes as soon as the mouse
        // moves over another document. They are looked up at each call, and an id the scene no
        // longer holds is left out.
        if (selectionScene != nullptr) {
            for (std::uint32_t id : selectedObjectIds) {
                if (MessageHandler* handler = selectionScene->Find(id)) {
                    handlers.push_back(handler);
                }
            }
        }
        return handlers;
    };
    hooks.ownerChanged = PointOwnersAt;
}
