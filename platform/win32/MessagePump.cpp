// The only SDL_PollEvent: every waiting SDL event goes to the observers (the DirectInput stand-in),
// then becomes window messages: keys, text input, the mouse, and what happens to the windows.

#include "platform/win32/CodePage.h"
#include "platform/win32/SDLWindow.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowLocal.h"

#include <SDL.h>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace win32 {

namespace {

// One registration. Function and context together identify it, so the same function may be
// registered with several contexts.
struct Observer {
    SDLEventObserver function;
    void* context;
};

// Guards the list below. It is held while the list is edited or copied, not while an observer
// runs.
std::mutex observerLock;
std::vector<Observer> observers;

// Two SDL keys may share a code (backslash and the non-US hash key both give 0x2B), so the table
// can be read from SDL to scan code but not back.
struct ScanCodeEntry {
    SDL_Scancode sdl;
    unsigned code;
};

// Keys by SDL scancode (USB usage) and their set-1 scan codes, 0x80 marking the E0-prefixed keys.
constexpr ScanCodeEntry SCAN_CODES[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70}, // kana
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, // ro / ABNT C1
    {SDL_SCANCODE_INTERNATIONAL4, 0x79}, // convert
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B}, // no convert
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, // yen
    {SDL_SCANCODE_KP_COMMA, 0xB3},
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_AUDIOPREV, 0x90},
    {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_AUDIOMUTE, 0xA0},
    {SDL_SCANCODE_CALCULATOR, 0xA1},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_AC_HOME, 0xB2},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_SYSREQ, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
    {SDL_SCANCODE_AC_SEARCH, 0xE5},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xE6},
    {SDL_SCANCODE_AC_REFRESH, 0xE7},
    {SDL_SCANCODE_AC_STOP, 0xE8},
    {SDL_SCANCODE_AC_FORWARD, 0xE9},
    {SDL_SCANCODE_AC_BACK, 0xEA},
    {SDL_SCANCODE_COMPUTER, 0xEB},
    {SDL_SCANCODE_MAIL, 0xEC},
    {SDL_SCANCODE_MEDIASELECT, 0xED},
};

// Left and right Shift, Ctrl and Alt fold into one virtual key each; in a key message the two
// sides differ by the scan code bits that PostKey adds.
struct VirtualKeyEntry {
    SDL_Keycode key;
    WPARAM vk;
};

// Keys whose virtual key is not their character.
constexpr VirtualKeyEntry VIRTUAL_KEYS[] = {
    {SDLK_BACKSPACE, VK_BACK},
    {SDLK_TAB, VK_TAB},
    {SDLK_RETURN, VK_RETURN},
    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_SPACE, VK_SPACE},
    {SDLK_LSHIFT, VK_SHIFT},
    {SDLK_RSHIFT, VK_SHIFT},
    {SDLK_LCTRL, VK_CONTROL},
    {SDLK_RCTRL, VK_CONTROL},
    {SDLK_LALT, VK_MENU},
    {SDLK_RALT, VK_MENU},
    {SDLK_LGUI, VK_LWIN},
    {SDLK_RGUI, VK_RWIN},
    {SDLK_APPLICATION, VK_APPS},
    {SDLK_PAUSE, VK_PAUSE},
    {SDLK_CAPSLOCK, VK_CAPITAL},
    {SDLK_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDLK_SCROLLLOCK, VK_SCROLL},
    {SDLK_PRINTSCREEN, VK_SNAPSHOT},
    {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},
    {SDLK_END, VK_END},
    {SDLK_HOME, VK_HOME},
    {SDLK_LEFT, VK_LEFT},
    {SDLK_UP, VK_UP},
    {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},
    {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY},
    {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},
    {SDLK_KP_PERIOD, VK_DECIMAL},
    {SDLK_KP_DIVIDE, VK_DIVIDE},
    {SDLK_KP_ENTER, VK_RETURN},
    {SDLK_SEMICOLON, VK_OEM_1},
    {SDLK_EQUALS, VK_OEM_PLUS},
    {SDLK_COMMA, VK_OEM_COMMA},
    {SDLK_MINUS, VK_OEM_MINUS},
    {SDLK_PERIOD, VK_OEM_PERIOD},
    {SDLK_SLASH, VK_OEM_2},
    {SDLK_BACKQUOTE, VK_OEM_3},
    {SDLK_LEFTBRACKET, VK_OEM_4},
    {SDLK_BACKSLASH, VK_OEM_5},
    {SDLK_RIGHTBRACKET, VK_OEM_6},
    {SDLK_QUOTE, VK_OEM_7},
};

