// The game module's frame update: the time step, the network, the world or only the input, the camera,
// the context and the menu.

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Replay.h"
#include "triggers/PlayMusic.h"
#include "ui/GameMenu.h"
#include "world/WorldBase.h"

#include <algorithm>

namespace {

constexpr float LOCAL_STEP_LIMIT = 0.25f;
constexpr int TIME_DEMO_REPORT_FRAMES = 30;

// The TimeDemo figures, kept across games.
struct TimeDemoFigures {
    int frames = 0;
    float smallest = 10000.0f;
    float largest = 0.0f;
    float total = 0.0f;
    float interval = 0.0f;
};

// Read through the lock: server games run on worker threads.
float GameMLPUpdateVarFloat(const WString& name, float defaultValue) {
    const WString value = ConsoleVariables.GetString(name, WString());
    return value.empty() ? defaultValue : ToFloat(value);
}

void CountTimeDemo(float dt) {
    static thread_local TimeDemoFigures figures;
    if (GameMLPUpdateVarFloat(u"TimeDemo", 0.0f) == 0.0f) {
        figures = TimeDemoFigures{};
        return;
    }
    ++figures.frames;
    figures.total += dt;
    figures.interval += dt;
    figures.smallest = std::min(figures.smallest, dt);
    figures.largest = std::max(figures.largest, dt);
    if (figures.frames % TIME_DEMO_REPORT_FRAMES == 0) {
        LogPrintf("FPSRep %d", 0);
        LogPrintf("CurFPS = %.2f",
                  figures.interval > 0.0f ? TIME_DEMO_REPORT_FRAMES / figures.interval : 0.0f);
        LogPrintf("AvgFPS = %.2f", figures.total > 0.0f ? figures.frames / figures.total : 0.0f);
        LogPrintf("MinFPS = %.2f", figures.largest > 0.0f ? 1.0f / figures.largest : 0.0f);
        LogPrintf("MaxFPS = %.2f", figures.smallest > 0.0f ? 1.0f / figures.smallest : 0.0f);
        figures.interval = 0.0f;
    }
}

float Towards(float value, bool on, float dt) {
    return std::clamp(value + (on ? dt : -dt), 0.0f, 1.0f);
}

} // namespace

bool GameMLP::StandsStill() const {
    if (paused != 0) {
        return true;
    }
    return MainMenu != nullptr && MainMenu->Visible != 0 && context->menuEnabled == 0 && IsLocal();
}

void GameMLP::Update(float dt) {
    if (auto* playing = dynamic_cast<kxReplay*>(context->replay)) {
        playing->StartFrame();
    }
    CountTimeDemo(dt);
    const float fixedFps = GameMLPUpdateVarFloat(u"FixedFPS", 0.0f);
    if (fixedFps > 0.0f) {
        dt = 1.0f / fixedFps;
    }
    if (IsLocal() && context->replay == nullptr) {
        dt = std::min(dt, LOCAL_STEP_LIMIT);
    }
    unscaledFrameTime = dt;
    context->UpdateNetwork(dt, false);
    const bool standStill = StandsStill();
    if (scene != nullptr) {
        scene->FlushDestroyed();
    }
    Engine.sampleCount = std::min(Engine.sampleCount + 1, kxEngine::FRAME_RING_SIZE);
    pauseFade = Towards(pauseFade, paused != 0, dt);
    holdFade = Towards(holdFade, hold != 0, dt);
    // A looping replay at its end waits for its restart: the world goes no step past the recording.
    const bool replayAtEnd = context->replay != nullptr && context->replay->LoopEnded();
    if (!standStill && hold == 0 && !replayAtEnd) {
        RunFrameClocks(dt);
        world->StepFixed(dt * timeScale);
    } else {
        Engine.Input(dt * timeScale);
    }
    // The camera's view; its frame update came with kxFinalUpdate in the world step.
    if (camera != nullptr) {
        camera->Update();
    }
    context->Update(dt);
    if (MainMenu != nullptr) {
        if (MainMenu->Visible != 0) {
            // Music runs on under a menu.
            UpdateMusicPlayers();
            MainMenu->Update(dt, 0);
        }
        if (CareerFrameStep()) {
            CareerFrameStep()(dt);
        }
    }
}
