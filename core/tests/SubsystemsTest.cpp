/*
 * Runs what folders above core register with it: the subsystem steps, a console command and the
 * services behind the menu, HUD, language and first-run commands. The fakes add a line to the
 * shared journal when they are called or deleted, and the tests compare the whole journal, so that
 * order, count and arguments are checked at once. The steps stay registered for the whole process,
 * while the journal is cleared before each test body. The devices and services are put in place by
 * the tests that need them.
 */
#include "core/Subsystems.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/audio/AudioDevice.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/console/EngineCommands.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullVideo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Shared by the fakes; both fixtures clear it as the last act of SetUp, so a test sees only the
// entries of its own calls.
std::vector<std::string> journal;

// A folder above core as it registers itself at start-up: a command and one step of each kind.
FunctionCommand fakeCommand(u"FAKESUBSYSTEMCOMMAND", [](const WString& arguments) {
    journal.push_back("command " + ToNarrow(arguments));
});

void RegisterFakeSubsystem() {
    // SetUp runs before each test, but the steps outlive a test. Without this guard the second
    // test in the same process would register them again and could find each entry twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Registered by address, so the command has to live as long as the registry uses it; at file
    // scope it outlasts the tests.
    RegisterSubsystemCommand(&fakeCommand);
    RegisterDeviceSetupStep([] { journal.push_back("unit models"); });
    RegisterDeviceSetupStep([] { journal.push_back("fonts"); });
    // Release steps are expected back in reverse: the one registered last runs first, unlike the
    // device setup steps above.
    RegisterReleaseStep([] { journal.push_back("release first"); });
    RegisterReleaseStep([] { journal.push_back("release second"); });
    RegisterMissionStartStep([] { journal.push_back("mission start"); });
    // A null step must leave no trace: the setup run still has to finish with just the two real
    // entries.
    RegisterDeviceSetupStep(nullptr);
}

// Only the destructor matters here: its entry shows when Shutdown deletes the device. The other
// overrides do nothing, and PlayRequest answers null.
class JournalAudio : public AudioDevice {
public:
    ~JournalAudio() override { journal.push_back("audio deleted"); }
    bool Init(void*) override { return false; }
    void Update(float) override {}
    void SetMaxVoices(std::int32_t) override {}
    SoundChannel* PlayRequest(SoundRequest*) override { return nullptr; }
    void ReleaseChannel(SoundChannel*) override {}
    void PlayRequest3D(SoundRequest*, const Vec3&, float, float, float, SoundListener*) override {}
    void PlayRequestAsync(SoundRequest*, float, SoundListener*) override {}
    void ForgetListener(SoundListener*) override {}
    void SetMixing(float) override {}
    void SetTimeScale(float) override {}
};

class JournalVideo : public NullVideo {
public:
    ~JournalVideo() override { journal.push_back("video deleted"); }
};

class SubsystemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFakeSubsystem();
        journal.clear();
    }
};

// Stand-ins for the menu system, the HUD and the first-run detection.
class FakeServices : public MenuService, public LanguageService, public HudService, public FirstRunService {
public:
    FakeServices() {
        RegisterMenuService(this);
        RegisterLanguageService(this);
        RegisterHudService(this);
        RegisterFirstRunService(this);
    }
    // The object lives on a test's stack, so the registrations have to be taken back before it
    // goes; a later command would otherwise call into a dead object.
    ~FakeServices() override {
        RegisterMenuService(nullptr);
        RegisterLanguageService(nullptr);
        RegisterHudService(nullptr);
        RegisterFirstRunService(nullptr);
    }
    void CreateMenu(const WString& menuName) override { journal.push_back("menu " + ToNarrow(menuName)); }
    void SetMenuEnabled(bool enabled) override { journal.push_back(enabled ? "enabled" : "disabled"); }
    void LoadLanguage(const WString& path) override { journal.push_back("language " + ToNarrow(path)); }
    void RefreshLanguage() override { journal.push_back("refresh"); }
    // Writes no journal entry, so a text lookup would not show up in the expected calls.
    bool GetText(std::uint32_t, WString&) override { return false; }
    void PushHud(const WString& menuName) override { journal.push_back("hud " + ToNarrow(menuName)); }
    void DetectFirstRun(const WString& arguments) override {
        journal.push_back("first run " + ToNarrow(arguments));
    }
};

} // namespace

