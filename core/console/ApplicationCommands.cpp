/*
 * Defines console commands that set up and steer the application, as static FunctionCommand
 * objects that RegisterApplicationCommands adds to the engine. Handlers parse their one argument
 * string themselves and write to Application, ConsoleVariables, the command queue or a service.
 * MAP builds CommandAlias objects, which run other commands through the engine and can therefore
 * reach UNMAP or themselves; the lists of running and retired aliases keep such an object alive
 * until the outermost alias has finished. APPNAME must come before DETECTINSTANCE, since the title
 * names the folder that gets the instance lock.
 */
#include "core/console/ApplicationCommands.h"

#include "core/Application.h"
#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/Service.h"
#include "core/VarTree.h"
#include "core/console/CommandQueue.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/input/KeyBindings.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

#include <algorithm>
#include <cstdlib>

ApplicationSettings Application;

std::vector<CommandAlias*> CommandAliases;

namespace {

constexpr float MIN_WAIT_SECONDS = 0.001f;
// FILE scripts that include each other stop here.
constexpr int MAX_FILE_DEPTH = 32;

// Aliases whose Execute is running, innermost last, and aliases unmapped meanwhile, deleted once no
// alias runs.
std::vector<CommandAlias*> runningAliases;
// An alias is here only if it was running when it was unmapped; it has already left CommandAliases
// and the command map, so this list is its last owner.
std::vector<CommandAlias*> retiredAliases;

// The single-instance lock file, open until the process ends.
win32::HANDLE instanceLockFile = nullptr;

bool IsRunning(const CommandAlias* alias) {
    return std::find(runningAliases.begin(), runningAliases.end(), alias) != runningAliases.end();
}

// Takes the alias out of the engine's command map (only where the map holds this alias, not a command
// of the same name that was there before it) and deletes it.
void DestroyAlias(CommandAlias* alias) {
    auto it = Engine.commands.find(alias->name);
    if (it != Engine.commands.end() && it->second == alias) {
        Engine.RemoveCommand(alias);
    }
    // An alias inside Execute is still on the call stack, so deleting it now would leave that call
    // with a dead object.
    if (IsRunning(alias)) {
        retiredAliases.push_back(alias);
    } else {
        delete alias;
    }
}

// "name piece piece ...": at least one piece; two blanks in a row give an empty one.
void MapAlias(const WString& arguments) {
    const std::size_t firstBlank = arguments.find(u' ');
    const WString aliasName = arguments.substr(0, firstBlank);
    std::vector<WString> names;
    // For "A" alone, start is the length of the string, where substr is still valid and gives one
    // empty name.
    std::size_t start = firstBlank == WString::npos ? arguments.size() : firstBlank + 1;
    for (;;) {
        const std::size_t blank = arguments.find(u' ', start);
        if (blank == WString::npos) {
            names.push_back(arguments.substr(start));
            break;
        }
        names.push_back(arguments.substr(start, blank - start));
        start = blank + 1;
    }
    auto* alias = new CommandAlias(aliasName, std::move(names));
    Engine.AddCommand(alias);
    CommandAliases.push_back(alias);
}

void UnmapAliases(const WString& arguments) {
    if (EqualsNoCase(arguments, u"ALL")) {
        while (!CommandAliases.empty()) {
            CommandAlias* alias = CommandAliases.back();
            CommandAliases.pop_back();
            DestroyAlias(alias);
        }
        return;
    }
    // Matches are collected first and destroyed once the list no longer holds them; several
    // aliases may share a name, and all of them go.
    std::vector<CommandAlias*> removed;
    std::erase_if(CommandAliases, [&](CommandAlias* alias) {
        if (!EqualsNoCase(alias->name, arguments)) {
            return false;
        }
        removed.push_back(alias);
        return true;
    });
    for (CommandAlias* alias : removed) {
        DestroyAlias(alias);
    }
}

void SetWarningLevel(const WString& arguments) {
    // Only the first character counts: "1" and "15" both give level 1, while an empty or other
    // argument gives 3.
    int level = 3;
    if (!arguments.empty() && arguments[0] >= u'0' && arguments[0] <= u'2') {
        level = arguments[0] - u'0';
    }
    Application.startupLogLevel = level;
    GetLogger()->SetLevel(level);
}

// "width x height"; without a lower-case 'x' the height stays as it was.
void SetWindowed(const WString& arguments) {
    Application.windowed = true;
    // "800x600" gives the width 800 read from index 0 and, with the x at index 3, the height 600
    // read from index 4.
    Application.windowWidth = ToInt(arguments, 0);
    const std::size_t x = arguments.find(u'x');
    if (x != WString::npos) {
        Application.windowHeight = ToInt(arguments, static_cast<int>(x + 1));
    }
}

void SetWait(const WString& arguments) {
    if (TheCommandQueue == nullptr) {
        return;
    }
    const float seconds = ToFloat(arguments);
    TheCommandQueue->SetWait(seconds >= MIN_WAIT_SECONDS ? seconds : MIN_WAIT_SECONDS); // NaN included
}

void SetVariable(const WString& arguments) {
    // Split at the first blank only, so "Title My Game" stores "My Game" under Title.
    const std::size_t blank = arguments.find(u' ');
    if (blank == WString::npos) {
        ConsoleVariables.Set(arguments, WString(), false);
    } else {
        ConsoleVariables.Set(arguments.substr(0, blank), arguments.substr(blank + 1), false);
    }
}

void RunFile(const WString& arguments) {
    // Shared by nested calls, since a FILE line in a script comes back here before the outer call
    // has returned. Depths 0 to 31 run; a 33rd nested script is refused.
    static int depth = 0;
    if (depth >= MAX_FILE_DEPTH) {
        LogError("FILE ^1%s^7 refused: scripts nest more than %d deep", arguments, MAX_FILE_DEPTH);
        return;
    }
    ++depth;
    ExecuteCommandFile(arguments, true);
    --depth;
}

void PushModule(const WString& arguments) {
    const std::size_t blank = arguments.find(u' ');
    const WString factoryName = arguments.substr(0, blank);
    const WString moduleArguments = blank == WString::npos ? WString() : arguments.substr(blank + 1);
    MLPFactory* factory = FindMLPFactory(factoryName);
    if (factory == nullptr) {
        LogPrintf("PushMLP ^1%s^7 failed", arguments);
        return;
    }
    MLP* module = factory->Create(moduleArguments);
    if (module == nullptr) {
        // No module will release the queue when it is done: release it as a failed one would.
        LogPrintf("PushMLP ^1%s^7 failed", arguments);
        if (TheCommandQueue != nullptr) {
            TheCommandQueue->Release();
        }
        return;
    }
    Engine.PushMLP(module, true);
    // With releasesQueue set, the queue is released right after the push rather than when the
    // module is done.
    if (factory->releasesQueue && TheCommandQueue != nullptr) {
        TheCommandQueue->Release();
    }
}

void DetectInstance() {
    std::u16string documents;
    // Without a personal folder, WritePath keeps the value it already had, if any, and is read
    // back below.
    if (win32::GetPersonalFolder(documents) != 0) {
        const WString folder = documents + u"\\" + Application.applicationTitle + u"\\";
        ConsoleVariables.Set(u"WritePath", folder, false);
        FileProviders.insert(FileProviders.begin(), new FolderProvider(folder));
    }
    const WString writePath = GetVarString(ConsoleVariables.Get(u"WritePath"), WString());
    // The result is ignored, as the call also fails when the folder exists already; a folder that
    // could not be made shows up as a failed lock below.
    win32::CreateDirectoryW(writePath.c_str(), nullptr);
    if (!CreateInstanceLock(writePath)) {
        std::exit(-1);
    }
}

void NotBuilt(const char* commandName, const char* subsystem) {
    // %S takes the narrow strings here, whereas %s is given a WString elsewhere in this file.
    LogPrintf("%S: the %S is not built", commandName, subsystem);
}

// These command objects have static storage, so the pointers given to the engine stay valid while
// the program runs.
FunctionCommand blockCommand(u"BLOCK", [](const WString&) {
    if (TheCommandQueue != nullptr) {
        TheCommandQueue->Block();
    }
});
FunctionCommand waitCommand(u"WAIT", SetWait);
FunctionCommand mapCommand(u"MAP", MapAlias);
FunctionCommand unmapCommand(u"UNMAP", UnmapAliases);
FunctionCommand appNameCommand(u"APPNAME",
                               [](const WString& arguments) { Application.applicationTitle = arguments; });
FunctionCommand warningLevelCommand(u"WARNINGLEVEL", SetWarningLevel);
FunctionCommand windowedCommand(u"WINDOWED", SetWindowed);
FunctionCommand debugCommand(u"DEBUG",
                             [](const WString& arguments) { Application.debugMode = ToInt(arguments) != 0; });
FunctionCommand editorCommand(u"EDITOR", [](const WString& arguments) {
    Application.editorMode = ToInt(arguments) != 0;
});
FunctionCommand forcePsmCommand(u"FORCE_PSM", [](const WString& arguments) {
    Application.pixelShaderCap = ToInt(arguments);
});
FunctionCommand forceVsmCommand(u"FORCE_VSM", [](const WString& arguments) {
    Application.vertexShaderCap = ToInt(arguments);
});
FunctionCommand languageCommand(u"LANGUAGE",
                                [](const WString& arguments) { Engine.LoadLanguage(arguments); });
FunctionCommand initEngineCommand(u"INITENGINE", [](const WString& arguments) {
    Application.initEngine = ToInt(arguments) != 0;
});
// The service is looked up at each call, so the command can be registered before the service
// exists.
FunctionCommand createMenuCommand(u"CREATEMENU", [](const WString& arguments) {
    if (MenuService* menus = GetMenuService()) {
        menus->CreateMenu(arguments);
    } else {
        NotBuilt("CREATEMENU", "menu system");
    }
});
FunctionCommand createHudCommand(u"CREATEHUD", [](const WString& arguments) {
    if (HudService* hud = GetHudService()) {
        hud->PushHud(arguments);
    } else {
        NotBuilt("CREATEHUD", "game");
    }
});
FunctionCommand menuEnabledCommand(u"MENUENABLED", [](const WString& arguments) {
    if (MenuService* menus = GetMenuService()) {
        menus->SetMenuEnabled(ToInt(arguments) != 0);
    } else {
        NotBuilt("MENUENABLED", "menu system");
    }
});
FunctionCommand setCommand(u"SET", [](const WString&) {});
FunctionCommand pushMlpCommand(u"PUSHMLP", PushModule);
FunctionCommand varCommand(u"VAR", SetVariable);
FunctionCommand fileCommand(u"FILE", RunFile);
FunctionCommand uninstallServiceCommand(u"UNINSTALLSERVICE", [](const WString&) { UninstallService(); });
FunctionCommand detectFirstRunCommand(u"DETECTFIRSTRUN", [](const WString& arguments) {
    if (FirstRunService* firstRun = GetFirstRunService()) {
        firstRun->DetectFirstRun(arguments);
    } else {
        NotBuilt("DETECTFIRSTRUN", "first-run detection");
    }
});
FunctionCommand detectInstanceCommand(u"DETECTINSTANCE", [](const WString&) { DetectInstance(); });
FunctionCommand installServiceCommand(u"INSTALLSERVICE", [](const WString&) { InstallService(); });

} // namespace

