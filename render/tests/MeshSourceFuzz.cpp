// Fuzz target: a mesh tool's source file (MeshBuildResult) read from memory, welded both ways and made
// into a model on the null video device.
#include "core/Engine.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/UnitModels.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    FuzzFiles files;
    files.Add(u"Fuzz.KXM", std::string(reinterpret_cast<const char*>(data), size));
    files.Add(u"Plain.KXS", "<Root/>");
    MeshBuildResult result(u"Fuzz.KXM");
    if (!result.Load()) {
        return;
    }
    Engine.video = video.get();
    { Model model(result, WString()); }
    Engine.video = nullptr;
    MeshBuildResult welded = result;
    welded.WeldVertices();
    result.WeldAndSplitLeafs();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    // The unit box, alone and with a light; the unit sphere is left out, as its thousands of vertices
    // make each run slow.
    MeshBuildResult box = MakeUnitBox();
    box.name = u"Box.KXM";
    MeshBuildResult lit = MakeUnitBox();
    lit.name = u"Lit.KXM";
    MeshLight light;
    light.name = u"Lamp";
    light.type = 3;
    lit.lights.push_back(light);
    for (const MeshBuildResult* result : {&box, &lit}) {
        if (result->Save()) {
            const std::string name = ToNarrow(result->name);
            seeds.push_back({name, folder.Read(name)});
        }
    }
}
