#pragma once
// The services that the engine core's commands call in the menu system, the game's HUD and the first-
// run detection, which are built above it. Each is an interface owned here and registered at start-up
// by the folder that implements it (its Register<Folder>Subsystem); null unregisters. The registered
// object is not owned by core and must outlive its registration. While none is registered, the
// commands that need the service log "<COMMAND>: the <service> is not built" and do nothing else.
// Main thread.

#include "core/EngineString.h"

#include <cstdint>

// The menu system's main menu (MainMenu).
class MenuService {
public:
    virtual ~MenuService() = default;
    // CREATEMENU: makes a menu from "<menuName>.kxMenu" with the flag 1 and stores it as the main
    // menu; a previous main menu is not destroyed.
    virtual void CreateMenu(const WString& menuName) = 0;
    // MENUENABLED: sets the main menu's enabled flag; nothing when there is no main menu.
    virtual void SetMenuEnabled(bool enabled) = 0;
};

// The menu system's language table.
class LanguageService {
public:
    virtual ~LanguageService() = default;
    // Reads the language file (the path "Misc\<name>.KXL", which exists) and makes it the current
    // language table. kxEngine::LoadLanguage calls it after the existence test.
    virtual void LoadLanguage(const WString& path) = 0;
    // LANGUAGEREFRESH: reads the current language's file again.
    virtual void RefreshLanguage() = 0;
    // The current language's text for the numeric id; false when the table lacks it (the caller then
    // keeps its own text).
    virtual bool GetText(std::uint32_t textId, WString& outText) = 0;
};

// The game's HUD.
class HudService {
public:
    virtual ~HudService() = default;
    // CREATEHUD: when the game's HUD exists, pushes the named menu on it; else nothing.
    virtual void PushHud(const WString& menuName) = 0;
};

// The first-run detection and its renderer performance test.
class FirstRunService {
public:
    virtual ~FirstRunService() = default;
    // DETECTFIRSTRUN with its argument text.
    virtual void DetectFirstRun(const WString& arguments) = 0;
};

void RegisterMenuService(MenuService* service);
MenuService* GetMenuService();
void RegisterLanguageService(LanguageService* service);
LanguageService* GetLanguageService();
void RegisterHudService(HudService* service);
HudService* GetHudService();
void RegisterFirstRunService(FirstRunService* service);
FirstRunService* GetFirstRunService();
