// Documents, views, MDI frames, menus, accelerators, bars, recent files and printing, driven as a user
// drives them.

#include "platform/mfc/App.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Doc.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Testing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;
namespace fs = std::filesystem;

// One number names several kinds of resource: 128 is the frame's title string, menu, accelerators
// and toolbar, and 129 is the document type's string, menu and icon.
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_MISSIONTYPE = 129;
// TestDoc handles this command, so it is available only while a document is open.
constexpr UINT ID_MARK = 32800;
// It sits in the menu and the toolbar, but nothing handles it, so it has to stay greyed.
constexpr UINT ID_NOTHING = 32801;
// A COLORREF keeps red in its low byte, whereas grabbed pixels keep it in the third. The image
// checks therefore compare with 0xFF0000 and not with this constant.
constexpr COLORREF RED = RGB(255, 0, 0);

// The counters live outside the document so that they outlast it; SetUp sets them back to zero.
int marks = 0;
int pastes = 0;

// A document of one line of text, enough to tell from the file or the member whether a load or a
// save took place.
class TestDoc : public CDocument {
    // The document template creates its objects by runtime class, which needs this macro, its
    // IMPLEMENT counterpart and a default constructor.
    DECLARE_DYNCREATE(TestDoc)
    DECLARE_MESSAGE_MAP()
public:
    std::string content = "empty";
    // FALSE makes the open fail, as the recent-files test needs for its deleted file. Only the
    // first line is read; an empty file leaves the content empty.
    BOOL OnOpenDocument(LPCTSTR path) override {
        std::ifstream in{fs::path(std::u16string(path))};
        if (!in) {
            return FALSE;
        }
        std::getline(in, content);
        return TRUE;
    }
    BOOL OnSaveDocument(LPCTSTR path) override {
        std::ofstream out{fs::path(std::u16string(path))};
        out << content << "\n";
        SetModifiedFlag(FALSE);
        return out.good() ? TRUE : FALSE;
    }
    void OnMark() { ++marks; }
    // Sets the check mark from the counter each time the item or button is refreshed, so it
    // appears after the first mark.
    void OnUpdateMark(CCmdUI* ui) { ui->SetCheck(marks > 0 ? 1 : 0); }
    void OnPaste() { ++pastes; }
};
// In the map below, Paste has a command handler but no update handler; having the first is enough
// for the framework to enable it.
IMPLEMENT_DYNCREATE(TestDoc, CDocument)
BEGIN_MESSAGE_MAP(TestDoc, CDocument)
ON_COMMAND(ID_MARK, &TestDoc::OnMark)
ON_UPDATE_COMMAND_UI(ID_MARK, &TestDoc::OnUpdateMark)
ON_COMMAND(ID_EDIT_PASTE, &TestDoc::OnPaste)
END_MESSAGE_MAP()

class TestView : public CScrollView {
    DECLARE_DYNCREATE(TestView)
public:
    // The sizes are set before the base class runs, so its first layout already knows them. In
    // MM_TEXT a unit is a pixel, and 2000 x 1500 exceeds the frame in both directions.
    void OnInitialUpdate() override {
        SetScrollSizes(MM_TEXT, CSize{2000, 1500});
        CScrollView::OnInitialUpdate();
    }
    // FillRect leaves out the right and bottom edges, so the square covers pixels 500 to 519 both
    // ways, 400 in all. It runs for printing too, which lets draws count printed pages.
    void OnDraw(CDC* dc) override {
        CBrush red(RED);
        const RECT r{500, 500, 520, 520};
        dc->FillRect(&r, &red);
        ++draws;
    }
    int draws = 0;
};
IMPLEMENT_DYNCREATE(TestView, CScrollView)

class ChildFrame : public CMDIChildWnd {
    // The class adds no behaviour; it gives the document template a runtime class to create child
    // frames from.
    DECLARE_DYNCREATE(ChildFrame)
};
IMPLEMENT_DYNCREATE(ChildFrame, CMDIChildWnd)

