/*
 * Drives the program one frame at a time: it measures and smooths the time, steps the current
 * module and flagged stacked ones, draws, and then runs the queued console lines. Setup prepares
 * flags and folders, Init takes the devices, Start restarts the timer, Frame then repeats, and
 * Shutdown deletes what the engine owns. Callbacks may replace the current module in the middle of
 * a step, so UpdateMLP compares currentModule with its own copy to notice it. A module's fade
 * decides whether the stack beneath it is still needed.
 */
#include "core/Engine.h"

#include "core/CoreServices.h"
#include "core/EngineConsole.h"
#include "core/EngineVideo.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/MainThread.h"
#include "core/ResourceFactory.h"
#include "core/Subsystems.h"
#include "core/Window.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/AudioDevice.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/console/EngineCommands.h"
#include "core/files/FileProvider.h"
#include "core/input/InputSystem.h"
#include "platform/win32/Files.h"
#include "platform/win32/Random.h"

#include <vector>

kxEngine Engine;

namespace {

// Read once, in Init, so a factory set later creates no console.
EngineConsoleFactory consoleFactory = nullptr;

// GetCurrentDirectoryW returns the length without the terminator on success, but the needed size
// with it when the buffer is too small. A 1500-character path first returns 1501, the buffer grows
// to 1502 and the second call returns 1500. A failure, or a path that still does not fit, gives an
// empty string.
WString CurrentFolder() {
    std::vector<char16_t> buffer(1024);
    win32::DWORD length =
        win32::GetCurrentDirectoryW(static_cast<win32::DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = win32::GetCurrentDirectoryW(static_cast<win32::DWORD>(buffer.size()), buffer.data());
    }
    return length > 0 && length < buffer.size() ? WString(buffer.data(), length) : WString();
}

// Hands every non-null stacked module that `remove` accepts its OnPop and takes it off the stack,
// bottom to top. Null entries stay.
template <typename Predicate>
void PopStacked(std::vector<MLP*>& stack, Predicate remove) {
    // The index advances only when nothing was erased, since erasing moves the next entry into
    // slot i. The module leaves the stack before OnPop runs, so OnPop already sees the stack
    // without it.
    for (std::size_t i = 0; i < stack.size();) {
        MLP* module = stack[i];
        if (module != nullptr && remove(module)) {
            stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
            module->OnPop();
        } else {
            ++i;
        }
    }
}

// An opaque module hides everything below it. PushMLP starts a module at fade 0, so the modules
// beneath stay until its fade reaches 1.
bool IsOpaque(const MLP* module) {
    return module != nullptr && module->fade >= 1.0f;
}

} // namespace

void SetEngineConsoleFactory(EngineConsoleFactory factory) {
    consoleFactory = factory;
}

kxEngine::kxEngine()
    : versionText(Format("kxEngine [Build %d.%d.%d]", BUILD_MAJOR, BUILD_MINOR, BUILD_NUMBER)),
      versionTag(Format("kxEngine_[Build_%d.%d.%d]", BUILD_MAJOR, BUILD_MINOR, BUILD_NUMBER)) {
    name = u"kxEngine";
    ConsoleLock.Init();
    startFolder = CurrentFolder();
    // The platform's sticky-keys feature has no counterpart here: nothing to switch off.
}

kxEngine::~kxEngine() {
    // The object belongs to an outside library, so it is stopped and then released through its own
    // slots, not deleted.
    if (rendererPlugin != nullptr) {
        rendererPlugin->Stop(0);
        rendererPlugin->Release();
        rendererPlugin = nullptr;
    }
}

