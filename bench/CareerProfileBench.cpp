// Benchmark of the career profile: 200 saves of a profile of 20 cars and 100 races through the
// profile writer (temporary file, sync, rename) beside 200 writes of the same bytes with fwrite,
// fsync and rename; and the time to build a profile from definitions of 50 cars and 200 races.
// Last line: save ms, reference ms, ratio, load ms (each the mean of one operation).
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/TempFolder.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/ProfileFile.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One call makes both documents: the cars' text is returned, and the races' text replaces whatever
// `outRaces` held. Names count from 0, so 20 cars are Car0 to Car19. Each race's AI entry names
// Car0, so `cars` must be at least 1 for that name to be defined.
std::string Definitions(int cars, int races, std::string& outRaces) {
    std::string carXml = "<Cars>";
    for (int i = 0; i < cars; ++i) {
        carXml += "<Car Name=\"Car" + std::to_string(i) +
                  "\"><Price Buy=\"1000\" Sell=\"500\"/>"
                  "<Engine Cost=\"1\" TorqueScale=\"1.1\"/><Engine Cost=\"2\" TorqueScale=\"1.2\"/>"
                  "<Transmission Cost=\"3\" TransmissionEff=\"0.9\"/><Repair Cost=\"10\"/><Nitro "
                  "Cost=\"5\"/></Car>";
    }
    carXml += "</Cars>";
    outRaces = "<Races>";
    for (int i = 0; i < races; ++i) {
        // Each race unlocks the next and the last wraps to the first: with 100 races, Race99 gets
        // (99 + 1) % 100 = 0 and names Race0, so no unlock points at an undefined race.
        outRaces += "<Race Name=\"Race" + std::to_string(i) + "\"><Script Name=\"Scripts\\R" +
                    std::to_string(i) +
                    ".kxScript\" LapCount=\"2\"/><AI Name=\"1\" Car=\"Car0\" Skill=\"0.5\"/>"
                    "<Results Win=\"100\" Lose=\"10\"/><Unlock Race=\"Race" +
                    std::to_string((i + 1) % races) + "\"/></Race>";
    }
    outRaces += "</Races>";
    return carXml;
}

// The same bytes written the plain way: a temporary file, fwrite, fsync, rename.
void ReferenceWrite(const std::string& path, const std::string& bytes, bool syncFolder = false) {
    // The bytes go to a name beside the target, and the rename puts them in its place only after
    // they are synced.
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // stdio may still hold bytes in its own buffer; the sync below works on the descriptor and
    // would miss them without this flush.
    std::fflush(file);
    win32::_commit(win32::_fileno(file)); // fsync
    std::fclose(file);
    if (syncFolder) {
        const WString from = WidenString(temporary.c_str());
        const WString to = WidenString(path.c_str());
        // In the timed loop the plain write of the same round has already made the target, so the
        // move has to be allowed to replace it.
        win32::MoveFileExW(from.c_str(), to.c_str(),
                           win32::MOVEFILE_REPLACE_EXISTING | win32::MOVEFILE_WRITE_THROUGH);
    } else {
        std::rename(temporary.c_str(), path.c_str());
    }
}

} // namespace

int main() {
    constexpr int SAVES = 200;
    TempFolder folder;
    auto* provider = new FolderProvider(folder.Prefix());
    FileProviders.insert(FileProviders.begin(), provider);
    // The provider and the write path share the temporary folder's prefix; both are set before the
    // profile is made.
    ConsoleVariables.Set(u"WritePath", folder.Prefix());

    std::string races;
    // This call also fills `races`, so it has to come before the line that writes the races file.
    folder.Write("Scripts/Cars.XML", Definitions(20, 100, races));
    folder.Write("Scripts/Races.XML", races);
    RecreateProfile(u"Misc\\Bench.KRS");
    CareerProfile& profile = *CurrentProfile();
    // The entries hold addresses of elements of `profile.cars`, so that container must not move
    // its elements while they are in use. The race entries below point into `profile.races` in the
    // same way.
    for (CareerCar& car : profile.cars) {
        profile.ownedCars.push_back({&car, 0, ControlBlock(false)});
        profile.availableCars.push_back(&car);
    }
    for (RaceDefinition& race : profile.races) {
        RaceProgress entry;
        entry.race = &race;
        entry.ghostName = u"Ghost";
        profile.careerRaces.push_back(entry);
    }
    profile.playerName = u"Bench";
    // One save before the clock runs keeps first-time work out of the timed rounds.
    SaveCurrentProfile();
    // A single snapshot, taken before the loop changes the money; both reference writes use it in
    // all rounds.
    const std::string bytes = ProfileBytes(profile);

    // Taken in turns, so that a busy disk weighs on all three alike.
    const std::string referencePath = folder.path + "/Misc/Reference.KRS";
    Clock::duration saveTime{}, referenceTime{}, syncedTime{};
    for (int i = 0; i < SAVES; ++i) {
        profile.money = i;
        // Four clock readings bound three adjoining intervals: each reading ends one write and
        // starts the next, so nothing between them goes uncounted.
        const auto saveStart = Clock::now();
        SaveCurrentProfile();
        const auto referenceStart = Clock::now();
        ReferenceWrite(referencePath, bytes);
        const auto syncedStart = Clock::now();
        ReferenceWrite(referencePath, bytes, true);
        const auto end = Clock::now();
        saveTime += referenceStart - saveStart;
        referenceTime += syncedStart - referenceStart;
        syncedTime += end - syncedStart;
    }
    const double saveMs = Milliseconds(saveTime) / SAVES;
    const double referenceMs = Milliseconds(referenceTime) / SAVES;
    const double syncedMs = Milliseconds(syncedTime) / SAVES;
    std::printf("%d saves of %zu bytes (20 cars, 100 races): %.3f ms each; fwrite, fsync and rename: %.3f ms;"
                " the same with a write-through rename (folder synced): %.3f ms\n",
                SAVES, bytes.size(), saveMs, referenceMs, syncedMs);

    // The first profile goes before its definition files are replaced by the larger set.
    FreeCurrentProfile();
    folder.Write("Scripts/Cars.XML", Definitions(50, 200, races));
    folder.Write("Scripts/Races.XML", races);
    constexpr int LOADS = 20;
    // The load figure is the fastest of the 20 rounds, while the save figures are means. The huge
    // start value lets the first round replace it.
    double loadMs = 1e9;
    for (int i = 0; i < LOADS; ++i) {
        const auto loadStart = Clock::now();
        // The bench saves nothing under this name, so the time is that of building from the
        // definitions. Freeing the profile comes after the clock is read and is not counted.
        RecreateProfile(u"Misc\\New.KRS");
        loadMs = std::min(loadMs, Milliseconds(Clock::now() - loadStart));
        FreeCurrentProfile();
    }
    std::printf("A profile of 50 cars and 200 races: %.3f ms (best of %d)\n", loadMs, LOADS);
    // A ratio is the profile writer's time over the reference's: 3 ms against 2 ms prints 1.50. A
    // reference that measured nothing gives 0 instead of a division by zero.
    std::printf("save_ms %.3f reference_ms %.3f ratio %.2f synced_ms %.3f synced_ratio %.2f load_ms %.3f\n",
                saveMs, referenceMs, referenceMs > 0.0 ? saveMs / referenceMs : 0.0, syncedMs,
                syncedMs > 0.0 ? saveMs / syncedMs : 0.0, loadMs);

    // Taken off the list before it is deleted, so the list never holds a dangling pointer.
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    return 0;
}
