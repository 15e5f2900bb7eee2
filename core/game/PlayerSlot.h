#pragma once
// One player's entry in the game root's player list, the 428-byte control block of car-control
// parameters that starts its control area (ghost files store it whole), and the fixed 64-character
// name field of records that travel or are stored with a fixed size.

#include "core/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The meaning of the parameters belongs to the cars and the game flow.
struct ControlBlock {
    explicit ControlBlock(bool manualGearFlag = false);
    // Sets words 0 to 78 to their defaults; the rest stays.
    void Reset();

    // The tuning words by their meaning. A power level comes from the block as stored (a peer may send
    // any value) and is clamped to 0..9 where it indexes its scales; a scale index outside 0..9 reads 0.
    std::int32_t PowerLevel1() const { return static_cast<std::int32_t>(value79); }
    void SetPowerLevel1(std::int32_t level) { value79 = static_cast<std::uint32_t>(level); }
    float PowerScales1(std::int32_t index) const;
    void SetPowerScales1(std::int32_t index, float scale);
    std::int32_t PowerLevel2() const { return static_cast<std::int32_t>(value90); }
    void SetPowerLevel2(std::int32_t level) { value90 = static_cast<std::uint32_t>(level); }
    float PowerScales2(std::int32_t index) const;
    void SetPowerScales2(std::int32_t index, float scale);
    // Each expected in 0..1.
    float GearingTune() const { return values101[0]; }
    void SetGearingTune(float tune) { values101[0] = tune; }
    float DragTune() const { return values101[1]; }
    void SetDragTune(float tune) { values101[1] = tune; }

    // Handling factors of the car that holds the block.
    // 1 - GearingTune x 0.25.
    float GearingFactor() const;
    // 1 - DragTune x 0.25.
    float YawFactor() const;
    // (1 - DragTune) x 0.02 + 0.02.
    float ExtraAero() const;
    // The two chosen power scales times (health clamped to 0..1) x 0.5 + 0.5: a wreck keeps half power.
    float PowerFactor(float health) const;

    float parameters[79];    // words 0-78: 1.0 in 34-37, else 0
    std::uint32_t value79;   // 0
    float scale80;           // 1.0
    float scales81[9];       // 1.0
    std::uint32_t value90;   // 0
    float scale91;           // 1.0
    float scales92[9];       // 1.0
    float values101[2];      // 0
    float scales103[3];      // 1.0
    std::uint8_t manualGear; // byte 424
    std::uint8_t padding[3];
};
static_assert(sizeof(ControlBlock) == 428);
static_assert(offsetof(ControlBlock, value79) == 79 * 4);
static_assert(offsetof(ControlBlock, scale80) == 80 * 4);
static_assert(offsetof(ControlBlock, scales81) == 81 * 4);
static_assert(offsetof(ControlBlock, value90) == 90 * 4);
static_assert(offsetof(ControlBlock, scale91) == 91 * 4);
static_assert(offsetof(ControlBlock, scales92) == 92 * 4);
static_assert(offsetof(ControlBlock, values101) == 101 * 4);
static_assert(offsetof(ControlBlock, scales103) == 103 * 4);
static_assert(offsetof(ControlBlock, manualGear) == 424);

inline constexpr std::size_t CONTROL_AREA_SIZE = 512;

struct GhostHeader;

// Copies copy every field, the 512-byte area byte for byte.
struct PlayerSlot {
    float progress = 0.0f;      // load progress as the player's client last reported it (server side)
    std::uint32_t remoteId = 0; // the transport connection of the player's client; 0 for the local player
    WString name = u"Player";
    WString car = u"Random"; // the car choice
    std::uint8_t control[CONTROL_AREA_SIZE] = {};
    std::uint32_t number = 0; // the player's number within the game
    std::uint32_t ai = 0; // low byte: 1 for an AI player; next byte: 1 for a player active in a server game
    float skill = 0.0f;   // an AI player's driving skill, 0 to 1
    // The ghost recording the player's car runs with, or none. A replay stores only whether one was set:
    // its slots carry ghostFlag without a recording.
    std::shared_ptr<GhostHeader> recording;
    std::uint8_t ghostFlag = 0;
    std::uint32_t entityId = 0; // scene id of the entity the player drives, once it exists
    std::uint32_t value5 = 1;

    // Copies the block into the start of the control area; the rest of the area stays.
    void SetControl(const ControlBlock& block);
    ControlBlock GetControl() const;
    void SetAI(bool isAI) { ai = (ai & ~0xFFu) | (isAI ? 1u : 0u); }
    bool IsAI() const { return (ai & 0xFFu) != 0; }
    // The dedicated server's active byte: the player's connection reached the game's server.
    void SetActive(bool isActive) { ai = (ai & ~0xFF00u) | (isActive ? 0x100u : 0u); }
    bool IsActive() const { return (ai & 0xFF00u) != 0; }
};

inline constexpr std::size_t NAME_FIELD_LENGTH = 64;
using NameField = char16_t[NAME_FIELD_LENGTH];

// Zeroes the field, then copies the first min(length, 63) characters: it always ends with a 0.
void CopyToNameField(NameField& field, const WString& text);
