/*
 * Ties the menu system into the engine core: one call hands over the main menu's service, the
 * console factory, the commands and the steps that load and free fonts and menus. Later calls
 * return at once, so nothing is registered twice.
 */
#include "ui/UiSubsystem.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Subsystems.h"
#include "ui/FontTable.h"
#include "ui/FuncClick.h"
#include "ui/GUIConsole.h"
#include "ui/GameMenu.h"
#include "ui/MenuEditor.h"

namespace {

class MainMenuService : public MenuService {
public:
    void CreateMenu(const WString& menuName) override { CreateMainMenu(menuName); }
    void SetMenuEnabled(bool enabled) override { SetMainMenuEnabled(enabled); }
};

// Static, because RegisterMenuService is given its address.
MainMenuService mainMenuService;

} // namespace

void RegisterUiSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterMenuService(&mainMenuService);
    SetEngineConsoleFactory(CreateGUIConsole);
    RegisterSubsystemCommand(&MenuEditorCommand());
#ifndef NDEBUG
    RegisterSubsystemCommand(&FuncClickCommand());
#endif
    RegisterDeviceSetupStep(LoadFonts);
    RegisterReleaseStep(FreeFonts);
    // Release steps run in reverse: the menus go before the fonts.
    RegisterReleaseStep(FreeMenus);
}
