#pragma once
// Test support for the end-of-game pages: the pages fixture with a game root holding a game module on
// a plain scene (built without a display), menu files written by code and a probe that records the
// trigger messages it gets.

#include "core/objects/CreatableClasses.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline const RegistryName resultsProbeName("kxResultsProbe");

// Records the value of every kxTriggerMessage.
class ResultsProbe : public EngineObject<ResultsProbe, MessageHandler, resultsProbeName> {
public:
    ResultsProbe() {
        HandlerTable<ResultsProbe>::Get().FillOnce([](HandlerTable<ResultsProbe>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](ResultsProbe& probe, void* payload, std::uint32_t size, std::uint32_t) {
                          if (payload != nullptr && size >= 4) {
                              probe.values.push_back(*static_cast<std::uint32_t*>(payload));
                          }
                      });
        });
    }
    std::vector<std::uint32_t> values;
};

class ResultsFixture : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        RegisterGameFlowService();
        root = static_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
        // A server world: the game needs no display.
        Engine.video = nullptr;
        root->game = std::make_unique<GameMLP>(*root, u"Maps\\None.KXW", u"Scripts\\None.kxScript");
        Engine.video = &device;
        game = root->game.get();
    }
    void TearDown() override {
        MainMenu = savedMenu;
        ClearMenuCache();
        root->ReleaseReplay();
        GetGameFlow()->DeleteCurrentGame();
        ConsoleVariables.entries.erase(u"INTPause");
        PagesFixture::TearDown();
    }

    // Menu\<name> in the test folder.
    void WriteMenu(const std::string& name, const std::string& items) {
        const std::filesystem::path path = std::filesystem::path(folder.path) / "Menu" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>" << items << "</Menu>\n";
    }
    // A panel whose width tells the files apart.
    void WritePanelMenu(const std::string& name, int width) {
        WriteMenu(name, "<kxPanel><Size x=\"" + std::to_string(width) + "\" y=\"10\"/></kxPanel>");
    }

    kxGameRoot* root = nullptr;
    GameMLP* game = nullptr;
    GameMenu* savedMenu = MainMenu;
};
