#pragma once
// What the garage, shop, tuning and opponent pages share: the car model of a career car, the preview
// of a car in the garage scene with its launch simulated into the shared performance record, the
// multiplayer page's car choice, the lists' smooth scroll and the skin word of a set-up. Main thread.

#include "cars/definitions/LaunchSimulation.h"
#include "core/EngineString.h"
#include "frontend/career/CareerProfile.h"

#include <cstdint>

struct CarDefinition;
struct kxGameMenuUpdate;
class kxGameMenuItem;

// The car model named by the car's type at that index (a name no model has gives a random one); null
// when there are no car models or the index is outside the types.
CarDefinition* CarModelOf(const CareerCar& car, std::uint32_t type);
// The language text of the display name of the model of that name (random for an unknown name).
WString ModelDisplayName(const WString& modelName);
// Shows the car's model in the slot, every part at its first variation, undamaged, and simulates its
// first type with a fresh set-up (manual-gear flag when the type is not 0) into the shared record.
void ShowCarDefinition(const CareerCar& car, std::uint32_t type, std::int32_t skin, std::int32_t slot);
// Shows the owned car in slot 0, damaged below a condition of 0.75, and simulates it with its set-up.
// Nothing for a car whose career car is unknown.
void ShowOwnedCar(const OwnedCar& owned, std::int32_t skin);
// Simulates the model of the car's type with the set-up into the record; nothing without a model.
void SimulateCareerCar(const CareerCar& car, std::uint32_t type, const ControlBlock& setup,
                       LaunchPerformance& out);

// The record every preview and set-up change fills and the tuning page shows.
LaunchPerformance& SharedPerformance();
// The record of the tuning page's upgrade curve.
LaunchPerformance& UpgradePerformance();

// The car's value when sold: its sell price, the levels bought before the last one, the repair and the
// nitro left, in f32; 0 for a car whose career car is unknown.
float CarWorth(const OwnedCar& owned);
// money + amount in f32, truncated toward zero and held to the 32-bit range.
std::int32_t MoneyPlus(std::int32_t money, float amount);

// The current owned car when its career car is known, else null.
OwnedCar* KnownCurrentCar();

// The multiplayer page's car choice; its list is MPCarSetups().
struct MPCarChoice {
    std::int32_t index = 0;
    std::int32_t listPosition = 0;
    ControlBlock setup{false}; // the local player's; word 0 is the skin
    std::int32_t selectedSkin = 0;
};
MPCarChoice& MPCars();
// The multiplayer car at the chosen index, or null.
OwnedCar* CurrentMPCar();

// The skin index a set-up's first word holds.
std::uint32_t SetupSkin(const ControlBlock& setup);
void SetSetupSkin(ControlBlock& setup, std::uint32_t skin);
// The row's number: ToInt of its IntName.
std::int32_t RowNumber(const kxGameMenuItem* row);
// The session sends the local player's record in 0.1 seconds; nothing without a session.
void SendPlayerRecordSoon();

// A list's displayed scroll moves toward the target by dt x 5 (at most all) of the way.
void SmoothScroll(kxGameMenuUpdate& payload, float target);
// "MP" of the item's parameters is non-zero.
bool IsMPItem(const VarTree& params);
