/*
 * Holds the engine's console commands as objects with static lifetime, since the command map
 * refers to them without owning them. RegisterEngineCommands puts them into that map; from then on
 * a command reached by its name changes a bit of the engine flags, sets an engine value or calls a
 * helper. The larger helpers list the module stack, load the renderer plug-in and save the screen.
 * A screenshot passes from the video device, under the first free capture name, to the TGA writer,
 * which other code can call too.
 */
#include "core/console/EngineCommands.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/console/ConsoleCommand.h"
#include "core/console/RtfConsole.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/win32/Files.h"
#include "platform/win32/Library.h"

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t RENDERER_PLUGIN_VERSION = 0x1020000;
constexpr float MIN_TIME_SCALE = 0.01f;

// A command whose argument toggles one bit of the engine's flags.
class ToggleCommand : public ConsoleCommand {
public:
    ToggleCommand(const WString& commandName, std::uint32_t flagBit)
        : ConsoleCommand(commandName), bit(flagBit) {}
    void Execute(const WString& arguments) override {
        // ParseToggle gets the bit's present state, so the command without an argument inverts it.
        Engine.SetFlags(bit, ParseToggle((Engine.engineFlags & bit) != 0, arguments));
    }

private:
    std::uint32_t bit;
};

void PrintModuleLine(int index, const MLP* module) {
    if (module != nullptr) {
        LogPrintf("%d. %s", index, module->name);
    } else {
        LogPrintf("%d. null", index);
    }
}

void PrintModuleStack() {
    const int stackSize = static_cast<int>(Engine.moduleStack.size());
    // The current module is kept outside the stack vector, hence the extra entry. With two modules
    // on the stack this reports 3 entries, and the current one is printed last as number 2.
    LogPrintf("MLPStack has %d entries", stackSize + 1);
    for (int i = 0; i < stackSize; ++i) {
        PrintModuleLine(i, Engine.moduleStack[static_cast<std::size_t>(i)]);
    }
    PrintModuleLine(stackSize, Engine.currentModule);
}

void ToggleWireframe(const WString& arguments) {
    if (Engine.video == nullptr) {
        return;
    }
    // A reference, so the assignment below changes the device's own flags. Only the wireframe bit
    // is altered.
    std::uint32_t& deviceFlags = Engine.video->DeviceFlags();
    const bool on = ParseToggle((deviceFlags & EngineVideo::DEVICE_WIREFRAME) != 0, arguments);
    deviceFlags =
        on ? (deviceFlags | EngineVideo::DEVICE_WIREFRAME) : (deviceFlags & ~EngineVideo::DEVICE_WIREFRAME);
}

bool FileExistsBelowWritePath(const WString& fileName) {
    const WString path = WritePathFor(fileName);
    // The attributes can be read for a folder as well, so a folder of that name also counts as
    // existing.
    return win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

// The back buffer as a TGA below WritePath, under the first free shot name.
void SaveScreenshot() {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    // Engine.video must not be null here; TakeScreenshot checks it first.
    if (!Engine.video->GrabScreen(pixels, width, height)) {
        return;
    }
    WriteScreenshotFile(FirstFreeCaptureName(u"Shot"), pixels, width, height);
}

} // namespace

bool WriteScreenshotFile(const WString& path, const std::vector<std::uint32_t>& pixels, int width, int height,
                         bool raw) {
    // The header stores each dimension in 16 bits, so 65535 is the largest. The pixel count is
    // multiplied as size_t, so the product is not limited to the range of int. Spare pixels at the
    // end of the vector are ignored.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return false;
    }
    FileWriteStream file(path, raw);
    if (!file.IsOpen()) {
        return false;
    }
    // Identification length, colour map, image type 2 (true colour), colour map description, x and y
    // origin, width, height, 24 bits per pixel, descriptor 0 (origin at the lower left).
    std::uint8_t header[18] = {};
    header[2] = 2;
    // Sizes are stored low byte first: a width of 1920 (0x780) becomes 0x80, 0x07.
    header[12] = static_cast<std::uint8_t>(width);
    header[13] = static_cast<std::uint8_t>(width >> 8);
    header[14] = static_cast<std::uint8_t>(height);
    header[15] = static_cast<std::uint8_t>(height >> 8);
    header[16] = 24;
    file.WriteBytes(header, sizeof header);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    // The header puts the origin at the lower left, so the last source row must be written first;
    // otherwise the picture would be upside down.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint32_t* source =
            pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = source[x];
            // Blue, green, red: 0x112233 becomes 33 22 11. The top byte of the pixel is dropped.
            row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(p);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
        }
        file.WriteBytes(row.data(), static_cast<std::uint32_t>(row.size()));
    }
    return file.Close();
}