class MainFrame : public CMDIFrameWnd {
public:
    CToolBar toolBar;
    CStatusBar statusBar;

protected:
    // Returning -1 makes the window's creation fail, and LoadFrame with it. The base class goes
    // first because it sets up the frame the bars are attached to.
    int OnCreate(LPCREATESTRUCT cs) override {
        if (CMDIFrameWnd::OnCreate(cs) == -1) {
            return -1;
        }
        // The || chain loads the buttons only if the bar's window was created.
        if (!toolBar.CreateEx(this, TBSTYLE_FLAT,
                              WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !toolBar.LoadToolBar(IDR_MAINFRAME)) {
            return -1;
        }
        // The separator is pane 0, where prompts appear; Caps Lock is pane 1. The count passed to
        // SetIndicators must match the array.
        static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                                          ID_INDICATOR_SCRL};
        if (!statusBar.Create(this) || !statusBar.SetIndicators(indicators, 4)) {
            return -1;
        }
        // Both the bar and the frame have to allow docking before the bar can be docked.
        toolBar.EnableDocking(CBRS_ALIGN_ANY);
        EnableDocking(CBRS_ALIGN_ANY);
        DockControlBar(&toolBar);
        return 0;
    }
};

// Both menus include this one. The text after the tab is only a label; the key itself works
// through the accelerator table. The greyed Recent File item marks the place where the list of
// recent files is put.
const MenuItem FILE_MENU{u"&File",
                         0,
                         MF_POPUP,
                         {{u"&New\tCtrl+N", ID_FILE_NEW},
                          {u"&Open...\tCtrl+O", ID_FILE_OPEN},
                          {u"&Close", ID_FILE_CLOSE},
                          {u"&Save\tCtrl+S", ID_FILE_SAVE},
                          {u"Save &As...", ID_FILE_SAVE_AS},
                          {nullptr, 0, MF_SEPARATOR},
                          {u"&Print...\tCtrl+P", ID_FILE_PRINT},
                          {u"Print Pre&view", ID_FILE_PRINT_PREVIEW},
                          {u"P&rint Setup...", ID_FILE_PRINT_SETUP},
                          {nullptr, 0, MF_SEPARATOR},
                          {u"Recent File", ID_FILE_MRU_FILE1, MF_GRAYED},
                          {nullptr, 0, MF_SEPARATOR},
                          {u"E&xit", ID_APP_EXIT}}};
const MenuItem VIEW_MENU{
    u"&View", 0, MF_POPUP, {{u"&Toolbar", ID_VIEW_TOOLBAR}, {u"&Status Bar", ID_VIEW_STATUS_BAR}}};
// Used while no document is open, hence without the Edit and Window menus.
const MenuTemplate MAIN_MENU{IDR_MAINFRAME, {FILE_MENU, VIEW_MENU}};
// Carries the document template's number, so it belongs to the frames of mission documents.
const MenuTemplate MISSION_MENU{
    IDR_MISSIONTYPE,
    {FILE_MENU,
     {u"&Edit",
      0,
      MF_POPUP,
      {{u"&Paste\tShift+Ins", ID_EDIT_PASTE}, {u"&Mark\tCtrl+M", ID_MARK}, {u"&Nothing", ID_NOTHING}}},
     VIEW_MENU,
     {u"&Window",
      0,
      MF_POPUP,
      {{u"&New Window", ID_WINDOW_NEW},
       {u"&Cascade", ID_WINDOW_CASCADE},
       {u"&Tile", ID_WINDOW_TILE_HORZ},
       {u"&Arrange Icons", ID_WINDOW_ARRANGE}}}}};
