/*
 * Runs the multiplayer triggers on two game copies in one process, a host and a client joined by a
 * LoopbackNet. Both copies hold the same mission objects under the same ids, so an id sent by the
 * host resolves to the client's own object. A test fires a trigger on the host, checks the result
 * and the message there, then calls Deliver and checks the client; until Deliver the client knows
 * nothing of it. Cars come from a creation hook that the fixture replaces for the length of each
 * test.
 */
#include "triggers/MultiplayerTriggers.h"

#include "core/Format.h"
#include "core/tests/LogCapture.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/RaceFixture.h"
#include "triggers/ScriptParameter.h"
#include "triggers/TriggerHooks.h"
#include "triggers/TriggerTarget.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A car as the multiplayer commands set it up.
class MPCar : public EngineObject<MPCar, FakeCar, fakeCarName> {
public:
    MessageHandler* OwningPlayer() const override { return owningPlayer; }
    // The cast leaves the owner null for a null argument and for a handler that is not a kxPlayer.
    void SetOwningPlayer(MessageHandler* player) override { owningPlayer = dynamic_cast<kxPlayer*>(player); }
    void SetCarPriority(float value) override { priority = value; }
    void SetLightsSwitch(std::uint8_t on) override { lights = on; }
    void SetPlayerName(const WString& name) override { playerName = name; }
    float HitPoints() const override { return hitpoints; }
    void SetHitPoints(float value) override { hitpoints = value; }
    float MaxHitPoints() const override { return maxHitpoints; }
    void SetMaxHitPoints(float value) override { maxHitpoints = value; }
    // Values are appended, so a test can tell one call from several and not just see the last
    // value.
    void SendSpecial(std::uint8_t on) override { specials.push_back(on); }
    float DestroyedTime() const override { return destroyedTime; }
    void SetDestroyedTime(float seconds) override { destroyedTime = seconds; }

    std::uint8_t lights = 0;
    std::vector<std::uint8_t> specials;
};

// The ids every machine reads the mission's objects under.
constexpr std::uint32_t PARAMETER = 0x10001;
constexpr std::uint32_t SPAWN_A = 0x10002;
constexpr std::uint32_t SPAWN_B = 0x10003;
constexpr std::uint32_t COMMAND = 0x10004;
constexpr std::uint32_t TARGET = 0x10005;
constexpr std::uint32_t ACTION = 0x10006;
// A probe that stands in for a spawner: it reports the TABLE entity, and an action sent to it has
// to go on to that one.
constexpr std::uint32_t SPAWNER = 0x10007;
constexpr std::uint32_t TABLE = 0x10008;

// One machine's copy of the mission.
struct MPGame {
    template <typename T>
    T* Trigger(std::uint32_t sceneId) {
        auto* trigger = new T();
        trigger->header.owner = race.game;
        // The id is given rather than drawn from the scene, because the links between the objects
        // and the messages between the machines name objects by id.
        race.scene->AddWithId(trigger, sceneId);
        return trigger;
    }
    // Builds the same mission on whichever machine it is called for. It has to run on both before
    // a message is delivered, or the target ids find nothing on the other side.
    void Script(std::size_t playerCount) {
        parameter = new kxScriptMPCarParameter();
        parameter->header.owner = race.game;
        parameter->NameText = u"Blue";
        for (std::size_t i = 0; i < playerCount; ++i) {
            // Connections count from 1, as 0 addresses everyone. P0 therefore belongs to the host
            // (1), P1 to the client (2), and P2 onwards to connections that no machine in the test
            // has.
            const std::uint32_t connection = static_cast<std::uint32_t>(i + 1);
            parameter->Players.push_back({connection, Format("P%d", static_cast<int>(i)), u"Coupe"});
        }
        race.scene->AddWithId(parameter, PARAMETER);
        Trigger<kxTriggerTarget>(SPAWN_A)->Position = {10.0f, 0.0f, 0.0f};
        Trigger<kxTriggerTarget>(SPAWN_B)->Position = {20.0f, 0.0f, 0.0f};
        command = Trigger<kxMPCreateCar>(COMMAND);
        command->SpawnLinks = {SPAWN_A, SPAWN_B};
        command->Velocity = {0.0f, 0.0f, 10.0f};
        command->TurnOnHorn = 1;
        command->TurnOnLights = 1;
        command->Priority = 0.25f;
        command->targets = {TARGET};
        // The command's target, which records the id of whatever fires it.
        probe = race.AddProbe({}, TARGET);
        action = Trigger<kxMPAction>(ACTION);
        spawner = race.AddProbe({TABLE}, SPAWNER);
        table = Trigger<kxMPScoreMenu>(TABLE);
        table->SideLinks = {COMMAND};
    }
    // Gives null for an index past the created cars, for an id the scene no longer holds and for
    // an object that is not an MPCar.
    MPCar* Car(std::size_t i) const {
        return i < command->CreatedCars.size()
                   ? dynamic_cast<MPCar*>(race.scene->Find(command->CreatedCars[i]))
                   : nullptr;
    }
    kxPlayer* CurrentPlayer() const { return race.game->scriptGame->CurrentPlayer(); }

