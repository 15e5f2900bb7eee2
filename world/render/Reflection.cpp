/*
 * Draws the scene into the faces of a cube texture and decides, for each render message, which
 * cube the shaders sample. OnRender takes the messages: below the quality limit it publishes the
 * sky's cube, otherwise pass 0 of the default technique redraws the faces through DrawFace and
 * later passes sample the result. DrawFace sends passes 1 to 20 back through the world with this
 * object's own camera, and OnRender recognises them by that camera. The shader variable is shared
 * with the rest of the scope, so the order in which it is pointed at one cube or the other
 * matters.
 */
#include "world/render/Reflection.h"

#include "core/Engine.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldCar.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"

#include <algorithm>

const RegistryName kxReflectionName("kxReflection");

namespace {

struct FaceAxes {
    Vec3 forward;
    Vec3 up;
};

// Forward and up are perpendicular unit vectors in each row, so their cross product in DrawFace is
// already a unit vector. The row number is also the index given to GetFace.
constexpr FaceAxes FACES[6] = {
    {{1, 0, 0}, {0, 1, 0}}, {{-1, 0, 0}, {0, 1, 0}}, {{0, -1, 0}, {0, 0, -1}},
    {{0, 1, 0}, {0, 0, 1}}, {{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}},
};

// An unset or empty setting gives the default; other text goes through ToInt.
std::int32_t SettingInt(const WString& name, std::int32_t defaultValue) {
    const WString text = ConsoleVariables.GetString(name, u"");
    return text.empty() ? defaultValue : static_cast<std::int32_t>(ToInt(text));
}

} // namespace

kxReflection::kxReflection(GameWorld* owner, ShaderVarSet& scope) : world(owner), variables(scope) {
    using Table = HandlerTable<kxReflection>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxReflection& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
    });
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        TextureDesc description;
        description.format = PIXEL_A8R8G8B8;
        description.type = TEXTURE_CUBE;
        description.width = FACE_SIZE;
        description.height = FACE_SIZE;
        description.mipLevels = 1;
        description.renderTarget = 1;
        cube.reset(device->CreateTexture(description));
    }
    // The variable never owns its texture: it points at the cube or at the sky's.
    reflectionTexId = variables.AddVariable(u"RealtimeReflectionTex", SHADER_VAR_TEXTURE, false, true);
    variables.SetPointer(reflectionTexId, cube.get());
    reflectionTechnique = CrcOfWideString(u"Reflection");
    if (world != nullptr) {
        if (Scene* scene = world->game.scene) {
            // The first stack found in the scene is kept. With none, DrawFace pushes its targets
            // on the video device instead.
            for (const auto& [id, entity] : scene->idMap) {
                if (auto* found = dynamic_cast<FrameRendererStack*>(entity)) {
                    frameRenderer = found;
                    break;
                }
            }
        }
        world->PrepareVisGroups(visibleSet);
    }
    // The listener is registered as a raw pointer, so the destructor has to remove both
    // registrations.
    ConsoleVariables.AddListener(u"ReflectionQuality", this);
    ConsoleVariables.AddListener(u"RefFSAA", this);
}

kxReflection::~kxReflection() {
    ConsoleVariables.RemoveListener(u"ReflectionQuality", this);
    ConsoleVariables.RemoveListener(u"RefFSAA", this);
    // The world's scope may have gone first.
    const bool scopeLives = world == nullptr || WorldShaderScope == &variables;
    // The cube is freed after this body, so a variable still pointing at it must be cleared first.
    // One that holds the sky's cube is left alone. Without a world there is no check on the scope:
    // the caller must keep it alive longer than this object.
    if (ShaderVariable* variable = scopeLives ? variables.FindVariable(reflectionTexId) : nullptr;
        variable != nullptr && variable->pointer == cube.get()) {
        variables.SetPointer(reflectionTexId, nullptr);
    }
}

bool kxReflection::OnChange(const WString& name, const WString& value) {
    OnSettingChanged(name, value);
    return true;
}

void kxReflection::OnSettingChanged(const WString& name, const WString& value) {
    if (EqualsNoCase(name, u"ReflectionQuality")) {
        reflectionQuality = static_cast<std::int32_t>(ToInt(value));
    } else if (EqualsNoCase(name, u"RefFSAA")) {
        reflectionFSAA = static_cast<std::int32_t>(ToInt(value));
    }
}

// Gives the car the game camera follows, but only when looking up its id in this object's owner
// returns the same object. The entity output is set only together with a non-null result.
WorldCar* kxReflection::TrackedCar(MessageHandler*& entity) const {
    entity = nullptr;
    if (world == nullptr || owner == nullptr) {
        return nullptr;
    }
    MessageHandler* target = world->game.CameraTarget();
    if (target == nullptr || owner->Find(target->id) != target) {
        return nullptr;
    }
    auto* car = dynamic_cast<WorldCar*>(target);
    if (car != nullptr) {
        entity = target;
    }
    return car;
}

