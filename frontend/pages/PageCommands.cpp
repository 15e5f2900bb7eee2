/*
 * Provides the console commands that load groups of page functions, and the two that reload or
 * print the open menus. RegisterPageCommands hands the commands to the engine; a group command
 * then calls its loader, which SetPageLoader can replace until or after that point. The options
 * group is a table of numbered steps, built at first use with its own parts and extended through
 * AddOptionsStepPart, and LoadOptionsFunctions walks it once. The menu commands rely on the menu
 * cache to find the file behind an entry of the main menu's stack.
 */
#include "frontend/pages/PageCommands.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/input/KeyControl.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "frontend/pages/options/InputOptions.h"
#include "frontend/pages/options/KeyControlFunc.h"
#include "ui/Dialog.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

// Both slots are read once, in RegisterPageCommands; a function set later is not registered by it.
MessageHandler* ContinueFuncSlot = nullptr;
MessageHandler* ExitFuncSlot = nullptr;

namespace {

bool optionsLoaded = false;

std::array<std::vector<OptionsStepPart>, OPTIONS_STEP_COUNT>& OptionsSteps();

PageGroupCommand& GroupCommand(std::size_t index) {
    // Static, because the engine is given the addresses of these commands and FindPageGroupCommand
    // returns them to callers who change the loader.
    static PageGroupCommand commands[] = {
        {u"LOADOPTIONS", LoadOptionsFunctions}, {u"LOADPROFILEFUNCTIONS", nullptr},
        {u"LOADHIGHSCOREFUNCTIONS", nullptr},   {u"LOADRACINGFUNCTIONS", nullptr},
        {u"LOADRACINGHUDFUNCTIONS", nullptr},   {u"LOADVOXFUNCTIONS", nullptr},
    };
    return commands[index];
}
// Must equal the number of entries in GroupCommand's table, since the loops index it without
// another check.
constexpr std::size_t GROUP_COMMAND_COUNT = 6;

FunctionCommand& MenuRefreshCommand() {
    static FunctionCommand command(u"MENUREFRESH", [](const WString&) { RefreshMenus(); });
    return command;
}

FunctionCommand& PrintMenuStackCommand() {
    static FunctionCommand command(u"PRINTMENUSTACK", [](const WString&) { PrintMenuStack(); });
    return command;
}

// Step 3: two plain options whose items name their variables.
void RegisterPlainOptions() {
    // Static, because the menu registry receives their addresses and they must outlive this call.
    static kxConfigFunc aspectRatio;
    static kxConfigFunc localShadowQuality;
    RegisterMenuFuncAs(&aspectRatio, u"kxAspectRatio");
    RegisterMenuFuncAs(&localShadowQuality, u"kxLocalShadowQuality");
}

// Step 8's change tracker.
void RegisterConfigChanged() {
    RegisterMenuFunc(&ConfigChanged());
}

// Step 10's input options.
void RegisterInputOptions() {
    RegisterMenuFunc(&InputTypeFunc());
    RegisterMenuFunc(&FFLevelFunc());
    RegisterMenuFunc(&DefaultInputFunc());
}

// Step 11: each key control by its name, with its binding names; the menu and character keys exempt.
void RegisterKeyControls() {
    const auto& table = KeyControlTable();
    const auto& functions = KeyControlFunctions();
    // The two tables run in parallel: functions[i] serves the control in table[i], so both need
    // the same order and at least the same length.
    for (std::size_t i = 0; i < table.size(); ++i) {
        RegisterMenuFuncAs(functions[i].get(), table[i].name);
        table[i].control->SetBindingNames(table[i].name);
        // The exempt flag is set for the whole group when the loop reaches this one key, so the
        // flag depends on MenuKeys[11] being in the table. CharacterKeys[3] does the same for its
        // group below.
        if (table[i].control == &MenuKeys[11]) {
            for (KeyControl& key : MenuKeys) {
                key.exempt = 1;
            }
        }
        if (table[i].control == &CharacterKeys[3]) {
            for (KeyControl& key : CharacterKeys) {
                key.exempt = 1;
            }
        }
    }
}

// Step 12's device list, after the key controls have their names.
void RegisterInputDevice() {
    ConsoleVariables.AddListener(u"InputDevice", &InputDeviceFunc());
    RegisterMenuFunc(&InputDeviceFunc());
}

std::array<std::vector<OptionsStepPart>, OPTIONS_STEP_COUNT>& OptionsSteps() {
    static std::array<std::vector<OptionsStepPart>, OPTIONS_STEP_COUNT> steps = [] {
        std::array<std::vector<OptionsStepPart>, OPTIONS_STEP_COUNT> made;
        // Steps are numbered from 1 and the array from 0, hence the subtraction. These parts are
        // in place before AddOptionsStepPart can append, so they run first within their step.
        made[3 - 1].push_back(RegisterPlainOptions);
        made[8 - 1].push_back(RegisterConfigChanged);
        made[10 - 1].push_back(RegisterInputOptions);
        made[11 - 1].push_back(RegisterKeyControls);
        made[12 - 1].push_back(RegisterInputDevice);
        return made;
    }();
    return steps;
}

bool IsDialog(const MessageHandler* entry) {
    return entry != nullptr && entry->IsA(kxDialogName.id);
}

// "Menu\Name.kxMenu" as CREATEMENU takes it: without the extension.
WString WithoutMenuExtension(const WString& path) {
    const WString extension = u".kxMenu";
    // The path must be longer than the extension, so a bare ".kxMenu" is returned unchanged.
    // "Menu\Main.kxMenu" has 16 characters and keeps the first 9, "Menu\Main".
    if (path.size() > extension.size() &&
        EqualsNoCase(path.substr(path.size() - extension.size()), extension)) {
        return path.substr(0, path.size() - extension.size());
    }
    return path;
}

} // namespace

