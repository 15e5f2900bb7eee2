#pragma once
// The AI commands: mission script commands that, each time they fire, give an AI to the last vehicle
// each of their Vehicles links stands for (without links: the last one the firer stands for), with
// their candidate targets. kxCreateAI adds a kxAI on every firing; kxCreateChopperAI replaces the
// chopper's kxChopperAI. Then their own targets fire. Thread of its game.

#include "core/triggers/Trigger.h"
#include "vehicles/ai/VehicleAI.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxCreateAIName;
extern const RegistryName kxCreateChopperAIName;

// The dump revision from which the chopper AI command carries its five constraints.
inline constexpr std::uint32_t CHOPPER_AI_CONSTRAINTS_REVISION = 34;

class kxCreateAI : public EngineObject<kxCreateAI, kxTrigger, kxCreateAIName> {
public:
    kxCreateAI();

    virtual void OnTrigger(std::uint32_t& value);
    // The vehicles, the candidates, then the trigger's fields.
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> vehicles;
    std::vector<std::uint32_t> candidates;
};

class kxCreateChopperAI : public EngineObject<kxCreateChopperAI, kxTrigger, kxCreateChopperAIName> {
public:
    kxCreateChopperAI();

    virtual void OnTrigger(std::uint32_t& value);
    // The vehicles, the candidates, Move, Cannon, Rockets, Missiles, Throttle, Velocity, the five
    // constraints (read from revision 34 on), then the trigger's fields.
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> vehicles;
    std::vector<std::uint32_t> candidates;
    ChopperAISettings settings;
};
