#include "ui/ConsoleInput.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/input/InputSystem.h"

#include <algorithm>

const RegistryName kxConsoleInputName("kxConsoleInput");

namespace {

constexpr std::uint32_t KEY_UP = 200;
constexpr std::uint32_t KEY_DOWN = 208;
constexpr float REPEAT_DELAY = 0.25f;
constexpr float REPEAT_INTERVAL = 0.05f;

} // namespace

kxConsoleInput::kxConsoleInput() {
    HandlerTable<kxConsoleInput>::Get().FillOnce([](HandlerTable<kxConsoleInput>& table) {
        using T = kxConsoleInput;
        table.Add(kxTextChangedName.id, &DispatchMenuMessage<T, kxTextChanged, &T::OnTextChanged>);
    });
}

void kxConsoleInput::OnInput(kxGameMenuInput& payload) {
    InputSystem* input = TheInputSystem;
    const auto last = static_cast<std::int32_t>(history.size()) - 1;
    std::int32_t step = 0;
    if (input != nullptr && input->KeyRepeat(KEY_UP, REPEAT_DELAY, REPEAT_INTERVAL)) {
        step = -1;
    } else if (input != nullptr && input->KeyRepeat(KEY_DOWN, REPEAT_DELAY, REPEAT_INTERVAL)) {
        step = 1;
    }
    if (step != 0 && last >= 0) {
        historyIndex = std::clamp(historyIndex + step, 0, last);
        text = history[static_cast<std::size_t>(historyIndex)];
        cursorPosition = static_cast<std::int32_t>(text.size());
    }
    kxTextField::OnInput(payload);
}

void kxConsoleInput::UpdateText(kxMenuText& payload) {
    if (focused != 0) {
        kxTextField::UpdateText(payload);
    }
}

void kxConsoleInput::OnTextChanged(kxTextChanged& payload) {
    text.clear();
    cursorPosition = 0;
    const WString line = TrimString(payload.Text);
    if (line.empty()) {
        return;
    }
    if (!history.empty()) {
        history.pop_back();
    }
    const auto same = std::find(history.begin(), history.end(), line);
    if (same != history.end()) {
        history.erase(same);
    }
    history.push_back(line);
    history.emplace_back();
    historyIndex = static_cast<std::int32_t>(history.size()) - 1;
    GetLogger()->Write(0, MaskSecretsInLine(line));
    Engine.AddPendingLine(line);
}
