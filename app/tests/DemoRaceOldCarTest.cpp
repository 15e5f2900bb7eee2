// The demo Race played in-process on the null device with an old copy of the demo car among the car
// files: a version-7 car file holds no box or wheels, so no car of it is ever made, the traffic drives
// with the others, and the log names the copy once.

#include "app/tests/DemoGameFixture.h"
#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarFileFixtures.h"
#include "characters/traffic/SpawnTraffic.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "core/objects/Scene.h"
#include "core/tests/LogCapture.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The main menu's Race entry.
constexpr int DEMO_RACE_OLD_CAR_TEST_RACES_X = 200;
constexpr int DEMO_RACE_OLD_CAR_TEST_RACE_Y = 396;

class DemoRaceOldCarTest : public DemoGameFixture {
protected:
    DemoRaceOldCarTest() { onNullDevice = true; }

    // Vehicles\Aged.KXC beside the demo cars: the demo car's values in a file of version 7, which holds
    // no box and no wheels.
    void BeforeWindow() override {
        DemoGameFixture::BeforeWindow();
        CarDefinition demo;
        LoadCarFile(demo, u"Demo.KXC");
        ASSERT_GT(demo.TrafficMult, 0);
        carfile::CarFileValues v;
        v.displayNameTextId = demo.DisplayNameTextId;
        v.gearCount = demo.GearCount;
        v.gearRatios = demo.GearRatios;
        v.differentialRatio = demo.DifferentialRatio;
        v.transmissionEfficiency = demo.TransmissionEfficiency;
        v.torqueCurve = demo.TorqueCurve;
        v.torqueScale = demo.TorqueScale;
        v.rollFriction = demo.RollFriction;
        v.aeroFriction = demo.AeroFriction;
        v.rotationalFriction = demo.RotationalFriction;
        v.reservedValue = demo.ReservedValue;
        v.mass = demo.Mass;
        v.trafficMult = demo.TrafficMult;
        v.parkedMult = demo.ParkedMult;
        v.brakePower = demo.BrakePower;
        v.suspensionErp = demo.SuspensionErp;
        v.suspensionCfm = demo.SuspensionCfm;
        v.steeringAngle = demo.SteeringAngle;
        const float accel[6] = {demo.Accel1PitchRpm, demo.Accel2PitchRpm,  demo.Accel2MinRpm,
                                demo.Accel2MaxRpm,   demo.Accel2MinVolume, demo.Accel2MaxVolume};
        std::copy(std::begin(accel), std::end(accel), v.accel);
        const float burnout[4] = {demo.BurnoutSpeed1, demo.BurnoutSpeed2, demo.BurnoutVolume1,
                                  demo.BurnoutVolume2};
        std::copy(std::begin(burnout), std::end(burnout), v.burnout);
        v.collisionErp = demo.CollisionErp;
        v.collisionCfm = demo.CollisionCfm;
        v.time0To100 = demo.Time0To100;
        v.time0To160 = demo.Time0To160;
        v.topSpeed = demo.TopSpeed;
        v.weight = demo.Weight;
        v.carClass = demo.CarClass;
        folder.Write("Vehicles/Aged.KXC", carfile::CarFileBytes(7, v));
    }
};

// Ten seconds of the Race with its traffic: cars of the demo kinds drive about, none of the copy,
// pooled or placed; the copy is logged as giving no car once, and no line naming it comes again.
TEST_F(DemoRaceOldCarTest, TheRaceRunsItsTrafficWithoutTheVersionSevenCopy) {
    LogCapture log;
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(DEMO_RACE_OLD_CAR_TEST_RACES_X, DEMO_RACE_OLD_CAR_TEST_RACE_Y);
    ASSERT_EQ(CurrentGame(), game);
    ASSERT_EQ(game->scriptPath, u"Scripts\\Demo\\Race.kxScript");
    std::size_t pooled = 0;
    std::size_t placed = 0;
    std::size_t agedCars = 0;
    const auto aged = [](const kxCar* car) {
        return car != nullptr && car->definition != nullptr && car->definition->Name == u"Aged";
    };
    for (int frame = 0; frame < 30 * 10; ++frame) {
        Frame();
        ASSERT_EQ(CurrentGame(), game);
        for (const auto& [id, object] : game->scene->idMap) {
            if (auto* traffic = dynamic_cast<kxSpawnTraffic*>(object)) {
                pooled = std::max(pooled, traffic->pool.size() + traffic->active.size());
                placed = std::max(placed, traffic->active.size());
                agedCars +=
                    static_cast<std::size_t>(std::count_if(traffic->pool.begin(), traffic->pool.end(), aged));
            } else if (aged(dynamic_cast<kxCar*>(object))) {
                ++agedCars;
            }
        }
    }
    EXPECT_EQ(agedCars, 0u);
    EXPECT_EQ(pooled, 24u) << "the Race's traffic of 16 pools half again as many cars";
    EXPECT_GT(placed, 0u) << "the traffic drives";
    std::map<WString, int> naming;
    int refusals = 0;
    for (const WString& line : log.lines) {
        if (line.find(u"Aged") != WString::npos) {
            ++naming[line];
            refusals += line.find(u"no car is made") != WString::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(refusals, 1);
    for (const auto& [line, count] : naming) {
        EXPECT_EQ(count, 1) << win32::ToUtf8(line);
    }
}

} // namespace
