#pragma once
// Slows the game down for a while: fades the game's time scale from 1 to Scalar, holds it, fades it
// back and fires its targets when the fade back begins.

#include "core/UpdatePayload.h"
#include "core/triggers/Trigger.h"

extern const RegistryName kxTimeScalarName;

class kxTimeScalar : public EngineObject<kxTimeScalar, kxTrigger, kxTimeScalarName> {
public:
    kxTimeScalar();
    // A running command gives the game its time scale of 1 back.
    ~kxTimeScalar() override;

    virtual void Start(std::uint32_t& value);
    // Moves the clock to the start of the fade back.
    virtual void OnReset();
    virtual void Update(kxUpdatePayload& update);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    float Total() const { return FadeIn + Wait + FadeOut; }
    bool Running() const { return Elapsed < Total(); }

    float Elapsed = 11.0f;
    float Scalar = 1.0f;
    float FadeIn = 0.5f;
    float Wait = 10.0f;
    float FadeOut = 0.5f;
};
