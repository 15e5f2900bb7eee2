#pragma once
// The renderer's start-up registration with the engine core (core/Subsystems.h). app/ calls it once,
// before kxEngine::Setup; main thread.

// Registers the renderer's steps: AnimatedTexture::ResetAll at each mission start.
void RegisterRenderSubsystem();
