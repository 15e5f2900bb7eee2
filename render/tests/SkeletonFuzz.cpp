// Fuzz target: a ".KXSK" skeleton read from memory, then an animation of its usual bones played on it.
#include "render/tests/SkeletonFuzzFiles.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.KXSK", std::string(reinterpret_cast<const char*>(data), size));
    files.Add(u"Walk.KXA", skeletonfuzz::Animated({u"Top", u"Root", u"Arm", u"Leg"}, {0.25f, 0.5f, 0.25f}));
    Skeleton skeleton(u"Fuzz.KXSK", nullptr);
    skeleton.FindBone(u"Arm");
    Animation walk(u"Walk.KXA", true);
    skeletonfuzz::Play(skeleton, walk);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"body.KXSK", SkeletonFileBytes(skeletonfuzz::Body())});
    seeds.push_back(
        {"one.KXSK", SkeletonFileBytes({skeletonfuzz::MakeBone(u"Top", 0, {0, 0, 0}, {1, 0, 0})})});
    AddDataSeeds(seeds, "", ".KXSK");
}
