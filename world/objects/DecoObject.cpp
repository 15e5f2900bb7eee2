/*
 * Moves a model through a network of linked nodes and draws it. A reset puts the object on the
 * first route node with the second as its target; from there each update turns, moves, picks a
 * random next link on arrival and eases the speed. Messages drive all of this through a handler
 * table, and the code posts resets and updates to itself the same way. The visibility trace
 * replays that movement on the object itself, so it begins and ends with a reset.
 */
#include "world/objects/DecoObject.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/UnitModels.h"
#include "world/WorldMessages.h"
#include "world/visibility/VisTest.h"

#include <cmath>

const RegistryName kxDecoObjectName("kxDecoObject");

// Shared by all objects of this type: while it is set, Update turns by FAST_TURN * dt instead of
// dt. TraceVisibility must clear it again, or normal movement would keep the quicker turning.
std::uint8_t DecoFastTurn = 0;

namespace {

constexpr float FAST_TURN = 5.0f;
constexpr float SPEED_RATE = 2.5f;
constexpr float TRACE_STEP = 0.1f;
constexpr int TRACE_STEPS_PER_MOVE = 5;
constexpr std::size_t TRACE_MOVES_PER_NODE = 10;
constexpr float PI = 3.14159265358979f;

float DecoObjectLengthSquared(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

} // namespace

kxDecoObject::kxDecoObject(WorldGame&, const WString& modelFile, ShaderVarSet* shaderVars) {
    // The handlers capture nothing and get the object as self, so one table filled once serves all
    // instances. Payload handlers check pointer and size before casting.
    HandlerTable<kxDecoObject>::Get().FillOnce([](HandlerTable<kxDecoObject>& table) {
        table.Add(kxGameResetName.id,
                  [](kxDecoObject& self, void*, std::uint32_t, std::uint32_t) { self.Reset(); });
        table.Add(kxSceneAddName.id, [](kxDecoObject& self, void*, std::uint32_t, std::uint32_t) {
            kxGameReset reset;
            self.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
        });
        table.Add(kxSceneDelName.id, [](kxDecoObject&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxUpdateName.id, [](kxDecoObject& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxUpdatePayload)) {
                self.Update(static_cast<const kxUpdatePayload*>(p)->dt);
            }
        });
        table.Add(kxVisTestName.id, [](kxDecoObject& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxVisTest)) {
                self.VisTest(*static_cast<kxVisTest*>(p));
            }
        });
        table.Add(kxRenderName.id, [](kxDecoObject& self, void* p, std::uint32_t size, std::uint32_t) {
            self.Render(p, size);
        });
        table.Add(kxOcclusionDataName.id, [](kxDecoObject&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxVisRenderName.id, [](kxDecoObject& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxVisRender)) {
                self.TraceVisibility(*static_cast<const kxVisRender*>(p));
            }
        });
    });
    // Without video there is no model, and Update, VisTest, Render and TraceVisibility each test
    // for that.
    if (Engine.video != nullptr) {
        model = std::make_unique<Model>(modelFile);
        if (shaderVars != nullptr) {
            model->SetParent(shaderVars);
        }
    }
}

kxDecoObject::~kxDecoObject() = default;

// Null for a missing network, a short route or an index outside the nodes. The result points into
// network->nodes, and target keeps it between updates, so the nodes must not move meanwhile.
ConnectionNet::Node* kxDecoObject::RouteNode(std::size_t i) const {
    if (network == nullptr || i >= route.size() || route[i] >= network->nodes.size()) {
        return nullptr;
    }
    return &network->nodes[route[i]];
}

Quat kxDecoObject::FacingTarget() const {
    Vec3 direction = Vec3Sub(target->position, position);
    Vec3Normalize(direction);
    Matrix44 basis = MATRIX44_IDENTITY;
    return MatrixToQuat(LookRotationWorldUp(direction, basis));
}

void kxDecoObject::Reset() {
    speed = 0.0f;
    ConnectionNet::Node* start = RouteNode(0);
    target = RouteNode(1);
    // A route without two usable nodes leaves target null, which makes Update do nothing; the
    // position stays as it was.
    if (start == nullptr || target == nullptr) {
        target = nullptr;
        return;
    }
    // Must come before FacingTarget, which measures the direction from position.
    position = start->position;
    rotation = FacingTarget();
}

