#pragma once
// The loading screen: the module that is current while a new game's world and scripts load on a
// machine with a display. It shows a loading menu with the progress, runs one world load step per frame,
// loads the game's scripts, reports its progress to the server of a networked game, waits for all
// players, fades to black and hands over to the game module. Main thread.

#include "core/EngineString.h"
#include "core/MLP.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMenu;
class kxGameContext;
struct kxMenuItemValueChanged;
struct kxMenuText;

extern const RegistryName kxLoadScreenName;

class kxLoadScreen : public MLP, public EngineObject<kxLoadScreen, MessageHandler, kxLoadScreenName> {
public:
    static constexpr std::uint32_t WAIT_FRAMES = 10;
    static constexpr std::uint32_t SCRIPT_PASSES = 10;
    static constexpr float SEND_INTERVAL = 0.25f;

    // One of the menus matching the name as a pattern, else "Menu\Loading.kxMenu"; the menu is
    // shown with its opening complete, and the screen answers its items' progress questions.
    kxLoadScreen(const WString& menuName, kxGameContext& context);
    ~kxLoadScreen() override;

    void Update(float dt) override;
    void Render() override;
    // The engine no longer references the screen: it deletes itself.
    void OnPop() override;

    // The item's text filled with the progress in percent ("Total": the players' total progress).
    void GetText(kxMenuText& payload);
    void GetValue(kxMenuItemValueChanged& payload);

    kxGameContext* context;
    std::unique_ptr<GameMenu> menu;
    WString menuFile;
    float blackout = 0.0f;
    float progress = 0.0f;
    std::uint32_t frames = 0;
    std::uint32_t scriptPasses = 0;
    float sendTimer = 0.0f;
    std::vector<std::uint32_t> roots;

private:
    void RunScriptPass(std::uint32_t pass);
};