// Modifiers must match exactly: Ctrl+M is in the table, so M alone does nothing. The two plain
// numbers are the Insert and F6 keys.
const AcceleratorTable ACCELERATORS{IDR_MAINFRAME,
                                    {{FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
                                     {FVIRTKEY | FCONTROL, 'M', ID_MARK},
                                     {FVIRTKEY | FSHIFT, 0x2D, ID_EDIT_PASTE},
                                     {FVIRTKEY, 0x75, ID_NEXT_PANE}}};
// ID_SEPARATOR makes a gap, not a button. Mark and Nothing are both here so that idle updates can
// be seen to enable one and leave the other greyed.
const ToolBarTemplate TOOLBAR{
    IDR_MAINFRAME,
    16,
    15,
    {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_SEPARATOR, ID_MARK, ID_NOTHING, ID_FILE_PRINT}};

struct App : CWinApp {
    App() : CWinApp(u"kxMfcDocTest") {}
};

// One application run: resources, a temporary profile folder, the main frame shown at 800 x 600.
class DocViewTest : public ::testing::Test {
protected:
    // Runs once for the suite. The menus, accelerators and toolbar are registered by address, and
    // being namespace constants they outlive every test.
    static void SetUpTestSuite() {
        RegisterString(IDR_MAINFRAME, u"RelationalEditor");
        // The seven parts are split at the line breaks, and the first, the window title, is empty.
        // The second is the name new documents are numbered from, giving Mission1 and Mission2;
        // the filter text and the extension serve the file dialogs.
        RegisterString(IDR_MISSIONTYPE,
                       u"\nMission\nMission\nMission Files (*.kxScript)\n.kxScript\nKx.Mission\nKx Mission");
        // The part before the line break is the status bar prompt, the part after it the button's
        // tip.
        RegisterString(ID_MARK, u"Marks the mission\nMark");
        RegisterString(ID_NOTHING, u"Does nothing\nNothing");
        RegisterString(ID_FILE_SAVE, u"Save the active document\nSave");
        RegisterString(AFX_IDS_IDLEMESSAGE, u"Ready");
        RegisterMenu(&MAIN_MENU);
        RegisterMenu(&MISSION_MENU);
        RegisterAccelerators(&ACCELERATORS);
        RegisterToolBar(&TOOLBAR);
        // One solid colour, and not the pure red that the grab test counts.
        std::vector<std::uint32_t> pixels(16 * 16, 0xFF2060C0u);
        RegisterIcon(IDR_MISSIONTYPE, CreateIconFromPixels(16, 16, pixels.data()));
    }
    void SetUp() override {
        // The process id keeps runs at the same time apart, and anything left under that name is
        // removed first.
        folder = fs::temp_directory_path() / ("mfc-docview-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "config");
        // Must be set before Start, because the application reads its recent files from this
        // folder. The 1 replaces a value already in the environment.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        marks = 0;
        pastes = 0;
        // Answers that an earlier test queued but did not use would otherwise go to this test's
        // first dialog.
        ui::DropPendingAnswers();
        Start();
    }
    void TearDown() override {
        // The application stops while the variable and the folder still exist, so anything it
        // saves lands in the temporary folder.
        Stop();
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder);
    }
    // Kept apart from SetUp so that a test can end the application and start another on the same
    // folder.
    void Start() {
        app = std::make_unique<App>();
        app->LoadStdProfileSettings(4);
        // The application takes over the template, so nothing here deletes it.
        app->AddDocTemplate(new CMultiDocTemplate(IDR_MISSIONTYPE, RUNTIME_CLASS(TestDoc),
                                                  RUNTIME_CLASS(ChildFrame), RUNTIME_CLASS(TestView)));
        // A frame window deletes itself when it is destroyed, so the fixture keeps a plain
        // pointer.
        frame = new MainFrame();
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME));
        // Set only once LoadFrame has succeeded; Stop goes by this pointer to decide whether there
        // is a frame to close.
        app->m_pMainWnd = frame;
        frame->ShowWindow(win32::SW_SHOW);
        frame->MoveWindow(0, 0, 800, 600);
        ui::Pump();
    }
    void Stop() {
        if (app != nullptr && app->m_pMainWnd != nullptr) {
            for (CDocTemplate* t : app->DocTemplates()) {
                POSITION at = t->GetFirstDocPosition();
                while (CDocument* d = t->GetNextDoc(at)) {
                    // A modified document would ask about saving and hold up the close, and no
                    // answer is queued here.
                    d->SetModifiedFlag(FALSE);
                }
            }
            // Cleared first, so that the frame closes as an ordinary window and not as the
            // application's main one. A second Stop then finds nothing to close.
            app->m_pMainWnd = nullptr;
            frame->SendMessage(WM_CLOSE);
        }
        // Pending messages are handled while the application object still exists.
        ui::Pump();
        app.reset();
    }
    // Looks at the first template only, the one Start adds. GetNextDoc moves the position on and
    // returns null at the end, so without documents the result is empty.
    std::vector<CDocument*> Documents() const {
        std::vector<CDocument*> out;
        POSITION at = app->DocTemplates().front()->GetFirstDocPosition();
        while (CDocument* d = app->DocTemplates().front()->GetNextDoc(at)) {
            out.push_back(d);
        }
        return out;
    }
    // Null when no document is active, as the cast passes null through.
    TestDoc* ActiveDoc() { return dynamic_cast<TestDoc*>(frame->GetActiveDocument()); }
    CString Title() {
        CString t;
        frame->GetWindowText(t);
        return t;
    }
    CString Path(const char* name) const { return (folder / name).u16string(); }

    fs::path folder;
    std::unique_ptr<App> app;
    MainFrame* frame = nullptr;
};

