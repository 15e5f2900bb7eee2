// Fuzz target: a visibility file loaded from memory into a racing scene with a traffic net and entities.
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "world/tests/VisTestSupport.h"

// Builds a new world for each input, so nothing carries over from one run to the next.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Maps\\Fuzz.KXV", std::string(reinterpret_cast<const char*>(data), size));
    VisWorld world;
    world.UseTrafficNet({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});
    for (std::uint32_t id = 13; id <= 15; ++id) {
        world.AddProbe(id);
    }
    // The seeds start at id 3, so their entity ids are shifted by 10 and reach the probes 13 to
    // 15.
    world.scene->FirstEntityId = 13;
    world.scene->LoadVisFile(u"Maps\\Fuzz.KXV");
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    VisFileNode a;
    a.position = {0, 0, 0};
    a.records = {{0, {3, 4}, {1}}, {5, {4}, {}}};
    a.traffic = {1, 2};
    a.nearest = {1, 1};
    VisFileNode b;
    b.position = {150, 0, 0};
    b.usable = 0;
    b.records = {{0, {5}, {0}}};
    b.traffic = {0};
    b.nearest = {0};
    // The layout differs between these versions, so each gets a well-formed seed to start from.
    // Version 5, for example, has no traffic lists, and the radius comes with version 9.
    for (std::uint32_t version : {5u, 8u, 9u, 10u, 11u}) {
        VisFileHeader header;
        header.version = version;
        header.splitBegin = 1;
        header.splitEnd = 2;
        header.firstEntityId = 3;
        seeds.push_back({"v" + std::to_string(version) + ".KXV", VisFileBytes(header, {a, b})});
    }
}