    RaceGame race;
    kxScriptMPCarParameter* parameter = nullptr;
    kxMPCreateCar* command = nullptr;
    RaceProbe* probe = nullptr;
    kxMPAction* action = nullptr;
    RaceProbe* spawner = nullptr;
    kxMPScoreMenu* table = nullptr;
};

// The links are set on each game's context before its Start, and the channel is opened after it.
// Mission objects are left to Script, so each test chooses its own number of players.
class MultiplayerTriggersTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        // The hooks are shared by the whole process, so the former one is kept for TearDown;
        // otherwise later tests would go on making MPCars.
        savedCar = TriggerCreationHooks().CreateCar;
        TriggerCreationHooks().CreateCar =
            [](TriggerOwner& owner, const WString& definition, const Vec3& position, const Quat& rotation,
               const Vec3& velocity, std::uint32_t sceneId) -> MessageHandler* {
            auto* game = dynamic_cast<GameMLP*>(&owner);
            auto* car = new MPCar();
            car->definitionName = definition;
            car->position = position;
            car->rotation = rotation;
            car->velocity = velocity;
            // A nonzero id places the car under exactly that id, which lets one machine repeat the
            // ids of another. With 0 the scene picks the next free one.
            if (sceneId != 0) {
                game->scene->AddWithId(car, sceneId);
            } else {
                game->scene->Add(car);
            }
            return car;
        };
        // The host connects to itself as connection 1; the client is connection 2.
        host.race.context.server = net.MakeServer();
        host.race.context.client = net.MakeClient(1);
        host.race.Start();
        host.race.context.client->OpenChannel(1);
        // Host and client draw new ids from separate ranges, 0x20000 and 0x40000. Equal car ids on
        // both sides can then come only from the message, not from two counters running in step.
        host.race.scene->nextId = 0x20000;
        client.race.context.client = net.MakeClient(2);
        client.race.Start();
        client.race.context.client->OpenChannel(2);
        client.race.scene->nextId = 0x40000;
    }
    void TearDown() override {
        TriggerCreationHooks().CreateCar = savedCar;
        FolderFixture::TearDown();
    }
    void Script(std::size_t playerCount) {
        host.Script(playerCount);
        client.Script(playerCount);
    }

    LoopbackNet net;
    MPGame host;
    MPGame client;
    decltype(TriggerHooks::CreateCar) savedCar;
};

TEST_F(MultiplayerTriggersTest, TheClientMakesTheServersCarsUnderTheSameIds) {
    Script(3);
    // The second argument is the id of the object that fires. The command takes its player list
    // from there, so it has to be the parameter object.
    RaceGame::Fire(*host.command, PARAMETER);
    // Two spawn links for three players: A, B, then A again.
    ASSERT_EQ(host.command->CreatedCars.size(), 3u);
    const std::vector<float> xs = {10.0f, 20.0f, 10.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        MPCar* car = host.Car(i);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->position.x, xs[i]);
        // The command's z velocity of 10 reaches the car with its sign turned and 0.36 times the
        // size: 10 * -0.36 = -3.6.
        EXPECT_FLOAT_EQ(car->velocity.z, -3.6f);
        EXPECT_EQ(car->definitionName, u"Coupe");
        EXPECT_EQ(car->playerName, Format("P%d", static_cast<int>(i)));
        EXPECT_EQ(car->hitpoints, 1000.0f);
        EXPECT_EQ(car->priority, 0.25f);
        EXPECT_EQ(car->lights, 1);
        EXPECT_EQ(car->specials, std::vector<std::uint8_t>{1});
    }
    const std::vector<LoopbackNet::Message> sent = net.SentWith(kxMPCreateCarMessageName.id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, COMMAND);
    // One message with connection 0 goes to every connection, instead of one message for each
    // client.
    EXPECT_EQ(sent[0].connection, 0u);
    // The size agrees with one parameter id and two lists of 32 ids: 4 + 32 * 4 + 32 * 4 = 260
    // bytes.
    ASSERT_EQ(sent[0].payload.size(), 260u);
    kxMPCreateCarMessage message;
    std::memcpy(&message, sent[0].payload.data(), sizeof message);
    EXPECT_EQ(message.parameter, PARAMETER);
    // Three entries are used, one for each car, and the entry after them is zero.
    EXPECT_EQ(std::vector<std::uint32_t>(message.spawnPoints, message.spawnPoints + 4),
              (std::vector<std::uint32_t>{SPAWN_A, SPAWN_B, SPAWN_A, 0}));
    EXPECT_EQ(std::vector<std::uint32_t>(message.cars, message.cars + 3), host.command->CreatedCars);
    EXPECT_EQ(host.probe->fired, std::vector<std::uint32_t>{COMMAND});

    net.Deliver();
    EXPECT_EQ(client.command->CreatedCars, host.command->CreatedCars);
    EXPECT_EQ(client.command->SideName, u"Blue");
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_NE(client.Car(i), nullptr);
        EXPECT_EQ(client.Car(i)->position.x, xs[i]);
    }
    // The targets fire on the host alone; making the cars from the message does not fire them a
    // second time on the client.
    EXPECT_TRUE(client.probe->fired.empty());

    // Each machine's own player owns its car and is the game's current player; the others' cars
    // have none.
    for (MPGame* side : {&host, &client}) {
        // The index follows from the connection: the host is connection 1 and owns car 0, the
        // client is connection 2 and owns car 1.
        const std::size_t own = side == &host ? 0 : 1;
        MPCar* car = side->Car(own);
        ASSERT_NE(car->owningPlayer, nullptr);
        EXPECT_EQ(car->owningPlayer, side->CurrentPlayer());
        EXPECT_EQ(side->CurrentPlayer()->current, car->id);
        EXPECT_NE(dynamic_cast<kxHumanDriver*>(side->race.scene->Find(side->CurrentPlayer()->driver)),
                  nullptr);
        // Car 2 belongs to connection 3, which is neither machine, so it has no owner on either.
        EXPECT_EQ(side->Car(2)->owningPlayer, nullptr);
    }

    // A second copy of the message (the host's own, say) makes no car twice.
    LogCapture log;
    // The first call repeats a valid message whose car ids are already taken; the second is one
    // byte short of 260. Neither may add to the three cars.
    client.command->HandleMessage(kxMPCreateCarMessageName.id, &message, sizeof message, 0);
    client.command->HandleMessage(kxMPCreateCarMessageName.id, &message, 259, 0);
    EXPECT_EQ(client.command->CreatedCars.size(), 3u);
    EXPECT_TRUE(log.Contains(u"not made"));
}

