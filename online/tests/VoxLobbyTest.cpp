// The lobby's configuration and room operations: the filter and race files with the reader's state
// between them, the filter match, the online state's creation, entering and leaving rooms offline and
// on the service, the car choice variables and the online hooks of the program's start-up.
#include "online/lobby/VoxLobby.h"

#include "core/Secrets.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/ServerGame.h"
#include "game/race/Finish.h"
#include "net/server/GameServerLink.h"
#include "online/OnlineSubsystem.h"
#include "online/connection/VoxClientConnection.h"
#include "online/tests/VoxTestPeer.h"

#include <gtest/gtest.h>

namespace {

// Writes small filter, race and reason files into a temporary folder, loads them and checks the
// filters and rooms they produce, then runs the room operations. Filters have to be loaded before
// races, because each race is matched against the filters of the current section as it is read.
// The reader's city and track live outside the VoxState and carry over from one file to the next,
// so the fixture resets them. Later tests use the global online state: they enter and leave rooms
// locally, send requests to a loopback peer and call the hooks set at start-up.
const char* const FILTERS = R"(<?xml version="1.0"?>
<Filters>
  <Zone Index="0">
    <RoomFilter Name="4100" IntName="City">
      <RoomFilterValue Name="4101" IntName="Any"/>
      <RoomFilterValue Name="4102" IntName="Demo" IsDefault="true"/>
      <RoomFilterValue Name="4103" IntName="Old Town Harbour"/>
    </RoomFilter>
    <RoomFilter Name="4110" IntName="Weather"/>
    <RoomFilter Name="4120" IntName="Season"><RoomFilterValue IntName="Winter" IsDefault="true"/></RoomFilter>
  </Zone>
  <Zone Index="7"><RoomFilter IntName="Lost"/></Zone>
</Filters>)";

// Five Atmosphere elements, one without a Name. The nameless one makes no room, so four races at
// most come out of this file; three of them are in Demo Town.
const char* const RACES = R"(<?xml version="1.0"?>
<Races>
  <City Name="Demo Town">
    <Track Name="Sprint"><Atmosphere Name="Night"/><Atmosphere Name="Day"/></Track>
    <Track Name="DragRace" ForceManualGear="1"><Atmosphere Name="Night"/><Atmosphere/></Track>
  </City>
  <City Name="Elsewhere"><Track Name="Race"><Atmosphere Name="Night"/></Track></City>
</Races>)";

class VoxLobbyTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        ConsoleVariables.Set(u"TESTBUILD", u"1");
        // The reader's state outlives a load, so the city and track of an earlier test could
        // otherwise turn up in this one.
        RoomReader() = RoomXmlReader();
    }
    void TearDown() override {
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        // Making the online state with TESTBUILD set can leave an auto-start behind; it is removed
        // here so that it does not affect the countdowns of later tests.
        delete TheVoxTestAutoStart;
        TheVoxTestAutoStart = nullptr;
        ConsoleVariables.Set(u"TESTBUILD", WString());
        FolderFixture::TearDown();
    }
    // Writes each room as id:city/track/weather, so one comparison covers ids, matching and file
    // order.
    static std::vector<std::string> Rooms(const VoxState& state) {
        std::vector<std::string> rooms;
        for (const VoxRoom& room : state.rooms) {
            rooms.push_back(
                win32::ToUtf8(room.Id + u":" + room.City + u"/" + room.Track + u"/" + room.Weather));
        }
        return rooms;
    }
};

