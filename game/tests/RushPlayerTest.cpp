// The Rush player: its slot from the name, the creators prepared and fired, the car dressed, the
// record by revision, and a client dressing the same cars under the same ids.

#include "game/race/RushPlayer.h"

#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/drivers/GhostHeader.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/RushFixture.h"
#include "triggers/tests/DumpBytes.h"

#include <gtest/gtest.h>

namespace {

// Drives the Rush player by firing it and by sending it messages, then checks both ends of the
// result. FillSlots and AddPlayer set up the slots and one player linked to one FakeCreator.
// Firing the player should find its slot, load the creator and make it build a car. The creator's
// built list keeps what it held at that moment, while the car found in the scene shows what was
// applied to it afterwards. Comparing the two separates preparing the creator from dressing the
// car. Further tests read the player from a dump and mirror a host's cars on a client.
class RushPlayerTest : public RushFixture {};

TEST_F(RushPlayerTest, FiringPreparesTheCreatorsAndDressesTheirCar) {
    struct Case {
        const char* label;
        WString name;
        std::size_t slots;
        WString slotCar; // the slot's car choice
        bool ai;         // the slot is computer-driven
        std::uint8_t carselect;
        std::int32_t slot;   // the slot used, -1: nothing happens
        // A new creator holds "Own", so "Own" here means the slot's car choice did not reach it.
        WString creatorCar;  // the creator's car when it builds
        // The creator starts with 55 in parameter 5 and the slot carries 5, so the value at build
        // time tells whose controls were used.
        bool controlsCopied; // the slot's control words reached the creator
    };
    const WString longName(70, u'x');
    // The number in the name counts from 1, so "Player 12" uses index 11; a name without a number,
    // or with one past the last slot, finds none. "Truck" is in neither car definition, so the
    // creator keeps its own car but still takes the controls. With carselect 0 the slot's car is
    // ignored even though it is known, and only a computer-driven slot passes its controls on.
    const Case cases[] = {
        {"player 1", u"Player 1", 3, u"DemoCop", false, 1, 0, u"DemoCop", true},
        {"short name", u"Player", 3, u"DemoCop", false, 1, -1, u"", false},
        {"player 12", u"Player 12", 12, u"DemoCop", false, 1, 11, u"DemoCop", true},
        {"no slot", u"Player 4", 3, u"DemoCop", false, 1, -1, u"", false},
        {"unknown car, AI", u"Player 1", 3, u"Truck", true, 0, 0, u"Own", true},
        {"unknown car, carselect", u"Player 1", 3, u"Truck", false, 1, 0, u"Own", true},
        {"carselect 0, human", u"Player 2", 3, u"DemoCop", false, 0, 1, u"Own", false},
        {"carselect 0, AI", u"Player 2", 3, u"DemoCop", true, 0, 1, u"Own", true},
    };
    race.EchoLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FillSlots(race, c.slots);
        FakeCreator* creator = nullptr;
        kxRushCreatePlayer* player = AddPlayer(race, c.name, &creator);
        player->AllowCarselect = c.carselect;
        // Cases without a slot fall back to index 0, so the setup below never indexes with -1.
        const std::size_t target = c.slot >= 0 ? static_cast<std::size_t>(c.slot) : 0;
        PlayerSlot& slot = race.context.slots[target];
        slot.car = c.slotCar;
        slot.SetAI(c.ai);
        slot.skill = 0.75f;
        // The label is compared as a std::string because comparing two char pointers would compare
        // addresses. Only the first case gets the 70-character name.
        slot.name = c.label == std::string("player 1") ? longName : slot.name;
        ControlBlock block;
        block.parameters[5] = 5.0f;
        block.parameters[78] = 78.0f;
        block.scales103[0] = 2.0f; // hit points
        block.scales103[1] = 0.5f; // boost
        slot.SetControl(block);

        LogCapture log;
        RaceGame::Fire(*player, 0);
        // With no slot the creator must not build and the player's car stays 0; the checks below
        // would index an empty list.
        if (c.slot < 0) {
            EXPECT_TRUE(creator->built.empty());
            EXPECT_EQ(player->car, 0u);
            continue;
        }
        ASSERT_EQ(creator->built.size(), 1u);
        const FakeCreator::Built& built = creator->built[0];
        EXPECT_EQ(built.carType, c.creatorCar);
        EXPECT_EQ(built.flags[0], 1);
        EXPECT_EQ(built.flags[2], 1);
        // 55 is the creator's own value; parameter 78 is never set by the creator, so it reads 0
        // when nothing was copied.
        EXPECT_EQ(built.controls.parameters[5], c.controlsCopied ? 5.0f : 55.0f);
        EXPECT_EQ(built.controls.parameters[78], c.controlsCopied ? 78.0f : 0.0f);
        // An unknown car leaves the slot's choice alone.
        EXPECT_EQ(slot.car, c.slotCar);

        ASSERT_EQ(creator->spawned.size(), 1u);
        const std::uint32_t carId = creator->spawned[0];
        auto* car = dynamic_cast<RushCar*>(race.scene->Find(carId));
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(player->car, carId);
        EXPECT_EQ(slot.entityId, carId);
        // The car keeps at most 63 characters of the name: 70 become 63, while "Slot0" stays
        // whole.
        const WString expected = slot.name.size() > 63 ? slot.name.substr(0, 63) : slot.name;
        EXPECT_EQ(car->playerName, expected);
        EXPECT_EQ(car->ownerId, slot.remoteId);
        EXPECT_EQ(car->computerDriven, c.ai ? 1 : 0);
        EXPECT_EQ(car->aiSkill, 0.75f);
        // The car gets the slot's controls even when the creator did not: in "carselect 0, human"
        // the creator builds with 55 and the car still ends with 5.
        EXPECT_EQ(car->control.parameters[5], 5.0f);
        // The hit point scale 2.0 gives 200 hit points, and the boost scale 0.5 gives a boost
        // level of 0.5.
        EXPECT_FLOAT_EQ(car->hitpoints, 200.0f);
        EXPECT_FLOAT_EQ(car->boostLevel, 0.5f);
        EXPECT_EQ(car->recording, nullptr);
        EXPECT_TRUE(log.Contains("Script started"));
    }
}