TEST_F(DocViewTest, NewSaveAsAndOpen) {
    // Compared again at the end: a dialog that opened without a script would have raised the
    // count.
    const int unscripted = ui::UnscriptedModalLoops();
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    EXPECT_EQ(ActiveDoc()->GetTitle(), u"Mission1");
    EXPECT_EQ(Title(), u"RelationalEditor - Mission1");
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    EXPECT_EQ(ActiveDoc()->GetTitle(), u"Mission2");
    EXPECT_EQ(Documents().size(), 2u);

    // Save As through the file dialog writes and retitles.
    TestDoc* second = ActiveDoc();
    second->content = "two";
    // The script is queued first because the command does not return until the file dialog has
    // closed.
    ui::ScriptModal({ui::SetText(0, Path("Two.kxScript").c_str()), ui::Enter()});
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_SAVE_AS));
    EXPECT_EQ(second->GetTitle(), u"Two.kxScript");
    EXPECT_EQ(Title(), u"RelationalEditor - Two.kxScript");
    // Reads the file from disk, so the check does not rest on the document's own state.
    std::ifstream written(folder / "Two.kxScript");
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "two");

    // Opening the open path activates its document.
    CMDIChildWnd* first = nullptr;
    for (CDocument* d : Documents()) {
        if (d != second) {
            POSITION at = d->GetFirstViewPosition();
            // A document knows only its views, so its window is found through the first view's
            // parent frame.
            first = dynamic_cast<CMDIChildWnd*>(d->GetNextView(at)->GetParentFrame());
        }
    }
    ASSERT_NE(first, nullptr);
    // The other document is made active first; otherwise the check after opening would pass even
    // if opening activated nothing.
    first->MDIActivate();
    EXPECT_NE(ActiveDoc(), second);
    // The same pointer and an unchanged count of two show that the file was not loaded a second
    // time.
    EXPECT_EQ(app->OpenDocumentFile(Path("Two.kxScript").c_str()), second);
    EXPECT_EQ(ActiveDoc(), second);
    EXPECT_EQ(Documents().size(), 2u);
    EXPECT_EQ(ui::UnscriptedModalLoops(), unscripted);
}

TEST_F(DocViewTest, CommandLineOpensItsFile) {
    struct Row {
        const char16_t* line;
        std::size_t documents;
        const char16_t* title;
    };
    std::ofstream(folder / "Named One.kxScript") << "one\n";
    // The quotes keep the name with its space in one piece, and the switch after it must not
    // disturb the opening.
    const CString quoted = u"\"" + Path("Named One.kxScript") + u"\" /x";
    // An empty command line makes a new document, a file name opens that file. The second row
    // points into quoted, which therefore has to outlive the loop.
    for (const Row& row : {Row{u"", 1, u"Mission1"}, Row{quoted.c_str(), 1, u"Named One.kxScript"}}) {
        CCommandLineInfo info;
        app->m_lpCmdLine = row.line;
        app->ParseCommandLine(info);
        ASSERT_TRUE(app->ProcessShellCommand(info));
        EXPECT_EQ(Documents().size(), row.documents);
        ASSERT_NE(ActiveDoc(), nullptr);
        EXPECT_EQ(ActiveDoc()->GetTitle(), row.title);
        // Each row expects exactly one document, so the previous row's must be gone.
        app->CloseAllDocuments(FALSE);
    }
    app->m_lpCmdLine = u"";
}