void kxEngine::Setup(int logLevel) {
    RegisterEngineCommands(*this);
    RegisterLanguageService(&EngineLanguageService());
    GetLogger()->SetLevel(logLevel);

    StartRunning();
    timeScale = 1.0f;
    currentModule = nullptr;
    window = nullptr;
    timeStep = 0.0f;
    rawTimeStep = 0.0f;
    frameCounter = 0;
    for (float& entry : frameRing) {
        entry = 0.0f;
    }
    ringIndex = 0;
    sampleCount = 1;

    TextureFactory().folders.push_back(u"Textures");
    TextureFactory().folders.push_back(u"Menu\\Images");
    ShaderFactory().folders.push_back(u"Shaders");
    ShaderFactory().folders.push_back(u"Shaders\\Legacy");
    ShaderFactory().folders.push_back(u"Shaders\\Sprite");
    ShaderFactory().folders.push_back(u"Shaders\\Utils");
    ShaderFactory().folders.push_back(u"Shaders\\Lighting");
    ShaderFactory().folders.push_back(u"Shaders\\Effects");
    SoundFactory().folders.push_back(u"Audio");
    ModelFactory().folders.push_back(u"Models");
    AppendAudioDecoders(SoundFactory().decoders);

    engineFlags.fetch_or(ENGINE_STACK_MODE);
    fpsAccumulator = 0.0f;
    fpsCount = 0;
    framesPerSecond = 0.0f;
    RegisterWindowHandlers();
}

void kxEngine::StartRunning() {
    engineFlags.fetch_or(ENGINE_RUNNING);
    // Setting the flag before testing the request loses no stop. RequestStop stores its request
    // before clearing the flag: if the store precedes this exchange, the flag is cleared here; if
    // it follows, RequestStop's own clearing comes after the set above.
    if (stopRequested.exchange(false)) {
        engineFlags.fetch_and(~ENGINE_RUNNING);
    }
}

// From here the engine owns the audio and video devices, which Shutdown deletes. Clearing
// ENGINE_STATISTICS (bits 2 to 8) leaves the running and stack-mode bits as they were.
void kxEngine::Init(EngineVideo* videoDevice, AudioDevice* audioDevice, InputSystem* inputSystem) {
    video = videoDevice;
    audio = audioDevice;
    input = inputSystem;
    console = consoleFactory != nullptr ? consoleFactory() : nullptr;
    engineFlags.fetch_and(~std::uint32_t(ENGINE_STATISTICS));
    if (GetLogger()->GetLevel() >= 1) {
        LogInfo("%s", startFolder);
    }
}

void kxEngine::Start() {
    if (video != nullptr) {
        video->StartSpriteRenderer();
    }
    frameTimer.Start();
}

void kxEngine::Frame() {
    bool updated = false;
    bool switched = false;
    // Repeats until a step ends without a switch, so that a newly set module is updated before it
    // is drawn. Each pass measures the time again, so a repeat advances only by the time since the
    // previous pass.
    do {
        UpdateTime();
        Throttle();
        UpdateMLP(updated, switched);
    } while (switched);

    if (audio != nullptr) {
        audio->FrameBegin();
    }
    if (video != nullptr) {
        video->BeginScene();
        RenderModules(updated);
        video->EndScene();
        video->Present();
    }
    if (audio != nullptr) {
        audio->FrameEnd();
    }
    // Runs after drawing, so a command that changes modules does not disturb this frame's update
    // or render.
    RunPendingLines();
}

void kxEngine::UpdateTime() {
    ApplyFrameTime(frameTimer.Elapsed());
}

void kxEngine::ApplyFrameTime(float raw) {
    frameRing[ringIndex] = raw;
    int newest = ringIndex;
    ringIndex = (ringIndex + 1) % FRAME_RING_SIZE;

    // The clamp to 1..10 keeps weightSum at 1 or more and stops a slot from counting twice. With
    // three samples of 0.02 (newest), 0.04 and 0.04 the sum is 0.02 + 0.02 + 0.01 = 0.05, the
    // weights add up to 1.75 and the mean is about 0.0286.
    int samples = sampleCount < 1 ? 1 : (sampleCount > FRAME_RING_SIZE ? FRAME_RING_SIZE : sampleCount);
    float weight = 1.0f;
    float weightSum = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < samples; ++i) {
        // Adding the ring size keeps the left side of % from going negative: newest 0 and i 1 give
        // slot 9.
        int slot = (newest - i + FRAME_RING_SIZE) % FRAME_RING_SIZE;
        sum += weight * frameRing[slot];
        weightSum += weight;
        weight *= 0.5f;
    }
    float mean = sum / weightSum;
    timeStep = mean * timeScale;
    rawTimeStep = raw * timeScale;

    fpsCount += 1;
    // Counts scaled time, so timeScale also affects the displayed rate. Four frames of 0.3 s reach
    // 1.2, which gives 4 / 1.2 = 3.33 frames per second and carries 0.2 over.
    fpsAccumulator += rawTimeStep;
    if (fpsAccumulator >= 1.0f) {
        framesPerSecond = static_cast<float>(fpsCount) / fpsAccumulator;
        fpsCount = 0;
        fpsAccumulator -= 1.0f;
    }
}

