/*
 * Moves, animates and draws a pedestrian that is itself a physics box with a skeleton of its own.
 * Messages enter through the handler table and end in virtual methods that a derived class can
 * replace. On update the skeleton advances, a fall is resolved against the contact planes that
 * OnContact collects, and then the state decides whether the pedestrian turns or walks along its
 * path nodes. Init has to come first, since it supplies the definition, the skeleton and the box
 * size. Health of exactly 0 marks a dead pedestrian throughout.
 */
#include "characters/pedestrians/SmartPed.h"

#include "characters/pedestrians/PedDefinition.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "platform/win32/Random.h"
#include "render/Animation.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/Skeleton.h"
#include "render/VideoDevice.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/game/WorldPathNode.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <cstring>

const RegistryName kxSmartPedName("kxSmartPed");

namespace {

constexpr float SOUND_MIN_DISTANCE = 100.0f;
constexpr float SOUND_MAX_DISTANCE = 500.0f;
constexpr float SOUND_GAP_MIN = 0.1f;
constexpr float SOUND_GAP_MAX = 0.5f;
// Contacts whose planes differ by no more than these tolerances are merged into one in OnContact.
constexpr float PLANE_NORMAL_TOLERANCE = 0.0001f;
constexpr float PLANE_DISTANCE_TOLERANCE = 1.0f;
constexpr float HIDDEN_RANGE = 2000.0f;
constexpr float DEAD_HALF_EXTENT = 50.0f;
constexpr std::uint32_t TARGET_TYPE = 5;
constexpr std::uint32_t KNOCK_ROUND_DAMAGE = 1;
constexpr std::uint32_t LOOP_FOREVER = AnimationTrack::LOOP_FOREVER;

// kxExtDamageMessage as it travels: the damage record, then a point, the blow's direction and a value.
struct ExtDamageRecord {
    std::uint8_t damage[20];
    Vec3 point;
    Vec3 direction;
    float value;
};
// 20 + 12 + 12 + 4 bytes: the record is copied straight out of a payload, so padding would shift
// its fields.
static_assert(sizeof(ExtDamageRecord) == 48);

float SmartPedDot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Normalised(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// Of a rotation matrix, row 0 is used below as the sideways direction and row 2 as forward.
Vec3 Row(const Matrix44& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

// A payload that does not fit gives 0, so the update runs without time passing.
float DtOf(void* payload, std::uint32_t size) {
    const auto* update = PayloadAs<kxUpdatePayload>(payload, size);
    return update != nullptr ? update->dt : 0.0f;
}

Quat LookQuat(const Vec3& direction) {
    Matrix44 look = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, look);
    return MatrixToQuat(look);
}

} // namespace

// One clock per thread, shared by the pedestrians updated on it, so their voices are spaced out
// together.
PedSoundClock& PedSoundTimer() {
    thread_local PedSoundClock clock;
    return clock;
}

// The normals point inward: with radius 5, a centre at distance -5 from a plane is outside and one
// at -4.9 is kept. A sphere near a corner may pass although it is out of view, so the test errs
// toward drawing.
bool SphereInFrustum(const Frustum& frustum, const Sphere& sphere) {
    for (const FrustumPlane& plane : frustum.Planes) {
        if (SmartPedDot(plane.normal, sphere.centre) - plane.d <= -sphere.radius) {
            return false;
        }
    }
    return true;
}

// The unit box is a placeholder until Init sets the real extents.
kxSmartPed::kxSmartPed() : BoxGeom({1.0f, 1.0f, 1.0f}) {
    FillHandlers();
}

kxSmartPed::~kxSmartPed() {
    // Init registered the query under this pointer, so it must be withdrawn before the object
    // goes. The device may be gone already.
    if (OcclusionQuery::device != nullptr) {
        OcclusionQuery::device->RemoveOcclusionQuery(this);
    }
}

void kxSmartPed::FillHandlers() {
    using Table = HandlerTable<kxSmartPed>;
    using Self = kxSmartPed;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxSceneAddName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(DtOf(p, size));
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamageMessage>);
        // Passed on with its raw size, because the handler accepts a plain damage record as well
        // as the longer extended one.
        table.Add(kxExtDamageMessageName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnExtDamageMessage(p, size);
        });
    });
}

