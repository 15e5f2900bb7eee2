#pragma once
// The menu system's start-up registration with the engine core (core/Subsystems.h). app/ calls it once,
// after RegisterRenderSubsystem and before kxEngine::Setup; main thread.

// Registers the menu system's steps: LoadFonts at device set-up (after the renderer's steps), and the
// release of the fonts at the engine's default-font step.
void RegisterUiSubsystem();
