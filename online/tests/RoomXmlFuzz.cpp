// Fuzz target: the lobby's room files (filters and local races) as the room reader takes them, into a
// fresh state of section 0 whose reader state starts anew for every input.
#include "online/connection/VoxClientConnection.h"
#include "online/lobby/VoxLobby.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"filters", "<Filters><Zone Index=\"0\"><RoomFilter Name=\"4111\" IntName=\"Track\">"
                                "<RoomFilterValue Name=\"4102\" IntName=\"\" IsDefault=\"true\"/>"
                                "<RoomFilterValue IntName=\"Sprint\"/></RoomFilter></Zone>"
                                "<Zone Index=\"9\"/></Filters>"});
    seeds.push_back({"races", "<Races><City Name=\"Demo\"><Track Name=\"Sprint\" ForceManualGear=\"1\">"
                              "<Atmosphere Name=\"Night\"/><Atmosphere/></Track></City></Races>"});
    AddDataSeeds(seeds, "Scripts", ".XML");
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    VoxState state;
    state.currentSection = 0;
    RoomReader() = RoomXmlReader();
    ParseRoomXml(state, u"fuzz", reinterpret_cast<const char*>(data), size);
    for (const VoxLobbySection& section : state.sections) {
        if (section.filters.size() > MAX_FILTERS) {
            __builtin_trap();
        }
    }
    if (state.rooms.size() > MAX_ROOMS) {
        __builtin_trap();
    }
    // The filters as read judge one race.
    VoxRoom race;
    race.City = u"Demo";
    RaceMatchesRoomFilters(state, race);
}