// Puts itself on runningAliases for the duration, which is how a nested call recognises a cycle
// and how DestroyAlias knows to wait. Say alias A runs B, and B unmaps A: A is retired, B finishes
// with A still on the stack, and A is deleted when its own call empties the stack.
void CommandAlias::Execute(const WString& arguments) {
    if (IsRunning(this)) {
        LogError("Alias ^1%s^7 reached again while it runs: skipped", name);
        return;
    }
    runningAliases.push_back(this);
    // Copies: a command of the alias may unmap it.
    const std::vector<WString> names = commandNames;
    const WString aliasArguments = arguments;
    for (const WString& commandName : names) {
        Engine.ExecuteCommand(commandName, aliasArguments);
    }
    runningAliases.pop_back();
    // This object may be among those deleted, so no member may be touched from here on.
    if (runningAliases.empty()) {
        for (CommandAlias* alias : retiredAliases) {
            delete alias;
        }
        retiredAliases.clear();
    }
}

bool CreateInstanceLock(const WString& writePath) {
    const WString path = writePath + u"_tmp";
    // Share mode 0 makes another open fail while this handle is open, even a second call in the
    // same process. CREATE_ALWAYS takes over a file left by an earlier run, so the open handle is
    // the lock, not the file's existence. The hidden attribute must be given each time, since
    // Windows refuses to overwrite a hidden file without it.
    win32::HANDLE file = win32::CreateFileW(path.c_str(), win32::GENERIC_WRITE, 0, nullptr,
                                            win32::CREATE_ALWAYS, win32::FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == win32::INVALID_HANDLE_VALUE) {
        return false;
    }
    instanceLockFile = file;
    return true;
}

void RegisterApplicationCommands() {
    static bool registered = false;
    // A repeated call returns here, so the same objects are not added twice.
    if (registered) {
        return;
    }
    registered = true;
    ConsoleCommand* const commands[] = {
        &blockCommand,
        &waitCommand,
        &mapCommand,
        &unmapCommand,
        &GetBindCommand(),
        &GetUnbindCommand(),
        &appNameCommand,
        &warningLevelCommand,
        &windowedCommand,
        &debugCommand,
        &editorCommand,
        &forcePsmCommand,
        &forceVsmCommand,
        &languageCommand,
        &initEngineCommand,
        &createMenuCommand,
        &createHudCommand,
        &menuEnabledCommand,
        &setCommand,
        &pushMlpCommand,
        &varCommand,
        &fileCommand,
        &uninstallServiceCommand,
        &detectFirstRunCommand,
        &detectInstanceCommand,
        &installServiceCommand,
    };
    for (ConsoleCommand* command : commands) {
        Engine.AddCommand(command);
    }
}
