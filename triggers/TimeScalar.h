#pragma once
// Slows the game down for a while: fades the game's time scale from 1 to Scalar, holds it, fades it
// back and fires its targets when the fade back begins. Its clock is one of the game's frame clocks
// while it runs, on the unscaled frame time, so a Scalar of 0 stops the world only until the fade back.
// Loaded fields that are not finite are refused, logged, and keep their defaults.

#include "core/triggers/Trigger.h"
#include "triggers/TriggerGame.h"

extern const RegistryName kxTimeScalarName;

class kxTimeScalar : public EngineObject<kxTimeScalar, kxTrigger, kxTimeScalarName>, public FrameClock {
public:
    kxTimeScalar();
    // A running command gives the game its time scale of 1 back.
    // Every saved field, not running; on no game's clock.
    kxTimeScalar(const kxTimeScalar& other);
    ~kxTimeScalar() override;

    virtual void Start(std::uint32_t& value);
    // Moves the clock to the start of the fade back.
    virtual void OnReset();
    // The clock: the unscaled frame time.
    void Tick(float dt) override;
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    float Total() const { return FadeIn + Wait + FadeOut; }
    bool Running() const { return Elapsed < Total(); }

    float Elapsed = 11.0f;
    float Scalar = 1.0f;
    float FadeIn = 0.5f;
    float Wait = 10.0f;
    float FadeOut = 0.5f;

private:
    // Joins the game's frame clocks while running, leaves them when idle.
    void FollowClock();

    TriggerGame* clockGame = nullptr;
};