// A negative sum means no sleep: the default sleepTime of -1 stays negative even with the
// background addition, while 0 sleeps 0.05 s per pass behind another window. Frames of 0.1 s or
// longer get no addition.
void kxEngine::Throttle() {
    float s = sleepTime;
    if (video != nullptr && timeStep < 0.1f && !video->IsWindowInFront()) {
        s += 0.05f;
    }
    if (s >= 0.0f) {
        SleepSeconds(s);
    }
}

void kxEngine::Input(float dt) {
    if (input == nullptr) {
        return;
    }
    // Code called from here may read timeStep, so it holds dt for the duration of the step and is
    // restored at the end.
    float savedTimeStep = timeStep;
    timeStep = dt;
    input->Update(dt);
    // A shown console takes all the input: neither the module nor the listeners are called. Since
    // opening and closing sit in separate branches, one press of the console key cannot do both in
    // the same step.
    if (console != nullptr && console->IsShown()) {
        if (consoleKeyEnabled) {
            if (input->KeyWentDown(KEY_CONSOLE) || input->KeyWentDown(KEY_ESCAPE)) {
                console->Deactivate();
            } else {
                console->ConsoleInput(dt);
            }
        }
    } else {
        if (console != nullptr && consoleKeyEnabled && input->KeyWentDown(KEY_CONSOLE)) {
            console->Activate();
        } else if (currentModule != nullptr) {
            currentModule->Input(dt);
        }
        // Indexing with a fresh size on each turn stays valid when a listener adds another one
        // during the call.
        for (std::size_t i = 0; i < inputListeners.size(); ++i) {
            inputListeners[i]->OnInputFrame();
        }
    }
    if (audio != nullptr) {
        audio->Update(dt);
    }
    timeStep = savedTimeStep;
}

// The first taker ends the search, so a stacked module's command hides one of the same name in the
// current module, the engine or the console. The null tests are needed because PushMLP stacks null
// when there was no current module.
bool kxEngine::ExecuteCommand(const WString& commandName, const WString& arguments) {
    for (std::size_t i = 0; i < moduleStack.size(); ++i) {
        if (moduleStack[i] != nullptr && moduleStack[i]->TryCommand(commandName, arguments)) {
            return true;
        }
    }
    if (currentModule != nullptr && currentModule->TryCommand(commandName, arguments)) {
        return true;
    }
    if (TryCommand(commandName, arguments)) {
        return true;
    }
    return console != nullptr && console->TryCommand(commandName, arguments);
}

void kxEngine::AddPendingLine(const WString& line) {
    CriticalSectionLock hold(ConsoleLock);
    PendingCommandLines.push_back(line);
}

void kxEngine::RunPendingLines() {
    ++frameCounter;
    // The result is dropped; the call only advances the random generator by one number per frame.
    win32::rand();
    // Tasks run before the queue is read, so a line that a task adds is executed in this same
    // call.
    RunMainThreadTasks();
    // Each line runs with the lock released: a command may run for long (the mission editor's loop
    // lives inside one) while other threads queue lines.
    for (;;) {
        WString line;
        {
            CriticalSectionLock hold(ConsoleLock);
            if (PendingCommandLines.empty()) {
                return;
            }
            // The line leaves the queue before it runs, so a command that itself runs frames does
            // not execute it again. Lines added by a command are picked up by this loop too, which
            // ends only when the queue is empty.
            line = std::move(PendingCommandLines.front());
            PendingCommandLines.erase(PendingCommandLines.begin());
        }
        WString commandName;
        WString arguments;
        SplitCommandLine(line, commandName, arguments);
        if (!ExecuteCommand(commandName, arguments)) {
            LogPrintf("Command not recognized");
        }
    }
}