// Callers give a point below the box; the box centre lies boxOffset above it. With boxCentre.y =
// 10 the offset is (10 + 10) x 1.61 = 32.2, so a position at height 0 puts the centre at 32.2.
// GetPosition undoes this.
void kxSmartPed::SetPosition(const Vec3& position) {
    BoxGeom::SetPosition({position.x, position.y + boxOffset, position.z});
}

// The pointer leads into cachedPosition, which the next call overwrites. Position returns a copy
// instead.
const float* kxSmartPed::GetPosition() {
    const float* centre = BoxGeom::GetPosition();
    cachedPosition = {centre[0], centre[1] - boxOffset, centre[2]};
    return &cachedPosition.x;
}

Vec3 kxSmartPed::Position() {
    GetPosition();
    return cachedPosition;
}

Quat kxSmartPed::Rotation() {
    Quat rotation;
    GetRotation(rotation);
    return rotation;
}

// Subtracts only the scaled box centre, not the whole boxOffset, so the body is drawn 10 x 1.61 =
// 16.1 units above Position.
Vec3 kxSmartPed::RenderOrigin() {
    const float* centre = BoxGeom::GetPosition();
    const float below = definition != nullptr ? definition->boxCentre.y * PedScale : 0.0f;
    return {centre[0], centre[1] - below, centre[2]};
}

void kxSmartPed::Init(PedDefinition* kind) {
    definition = kind;
    maxHealth = 25.0f;
    sideOffset = 0.0f;
    arrivalFactor = 1.0f;
    targetInSight = false;
    previousNode = currentNode = nullptr;
    // PlayPedSound needs a timer below zero, so a new pedestrian holds sounds back until an update
    // has counted it down.
    PedSoundTimer().timer = 0.0f;

    // A query is made only where there is a device to run it.
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        device->AddOcclusionQuery(this);
    }

    ModelInstance* body = kind->body.get();
    // The skeleton belongs to this pedestrian, while the body is the kind's and is shared.
    skeleton = std::make_unique<Skeleton>(kind->skinPath, body);
    if (body != nullptr && game != nullptr && game->RenderVariables() != nullptr) {
        body->SetParent(game->RenderVariables());
    }
    // Movement comes from SetPosition in OnUpdate, so the animation must not add its own.
    skeleton->RootMotionEnabled = 0;
    for (Animation* animation :
         {kind->walkAnim.get(), kind->jumpAnim.get(), kind->runAnim.get(), kind->idleAnim.get(),
          kind->hitAnim.get(), kind->dieFrontAnim.get(), kind->dieBackAnim.get()}) {
        if (animation != nullptr) {
            skeleton->AddAnimation(animation);
        }
    }
    for (Animation* animation : kind->attackAnims) {
        skeleton->AddAnimation(animation);
    }

    boxOffset = (kind->boxCentre.y + 10.0f) * PedScale;
    // boxSize is a full size, so a side of 10 becomes a half extent of 10 x 1.61 / 2 = 8.05.
    SetHalfExtents(Vec3Scale(kind->boxSize, PedScale * 0.5f));
    flags |= GeomActive;
    SetCategoryBits(CATEGORY_BITS);
    SetCollideBits(COLLIDE_BITS);
    PhysicsGeom::owner = this;

    // Set directly, so that the first SetState(STATE_IDLE) is a real change and starts its
    // animation.
    state = STATE_NOT_STARTED;
    falling = false;
}

void kxSmartPed::OnGameReset() {
    Release();
}

void kxSmartPed::OnSceneAdd() {
    if (game != nullptr && game->Physics() != nullptr) {
        game->Physics()->AddGeom(this);
    }
    Enable();
    // With a path set, the pedestrian starts at the previous node facing the current one, shifted
    // sideways by sideOffset. GetTargets adds the same kind of shift, so it walks beside the line
    // between the nodes.
    if (previousNode != nullptr && currentNode != nullptr) {
        const Vec3 from = previousNode->position;
        Vec3 direction = Vec3Sub(currentNode->position, from);
        Vec3Normalize(direction);
        const Quat facing = LookQuat(direction);
        SetRotation(facing);
        const Vec3 side = Row(QuatToMatrix44(facing), 0);
        SetPosition(Vec3Add(from, Vec3Scale(side, sideOffset)));
    }
    health = maxHealth;
    falling = false;
    SetState(STATE_IDLE);
}

