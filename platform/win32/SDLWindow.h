#pragma once
// Platform-internal: what the other platform layers (the Direct3D 9 and DirectInput 8 stand-ins) use of
// the window layer's SDL side. Not for engine code. SDL's types are only declared here.

struct SDL_Window;
union SDL_Event;

namespace win32 {

// Starts SDL's video subsystem on first use and keeps it until the process ends; false when no video
// driver starts (windows are then records without an SDL window, on the virtual desktop).
bool StartSDLVideo();
// True on SDL's offscreen driver and without video: no real display, mouse or keyboard.
bool IsVirtualDesktop();

// The SDL window behind a window handle: null for a handle that is not a top-level window, for the
// desktop and without video. Top-level windows are made with SDL_WINDOW_OPENGL (8-bit RGB, no alpha,
// depth or stencil, double-buffered, OpenGL 4.5 core attributes) where the GL library loads.
// Fits d3d9::WindowLookup.
SDL_Window* GetSDLWindow(void* windowHandle);

// Sets the SDL OpenGL attributes of those windows, which the Direct3D 9 stand-in's context uses too,
// for what is made next. Needs SDL's video subsystem.
void ApplyGLAttributes();

// The keyboard scan code of an SDL scancode, numbered as DirectInput numbers keys: the set-1 scan
// code, with 0x80 added for the extended (E0-prefixed) keys; Pause is 0xC5. 0 for keys without one.
unsigned KeyboardScanCode(int sdlScancode);

// Every SDL event the message pump reads goes to each observer, in the order added, before it becomes
// window messages. Main thread.
using SDLEventObserver = void (*)(const SDL_Event& event, void* context);
void AddSDLEventObserver(SDLEventObserver observer, void* context);
void RemoveSDLEventObserver(SDLEventObserver observer, void* context);

} // namespace win32
