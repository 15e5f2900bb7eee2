#pragma once
// kxConsoleInput: the graphical console's command line, a text field with a history. A committed line is
// echoed to the log (secret values masked) and queued as a console command. Main thread only.

#include "ui/TextField.h"

#include <vector>

extern const RegistryName kxConsoleInputName;

class kxConsoleInput : public EngineObject<kxConsoleInput, kxTextField, kxConsoleInputName> {
public:
    kxConsoleInput();

    // Up and down (with repeat) walk the history, then the field's own input.
    void OnInput(kxGameMenuInput& payload) override;
    // The field's text only while it has the focus; else the payload stays as it came.
    void UpdateText(kxMenuText& payload) override;
    // Clears the field; a line that is not blank moves to the history's end, is echoed and queued.
    virtual void OnTextChanged(kxTextChanged& payload);

    std::vector<WString> history{WString()};
    std::int32_t historyIndex = 0;
};
