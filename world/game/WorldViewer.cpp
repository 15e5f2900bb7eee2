/*
 * Shows a single world file without the game around it. The factory splits the command's arguments
 * into world, sky and script and makes the viewer, which builds its GameWorld at once but loads it
 * bit by bit from Update. Until the last load step ends, Input and Render do nothing; then Update
 * steps the world, Input steers the camera and Render draws from it. A script starts only after
 * loading, since its triggers are fired into the finished scene.
 */
#include "world/game/WorldViewer.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/input/InputSystem.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/triggers/Trigger.h"
#include "render/VideoDevice.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/objects/FastTrack.h"
#include "world/render/Sky.h"

#include <cmath>

namespace {

constexpr std::uint32_t KEY_UP = 0xC8;
constexpr std::uint32_t KEY_DOWN = 0xD0;
constexpr std::uint32_t KEY_LEFT = 0xCB;
constexpr std::uint32_t KEY_RIGHT = 0xCD;
constexpr float PITCH_LIMIT = 1.5f;

// Load step `slot` (0 to 7: world slots 9 to 16).
float RunLoadStep(WorldBase& world, std::int32_t slot, std::int32_t& subStep) {
    // Update calls this only while loadSlot is 0 to 7, so the default branch stands for slot 7.
    switch (slot) {
        case 0:
            return world.OpenWorldFile(subStep);
        case 1:
            return world.LoadCollision(subStep);
        case 2:
            return world.LoadRoadGraph(subStep);
        case 3:
            return world.LoadStreamSets(subStep);
        case 4:
            return world.LoadMaterials(subStep);
        case 5:
            return world.LoadWorldMeshes(subStep);
        case 6:
            return world.LoadPlacedEntities(subStep);
        default:
            return world.LoadMarkersAndLights(subStep);
    }
}

bool EndsWith(const WString& path, const WString& ending) {
    // The size test comes first, because the unsigned subtraction would wrap for a path shorter
    // than the ending.
    return path.size() >= ending.size() && EqualsNoCase(path.substr(path.size() - ending.size()), ending);
}

bool EndsWithKxw(const WString& path) {
    return EndsWith(path, u".KXW");
}

class WorldViewerFactory : public MLPFactory {
public:
    WorldViewerFactory() : MLPFactory(u"WorldViewer", false) {}
    MLP* Create(const WString& arguments) override {
        WString path = TrimString(arguments);
        // An extra last word names a mission script, or else a sky folder below "Skies".
        WString sky;
        WString script;
        const std::size_t space = path.find_last_of(u' ');
        // A path that already ends in .KXW is kept whole, so "my city.kxw" may hold a space.
        // "city.kxw night" does not end so and splits into the world "city.kxw" and the sky
        // "night".
        if (space != WString::npos && !EndsWithKxw(path)) {
            const WString word = TrimString(path.substr(space + 1));
            (EndsWith(word, u".kxScript") ? script : sky) = word;
            path = TrimString(path.substr(0, space));
        }
        if (path.empty()) {
            LogPrintf("WorldViewer: no world file given");
            return nullptr;
        }
        if (Engine.video == nullptr) {
            LogPrintf("WorldViewer: %s needs a video device", path);
            return nullptr;
        }
        return new kxWorldViewer(path, sky, script);
    }
};

} // namespace

kxWorldViewer::kxWorldViewer(const WString& file, const WString& sky) : kxWorldViewer(file, sky, WString()) {}

kxWorldViewer::kxWorldViewer(const WString& file, const WString& sky, const WString& scriptPath)
    : worldFile(file), script(scriptPath) {
    name = u"WorldViewer";
    viewScene->nextId = 1;
    camera.SetDefaults();
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        if (device->backBufferWidth > 0 && device->backBufferHeight > 0) {
            camera.SetViewport(0, 0, device->backBufferWidth, device->backBufferHeight);
        }
    }
    camera.Update();
    world = std::make_unique<GameWorld>(*this);
    world->Init();
    if (!sky.empty() && scene != nullptr) {
        scene->Add(new kxSky(*world, 0.0f, u"Skies\\" + sky));
    }
    // P and U lay a road from the camera.
    if (scene != nullptr) {
        scene->Add(new kxFastTrack(&world->shaderScope, *this));
    }
    LogPrintf("WorldViewer: loading %s", worldFile);
}

kxWorldViewer::~kxWorldViewer() {
    // The scene's entities hold the world's space and scope: they go first.
    viewScene.reset();
    // Cleared before the world goes, so that nothing in its teardown follows a pointer to the
    // freed scene.
    scene = nullptr;
    world.reset();
}

// The viewer deletes itself, so it must come from new, as the factory makes it, and must not be
// touched after this call.
void kxWorldViewer::OnPop() {
    delete this;
}