TEST_F(SubsystemsTest, StepsRunInTheirOrderAndCommandsReachTheEngine) {
    EnterSubsystemCommands();
    // The command was registered in capitals and is called in mixed case, so the lookup has to
    // ignore case.
    EXPECT_TRUE(Engine.ExecuteCommand(u"FakeSubsystemCommand", u"now"));

    RunDeviceSetupSteps();
    RunMissionStartSteps();
    RunReleaseSteps();
    EXPECT_EQ(journal, (std::vector<std::string>{"command now", "unit models", "fonts", "mission start",
                                                 "release second", "release first"}));
}

TEST_F(SubsystemsTest, ShutdownReleasesTheFoldersBeforeTheDevices) {
    Engine.audio = new JournalAudio();
    Engine.video = new JournalVideo();
    // Shutdown owns the devices: it deletes them and sets both pointers to null, which is why the
    // test deletes nothing. The release steps come first, while audio and video still exist.
    Engine.Shutdown();
    EXPECT_EQ(journal, (std::vector<std::string>{"release second", "release first", "audio deleted",
                                                 "video deleted"}));
    EXPECT_EQ(Engine.audio, nullptr);
    EXPECT_EQ(Engine.video, nullptr);
}

class ServiceCommandsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterApplicationCommands();
        RegisterEngineCommands(Engine);
        journal.clear();
    }
    void Run(const char16_t* name, const char16_t* arguments) {
        EXPECT_TRUE(Engine.ExecuteCommand(name, arguments));
    }
};

// Runs the commands without a service and then with one. Without one a command still counts as
// executed, since Run expects true, but it only logs its line.
TEST_F(ServiceCommandsTest, StandInCommandsLogUntilTheirServiceIsRegistered) {
    {
        LogCapture log;
        Run(u"CREATEMENU", u"Main");
        Run(u"MENUENABLED", u"1");
        Run(u"CREATEHUD", u"HUD\\SP_Ingame");
        Run(u"DETECTFIRSTRUN", u"");
        Run(u"LANGUAGE", u"English");
        Run(u"LANGUAGEREFRESH", u"");
        for (const char* line :
             {"CREATEMENU: the menu system is not built", "MENUENABLED: the menu system is not built",
              "CREATEHUD: the game is not built", "DETECTFIRSTRUN: the first-run detection is not built",
              "LANGUAGE: the menu system is not built", "LANGUAGEREFRESH: the menu system is not built"}) {
            EXPECT_TRUE(log.Contains(line)) << line;
        }
    }
    EXPECT_TRUE(journal.empty());

    FakeServices services;
    // The language name becomes the path Misc\English.KXL, and the service is called only when
    // that file exists. Klingon therefore leaves neither a journal entry nor a log line.
    folder.Write("Misc/English.KXL", "KX2");
    LogCapture log;
    Run(u"CREATEMENU", u"Main");
    Run(u"MENUENABLED", u"0");
    // 2 has to enable the menu as well, so a comparison with 1 alone would not do.
    Run(u"MENUENABLED", u"2");
    Run(u"CREATEHUD", u"HUD\\SP_Ingame");
    Run(u"DETECTFIRSTRUN", u"force");
    Run(u"LANGUAGE", u"Klingon"); // no such file: nothing changes
    Run(u"LANGUAGE", u"English");
    Run(u"LANGUAGEREFRESH", u"");
    EXPECT_EQ(journal,
              (std::vector<std::string>{"menu Main", "disabled", "enabled", "hud HUD\\SP_Ingame",
                                        "first run force", "language Misc\\English.KXL", "refresh"}));
    // The engine keeps the bare name, while the service was given the path.
    EXPECT_EQ(Engine.languageName, u"English");
    EXPECT_TRUE(log.lines.empty());
}
