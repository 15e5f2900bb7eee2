// Fuzz target: a sky folder's settings read from memory into a sky of a drawn world (one for the
// process), then its passes drawn. The input's first byte is the length of "Flare.KRS", which follows it;
// "Lighting.KRS" is the rest.
#include "render/RenderPassContext.h"
#include "world/render/Sky.h"
#include "world/tests/DrawnWorldFuzz.h"

#include <algorithm>

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    DrawnWorldFuzz::Get();
    // Kept for the process and never destroyed: the message tables its objects use go first at exit.
    static FakeWorldGame& game = *new FakeWorldGame();
    static kxCamera& camera = *new kxCamera();
    static GameWorld* drawn = [] {
        camera.SetDefaults();
        camera.Update();
        game.camera = &camera;
        auto world = std::make_unique<FuzzGameWorld>(game);
        GameWorld* made = world.get();
        game.world = std::move(world);
        made->Init();
        return made;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t flareBytes = bytes.empty() ? 0 : std::min<std::size_t>(data[0], bytes.size() - 1);
    FuzzFiles files;
    files.Add(u"Skies\\Fuzz\\Flare.KRS", bytes.substr(std::min<std::size_t>(1, bytes.size()), flareBytes));
    files.Add(u"Skies\\Fuzz\\Lighting.KRS", bytes.substr(std::min(bytes.size(), 1 + flareBytes)));
    kxSky sky(*drawn, 0.5f, u"Skies\\Fuzz");
    for (std::int32_t pass : {0, 1, 2, 3}) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        sky.OnRender(context);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    std::vector<FuzzSeed> files;
    AddDataSeeds(files, "Skies", ".KRS");
    std::vector<std::string> flares;
    std::vector<std::string> lightings;
    for (const FuzzSeed& file : files) {
        (file.name == "Flare.KRS" ? flares : lightings).push_back(file.bytes);
    }
    flares.push_back(std::string());
    lightings.push_back(std::string());
    int n = 0;
    for (const std::string& flare : flares) {
        for (const std::string& lighting : lightings) {
            if (flare.size() < 256) {
                seeds.push_back({"sky" + std::to_string(n++), char(flare.size()) + flare + lighting});
            }
        }
    }
}