TEST_F(VoxLobbyTest, FiltersAndRaceListsFromTheFiles) {
    folder.Write("Scripts/Filters.XML", FILTERS);
    folder.Write("Scripts/Races.XML", RACES);
    folder.Write("Misc/RoomMap.cfg", "; reasons\r\nDefault 3999\r\nIdle 3100\r\n");
    LogCapture log;
    VoxState state;
    LoadRoomConfiguration(state);
    EXPECT_EQ(RoomMapKey(state, u"Idle"), 3100);
    // A reason that is not in the map falls back to the number of the Default line.
    EXPECT_EQ(RoomMapKey(state, u"unknown"), 3999);
    const std::vector<VoxRoomFilter>& filters = state.sections[0].filters;
    // Weather has no values but still takes its place in the list, so the indexes follow the file.
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].Name, u"City");
    ASSERT_EQ(filters[0].values.size(), 3u);
    EXPECT_EQ(filters[0].selected, 1); // IsDefault on the second of three
    EXPECT_EQ(filters[0].values[2].Name, u"Old Town Harbour");
    EXPECT_TRUE(filters[1].values.empty());
    EXPECT_TRUE(log.Contains("a Zone of index 7 is ignored"));
    for (int section = 1; section < VoxState::SECTION_COUNT; ++section) {
        EXPECT_TRUE(state.sections[static_cast<std::size_t>(section)].filters.empty()) << section;
    }

    // Section 0 keeps the races of "Demo..." (a filter without values plays no part); the first
    // accepted race becomes the current room, the ids count the accepted races in file order.
    state.currentSection = 0;
    // The selected City value "Demo" accepts "Demo Town" and rejects "Elsewhere". The Season
    // filter has "Winter" selected, which no race mentions, and it rejects nothing.
    LoadRoomRaceList(state);
    EXPECT_EQ(Rooms(state), (std::vector<std::string>{"0:Demo Town/Sprint/Night", "1:Demo Town/Sprint/Day",
                                                      "2:Demo Town/DragRace/Night"}));
    EXPECT_EQ(state.currentRoomId, u"0");
    EXPECT_EQ(state.rooms[2].drag, 1);
    EXPECT_EQ(state.rooms[0].drag, 0);
    EXPECT_EQ(state.rooms[1].MaxPlayers, 1);
    EXPECT_EQ(state.rooms[1].section, 0);
    // The script depends on city and track alone, so Night and Day of the same track share one.
    EXPECT_EQ(GameRoomScriptPath(state.rooms[0]), u"Scripts\\Demo Town\\Sprint.kxScript");

    // A value naming the city with a third word rejects it; section 1 has no filters and takes all.
    state.sections[0].filters[0].selected = 2;
    // Room list and current id are emptied by hand, so that finding them empty after the load
    // proves that no race was accepted.
    state.rooms.clear();
    state.currentRoomId.clear();
    LoadRoomRaceList(state);
    EXPECT_TRUE(state.rooms.empty());
    EXPECT_TRUE(state.currentRoomId.empty());
    state.currentSection = 1;
    LoadRoomRaceList(state);
    // Without filters all four named races are taken, including the one in Elsewhere.
    EXPECT_EQ(state.rooms.size(), 4u);
    EXPECT_EQ(state.rooms[3].section, 1);

    // A file of Atmosphere elements alone uses the city and track the last read left.
    folder.Write("Scripts/More.XML", "<R><Atmosphere Name=\"Rain\"/></R>");
    LoadRoomXml(state, u"Scripts\\More.XML");
    // Loading another file appends: the id goes on from the four rooms already there, and Rain is
    // paired with the last city and track read.
    EXPECT_EQ(Rooms(state).back(), "4:Elsewhere/Race/Rain");
}

TEST_F(VoxLobbyTest, BadOrMissingFilesKeepWhatWasRead) {
    LogCapture log;
    VoxState state;
    state.currentSection = 0;
    // No file has been written yet: the load must log the path and leave the list empty.
    LoadRoomRaceList(state);
    EXPECT_TRUE(state.rooms.empty());
    EXPECT_TRUE(log.Contains("Scripts\\Races.XML is not readable"));
    folder.Write("Scripts/Races.XML",
                 "<Races><City Name=\"A\"/><Track Name=\"B\"/><Atmosphere Name=\"C\"/><x>");
    // City and Track are closed before the Atmosphere comes, yet they still apply, since the
    // reader remembers the last of each. The room read ahead of the broken end is kept.
    LoadRoomRaceList(state);
    EXPECT_EQ(Rooms(state), (std::vector<std::string>{"0:A/B/C"}));
    EXPECT_TRUE(log.Contains("Scripts\\Races.XML contains errors"));
    // A value before any filter, a filter in a section outside 0 to 3: logged, nothing added.
    EXPECT_FALSE(ParseRoomXml(state, u"x", "<a><Zone Index=\"-1\"/><RoomFilterValue/></a", 39));
    EXPECT_TRUE(log.Contains("a room filter value without its filter is ignored"));
    EXPECT_TRUE(state.sections[0].filters.empty());
}

