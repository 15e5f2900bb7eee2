/*
 * Forwards the input, update and render calls of a module to MainMenu, and supplies the factory
 * that makes such modules by name. MainMenu is looked at afresh on every call, so it may be null
 * or replaced between frames.
 */
#include "ui/MenuHost.h"

#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "ui/GameMenu.h"

namespace {

class MenuHostMaker : public MLPFactory {
public:
    MenuHostMaker() : MLPFactory(u"MenuHost", true) {}
    MLP* Create(const WString&) override { return new MenuHost; }
};

} // namespace

MenuHost::MenuHost() {
    name = u"MenuHost";
}

void MenuHost::Input(float) {
    if (MainMenu != nullptr && MainMenu->Visible != 0) {
        MainMenu->Input();
    }
}

void MenuHost::Update(float dt) {
    if (MainMenu != nullptr && MainMenu->Visible != 0) {
        MainMenu->Update(dt, 0);
    }
}

void MenuHost::Render() {
    // Nothing else draws the frame: cleared white, as the engine clears it with no module.
    if (Engine.video != nullptr) {
        Engine.video->Clear(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
    }
    if (MainMenu != nullptr) {
        MainMenu->Render(0.0f, 0.0f);
    }
}

void MenuHost::OnPop() {
    // The module must come from new, as in Create, and the caller must not touch it after this
    // call.
    delete this;
}

MLPFactory& MenuHostFactory() {
    static MenuHostMaker factory;
    return factory;
}
