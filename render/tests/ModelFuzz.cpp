// Fuzz target: a ".KXM" model loaded from memory onto the null video device.
#include "core/Engine.h"
#include "render/Model.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    // The static is set up on the first call, so all runs of the process share one null device.
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    Engine.video = video.get();
    FuzzFiles files;
    files.Add(u"Fuzz.KXM", std::string(reinterpret_cast<const char*>(data), size));
    // The box seed names Plain.KXS as its shader; the empty root lets that name be found in
    // memory.
    files.Add(u"Plain.KXS", "<Root/>");
    Model model(u"Fuzz.KXM");
    Engine.video = nullptr;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    kxm::File file = kxm::BoxFile("Plain.KXS");
    // A second node that reuses mesh 0, three units along x.
    file.nodes.push_back({"wheel", {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "", 0});
    seeds.push_back({"box.KXM", file.Write()});
    AddDataSeeds(seeds, "Models", ".KXM");
}
