/*
 * Runs the player's ship through messages. The constructor fills a handler table for the class,
 * finds the definition, sets up the box, model and turrets, and places the ship. Human input
 * becomes a kxShipInput that the ship sends to itself, which only stores throttle and steer;
 * OnUpdate turns them into motion, moves the box and sends the turrets their aim. The box holds
 * the position and rotation, and the camera, orientation and drawing handlers work from it.
 */
#include "vehicles/Ship.h"

#include "core/UpdatePayload.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "game/GameMLP.h"
#include "game/drivers/HumanDriver.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "vehicles/VehicleParts.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/weapons/TurretConfig.h"
#include "world/WorldMessages.h"
#include "world/visibility/VisTest.h"

#include <atomic>

const RegistryName kxShipName("kxShip");
const RegistryName kxShipInputName("kxShipInput");

namespace {

// Shared by the constructors of kxShipInput and kxShip, so the name is registered once, whichever
// runs first.
std::atomic<bool> shipInputRegistered{false};

Vec3 ShipRow(const Matrix34& m, int row) {
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

// The matrix rows are the ship's axes in the world, so a local vector is the sum of each row times
// its component. A local (0, 0, -10) becomes -10 times row 2.
Vec3 ToWorld(const Matrix34& r, const Vec3& local) {
    return Vec3Add(Vec3Add(Vec3Scale(ShipRow(r, 0), local.x), Vec3Scale(ShipRow(r, 1), local.y)),
                   Vec3Scale(ShipRow(r, 2), local.z));
}

} // namespace

kxShipInput::kxShipInput() {
    RegisterNameOnce(shipInputRegistered, kxShipInputName);
}

kxShip::kxShip(GameMLP* gameModule, const VehicleSpawnData& spawn) {
    RegisterNameOnce(shipInputRegistered, kxShipInputName);
    using Table = HandlerTable<kxShip>;
    using Self = kxShip;
    // The table belongs to the class, not to one ship, so it is filled once and the handlers get
    // their ship as an argument.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxRespawnMessageName.id, SizedHandler<Self, const kxRespawnMessage, &Self::OnRespawn>);
        table.Add(kxHumanInputName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnHumanInput(); });
        // An empty handler: the ship has an entry for this message but does nothing with it, as
        // with the other empty ones below.
        table.Add(kxHumanRenderName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
        table.Add(kxCamModeOverrideName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamModeName.id, SizedHandler<Self, kxCamMode, &Self::OnCamMode>);
        table.Add(kxCamEditName.id, SizedHandler<Self, kxCamEdit, &Self::OnCamEdit>);
        table.Add(kxCamSaveName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
        table.Add(kxShipInputName.id, SizedHandler<Self, const kxShipInput, &Self::OnShipInput>);
        table.Add(kxSceneAddName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            // A payload that does not fit kxUpdatePayload gives null, and that update is skipped.
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxTargetMessageName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, const RenderPassContext, &Self::OnRender>);
    });

    game = gameModule;
    definition = FindShipDefinition(spawn.type);
    hp = spawn.hp;
    maxHp = spawn.maxHp;
    // Leaves before the box, model and turrets are set up; later handlers test the definition or
    // the model for this case.
    if (definition == nullptr) {
        return;
    }
    SetUpVehicleBox(bodyBox, *definition, this);
    model = definition->model.get();
    if (model != nullptr && game != nullptr) {
        model->SetParent(game->RenderVariables());
        ReadTurretConfig(*game, *model, turrets, *this, u"");
        LinkTurrets(*game, turrets, *this);
    }
    kxRespawnMessage respawn(spawn.position, spawn.rotation, {});
    // The first placement takes the same route as a later respawn, through the handler table. It
    // has to follow SetUpVehicleBox, since OnRespawn writes to that box.
    HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
    weaponGroup = 1;
}

kxShip::~kxShip() = default;

Vec3 kxShip::Position() {
    const float* p = bodyBox.GetPosition();
    return {p[0], p[1], p[2]};
}

Quat kxShip::Rotation() {
    Quat q;
    bodyBox.GetRotation(q);
    return q;
}

void kxShip::OnGameReset() {
    Release();
}

void kxShip::OnRespawn(const kxRespawnMessage& respawn) {
    WriteVehicleBox(bodyBox, respawn.position, respawn.rotation);
}

