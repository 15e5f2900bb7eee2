/*
 * Keeps one unowned pointer per service in file-local variables. Registering overwrites the
 * earlier pointer without deleting it, and a getter returns null until something is registered, so
 * callers test the result before use, as kxEngine::LoadLanguage does.
 */
#include "core/CoreServices.h"

namespace {
MenuService* menuService = nullptr;
LanguageService* languageService = nullptr;
HudService* hudService = nullptr;
FirstRunService* firstRunService = nullptr;
} // namespace

void RegisterMenuService(MenuService* service) {
    menuService = service;
}

MenuService* GetMenuService() {
    return menuService;
}

void RegisterLanguageService(LanguageService* service) {
    languageService = service;
}

LanguageService* GetLanguageService() {
    return languageService;
}

void RegisterHudService(HudService* service) {
    hudService = service;
}

HudService* GetHudService() {
    return hudService;
}

void RegisterFirstRunService(FirstRunService* service) {
    firstRunService = service;
}

FirstRunService* GetFirstRunService() {
    return firstRunService;
}
