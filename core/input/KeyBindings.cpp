/*
 * Turns BIND text into entries of one global vector and tests those entries against the input
 * system once per frame. Execute splits the text, looks the key name up in a table built from
 * KEY_NAMES and stores the resulting code, so polling works on numbers and not on names. The first
 * BIND puts the command object among the engine's input listeners; from then on its frame call
 * walks the vector and queues a console line for each binding that fires. UNBIND edits the same
 * vector.
 */
#include "core/input/KeyBindings.h"

#include "core/Logger.h"

#include <algorithm>
#include <iterator>

InputSystem* TheInputSystem = nullptr;

std::vector<KeyBinding> KeyBindings;

namespace {

// One row of the list that fills both lookup maps. The name points to a literal, so rows own
// nothing.
struct KeyNameEntry {
    const char16_t* name;
    std::uint32_t code;
};

// In this order: where a code has several names, the first one is its name.
constexpr KeyNameEntry KEY_NAMES[] = {
    {u"KXK_ESCAPE", 1},
    {u"KXK_1", 2},
    {u"KXK_2", 3},
    {u"KXK_3", 4},
    {u"KXK_4", 5},
    {u"KXK_5", 6},
    {u"KXK_6", 7},
    {u"KXK_7", 8},
    {u"KXK_8", 9},
    {u"KXK_9", 10},
    {u"KXK_0", 11},
    {u"KXK_MINUS", 12},
    {u"KXK_EQUALS", 13},
    {u"KXK_BACKSPACE", 14},
    {u"KXK_TAB", 15},
    {u"KXK_Q", 16},
    {u"KXK_W", 17},
    {u"KXK_E", 18},
    {u"KXK_R", 19},
    {u"KXK_T", 20},
    {u"KXK_Y", 21},
    {u"KXK_U", 22},
    {u"KXK_I", 23},
    {u"KXK_O", 24},
    {u"KXK_P", 25},
    {u"KXK_LBRACKET", 26},
    {u"KXK_RBRACKET", 27},
    {u"KXK_RETURN", 28},
    {u"KXK_LCONTROL", 29},
    {u"KXK_A", 30},
    {u"KXK_S", 31},
    {u"KXK_D", 32},
    {u"KXK_F", 33},
    {u"KXK_G", 34},
    {u"KXK_H", 35},
    {u"KXK_J", 36},
    {u"KXK_K", 37},
    {u"KXK_L", 38},
    {u"KXK_SEMICOLON", 39},
    {u"KXK_APOSTROPHE", 40},
    {u"KXK_TILDE", 41},
    {u"KXK_LSHIFT", 42},
    {u"KXK_BACKSLASH", 43},
    {u"KXK_Z", 44},
    {u"KXK_X", 45},
    {u"KXK_C", 46},
    {u"KXK_V", 47},
    {u"KXK_B", 48},
    {u"KXK_N", 49},
    {u"KXK_M", 50},
    {u"KXK_COMMA", 51},
    {u"KXK_PERIOD", 52},
    {u"KXK_SLASH", 53},
    {u"KXK_RSHIFT", 54},
    {u"KXK_MULTIPLY", 55},
    {u"KXK_LALT", 56},
    {u"KXK_SPACE", 57},
    {u"KXK_CAPSLOCK", 58},
    {u"KXK_F1", 59},
    {u"KXK_F2", 60},
    {u"KXK_F3", 61},
    {u"KXK_F4", 62},
    {u"KXK_F5", 63},
    {u"KXK_F6", 64},
    {u"KXK_F7", 65},
    {u"KXK_F8", 66},
    {u"KXK_F9", 67},
    {u"KXK_F10", 68},
    {u"KXK_NUMLOCK", 69},
    {u"KXK_SCROLLLOCK", 70},
    {u"KXK_KP7", 71},
    {u"KXK_KP8", 72},
    {u"KXK_KP9", 73},
    {u"KXK_KPMINUS", 74},
    {u"KXK_KP4", 75},
    {u"KXK_KP5", 76},
    {u"KXK_KP6", 77},
    {u"KXK_KPPLUS", 78},
    {u"KXK_KP1", 79},
    {u"KXK_KP2", 80},
    {u"KXK_KP3", 81},
    {u"KXK_KP0", 82},
    {u"KXK_DECIMAL", 83},
    {u"KXK_OEM_102", 86},
    {u"KXK_F11", 87},
    {u"KXK_F12", 88},
    {u"KXK_F13", 100},
    {u"KXK_F14", 101},
    {u"KXK_F15", 102},
    {u"KXK_KANA", 112},
    {u"KXK_ABNT_C1", 115},
    {u"KXK_CONVERT", 121},
    {u"KXK_NOCONVERT", 123},
    {u"KXK_YEN", 125},
    {u"KXK_ABNT_C2", 126},
    {u"KXK_NUMPADEQUALS", 141},
    {u"KXK_PREVTRACK", 144},
    {u"KXK_AT", 145},
    {u"KXK_COLON", 146},
    {u"KXK_UNDERLINE", 147},
    {u"KXK_KANJI", 148},
    {u"KXK_STOP", 149},
    {u"KXK_AX", 150},
    {u"KXK_UNLABELED", 151},
    {u"KXK_NEXTTRACK", 153},
    {u"KXK_ENTER", 156},
    {u"KXK_RCONTROL", 157},
    {u"KXK_MUTE", 160},
    {u"KXK_CALCULATOR", 161},
    {u"KXK_PLAYPAUSE", 162},
    {u"KXK_MEDIASTOP", 164},
    {u"KXK_VOLUMEDOWN", 174},
    {u"KXK_VOLUMEUP", 176},
    {u"KXK_WEBHOME", 178},
    {u"KXK_NUMPADCOMMA", 179},
    {u"KXK_DIVIDE", 181},
    {u"KXK_PRINTSCREEN", 183},
    {u"KXK_RALT", 184},
    {u"KXK_PAUSE", 197},
    {u"KXK_HOME", 199},
    {u"KXK_UP", 200},
    {u"KXK_PAGEUP", 201},
    {u"KXK_LEFT", 203},
    {u"KXK_RIGHT", 205},
    {u"KXK_END", 207},
    {u"KXK_DOWN", 208},
    {u"KXK_PAGEDOWN", 209},
    {u"KXK_INSERT", 210},
    {u"KXK_DELETE", 211},
    {u"KXK_LWIN", 219},
    {u"KXK_RWIN", 220},
    {u"KXK_APPS", 221},
    {u"KXK_POWER", 222},
    {u"KXK_SLEEP", 223},
    {u"KXK_WAKE", 227},
    {u"KXK_WEBSEARCH", 229},
    {u"KXK_WEBFAVORITES", 230},
    {u"KXK_WEBREFRESH", 231},
    {u"KXK_WEBSTOP", 232},
    {u"KXK_WEBFORWARD", 233},
    {u"KXK_WEBBACK", 234},
    {u"KXK_MYCOMPUTER", 235},
    {u"KXK_MAIL", 236},
    {u"KXK_MEDIASELECT", 237},
    {u"KXK_MOUSESTART", 255},
    {u"KXK_MOUSE0", 255},
    {u"KXK_MOUSE1", 256},
    {u"KXK_MOUSE2", 257},
    {u"KXK_MOUSE3", 258},
    {u"KXK_MOUSE4", 259},
    {u"KXK_MOUSE5", 260},
    {u"KXK_MOUSE6", 261},
    {u"KXK_MOUSE7", 262},
    {u"KXK_MOUSEEND", 263},
    {u"KXK_MOUSEAXISSTART", 263},
    {u"KXK_MOUSELEFT", 263},
    {u"KXK_MOUSERIGHT", 264},
    {u"KXK_MOUSEUP", 265},
    {u"KXK_MOUSEDOWN", 266},
    {u"KXK_MOUSEWHEELUP", 267},
    {u"KXK_MOUSEWHEELDOWN", 268},
    {u"KXK_MOUSEAXISEND", 269},
};
// Catches a row lost or added by accident when the list is edited; a deliberate change must update
// the number too.
static_assert(std::size(KEY_NAMES) == 162);

// Set by the first BIND and not cleared afterwards, not even by UNBIND ALL, so the listener is
// added once.
bool listenerRegistered = false;

} // namespace

