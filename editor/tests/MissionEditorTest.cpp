// MISSIONEDITOR's run on the program's thread: the toggle, frames only while a listed window is in
// front, the loop waiting while the game stands still, EXIT asking about changed missions, closing and
// reopening, and the refusal without an engine window.

#include "editor/MissionEditor.h"

#include "core/Engine.h"
#include "core/Thread.h"
#include "core/Window.h"
#include "core/audio/AudioDevice.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "editor/MissionDocument.h"
#include "editor/ShellResources.h"
#include "game/DebugCommands.h"
#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/Testing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

constexpr UINT TO_FRONT = win32::WM_USER + 1;

// Comes to the front when told by a message (from the test's timer thread, inside the editor's loop).
class FrontDialog : public CDialog {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == TO_FRONT) {
            SetForegroundWindow();
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

// The engine window: a top-level window of the layer's.
class StandInWindow : public Window {
public:
    StandInWindow() {
        RegisterShellResources();
        dialog.Create(IDD_ABOUTBOX, nullptr);
        dialog.ShowWindow(win32::SW_SHOW);
    }
    ~StandInWindow() override { dialog.DestroyWindow(); }
    void Center(std::int32_t, std::int32_t) override {}
    void Show() override {}
    void PumpMessages() override {}
    void* GetHandle() override { return dialog.m_hWnd; }
    bool IsFullScreen() override { return false; }
    win32::RECT GetClientArea() override { return {}; }
    bool ToFront() {
        dialog.SetForegroundWindow();
        return ui::PumpUntil([&] { return win32::GetForegroundWindow() == dialog.m_hWnd; }, 1000);
    }

    // From another thread, after a while: the window comes to the front inside the running loop.
    std::thread ToFrontLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            win32::PostMessageW(dialog.m_hWnd, TO_FRONT, 0, 0);
        });
    }

    FrontDialog dialog;
};

class MixingAudio : public AudioDevice {
public:
    bool Init(void*) override { return true; }
    void Update(float) override {}
    void SetMaxVoices(std::int32_t) override {}
    SoundChannel* PlayRequest(SoundRequest*) override { return nullptr; }
    void ReleaseChannel(SoundChannel*) override {}
    void PlayRequest3D(SoundRequest*, const Vec3&, float, float, float, SoundListener*) override {}
    void PlayRequestAsync(SoundRequest*, float, SoundListener*) override {}
    void ForgetListener(SoundListener*) override {}
    void SetMixing(float value) override { mixing.push_back(value); }
    void SetTimeScale(float) override {}

    std::vector<float> mixing;
};

class MissionEditorRun : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterEditorSubsystem();
        savedAudio = Engine.audio;
        Engine.audio = &audio;
        ui::ClearMessageBoxLog();
    }
    void TearDown() override {
        Engine.window = nullptr;
        Engine.audio = savedAudio;
        Engine.Stop();
        EditorFrameFunction() = [] { Engine.Frame(); };
        ui::DropPendingAnswers();
        FolderFixture::TearDown();
    }
    void Run() { MissionEditorCommand().Execute(u""); }
    CWnd* MainFrame() { return AfxGetApp() != nullptr ? AfxGetApp()->m_pMainWnd : nullptr; }

    MixingAudio audio;
    AudioDevice* savedAudio = nullptr;
};

TEST_F(MissionEditorRun, WithoutEngineWindowRefused) {
    Engine.window = nullptr;
    const std::uint8_t mode = editorMode;
    Run();
    EXPECT_NE(editorMode, mode);
    EXPECT_EQ(editorStarted, 0);
    Run();
    EXPECT_EQ(editorMode, mode);
    // The command is the game's third debug command when DEBUG is set.
    EXPECT_EQ(FindDebugCommand(u"missioneditor"), &MissionEditorCommand());
}

