// Fuzz target: a ghost recording (".kxGhost") read from memory, whole and as a summary, and set up as
// the opponent of a race.
#include "game/drivers/GhostHeader.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

// The bytes may be anything: the summary's result is ignored, and the race is set up only when the
// full read succeeds. The factors are computed from control values that came out of the file, and
// their results are dropped because the calls themselves are what is exercised.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Ghosts\\Fuzz.kxGhost", std::string(reinterpret_cast<const char*>(data), size));
    GhostHeader summary;
    summary.ReadSummary(u"Ghosts\\Fuzz.kxGhost");
    auto recording = std::make_shared<GhostHeader>();
    if (recording->Read(u"Ghosts\\Fuzz.kxGhost")) {
        std::vector<PlayerSlot> slots(1);
        slots[0].name = u"Player";
        SetUpGhostRace(slots, recording);
        const ControlBlock& control = recording->control;
        control.PowerFactor(0.5f);
        control.GearingFactor();
        control.YawFactor();
        control.ExtraAero();
    }
}

// The same ghost is written twice, first without records and then with 20, so the seeds hold a
// bare header and a file with a body.
void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    GhostHeader ghost;
    ghost.name = u"Ann";
    ghost.car = u"Demo";
    ghost.bestLap = 61.5f;
    ghost.number = 2;
    ghost.control.SetPowerLevel1(3);
    ghost.control.SetGearingTune(0.5f);
    if (ghost.Write(u"Empty.kxGhost")) {
        seeds.push_back({"Empty.kxGhost", folder.Read("Empty.kxGhost")});
    }
    std::uint8_t input[CAR_INPUT_SIZE] = {};
    for (int i = 0; i < 20; ++i) {
        // The largest value, 19 * 13 = 247, still fits in a byte.
        input[0] = static_cast<std::uint8_t>(i * 13);
        input[CAR_INPUT_SIZE - 1] = static_cast<std::uint8_t>(i);
        ghost.Append(input);
        ghost.time += 0.05f;
    }
    if (ghost.Write(u"Lap.kxGhost")) {
        seeds.push_back({"Lap.kxGhost", folder.Read("Lap.kxGhost")});
    }
}
