// Fuzz target: a car file ("Vehicles\Fuzz.KXC") read from memory into a definition, whose drivetrain
// values are then asked for at speeds across every gear.
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarFileFixtures.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Vehicles\\Fuzz.KXC", std::string(reinterpret_cast<const char*>(data), size));
    CarDefinition definition;
    LoadCarFile(definition, u"Fuzz.KXC");
    // ChooseGear is left out: it walks the file's gear count, a known fault of the car definitions.
    for (std::int32_t gear = -1; gear <= 8; ++gear) {
        for (float speed : {0.0f, 10.0f, 100.0f}) {
            const float rpm = definition.WheelSpeedToRpm(speed, gear, 1.0f);
            definition.BodyDriveForce(definition.TorqueAt(rpm), gear, 1.0f, 1.0f);
            definition.FreeRevRpm(rpm, gear, 0.5f, 0.016f);
        }
    }
    Vec3 drag;
    definition.DragForce(drag, {1.0f, 2.0f, 30.0f}, 0.1f, true);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    for (std::uint32_t version : {0u, 3u, 7u, 8u, 11u, 13u}) {
        seeds.push_back({"v" + std::to_string(version) + ".KXC", carfile::CarFileBytes(version)});
    }
    FuzzWriteFolder folder;
    CarDefinition written;
    written.Name = u"Written";
    if (WriteCarFile(written)) {
        seeds.push_back({"Written.KXC", folder.Read("Vehicles/Written.KXC")});
    }
    AddDataSeeds(seeds, "Vehicles", ".KXC");
}