// emplace leaves an existing entry alone, which is what makes the first listed name win. Code 255
// is listed as KXK_MOUSESTART and then KXK_MOUSE0: both names find 255, but 255 gives back
// KXK_MOUSESTART. Reordering rows that share a code therefore changes the name reported for it.
KeyNameTable::KeyNameTable() {
    for (const KeyNameEntry& entry : KEY_NAMES) {
        names.emplace(entry.name, entry.code);
        codes.emplace(entry.code, entry.name);
    }
}

// On failure outCode keeps the caller's value, so the result has to be checked before the code is
// used.
bool KeyNameTable::FindCode(const WString& name, std::uint32_t& outCode) const {
    auto it = names.find(name);
    if (it == names.end()) {
        return false;
    }
    outCode = it->second;
    return true;
}

bool KeyNameTable::FindName(std::uint32_t code, WString& outName) const {
    auto it = codes.find(code);
    if (it == codes.end()) {
        return false;
    }
    outName = it->second;
    return true;
}

BindCommand::BindCommand() : ConsoleCommand(u"BIND") {}

// Cuts the text at its first three spaces; whatever follows the third, further spaces included, is
// the argument text. For "KXK_F1 DOWN ECHO hello world" the spaces are at 6, 11 and 16, which
// gives the key KXK_F1, the mode DOWN, the command ECHO and the arguments "hello world".
void BindCommand::Execute(const WString& arguments) {
    // Done before the text is examined, so a BIND that fails still registers the listener. A
    // second entry in the list would poll the bindings again in the same frame and queue their
    // lines twice.
    if (!listenerRegistered) {
        Engine.inputListeners.push_back(this);
        listenerRegistered = true;
    }
    const int b1 = FindNthChar(arguments, u' ', 1);
    const int b2 = FindNthChar(arguments, u' ', 2);
    const int b3 = FindNthChar(arguments, u' ', 3);
    KeyBinding binding;
    binding.keyName = Substring(arguments, 0, b1);
    const WString modeWord = Substring(arguments, b1 + 1, b2 - b1 - 1);
    binding.command = Substring(arguments, b2 + 1, b3 - b2 - 1);
    binding.arguments = SubstringFrom(arguments, b3 + 1);
    // A word that matches none of the three leaves MODE_OTHER in place. Such a binding is still
    // stored and can be removed by UNBIND, but it does not fire.
    if (EqualsNoCase(modeWord, u"DOWN")) {
        binding.mode = KeyBinding::MODE_DOWN;
    } else if (EqualsNoCase(modeWord, u"UP")) {
        binding.mode = KeyBinding::MODE_UP;
    } else if (EqualsNoCase(modeWord, u"PRESSED")) {
        binding.mode = KeyBinding::MODE_PRESSED;
    }
    if (!keyNames.FindCode(binding.keyName, binding.keyCode)) {
        LogPrintf("BIND ^1%s^7 failed ", arguments);
        return;
    }
    // No search for an earlier binding of the same key is made, so one key can carry several
    // commands, queued in the order they were bound.
    KeyBindings.push_back(std::move(binding));
}

