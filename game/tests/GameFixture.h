#pragma once
// Test support for game start: a temp folder (WritePath and a file provider) in front of the build's
// data folder, the trigger classes registered, small mission scripts written by code, and the engine's
// module state and the console variables used here cleared after each test.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/TestScene.h"
#include "game/GameContext.h"
#include "game/LoadScreen.h"
#include "triggers/LogicTriggers.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DemoData.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>
#include <filesystem>

class GameFixture : public FolderFixture {
protected:
    static constexpr const char16_t* DEMO_WORLD = u"Maps\\Demo.KXW";
    static constexpr const char16_t* COPY_WORLD = u"Maps\\Copy.KXW";

    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        std::filesystem::create_directories(folder.path + "/Maps");
        std::filesystem::copy_file(std::string(KX_DATA_DIR) + "/Maps/Demo.KXW",
                                   folder.path + "/Maps/Copy.KXW");
    }
    void TearDown() override {
        for (const char16_t* name : {u"RecordReplay", u"TESTBUILD", u"LogPath"}) {
            ConsoleVariables.entries.erase(name);
        }
        RegisterRecorderFactory(nullptr);
        // The loading screen still alive; the contexts own the game modules.
        if (auto* screen = dynamic_cast<kxLoadScreen*>(FindMenuFunc(kxLoadScreenName.id))) {
            screen->OnPop();
        }
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        Engine.previousModule = nullptr;
        FolderFixture::TearDown();
    }

    // A mission on the world: a start trigger firing one count trigger.
    void WriteMission(const WString& path, const WString& world) {
        TestScene scene;
        auto* start = new kxStartTrigger();
        auto* count = new kxCountTrigger();
        scene.Add(start);
        scene.Add(count);
        start->MapPath = world;
        start->TextureDir = u"Textures\\" + path.substr(path.rfind(u'\\') + 1);
        start->targets = {count->id};
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(path, start->id));
    }

    // The count triggers of the context's scene, in id order.
    static std::vector<kxCountTrigger*> Counts(kxGameContext& context) {
        std::vector<kxCountTrigger*> found;
        if (context.scene == nullptr) {
            return found;
        }
        for (const auto& [id, object] : context.scene->idMap) {
            if (object->GetClassID() == kxCountTriggerName.id) {
                found.push_back(static_cast<kxCountTrigger*>(object));
            }
        }
        return found;
    }

    DemoData data;
};
