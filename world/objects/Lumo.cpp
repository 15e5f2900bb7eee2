/*
 * Carries ad update notices from any thread to the boards, and gives each board its texture. A
 * notice waits in a locked list until the service's first update after the main camera's pass 0,
 * which replaces the ids of the round before; boards then ask for their own id in their updates.
 * The two sides meet through CurrentLumo, which can be null, so a board also works without a
 * service.
 */
#include "world/objects/Lumo.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "platform/win32/Random.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"

#include <algorithm>

const RegistryName kxLumoName("kxLumo");
const RegistryName kxLumoObjectName("kxLumoObject");

thread_local bool ShowAdRectangles = false;
kxLumo* CurrentLumo = nullptr;

namespace {

struct PendingAds {
    PendingAds() { lock.Init(); }
    CriticalSection lock;
    std::vector<std::uint32_t> ids;
};

// A function-local static is built on the first call, and C++ makes that thread-safe, so the lock
// is initialised before any thread can take it.
PendingAds& Pending() {
    static PendingAds pending;
    return pending;
}

} // namespace

kxLumo::kxLumo(WorldGame& owner) : game(owner) {
    using Table = HandlerTable<kxLumo>;
    // The handlers capture nothing and take the object as an argument. A render message without a
    // full payload is dropped, while an update without one still runs, with dt 0.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxLumo& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
        table.Add(kxUpdateName.id, [](kxLumo& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(p != nullptr && size >= sizeof(kxUpdatePayload)
                              ? static_cast<kxUpdatePayload*>(p)->dt
                              : 0.0f);
        });
    });
    CurrentLumo = this;
}

kxLumo::~kxLumo() {
    LogPrintf("SendReports1");
    LogPrintf("SendReports2");
    if (!Engine.IsRunning()) {
        LogPrintf("Shutdown1");
        LogPrintf("Shutdown2");
    }
    // A later service may have taken the pointer over: with A made before B, destroying A leaves B
    // current, and destroying B leaves null, not A.
    if (CurrentLumo == this) {
        CurrentLumo = nullptr;
    }
}

// Needs no service: ids wait in the static list until one updates. Repeated ids are kept, which
// does not disturb the search in IsAdUpdated.
void kxLumo::NotifyAdUpdated(std::uint32_t id) {
    LogPrintf("Ad %d is updated", static_cast<int>(id));
    PendingAds& pending = Pending();
    CriticalSectionLock hold(pending.lock);
    pending.ids.push_back(id);
}

bool kxLumo::IsAdUpdated(std::uint32_t id) const {
    return std::find(updatedAds.begin(), updatedAds.end(), id) != updatedAds.end();
}

WString kxLumo::AdFileName(std::uint32_t, const WString& defaultName) const {
    return defaultName;
}

void kxLumo::ReportArea(std::uint32_t, float) {}
void kxLumo::ReportVisibleArea(std::uint32_t, float) {}
void kxLumo::ReportFacing(std::uint32_t, float) {}

void kxLumo::OnRender(const RenderPassContext& context) {
    if (context.pass == 0 && context.techniqueKey == 0 && context.camera != nullptr &&
        context.camera == game.MainCamera()) {
        timer = 0.0f;
    }
}

// The exact test for 0 works because OnRender assigns that value. With dt 0.016 the first update
// takes the ids, and further updates before the next render see at least 0.016 and leave the list
// alone. After an update with dt 0 the timer is still 0, so the next one replaces the list again.
void kxLumo::OnUpdate(float dt) {
    if (timer == 0.0f) {
        PendingAds& pending = Pending();
        CriticalSectionLock hold(pending.lock);
        updatedAds = std::move(pending.ids);
        // A moved-from vector is valid but not guaranteed to be empty; clearing it keeps old ids
        // from being delivered twice.
        pending.ids.clear();
    }
    timer += dt;
}

kxLumoObject::kxLumoObject(WorldGame& owner) : game(owner) {
    using Table = HandlerTable<kxLumoObject>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id,
                  [](kxLumoObject& self, void*, std::uint32_t, std::uint32_t) { self.OnUpdate(); });
    });
    if (game.worldShaderScope != nullptr) {
        adTexId = game.worldShaderScope->AddVariable(u"AdTex", SHADER_VAR_TEXTURE, false, true);
    } else {
        adTexId = ShaderVarSet::GetVariableId(u"AdTex");
    }
    customDraw = 1;
}

kxLumoObject::~kxLumoObject() = default;

void kxLumoObject::SetupFromProperties(const VarTree& properties) {
    const auto id = static_cast<std::uint32_t>(ToInt(properties.GetString(u"AdID", u"0")));
    Setup(id, properties.GetString(u"Default", u""));
}

void kxLumoObject::Setup(std::uint32_t id, const WString& defaultPattern) {
    adId = id;
    DynArray<WString> candidates;
    if (!defaultPattern.empty()) {
        candidates = ListFiles(defaultPattern);
    }
    WString chosen;
    // The check also keeps the modulo from dividing by zero. With three matches and a rand of 7, 7
    // % 3 = 1 picks the second file.
    if (candidates.count > 0) {
        chosen = candidates.data[static_cast<std::uint32_t>(win32::rand()) % candidates.count];
    }
    const WString name = CurrentLumo != nullptr ? CurrentLumo->AdFileName(adId, chosen) : chosen;
    SetFileName(name);
}

// The old texture is released before the new one loads. The name is stored even without a video
// device, and OnUpdate compares against it to avoid loading the same file again.
void kxLumoObject::SetFileName(const WString& name) {
    LogPrintf("FileName for %d = %s", static_cast<int>(adId), name);
    texture.reset();
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        texture.reset(device->LoadTexture(name));
    }
    fileName = name;
}

void kxLumoObject::OnUpdate() {
    if (CurrentLumo == nullptr || !CurrentLumo->IsAdUpdated(adId)) {
        return;
    }
    const WString name = CurrentLumo->AdFileName(adId, WString());
    if (name != fileName) {
        SetFileName(name);
    }
}

void kxLumoObject::SetupShader(ShaderInstance* shader) {
    if (shader != nullptr) {
        shader->SetPointer(adTexId, texture.get());
    }
}

void kxLumoObject::BeforeDraw() {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    kxCamera* camera = game.MainCamera();
    if (device == nullptr || camera == nullptr || device->CurrentCamera != camera) {
        return;
    }
    FloatRect rect = camera->ProjectBox(bounds);
    rect.left = std::max(rect.left, 0.0f);
    rect.top = std::max(rect.top, 0.0f);
    rect.right = std::min(rect.right, static_cast<float>(device->backBufferWidth));
    rect.bottom = std::min(rect.bottom, static_cast<float>(device->backBufferHeight));
    const float area = (rect.right - rect.left) * (rect.bottom - rect.top);
    const Matrix34 view = QuatToMatrix34(camera->Rotation);
    const Matrix34 own = QuatToMatrix34(rotation);
    // The dot product of the third rows of the two rotations: 1 when they point the same way, 0 at
    // right angles, -1 when opposed.
    const float facing =
        view.At(2, 0) * own.At(2, 0) + view.At(2, 1) * own.At(2, 1) + view.At(2, 2) * own.At(2, 2);
    if (CurrentLumo != nullptr) {
        CurrentLumo->ReportArea(adId, area);
        CurrentLumo->ReportVisibleArea(adId, area);
        CurrentLumo->ReportFacing(adId, facing);
    }
    if (ShowAdRectangles && TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->DrawRect(rect, {1.0f, 1.0f, 1.0f, 0.5f}, nullptr);
    }
}
