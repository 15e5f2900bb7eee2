// A whole race without a video device: test cars driven by race drivers round a circular course of
// four checkpoints for two laps, the finish placing them and reporting the results; and a human car
// (moved along the course by the test) whose ghost is saved at its finish.

#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/tests/RaceFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

constexpr float COURSE_RADIUS = 1000.0f;
constexpr int COURSE_NODES = 32;
constexpr int CHECKPOINTS = 4;
constexpr float GATE_RADIUS = 250.0f;
constexpr float FRAME = 1.0f / 30.0f;
// Enough for two laps at a walking pace.
constexpr int MAX_FRAMES = 30 * 300;

Vec3 OnCircle(float angle, float radius = COURSE_RADIUS) {
    return {radius * std::cos(angle), 0.0f, radius * std::sin(angle)};
}

// The way round the course at the angle (the node links run the same way).
Vec3 Tangent(float angle) {
    return {-std::sin(angle), 0.0f, std::cos(angle)};
}

// A rotation whose negative third axis is the direction, level.
Quat Facing(const Vec3& direction) {
    const Vec3 back = Vec3Negate(direction);
    const Vec3 side = Vec3Cross(VEC3_UP, back);
    const Matrix34 axes{{side.x, side.y, side.z, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, back.x, back.y, back.z, 0.0f}};
    return MatrixToQuat(axes);
}

class HeadlessRaceTest : public RaceFixture {
protected:
    void SetUp() override {
        RaceFixture::SetUp();
        ConsoleVariables.Set(u"TESTBUILD", u"1");
        std::vector<Vec3> nodes;
        for (int i = 0; i < COURSE_NODES; ++i) {
            nodes.push_back(
                OnCircle(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / COURSE_NODES));
        }
        race.UseNet(nodes, true);
        // The gates a quarter of the way round each, the last on the start line; each activates the next
        // for the car that passed, the last leads to the finish, whose lap link is the first.
        racers = race.AddProbe();
        finish = race.AddFinish();
        finish->LapCount = 2;
        finish->racerLinks = {racers->id};
        for (int i = 1; i <= CHECKPOINTS; ++i) {
            const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / CHECKPOINTS;
            kxCheckpoint* gate = race.AddCheckpoint(OnCircle(angle), GATE_RADIUS);
            // The gate's normal (the negated third axis) along the way round.
            gate->rotation = Facing(Tangent(angle));
            gates.push_back(gate);
        }
        for (int i = 0; i + 1 < CHECKPOINTS; ++i) {
            gates[i]->targets = {gates[i + 1]->id};
        }
        gates.back()->targets = {finish->id};
        finish->lapLinks = {gates.front()->id};
        for (kxCheckpoint* gate : gates) {
            gate->PreCache();
        }
    }
    void TearDown() override {
        ConsoleVariables.entries.erase(u"TESTBUILD");
        RaceFixture::TearDown();
    }
    // A car on the start line, `lane` across the road, facing the way round.
    RaceCar* StartCar(int lane, bool computer) {
        const float angle = 0.05f;
        RaceCar* car =
            race.AddCar(OnCircle(angle, COURSE_RADIUS + 40.0f * static_cast<float>(lane)), computer);
        car->rotation = Facing(Tangent(angle));
        racers->ids.push_back(car->id);
        return car;
    }
    // The first gate watches every racer, the race drivers take their cars, the finish starts.
    void Go(const std::vector<RaceCar*>& driven) {
        RaceGame::Fire(*gates.front(), racers->id);
        for (RaceCar* car : driven) {
            auto* driver = new kxRaceDriver(race.game);
            kxPlayer* player = driver->GetPlayer();
            player->entities = {car->id};
            player->current = car->id;
            driver->Possess(race.net.get(), 0);
        }
        finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    }
    // One game frame: the scene's per-frame messages in order.
    void Frame() {
        kxUpdatePayload step{FRAME};
        for (NameId message : {kxPreUpdateName.id, kxUpdateName.id, kxFinalUpdateName.id}) {
            race.scene->Broadcast(message, &step, sizeof step, 0);
        }
    }