void kxDecoObject::Update(float dt) {
    if (model == nullptr || target == nullptr) {
        return;
    }
    // The slerp covers a fraction of the remaining angle: a trace step of 0.1 gives 0.5 with the
    // fast turn, 0.1 without.
    rotation = QuatSlerp(rotation, FacingTarget(), DecoFastTurn != 0 ? FAST_TURN * dt : dt);
    const Matrix44 turned = QuatToMatrix44(rotation);
    const Vec3 forward = {turned.At(2, 0), turned.At(2, 1), turned.At(2, 2)};
    position = Vec3Add(position, Vec3Scale(forward, speed * dt));
    // Compared with a squared distance. With half extents (1, 1, 3) the box gives 11; at speed 50
    // the other term, 100, wins and the node counts as reached within 10 units.
    const float reach = std::max(2.0f * speed, DecoObjectLengthSquared(model->halfExtents));
    if (DecoObjectLengthSquared(Vec3Sub(position, target->position)) < reach) {
        ConnectionNet::Node* next = target->PickRandomFreeLink(false);
        if (next != nullptr) {
            target = next;
        } else {
            // A dead end restarts the route. Reset may clear target, hence the check before it is
            // used below.
            kxGameReset reset;
            HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
            if (target == nullptr) {
                return;
            }
        }
    }
    // Clamped so that a long frame cannot overshoot the node's speed. At dt 0.1 the factor is
    // 0.25: from 0 toward 20 the speed becomes 5, then 8.75.
    speed += (target->speed - speed) * Clamp(SPEED_RATE * dt, 0.0f, 1.0f);
}

Matrix44 kxDecoObject::ModelMatrix() const {
    Matrix44 m = QuatToMatrix44(rotation);
    m.At(3, 0) = position.x;
    m.At(3, 1) = position.y;
    m.At(3, 2) = position.z;
    // The half turn applies to the drawn model and its box; Update takes its forward direction
    // from the rotation without it.
    Matrix::PreRotateAxis(m, VEC3_UP, PI);
    return m;
}

// Reads model unchecked, so callers test it first.
Box kxDecoObject::WorldBox() const {
    return TransformBox(Box{model->centre, model->halfExtents}, ModelMatrix());
}

void kxDecoObject::VisTest(kxVisTest& test) const {
    test.visible = model != nullptr && test.camera != nullptr && test.camera->BoxVisible(WorldBox()) ? 1 : 0;
}

void kxDecoObject::Render(const void* payload, std::uint32_t size) {
    if (model == nullptr || payload == nullptr || size < sizeof(RenderPassContext)) {
        return;
    }
    const RenderPassContext& head = *static_cast<const RenderPassContext*>(payload);
    // The pass is a shift count for a 32-bit mask, so it must lie in 0 to 31; pass 3 tests bit
    // value 8.
    if (head.pass < 0 || head.pass > 31) {
        return;
    }
    const auto pass = static_cast<std::uint32_t>(head.pass);
    if ((model->GetPassMask(head.techniqueKey) & (1u << pass)) != 0) {
        model->Draw(ModelMatrix(), pass, head.techniqueKey);
    }
}

void kxDecoObject::TraceVisibility(const kxVisRender& render) {
    kxGameReset reset;
    HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    ConnectionNet::Node* const first = target;
    if (model == nullptr || first == nullptr) {
        return;
    }
    DecoFastTurn = 1;
    // Links are picked at random, so a return to the first target is not certain. Eight nodes
    // allow 80 moves, or 400 updates.
    const std::size_t limit = TRACE_MOVES_PER_NODE * network->nodes.size();
    bool left = false;
    // The target equals first at the start, so the loop ends once it has changed and come back, as
    // seen after a whole move.
    for (std::size_t moves = 0; !(left && target == first); ++moves) {
        if (moves >= limit) {
            LogPrintf("%s: the path trace stopped after %d steps", GetClassName(),
                      static_cast<std::uint32_t>(limit));
            break;
        }
        // Five steps of 0.1 put half a second of travel between two drawn boxes.
        for (int i = 0; i < TRACE_STEPS_PER_MOVE; ++i) {
            kxUpdatePayload step;
            step.dt = TRACE_STEP;
            HandleMessage(kxUpdateName.id, &step, sizeof step, 0);
        }
        left = left || target != first;
        const Box box = WorldBox();
        if (UnitBoxModel != nullptr && render.camera != nullptr && render.camera->BoxVisible(box)) {
            Matrix44 placed = MATRIX44_IDENTITY;
            Matrix44Scale(placed, model->halfExtents);
            Matrix44Translate(placed, model->centre);
            UnitBoxModel->Draw(Matrix44Multiply(placed, ModelMatrix()), render.words[0], render.words[1]);
        }
    }
    DecoFastTurn = 0;
    HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
}