namespace {

void TakeScreenshot() {
    if (Engine.video == nullptr) {
        return;
    }
    SaveScreenshot();
    // Restarted even when the grab failed, since SaveScreenshot reports no result.
    Engine.frameTimer.Start();
}

// The folder of the running program, with its separator.
WString ProgramFolder() {
    std::vector<char16_t> buffer(4096);
    const win32::DWORD length =
        win32::GetModuleFileNameW(nullptr, buffer.data(), static_cast<win32::DWORD>(buffer.size()));
    // Windows returns the buffer size when the path did not fit. Such a cut path is refused, and
    // the empty result makes LoadRendererPlugin stop.
    if (length == 0 || length >= buffer.size()) {
        return WString();
    }
    const WString path(buffer.data(), length);
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == WString::npos ? WString() : path.substr(0, separator + 1);
}

// Loads the renderer plug-in from the program's own folder only, by its full path.
void LoadRendererPlugin() {
    const WString folder = ProgramFolder();
    if (folder.empty()) {
        return;
    }
    const WString libraryPath = folder + u"ZQEngine.DLL";
    win32::HMODULE library = win32::LoadLibraryW(libraryPath.c_str());
    if (library == nullptr) {
        return;
    }
    using CreateFunction = RendererPlugin* (*)();
    // On success the library stays loaded, because the plug-in's code lives in it. It is freed
    // only when the entry point is missing.
    auto create = reinterpret_cast<CreateFunction>(win32::GetProcAddress(library, "CreateZQEngine"));
    if (create == nullptr) {
        win32::FreeLibrary(library);
        return;
    }
    RendererPlugin* plugin = create();
    Engine.rendererPlugin = plugin; // a plug-in of an earlier INITZQ is not released
    if (plugin == nullptr) {
        return;
    }
    // The narrow text is freed when this function returns, so the plug-in can rely on the pointer
    // only during Start.
    std::unique_ptr<char[]> pluginFolder = NarrowString(Format("%s\\Misc\\ZQ", Engine.startFolder));
    plugin->Start(RENDERER_PLUGIN_VERSION, pluginFolder.get());
}

ToggleCommand fpsCommand(u"FPS", kxEngine::ENGINE_SHOW_FPS);
ToggleCommand polyCommand(u"POLY", kxEngine::ENGINE_SHOW_POLY);
ToggleCommand vertexCommand(u"VERTEX", kxEngine::ENGINE_SHOW_VERTEX);
ToggleCommand renderCallCommand(u"RENDERCALL", kxEngine::ENGINE_SHOW_RENDERCALL);
ToggleCommand shaderVarCommand(u"SHADERVAR", kxEngine::ENGINE_SHOW_SHADERVAR);
ToggleCommand shaderVarIgnoreCommand(u"SHADERVARIGNORE", kxEngine::ENGINE_SHOW_SHADERVARIGNORE);
ToggleCommand texSwitchCommand(u"TEXSWITCH", kxEngine::ENGINE_SHOW_TEXSWITCH);

FunctionCommand exitCommand(u"EXIT", [](const WString&) { Engine.Stop(); });
// 0.5 is taken as it is, while 0 or -2 becomes 0.01, so engine time can be neither stopped nor
// reversed from the console.
FunctionCommand timeScalarCommand(u"TIMESCALAR", [](const WString& arguments) {
    const float scale = ToFloat(arguments);
    Engine.timeScale = scale >= MIN_TIME_SCALE ? scale : MIN_TIME_SCALE; // NaN included
});
FunctionCommand printMlpStackCommand(u"PRINTMLPSTACK", [](const WString&) { PrintModuleStack(); });
FunctionCommand wireframeCommand(u"WIREFRAME", ToggleWireframe);
// Does nothing, but because the name is registered, a queued MEMREPORT is not logged as a failed
// command.
FunctionCommand memReportCommand(u"MEMREPORT", [](const WString&) {});

FunctionCommand sleepTimeCommand(u"SLEEPTIME",
                                 [](const WString& arguments) { Engine.sleepTime = ToFloat(arguments); });
// The argument is the name of the RTF file. Each call adds a further sink.
FunctionCommand rtfConsoleCommand(u"RTFCONSOLE", [](const WString& arguments) {
    GetLogger()->AddSink(new RtfConsole(arguments));
});
FunctionCommand initZqCommand(u"INITZQ", [](const WString&) { LoadRendererPlugin(); });
FunctionCommand screenshotCommand(u"SCREENSHOT", [](const WString&) { TakeScreenshot(); });
FunctionCommand texDumpCommand(u"TEXDUMP", [](const WString& arguments) {
    if (Engine.video != nullptr) {
        Engine.video->DumpResources(ToInt(arguments) != 0);
    }
});
FunctionCommand consoleCommand(u"Console", [](const WString& arguments) {
    Engine.consoleKeyEnabled = ToInt(arguments) != 0;
});
FunctionCommand languageRefreshCommand(u"LANGUAGEREFRESH", [](const WString&) {
    if (LanguageService* language = GetLanguageService()) {
        language->RefreshLanguage();
    } else {
        LogPrintf("LANGUAGEREFRESH: the menu system is not built");
    }
});
FunctionCommand verCommand(u"VER", [](const WString&) { LogPrintf("%s", Engine.versionText); });

} // namespace

