// Fuzz target: a world file loaded from memory through the world's load steps.
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldFixtures.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    // The string is built from pointer and length, so zero bytes in the input stay in the file
    // instead of ending it.
    files.Add(u"Maps\\Fuzz.KXW", std::string(reinterpret_cast<const char*>(data), size));
    FakeWorldGame game(u"Maps\\Fuzz.KXW");
    game.Load<WorldBase>();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    WorldFixture minimal;
    seeds.push_back({"minimal.KXW", minimal.Bytes()});
    WorldFixture nets;
    // Links are indices into the same list: node 0 links to 1 and 2, and both link back to 0.
    nets.race = {RoadNodeAt({-10, 0, 0}, {1, 2}), RoadNodeAt({1, 2, 4}, {0}), RoadNodeAt({2, 2, 4}, {0, 1})};
    nets.traffic = nets.race;
    seeds.push_back({"nets.KXW", nets.Bytes()});
}
