#include "triggers/EndGame.h"

#include "core/MainThread.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "triggers/PlayMusic.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"
#include "ui/GameMenu.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using Call = FakeTriggerGame::CallRecord;

class EndGameTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        FreeMenus();
        ConsoleVariables.Set(u"MenuAccess", u"0");
    }
    void TearDown() override {
        FreeMenus();
        FolderFixture::TearDown();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }

    FakeTriggerGame game;
};

TEST_F(EndGameTest, TheFirstFiringMakesTheGlobalMenuAndTheSecondSwitchesIt) {
    auto& end = game.Make<kxEndGame>();
    EXPECT_EQ(end.Success, 0);
    EXPECT_EQ(end.Silent, 0);
    end.MenuName = u"Menu\\Demo\\Main.kxMenu";
    end.Silent = 1;
    end.enabled = 0; // acts all the same
    end.targets = {game.Make<Recorder>("t").id};
    game.host = true;
    Fire(end, 41);
    // On a host the firing goes to the peers before the server closes.
    EXPECT_EQ(game.calls, (std::vector<Call>{{"forward", end.id}, {"close server"}, {"menu enabled", 1}}));
    ASSERT_NE(MainMenu, nullptr);
    GameMenu* made = MainMenu;
    EXPECT_EQ(made->Name, u"Menu\\Demo\\Main.kxMenu");
    EXPECT_EQ(made->Visible, 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"MENUACCESS", u""), u"1");
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 41}}));

    game.host = false;
    game.calls.clear();
    end.Success = 1;
    end.Silent = 0;
    Fire(end, 42);
    EXPECT_EQ(MainMenu, made);
    EXPECT_EQ(made->Visible, 1);
    EXPECT_EQ(game.calls, (std::vector<Call>{{"menu enabled", 0}}));
    EXPECT_EQ(ReceivedLog().back(), (Received{"t", "fire", 42}));
}

// A replay rebuilding its game fires the mission's start again: the menu stays as the replay page left
// it, nothing goes to peers or closes, and only the targets fire.
TEST_F(EndGameTest, WhileAReplayRestartsOnlyTheTargetsFire) {
    CreateMainMenuOnFile(u"Menu\\Replay.kxMenu");
    ASSERT_NE(MainMenu, nullptr);
    MainMenu->Visible = 1;
    auto& end = game.Make<kxEndGame>();
    end.MenuName = u"Menu\\Ingame.kxMenu";
    end.targets = {game.Make<Recorder>("t").id};
    game.host = true;
    ReplayRestarting = 1;
    Fire(end, 7);
    ReplayRestarting = 0;
    // No forwarding, no server closed, the run-under-menus flag left.
    EXPECT_TRUE(game.calls.empty());
    EXPECT_EQ(MainMenu->Visible, 1);
    EXPECT_EQ(ConsoleVariables.GetString(u"MENUACCESS", u""), u"0");
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 7}}));
    // Once the replay is rebuilt the command acts again.
    Fire(end, 8);
    EXPECT_EQ(game.calls.size(), 3u);
    EXPECT_EQ(MainMenu->Visible, 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"MENUACCESS", u""), u"1");
}

// Fired on a server game's worker thread: the game's own steps and the targets run there, the menu and
// MenuAccess wait for the main thread's queue, which switches them as a firing on the main thread does.
TEST_F(EndGameTest, AFiringOnAnotherThreadLeavesTheMenuToTheMainThread) {
    CreateMainMenuOnFile(u"Menu\\Main.kxMenu");
    ASSERT_NE(MainMenu, nullptr);
    GameMenu* menu = MainMenu;
    auto& end = game.Make<kxEndGame>();
    end.MenuName = u"Menu\\Ingame.kxMenu";
    end.Success = 1;
    end.Silent = 1;
    end.targets = {game.Make<Recorder>("t").id};
    std::thread worker([&] { Fire(end, 5); });
    worker.join();
    EXPECT_EQ(game.calls, (std::vector<Call>{{"menu enabled", 1}}));
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 5}}));
    EXPECT_EQ(MainMenu->Visible, 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"MENUACCESS", u""), u"0");
    RunMainThreadTasks();
    EXPECT_EQ(MainMenu, menu);
    EXPECT_EQ(MainMenu->Visible, 1);
    EXPECT_EQ(ConsoleVariables.GetString(u"MENUACCESS", u""), u"1");
    // Done once.
    MainMenu->Visible = 0;
    RunMainThreadTasks();
    EXPECT_EQ(MainMenu->Visible, 0);
}

TEST_F(EndGameTest, VersionsBelow49HaveNoMenuName) {
    for (std::uint32_t version : {48u, 49u}) {
        DumpBytes dump;
        dump.Header(version, 1).Object(1, kxEndGameName.id).U8(1).U8(0);
        if (version >= 49) {
            dump.Str("Menu\\End.kxMenu");
        }
        dump.Base(0);
        folder.Write("End.kxScript", dump.bytes);
        TestScene scene;
        bool failed = true;
        std::vector<std::uint32_t> roots = ReadDump(u"End.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* end = dynamic_cast<kxEndGame*>(scene.Find(roots[0]));
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->Success, 1);
        EXPECT_EQ(end->Silent, 0);
        EXPECT_EQ(end->MenuName, version >= 49 ? u"Menu\\End.kxMenu" : u"");
        EXPECT_EQ(end->header.rect[2], 3);
    }
}

} // namespace
