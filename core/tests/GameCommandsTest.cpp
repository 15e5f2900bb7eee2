/*
 * Runs console commands by name through Engine.ExecuteCommand and checks what they cause: calls in
 * the fake root's log, a script file in the temp folder, and log messages. The fixture registers
 * the commands and a scene factory, and single tests add the start trigger class or the replay
 * page opener. Run is true even when a command could only report a problem, so success has to be
 * judged by those effects and not by its result.
 */
#include "core/console/GameCommands.h"

#include "core/Engine.h"
#include "core/game/GameServices.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/EngineObject.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FakeGame.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const RegistryName startTriggerName("kxStartTrigger");
// Counts living instances, so a test can prove that LOADMAP destroys the trigger it creates.
int liveStartTriggers = 0;

// Stands in for the mission triggers' kxStartTrigger: saves its world path.
class FakeStartTrigger : public EngineObject<FakeStartTrigger, MessageHandler, startTriggerName> {
public:
    FakeStartTrigger() {
        ++liveStartTriggers;
        // The handler table belongs to the class and not to one object, hence FillOnce in a
        // constructor that runs for each instance.
        HandlerTable<FakeStartTrigger>::Get().FillOnce([](HandlerTable<FakeStartTrigger>& table) {
            table.Add(kxSerializeSaveName.id,
                      [](FakeStartTrigger& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The payload arrives untyped; for the save message it is the writer
                          // that receives the object's data.
                          static_cast<SerialWriter*>(payload)->WriteString(self.worldPath);
                      });
        });
    }
    ~FakeStartTrigger() override { --liveStartTriggers; }

    // Differs from the path that the LOADMAP test expects, so a path that was never set would show
    // in the written script.
    WString worldPath = u"Maps\\World.KXW";
};

class GameCommandsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterGameCommands();
        RegisterHostSpaceFactory(MakeTestScene);
    }
    void TearDown() override {
        // These registrations outlive the test object. They are cleared whether or not the test
        // made them, since one test relies on the trigger class being absent.
        RegisterCreatableClass("kxStartTrigger", nullptr);
        RegisterStartTriggerWorldPath(nullptr);
        RegisterReplayPageOpener(nullptr);
        RegisterHostSpaceFactory(nullptr);
        FolderFixture::TearDown();
    }
    static void RegisterStartTrigger() {
        RegisterCreatableClass("kxStartTrigger", []() -> MessageHandler* { return new FakeStartTrigger(); });
        RegisterStartTriggerWorldPath([](MessageHandler& trigger, const WString& path) {
            // The cast is valid because the factory registered above creates this class.
            static_cast<FakeStartTrigger&>(trigger).worldPath = path;
        });
    }
    bool Run(const char16_t* commandName, const WString& arguments) {
        return Engine.ExecuteCommand(commandName, arguments);
    }

    FakeGameFlow flow;
};

} // namespace

TEST_F(GameCommandsTest, LoadMapWritesTheStartScriptAndLoadsItWithTheNight) {
    RegisterStartTrigger();
    flow.CreateGameRoot();
    // Drops the CreateGameRoot entry, so only the command's own calls remain.
    flow.root.calls.clear();
    ASSERT_TRUE(Run(u"LOADMAP", u"City"));

    // The length is given because of the NULs: 3 letters and five 32-bit values make 23 bytes.
    std::string expected("KX2\0\0\0\0\x05\0\0\0\x40\0\0\0\x01\0\0\0\0\0\0\0", 23);
    const NameId classId = startTriggerName.id;
    for (int i = 0; i < 4; ++i) {
        // Appends the id with its lowest byte first, so 0x11223344 would give 44 33 22 11.
        expected.push_back(static_cast<char>((classId >> (8 * i)) & 0xFF));
    }
    // 0x0D is 13, the length of Maps\City.KXW, which follows without a terminator.
    expected += std::string("\x0D\0\0\0", 4) + "Maps\\City.KXW";
    EXPECT_EQ(folder.Read("Temp.kxScript"), expected);
    EXPECT_EQ(flow.root.calls,
              (std::vector<std::string>{
                  "Reset", "LoadScripts Temp.kxScript Scripts\\Atmosphere\\Night.kxScript 111"}));
    EXPECT_EQ(liveStartTriggers, 0);
}

