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
    std::uint32_t ai = 0;     // low byte: 1 for an AI player
    float skill = 0.0f;       // an AI player's driving skill, 0 to 1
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
};

inline constexpr std::size_t NAME_FIELD_LENGTH = 64;
using NameField = char16_t[NAME_FIELD_LENGTH];

// Zeroes the field, then copies the first min(length, 63) characters: it always ends with a 0.
void CopyToNameField(NameField& field, const WString& text);
