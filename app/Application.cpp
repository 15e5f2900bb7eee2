/*
 * Takes the process from its command-line tokens to its exit. Tokens holding '=' become console
 * variables, recognised options change the start script, the file mirroring, the current folder or
 * the service run, and RunApplication does the rest. There the order matters: the start script
 * runs in two parts around the creation of the devices, and the subsystems register before its
 * second part. The main loop then alternates engine frames with steps of the command queue until
 * the engine stops, and the clean-up follows.
 */
#include "app/Application.h"

#include "cars/CarsSubsystem.h"
#include "characters/CharactersSubsystem.h"
#include "core/Application.h"
#include "core/ConsoleWindow.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/Service.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/audio/DS8Audio.h"
#include "core/console/CommandQueue.h"
#include "core/console/GameCommands.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/files/ZipArchiveProvider.h"
#include "core/game/GameServices.h"
#include "core/input/DirectInputSystem.h"
#include "editor/MissionEditor.h"
#include "frontend/career/CareerSubsystem.h"
#include "frontend/pages/PagesSubsystem.h"
#include "game/GameSubsystem.h"
#include "lighting/LightingSubsystem.h"
#include "net/NetSubsystem.h"
#include "net/server/ServerMLP.h"
#include "online/OnlineSubsystem.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "render/RenderSubsystem.h"
#include "render/VideoMode.h"
#include "render/d3d9/D3D9Video.h"
#include "render/modules/CubeMapper.h"
#include "render/modules/Movie.h"
#include "script/ScriptSubsystem.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/UiSubsystem.h"
#include "vehicles/VehiclesSubsystem.h"
#include "world/WorldSubsystem.h"

#include <cstdlib>

