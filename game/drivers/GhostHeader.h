#pragma once
// A car-input recording: the inputs one car applied, each stamped with the time since the recording
// began, under a header naming the driver, the car and its control block. Stored as a ".kxGhost"
// file; replayed by the ghost driver. Shared (std::shared_ptr) by the player slot, the car and the
// ghost driver of a race against it. Main thread.

#include "core/EngineString.h"
#include "core/game/PlayerSlot.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <memory>
#include <vector>

struct InputRecord {
    float time = 0.0f; // seconds since the start of the recording
    std::uint8_t input[CAR_INPUT_SIZE] = {};
};

struct GhostHeader {
    GhostHeader();

    // Writes the file below WritePath (missing folders made), replacing an older one only once the
    // whole file is written. False, logged, for an absolute path or one with a ".." component, or
    // when the file cannot be written.
    bool Write(const WString& path) const;
    // Reads the whole file. False, with every field unchanged, when the file is shorter than 10 bytes,
    // does not start with "KX2" or ends inside the header (a name count larger than the file holds).
    // Records are read while a whole one is left; a shorter rest is dropped.
    bool Read(const WString& path);
    // The same opening test; reads only best lap, time and name.
    bool ReadSummary(const WString& path);
    // Appends {time, the input bytes}.
    void Append(const std::uint8_t (&input)[CAR_INPUT_SIZE]);

    float bestLap = 0.0f;
    float time = 0.0f; // the length so far: the stamp of the next record
    WString name;      // the driver's player name
    WString car;       // the car's definition name
    ControlBlock control{false};
    std::uint32_t number = 0; // the player number of the recorded slot
    std::vector<InputRecord> records;
};

// The text key of the ghost's name when it equals the player's.
inline constexpr std::uint32_t GHOST_NAME_TEXT = 80031;

// The slots of a race against the recording; `slots` holds only the player's slot. The player's slot
// gets number 1 - n, and a slot for the recording (its name, or text 80031 when that equals the
// player's ignoring case; its number, car and control block; the recording) goes in at index n, where
// n is the recording's number, any number other than 0 taken as 1. Nothing without a recording or with
// no player slot.
void SetUpGhostRace(std::vector<PlayerSlot>& slots, const std::shared_ptr<GhostHeader>& recording);
