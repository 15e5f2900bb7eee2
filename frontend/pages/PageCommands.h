#pragma once
// The page-group console commands and the options group. The first menu instance registers, once:
// MENUREFRESH and PRINTMENUSTACK, the pause pages' two functions (when set), then the six group
// commands, whose loaders are hooks the page folders set (an empty loader does nothing and succeeds).
// LOADOPTIONS runs the options group's ordered steps once. Main thread only.

#include "core/EngineString.h"
#include "core/console/ConsoleCommand.h"
#include "core/objects/MessageHandler.h"

#include <cstdint>

using PageLoader = void (*)();

class PageGroupCommand : public ConsoleCommand {
public:
    PageGroupCommand(const WString& commandName, PageLoader pageLoader)
        : ConsoleCommand(commandName), loader(pageLoader) {}
    // Calls the loader; the arguments are ignored.
    void Execute(const WString& arguments) override;

    PageLoader loader;
};

// The group command of that name (LOADOPTIONS, LOADPROFILEFUNCTIONS, LOADHIGHSCOREFUNCTIONS,
// LOADRACINGFUNCTIONS, LOADRACINGHUDFUNCTIONS, LOADVOXFUNCTIONS), or null.
PageGroupCommand* FindPageGroupCommand(const WString& name);
// Sets the loader of a group command; false for an unknown name.
bool SetPageLoader(const WString& name, PageLoader loader);

// The pause pages' kxContinueFunc and kxExitFunc, registered by class when set before the first menu.
extern MessageHandler* ContinueFuncSlot;
extern MessageHandler* ExitFuncSlot;

// The first-use step of the menu system; later calls do nothing.
void RegisterPageCommands();

// The steps of the options group, 1 to 13, each a list of parts run in the order added.
using OptionsStepPart = void (*)();
constexpr std::int32_t OPTIONS_STEP_COUNT = 13;
// False (nothing added) for a step outside 1 to 13.
bool AddOptionsStepPart(std::int32_t step, OptionsStepPart part);
// LOADOPTIONS: every step in order, once; a second run logs and does nothing.
void LoadOptionsFunctions();
bool OptionsFunctionsLoaded();

// MENUREFRESH: the main menu's open dialogs reloaded from their files into a new main menu.
void RefreshMenus();
// PRINTMENUSTACK: the file of each open dialog, bottom first; "Unknown element %s" for other entries.
void PrintMenuStack();
// The menu file an item was loaded from (its path in the menu cache); empty when none.
WString MenuFileOf(const MessageHandler* item);