TEST_F(MissionEditorRun, FramesInFrontTogglesClosesReopensAndExit) {
    StandInWindow stand;
    Engine.window = &stand;
    Engine.StartRunning();
    ASSERT_TRUE(stand.ToFront());
    // The time before the run is not the first frame's.
    Engine.frameTimer.Start();
    Engine.frameTimer.last -= static_cast<std::int64_t>(Engine.frameTimer.frequency * 60.0);

    int frames = 0;
    float firstStep = -1.0f;
    HWND mainWindow = nullptr;
    std::atomic<bool> paused{false};
    long passesBefore = 0;
    EditorFrameFunction() = [&] {
        ++frames;
        if (frames == 1) {
            firstStep = Engine.frameTimer.Elapsed();
            EXPECT_EQ(audio.mixing.back(), 1.0f);
            mainWindow = MainFrame()->m_hWnd;
            // A second MISSIONEDITOR only toggles.
            Run();
            EXPECT_EQ(editorMode, 0);
            EXPECT_EQ(MainFrame()->m_hWnd, mainWindow);
            // The editor in front: the game stands still and the loop waits.
            MainFrame()->SetForegroundWindow();
            passesBefore = ui::LoopPasses();
            paused = true;
        }
    };
    // EXIT while the editor stands still ends it.
    std::thread exitLater([&] {
        for (int i = 0; i < 400 && !paused; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The stop comes with a message, as EXIT typed into a console does.
        Engine.Stop();
        win32::PostMessageW(stand.GetHandle(), win32::WM_USER, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    std::thread front = stand.ToFrontLater();
    Run();
    front.join();
    exitLater.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(editorStarted, 1);
    EXPECT_EQ(frames, 1);
    EXPECT_GE(firstStep, 0.0f);
    EXPECT_LT(firstStep, 1.0f);
    EXPECT_EQ(audio.mixing.back(), 0.0f);
    EXPECT_LE(ui::LoopPasses() - passesBefore, static_cast<long>(seconds * 100) + 5);
    // The untitled mission was not changed: nothing asked; the frames are gone with the program's end.
    EXPECT_TRUE(ui::MessageBoxLog().empty());
    EXPECT_EQ(MainFrame(), nullptr);

    // Again: closing the main frame ends the run and returns to the game's loop.
    Engine.StartRunning();
    frames = 0;
    EditorFrameFunction() = [&] {
        if (++frames == 1) {
            ui::CloseBox(MainFrame()->m_hWnd);
        }
    };
    front = stand.ToFrontLater();
    Run();
    front.join();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(editorMode, 0);
    EXPECT_TRUE(Engine.IsRunning());

    // MISSIONEDITOR opens it again; EXIT with a changed mission from a file: Yes saves it.
    const WString path = folder.Prefix() + u"Saved.kxScript";
    // The document reopens its file by its full path, which the program's plain folder provider finds.
    FolderProvider plainFolder{WString()};
    FileProviders.push_back(&plainFolder);
    struct DropProvider {
        FolderProvider* provider;
        ~DropProvider() {
            FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        }
    } dropProvider{&plainFolder};
    frames = 0;
    EditorFrameFunction() = [&] {
        if (++frames == 1) {
            CDocument* document = AfxGetApp()->OpenDocumentFile(path.c_str());
            ASSERT_NE(document, nullptr);
            document->SetModifiedFlag();
            Engine.Stop();
        }
    };
    {
        // A mission file to open.
        CRelationalEditorDoc mission;
        mission.OnNewDocument();
        ASSERT_TRUE(mission.SaveMission(path));
    }
    folder.Write("Saved.kxScriptWII", "");
    ui::AnswerMessageBoxes({IDYES, IDOK});
    ui::ClearMessageBoxLog();
    ASSERT_TRUE(Engine.IsRunning());
    front = stand.ToFrontLater();
    Run();
    front.join();
    EXPECT_EQ(editorMode, 1);
    EXPECT_EQ(frames, 1);
    ASSERT_GE(ui::MessageBoxLog().size(), 1u);
    EXPECT_NE(ui::MessageBoxLog()[0].text.find(u"Save changes"), CString::npos);
    // The save wrote the swapped copy again.
    EXPECT_FALSE(folder.Read("Saved.kxScriptWII").empty());
}

} // namespace

namespace {

// A main frame that only lists the commands it gets.
class CommandLog : public CFrameWnd {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        commands.push_back(win32::LOWORD(wParam));
        return TRUE;
    }
    std::vector<UINT> commands;
};

TEST(EditorAccelerators, EachChordOfTheMainFrameGivesItsCommand) {
    RegisterShellResources();
    auto* frame = new CommandLog; // the window's end deletes it
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
    constexpr UINT F6 = 0x75;
    const UINT del = static_cast<UINT>(win32::VK_DELETE);
    const UINT ins = static_cast<UINT>(win32::VK_INSERT);
    const UINT back = static_cast<UINT>(win32::VK_BACK);
    const struct {
        UINT key;
        BYTE modifiers;
        UINT command; // 0: none
    } cases[] = {
        {'R', FCONTROL, ID_RUN_MISSION},
        {'N', FCONTROL, ID_FILE_NEW},
        {'O', FCONTROL, ID_FILE_OPEN},
        {'S', FCONTROL, ID_FILE_SAVE},
        {'C', FCONTROL, ID_EDIT_COPY},
        {'V', FCONTROL, ID_EDIT_PASTE},
        {'X', FCONTROL, ID_EDIT_CUT},
        {del, FSHIFT, ID_EDIT_CUT},
        {ins, FCONTROL, ID_EDIT_COPY},
        {ins, FSHIFT, ID_EDIT_PASTE},
        {'Z', FCONTROL, ID_EDIT_UNDO},
        {back, FALT, ID_EDIT_UNDO},
        {F6, 0, ID_NEXT_PANE},
        {F6, FSHIFT, ID_PREV_PANE},
        // Other modifiers than the table's give nothing.
        {'R', 0, 0},
        {'R', FSHIFT, 0},
        {'S', FCONTROL | FSHIFT, 0},
        {del, 0, 0},
    };
    for (const auto& c : cases) {
        frame->commands.clear();
        ui::KeyChord(frame->m_hWnd, c.key, c.modifiers);
        EXPECT_EQ(frame->commands, c.command != 0 ? std::vector<UINT>{c.command} : std::vector<UINT>{})
            << "key " << c.key << " modifiers " << int(c.modifiers);
    }
    frame->DestroyWindow();
}

} // namespace
