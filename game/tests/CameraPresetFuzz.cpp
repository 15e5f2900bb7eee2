// Fuzz target: a camera preset (".CAM") read from memory and answered by a target to an entity camera,
// which then follows it through a few frames of several modes.
#include "core/UpdatePayload.h"
#include "core/tests/TestScene.h"
#include "game/drivers/EntityCamera.h"
#include "game/tests/FakeTargets.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

// Each input goes through LoadCameraPreset, and the record that comes out is handed to the target,
// so odd values reach the camera's arithmetic in each mode and not just the loader. Nothing is
// asserted: an input fails only by crashing or by tripping a sanitizer. The seeds are written by
// SaveCameraPreset, so mutation starts from files in the saver's own layout.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.CAM", std::string(reinterpret_cast<const char*>(data), size));
    const kxCamMode preset = LoadCameraPreset(u"Fuzz.CAM", true);
    TestScene scene;
    auto* camera = new kxEntityCamera(nullptr);
    auto* target = new FakeTarget();
    scene.Add(camera);
    scene.Add(target);
    camera->target = target->id;
    target->position = {100.0f, 0.0f, 0.0f};
    target->velocity = {0.0f, 0.0f, 20.0f};
    target->record = preset;
    // One camera runs through the whole list, so what a mode leaves behind is carried into the
    // next.
    for (std::uint32_t mode : {1u, 2u, 3u, 5u, 8u}) {
        camera->SetMode(mode);
        for (int frame = 0; frame < 3; ++frame) {
            kxUpdatePayload update;
            update.dt = 0.02f;
            camera->HandleMessage(kxFinalUpdateName.id, &update, sizeof update, 0);
        }
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    for (std::uint32_t mode : {1u, 5u}) {
        kxCamMode record;
        record.mode = mode;
        record.offset = {1.0f, 10.0f, -30.0f};
        // A turn of 45 degrees about y: the sine and cosine of 22.5 degrees.
        record.rotation = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
        record.lookAt = {0.5f, 2.0f, 5.0f};
        const std::string name = std::to_string(mode) + ".CAM";
        if (SaveCameraPreset(WidenString(name.c_str()), record)) {
            seeds.push_back({name, folder.Read(name)});
        }
    }
    AddDataSeeds(seeds, "", ".CAM");
}
