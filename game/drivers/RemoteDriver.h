#pragma once
// kxRemoteDriver: the driver of a car whose player sits at another machine of a networked race. It
// computes nothing (the car takes the inputs that arrive over the network); it gives the car an owning
// player and driver like every other car, and its enabled flag holds the car's gear changes and reset
// requests during the start countdown. Thread of its game.

#include "game/drivers/Driver.h"

#include <cstdint>

extern const RegistryName kxRemoteDriverName;

class kxRemoteDriver : public EngineObject<kxRemoteDriver, kxDriver, kxRemoteDriverName> {
public:
    // Makes its own player in the game's scene.
    explicit kxRemoteDriver(GameMLP* gameModule);

    // Joins the game's scene under the id (a new one for 0); the player's current entity, when there
    // is one, gets this driver's player as its owning player.
    void Possess(std::uint32_t sceneId);
};