// Replaces the current module without touching the stack. The old module is deactivated before the
// new one is activated, and currentModule still names the old one during both calls. A null module
// leaves none current.
void kxEngine::SetMLP(MLP* module, bool activate) {
    previousModule = currentModule;
    if (currentModule != nullptr) {
        currentModule->Deactivate();
    }
    if (module != nullptr) {
        module->time = 0.0f;
        if (activate) {
            module->Activate();
        }
    }
    currentModule = module;
}

void kxEngine::PushMLP(MLP* module, bool activate) {
    // Stacked even when null, which is why the loops over the stack test their entries.
    moduleStack.push_back(currentModule);
    previousModule = currentModule;
    if (currentModule != nullptr) {
        currentModule->Deactivate();
    }
    if (module != nullptr) {
        module->fade = 0.0f;
        module->time = 0.0f;
        if (activate) {
            module->Activate();
        }
    }
    currentModule = module;
}

void kxEngine::UpdateMLP(bool& outUpdated, bool& outSwitched) {
    MLP* m = currentModule;
    const float dt = timeStep;
    const bool stackMode = (engineFlags & ENGINE_STACK_MODE) != 0;
    outUpdated = true;
    outSwitched = false;

    if (m == nullptr) {
        // Input runs without a module too, so the console can still be opened. A module set during
        // this call is found by the comparison near the end.
        Input(dt);
        if (console != nullptr) {
            LogPrintf("kxEngine: No MLP loaded!");
        }
        outUpdated = false;
    } else {
        LogDebug("kxEngine: Using %s for %.2f seconds", m->name, m->time);
        m->time += dt;
        time += dt;
        if (!m->HasFlag(MLP::MLP_NO_ENGINE_INPUT)) {
            Input(dt);
        }
        // A switch made during input is handled before the updates: m becomes the new module,
        // which gets this pass's update. If it is opaque the whole stack goes, including modules
        // flagged MLP_KEEP_ON_STACK, which the later pops spare.
        if (stackMode && currentModule != m) {
            if (IsOpaque(currentModule)) {
                PopStacked(moduleStack, [](MLP*) { return true; });
            }
            m = currentModule;
            outSwitched = true;
        }
        if (stackMode) {
            for (std::size_t i = 0; i < moduleStack.size(); ++i) {
                MLP* stacked = moduleStack[i];
                if (stacked != nullptr && stacked->HasFlag(MLP::MLP_UPDATE_WHEN_STACKED)) {
                    stacked->Update(dt);
                }
            }
        }
        if (m != nullptr) {
            m->Update(dt);
        }
        for (std::size_t i = 0; i < frameListeners.size(); ++i) {
            frameListeners[i]->OnFrame(dt);
        }
    }

    // Catches switches made by the updates and frame listeners. The new module has not been
    // updated yet, so outSwitched makes Frame run another step before drawing.
    if (stackMode && currentModule != m) {
        if (IsOpaque(currentModule)) {
            PopStacked(moduleStack, [](MLP* module) { return !module->HasFlag(MLP::MLP_KEEP_ON_STACK); });
        }
        outSwitched = true;
    }

    if (rendererPlugin != nullptr) {
        rendererPlugin->Update(dt);
    }
    if (console != nullptr) {
        console->Update(dt);
        if (video != nullptr) {
            video->UpdateAnimatedTextures(dt);
        }
    }
}

