#pragma once
// Platform-internal hook between the window layer (platform/win32) and the Direct3D 9 stand-in. Not
// for engine code. The lookup from window handles to SDL windows is the window layer's own
// (win32::GetSDLWindow) unless another is set; a device whose window handle the lookup answers
// presents into that window. Without a lookup, or for
// a handle it does not know (null included), the device makes its own hidden window (SDL's offscreen
// driver when SDL_VIDEODRIVER=offscreen).
//
// A window handed over this way must be created with SDL_WINDOW_OPENGL after
// ApplyGLWindowAttributes(), so that its pixel format fits the device's OpenGL context.

struct SDL_Window;

namespace d3d9 {

using WindowLookup = SDL_Window* (*)(void* windowHandle);

// lookup null removes it. Call before creating devices.
void SetWindowLookup(WindowLookup lookup);

// Sets the SDL OpenGL attributes the device's context uses (4.5 core). Needs SDL's video subsystem.
void ApplyGLWindowAttributes();

} // namespace d3d9