void kxSmartPed::OnSceneDel() {
    // A geometry that is in no space has nothing to be removed from.
    if (game != nullptr && game->Physics() != nullptr && space != nullptr) {
        game->Physics()->RemoveGeom(this);
    }
}

void kxSmartPed::PlayPedSound(const DynArray<WString>& sounds) {
    PedSoundClock& clock = PedSoundTimer();
    // The timer must have run below zero, so one sound silences the others on this thread for 0.1
    // to 0.5 seconds. The empty check also protects the remainder below from a division by zero.
    if (clock.timer >= 0.0f || sounds.count == 0) {
        return;
    }
    clock.timer = RandomRange(SOUND_GAP_MIN, SOUND_GAP_MAX);
    const WString& sound = sounds.data[static_cast<std::uint32_t>(win32::rand()) % sounds.count];
    Play3D(Engine.audio, sound, Position(), SOUND_MIN_DISTANCE, SOUND_MAX_DISTANCE,
           EntityVolumeGroup.GetValue(), nullptr);
}

void kxSmartPed::SetState(std::uint32_t newState) {
    if (newState == state) {
        return;
    }
    // The state changes even without a skeleton; only the animation and its side effects are
    // skipped.
    state = newState;
    if (definition == nullptr || skeleton == nullptr) {
        return;
    }
    PedDefinition& kind = *definition;
    switch (newState) {
        case STATE_IDLE:
            StopFalling();
            skeleton->PlayAnimation(kind.idleAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_WALK:
            skeleton->PlayAnimation(kind.walkAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_RUN:
            PlayPedSound(kind.screamSounds);
            skeleton->PlayAnimation(kind.runAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_STAND_SHOOT:
            skeleton->PlayAnimation(kind.standShootAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_WALK_SHOOT:
            skeleton->PlayAnimation(kind.walkShootAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_RUN_SHOOT:
            // Turns gravity on, so that a running shooter follows the ground.
            StartFalling();
            skeleton->PlayAnimation(kind.runShootAnim.get(), 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
            break;
        case STATE_STRAFE_SHOOT:
            // Starts at the time the last track had reached instead of at 0. OnUpdate later
            // changes to the right-hand animation if the movement calls for it.
            skeleton->PlayAnimation(kind.strafeLeftShootAnim.get(), skeleton->LastTrackTime(), LOOP_FOREVER,
                                    0.25f, 1.0f);
            break;
        case STATE_DEAD:
            skeleton->PlayAnimation(kind.dieBackAnim.get(), 0.0f, 0, 0.25f, 1.0f);
            break;
        default:
            break;
    }
}

// Gives the point to walk to and the point to face. The first source that answers is used: the
// target's own position, then the current node, then a point one unit ahead.
void kxSmartPed::GetTargets(Vec3& move, Vec3& look, float) {
    const Vec3 position = Position();
    const Matrix44 frame = QuatToMatrix44(Rotation());
    Vec3 point;
    bool found = false;
    if (targetId != 0 && MessageHandler::owner != nullptr) {
        if (MessageHandler* target = MessageHandler::owner->Find(targetId)) {
            kxOrientation asked;
            if (target->HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0) != 0) {
                point = asked.position;
                found = true;
            }
        }
    }
    if (!found) {
        point = currentNode != nullptr ? currentNode->position : Vec3Add(position, Row(frame, 2));
    }
    // Levelled to the pedestrian's own height, so that turning toward it does not tilt the body.
    point.y = position.y;
    if (state == STATE_STAND_SHOOT || state == STATE_WALK_SHOOT || state == STATE_RUN_SHOOT) {
        move = look = point;
    } else if (state == STATE_STRAFE_SHOOT) {
        // Strafing separates the two: the feet head for the node while the body faces the target.
        move = currentNode != nullptr ? currentNode->position : point;
        look = point;
    } else {
        move = look = Vec3Add(point, Vec3Scale(Row(frame, 0), sideOffset));
    }
}

float kxSmartPed::GetStateSpeed(float) {
    if (definition == nullptr) {
        return 0.0f;
    }
    switch (state) {
        case STATE_RUN:
        case STATE_RUN_SHOOT:
            return definition->runSpeed;
        case STATE_STRAFE_SHOOT:
            return definition->strafeSpeed;
        default:
            return definition->walkSpeed;
    }
}

// Does nothing here. OnContact calls it for geometry with category bit 0x1.
void kxSmartPed::OnGroundContact(const Plane&) {}

// The weight is the share of the remaining angle to turn, so the turn slows as it nears its goal.
// The callers' 5 x dt gives 0.1 at dt 0.02.
void kxSmartPed::TurnToward(const Vec3& from, const Vec3& look, float weight) {
    Vec3 direction = Vec3Sub(look, from);
    Vec3Normalize(direction);
    SetRotation(QuatSlerp(Rotation(), LookQuat(direction), weight));
}

void kxSmartPed::AdvanceSkeleton(float seconds, SkeletonStep by) {
    const std::int32_t frame = Engine.frameCounter;
    // Keeps the view from advancing the skeleton twice in a frame. A view step blocks further
    // steps in that frame; an update step blocks only the view, so a second update may still
    // advance it.
    if (skeleton == nullptr || viewAdvancedFrame == frame ||
        (by == SKELETON_BY_VIEW && updateAdvancedFrame == frame)) {
        return;
    }
    (by == SKELETON_BY_UPDATE ? updateAdvancedFrame : viewAdvancedFrame) = frame;
    skeleton->Update(seconds);
}

void kxSmartPed::OnUpdate(float dt) {
    AdvanceSkeleton(dt, SKELETON_BY_UPDATE);
    if (falling) {
        Vec3 p = Position();
        fallSpeed += GRAVITY * dt;
        // Only the local copy is lowered here. Collide runs with the box where it was, and the
        // pushes are then added to the lowered point before the single SetPosition.
        p.y -= fallSpeed * dt;
        // The wider collide bits hold for this one Collide call and are put back right after it.
        SetCollideBits(FALL_COLLIDE_BITS);
        contacts.clear();
        // Tells the collision veto of a derived class to let the ground contacts through.
        inFallStep = true;
        Collide();
        inFallStep = false;
        SetCollideBits(COLLIDE_BITS);
        // Each plane pushes the pedestrian out by its depth: 0.3 on level ground raises it by 0.3.
        for (const PedContactPlane& contact : contacts) {
            p = Vec3Add(p, Vec3Scale(contact.plane.normal, contact.depth));
        }
        SetPosition(p);
    }
    // The shooting states and idle act only while the target is in sight; walking and running go
    // on without one.
    if (targetInSight || state == STATE_WALK || state == STATE_RUN) {
        if (state == STATE_IDLE || state == STATE_STAND_SHOOT) {
            const Vec3 p = Position();
            Vec3 move;
            Vec3 look;
            GetTargets(move, look, dt);
            TurnToward(p, look, 5.0f * dt);
        } else if (state >= STATE_WALK && state <= STATE_STRAFE_SHOOT && state != STATE_STAND_SHOOT &&
                   currentNode != nullptr) {
            const float speed = GetStateSpeed(dt);
            const Vec3 p = Position();
            Vec3 move;
            Vec3 look;
            GetTargets(move, look, dt);
            Vec3 d = Vec3Sub(move, p);
            d.y = 0.0f;
            // Compares squares, so a factor of 1 means arriving within 2 units and a factor of 5
            // within about 4.5.
            if (d.x * d.x + d.z * d.z < 4.0f * arrivalFactor) {
                if (!currentNode->links.empty()) {
                    WorldPathNode* left = currentNode;
                    currentNode = WorldPathNode::RandomLinkOrSame(currentNode, previousNode);
                    // The old node is saved first because the choice of the next one needs both.
                    // At a node without links the walk ends in idle, but this step is still
                    // completed.
                    previousNode = left;
                } else {
                    SetState(STATE_IDLE);
                }
            }
            const Vec3 step = Vec3Scale(Normalised(d), speed);
            // Eases toward the wanted velocity, by 0.04 of the difference at dt 0.02, so starts
            // and turns are gradual.
            velocity = Vec3Lerp(velocity, step, 2.0f * dt);
            velocity.y = 0.0f;
            // p was read after the fall step, so the height found there is kept.
            SetPosition(Vec3Add(p, Vec3Scale(velocity, dt)));
            TurnToward(p, look, 3.0f * dt);
            if (state == STATE_STRAFE_SHOOT && skeleton != nullptr && definition != nullptr) {
                const Vec3 side = Row(QuatToMatrix44(Rotation()), 0);
                // Movement along the sideways row takes the right-hand animation, movement against
                // it the left. Playing it only on a change keeps it from restarting on each
                // update.
                Animation* wanted = SmartPedDot(side, Normalised(d)) >= 0.0f
                                        ? definition->strafeRightShootAnim.get()
                                        : definition->strafeLeftShootAnim.get();
                if (skeleton->LastTrackAnimation() != wanted) {
                    skeleton->PlayAnimation(wanted, 0.0f, LOOP_FOREVER, 0.25f, 1.0f);
                }
            }
        }
    }
    PedSoundClock& clock = PedSoundTimer();
    // Many pedestrians share the clock, so only the first update in a frame counts it down.
    if (clock.frame != Engine.frameCounter) {
        clock.frame = Engine.frameCounter;
        clock.timer -= dt;
    }
}

WString kxSmartPed::PedKind() const {
    return definition != nullptr ? definition->name : WString();
}

// The unscaled size; the physics box is PedScale times as large.
Vec3 kxSmartPed::PedBoxSize() const {
    return definition != nullptr ? definition->boxSize : Vec3{};
}

Sphere kxSmartPed::VisSphere() {
    Sphere sphere;
    Vec3 half;
    if (health != 0.0f) {
        float bounds[6];
        GetBounds(bounds);
        sphere.centre = {bounds[0], bounds[1], bounds[2]};
        half = {bounds[3], bounds[4], bounds[5]};
    } else {
        // A dead body gets a fixed cube about its drawn origin instead of the box bounds, giving a
        // radius of 50 x root 3, about 86.6.
        sphere.centre = RenderOrigin();
        half = {DEAD_HALF_EXTENT, DEAD_HALF_EXTENT, DEAD_HALF_EXTENT};
    }
    sphere.radius = Vec3::Length(half);
    return sphere;
}

void kxSmartPed::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr) {
        return;
    }
    const Sphere sphere = VisSphere();
    const Vec3 away = Vec3Sub(sphere.centre, test.camera->Position);
    // The radius is added so that a body partly within 2000 units still counts.
    const float range = sphere.radius + HIDDEN_RANGE;
    test.visible = SmartPedDot(away, away) <= range * range && SphereInFrustum(*test.camera, sphere) ? 1 : 0;
}

void kxSmartPed::OnRender(RenderPassContext& context) {
    if (skeleton == nullptr) {
        return;
    }
    Matrix44 matrix = QuatToMatrix44(Rotation());
    // Only the rotation part is scaled; the origin is filled in afterwards because it is already
    // in world units.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            matrix.At(r, c) *= PedScale;
        }
    }
    const Vec3 origin = RenderOrigin();
    matrix.At(3, 0) = origin.x;
    matrix.At(3, 1) = origin.y;
    matrix.At(3, 2) = origin.z;
    skeleton->DrawSkinnedMesh(matrix, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}

void kxSmartPed::OnContact(kxContact& contact) {
    // The physics is refused the contact, and the pedestrian moves itself from the planes gathered
    // below.
    contact.accept = 0;
    const std::uint32_t bits = contact.otherGeom != nullptr ? contact.otherGeom->GetCategoryBits() : 0;
    if ((bits & 0x10u) != 0) {
        contact.immovable = 0;
        return;
    }
    if ((bits & (0x1u | 0x2u | 0x200u)) == 0 || contact.depth <= 0.0f) {
        return;
    }
    // Must come before the plane is stored, since beginning a fall empties the list.
    StartFalling();
    const Plane plane = PlaneFromPointNormal(contact.position, contact.normal);
    bool merged = false;
    for (PedContactPlane& entry : contacts) {
        if (std::fabs(entry.plane.normal.x - plane.normal.x) <= PLANE_NORMAL_TOLERANCE &&
            std::fabs(entry.plane.normal.y - plane.normal.y) <= PLANE_NORMAL_TOLERANCE &&
            std::fabs(entry.plane.normal.z - plane.normal.z) <= PLANE_NORMAL_TOLERANCE &&
            std::fabs(entry.plane.d - plane.d) < PLANE_DISTANCE_TOLERANCE) {
            // Several points on one floor count once, with the greatest depth. Otherwise four
            // points of depth 0.2 would lift the pedestrian by 0.8 instead of 0.2.
            entry.depth = std::fmax(entry.depth, contact.depth);
            merged = true;
            break;
        }
    }
    if (!merged) {
        contacts.push_back({plane, contact.depth});
    }
    if ((bits & 0x1u) != 0) {
        OnGroundContact(plane);
    }
    // On ground level enough to stand on, the speed gathered so far is replaced, so it does not
    // grow while standing.
    if (plane.normal.y > WALKABLE_NORMAL_Y) {
        fallSpeed = STANDING_FALL_SPEED;
    }
}

void kxSmartPed::StartFalling() {
    // A fall under way keeps its speed and contacts; only a new one starts from zero.
    if (!falling) {
        fallSpeed = 0.0f;
        contacts.clear();
        falling = true;
    }
}

void kxSmartPed::StopFalling() {
    if (falling) {
        contacts.clear();
        falling = false;
    }
}

void kxSmartPed::Die(bool atEnd) {
    health = 0.0f;
    StartFalling();
    Disable();
    Animation* fall = definition != nullptr ? definition->dieBackAnim.get() : nullptr;
    if (skeleton != nullptr && fall != nullptr) {
        // With atEnd the animation starts 0.1 before its end, so the body appears already lying,
        // and no death sound is played.
        const float start = atEnd ? fall->GetLength() - 0.1f : 0.0f;
        skeleton->PlayAnimation(fall, start, 1, 0.25f, 1.0f);
    }
    // Assigned directly, because SetState would start the dying animation again from the
    // beginning.
    state = STATE_DEAD;
    if (!atEnd && definition != nullptr) {
        PlayPedSound(definition->dieSounds);
    }
}

void kxSmartPed::OnDamageMessage(kxDamageMessage& damage) {
    if (health == 0.0f) {
        return;
    }
    // Health may drop below zero here, for example 25 - 30 = -5; Die then sets it to the exact 0
    // that the other checks expect.
    health -= DamageFactor(damage.value, damage.kind, TARGET_TYPE);
    if (health <= 0.0f) {
        Die(false);
    }
}

void kxSmartPed::OnExtDamageMessage(void* payload, std::uint32_t size) {
    auto* damage = PayloadAs<kxDamageMessage>(payload, size);
    if (damage == nullptr || health == 0.0f) {
        return;
    }
    // Sent as a message rather than called, so a class that registers its own handler for plain
    // damage decides here too.
    HandleMessage(kxDamageMessageName.id, damage, sizeof(kxDamageMessage), 0);
    // Only a survivor of this damage kind turns, and only if the payload is long enough to hold a
    // direction.
    if (health == 0.0f || damage->kind != KNOCK_ROUND_DAMAGE || size < sizeof(ExtDamageRecord)) {
        return;
    }
    ExtDamageRecord record;
    std::memcpy(&record, payload, sizeof record);
    const Vec3 blow = {record.direction.x, 0.0f, record.direction.z};
    if (blow.x == 0.0f && blow.z == 0.0f) {
        return; // no direction to turn from
    }
    // The cross product with up is level and at right angles to the blow: a blow along (0, 0, 1)
    // gives (1, 0, 0). The random sign makes the pedestrian face either side.
    Vec3 side = Normalised(Vec3Cross(VEC3_UP, blow));
    if (win32::rand() % 2 == 0) {
        side = Vec3Negate(side);
    }
    SetRotation(LookQuat(side));
}