void kxWorldViewer::Input(float dt) {
    InputSystem* input = Engine.input;
    if (input == nullptr || !Loaded()) {
        return;
    }
    if (const float* move = input->GetMouseMove()) {
        yaw -= move[0] * TURN_SPEED;
        // The limit of 1.5 radians stays just short of a quarter turn (about 1.571), so the view
        // cannot tip over the vertical. A mouse move of 100 turns by 0.5.
        pitch = std::fmax(-PITCH_LIMIT, std::fmin(PITCH_LIMIT, pitch - move[1] * TURN_SPEED));
    }
    Quat rotation = Quat::FromAxisAngle({0, 1, 0}, yaw);
    rotation = QuatMultiply(Quat::FromAxisAngle({1, 0, 0}, pitch), rotation);
    camera.Rotation = rotation;
    const Matrix34 axes = QuatToMatrix34(rotation);
    // The camera looks along its negative Z axis, hence the signs; at yaw and pitch 0 this is -Z.
    const Vec3 forward = {-axes.At(2, 0), -axes.At(2, 1), -axes.At(2, 2)};
    const Vec3 right = {axes.At(0, 0), axes.At(0, 1), axes.At(0, 2)};
    const float step = MOVE_SPEED * dt;
    // Opposite keys held together cancel out. At 200 units a second, a frame of 0.05 s moves 10
    // units.
    auto held = [&](std::uint32_t key) { return input->KeyState(key) != 0 ? step : 0.0f; };
    camera.Position = Vec3Add(camera.Position, Vec3Scale(forward, held(KEY_UP) - held(KEY_DOWN)));
    camera.Position = Vec3Add(camera.Position, Vec3Scale(right, held(KEY_RIGHT) - held(KEY_LEFT)));
    if (scene != nullptr) {
        scene->Broadcast(kxUserInputName.id, &dt, sizeof dt, 0);
    }
}

void kxWorldViewer::Update(float dt) {
    if (!Loaded()) {
        // A step that returns less than 1 is called again next frame with the same subStep, where
        // it keeps its progress. The counter goes back to 0 before the next step uses it.
        const float fraction = RunLoadStep(*world, loadSlot, subStep);
        if (fraction >= 1.0f) {
            LogPrintf("WorldViewer: load step %d of %d done", loadSlot + 1, LOAD_SLOTS);
            ++loadSlot;
            subStep = 0;
            // The box is taken as centre and half extents: a centre height of 10 and a half height
            // of 50 put the camera at 60, the top.
            if (Loaded()) {
                // Start above the middle of the world box, looking along -Z.
                camera.Position = {world->worldBox[0], world->worldBox[1] + world->worldBox[4],
                                   world->worldBox[2]};
                LogPrintf("WorldViewer: %s loaded", worldFile);
                if (!script.empty()) {
                    StartScript();
                }
            }
        }
        return;
    }
    camera.Update();
    world->StepFixed(dt);
}

void kxWorldViewer::Render() {
    if (!Loaded()) {
        return;
    }
    // No frame renderer clears the frame here: the viewer clears colour and depth itself.
    if (Engine.video != nullptr) {
        Engine.video->Clear(0.55f, 0.7f, 0.9f, 1.0f, 1.0f, 0);
    }
    camera.Update();
    ShaderVarSet& scope = world->shaderScope;
    const Matrix44 view = Matrix44Transpose(camera.View);
    const Matrix44 projection = Matrix44Transpose(camera.Projection);
    const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
    scope.PushMatrix(ViewVarId, &view);
    scope.PushMatrix(ProjVarId, &projection);
    scope.PushMatrix(ViewProjVarId, &viewProjection);
    scope.PushData(CamPosVarId, &camera.Position, sizeof(Vec3));
    // Must run before the passes, which draw from visibleSet.
    world->ComputeMainVisibility();
    PostEffectsFrame* post = CurrentPostEffectsFrame();
    if (post != nullptr) {
        post->BeginFrame(0);
    }
    world->RenderPasses(&camera, {0, 32}, world->visibleSet);
    if (post != nullptr) {
        post->Render(0);
    }
    world->EndFrame();
    // Each variable pushed above is popped here, or the scope would grow with every frame.
    scope.PopValue(ViewVarId);
    scope.PopValue(ProjVarId);
    scope.PopValue(ViewProjVarId);
    scope.PopValue(CamPosVarId);
}

void kxWorldViewer::StartScript() {
    if (scene == nullptr) {
        return;
    }
    // Registration comes first, because the loop below takes its factories from that list.
    RegisterCreatableClasses();
    SerialReader reader;
    reader.scene = scene;
    reader.context = static_cast<TriggerOwner*>(this);
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    std::vector<std::uint32_t> roots;
    reader.Read(script, roots, 0);
    reader.Clear();
    if (roots.empty()) {
        LogPrintf("WorldViewer: the script %s holds no roots", script);
        return;
    }
    // Everything is pre-cached before the first root fires, so a trigger does not start with its
    // resources still unloaded.
    scene->Broadcast(kxTriggerPreCacheName.id, nullptr, 0, 0);
    for (std::uint32_t rootId : roots) {
        // Roots are ids, not pointers, so one that is no longer in the scene when its turn comes
        // is skipped.
        if (MessageHandler* root = scene->Find(rootId)) {
            std::uint32_t sender = 0;
            root->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
        }
    }
    LogPrintf("WorldViewer: script %s started", script);
}

void RegisterWorldViewer() {
    // The registry is given this object's address, so it is static and lives as long as the
    // program.
    static WorldViewerFactory factory;
    static bool registered = false;
    if (!registered) {
        registered = true;
        RegisterMLPFactory(&factory);
    }
}
