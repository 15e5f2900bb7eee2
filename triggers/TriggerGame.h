#pragma once
// What the trigger classes ask of the game module and its context beyond the trigger owner: the game
// log, the start hold and the time scale. The game flow's owner implements it; a trigger reaches it
// through its header's owner (TriggerGameOf), and without one takes its no-game path.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>

class MessageHandler;

class TriggerGame {
public:
    virtual ~TriggerGame() = default;

    // One line to the context's game log; nothing when it has none.
    virtual void WriteGameLog(const WString& line) = 0;
    // The start hold: while set, the game waits on its hold images for a key.
    virtual void SetStartHold(bool hold) = 0;
    virtual void AddHoldImage(std::uint32_t sceneId) = 0;
    // The factor of every frame step before the world is updated (1.0 by default).
    virtual float TimeScale() const = 0;
    virtual void SetTimeScale(float scale) = 0;
    // This frame's step before the time scale.
    virtual float UnscaledFrameTime() const = 0;
    // Sets both aim-target ids of a driver (an object the game made as a driver; others are left be).
    virtual void SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) = 0;
};

inline TriggerGame* TriggerGameOf(const TriggerHeader& header) {
    return dynamic_cast<TriggerGame*>(header.owner);
}