TEST_F(DocViewTest, ClosingAModifiedDocumentAsks) {
    struct Row {
        int answer;
        bool closed;
        bool saved;
    };
    // Cancel keeps the document open and the file old, No closes it and leaves the file old, Yes
    // closes it after writing the new text.
    for (const Row& row : {Row{IDCANCEL, false, false}, Row{IDNO, true, false}, Row{IDYES, true, true}}) {
        SCOPED_TRACE(row.answer);
        const CString path = Path("Asked.kxScript");
        { std::ofstream{fs::path(static_cast<const std::u16string&>(path))} << "old\n"; }
        auto* doc = dynamic_cast<TestDoc*>(app->OpenDocumentFile(path.c_str()));
        ASSERT_NE(doc, nullptr);
        // The member now differs from the file, so the first line on disk tells whether a save
        // took place.
        doc->content = "new";
        doc->SetModifiedFlag();
        ui::ClearMessageBoxLog();
        ui::AnswerMessageBoxes({row.answer});
        CFrameWnd* child = frame->GetActiveFrame();
        child->SendMessage(WM_CLOSE);
        ui::Pump();
        ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
        EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Save changes to Asked.kxScript?");
        EXPECT_EQ(ui::MessageBoxLog()[0].answer, row.answer);
        EXPECT_EQ(Documents().size(), row.closed ? 0u : 1u);
        std::ifstream in{fs::path(static_cast<const std::u16string&>(path))};
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, row.saved ? "new" : "old");
        // Only here may doc be used again; in the other rows closing has already deleted it.
        if (!row.closed) {
            // Clears the flag so that closing does not ask again. Left open, the document would
            // only be activated by the next row's open, not loaded afresh.
            doc->SetModifiedFlag(FALSE);
            doc->OnCloseDocument();
        }
    }
    // Closing the main frame asks too, and Cancel keeps everything open.
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    ActiveDoc()->SetModifiedFlag();
    ui::ClearMessageBoxLog();
    ui::AnswerMessageBoxes({IDCANCEL});
    // Taken away for the close as in Stop, then put back, because TearDown closes the frame only
    // if this pointer is set.
    app->m_pMainWnd = nullptr;
    frame->SendMessage(WM_CLOSE);
    app->m_pMainWnd = frame;
    ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
    EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Save changes to Mission1?");
    EXPECT_NE(CWnd::FromHandle(frame->m_hWnd), nullptr);
    EXPECT_EQ(Documents().size(), 1u);
}