TEST_F(RushPlayerTest, TheCarTakesTheRecordingOfItsOwnSlot) {
    FillSlots(race, 2);
    auto ghost = std::make_shared<GhostHeader>();
    // Only the second slot has a recording, so taking it from a wrong index would leave the car
    // without one.
    race.context.slots[1].recording = ghost;
    FakeCreator* creator = nullptr;
    kxRushCreatePlayer* player = AddPlayer(race, u"Player 2", &creator);
    RaceGame::Fire(*player, 0);
    auto* car = dynamic_cast<GameCar*>(race.scene->Find(player->car));
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->recording, ghost);

    // A peer's word for "has a recording" never becomes a pointer, and a short payload is dropped.
    kxRushCreatePlayer2 setup;
    setup.recording = 0xDEADBEEF;
    CopyToNameField(setup.name, u"Peer");
    // The car still holds the ghost from the firing, so it ends up null only if the handler
    // replaces it with what the slot holds now.
    race.context.slots[1].recording = nullptr;
    player->HandleMessage(kxRushCreatePlayer2Name.id, &setup, sizeof setup, 0);
    EXPECT_EQ(car->recording, nullptr);
    EXPECT_EQ(car->playerName, u"Peer");
    CopyToNameField(setup.name, u"Short");
    // One byte too few must drop the whole message, so the name stays "Peer".
    player->HandleMessage(kxRushCreatePlayer2Name.id, &setup, sizeof setup - 1, 0);
    EXPECT_EQ(car->playerName, u"Peer");

    // The command answers its own (unset) id.
    kxGetTriggerTarget asked;
    player->HandleMessage(kxGetTriggerTargetName.id, &asked, sizeof asked, 0);
    EXPECT_EQ(asked.ids, (std::vector<std::uint32_t>{0}));
}