TEST_F(GameCommandsTest, LoadMapWithoutAStartTriggerClassWritesAndLoadsNothing) {
    flow.CreateGameRoot();
    flow.root.calls.clear();
    LogCapture log;
    ASSERT_TRUE(Run(u"LOADMAP", u"City"));
    EXPECT_TRUE(log.Contains("LOADMAP: the start trigger kxStartTrigger is not registered"));
    EXPECT_FALSE(folder.Exists("Temp.kxScript"));
    // The reset comes before the trigger class is found to be absent, so it is the one call left
    // in the log.
    EXPECT_EQ(flow.root.calls, (std::vector<std::string>{"Reset"}));
}

TEST_F(GameCommandsTest, CommandsFormTheirPaths) {
    // The script commands add both the Scripts folder and the extension to the argument, while
    // LOADREPLAY adds only the extension and keeps the folder it was given.
    const struct {
        const char16_t* command;
        const char16_t* argument;
        std::vector<std::string> calls;
    } cases[] = {
        {u"LOADSCRIPT", u"Race01", {"Reset", "StartGame Scripts\\Race01.kxScript 1 1 1"}},
        {u"CREATESPGAME", u"Race01", {"Reset", "StartGame Scripts\\Race01.kxScript 1 1 1"}},
        {u"LOADREPLAY",
         u"Replays\\Last",
         {"Reset", "CreateReplay Replays\\Last.kxReplay root", "SetCurrentReplay", "Restart"}},
    };
    flow.CreateGameRoot();
    for (const auto& c : cases) {
        flow.root.calls.clear();
        ASSERT_TRUE(Run(c.command, c.argument));
        EXPECT_EQ(flow.root.calls, c.calls) << ToNarrow(c.command);
    }
}

// The front end's replay page opens over a replay that LOADREPLAY started, and only then.
TEST_F(GameCommandsTest, LoadReplayOpensTheReplayPageOfTheFrontEnd) {
    // Static so that the lambda below can reach it without a capture; it therefore keeps its
    // contents and is cleared first.
    static std::vector<GameRoot*> opened;
    opened.clear();
    flow.CreateGameRoot();
    ASSERT_TRUE(Run(u"LOADREPLAY", u"Replays\\Last"));
    EXPECT_TRUE(opened.empty()) << "no front end: the replay only plays";
    RegisterReplayPageOpener([](GameRoot& root) { opened.push_back(&root); });
    ASSERT_TRUE(Run(u"LOADREPLAY", u"Replays\\Last"));
    // One entry after two runs, because no opener was registered during the first.
    EXPECT_EQ(opened, (std::vector<GameRoot*>{&flow.root}));
    // From here on CreateReplay returns null.
    flow.replayOpens = false;
    LogCapture log;
    ASSERT_TRUE(Run(u"LOADREPLAY", u"Replays\\Missing"));
    EXPECT_TRUE(log.Contains("StartReplay: Replays\\Missing.kxReplay could not be opened"));
    EXPECT_EQ(opened.size(), 1u) << "no page over a replay that did not start";
}

TEST_F(GameCommandsTest, WithoutAGameRootLoadScriptAndLoadMapOnlyLog) {
    LogCapture log;
    for (const char16_t* command : {u"LOADSCRIPT", u"LOADMAP"}) {
        ASSERT_TRUE(Run(command, u"Race01"));
        EXPECT_TRUE(log.Contains(WString(command) + u": there is no game root"));
    }
    // Without a root not even Reset is called.
    EXPECT_TRUE(flow.root.calls.empty());
}
