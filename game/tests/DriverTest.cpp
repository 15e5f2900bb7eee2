// The driver base (its player, its entity, the aim call) and the ghost driver's feed.

#include "game/drivers/Driver.h"

#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"
#include "world/WorldMessages.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A scene holding one player whose current entity is a fake car. The links between driver, player
// and car are ids looked up in the scene, so a test can break one by clearing an id or destroying
// an object.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        scene = context.scene;
        scene->Add(player);
        scene->Add(car);
        player->entities = {car->id};
        player->current = car->id;
    }

    // One game frame for the driver: kxPreUpdate, then kxUpdate with dt.
    static void Frame(MessageHandler& driver, float dt) {
        // Both messages share one payload on the stack, which has to live until the second call
        // returns.
        kxUpdatePayload update{dt};
        driver.HandleMessage(kxPreUpdateName.id, &update, sizeof update, 0);
        driver.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    // A recording of one input per time; the input's first byte is its index.
    static std::shared_ptr<GhostHeader> Recording(std::initializer_list<float> times) {
        auto ghost = std::make_shared<GhostHeader>();
        std::uint8_t index = 0;
        for (float time : times) {
            InputRecord record;
            record.time = time;
            record.input[0] = index++;
            record.input[4] = 16;
            ghost->records.push_back(record);
        }
        return ghost;
    }
    // The first bytes of the car inputs the car received.
    std::vector<int> Inputs() const {
        std::vector<int> sent;
        for (const auto& bytes : car->Payloads(kxCarInputName.id)) {
            EXPECT_EQ(bytes.size(), CAR_INPUT_SIZE);
            // An empty payload is noted as -1, which no recorded index can equal.
            sent.push_back(bytes.empty() ? -1 : bytes[0]);
        }
        return sent;
    }

    kxGameContext context;
    Scene* scene = nullptr;
    kxPlayer* player = new kxPlayer();
    FakeCar* car = new FakeCar();
};

TEST_F(DriverTest, TheEntityIsThePlayersCurrentOneWhileBothExist) {
    auto* driver = new kxDriver();
    scene->Add(driver);
    EXPECT_EQ(driver->GetEntity(), nullptr);
    driver->AttachPlayer(player);
    // Attaching links both ways: the player stores the driver's id, and the driver can now reach
    // the player's entity.
    EXPECT_EQ(player->driver, driver->id);
    EXPECT_EQ(driver->GetEntity(), car);
    EXPECT_TRUE(driver->IsA(kxDriverName.id));

    player->current = 0;
    EXPECT_EQ(driver->GetEntity(), nullptr);
    player->current = car->id;
    // The player still holds the id of the destroyed car. The lookup finds nothing, so the driver
    // gets null and not a dangling pointer.
    scene->DestroyById(car->id);
    EXPECT_EQ(driver->GetEntity(), nullptr);

    // A game reset releases the player and keeps the driver.
    kxGameReset reset;
    player->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    driver->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(scene->Find(driver->id), driver);
    EXPECT_EQ(driver->GetPlayer(), nullptr);
    EXPECT_EQ(driver->GetEntity(), nullptr);
}

TEST_F(DriverTest, EnableDisableAndTheTriggersAimCall) {
    auto* driver = new kxDriver();
    scene->Add(driver);
    driver->Disable();
    EXPECT_EQ(driver->enabled, 0);
    driver->Enable();
    EXPECT_EQ(driver->enabled, 1);

    TriggerGame& game = *context.game;
    // Called through the TriggerGame interface; one target id fills both aim slots.
    game.SetDriverAimTargets(*driver, 77);
    EXPECT_EQ(driver->aimTargets[0], 77u);
    EXPECT_EQ(driver->aimTargets[1], 77u);
    // Not a driver: left be.
    game.SetDriverAimTargets(*car, 78);
}

TEST_F(DriverTest, GhostFeedSendsEachRecordOnceWhenItsTimeIsReached) {
    struct Case {
        const char* name;
        bool disabled;
    };
    // The expectations are the same in both cases, because disabling a driver does not stop its
    // feed.
    for (const Case& c : {Case{"enabled", false}, Case{"disabled", true}}) {
        SCOPED_TRACE(c.name);
        // The car serves both cases, so the inputs of the first have to be cleared.
        car->received.clear();
        auto ghost = Recording({0.0f, 0.5f, 0.5f, 1.2f});
        auto* driver = new kxGhostDriver(context.game.get(), ghost);
        scene->Add(driver);
        driver->AttachPlayer(player);
        if (c.disabled) {
            driver->Disable();
        }
        // Records are compared with the clock before dt is added. This frame runs at 0 and sends
        // record 0; the next runs at 0.5 and sends both records of that time; at 1.0 the record of
        // 1.2 still waits, and it goes out at 1.5. The fifth frame, at 2.0, has nothing left to
        // send.
        Frame(*driver, 0.5f);
        EXPECT_EQ(Inputs(), (std::vector<int>{0}));
        Frame(*driver, 0.5f);
        EXPECT_EQ(Inputs(), (std::vector<int>{0, 1, 2}));
        Frame(*driver, 0.5f);
        EXPECT_EQ(Inputs(), (std::vector<int>{0, 1, 2}));
        Frame(*driver, 0.5f);
        Frame(*driver, 0.5f);
        EXPECT_EQ(Inputs(), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_FLOAT_EQ(driver->clock, 2.5f);

        // The driver drops its share of the recording; the others keep it.
        scene->DestroyById(driver->id);
        // One owner is left, the test's own pointer, and the records were neither consumed nor
        // erased by the playback.
        EXPECT_EQ(ghost.use_count(), 1);
        EXPECT_EQ(ghost->records.size(), 4u);
    }
}

TEST_F(DriverTest, AGhostDriverWithoutRecordingSendsNothing) {
    auto* driver = new kxGhostDriver(context.game.get(), nullptr);
    scene->Add(driver);
    driver->AttachPlayer(player);
    // Player and car are in place, so the null recording is the one reason for the silence.
    Frame(*driver, 1.0f);
    EXPECT_TRUE(car->received.empty());
    EXPECT_TRUE(driver->IsA(kxDriverName.id));
}

} // namespace