void BindCommand::OnInputFrame() {
    PollKeyBindings();
}

void UnbindCommand::Execute(const WString& arguments) {
    if (EqualsNoCase(arguments, u"ALL")) {
        KeyBindings.clear();
        return;
    }
    // Compares the stored name and not the code. A binding made as KXK_MOUSE0 stays when
    // KXK_MOUSESTART is unbound, though both mean 255. All bindings under the given name go at
    // once, whatever their modes.
    std::erase_if(KeyBindings, [&](const KeyBinding& b) { return EqualsNoCase(b.keyName, arguments); });
}

// Built on the first call and alive until the program exits, which matters because the engine's
// listener list holds a plain pointer to this object.
BindCommand& GetBindCommand() {
    static BindCommand command;
    return command;
}

UnbindCommand& GetUnbindCommand() {
    static UnbindCommand command;
    return command;
}

void PollKeyBindings() {
    if (Engine.input == nullptr) {
        return;
    }
    // A binding that fires has its line queued and not executed here, so a bound BIND or UNBIND
    // does not alter the vector during this walk.
    for (const KeyBinding& binding : KeyBindings) {
        PollKeyBinding(binding);
    }
}

// DOWN and UP ask about a change of the key, while PRESSED asks about its state and so fires on
// each polled frame while the key is held.
bool KeyBindingQuery(std::uint32_t keyCode, std::int32_t mode) {
    InputSystem* input = Engine.input;
    if (input == nullptr) {
        return false;
    }
    switch (mode) {
        case KeyBinding::MODE_DOWN:
            return input->KeyWentDown(keyCode);
        case KeyBinding::MODE_UP:
            return input->KeyWentUp(keyCode);
        case KeyBinding::MODE_PRESSED:
            return input->KeyState(keyCode) != 0;
        default:
            return false;
    }
}

// With empty arguments the queued line still ends in the separating space.
void PollKeyBinding(const KeyBinding& binding) {
    if (KeyBindingQuery(binding.keyCode, binding.mode)) {
        // "%s %s" without the formatter's length bound.
        Engine.AddPendingLine(binding.command + u" " + binding.arguments);
    }
}
