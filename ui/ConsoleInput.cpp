/*
 * Edits one command line with recall. An input pass may load a line from the history and cuts the
 * text to length before the base field handles the payload; a committed line is stored, logged and
 * queued, and drawing gets only a window of the text around the cursor. The history ends in an
 * empty slot that stands for a new line, and each commit points historyIndex back at it.
 */
#include "ui/ConsoleInput.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/input/InputSystem.h"
#include "render/Font.h"

#include <algorithm>
#include <cmath>

const RegistryName kxConsoleInputName("kxConsoleInput");

namespace {

constexpr std::uint32_t KEY_UP = 200;
constexpr std::uint32_t KEY_DOWN = 208;
constexpr float CONSOLE_INPUT_REPEAT_DELAY = 0.25f;
constexpr float CONSOLE_INPUT_REPEAT_INTERVAL = 0.05f;

} // namespace

kxConsoleInput::kxConsoleInput() {
    MaxChars = CONSOLE_LINE_CHARS;
    MaxSize = CONSOLE_LINE_WIDTH;
    HandlerTable<kxConsoleInput>::Get().FillOnce([](HandlerTable<kxConsoleInput>& table) {
        using T = kxConsoleInput;
        table.Add(kxTextChangedName.id, &DispatchMenuMessage<T, kxTextChanged, &T::OnTextChanged>);
    });
}

void kxConsoleInput::OnInput(kxGameMenuInput& payload) {
    InputSystem* input = TheInputSystem;
    const auto last = static_cast<std::int32_t>(history.size()) - 1;
    std::int32_t step = 0;
    if (input != nullptr &&
        input->KeyRepeat(KEY_UP, CONSOLE_INPUT_REPEAT_DELAY, CONSOLE_INPUT_REPEAT_INTERVAL)) {
        step = -1;
    } else if (input != nullptr &&
               input->KeyRepeat(KEY_DOWN, CONSOLE_INPUT_REPEAT_DELAY, CONSOLE_INPUT_REPEAT_INTERVAL)) {
        step = 1;
    }
    // With the history {"a", "b", ""} and index 2, up gives 1 and "b", and down then returns to 2
    // and the empty line. The clamp stops at both ends instead of wrapping round.
    if (step != 0 && last >= 0) {
        historyIndex = std::clamp(historyIndex + step, 0, last);
        text = history[static_cast<std::size_t>(historyIndex)];
        cursorPosition = static_cast<std::int32_t>(text.size());
    }
    CutToMaxChars();
    kxTextField::OnInput(payload);
}

void kxConsoleInput::CutToMaxChars() {
    // A negative MaxChars counts as 0, since the cast would otherwise turn it into a huge limit.
    const auto limit = static_cast<std::size_t>(std::max(MaxChars, 0));
    if (text.size() <= limit) {
        return;
    }
    text.resize(limit);
    if (cutLogged == 0) {
        cutLogged = 1;
        LogPrintf("Console line cut at %d characters", MaxChars);
    }
}

void kxConsoleInput::UpdateText(kxMenuText& payload) {
    if (focused == 0) {
        return;
    }
    CutToMaxChars();
    // The insert below needs a position from 0 to the text's length, and the cut may have left the
    // cursor past the end.
    cursorPosition = std::clamp(cursorPosition, 0, static_cast<std::int32_t>(text.size()));
    WString shown = text;
    auto cursor = static_cast<std::size_t>(cursorPosition);
    if (payload.Drawing != 0) {
        shown.insert(shown.begin() + cursorPosition, std::sin(blinkTimer) > 0.0f ? u'_' : u' ');
        ++cursor; // the text after the mark
    }
    if (payload.Font != nullptr && payload.Font->GetTextWidth(shown) > MaxSize) {
        // The first character that lets the text up to the cursor fit; then the end is cut to fit.
        std::size_t low = 0;
        // Without the mark, ten characters of 10 pixels, MaxSize 50 and the cursor at 8 give low =
        // 3: characters 3 to 7 reach the cursor in 50 pixels, and the two after it are popped.
        std::size_t high = cursor;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (payload.Font->GetTextWidth(shown.substr(middle, cursor - middle)) > MaxSize) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        shown.erase(0, low);
        while (shown.size() > cursor - low && payload.Font->GetTextWidth(shown) > MaxSize) {
            shown.pop_back();
        }
    }
    payload.Text = shown;
}

void kxConsoleInput::OnTextChanged(kxTextChanged& payload) {
    text.clear();
    cursorPosition = 0;
    cutLogged = 0;
    const WString line = TrimString(payload.Text);
    if (line.empty()) {
        return;
    }
    // The history keeps the line as the log shows it: a secret's value typed once is not shown again.
    const WString kept = MaskSecretsInLine(line);
    // Takes off the empty slot before the search and puts it back after the line: {"a", "b", ""}
    // with "a" committed becomes {"b", "a", ""} and index 2.
    if (!history.empty()) {
        history.pop_back();
    }
    const auto same = std::find(history.begin(), history.end(), kept);
    if (same != history.end()) {
        history.erase(same);
    }
    history.push_back(kept);
    history.emplace_back();
    historyIndex = static_cast<std::int32_t>(history.size()) - 1;
    GetLogger()->Write(0, line);
    Engine.AddPendingLine(line);
}
