/*
 * Gives each ocean surface a water effect for its plane and handles what touches the water. When
 * added to a scene, an ocean acquires an effect, which oceans at nearly the same height share; all
 * effects use one render target and depth surface. The effect mirrors a camera about the plane,
 * derives the clip plane and renders the occlusion passes, while the ocean passes that plane and
 * the target to its shader. Updates follow the reflection setting, and triangle contacts reset
 * player cars or damage destructible objects.
 */
#include "world/render/Ocean.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Payloads.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldCar.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/render/WorldRecords.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

const RegistryName kxOceanName("kxOcean");
const RegistryName kxWaterEffectName("kxWaterEffect");

namespace {

constexpr std::uint32_t CAR_CATEGORY = 0x200;
constexpr std::uint32_t DESTRUCTIBLE_CATEGORY = 0x400;
constexpr std::uint32_t DAMAGE_KIND_WATER = 5;
constexpr std::uint32_t ADDRESS_CLAMP = 3;

// The shared target and depth-stencil surface, never released, and the device that made them.
struct SharedWaterTarget {
    VideoResource* target = nullptr;
    VideoResource* depth = nullptr;
    VideoDevice* device = nullptr;
    // Those of earlier devices, kept (never released) but no longer handed out.
    std::vector<VideoResource*> retired;
};

SharedWaterTarget& Shared() {
    // Never destroyed, like what it holds.
    static auto* shared = new SharedWaterTarget();
    return *shared;
}

d3dx::D3DXMATRIX ToD3DX(const Matrix44& m) {
    return d3dx::D3DXMATRIX(m.m);
}

} // namespace

// Plain pointers that own nothing: Acquire adds an effect and its destructor takes it out.
std::vector<kxWaterEffect*>& kxWaterEffect::Live() {
    static std::vector<kxWaterEffect*> live;
    return live;
}

// Null until an effect has been built with a device, and also when creating the texture failed.
VideoResource* kxWaterEffect::Target() {
    return Shared().target;
}

VideoResource* kxWaterEffect::DepthStencil() {
    return Shared().depth;
}

kxWaterEffect* kxWaterEffect::Acquire(GameWorld& world, std::uint32_t ownerId, const Vec4& plane) {
    for (kxWaterEffect* effect : Live()) {
        const Vec4& p = effect->plane;
        // The normal must agree within 0.0001 per component and the distance to less than 1.
        // Oceans at heights 10 and 10.5 (w = -10 and -10.5) share an effect, which keeps the first
        // one's plane; heights 10 and 11 differ by exactly 1 and get two.
        if (std::fabs(p.x - plane.x) <= 0.0001f && std::fabs(p.y - plane.y) <= 0.0001f &&
            std::fabs(p.z - plane.z) <= 0.0001f && std::fabs(p.w - plane.w) < 1.0f) {
            effect->owners.push_back(ownerId);
            return effect;
        }
    }
    auto* effect = new kxWaterEffect(world, plane);
    if (world.game.scene != nullptr) {
        world.game.scene->Add(effect);
    }
    effect->owners.push_back(ownerId);
    Live().push_back(effect);
    return effect;
}

kxWaterEffect::kxWaterEffect(GameWorld& owner, const Vec4& waterPlane)
    : world(owner), variables(owner.shaderScope), plane(waterPlane) {
    using Table = HandlerTable<kxWaterEffect>;
    // The handler table belongs to the class, so the first effect built fills it for the later
    // ones.
    Table::Get().FillOnce([](Table& table) {
        // Nothing draws into the water target; the handler keeps the message answered.
        table.Add(kxRenderName.id, [](kxWaterEffect&, void*, std::uint32_t, std::uint32_t) {});
    });
    auto* device = static_cast<VideoDevice*>(Engine.video);
    SharedWaterTarget& shared = Shared();
    // A later device (tests make several) gets its own; the old device's are left alone.
    if (device != nullptr && shared.device != device) {
        // The old pair is set aside before the pointers are cleared, so the block below sees no
        // target and creates one on the new device.
        for (VideoResource* old : {shared.target, shared.depth}) {
            if (old != nullptr) {
                shared.retired.push_back(old);
            }
        }
        shared.target = nullptr;
        shared.depth = nullptr;
        shared.device = device;
    }
    // Later effects on the same device skip this. After a failed creation the pointer is still
    // null, so the next effect tries again.
    if (device != nullptr && shared.target == nullptr) {
        TextureDesc description;
        description.format = PIXEL_A8R8G8B8;
        // The allocated size too: the device makes the texture at that size.
        description.width = description.textureWidth = TARGET_WIDTH;
        description.height = description.textureHeight = TARGET_HEIGHT;
        description.mipLevels = 1;
        description.renderTarget = 1;
        shared.target = device->CreateTexture(description);
        if (shared.target != nullptr) {
            shared.target->SetName(u"WaterEffect");
            shared.target->SetAddressU(ADDRESS_CLAMP);
            shared.target->SetAddressV(ADDRESS_CLAMP);
            shared.target->Fill(nullptr, {0.0f, 0.0f, 0.0f, 0.0f});
        }
        // Tested on its own because an earlier attempt may have made the depth surface but not the
        // target; a retry then keeps the surface it has.
        if (shared.depth == nullptr) {
            shared.depth =
                device->CreateDepthStencil({TARGET_WIDTH, TARGET_HEIGHT}, PIXEL_D24S8, false, nullptr, 0, 0);
        }
    }
    effectTexId = variables.AddVariable(u"WaterEffectTex", SHADER_VAR_TEXTURE, false, true);
    planeId = variables.AddVariable(u"WaterPlanePP", SHADER_VAR_BLOCK, false, true);
    // The technique names are hashed once here, so the occlusion passes only copy integers.
    techniqueKey = CrcOfWideString(u"WaterEffect");
    stencilSetKey = CrcOfWideString(u"Occlusion_StencilSet");
    depthFillKey = CrcOfWideString(u"Occlusion_DepthFill");
    reflectedDepthFillKey = CrcOfWideString(u"Occlusion_ReflectedDepthFill");
    reflectedTestKey = CrcOfWideString(u"Occlusion_ReflectedTest");
    world.PrepareVisGroups(visibleSet);
}

