/*
 * Exercises kxPlayer as a relay between the game and the entities it controls. The player holds
 * entity ids, one of them current, and looks them up in its scene when a message arrives, so
 * results depend on both the id and the scene. The fixture puts a player and one recording target
 * in a scene and makes the target current. The tests then send messages to the player and look at
 * what the target and the listeners received, or at the player's own state.
 */
#include "game/drivers/Player.h"

#include "core/objects/Payloads.h"
#include "core/tests/TestScene.h"
#include "game/drivers/EntityCamera.h"
#include "game/tests/FakeTargets.h"
#include "world/WorldMessages.h"
#include "world/objects/StreetFurniture.h"

#include <gtest/gtest.h>

namespace {

// The fakes carry the registered class names that FindCar and FindCharacter look for, so they are
// found without being real cars or characters.
inline const RegistryName carName("kxCar");
inline const RegistryName playerTestCharacterName("kxCharacterImpl");

class FakeCarEntity : public EngineObject<FakeCarEntity, MessageHandler, carName> {};
class FakeCharacterEntity
    : public EngineObject<FakeCharacterEntity, MessageHandler, playerTestCharacterName> {};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene.Add(player);
        scene.Add(target);
        // The list and the current id are set separately; listing an entity does not make it
        // current.
        player->entities = {target->id};
        player->current = target->id;
    }

    template <typename T>
    std::uint32_t Send(MessageHandler& to, NameId messageId, T& payload) {
        // The size is that of the payload's static type, so a test that needs a short payload has
        // to call HandleMessage itself.
        return to.HandleMessage(messageId, &payload, sizeof payload, 0);
    }
    void Kill(std::uint32_t killed) {
        kxEntityKilled kill;
        // An arbitrary id that matches no object here; the listener test checks that it arrives
        // unchanged.
        kill.killer = 77;
        kill.killed = killed;
        Send(*player, kxEntityKilledName.id, kill);
    }
    FakeListener* AddListener() {
        auto* listener = new FakeListener();
        scene.Add(listener);
        return listener;
    }

    TestScene scene;
    kxPlayer* player = new kxPlayer();
    FakeTarget* target = new FakeTarget();
};

TEST_F(PlayerTest, PassesEachEntityMessageOnUnchanged) {
    kxRespawnMessage respawn({1, 2, 3}, {0, 0, 0, 1}, {});
    kxOrientation orientation;
    kxTargetMessage aim;
    kxGetGeometry geometry;
    kxCamOrientation camera;
    kxCamModeOverride modeOverride;
    kxCamMode mode;
    struct Case {
        NameId id;
        void* payload;
        std::uint32_t size;
    };
    const Case cases[] = {
        {kxRespawnMessageName.id, &respawn, sizeof respawn},
        {kxOrientationName.id, &orientation, sizeof orientation},
        {kxTargetMessageName.id, &aim, sizeof aim},
        {kxGetGeometryName.id, &geometry, sizeof geometry},
        {kxCamOrientationName.id, &camera, sizeof camera},
        {kxCamModeOverrideName.id, &modeOverride, sizeof modeOverride},
        {kxCamModeName.id, &mode, sizeof mode},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the single entry expected below belongs to this message.
        target->received.clear();
        EXPECT_EQ(player->HandleMessage(c.id, c.payload, c.size, 0), 1u);
        ASSERT_EQ(target->received.size(), 1u);
        EXPECT_EQ(target->received[0].id, c.id);
        // The same pointer, not equal content: the entity writes its answer straight into the
        // caller's payload, and a copy made on the way would lose it.
        EXPECT_EQ(target->received[0].payload, c.payload);
        EXPECT_EQ(target->received[0].size, c.size);
    }
}

TEST_F(PlayerTest, AnswersComeFromTheCurrentEntityOrStayTheCallersDefaults) {
    target->position = {4, 5, 6};
    target->rotation = {0, 1, 0, 0};
    kxOrientation asked;
    Send(*player, kxOrientationName.id, asked);
    EXPECT_FLOAT_EQ(asked.position.y, 5.0f);
    EXPECT_FLOAT_EQ(player->GetPosition().z, 6.0f);
    EXPECT_FLOAT_EQ(player->GetRotation().y, 1.0f);

    // No entity, an entity the scene lacks, a player in no scene: the defaults come back.
    kxPlayer outside;
    outside.current = target->id;
    // 0 means no entity and 999 is an id the scene does not hold; both leave the caller's payload
    // as it was.
    for (std::uint32_t current : {0u, 999u}) {
        player->current = current;
        kxOrientation unchanged;
        Send(*player, kxOrientationName.id, unchanged);
        EXPECT_FLOAT_EQ(unchanged.position.x, 0.0f);
        // A w of 1 is the identity rotation, the default when no entity answers.
        EXPECT_FLOAT_EQ(player->GetRotation().w, 1.0f);
    }
    EXPECT_FLOAT_EQ(outside.GetPosition().x, 0.0f);
    // The three are the message and the two getters at the top, which ask the entity as well. None
    // of the later calls got to the target.
    EXPECT_EQ(target->received.size(), 3u);
}