TEST_F(VoxLobbyTest, TheStateWithItsConnectionsAndTheRoomOperations) {
    LogCapture log;
    ASSERT_TRUE(CreateOnlineState(true));
    ASSERT_NE(OnlineState, nullptr);
    VoxState& state = *OnlineState;
    EXPECT_EQ(state.initialised, 1);
    // Asking for connections gives two. Names count from one, so index 1 is VOX2.
    ASSERT_EQ(VoxConnectionList.size(), 2u);
    EXPECT_EQ(VoxConnectionList[1]->name, u"VOX2");
    EXPECT_EQ(state.messageLines.size(), 2u);
    EXPECT_EQ(state.currentSection, -1);

    // Offline: the room page of local races, then back to the section's menu.
    VoxRoom race;
    race.Id = u"3";
    race.section = 1;
    state.currentSection = 1;
    // Section 1 is local, so the page opens at once and nothing is requested from a service.
    EnterGameRoom(state, race);
    EXPECT_EQ(state.currentRoomId, u"3");
    EXPECT_TRUE(log.Contains("Online page SPGameRoom.kxMenu"));
    // Entering worked with a room that was not in the list; it is listed before the player leaves
    // it.
    state.rooms.push_back(race);
    LeaveCurrentRoom(state, false);
    EXPECT_TRUE(log.Contains("Online page Training_Lobby.kxMenu"));
    EXPECT_TRUE(state.currentRoomId.empty());
    LeaveCurrentRoom(state, true); // no current room: nothing

    // On the service the requests go on the room's owner connection; without one they are dropped.
    voxtest::LoopbackPeer peer;
    // The second connection is used on purpose: the requests must follow the room's
    // ownerConnection of 1, not simply take the first.
    ASSERT_TRUE(VoxConnectionList[1]->Connect(u"127.0.0.1", peer.port));
    ASSERT_TRUE(peer.Accept());
    VoxRoom room;
    room.Id = u"P7";
    room.section = 2;
    room.ownerConnection = 1;
    state.rooms.push_back(room);
    // The peer never answers, so the test sets by hand each state that an answer would have
    // brought before it makes the next request.
    state.state = VOX_LOBBY;
    state.currentSection = 2;
    EnterGameRoom(state, room);
    EXPECT_EQ(state.state, VOX_ENTER_PENDING);
    state.state = VOX_IN_ROOM;
    SignInGameRoom(state, room);
    state.state = VOX_SIGNED_IN;
    SetGameRoomReady(state, room);
    state.state = VOX_IN_ROOM;
    LeaveCurrentRoom(state, true);
    EXPECT_TRUE(state.currentRoomId.empty());
    // This changes the local copy, not the listed room. Index 5 is beyond the two connections, so
    // the request has to be logged and dropped.
    room.ownerConnection = 5;
    SignInGameRoom(state, room);
    EXPECT_TRUE(log.Contains("SignIn for room P7 dropped: the room has no connection"));
    // The bytes may arrive in pieces, so reading goes on until the last request shows up.
    ASSERT_TRUE(voxtest::PumpUntil([&] { peer.Read(); },
                                   [&] { return peer.received.find("<LeaveRoom") != std::string::npos; }));
    const std::vector<std::string> order = {"<EnterRoom RoomID=\"P7\"", "FullRoomThrowsError=\"false\"",
                                            "<SignIn/>", "<SetReady/>", "<LeaveRoom RoomID=\"P7\"/>"};
    std::size_t at = 0;
    for (const std::string& part : order) {
        // Each search starts where the previous part was found, which checks the order of the
        // requests and not just their presence.
        at = peer.received.find(part, at);
        EXPECT_NE(at, std::string::npos) << part;
    }
    // Two lines from the creation and five from the requests: enter, sign in, ready, leave and the
    // dropped one.
    EXPECT_EQ(state.messageLines.size(), 7u); // the dropped sign-in's line too
}