kxWaterEffect::~kxWaterEffect() {
    std::vector<kxWaterEffect*>& live = Live();
    // Without this, Acquire could compare against, and hand out, a destroyed effect.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// Changes the caller's camera in place and does not restore it. A second call with the same plane
// would mirror the view back. Mirroring also reverses the winding of triangles on screen.
void kxWaterEffect::ReflectCamera(kxCamera& camera) {
    const d3dx::D3DXPLANE waterPlane = {plane.x, plane.y, plane.z, plane.w};
    d3dx::D3DXMATRIX reflect;
    d3dx::D3DXMatrixReflect(&reflect, &waterPlane);
    d3dx::D3DXMATRIX view = ToD3DX(camera.View);
    d3dx::D3DXMATRIX reflected;
    // With row vectors the left matrix acts first: a world point is mirrored, then viewed. For the
    // plane (0, 1, 0, -10), a point at y = 12 is seen at y = 8.
    d3dx::D3DXMatrixMultiply(&reflected, &reflect, &view);
    std::memcpy(camera.View.m, &reflected, sizeof(Matrix44));
    // The projection is refreshed before the product below reads it.
    camera.UpdateProjection();
    camera.ViewProjection = Matrix44Multiply(camera.View, camera.Projection);
    camera.Build(camera.View, camera.Projection);

    // The plane in clip space: through the inverse transpose of view x projection.
    d3dx::D3DXMATRIX viewProjection = ToD3DX(camera.ViewProjection);
    d3dx::D3DXMATRIX inverse;
    // Points go through a matrix, but planes need its inverse transpose to keep containing the
    // same points.
    d3dx::D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    d3dx::D3DXMATRIX inverseTranspose;
    d3dx::D3DXMatrixTranspose(&inverseTranspose, &inverse);
    // Adding 5 to w shifts the plane 5 units against its unit normal. (0, 1, 0, -10) is y = 10;
    // with w = -5 it becomes y = 5, so geometry down to 5 units below the surface stays on the
    // positive side.
    const d3dx::D3DXPLANE raised = {plane.x, plane.y, plane.z, plane.w + 5.0f};
    d3dx::D3DXPLANE clip;
    d3dx::D3DXPlaneTransform(&clip, &raised, &inverseTranspose);
    clipPlane = {clip.a, clip.b, clip.c, clip.d};
    variables.SetData(planeId, &clipPlane, sizeof clipPlane);
    variables.SetPointer(effectTexId, Target());
}

// The argument goes in as a pass number and comes out as a technique key. For values other than 1
// and 2 it is left unchanged and the result is false.
bool kxWaterEffect::GetOcclusionTechnique(std::uint32_t& kind) {
    if (kind == 1) {
        kind = reflectedDepthFillKey;
        return true;
    }
    if (kind == 2) {
        kind = reflectedTestKey;
        return true;
    }
    return false;
}

// Kind 0 draws only the owners' surfaces, collected into this effect's own visible set; kind 1
// draws the caller's set. Other kinds draw nothing here.
void kxWaterEffect::RenderOcclusion(kxCamera& camera, std::uint32_t kind, kxVisibleSet& set) {
    if (kind == 0) {
        std::vector<MessageHandler*> surfaces;
        for (std::uint32_t id : owners) {
            // Owners are kept as ids and looked up for each pass, so a surface that can no longer
            // be found is skipped instead of leaving a dangling pointer.
            if (MessageHandler* surface = owner != nullptr ? owner->Find(id) : nullptr) {
                surfaces.push_back(surface);
            }
        }
        world.CollectVisibleOfList(&camera, {0, 0}, visibleSet, surfaces, true);
        RenderPassContext context = RenderPassContext::ForPass(&camera, 0);
        context.techniqueKey = stencilSetKey;
        world.RenderScene(context, visibleSet);
    } else if (kind == 1) {
        if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
            // Resets depth to the far value 1 and leaves colour and stencil as they are. Without a
            // device only the clear is skipped.
            device->Clear(CLEAR_DEPTH, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0);
        }
        RenderPassContext context = RenderPassContext::ForPass(&camera, 0);
        context.techniqueKey = reflectedDepthFillKey;
        world.RenderScene(context, set);
    }
}

