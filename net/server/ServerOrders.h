#pragma once
// The online service's order to create a game, as the service link hands it to the dedicated server
// (the in-process message kxVOXCreateGame; never sent over a wire).

#include "core/EngineString.h"
#include "core/NameId.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxVOXCreateGameName;

struct VoxCreateGameUser {
    WString userName;
    WString sessionId;
    WString url;
    // The user's position in the order of arrival, from 0; -1 for a user the service gave no place.
    std::int32_t slot = 0;
};

struct kxVOXCreateGame {
    std::uint32_t connectionIndex = 0;
    float maxLengthOfGameInSeconds = 0.0f;
    float maxSecondsToWaitAfterFirstFinished = 0.0f;
    WString gameId;
    WString roomId;
    WString city;
    WString track;
    WString weather;
    std::vector<VoxCreateGameUser> users;
};
