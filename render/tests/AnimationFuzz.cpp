// Fuzz target: a ".KXA" animation read from memory and played on a skeleton of four bones, looping,
// once and held, through updates short and long.
#include "render/tests/SkeletonFuzzFiles.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static const std::string body = SkeletonFileBytes(skeletonfuzz::Body());
    FuzzFiles files;
    files.Add(u"Body.KXSK", body);
    files.Add(u"Fuzz.KXA", std::string(reinterpret_cast<const char*>(data), size));
    Skeleton skeleton(u"Body.KXSK", nullptr);
    Animation animation(u"Fuzz.KXA", true);
    skeletonfuzz::Play(skeleton, animation);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"walk.KXA", skeletonfuzz::Animated({u"Top", u"Root", u"Arm", u"Leg"}, {0.25f, 0.5f, 0.25f})});
    seeds.push_back({"arm.KXA", skeletonfuzz::Animated({u"Arm"}, {1.0f, 0.0f, 2.0f, 1.0f})});
    seeds.push_back({"still.KXA", skeletonfuzz::Animated({u"Root", u"Other"}, {0.0f, 0.0f})});
    AddDataSeeds(seeds, "", ".KXA");
}