void kxShip::OnHumanInput() {
    InputSystem* device = TheInputSystem;
    if (hp == 0.0f || device == nullptr) {
        return;
    }
    // The groups are the single bits 1, 2 and 4, because OnUpdate sends the value as a mask; key 3
    // therefore selects 4, not 3. If several keys go down at once, the last test wins.
    if (device->KeyWentDown(KEY_1)) {
        weaponGroup = 1;
    }
    if (device->KeyWentDown(KEY_2)) {
        weaponGroup = 2;
    }
    if (device->KeyWentDown(KEY_3)) {
        weaponGroup = 4;
    }
    if (const float* move = device->GetMouseMove()) {
        // A mouse move of 100 gives an angle of 0.1. The sideways turn is the second factor and
        // the up and down turn the first, so the order of the products matters. Normalising
        // afterwards keeps rounding errors from building up over many frames.
        aim = QuatMultiply(aim, Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, MOUSE_TURN * move[0]));
        aim = QuatMultiply(Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -MOUSE_TURN * move[1]), aim);
        QuatNormalize(aim);
    }
    kxShipInput input;
    // Opposite keys are subtracted: a forward value of 1 with reverse held gives 0. Right counts
    // as a full 1, while left counts by its value.
    input.throttle = ForwardKey.GetValue() - (ReverseKey.IsActive() ? 1.0f : 0.0f);
    input.steer = (RightKey.IsActive() ? 1.0f : 0.0f) - LeftKey.GetValue();
    HandleMessage(kxShipInputName.id, &input, sizeof input, 0);
}

void kxShip::OnOrientation(kxOrientation& answer) {
    answer.position = Position();
    answer.rotation = Rotation();
}

void kxShip::OnCamOrientation(kxCamOrientation& answer) {
    answer.position = Position();
    answer.rotation = Rotation();
    // The mouse aim affects only the heading; position and rotation stay those of the hull.
    answer.heading = QuatMultiply(answer.rotation, aim);
}

// A ship without a definition leaves the request as it came.
void kxShip::OnCamMode(kxCamMode& mode) {
    if (definition != nullptr) {
        AnswerVehicleCamMode(definition->cameras, mode);
    }
}

void kxShip::OnCamEdit(kxCamEdit& edit) {
    if (definition != nullptr) {
        AnswerVehicleCamEdit(definition->cameras, edit);
    }
}

void kxShip::OnCamSave() {
    if (definition != nullptr) {
        SaveDefinitionCameras(*definition);
    }
}

// Only stores the values, so they stay in force on each update until another kxShipInput arrives.
void kxShip::OnShipInput(const kxShipInput& input) {
    throttle = input.throttle;
    steer = input.steer;
}

// The turrets are let go here, when the ship leaves its scene; the defaulted destructor does not
// release them.
void kxShip::OnSceneDel() {
    ReleaseTurrets(turrets);
}

void kxShip::OnUpdate(float dt) {
    if (definition == nullptr) {
        return;
    }
    // The velocity is kept in the ship's own frame, with the nose along -z. Throttle 1 asks for
    // -250 and throttle 2 for -500.
    const Vec3 wanted{0.0f, 0.0f, -TOP_SPEED * throttle};
    // Closes a share of the gap to the wanted velocity. From rest at throttle 1 with dt 0.1, the
    // share is 0.005 and the speed becomes 1.25. The clamp keeps a very long step from
    // overshooting.
    velocity =
        Vec3Add(velocity, Vec3Scale(Vec3Sub(wanted, velocity), Clamp(SPEED_RESPONSE * dt, 0.0f, 1.0f)));
    // The steering lags as well: a dt of 0.1 closes a tenth of the gap.
    smoothedSteer += (steer - smoothedSteer) * Clamp(dt, 0.0f, 1.0f);
    Vec3 position;
    Quat q;
    ReadVehicleBox(bodyBox, position, q);
    // The turn rate grows with speed: at 250 and full steer it is 250 / 1250 + 0.1 = 0.3 per
    // second, at rest 0.1. The length has no sign, so reversing does not flip the turn.
    const float yaw = smoothedSteer * dt * (Vec3::Length(velocity) / TURN_SPEED + STANDING_TURN);
    q = QuatMultiply(Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, yaw), q);
    QuatNormalize(q);
    // Made from the new rotation, so the local velocity turns with the hull and this step already
    // moves along the new heading.
    const Matrix34 r = QuatToMatrix34(q);
    position = Vec3Add(position, Vec3Scale(ToWorld(r, velocity), dt));
    WriteVehicleBox(bodyBox, position, q);

    kxTurretAim order;
    // The third row of the aim matrix is a direction in the ship's frame, and ToWorld carries it
    // into the world. The turrets thus follow the hull's turn even when the mouse is still.
    order.direction = ToWorld(r, ShipRow(QuatToMatrix34(aim), 2));
    order.groupMask = weaponGroup;
    SendToTurrets(turrets, kxTurretAimName.id, &order, sizeof order);
}

void kxShip::OnVisTest(kxVisTest& test) {
    if (definition != nullptr) {
        VehicleBoxVisTest(bodyBox, test);
    }
}

void kxShip::OnRender(const RenderPassContext& context) {
    // The model is null without a definition or when the definition has none; the ship then draws
    // nothing.
    if (model != nullptr) {
        DrawOnVehicleBox(*model, bodyBox, context);
    }
}
