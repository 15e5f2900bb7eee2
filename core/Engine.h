#pragma once
// kxEngine: the one engine object. A module itself (its own console commands live in its command map),
// it owns the devices, the window and the console, keeps the module stack and the current module,
// measures frame time and runs one frame of the whole program per Frame call. Main thread only, except
// PendingCommandLines, which other threads append to under ConsoleLock.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Language.h"
#include "core/MLP.h"
#include "core/Thread.h"
#include "core/audio/VolumeGroup.h"

#include <atomic>
#include <cstdint>
#include <vector>

class AudioDevice;
class EngineConsole;
class EngineVideo;
class InputSystem;
class Window;

// Told once per frame after the current module's input step (key bindings listen here).
class InputListener {
public:
    virtual ~InputListener() = default;
    virtual void OnInputFrame() = 0;
};

// Told once per frame with dt after the current module's update.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    virtual void OnFrame(float dt) = 0;
};

class PluginSurface; // the renderer's side of a mirrored plug-in surface

// The renderer plug-in that INITZQ loads: an outside library's object, reached by slot number. The
// engine owns it from INITZQ to its own destruction; main thread.
class RendererPlugin {
public:
    virtual ~RendererPlugin() = default;
    virtual void Start(std::uint32_t interfaceVersion, const char* folder) = 0; // slot 0
    virtual void Release() = 0;                                                 // slot 1
    virtual void Slot2() = 0;
    // Slot 3: the surface of a plug-in texture link goes (the link's destruction).
    virtual void ReleaseSurface(PluginSurface* surface) = 0;
    virtual void Stop(std::int32_t value) = 0; // slot 4
    virtual void Update(float dt) = 0;         // slot 5
    // Slot 6: the game passes the text "MainZone".
    virtual void Slot6(const char* text) = 0;
    virtual void Slot7() = 0;
    // Slot 8: the game's activation passes 0 and a float.
    virtual void Slot8(std::int32_t value, float amount) = 0;
};

class kxEngine : public MLP {
public:
    enum EngineFlag : std::uint32_t {
        ENGINE_RUNNING = 1u << 0,
        ENGINE_STACK_MODE = 1u << 1,
        ENGINE_SHOW_FPS = 1u << 2,
        ENGINE_SHOW_POLY = 1u << 3,
        ENGINE_SHOW_VERTEX = 1u << 4,
        ENGINE_SHOW_RENDERCALL = 1u << 5,
        ENGINE_SHOW_SHADERVAR = 1u << 6,
        ENGINE_SHOW_SHADERVARIGNORE = 1u << 7,
        ENGINE_SHOW_TEXSWITCH = 1u << 8,
        ENGINE_STATISTICS = 0x1FCu,
    };
    static constexpr int FRAME_RING_SIZE = 10;
    static constexpr int BUILD_MAJOR = 4;
    static constexpr int BUILD_MINOR = 8;
    static constexpr int BUILD_NUMBER = 500;

    kxEngine();
    ~kxEngine() override;

    // Registers the engine commands, sets the logger level, the running and stack-mode flags, the
    // resource folders and the audio decoders.
    void Setup(int logLevel);
    // Stores the devices (any may be null), creates the engine console when the menu system provides
    // one, switches the statistics off.
    void Init(EngineVideo* videoDevice, AudioDevice* audioDevice, InputSystem* inputSystem);
    // Restarts the frame timer before the main loop.
    void Start();
    // One frame: time step, throttle, module step (repeated while it switched modules), audio, drawing,
    // the console lines queued during the frame.
    void Frame();
    // Deletes the console, the default font, the audio device, the video device and the window.
    void Shutdown();

    // The engine's input step (the module step calls it).
    void Input(float dt) override;

    // Offers the command to the stacked modules from the bottom, the current module, the engine and the
    // console; false when none knows the name.
    bool ExecuteCommand(const WString& commandName, const WString& arguments);
    // Appends a whole console line under ConsoleLock; any thread.
    void AddPendingLine(const WString& line);
    // The frame's last step: runs the tasks other threads handed to the main thread, then the pending
    // console lines.
    void RunPendingLines();

    void SetMLP(MLP* module, bool activate);
    void PushMLP(MLP* module, bool activate);
    // The module step: `outUpdated` false when there was no current module, `outSwitched` true when the
    // current module changed.
    void UpdateMLP(bool& outUpdated, bool& outSwitched);
    void RenderModules(bool updated);

    // When "Misc\%s.KXL" exists, loads it through the language service (the engine's text table and
    // language, registered by Setup) and makes it the current language under the given name; else
    // nothing changes.
    void LoadLanguage(const WString& name);
    void RestoreWorkingFolder();

    // Measures the raw frame time and applies it.
    void UpdateTime();
    // Enters a raw frame time into the ring: the time step becomes the weighted mean of the newest
    // `sampleCount` entries (weights 1, 1/2, 1/4 ...) times the time scale; the frame rate is counted.
    void ApplyFrameTime(float raw);
    void Throttle();

    // The flags are updated atomically: another thread (the service's stop handler) may clear the
    // running flag at any time.
    bool IsRunning() const { return (engineFlags.load() & ENGINE_RUNNING) != 0; }
    // Ends the main loop after the current frame (EXIT, the window's close).
    void Stop() { engineFlags.fetch_and(~ENGINE_RUNNING); }
    // Stop from any thread at any time: a request that arrives before Setup has set the running flag
    // ends the run right after Setup.
    void RequestStop() {
        stopRequested.store(true);
        engineFlags.fetch_and(~ENGINE_RUNNING);
    }
    // Setup's start of the run: sets the running flag, then clears it again when a stop was requested
    // (the request is used up).
    void StartRunning();
    // Sets or clears flag bits atomically.
    void SetFlags(std::uint32_t bits, bool on) {
        on ? engineFlags.fetch_or(bits) : engineFlags.fetch_and(~bits);
    }

    float frameRing[FRAME_RING_SIZE] = {};
    int ringIndex = 0;
    int sampleCount = 1;
    float sleepTime = -1.0f;
    std::atomic<std::uint32_t> engineFlags{0};
    std::atomic<bool> stopRequested{false};
    float fpsAccumulator = 0.0f;
    int fpsCount = 0;
    float framesPerSecond = 0.0f;
    std::vector<MLP*> moduleStack;
    MLP* previousModule = nullptr;
    MLP* currentModule = nullptr;
    EngineVideo* video = nullptr;
    InputSystem* input = nullptr;
    AudioDevice* audio = nullptr;
    Window* window = nullptr;
    EngineConsole* console = nullptr;
    bool consoleKeyEnabled = true;
    float rawTimeStep = 0.0f;
    float timeStep = 0.0f;
    int frameCounter = 0;
    HiResTimer frameTimer;
    float timeScale = 1.0f;
    VolumeGroup masterVolumeGroup;
    WString startFolder;
    std::vector<InputListener*> inputListeners;
    std::vector<WString> PendingCommandLines;
    CriticalSection ConsoleLock;
    WString versionText;
    WString versionTag;
    std::vector<FrameListener*> frameListeners;
    WString PostExitCommand;
    WString languageName;
    TextTable textTable;
    Language language{textTable}; // the current language, "None" until one is loaded
    RendererPlugin* rendererPlugin = nullptr;
};

// The engine object, alive before main runs and until the process ends.
extern kxEngine Engine;

// Made by the menu system when it exists; the engine console stays null without it.
using EngineConsoleFactory = EngineConsole* (*)();
void SetEngineConsoleFactory(EngineConsoleFactory factory);
