#pragma once
// What a text field gives the input system while it listens for typed characters: a per-frame call,
// its text and cursor, and the characters it takes. The text field owns it; the input system keeps a
// pointer while it is registered. Main thread.

#include "core/EngineString.h"

#include <cstdint>
#include <vector>

class InputTextListener {
public:
    // Once per frame while registered, the most recently added listener first.
    virtual void OnTextFrame() = 0;
    virtual ~InputTextListener() = default;

    WString text;
    std::int32_t cursorPosition = 0; // in `text`
    std::uint8_t registered = 0;
    std::vector<char16_t> allowedCharacters; // empty: any
};
