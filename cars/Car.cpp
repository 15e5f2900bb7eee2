#include "cars/Car.h"

#include "cars/definitions/CarDefinition.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "lighting/lights/FastLight.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

const RegistryName kxCarName("kxCar");
const RegistryName kxCarDamageObjectName("kxCar::DamageObject");
const RegistryName kxHumanRenderName("kxHumanRender");
const RegistryName kxCamEditName("kxCamEdit");
const RegistryName kxCamSaveName("kxCamSave");
const RegistryName kxGetCheckpointName("kxGetCheckpoint");
const RegistryName kxDelCheckpointName("kxDelCheckpoint");
const RegistryName kxAddCheckpointName("kxAddCheckpoint");
const RegistryName kxCarInitName("kxCarInit");
const RegistryName kxServerCarInputName("kxServerCarInput");
const RegistryName kxCarDataName("kxCarData");

namespace {

std::atomic<bool> carInitRegistered{false};
std::atomic<bool> carInputRegistered{false};
std::atomic<bool> serverCarInputRegistered{false};
std::atomic<bool> carDataRegistered{false};

// Reads a one-word payload; a shorter one is dropped.
template <typename Word>
Word* WordPayload(void* payload, std::uint32_t size) {
    return PayloadAs<Word>(payload, size);
}

void FillCarTable(HandlerTable<kxCar>& table) {
    using Self = kxCar;
    table.Add(kxHumanInputName.id, SizedHandler<Self, kxHumanInput, &Self::OnHumanInput>);
    table.Add(kxHumanRenderName.id,
              [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnHumanRender(); });
    table.Add(kxGameResetName.id,
              [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
    table.Add(kxSceneAddName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
    table.Add(kxSceneDelName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
    table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
    table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
    table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
    table.Add(kxRespawnMessageName.id, SizedHandler<Self, kxRespawnMessage, &Self::OnRespawn>);
    table.Add(kxTurretTargetName.id, SizedHandler<Self, kxTurretTarget, &Self::OnTurretTarget>);
    table.Add(kxTurretFireName.id, SizedHandler<Self, kxTurretFire, &Self::OnTurretFire>);
    table.Add(kxUpdateName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnUpdate(); });
    table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
    table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
    table.Add(kxCamModeOverrideName.id, SizedHandler<Self, kxCamModeOverride, &Self::OnCamModeOverride>);
    table.Add(kxCamModeName.id, SizedHandler<Self, kxCamMode, &Self::OnCamMode>);
    table.Add(kxCamEditName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        self.OnCamEdit(payload, size);
    });
    table.Add(kxCamSaveName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
    table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamageMessage>);
    table.Add(kxExtDamageMessageName.id, SizedHandler<Self, kxExtDamageMessage, &Self::OnExtDamageMessage>);
    table.Add(kxCollisionCullName.id, SizedHandler<Self, kxCollisionCull, &Self::OnCollisionCull>);
    table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
    table.Add(kxPhysicsForceName.id, SizedHandler<Self, kxPhysicsForce, &Self::OnPhysicsForce>);
    table.Add(kxBodyStepName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnBodyStep(); });
    table.Add(kxAddEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* add = PayloadAs<kxAddEntityListener>(payload, size)) {
            self.OnAddEntityListener(add->listener);
        }
    });
    table.Add(kxDelEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* del = PayloadAs<kxDelEntityListener>(payload, size)) {
            self.OnDelEntityListener(del->listener);
        }
    });
    table.Add(kxAddCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* checkpoint = WordPayload<std::uint32_t>(payload, size)) {
            self.OnAddCheckpoint(*checkpoint);
        }
    });
    table.Add(kxDelCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* checkpoint = WordPayload<std::uint32_t>(payload, size)) {
            self.OnDelCheckpoint(*checkpoint);
        }
    });
    table.Add(kxGetCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* passed = WordPayload<std::int32_t>(payload, size)) {
            self.OnGetCheckpoint(*passed);
        }
    });
    table.Add(kxCarInitName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* sceneId = WordPayload<std::uint32_t>(payload, size)) {
            self.OnCarInit(*sceneId);
        }
    });
    table.Add(kxCarInputName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t flags) {
        self.OnCarInput(static_cast<const std::uint8_t*>(payload), payload != nullptr ? size : 0, flags);
    });
    table.Add(kxServerCarInputName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        self.OnServerCarInput(payload, payload != nullptr ? size : 0);
    });
    table.Add(kxCarDataName.id, SizedHandler<Self, kxCarData, &Self::OnCarData>);
    table.Add(kxComputeShadowName.id, SizedHandler<Self, kxComputeShadow, &Self::OnComputeShadow>);
}

} // namespace

kxCarData::kxCarData() {
    RegisterNameOnce(carDataRegistered, kxCarDataName);
}

kxCar::DamageObject::DamageObject(kxCar* ownerCar) : car(ownerCar) {
    using Table = HandlerTable<DamageObject>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxContactName.id, SizedHandler<DamageObject, kxContact, &DamageObject::OnContact>);
    });
}

void kxCar::DamageObject::OnContact(kxContact&) {}

kxCar::kxCar(GameMLP* gameModule, CarDefinition* carDefinition, const ControlBlock* controlBlock) {
    RegisterNameOnce(carInitRegistered, kxCarInitName);
    RegisterNameOnce(carInputRegistered, kxCarInputName);
    RegisterNameOnce(serverCarInputRegistered, kxServerCarInputName);
    HandlerTable<kxCar>::Get().FillOnce(FillCarTable);
    game = gameModule;
    definition = carDefinition;
    if (controlBlock != nullptr) {
        control = *controlBlock;
    }
}

kxCar::~kxCar() = default;

// Handled by later work: the car takes these messages and does nothing with them yet.
void kxCar::OnHumanInput(kxHumanInput&) {}
void kxCar::OnHumanRender() {}
void kxCar::OnGameReset() {}
void kxCar::OnCamOrientation(kxCamOrientation&) {}
void kxCar::OnUpdate() {}
void kxCar::OnVisTest(kxVisTest&) {}
void kxCar::OnRender(RenderPassContext&) {}
void kxCar::OnCamModeOverride(kxCamModeOverride&) {}
void kxCar::OnCamMode(kxCamMode&) {}
void kxCar::OnCamEdit(void*, std::uint32_t) {}
void kxCar::OnCamSave() {}
void kxCar::OnExtDamageMessage(kxExtDamageMessage&) {}
void kxCar::OnDamageMessage(kxDamageMessage&) {}
void kxCar::OnContact(kxContact&) {}
void kxCar::OnPhysicsForce(kxPhysicsForce&) {}
void kxCar::OnGetCheckpoint(std::int32_t&) {}
void kxCar::OnDelCheckpoint(std::uint32_t) {}
void kxCar::OnAddCheckpoint(std::uint32_t) {}
void kxCar::OnServerCarInput(void*, std::uint32_t) {}
void kxCar::OnCarInput(const std::uint8_t*, std::uint32_t, std::uint32_t) {}
void kxCar::OnComputeShadow(kxComputeShadow&) {}

Matrix44 kxCar::GetBodyTransform() const {
    Matrix44 transform;
    if (body != nullptr) {
        body->GetTransform(transform);
    }
    return transform;
}

float kxCar::HalfWidth() const {
    return definition != nullptr ? definition->BoxHalfSize.x : 0.0f;
}

float kxCar::MaxSteerAngle() const {
    return definition != nullptr ? definition->SteeringAngle : 0.0f;
}

Vec3 kxCar::CarPosition() const {
    return GetPosition();
}
