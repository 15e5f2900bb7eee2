/*
 * Takes a new game through its loading stages, one step per Update: waiting frames, world load,
 * script passes, the wait for other players and the fade to black. Each stage returns early until
 * its own test is met, so the order of the blocks in Update is the order of loading. The progress
 * value is shared: the stages write it, while the network message and the menu handlers read it.
 * Root triggers gathered by RunScriptPass are fired there or, on a host, later by Update.
 */
#include "game/LoadScreen.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/console/CommandQueue.h"
#include "core/files/FileProvider.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "platform/win32/Random.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

const RegistryName kxLoadScreenName("kxLoadScreen");

namespace {

constexpr const char16_t* DEFAULT_MENU = u"Menu\\Loading.kxMenu";

VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// An empty pattern and one without matches both give the default menu. Otherwise the random number
// modulo the count picks the file: with 3 found, a draw of 7 gives index 1.
WString ChooseMenu(const WString& pattern) {
    std::vector<WString> found;
    if (!pattern.empty() && FindFiles(found, pattern, true, true) && !found.empty()) {
        return found[static_cast<std::size_t>(win32::rand()) % found.size()];
    }
    return DEFAULT_MENU;
}

} // namespace

kxLoadScreen::kxLoadScreen(const WString& menuName, kxGameContext& owner)
    : context(&owner), menuFile(ChooseMenu(menuName)) {
    HandlerTable<kxLoadScreen>::Get().FillOnce([](HandlerTable<kxLoadScreen>& table) {
        using T = kxLoadScreen;
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::GetText>);
        table.Add(kxMenuValueName.id, &DispatchMenuMessage<T, kxMenuValue, &T::GetValue>);
    });
    name = u"LoadScreen";
    menu = std::make_unique<GameMenu>(menuFile, false);
    menu->Visible = 1;
    menu->Update(10.0f, 0);
    // Starting above 1, the value is clamped to 1 by the first Update, so the fade test there does
    // not hold loading back.
    fade = 1.5f;
    RegisterMenuFunc(this);
}

kxLoadScreen::~kxLoadScreen() {
    // Another screen may have registered under this name since, so only the own registration is
    // removed.
    if (FindMenuFunc(kxLoadScreenName.id) == this) {
        UnregisterMenuFunc(this);
    }
}

void kxLoadScreen::Update(float dt) {
    fade = std::min(fade + Engine.timeStep, 1.0f);
    // Runs before the early returns below, so the network is serviced in each stage, the wait for
    // players included.
    context->UpdateNetwork(dt, true);
    context->Update(dt);

    sendTimer += dt;
    if (sendTimer > SEND_INTERVAL) {
        if (context->client != nullptr && context->clientSpace != nullptr) {
            // One byte spans the range: 0.5 becomes 127 and 1.0 becomes 255. The value is the
            // previous frame's, since the stages run further down.
            const auto byte = static_cast<std::uint8_t>(progress * 255.0f);
            context->clientSpace->Send(TARGET_CONTEXT, kxProgressMessageName.id, &byte, sizeof byte, 0);
            LogPrintf("Sending progress %.2f", progress);
        }
        sendTimer = 0.0f;
    }
    if (fade < 1.0f) {
        return;
    }
    if (frames < WAIT_FRAMES) {
        ++frames;
        // Frames 1 to 10 give 0.01 to 0.10, where the share of the world load begins.
        progress = static_cast<float>(frames) / 100.0f;
        return;
    }
    GameMLP* game = context->game.get();
    if (game == nullptr) {
        return;
    }
    if (!game->IsLoaded()) {
        // A LoadStep result of 0.25 shows as 0.3, and 1.0 as 0.9, where the script passes take
        // over.
        progress = 0.1f + 0.8f * game->LoadStep();
        return;
    }
    if (scriptPasses < SCRIPT_PASSES) {
        RunScriptPass(scriptPasses);
        ++scriptPasses;
        progress = 0.9f + static_cast<float>(scriptPasses) / 100.0f;
        return;
    }
    progress = 1.0f;
    if (context->client != nullptr && context->totalProgress != 1.0f) {
        return;
    }
    // A host starts its scripts once every player has loaded, when their triggers are there to get
    // what the start sends them.
    if (!roots.empty()) {
        context->FireRootTriggers(roots);
        // Emptied so that the remaining fade frames, which pass here again, do not fire them
        // twice.
        roots.clear();
    }
    blackout += 2.0f * dt;
    if (blackout >= 1.0f) {
        blackout = 1.0f;
        // No member is touched after this call, because OnPop deletes the screen once the engine
        // lets go of it.
        Engine.PushMLP(game, true);
        if (TheCommandQueue != nullptr) {
            TheCommandQueue->Release();
        }
    }
}

// Pass 0 does all the work; the other nine only let the progress climb to 1.0 frame by frame.
void kxLoadScreen::RunScriptPass(std::uint32_t pass) {
    if (pass != 0) {
        return;
    }
    GameMLP* game = context->game.get();
    const std::vector<WString> scripts = game->scripts;
    if (!scripts.empty()) {
        roots = context->LoadGame(scripts.front(), false, true, true);
    }
    // A host keeps every root until its players have loaded.
    const bool host = context->server != nullptr && context->client != nullptr;
    // Without a host or a pure client, the first script's triggers fire before the other scripts
    // are read. A pure client keeps them and fires them with the rest further down.
    if (!context->IsClientOnly() && !host) {
        context->FireRootTriggers(roots);
        roots.clear();
    }
    for (std::size_t k = 1; k < scripts.size(); ++k) {
        LocalScriptLoad = 1;
        const std::vector<std::uint32_t> read = context->ReadScript(scripts[k]);
        LocalScriptLoad = 0;
        roots.insert(roots.end(), read.begin(), read.end());
    }
    if (VideoDevice* device = Device()) {
        device->ReleaseBufferPools(true);
    }
    if (!host) {
        context->FireRootTriggers(roots);
        roots.clear();
    }
    if (Engine.video != nullptr) {
        // The game's resources are made before its first visible frame.
        Engine.video->BeginScene();
        game->Render();
        Engine.video->EndScene();
    }
}

void kxLoadScreen::Render() {
    if (menu != nullptr) {
        menu->Render(0.0f, 0.0f);
    }
    VideoDevice* device = Device();
    if (blackout > 0.0f && device != nullptr && TheSpriteRenderer != nullptr) {
        const FloatRect screen{0.0f, 0.0f, static_cast<float>(device->backBufferWidth),
                               static_cast<float>(device->backBufferHeight)};
        // Drawn after the menu to cover it, with blackout as the alpha.
        TheSpriteRenderer->DrawRect(screen, {0.0f, 0.0f, 0.0f, blackout}, nullptr);
    }
}

void kxLoadScreen::OnPop() {
    delete this;
}

// The incoming text is the format pattern and is replaced by the result: a progress of 0.5 is
// formatted as 50.
void kxLoadScreen::GetText(kxMenuText& payload) {
    const float shown = payload.Params.Has(u"Total") ? context->totalProgress : progress;
    payload.Text = FormatW(payload.Text, shown * 100.0f);
}

void kxLoadScreen::GetValue(kxMenuValue& payload) {
    payload.Value = payload.Params.Has(u"Total") ? context->totalProgress : progress;
}
