#pragma once
// The menu system's start-up registration with the engine core (core/Subsystems.h). app/ calls it once,
// after RegisterRenderSubsystem and before kxEngine::Setup; main thread.

// Registers the main menu as the engine's MenuService (CREATEMENU, MENUENABLED) and the menu system's
// steps: LoadFonts at device set-up (after the renderer's steps), and at the engine's default-font step
// the release of the menus and menu items, then of the fonts.
void RegisterUiSubsystem();