void PageGroupCommand::Execute(const WString&) {
    if (loader != nullptr) {
        loader();
    }
}

PageGroupCommand* FindPageGroupCommand(const WString& name) {
    for (std::size_t i = 0; i < GROUP_COMMAND_COUNT; ++i) {
        if (EqualsNoCase(GroupCommand(i).name, name)) {
            return &GroupCommand(i);
        }
    }
    return nullptr;
}

bool SetPageLoader(const WString& name, PageLoader loader) {
    PageGroupCommand* command = FindPageGroupCommand(name);
    if (command == nullptr) {
        return false;
    }
    // The former loader is replaced, not chained, and null turns the command into one that does
    // nothing.
    command->loader = loader;
    return true;
}

void RegisterPageCommands() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // The menu system's link functions are registered by its own first-use step, just before this one.
    Engine.AddCommand(&MenuRefreshCommand());
    Engine.AddCommand(&PrintMenuStackCommand());
    if (ContinueFuncSlot != nullptr) {
        RegisterMenuFunc(ContinueFuncSlot);
    }
    if (ExitFuncSlot != nullptr) {
        RegisterMenuFunc(ExitFuncSlot);
    }
    for (std::size_t i = 0; i < GROUP_COMMAND_COUNT; ++i) {
        Engine.AddCommand(&GroupCommand(i));
    }
}

// Call this before LOADOPTIONS runs: a later part is stored and true is returned, but the steps
// are not walked again.
bool AddOptionsStepPart(std::int32_t step, OptionsStepPart part) {
    if (step < 1 || step > OPTIONS_STEP_COUNT || part == nullptr) {
        return false;
    }
    OptionsSteps()[static_cast<std::size_t>(step - 1)].push_back(part);
    return true;
}

void LoadOptionsFunctions() {
    if (optionsLoaded) {
        // A second run would add every listener again.
        LogPrintf("LOADOPTIONS: the options functions are loaded already");
        return;
    }
    // Set before the parts run, so a part that triggers LOADOPTIONS again gets the message instead
    // of a nested run.
    optionsLoaded = true;
    for (const auto& step : OptionsSteps()) {
        for (OptionsStepPart part : step) {
            part();
        }
    }
}

bool OptionsFunctionsLoaded() {
    return optionsLoaded;
}

WString MenuFileOf(const MessageHandler* item) {
    // Compares pointers against the items of each cached file, so the answer holds only while the
    // item is in the cache.
    for (const auto& [path, items] : MenuCache()) {
        if (std::find(items.begin(), items.end(), item) != items.end()) {
            return path;
        }
    }
    return WString();
}

void RefreshMenus() {
    if (MainMenu == nullptr) {
        LogPrintf("MENUREFRESH: there is no menu");
        return;
    }
    // The file names are collected first, because MenuFileOf looks them up in the cache that is
    // cleared below. Entries that are no dialogs, or have no file, are left out of the new menu.
    std::vector<WString> names;
    for (MessageHandler* entry : MainMenu->Stack) {
        if (IsDialog(entry)) {
            const WString file = MenuFileOf(entry);
            if (!file.empty()) {
                names.push_back(file);
            }
        }
    }
    if (names.empty()) {
        return;
    }
    ClearMenuCache();
    // This pass sorts out files that fail to load. If none is left, the function returns before a
    // new main menu is created.
    std::vector<WString> loaded;
    for (const WString& name : names) {
        if (LoadMenu(name, true, VarTree()) == nullptr) {
            LogPrintf("MENUREFRESH: %s no longer loads", name);
            continue;
        }
        loaded.push_back(name);
    }
    if (loaded.empty()) {
        return;
    }
    GameMenu* menu = CreateMainMenu(WithoutMenuExtension(loaded.front()));
    menu->Visible = 1;
    // Starts at 1 because the first file became the new main menu; the others follow in their old
    // stack order.
    for (std::size_t i = 1; i < loaded.size(); ++i) {
        if (kxGameMenuItem* root = LoadMenu(loaded[i], true, VarTree())) {
            menu->Stack.push_back(root);
            root->Activate(&menu->Stack);
        }
    }
}

void PrintMenuStack() {
    if (MainMenu == nullptr) {
        LogPrintf("PRINTMENUSTACK: there is no menu");
        return;
    }
    for (MessageHandler* entry : MainMenu->Stack) {
        const WString file = IsDialog(entry) ? MenuFileOf(entry) : WString();
        if (!file.empty()) {
            LogPrintf("%s", file);
        } else {
            LogPrintf("Unknown element %s", entry->GetClassName());
        }
    }
}