TEST_F(VoxLobbyTest, CarChoiceVariablesMarkTheConfigurationChanged) {
    // With tracking on, a setter has to raise the changed flag, which is lowered first to make
    // that visible.
    ConfigChanged().tracking = 1;
    ConfigChanged().changed = 0;
    EXPECT_EQ(GetSelectedSkin(), 0);
    EXPECT_TRUE(GetSelectedLicensePlate().empty());
    SetSelectedSkin(3);
    EXPECT_EQ(ConfigChanged().changed, 1);
    SetSelectedPart(4, 2);
    SetSelectedDecal(-1);
    SetSelectedCarName(u"Demo");
    SetSelectedLicensePlate(u"KX 1");
    EXPECT_EQ(ConsoleVariables.GetString(u"SKIN", WString()), u"3");
    // The part's number is added to the variable's name, so slot 4 is stored as PART4; the unset
    // slot 5 reads as 0.
    EXPECT_EQ(ConsoleVariables.GetString(u"PART4", WString()), u"2");
    EXPECT_EQ(GetSelectedPart(4), 2);
    EXPECT_EQ(GetSelectedPart(5), 0);
    EXPECT_EQ(GetSelectedDecal(), -1);
    EXPECT_EQ(GetSelectedCarName(), u"Demo");
    EXPECT_EQ(GetSelectedLicensePlate(), u"KX 1");
    EXPECT_EQ(OnlineCarSetup().GearingTune(), 0.0f);
    // These variables are global and would otherwise still hold this test's car in later tests.
    for (const char16_t* name : {u"SKIN", u"PART4", u"Decal", u"CAR", u"LicensePlate"}) {
        ConsoleVariables.Set(name, WString());
    }
    ConfigChanged().tracking = 0;
    ConfigChanged().changed = 0;
}

TEST_F(VoxLobbyTest, TheStartUpFillsTheOnlineHooks) {
    RegisterOnlineSubsystem();
    EXPECT_EQ(RoomTypeMenu(), WString()); // no online state, no main menu
    // Called before any online state exists: the hook must do nothing instead of using the null
    // pointer.
    OnlineFinishCountdown()(9);
    ASSERT_TRUE(CreateOnlineState(false));
    EXPECT_TRUE(VoxConnectionList.empty());
    OnlineState->currentSection = 3;
    EXPECT_EQ(RoomTypeMenu(), u"RealMoney_Lobby.kxMenu");
    OnlineState->countdownElapsed = 2.5f;
    // A new countdown also clears the elapsed part. If the 2.5 stayed, the 9 seconds would start
    // with time already used.
    OnlineFinishCountdown()(9);
    EXPECT_EQ(OnlineState->countdown, 9);
    EXPECT_EQ(OnlineState->countdownElapsed, 0.0f);
    OnlineState->currentSection = 0;
    OnlineState->currentRoomId = u"0";
    LogCapture log;
    LeaveCurrentRoom(true);
    EXPECT_TRUE(OnlineState->currentRoomId.empty());
    EXPECT_TRUE(log.Contains("Online page Freeride.kxMenu"));
    EXPECT_TRUE(IsVariableSecret(u"VOX_PASS"));
    // The hooks are global, so they are emptied again for the tests that follow.
    OnlineRoom() = OnlineRoomHooks();
    OnlineFinishCountdown() = nullptr;
    GameServerLinkHook() = nullptr;
    OnlineResultsHook() = nullptr;
}

} // namespace