TEST_F(MultiplayerTriggersTest, ActionsReachSidesAndTheEntitiesASpawnerStandsForOnEveryMachine) {
    Script(1);
    host.action->Receivers = {COMMAND};
    host.action->Value = 5;
    RaceGame::Fire(*host.action, 0);
    // The host applies the action as it fires, before anything is delivered.
    EXPECT_EQ(host.command->Score, 5);
    net.Deliver();
    EXPECT_EQ(client.command->Score, 5);
    const std::vector<LoopbackNet::Message> sent = net.SentWith(kxMPActionMessageName.id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, COMMAND);
    EXPECT_EQ(sent[0].payload.size(), 12u);

    host.action->Operation = 1;
    host.action->Value = 2;
    RaceGame::Fire(*host.action, 0);
    net.Deliver();
    // Operation 1 subtracts: the score of 5 less the value 2 leaves 3.
    EXPECT_EQ(client.command->Score, 3);
    EXPECT_EQ(client.table->Ended, 0);

    // A spawner does not take the action: each entity it reports does.
    host.action->Receivers = {SPAWNER};
    RaceGame::Fire(*host.action, 0);
    EXPECT_EQ(host.table->Ended, 1);
    net.Deliver();
    EXPECT_EQ(client.table->Ended, 1);
    // The host resolves the spawner before it sends, so the message names the table itself and the
    // client does not have to work out what the spawner stands for.
    EXPECT_EQ(net.SentWith(kxMPActionMessageName.id).back().target, TABLE);
}

TEST_F(MultiplayerTriggersTest, PastThirtyTwoPlayersTheRestAreSkippedAndWreckedCarsComeBack) {
    // One player more than the limit of 32. Names count from P0, so the one left over is P32, the
    // name looked for in the log.
    Script(33);
    // With a single spawn link every car starts at x = 20, which gives the revived car below a
    // known place to return to.
    host.command->SpawnLinks = {SPAWN_B};
    LogCapture log;
    RaceGame::Fire(*host.command, PARAMETER);
    EXPECT_EQ(host.command->CreatedCars.size(), 32u);
    EXPECT_TRUE(log.Contains(u"P32"));
    net.Deliver();
    EXPECT_EQ(client.command->CreatedCars, host.command->CreatedCars);

    // A firing from anything but the player list makes no car.
    RaceGame::Fire(*host.command, SPAWN_A);
    EXPECT_EQ(host.command->CreatedCars.size(), 32u);
    EXPECT_TRUE(log.Contains(u"no player list"));

    MPCar* car = host.Car(3);
    // The car is wrecked by hand and moved to the origin, so that a return to its spawn point
    // shows in the position.
    car->position = {};
    car->hitpoints = 0.0f;
    car->destroyedTime = 4.0f;
    RaceGame::Update(*host.command, 0.1f);
    EXPECT_EQ(car->hitpoints, 0.0f); // not yet above four seconds
    // The limit is strict: 4.0 leaves the wreck alone and 4.5 brings it back. This car's time
    // changes only when it is set, so the 0.1 seconds of the update add nothing to it.
    car->destroyedTime = 4.5f;
    RaceGame::Update(*host.command, 0.1f);
    EXPECT_EQ(car->hitpoints, 1000.0f);
    // Revival also clears the time; left at 4.5 it would still be past the limit at the next
    // update.
    EXPECT_EQ(car->destroyedTime, 0.0f);
    EXPECT_EQ(car->position.x, 20.0f);
}

} // namespace