kxOcean::kxOcean(WorldGame& owner) : game(owner) {
    using Table = HandlerTable<kxOcean>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxSceneAddName.id,
                  [](kxOcean& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id, [](kxOcean&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxUpdateName.id,
                  [](kxOcean& self, void*, std::uint32_t, std::uint32_t) { self.OnUpdate(); });
        table.Add(kxTriangleContactName.id, [](kxOcean& self, void* p, std::uint32_t size, std::uint32_t) {
            // A missing or short payload is ignored. The payload is passed on as writable because
            // the handler answers through its accept field.
            if (p != nullptr && size >= sizeof(kxTriangleContact)) {
                self.OnTriangleContact(*static_cast<kxTriangleContact*>(p));
            }
        });
    });
    customDraw = 1;
}

void kxOcean::OnSceneAdd() {
    auto* world = dynamic_cast<GameWorld*>(game.currentWorld);
    if (Engine.video == nullptr || world == nullptr) {
        return;
    }
    // An ocean at height 10 gives (0, 1, 0, -10), that is y - 10 = 0. The height is read only
    // here, so position must be set before the ocean joins the scene.
    waterEffect = kxWaterEffect::Acquire(*world, id, {0.0f, 1.0f, 0.0f, -position.y});
}

void kxOcean::OnVisTest(kxVisTest& test) {
    kxWorldObject::OnVisTest(test);
    // Something else draws the water: the visibility data never lists it for itself.
    test.trailing = 0;
    // Tested after the base class has handled the test. Oceans sharing an effect share the stamp,
    // so one visible surface is enough to renew it.
    if (test.visible != 0 && waterEffect != nullptr) {
        waterEffect->lastVisibleFrame = static_cast<std::uint32_t>(Engine.frameCounter);
    }
}

void kxOcean::SetupShader(ShaderInstance*) {
    ShaderVarSet* scope = game.worldShaderScope;
    if (scope == nullptr || waterEffect == nullptr) {
        return;
    }
    // Written again for this ocean because another effect's ReflectCamera may have stored its own
    // plane under the same variable name. The ids come from the effect's scope, so they must be
    // valid in this one too.
    scope->SetData(waterEffect->planeId, &waterEffect->clipPlane, sizeof(Vec4));
    scope->SetPointer(waterEffect->effectTexId, kxWaterEffect::Target());
}

void kxOcean::OnUpdate() {
    const std::uint32_t counter = GraphicsSettingsCounter();
    // The styles are chosen again only when the settings counter has moved. Without video the
    // counter is not stored, so the change is still picked up later.
    if (counter == settingsCounter || Engine.video == nullptr) {
        return;
    }
    settingsCounter = counter;
    // A setting of "2" selects the style "Water2"; an unset one falls back to "Water0".
    const int quality = ToInt(ConsoleVariables.GetString(u"ReflectionQuality", u"0"));
    const WString name = FormatW(u"Water%d", quality);
    if (mesh == nullptr) {
        return;
    }
    for (WorldMeshPart& part : mesh->parts) {
        if (part.shader != nullptr) {
            part.shader->SelectStyleByName(name);
        }
    }
}

void kxOcean::OnTriangleContact(kxTriangleContact& contact) {
    const std::uint32_t category = contact.other != nullptr ? contact.other->GetCategoryBits() : 0;
    // The car bit is tested first: an object carrying both bits never reaches the damage branch,
    // even when it is a traffic car.
    if ((category & CAR_CATEGORY) != 0) {
        auto* car = dynamic_cast<WorldCar*>(contact.otherOwner);
        if (car != nullptr && car->traffic == 0) {
            // A car can touch many water triangles. The flag set below limits the splash to the
            // first contact, while the reset is requested on each one.
            if (car->wrecked == 0) {
                const float* at = contact.other->GetPosition();
                // The splash sounds at the geometry's position, or at the ocean's own when the
                // geometry reports none.
                const Vec3 where = at != nullptr ? Vec3{at[0], at[1], at[2]} : position;
                Play3D(Engine.audio, u"Plons.WAV", where, SPLASH_MIN_DISTANCE, SPLASH_MAX_DISTANCE,
                       EntityVolumeGroup.GetValue(), nullptr);
            }
            car->RequestReset();
            car->wrecked = 1;
        }
    } else if ((category & DESTRUCTIBLE_CATEGORY) != 0 && contact.otherOwner != nullptr) {
        kxDamageMessage damage;
        // The source is the struck object's own id, not the ocean's.
        damage.source = contact.otherOwner->id;
        damage.second = 0;
        damage.value = DESTROYING_DAMAGE;
        damage.kind = DAMAGE_KIND_WATER;
        damage.flag1 = 1;
        contact.otherOwner->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    }
    // Cleared on every path, also for objects that neither branch handles, so the ocean reacts to
    // contacts without accepting them.
    contact.accept = 0;
}