    RaceProbe* racers = nullptr;
    kxFinish* finish = nullptr;
    std::vector<kxCheckpoint*> gates;
};

TEST_F(HeadlessRaceTest, ThreeRaceDriversFinishTwoLapsAndArePlaced) {
    std::vector<RaceCar*> cars = {StartCar(-1, true), StartCar(0, true), StartCar(1, true)};
    Go(cars);
    int frames = 0;
    while (finish->raceEnded == 0 && frames < MAX_FRAMES) {
        Frame();
        ++frames;
    }
    ASSERT_EQ(finish->raceEnded, 1) << "after " << frames << " frames";
    EXPECT_EQ(finish->FinishCount, 3u);
    std::vector<std::int32_t> places;
    for (const RaceResultEntry& entry : finish->entries) {
        EXPECT_EQ(entry.finished, 1);
        EXPECT_EQ(entry.laps, 2u);
        places.push_back(entry.place);
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::int32_t>{0, 1, 2}));
    for (RaceCar* car : cars) {
        EXPECT_EQ(car->checkpointsPassed, 2 * CHECKPOINTS);
        EXPECT_EQ(car->inputEnabled, 0);
        EXPECT_EQ(car->GetOwner(), nullptr);
    }
    ASSERT_EQ(race.context.results.size(), 1u);
    const RaceResults& results = race.context.results[0];
    EXPECT_EQ(results.finishId, finish->id);
    EXPECT_EQ(results.finished, 1);
    ASSERT_EQ(results.results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results.results[i].id, cars[i]->id);
        EXPECT_EQ(results.results[i].place, finish->entries[i].place);
        EXPECT_EQ(results.results[i].timeText, FormatRaceTime(finish->entries[i].splits.back()));
    }
}

TEST_F(HeadlessRaceTest, AHumanRacersGhostIsSavedAtItsFinish) {
    race.context.ghostFile = u"Circle_2.kxGhost";
    RaceCar* rival = StartCar(1, true);
    RaceCar* human = StartCar(-1, false);
    auto* player = race.Add(new kxPlayer(race.game));
    player->entities = {human->id};
    player->current = human->id;
    human->owningPlayer = player;
    race.SetLocal(human->id);
    auto* driver = race.Add(new kxHumanDriver(race.game));
    driver->Possess(player, race.game->camera);
    ASSERT_NE(driver->recording, nullptr);
    Go({rival});
    // The human car goes round at a steady pace, on the circle just inside the rival's lane.
    const float speed = 500.0f;
    float angle = 0.05f;
    bool savedBeforeItsFinish = false;
    int frames = 0;
    while (finish->raceEnded == 0 && frames < MAX_FRAMES) {
        if (finish->entries[1].finished == 0) {
            angle += speed * FRAME / (COURSE_RADIUS - 40.0f);
            human->position = OnCircle(angle, COURSE_RADIUS - 40.0f);
            human->rotation = Facing(Tangent(angle));
            savedBeforeItsFinish = savedBeforeItsFinish || FileExists(u"Circle_2.kxGhost");
        }
        Frame();
        ++frames;
    }
    ASSERT_EQ(finish->raceEnded, 1) << "after " << frames << " frames";
    EXPECT_FALSE(savedBeforeItsFinish);
    EXPECT_EQ(finish->entries[1].finished, 1);
    EXPECT_EQ(finish->entries[1].laps, 2u);
    GhostHeader ghost;
    ASSERT_TRUE(ghost.Read(u"Circle_2.kxGhost"));
    EXPECT_FLOAT_EQ(ghost.bestLap, finish->GetBestLap(1));
    EXPECT_GT(ghost.bestLap, 0.0f);
}

} // namespace
