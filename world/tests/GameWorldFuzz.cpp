// Fuzz target: a world file loaded from memory through the drawn world's eight load steps (the stream
// sets, materials and meshes on the null video device); the base world's target reads the same file
// without a device. The world is FuzzGameWorld, GameWorld less its costly render utilities.
#include "world/game/GameWorld.h"
#include "world/tests/DrawnWorldFuzz.h"
#include "world/tests/GameWorldFile.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    DrawnWorldFuzz::Get();
    FuzzFiles files;
    files.Add(u"Maps\\Fuzz.KXW", std::string(reinterpret_cast<const char*>(data), size));
    FakeWorldGame game(u"Maps\\Fuzz.KXW");
    kxCamera camera;
    camera.SetDefaults();
    camera.Update();
    game.camera = &camera;
    game.Load<FuzzGameWorld>();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    WorldFixture fixture;
    seeds.push_back({"one.KXW", WorldBytes(fixture, WorldSections())});
    WorldSections two;
    two.streamSets.push_back({{Element{}, Element{0, 12, 4, 10}}, 16, {4, 4}, {0, 1, 2, 1, 2, 3}});
    two.materials.push_back({"Plain.KXS", "Default", {{"Tex0", 1, "A.TGA"}, {"Scale", 0, "1.5"}}});
    two.meshes.push_back({PartRecord{1, 1, {0, 4}, {0, 6}}, PartRecord{0, 0, {0, 3}, {0, 3}}});
    seeds.push_back({"two.KXW", WorldBytes(fixture, two)});
    WorldSections none;
    none.streamSets.clear();
    none.materials.clear();
    none.meshes.clear();
    seeds.push_back({"none.KXW", WorldBytes(fixture, none)});
    AddDataSeeds(seeds, "Maps", ".KXW");
}