TEST_F(RushPlayerTest, RecordsReadByRevision) {
    struct Case {
        std::uint32_t revision;
        std::uint8_t carselect;
        std::int32_t aiName;
    };
    // The revisions sit on both sides of each format change: 23 lacks the carselect byte and reads
    // as 1, 24 and 31 read the written 0, and 32 adds the 32-bit AIName.
    for (const Case& c : {Case{23, 1, 0}, Case{24, 0, 0}, Case{31, 0, 0}, Case{32, 0, 7}}) {
        SCOPED_TRACE(c.revision);
        DumpBytes bytes;
        bytes.Header(c.revision, 1).Object(0, kxRushCreatePlayerName.id);
        bytes.Str("Player 3").U8(0);
        if (c.revision >= 24) {
            bytes.U8(0);
        }
        if (c.revision >= 32) {
            bytes.U32(7);
        }
        bytes.Base(0);
        folder.Write("Rush.kxScript", bytes.bytes);
        TestScene scene;
        // Starts as true so that a read which never reports its outcome fails the test.
        bool failed = true;
        const std::vector<std::uint32_t> roots =
            ReadDump(u"Rush.kxScript", scene, static_cast<TriggerOwner*>(race.game), &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* read = dynamic_cast<kxRushCreatePlayer*>(scene.Find(roots[0]));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Name, u"Player 3");
        EXPECT_EQ(read->AllowAI, 0);
        EXPECT_EQ(read->AllowCarselect, c.carselect);
        EXPECT_EQ(read->AIName, c.aiName);
        EXPECT_EQ(read->SlotIndex(), 2);
    }
}

TEST_F(RushPlayerTest, AClientDressesTheSameCarsUnderTheSameIds) {
    LoopbackNet net;
    RaceGame host;
    host.context.server = net.MakeServer();
    host.context.client = net.MakeClient(1);
    host.Start();
    RaceGame client;
    client.context.client = net.MakeClient(2);
    client.Start();
    for (RaceGame* game : {&host, &client}) {
        FillSlots(*game, 2);
        game->context.slots[1].SetAI(true);
        game->context.slots[1].car = u"DemoCop";
    }
    std::vector<kxRushCreatePlayer*> players[2];
    std::vector<FakeCreator*> creators[2];
    RaceGame* games[2] = {&host, &client};
    for (int g = 0; g < 2; ++g) {
        for (std::uint32_t i = 0; i < 2; ++i) {
            FakeCreator* creator = nullptr;
            // Both games give the matching player and creator the same ids, since a message names
            // its target by id and must find the counterpart on the client.
            players[g].push_back(AddPlayer(*games[g], u"Player " + WidenString(std::to_string(i + 1).c_str()),
                                           &creator, 0x10000 + i, 0x10010 + i));
            creators[g].push_back(creator);
        }
    }
    for (FakeCreator* creator : creators[0]) {
        // Only the host's creators can send. The client's creators build under the id they
        // receive, and Spawn sends nothing for a given id.
        creator->serverSpace = host.context.serverSpace;
    }
    for (kxRushCreatePlayer* player : players[0]) {
        // Only the host's players are fired, so the client's cars can come only from the messages
        // delivered below.
        RaceGame::Fire(*player, 0);
    }
    net.Deliver();
    EXPECT_EQ(net.SentWith(kxRushCreatePlayer1Name.id).size(), 2u);
    EXPECT_EQ(net.SentWith(kxRushCreatePlayer2Name.id).size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(players[0][i]->car, 0u);
        EXPECT_EQ(players[1][i]->car, players[0][i]->car);
        auto* onHost = dynamic_cast<RushCar*>(host.scene->Find(players[0][i]->car));
        auto* onClient = dynamic_cast<RushCar*>(client.scene->Find(players[1][i]->car));
        ASSERT_NE(onHost, nullptr);
        ASSERT_NE(onClient, nullptr);
        EXPECT_EQ(onClient->playerName, onHost->playerName);
        EXPECT_EQ(onClient->ownerId, onHost->ownerId);
        EXPECT_EQ(onClient->computerDriven, onHost->computerDriven);
        EXPECT_EQ(onClient->definitionName, onHost->definitionName);
        EXPECT_EQ(client.context.slots[i].entityId, onHost->id);
    }
    EXPECT_EQ(host.scene->Find(players[0][1]->car) != nullptr, true);
    // The host's car is checked against a fixed name, because the comparisons above would also
    // pass if both sides had the same wrong car.
    EXPECT_EQ(dynamic_cast<RushCar*>(host.scene->Find(players[0][1]->car))->definitionName, u"DemoCop");
}

} // namespace