void kxEngine::RenderModules(bool updated) {
    if (!updated) {
        if (video != nullptr) {
            video->Clear(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
        }
    } else {
        if ((engineFlags & ENGINE_STACK_MODE) != 0) {
            auto removable = [](MLP* module) { return !module->HasFlag(MLP::MLP_KEEP_ON_STACK); };
            // Under an opaque current module no stacked module is drawn; those flagged
            // MLP_KEEP_ON_STACK merely stay on the stack.
            if (IsOpaque(currentModule)) {
                PopStacked(moduleStack, removable);
            } else {
                // The topmost opaque stacked module; everything below it goes unless kept.
                std::size_t k = 0;
                for (std::size_t i = moduleStack.size(); i-- > 0;) {
                    if (IsOpaque(moduleStack[i])) {
                        k = i;
                        break;
                    }
                }
                // Each removal moves the opaque module down one place, so k drops with it. With k
                // = 2 and both lower entries removable, two erasures bring k to 0 and the loop
                // ends. When no stacked module is opaque k is already 0 and nothing is popped.
                for (std::size_t i = 0; i < k;) {
                    MLP* module = moduleStack[i];
                    if (module != nullptr && removable(module)) {
                        moduleStack.erase(moduleStack.begin() + static_cast<std::ptrdiff_t>(i));
                        module->OnPop();
                        --k;
                    } else {
                        ++i;
                    }
                }
                // Bottom to top, so later modules cover earlier ones; the current module follows
                // and the console comes last.
                for (std::size_t i = 0; i < moduleStack.size(); ++i) {
                    if (moduleStack[i] != nullptr) {
                        moduleStack[i]->Render();
                    }
                }
            }
        }
        if (currentModule != nullptr) {
            currentModule->Render();
        }
    }
    if (console != nullptr) {
        console->Render();
    }
    if (video == nullptr) {
        return;
    }
    // Read after the modules and console have drawn, so the counts include their work but not the
    // statistics lines below.
    const RenderStats stats = video->GetRenderStats();
    struct Line {
        std::uint32_t flag;
        float y;
        WString text;
    };
    const Line lines[] = {
        {ENGINE_SHOW_FPS, 20.0f, Format("%.4f", framesPerSecond)},
        {ENGINE_SHOW_POLY, 40.0f, Format("%d", stats.polygons)},
        {ENGINE_SHOW_VERTEX, 60.0f, Format("%d", stats.vertices)},
        {ENGINE_SHOW_RENDERCALL, 80.0f, Format("%d", stats.renderCalls)},
        {ENGINE_SHOW_SHADERVAR, 100.0f, Format("%d", stats.shaderVars[0])},
        {ENGINE_SHOW_SHADERVARIGNORE, 120.0f, Format("%d", stats.shaderVars[1] + stats.shaderVars[2])},
        {ENGINE_SHOW_TEXSWITCH, 140.0f, Format("%d", stats.textureSwitches)},
    };
    for (const Line& line : lines) {
        if ((engineFlags & line.flag) != 0) {
            video->DrawStatisticsLine(line.text, -180.0f, line.y);
        }
    }
}

// The console goes first, and the release steps run while the audio and video devices still exist.
// The video device is deleted before the window. Nulling each pointer makes a repeated delete
// harmless.
void kxEngine::Shutdown() {
    delete console;
    console = nullptr;
    // The folders' release steps stand where the default font goes (the font is the menu system's).
    RunReleaseSteps();
    delete audio;
    audio = nullptr;
    delete video;
    video = nullptr;
    delete window;
    window = nullptr;
}

void kxEngine::LoadLanguage(const WString& name) {
    LanguageService* service = GetLanguageService();
    if (service == nullptr) {
        LogPrintf("LANGUAGE: the menu system is not built");
        return;
    }
    // The name "French" gives "Misc\French.KXL". The existence test comes first so that an unknown
    // name keeps the current language, and languageName changes only after the service call
    // returns.
    WString path = Format("Misc\\%s.KXL", name);
    if (!FileExists(path)) {
        return;
    }
    // A file that fails to load still becomes the language.
    service->LoadLanguage(path);
    languageName = name;
    language.name = name;
}

// Goes back to the folder recorded by the constructor; a failure is not reported.
void kxEngine::RestoreWorkingFolder() {
    win32::SetCurrentDirectoryW(startFolder.c_str());
}