void kxReflection::OnRender(const RenderPassContext& context) {
    // The face passes carry this object's own camera. Answering them would point the variable at
    // the cube while its faces are still being drawn.
    if (context.camera == &camera || context.camera == nullptr) {
        return;
    }
    MessageHandler* carEntity = nullptr;
    WorldCar* car = TrackedCar(carEntity);
    kxSky* sky = CurrentSky;
    if (sky == nullptr) {
        return;
    }
    VideoResource* staticCube = sky->reflection.get();
    if (reflectionQuality < 3) {
        variables.SetPointer(reflectionTexId, staticCube);
        return;
    }
    // Without a tracked car the cube is centred on the viewer. With one it is centred on the car,
    // raised by its reflection height.
    Vec3 centre = context.camera->Position;
    if (car != nullptr) {
        centre = Vec3Add(car->CarPosition(), {0.0f, car->ReflectionHeight(), 0.0f});
    }
    if (context.pass != 0 || context.techniqueKey != 0) {
        variables.SetPointer(reflectionTexId, cube.get());
        return;
    }
    // What is drawn into the faces samples the sky's cube meanwhile, because the real-time cube is
    // the render target and cannot be read at the same time.
    variables.SetPointer(reflectionTexId, staticCube);
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (frameRenderer != nullptr) {
        RenderConfig& config = frameRenderer->PushRenderConfig();
        config = RenderConfig();
        config.width = FACE_SIZE;
        config.height = FACE_SIZE;
        config.formats = {0, 0};
        // Multiple targets are asked for only with RefFSAA at 0 and a device that offers at least
        // two.
        config.multipleTargets = reflectionFSAA == 0 && device != nullptr && device->maxRenderTargets >= 2;
        config.FSAA = static_cast<std::uint32_t>(reflectionFSAA);
    }
    // The minimum is inclusive and the maximum exclusive: 2 and 4 redraw faces 2 and 3 and leave
    // the others as they were. Values outside 0 to 6 are cut off by the loop.
    const std::int32_t first = SettingInt(u"RefFaceMin", 0);
    const std::int32_t last = SettingInt(u"RefFaceMax", 6);
    const std::uint32_t excluded = carEntity != nullptr ? carEntity->id : 0;
    // The face views draw through the world, which must find its own view's set afterwards.
    kxVisibleSet* savedSet = world != nullptr ? world->currentVisibleSet : nullptr;
    for (std::int32_t face = std::max(first, 0); face < last && face < 6; ++face) {
        DrawFace(static_cast<std::uint32_t>(face), centre, context.camera->Far / 50.0f, excluded);
    }
    if (world != nullptr) {
        world->currentVisibleSet = savedSet;
    }
    if (frameRenderer != nullptr) {
        frameRenderer->PopRenderConfig();
    }
    variables.SetPointer(reflectionTexId, cube.get());
}

void kxReflection::DrawFace(std::uint32_t face, const Vec3& centre, float farPlane, std::uint32_t excluded) {
    // A quarter turn with a square aspect makes each face cover exactly its side of the cube, so
    // neighbouring faces meet without gap or overlap.
    camera.SetFov(3.14159265f * 0.5f);
    camera.SetViewport(0, 0, FACE_SIZE, FACE_SIZE);
    camera.SetAspect(1.0f);
    camera.SetNear(1.0f);
    camera.SetFar(farPlane);
    camera.Position = centre;
    const FaceAxes& axes = FACES[face];
    // For face 0, up (0, 1, 0) crossed with forward (1, 0, 0) gives right (0, 0, -1).
    const Vec3 right = Vec3Cross(axes.up, axes.forward);
    Matrix34 rotation = MATRIX34_IDENTITY;
    const Vec3 rows[3] = {right, axes.up, axes.forward};
    for (int r = 0; r < 3; ++r) {
        rotation.At(r, 0) = rows[r].x;
        rotation.At(r, 1) = rows[r].y;
        rotation.At(r, 2) = rows[r].z;
    }
    camera.Rotation = MatrixToQuat(rotation);
    camera.Update();
    if (world != nullptr) {
        // The camera must be updated first, since the set is collected for its new view. The span
        // 1 to 20 matches the pass loop below; change both together.
        world->CollectVisible(&camera, {1, 20}, 0, visibleSet);
    }
    auto* cubeTexture = dynamic_cast<CubeTexture*>(cube.get());
    VideoResource* target = cubeTexture != nullptr ? cubeTexture->GetFace(face) : nullptr;
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (frameRenderer != nullptr) {
        frameRenderer->PushFaceTarget(target);
    } else if (device != nullptr) {
        device->PushRenderTarget(target, 0);
    }
    for (std::int32_t pass = 1; pass <= 20; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        // The view starts at the car itself, so the car is left out of its own reflection. The id
        // is 0 when no car is tracked.
        context.excludedEntity = excluded;
        if (world != nullptr) {
            world->RenderScene(context, visibleSet);
        } else if (externalReceiver != nullptr) {
            externalReceiver->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        }
    }
    if (frameRenderer != nullptr) {
        frameRenderer->PopFaceTarget();
    } else if (device != nullptr) {
        device->PopRenderTarget();
    }
}
