/*
 * Joins the scene first, because the driver's id is settled there, then stores that id in its own
 * player and that player in the car.
 */
#include "game/drivers/RemoteDriver.h"

#include "game/GameCar.h"
#include "game/drivers/Player.h"

const RegistryName kxRemoteDriverName("kxRemoteDriver");

kxRemoteDriver::kxRemoteDriver(GameMLP* gameModule) {
    game = gameModule;
    MakeOwnPlayer();
}

void kxRemoteDriver::Possess(std::uint32_t sceneId) {
    JoinGameScene(sceneId);
    kxPlayer* own = GetPlayer();
    if (own != nullptr) {
        own->driver = id;
    }
    if (auto* car = dynamic_cast<GameCar*>(GetEntity())) {
        car->owningPlayer = own;
    }
}