// Works from the keycode, which follows the keyboard layout, and not from the key's position: the
// key that types 'a' gives 'A' wherever it sits. 0 means the key has no virtual key, and PostKey
// then posts nothing.
WPARAM VirtualKey(const SDL_Keysym& keysym) {
    const SDL_Keycode key = keysym.sym;
    // Letter keycodes are lower case and virtual keys upper case: SDLK_c is 2 past SDLK_a and
    // gives 'A' + 2, which is 'C'.
    if (key >= SDLK_a && key <= SDLK_z) {
        return WPARAM('A' + (key - SDLK_a));
    }
    // Digit keycodes are the ASCII digits, and so are their virtual keys.
    if (key >= SDLK_0 && key <= SDLK_9) {
        return WPARAM(key);
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        return VK_F1 + WPARAM(key - SDLK_F1);
    }
    // SDL's keycodes for F13 and up do not follow on from F12, while the virtual keys run on
    // without a gap. F15 is 2 past F13 and gives VK_F1 + 14.
    if (key >= SDLK_F13 && key <= SDLK_F24) {
        return VK_F1 + 12 + WPARAM(key - SDLK_F13);
    }
    // SDL orders the keypad 1 to 9 and then 0, Win32 0 to 9, so 0 needs its own case below. Keypad
    // 3 gives VK_NUMPAD0 + 1 + 2. Num Lock is not consulted.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
        return VK_NUMPAD0 + 1 + WPARAM(key - SDLK_KP_1);
    }
    if (key == SDLK_KP_0) {
        return VK_NUMPAD0;
    }
    for (const VirtualKeyEntry& entry : VIRTUAL_KEYS) {
        if (entry.key == key) {
            return entry.vk;
        }
    }
    // The extra key of 102-key boards types a different character from layout to layout, so it is
    // recognised by position, and only once its keycode has matched nothing above.
    return keysym.scancode == SDL_SCANCODE_NONUSBACKSLASH ? VK_OEM_102 : 0;
}

// The buttons and modifiers held, as mouse messages carry them in wParam.
WPARAM MouseKeyState() {
    // Both values are SDL's state at the time of the call; the event being translated is not
    // consulted.
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    const SDL_Keymod mods = SDL_GetModState();
    WPARAM state = 0;
    state |= (buttons & SDL_BUTTON_LMASK) != 0 ? MK_LBUTTON : 0;
    state |= (buttons & SDL_BUTTON_RMASK) != 0 ? MK_RBUTTON : 0;
    state |= (buttons & SDL_BUTTON_MMASK) != 0 ? MK_MBUTTON : 0;
    state |= (buttons & SDL_BUTTON_X1MASK) != 0 ? MK_XBUTTON1 : 0;
    state |= (buttons & SDL_BUTTON_X2MASK) != 0 ? MK_XBUTTON2 : 0;
    state |= (mods & KMOD_SHIFT) != 0 ? MK_SHIFT : 0;
    state |= (mods & KMOD_CTRL) != 0 ? MK_CONTROL : 0;
    return state;
}

// An event whose window is not found goes to the keyboard window. The result can still be null, so
// callers test it. Mouse buttons and motion do not use this fallback: without their own window
// they are dropped.
HWND TargetOf(Uint32 windowId) {
    HWND window = FindWindowOfSDLId(windowId);
    return window != nullptr ? window : KeyboardWindow();
}