TEST_F(DocViewTest, RecentFilesSurviveARunAndDropVanishedFiles) {
    // Five files go through a list of four, newest first, so it ends as E, D, C, B and A drops
    // out.
    for (const char* name : {"A.kxScript", "B.kxScript", "C.kxScript", "D.kxScript", "E.kxScript"}) {
        std::ofstream(folder / name) << name << "\n";
        ASSERT_NE(app->OpenDocumentFile(Path(name).c_str()), nullptr);
    }
    ASSERT_EQ(app->RecentFiles().size(), 4u);
    EXPECT_EQ(app->RecentFiles()[0], Path("E.kxScript"));
    EXPECT_EQ(app->RecentFiles()[3], Path("B.kxScript"));
    // The menu shows the list in place of its item.
    const CFrameWnd::MenuState item = frame->MenuItemState(ID_FILE_MRU_FIRST + 1);
    EXPECT_TRUE(item.exists);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.text, u"&2 " + Path("D.kxScript"));

    // The new application object starts with nothing in memory, so the list it shows has come from
    // the profile folder.
    Stop();
    Start();
    ASSERT_EQ(app->RecentFiles().size(), 4u);
    EXPECT_EQ(app->RecentFiles()[0], Path("E.kxScript"));
    // A file that vanished leaves the list when it fails to open.
    fs::remove(folder / "D.kxScript");
    // The failed open reports itself in a message box, which needs an answer waiting.
    ui::AnswerMessageBoxes({IDOK});
    // The command counts as handled although the file can't be opened. D leaves the list, and E,
    // C, B remain.
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_MRU_FIRST + 1));
    ASSERT_EQ(app->RecentFiles().size(), 3u);
    EXPECT_EQ(app->RecentFiles()[1], Path("C.kxScript"));
    // A working entry opens.
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_MRU_FIRST + 2));
    ASSERT_NE(ActiveDoc(), nullptr);
    EXPECT_EQ(ActiveDoc()->content, "B.kxScript");
    // The profile file is whole, and no temporary is left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder / "config")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(DocViewTest, NewWindowGivesASecondViewOfTheDocument) {
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    TestDoc* doc = ActiveDoc();
    // The new window shows the same document, so the active document does not change and the title
    // gains the view's number.
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_WINDOW_NEW));
    EXPECT_EQ(ActiveDoc(), doc);
    int views = 0;
    POSITION at = doc->GetFirstViewPosition();
    while (doc->GetNextView(at) != nullptr) {
        ++views;
    }
    EXPECT_EQ(views, 2);
    EXPECT_EQ(Title(), u"RelationalEditor - Mission1:2");
    // F6 goes to the other pane.
    const HWND second = ui::ActiveView(frame->m_hWnd);
    // The accelerator table turns this key into ID_NEXT_PANE, which activates the other child
    // window.
    ui::KeyChord(second, 0x75, 0);
    EXPECT_NE(ui::ActiveView(frame->m_hWnd), second);
    EXPECT_EQ(Title(), u"RelationalEditor - Mission1:1");
    // Closing one view keeps the document; closing the second closes it.
    frame->GetActiveFrame()->SendMessage(WM_CLOSE);
    ui::Pump();
    EXPECT_EQ(Documents().size(), 1u);
    EXPECT_EQ(Title(), u"RelationalEditor - Mission1");
    frame->GetActiveFrame()->SendMessage(WM_CLOSE);
    ui::Pump();
    EXPECT_EQ(Documents().size(), 0u);
    // Without child windows the main frame is its own active frame.
    EXPECT_EQ(frame->GetActiveFrame(), frame);
    EXPECT_EQ(Title(), u"RelationalEditor");
}

