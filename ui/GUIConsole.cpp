/*
 * Drives a console that slides in from above: it creates the line sink and the input field as menu
 * functions, loads the menu on the first Activate and moves it by fade. Input stops as soon as
 * shown is cleared, while Update and Render go on until fade reaches 0, so the menu is kept after
 * Deactivate. The two global pointers allow one console at a time.
 */
#include "ui/GUIConsole.h"

#include "core/Logger.h"
#include "ui/Button.h"
#include "ui/ConsoleInput.h"
#include "ui/ConsoleLines.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

kxConsoleLines* TheConsoleLines = nullptr;
kxConsoleInput* TheConsoleInput = nullptr;

namespace {

const RegistryName kxGUIConsoleName("kxGUIConsole");

} // namespace

kxGUIConsole::kxGUIConsole() {
    name = kxGUIConsoleName.name;
    TheConsoleLines = new kxConsoleLines();
    GetLogger()->AddSink(TheConsoleLines);
    TheConsoleInput = new kxConsoleInput();
    RegisterMenuFunc(TheConsoleLines);
    RegisterMenuFunc(TheConsoleInput);
}

kxGUIConsole::~kxGUIConsole() {
    // Runs before the deletes, while both the field and the menu's stack still exist.
    if (menu != nullptr) {
        DeactivateMenuItem(TheConsoleInput, &menu->Stack);
    }
    UnregisterMenuFunc(TheConsoleLines);
    UnregisterMenuFunc(TheConsoleInput);
    delete TheConsoleLines;
    TheConsoleLines = nullptr;
    delete TheConsoleInput;
    TheConsoleInput = nullptr;
}

void kxGUIConsole::ConsoleInput(float) {
    if (shown != 0 && menu != nullptr) {
        menu->Input();
    }
}

void kxGUIConsole::Update(float dt) {
    fade = shown != 0 ? std::min(fade + dt, 1.0f) : std::max(fade - dt, 0.0f);
    if (fade > 0.0f && menu != nullptr) {
        menu->Update(dt, shown != 0 ? 0 : 1);
    }
}

void kxGUIConsole::Render() {
    if (!(fade > 0.0f) || menu == nullptr || menu->Root == nullptr) {
        return;
    }
    if (menu->Root->IsA(kxButtonName.id)) {
        // At a virtual height of 600 and a fade of 0.25 the root sits at -450; a fade of 1 brings
        // it to 0.
        static_cast<kxButton*>(menu->Root)->Pos.y = -static_cast<float>(menu->VirtualHeight) * (1.0f - fade);
    }
    menu->Render(0.0f, 0.0f);
}

void kxGUIConsole::Activate() {
    shown = 1;
    if (menu == nullptr) {
        menu = std::make_unique<GameMenu>(u"Console.kxMenu", true);
        menu->Visible = 1;
    }
    if (TheConsoleInput != nullptr) {
        kxMenuActivate payload;
        payload.Stack = &menu->Stack;
        TheConsoleInput->OnActivate(payload);
    }
}

void kxGUIConsole::Deactivate() {
    shown = 0;
    if (menu != nullptr) {
        DeactivateMenuItem(TheConsoleInput, &menu->Stack);
    }
}

EngineConsole* CreateGUIConsole() {
    return new kxGUIConsole();
}