// Builds the key message with its lParam: repeat count 1 in the low word, the scan code's low
// seven bits from bit 16, then the flags. The first press of the left arrow without Alt has scan
// code 0xCB, so lParam is 0x004B0001 with KEY_EXTENDED added.
void PostKey(const SDL_KeyboardEvent& key) {
    HWND window = TargetOf(key.windowID);
    const WPARAM vk = VirtualKey(key.keysym);
    if (window == nullptr || vk == 0) {
        return;
    }
    const bool down = key.type == SDL_KEYDOWN;
    // The Alt key itself counts as Alt, because the modifier state that comes with its release no
    // longer has to contain it. Without the second test that release could go out as WM_KEYUP.
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
    // Alt makes a system key unless Ctrl is held too; Ctrl+Alt combinations are ordinary keys in
    // Win32. F10 is a system key with or without modifiers.
    const bool system = (alt && (key.keysym.mod & KMOD_CTRL) == 0) || vk == VK_F10;
    const unsigned scan = KeyboardScanCode(key.keysym.scancode);
    LPARAM lParam = 1 | LPARAM(scan & 0x7F) << 16;
    lParam |= (scan & 0x80) != 0 ? KEY_EXTENDED : 0;
    lParam |= alt ? KEY_CONTEXT_ALT : 0;
    // Bit 30 says the key was already down before this message: set for a release and for an
    // auto-repeat, clear for a first press.
    lParam |= (!down || key.repeat != 0) ? LPARAM(1) << 30 : 0;
    lParam |= !down ? KEY_RELEASED : 0;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    PostMessageW(window, message, vk, lParam);
}

// Posts one WM_CHAR for each UTF-16 unit, so a character beyond U+FFFF arrives as two messages,
// its high surrogate first. lParam is just the repeat count 1, since text input carries no scan
// code.
void PostText(const SDL_TextInputEvent& text) {
    HWND window = TargetOf(text.windowID);
    if (window == nullptr) {
        return;
    }
    WCHAR units[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    // The length leaves out the terminator, so no WM_CHAR with 0 is posted. UTF-8 never becomes
    // more UTF-16 units than it has bytes, so a buffer of the event's own text size is enough.
    const int length = static_cast<int>(SDL_strlen(text.text));
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.text, length, units, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    for (int i = 0; i < count; ++i) {
        PostMessageW(window, WM_CHAR, units[i], 1);
    }
}

void PostMouseButton(const SDL_MouseButtonEvent& button) {
    HWND window = FindWindowOfSDLId(button.windowID);
    // Clicks that SDL makes up from touches are dropped, as motion and wheel events of that source
    // are in TranslateSDLEvent.
    if (window == nullptr || button.which == SDL_TOUCH_MOUSEID) {
        return;
    }
    // The position is handed on before the button message is posted, the same order as for motion.
    OnMouseAt(window, button.x, button.y);
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    UINT message = 0;
    WPARAM extra = 0;
    switch (button.button) {
        case SDL_BUTTON_LEFT:
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            // The high word of wParam names which extra button changed, while the low word from
            // MouseKeyState tells which are held. Both extra buttons share one message, so the
            // receiver needs this to tell them apart.
            extra = WPARAM(button.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2) << 16;
            break;
        default:
            return;
    }
    PostMessageW(window, message, MouseKeyState() | extra, MAKELPARAM(button.x, button.y));
}

// Move, size and focus changes go through the window code's own handlers; paint and close are
// posted directly. Events for a window that is not found are dropped.
void PostWindowEvent(const SDL_WindowEvent& event) {
    HWND window = FindWindowOfSDLId(event.windowID);
    if (window == nullptr) {
        return;
    }
    SDL_Window* sdl = SDL_GetWindowFromID(event.windowID);
    // Maximize and restore events carry no size, so it is asked of SDL here. It stays 0 by 0 if
    // SDL no longer knows the window.
    int width = 0;
    int height = 0;
    if (sdl != nullptr) {
        SDL_GetWindowSize(sdl, &width, &height);
    }
    switch (event.event) {
        case SDL_WINDOWEVENT_MOVED:
            OnClientMoved(window, event.data1, event.data2);
            break;
        // SDL sends this event for size changes made by the program as well as by the user.
        // SDL_WINDOWEVENT_RESIZED follows it in the user's case and is left to the default branch,
        // so one change is not reported twice.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            OnClientResized(window, event.data1, event.data2, SIZE_RESTORED, false);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            OnClientResized(window, 0, 0, SIZE_MINIMIZED, true);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            OnClientResized(window, width, height, SIZE_MAXIMIZED, true);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            OnClientResized(window, width, height, SIZE_RESTORED, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            OnFocusChanged(window, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            OnFocusChanged(window, false);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            PostMessageW(window, WM_PAINT, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            PostMessageW(window, WM_CLOSE, 0, 0);
            break;
        default:
            break;
    }
}

// Event types without a case here produce no window message; the observers have still seen them.
void TranslateSDLEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            PostWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            PostKey(event.key);
            break;
        case SDL_TEXTINPUT:
            PostText(event.text);
            break;
        case SDL_MOUSEMOTION: {
            HWND window = FindWindowOfSDLId(event.motion.windowID);
            if (window != nullptr && event.motion.which != SDL_TOUCH_MOUSEID) {
                OnMouseAt(window, event.motion.x, event.motion.y);
                PostMessageW(window, WM_MOUSEMOVE, MouseKeyState(),
                             MAKELPARAM(event.motion.x, event.motion.y));
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            PostMouseButton(event.button);
            break;
        case SDL_MOUSEWHEEL: {
            // Like key events, a wheel event without a window of its own falls back to the
            // keyboard window.
            HWND window = TargetOf(event.wheel.windowID);
            if (window != nullptr && event.wheel.which != SDL_TOUCH_MOUSEID) {
                // In 64 bits: a device's count times WHEEL_DELTA (or its negation) may not fit an int.
                const std::int64_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED
                                                 ? -std::int64_t(event.wheel.y)
                                                 : std::int64_t(event.wheel.y);
                // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages, whose
                // coordinates are relative to the client area. The position therefore comes from
                // GetCursorPos and not from the event.
                POINT cursor{};
                GetCursorPos(&cursor);
                // The high word of wParam is a signed 16-bit distance, so the product is clamped
                // first: 300 notches make 36000 and are sent as 32767. The WORD cast keeps a
                // negative value's sign bits out of the rest of wParam: one notch back is -120, or
                // 0xFF88, and becomes 0xFF880000 after the shift.
                WPARAM delta = WPARAM(
                    WORD(std::int16_t(std::clamp<std::int64_t>(notches * WHEEL_DELTA, -32768, 32767))));
                PostMessageW(window, WM_MOUSEWHEEL, MouseKeyState() | delta << 16,
                             MAKELPARAM(cursor.x, cursor.y));
            }
            break;
        }
        default:
            break;
    }
}

} // namespace

