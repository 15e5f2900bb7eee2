#pragma once
// kxConsoleInput: the graphical console's command line, a text field with a history. A committed line is
// echoed to the log (secret values masked) and queued as a console command. Main thread only.

#include "ui/TextField.h"

#include <vector>

extern const RegistryName kxConsoleInputName;

// The longest command line the field takes, as long as a script line (a longer one is cut, logged).
constexpr std::int32_t CONSOLE_LINE_CHARS = 1023;
// The width of the console's line in pixels: a wider line shows the part around the cursor.
constexpr float CONSOLE_LINE_WIDTH = 760.0f;

class kxConsoleInput : public EngineObject<kxConsoleInput, kxTextField, kxConsoleInputName> {
public:
    kxConsoleInput();

    // Up and down (with repeat) walk the history, then the field's own input.
    void OnInput(kxGameMenuInput& payload) override;
    // While the field has the focus, the part of the text that fits MaxSize pixels around the cursor
    // (the text itself is not shortened to the width); else the payload stays as it came.
    void UpdateText(kxMenuText& payload) override;
    // Clears the field; a line that is not blank moves to the history's end (as the log shows it, secret
    // values masked), is echoed and queued whole.
    virtual void OnTextChanged(kxTextChanged& payload);

    std::vector<WString> history{WString()};
    std::int32_t historyIndex = 0;

private:
    // Cuts the text to MaxChars, logging the first cut of a line.
    void CutToMaxChars();
    std::uint8_t cutLogged = 0;
};
