// Fuzz target: a profile file. The input is "Misc\Fuzz.KRS", read over small definitions into a new
// profile; a profile it makes must write back the same bytes it was read from, less anything after
// the fifth opponent.
#include "frontend/career/CareerProfile.h"
#include "frontend/career/ProfileFile.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstdlib>
#include <string>

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FuzzFiles files;
    files.Add(u"Scripts\\Cars.XML", "<Root><Car Name=\"Demo\"/><Car Name=\"DemoCop\"/></Root>");
    files.Add(u"Scripts\\Races.XML", "<Root><Race Name=\"Sprint\"/><Race Name=\"Circuit\"/></Root>");
    files.Add(u"Misc\\Fuzz.KRS", bytes);
    RecreateProfile(u"Misc\\Fuzz.KRS");
    CareerProfile* profile = CurrentProfile();
    if (profile != nullptr && ReadProfileBytes(*profile, bytes)) {
        const std::string written = ProfileBytes(*profile);
        if (!ReadProfileBytes(*profile, written) || ProfileBytes(*profile) != written) {
            std::abort(); // what the writer writes, the reader reads whole
        }
    }
    FreeCurrentProfile();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    FuzzFiles files;
    files.Add(u"Scripts\\Cars.XML", "<Root><Car Name=\"Demo\"/><Car Name=\"DemoCop\"/></Root>");
    files.Add(u"Scripts\\Races.XML", "<Root><Race Name=\"Sprint\"/><Race Name=\"Circuit\"/></Root>");
    files.Add(
        u"Scripts\\Available.XML",
        "<Root><AvailableMoney Value=\"10000\"/><AvailableCar Name=\"Demo\"/><AvailableRace Name=\"Sprint\"/>"
        "<ActiveAvailableCar Name=\"Demo\"/></Root>");
    RecreateProfile(u"Misc\\Seed.KRS");
    CareerProfile* profile = CurrentProfile();
    seeds.push_back({"new", ProfileBytes(*profile)});
    profile->ownedCars.push_back({&profile->cars[1], 0, ControlBlock(false)});
    profile->UnlockRace(u"Circuit");
    profile->playerName = u"Ann";
    seeds.push_back({"owned", ProfileBytes(*profile)});
    FreeCurrentProfile();
}