// Takes the first match, or 0 for a key outside the table; PostKey still posts such a key if it
// has a virtual key. Bit 0x80 has to be split off before use as a hardware code: right Ctrl is
// 0x9D, left Ctrl's 0x1D with that bit added.
unsigned KeyboardScanCode(int sdlScancode) {
    for (const ScanCodeEntry& entry : SCAN_CODES) {
        if (entry.sdl == sdlScancode) {
            return entry.code;
        }
    }
    return 0;
}

// Duplicates are kept: a pair added twice is called twice for each event. Observers are called in
// the order they were added.
void AddSDLEventObserver(SDLEventObserver observer, void* context) {
    std::lock_guard<std::mutex> hold(observerLock);
    observers.push_back({observer, context});
}

// Removes every registration of the pair, and does nothing if there is none. ReadSDLEvents calls
// from a copy, so a removal made during an event may be followed by one more call for that event;
// the context must stay valid until then.
void RemoveSDLEventObserver(SDLEventObserver observer, void* context) {
    std::lock_guard<std::mutex> hold(observerLock);
    std::erase_if(observers,
                  [&](const Observer& o) { return o.function == observer && o.context == context; });
}

// Runs until SDL's queue is empty, and handles one event completely before taking the next. SDL
// wants its events polled on the thread that initialised video, so this belongs on that thread.
void ReadSDLEvents() {
    // Before SDL's event subsystem is started, or after it is shut down, there is nothing to read.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        // The list is copied anew for each event and the lock released before the calls. An
        // observer may thus add or remove observers without deadlocking on the non-recursive mutex
        // or upsetting the loop; the change counts from the next event.
        std::vector<Observer> current;
        {
            std::lock_guard<std::mutex> hold(observerLock);
            current = observers;
        }
        for (const Observer& o : current) {
            o.function(event, o.context);
        }
        // Comes after the observers, so they have handled the event before its window messages are
        // posted.
        TranslateSDLEvent(event);
    }
}

} // namespace win32
