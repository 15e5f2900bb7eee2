/*
 * Looks up a registered menu function by name and sends it a made-up click; the FUNCCLICK console
 * command trims its arguments and passes them on as that name.
 */
#include "ui/FuncClick.h"

#include "core/Logger.h"
#include "core/console/ConsoleCommand.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"

bool ClickMenuFunction(const WString& name) {
    MessageHandler* function = LookupMenuFunc(name);
    if (function == nullptr) {
        LogPrintf("FUNCCLICK: no menu function %s", name);
        return false;
    }
    kxMenuClicked click;
    // Without a main menu the click carries a null stack.
    click.Stack = MainMenu != nullptr ? &MainMenu->Stack : nullptr;
    function->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    return true;
}

ConsoleCommand& FuncClickCommand() {
    static FunctionCommand command(
        u"FUNCCLICK", [](const WString& arguments) { ClickMenuFunction(TrimString(arguments)); });
    return command;
}