namespace {

// Linux paths are longer than the platform's 260 characters; a path cut at the buffer's end counts as
// a failure.
constexpr win32::DWORD MODULE_PATH_CHARS = 4096;

// The providers live until the process ends.
FolderProvider* plainFolderProvider = nullptr;
// MountFileProviders leaves this null when it finds no archive; the folder provider is then the
// one it mounts.
ZipArchiveProvider* archiveProvider = nullptr;

// The folder of the program file becomes the current folder; nothing changes when the path cannot be
// fetched.
void ForceProgramFolder() {
    std::vector<char16_t> buffer(MODULE_PATH_CHARS);
    win32::DWORD length = win32::GetModuleFileNameW(nullptr, buffer.data(), MODULE_PATH_CHARS);
    // Zero is the call's failure, and a path that does not fit reports the full buffer size, so
    // 4096 is rejected and 4095 is the longest length accepted.
    if (length == 0 || length >= MODULE_PATH_CHARS) {
        return;
    }
    WString path(buffer.data(), length);
    // Both kinds of slash end the folder part: "/opt/game/kx" gives "/opt/game". A path without
    // either leaves the current folder alone.
    std::size_t separator = path.find_last_of(u"\\/");
    if (separator == WString::npos) {
        return;
    }
    win32::SetCurrentDirectoryW(path.substr(0, separator).c_str());
}

// A console variable as a decimal integer when it is set, else the default.
int ReadIntVariable(const WString& name, int defaultValue) {
    // The isSet flag decides, not the text: with RESX=800 set the result is 800, and without any
    // RESX it is the caller's default.
    const VarEntry& entry = ConsoleVariables.Get(name);
    return entry.isSet ? ToInt(entry.value) : defaultValue;
}

void MountFileProviders() {
    plainFolderProvider = new FolderProvider(WString());
    FileProviders.push_back(plainFolderProvider);
    std::vector<WString> archiveNames;
    FindFiles(archiveNames, u"Data*.KXP", false, true);
    // The pattern "Data*.KXP" cannot match this name, so the file is looked up on its own and
    // appended after the data archives.
    if (CanOpenPlainFile(u"Config.KXP")) {
        archiveNames.push_back(u"Config.KXP");
    }
    // A later archive of the list overrides an earlier one, so "Config.KXP" overrides the data.
    if (!archiveNames.empty()) {
        archiveProvider = new ZipArchiveProvider(archiveNames);
        FileProviders.push_back(archiveProvider);
    }
}

// A desktop shows the window form of the console window; without one the terminal is the console.
bool HasDesktop() {
    // A variable that is set but empty counts as no display. Either of the two is enough, so
    // DISPLAY=:0 alone selects the window form.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

void StartConsoleWindow() {
    const ConsoleForm form = HasDesktop() ? ConsoleForm::WINDOW : ConsoleForm::TERMINAL;
    auto* consoleWindow = new kxMFCConsole(form);
    // The sink is attached before the thread starts, so lines logged in between already reach the
    // console.
    GetLogger()->AddSink(consoleWindow);
    // The constructor publishes the object as TheMFCApp, so nothing is passed to StartMFCThread.
    // Both fields have to be filled in before that call, because InitInstance makes no main window
    // while windowStarter is null.
    auto* app = new kxMFCApp();
    app->windowStarter = consoleWindow;
    app->windowForm = form == ConsoleForm::WINDOW;
    StartMFCThread();
}

void StartPostExitCommand(const WString& command) {
    win32::PROCESS_INFORMATION information{};
    if (!win32::CreateProcessW(command.c_str(), command.c_str(), nullptr, nullptr, win32::FALSE, 0, nullptr,
                               nullptr, nullptr, &information)) {
        // A failed start is only logged; RunApplication still returns 0.
        LogError("The post-exit command %s could not be started (error %u)", command, win32::GetLastError());
    }
}

} // namespace

std::vector<WString> SplitCommandLineTokens(const WString& commandLine) {
    std::vector<WString> tokens;
    std::size_t start = 0;
    // Each pass cuts off the text up to the next blank. The rest after the last blank is pushed
    // even when it is empty, so the result holds at least one token: "a  b" gives "a", "" and "b",
    // and an empty line gives one empty token.
    for (;;) {
        std::size_t blank = commandLine.find(u' ', start);
        if (blank == WString::npos) {
            tokens.push_back(commandLine.substr(start));
            return tokens;
        }
        tokens.push_back(commandLine.substr(start, blank - start));
        start = blank + 1;
    }
}

void SetCommandLineVariables(const std::vector<WString>& tokens) {
    for (const WString& token : tokens) {
        std::size_t equals = token.find(u'=');
        // Options such as "ForcePath=1" pass this test too and become variables besides being
        // options. "RESX=800" takes effect this way alone, when RunApplication reads the variable.
        if (equals != WString::npos) {
            ConsoleVariables.SetChecked(token.substr(0, equals), token.substr(equals + 1), false);
        }
    }
}

bool ProcessStartupOptions(const std::vector<WString>& tokens) {
    static const WString SERVICE_PREFIX = u"Service=";
    for (const WString& token : tokens) {
        // The ending is tested before the prefixes, so "OutputFiles=1.cfg" names a script and
        // leaves the mirroring off. With several script names the last one wins.
        if (EndsWithNoCase(token, u".CFG")) {
            Application.startScriptName = token;
        } else if (StartsWithNoCase(token, u"OutputFiles=1")) {
            // The test is a prefix match, so "OutputFiles=1x" switches the mirroring on as well,
            // while "OutputFiles=0" leaves the flag as it was.
            OutputFiles = true;
        } else if (StartsWithNoCase(token, u"ForcePath=1")) {
            ForceProgramFolder();
        } else if (StartsWithNoCase(token, SERVICE_PREFIX)) {
            // When the service manager started the process, the whole run happens inside this
            // call. An option meant for that run, such as a script name, therefore has to stand
            // before the Service token.
            RunAsService(token.substr(SERVICE_PREFIX.size()), RunApplication);
        }
    }
    return true;
}

win32::RECT StartupWindowRect(bool windowed, std::int32_t width, std::int32_t height,
                              const win32::RECT& desktop) {
    // The desktop is not read in this case, so the caller may pass an empty rectangle.
    if (!windowed) {
        return {0, 0, width, height};
    }
    // Only the desktop's right and bottom count, which takes its origin as (0, 0). A window wider
    // than the desktop starts left of it: 1280 on 1024 gives -256 / 2 = -128.
    const std::int32_t left = (desktop.right - width) / 2;
    const std::int32_t top = (desktop.bottom - height) / 2;
    return {left, top, left + width, top + height};
}

int RunApplication() {
    // Every built folder above core, in folder order.
    RegisterRenderSubsystem();
    RegisterUiSubsystem();
    RegisterTriggersSubsystem();
    RegisterPagesSubsystem();
    RegisterCareerSubsystem();
    RegisterScriptSubsystem();
    MountFileProviders();
    Engine.Setup(Application.startupLogLevel);
    TheCommandQueue = new CommandQueue();

    // The start script runs up to its first BLOCK before any device exists.
    ExecuteCommandFile(Application.startScriptName, false);
    RunQueuedCommands();

    // Read after the script's first part, so values set there count as well as those from the
    // command line.
    Application.windowWidth = ReadIntVariable(u"RESX", 1024);
    Application.windowHeight = ReadIntVariable(u"RESY", 768);
    const bool windowFrame = ReadIntVariable(u"WindowFrame", 1) != 0;

    // Without initEngine no window is created here and the engine gets null for video, audio and
    // input; the main loop therefore tests Engine.window before it pumps messages.
    if (Application.initEngine) {
        win32::RECT desktop{};
        if (Application.windowed) {
            win32::GetWindowRect(win32::GetDesktopWindow(), &desktop);
        }
        Engine.window = CreateAppWindow(Application.applicationTitle,
                                        StartupWindowRect(Application.windowed, Application.windowWidth,
                                                          Application.windowHeight, desktop),
                                        !Application.windowed, windowFrame);
        Engine.window->Show();
        TheInputSystem = CreateInputSystem();
        AudioDevice* audio = new DS8Audio();
        VideoDevice* video = CreateVideoDevice();
        // The engine receives the audio and input objects before their own Init calls, which
        // follow below and take the window. Code that needs either device ready belongs after
        // those calls.
        Engine.Init(video, audio, TheInputSystem);
        ApplyCurrentVideoMode();
        Engine.frameTimer.Start();
        RegisterGameCommands();
        audio->Init(Engine.window != nullptr ? Engine.window->GetHandle() : nullptr);
        TheInputSystem->Init(Engine.window, !Application.windowed);
    } else {
        StartConsoleWindow();
        Engine.Init(nullptr, nullptr, nullptr);
        RegisterGameCommands();
    }

    // From here on both branches share the path. The factories and subsystems register before the
    // script resumes, so its remaining commands find them in place.
    RegisterMLPFactory(&MovieFactory());
    RegisterMLPFactory(&CubeMapperFactory());
    RegisterServerModule();
    RegisterWorldSubsystem();
    RegisterLightingSubsystem();
    RegisterGameSubsystem();
    RegisterEditorSubsystem();
    RegisterCarsSubsystem();
    RegisterCharactersSubsystem();
    RegisterVehiclesSubsystem();
    RegisterNetSubsystem();
    RegisterOnlineSubsystem();

    Engine.Start();
    // Lets the script go on past its first BLOCK; the commands that this frees run before the
    // first frame.
    TheCommandQueue->Release();
    RunQueuedCommands();

    // The condition is tested once per pass, so a stop requested during a frame still lets the
    // messages and the command queue have their turn.
    while (Engine.IsRunning()) {
        Engine.Frame();
        if (Engine.window != nullptr) {
            Engine.window->PumpMessages();
        }
        TheCommandQueue->Step(Engine.timeStep);
    }

    LogPrintf("Cleaning up..");
    GameFlow* game = GetGameFlow();
    // A true result means that the module is gone already, and deleting it again would be a double
    // delete. Without a game flow, or on false, the module is deleted below and its pointer
    // cleared, so that Engine.Shutdown does not meet a dangling one.
    if (game != nullptr && game->DeleteCurrentGame()) {
        // The game took its module with it.
    } else if (Engine.currentModule != nullptr) {
        delete Engine.currentModule;
        Engine.currentModule = nullptr;
    }
    LogPrintf("Shutting down...");
    Engine.Shutdown();
    // The console window's thread ends before the process's exit takes its window system away.
    StopMFCThread();
    // Files still open belong to objects that close them when they go; nothing else holds one.
    if (!Engine.PostExitCommand.empty()) {
        // Started after the shutdown, so the new process does not run beside a live engine.
        StartPostExitCommand(Engine.PostExitCommand);
    }
    return 0;
}