// Only one character decides: "  10" is on, "01" is off, and "on" toggles like an empty argument.
bool ParseToggle(bool current, const WString& argument) {
    std::size_t i = 0;
    while (i < argument.size() && argument[i] == u' ') {
        ++i;
    }
    if (i < argument.size() && argument[i] == u'0') {
        return false;
    }
    if (i < argument.size() && argument[i] == u'1') {
        return true;
    }
    return !current;
}

WString CaptureName(const WString& prefix, int n) {
    // Pads to four digits: 7 gives "0007", 42 gives "0042", and from 1000 on nothing is added.
    const char16_t* zeros = n < 10 ? u"000" : (n < 100 ? u"00" : (n < 1000 ? u"0" : u""));
    return Format("%s%s%d.TGA", prefix, zeros, n);
}

WString ScreenshotName(int n) {
    return CaptureName(u"Shot", n);
}

// Counts up from 1, so a gap left by a deleted capture is filled first. Both places are checked
// because a file below WritePath need not be visible to the providers, and writing to its name
// could replace it. The bound keeps n from overflowing; the name at that bound is returned
// unchecked.
WString FirstFreeCaptureName(const WString& prefix) {
    int n = 1;
    while (n < INT32_MAX &&
           (FileExists(CaptureName(prefix, n)) || FileExistsBelowWritePath(CaptureName(prefix, n)))) {
        ++n;
    }
    return CaptureName(prefix, n);
}

void RegisterEngineCommands(kxEngine& engine) {
    // A new command object must also be listed here, or the console cannot reach it.
    ConsoleCommand* const commands[] = {
        &exitCommand,
        &fpsCommand,
        &polyCommand,
        &vertexCommand,
        &renderCallCommand,
        &shaderVarCommand,
        &shaderVarIgnoreCommand,
        &texSwitchCommand,
        &timeScalarCommand,
        &printMlpStackCommand,
        &wireframeCommand,
        &memReportCommand,
        &sleepTimeCommand,
        &rtfConsoleCommand,
        &initZqCommand,
        &screenshotCommand,
        &texDumpCommand,
        &consoleCommand,
        &languageRefreshCommand,
        &verCommand,
    };
    for (ConsoleCommand* command : commands) {
        engine.AddCommand(command);
    }
}