// The listener list may hold an id more than once. Each entry gets its own notice, and a removal
// takes off one entry.
TEST_F(PlayerTest, KillsOfTheCurrentEntityReachEachListenerOccurrence) {
    FakeListener* twice = AddListener();
    FakeListener* once = AddListener();
    for (std::uint32_t listener : {twice->id, once->id, twice->id}) {
        kxAddEntityListener add;
        add.listener = listener;
        Send(*player, kxAddEntityListenerName.id, add);
    }
    auto* second = new FakeTarget();
    scene.Add(second);
    player->entities.push_back(second->id);

    Kill(second->id); // listed but not current
    EXPECT_TRUE(twice->kills.empty());
    Kill(target->id);
    // Two entries give two notices for a single kill. The earlier kill of the second entity gave
    // none, as it was not current.
    ASSERT_EQ(twice->kills.size(), 2u);
    EXPECT_EQ(twice->kills[0].killer, 77u);
    EXPECT_EQ(twice->kills[0].killed, target->id);
    EXPECT_EQ(once->kills.size(), 1u);

    kxDelEntityListener remove;
    remove.listener = twice->id;
    Send(*player, kxDelEntityListenerName.id, remove);
    Kill(target->id);
    // One entry is left after the removal, so this kill adds one notice to the two before.
    EXPECT_EQ(twice->kills.size(), 3u);
    // The first occurrence is the one removed: twice, once, twice becomes once, twice.
    EXPECT_EQ(player->listeners, (std::vector<std::uint32_t>{once->id, twice->id}));
}

TEST_F(PlayerTest, BonusActionsChangeTheProgramCounter) {
    struct Case {
        std::uint32_t operation;
        std::int32_t value;
        std::int32_t change;
    };
    // Operation 0 adds the value and 1 subtracts it, so 1 with -5 raises the count by 5. Other
    // operations, 2 and the largest value among them, change nothing.
    const Case cases[] = {{0, 7, 7}, {1, -5, 5}, {1, 3, -3}, {2, 9, 0}, {0xFFFFFFFFu, 9, 0}};
    for (const Case& c : cases) {
        CollectedBonusCount = 10;
        kxMPActionMessage action;
        action.operation = c.operation;
        action.value = c.value;
        Send(*player, kxMPActionMessageName.id, action);
        EXPECT_EQ(CollectedBonusCount.load(), 10 + c.change) << c.operation << " " << c.value;
    }
    // A short payload is not read.
    std::uint32_t operation = 0;
    // Four bytes hold the operation but no value, so the message has to be dropped on its size
    // before the value is read.
    player->HandleMessage(kxMPActionMessageName.id, &operation, sizeof operation, 0);
    EXPECT_EQ(CollectedBonusCount.load(), 10);
    // The counter belongs to the whole program and would carry over into later tests.
    CollectedBonusCount = 0;
}

TEST_F(PlayerTest, SwitchingWalksTheEntitiesCyclically) {
    struct Case {
        std::vector<std::uint32_t> entities;
        std::uint32_t current;
        std::uint32_t next;
    };
    // The last entry wraps round to the first, and a current id that is not listed (9) also leads
    // to the first. With 5 listed twice the search stops at its first place, so 6 follows. An
    // empty list keeps the current id.
    const Case cases[] = {
        {{5}, 5, 5}, {{5, 6, 7}, 5, 6}, {{5, 6, 7}, 7, 5}, {{5, 6, 7}, 9, 5}, {{5, 6, 5}, 5, 6}, {{}, 4, 4},
    };
    for (const Case& c : cases) {
        player->entities = c.entities;
        player->current = c.current;
        player->SwitchEntity();
        EXPECT_EQ(player->current, c.next) << c.current;
    }
}

TEST_F(PlayerTest, FindsTheCarAndTheCharacterByTheirExactClass) {
    auto* car = new FakeCarEntity();
    auto* character = new FakeCharacterEntity();
    scene.Add(car);
    scene.Add(character);
    // Being in the scene is not enough: the search goes through the player's own list, which holds
    // just the target so far.
    EXPECT_EQ(player->FindCar(), nullptr);
    // The leading 999 is in no scene and has to be skipped, not end the search.
    player->entities = {999, character->id, target->id, car->id};
    EXPECT_EQ(player->FindCar(), car);
    EXPECT_EQ(player->FindCharacter(), character);
}

TEST_F(PlayerTest, AResetReleasesAPlayerOfTheSceneButNotOneOutsideIt) {
    // This player lives on the stack and has no scene, so a reset that deleted it would free
    // memory that was never allocated.
    kxPlayer outside;
    kxGameReset reset;
    Send(outside, kxGameResetName.id, reset);
    EXPECT_EQ(outside.owner, nullptr);

    // The id is copied first because the reset releases the player, and its pointer must not be
    // used afterwards.
    const std::uint32_t id = player->id;
    Send(*player, kxGameResetName.id, reset);
    EXPECT_EQ(scene.Find(id), nullptr);
    // The reset removes the player but not the entities it controlled.
    EXPECT_NE(scene.Find(target->id), nullptr);
}

} // namespace
