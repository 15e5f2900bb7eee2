// The remote driver: its own player, possess with and without a current entity, the enabled flag.

#include "game/drivers/RemoteDriver.h"

#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(RemoteDriverTest, PossessMarksTheCarAsDrivenByItsOwnPlayer) {
    kxGameContext context;
    context.scene = new PlainHostSpace();
    context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
    auto* car = new FakeCar();
    context.scene->Add(car);

    auto* idle = new kxRemoteDriver(context.game.get());
    kxPlayer* idlePlayer = idle->GetPlayer();
    ASSERT_NE(idlePlayer, nullptr);
    EXPECT_EQ(context.scene->Find(idlePlayer->id), idlePlayer);
    idle->Possess(0);
    EXPECT_NE(idle->id, 0u);
    EXPECT_EQ(idlePlayer->driver, idle->id);
    EXPECT_EQ(car->owningPlayer, nullptr);

    auto* driver = new kxRemoteDriver(context.game.get());
    driver->GetPlayer()->entities = {car->id};
    driver->GetPlayer()->current = car->id;
    driver->Possess(0x30001);
    EXPECT_EQ(context.scene->Find(0x30001), driver);
    EXPECT_EQ(car->owningPlayer, driver->GetPlayer());
    EXPECT_EQ(car->GetOwner(), driver);
    EXPECT_TRUE(driver->IsA(kxDriverName.id));
    EXPECT_EQ(driver->enabled, 1);
    driver->Disable();
    EXPECT_EQ(driver->enabled, 0);
}

TEST(RemoteDriverTest, WithoutAGameItKeepsItsPlayer) {
    // No scene takes the player: the driver deletes it (the sanitizer sees a leak otherwise).
    kxRemoteDriver driver(nullptr);
    ASSERT_NE(driver.GetPlayer(), nullptr);
    driver.Possess(0);
    EXPECT_EQ(driver.id, 0u);
}

} // namespace
