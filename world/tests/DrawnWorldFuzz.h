#pragma once
// Fuzz support: what a drawn world needs on the null video device, made once for the process: the
// device, the world and sky shaders and the sky's dome model, answered from memory.

#include "core/Engine.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "world/game/GameWorld.h"
#include "world/render/AlphaBlend.h"
#include "world/tests/GameWorldFixture.h"

#include <memory>

// A drawn world as GameWorld::Init makes it on a game without init hooks, less the render utilities,
// reflection and light halos: the utilities' normalisation cube alone takes seconds a world under the
// sanitizers, and the load steps and the sky use none of them.
class FuzzGameWorld : public GameWorld {
public:
    using GameWorld::GameWorld;
    void Init() override {
        if (InitSceneAndRenderer()) {
            game.scene->Add(new kxAlphaBlend(shaderScope));
        }
    }
};

struct DrawnWorldFuzz {
    DrawnWorldFuzz() : video(MakeNullDevice(nullptr)) {
        files.Add(u"Plain.VKXLS", PLAIN_VERTEX_KXLS);
        files.Add(u"Plain.PKXLS", PLAIN_PIXEL_KXLS);
        files.Add(u"World.KXS", WORLD_KXS);
        files.Add(u"Plain.KXS", PLAIN_KXS);
        files.Add(u"Sky.KXS", R"(<Root><Style Name="Default"><Technique><Pass Index="2">)"
                              R"(<Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/>)"
                              R"(</Pass></Technique></Style></Root>)");
        files.Add(u"Models\\Sky.KXM", kxm::BoxFile("Sky.KXS").Write());
    }

    // The process's one setup; Engine.video is its device from then on.
    static DrawnWorldFuzz& Get() {
        static DrawnWorldFuzz setup;
        Engine.video = setup.video.get();
        return setup;
    }

    std::unique_ptr<D3D9Video> video;
    FuzzFiles files;
};