TEST_F(DocViewTest, CommandsRouteFromMenuToolbarAndAccelerators) {
    // Without a document the document's command has no handler: greyed in the toolbar.
    app->OnIdle(0);
    EXPECT_FALSE(frame->toolBar.IsButtonEnabled(ID_MARK));
    EXPECT_TRUE(frame->toolBar.IsButtonEnabled(ID_FILE_NEW));
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    app->OnIdle(0);
    EXPECT_TRUE(frame->toolBar.IsButtonEnabled(ID_MARK));
    EXPECT_FALSE(frame->toolBar.IsButtonEnabled(ID_NOTHING));
    EXPECT_FALSE(frame->MenuItemState(ID_NOTHING).enabled);
    EXPECT_TRUE(frame->MenuItemState(ID_NOTHING).exists);
    // A disabled item refuses the command, so MenuCommand returns false.
    EXPECT_FALSE(ui::MenuCommand(frame->m_hWnd, ID_NOTHING));
    EXPECT_EQ(frame->MenuItemState(ID_FILE_SAVE).text, u"&Save\tCtrl+S");

    // The document's update handler checks the item before the menu shows and the button at idle.
    EXPECT_FALSE(frame->MenuItemState(ID_MARK).checked);
    EXPECT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_MARK));
    // The menu state is worked out when it is asked for, so it is right at once; the button below
    // needs the idle step first.
    EXPECT_TRUE(frame->MenuItemState(ID_MARK).checked);
    EXPECT_TRUE(frame->MenuItemState(ID_MARK).enabled);
    app->OnIdle(0);
    EXPECT_TRUE(frame->toolBar.IsButtonChecked(ID_MARK));
    // The menu gave the first mark, this click gives the second and Ctrl+M the third. M without
    // Ctrl then leaves the count at 3.
    EXPECT_TRUE(frame->toolBar.ClickButton(ID_MARK));
    const HWND view = ui::ActiveView(frame->m_hWnd);
    ui::KeyChord(view, 'M', FCONTROL);
    EXPECT_EQ(marks, 3);
    ui::KeyChord(view, 'M', 0);
    EXPECT_EQ(marks, 3);
    ui::KeyChord(view, 0x2D, FSHIFT);
    EXPECT_EQ(pastes, 1);
    // Ctrl+S saves through the document: an untitled one asks for a name.
    ActiveDoc()->content = "saved";
    // The document has no path yet, so Save goes through the file dialog, and its script must be
    // waiting.
    ui::ScriptModal({ui::SetText(0, Path("Keyed.kxScript").c_str()), ui::Enter()});
    ui::KeyChord(view, 'S', FCONTROL);
    EXPECT_EQ(ActiveDoc()->GetTitle(), u"Keyed.kxScript");
    EXPECT_TRUE(fs::exists(folder / "Keyed.kxScript"));

    // The bars toggle, with their menu items checked.
    EXPECT_TRUE(frame->MenuItemState(ID_VIEW_TOOLBAR).checked);
    // Each command flips the bar's visibility, so a second one brings it back.
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_VIEW_TOOLBAR));
    EXPECT_FALSE(frame->toolBar.IsWindowVisible());
    EXPECT_FALSE(frame->MenuItemState(ID_VIEW_TOOLBAR).checked);
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_VIEW_TOOLBAR));
    EXPECT_TRUE(frame->toolBar.IsWindowVisible());
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_VIEW_STATUS_BAR));
    EXPECT_FALSE(frame->statusBar.IsWindowVisible());
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_VIEW_STATUS_BAR));

    // Tips and fly-by prompts come from the string table.
    EXPECT_EQ(frame->toolBar.ButtonTip(ID_MARK), u"Mark");
    EXPECT_EQ(frame->statusBar.GetPaneText(0), u"Ready");
    // Hovering shows the first half of the string in pane 0, while the tip above is the second
    // half. The next call puts the idle text back.
    frame->toolBar.HoverButton(ID_MARK);
    EXPECT_EQ(frame->statusBar.GetPaneText(0), u"Marks the mission");
    frame->SetMessageText(AFX_IDS_IDLEMESSAGE);
    EXPECT_EQ(frame->statusBar.GetPaneText(0), u"Ready");
    // The lock indicators show while the key is on.
    EXPECT_EQ(frame->statusBar.GetPaneText(1), u"");
    // A lock key switches over at each press and its pane follows at idle. The second press leaves
    // the key off again.
    ui::KeyChord(view, 0x14, 0);
    app->OnIdle(0);
    EXPECT_EQ(frame->statusBar.GetPaneText(1), u"CAP");
    ui::KeyChord(view, 0x14, 0);
    app->OnIdle(0);
    EXPECT_EQ(frame->statusBar.GetPaneText(1), u"");
}

TEST_F(DocViewTest, ScrollViewBarsWheelAndOrigin) {
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    auto* view = dynamic_cast<TestView*>(CWnd::FromHandle(ui::ActiveView(frame->m_hWnd)));
    ASSERT_NE(view, nullptr);
    // Far smaller than the 2000 x 1500 content in both directions, so both bars must appear.
    frame->GetActiveFrame()->MoveWindow(0, 0, 400, 300);
    ui::Pump();
    CRect client;
    view->GetClientRect(&client);
    EXPECT_LE(client.Width(), 400);
    EXPECT_TRUE(view->HorizontalBarShown());
    EXPECT_TRUE(view->VerticalBarShown());
    // The default line is a hundredth of the total.
    ui::MouseWheel(view->m_hWnd, POINT{50, 50}, -1);
    EXPECT_EQ(view->GetDeviceScrollPosition().y, 15);
    ui::MouseWheel(view->m_hWnd, POINT{50, 50}, 1);
    EXPECT_EQ(view->GetDeviceScrollPosition().y, 0);

    // Scrolled by 400, the square at 500 to 519 appears at 100 to 119 in the view.
    view->ScrollToPosition(POINT{400, 400});
    EXPECT_EQ(view->GetDeviceScrollPosition().x, 400);
    EXPECT_EQ(view->GetDeviceScrollPosition().y, 400);
    const ui::Image image = ui::Grab(view->m_hWnd);
    ASSERT_GT(image.width, 120);
    // The mask drops the top byte and leaves the colour. The first and last pixel of the square
    // must be red and its diagonal neighbours not, which catches a shift by a single pixel.
    EXPECT_EQ(image.At(100, 100) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.At(119, 119) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(image.At(99, 99) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(image.At(120, 120) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(DocViewTest, PrintingPreviewAndSetup) {
    const int unscripted = ui::UnscriptedModalLoops();
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    auto* view = dynamic_cast<TestView*>(CWnd::FromHandle(ui::ActiveView(frame->m_hWnd)));
    ASSERT_NE(view, nullptr);
    const fs::path pdf = folder / "print.pdf";
    // Sends printed output to this file, for the later print commands in this test as well.
    ui::PrintToFile(pdf.c_str());
    const int before = view->draws;
    // Prints without opening the print dialog, so no script is queued. The page is drawn before
    // the call returns, and draws goes up by exactly one.
    frame->SendMessage(WM_COMMAND, ID_FILE_PRINT_DIRECT, 0);
    EXPECT_EQ(view->draws, before + 1);
    std::ifstream in(pdf, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // Makes sure there are four bytes to compare with the PDF signature.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 4), "%PDF");
    // A PDF's page tree records its number of pages under this key.
    EXPECT_NE(text.find("/Count 1"), std::string::npos);

    // No real count is -1, so the check also fails if the scripted step never ran.
    int pages = -1;
    ui::ScriptModal(
        {ui::Call([&pages](HWND dialog) { pages = ui::PreviewPageCount(dialog); }), ui::Escape()});
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_PRINT_PREVIEW));
    EXPECT_EQ(pages, 1);

    ui::ScriptModal({ui::Escape()});
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_PRINT_SETUP));

    // Print asks first: Escape prints nothing, Enter prints.
    fs::remove(pdf);
    ui::ScriptModal({ui::Escape()});
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_PRINT));
    EXPECT_FALSE(fs::exists(pdf));
    ui::ScriptModal({ui::Enter()});
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_PRINT));
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_EQ(ui::UnscriptedModalLoops(), unscripted);
}

TEST_F(DocViewTest, GrabOfTheFrameWithTwoTiledChildren) {
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_FILE_NEW));
    ASSERT_TRUE(ui::MenuCommand(frame->m_hWnd, ID_WINDOW_TILE_HORZ));
    // The tiling has to be finished before the views are scrolled.
    ui::Pump();
    for (CDocument* d : Documents()) {
        POSITION at = d->GetFirstViewPosition();
        // Brings the square at 500,500 into the visible part of each tiled child.
        dynamic_cast<CScrollView*>(d->GetNextView(at))->ScrollToPosition(POINT{400, 400});
    }
    ui::Pump();
    const ui::Image image = ui::Grab(frame->m_hWnd);
    ASSERT_GT(image.width, 700);
    // With the variable set, the picture is also saved for viewing; the checks are the same either
    // way.
    if (const char* out = std::getenv("KX_MFC_GRAB")) {
        ui::SavePng(image, out);
    }
    // Both children draw their red square in the MDI area.
    int red = 0;
    for (std::uint32_t p : image.pixels) {
        red += (p & 0xFFFFFF) == 0xFF0000u ? 1 : 0;
    }
    // Each square has 20 x 20 = 400 pixels, so two fully visible ones give at least 800. A hidden
    // or unpainted child would leave the count short.
    EXPECT_GE(red, 2 * 400);
}

} // namespace
