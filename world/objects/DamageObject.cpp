/*
 * Carries objects that take damage, break into physical debris and come back on a game reset.
 * OnDamage lowers the hit points; at zero, Destroy makes the debris, tells the listeners and adds
 * a companion to the scene. The companion passes updates, visibility tests and render calls on to
 * its owner while the debris moves. It leaves on a reset, or once the debris has settled out of
 * sight. Hit points of exactly 0 mean destroyed throughout, and a piece without a body is at rest.
 */
#include "world/objects/DamageObject.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "platform/win32/Random.h"
#include "platform/win32/Time.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/WorldRecords.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>

const RegistryName kxDamageObjectBaseName("kxDamageObjectBase");
const RegistryName kxDamageObjectVisName("kxDamageObjectVis");
const RegistryName kxDamageObjectName("kxDamageObject");

namespace {

constexpr float DEFAULT_MASS = 100.0f;
constexpr float SOUND_MIN_DISTANCE = 100.0f;
constexpr float SOUND_MAX_DISTANCE = 1000.0f;
constexpr std::uint32_t EXPLOSION_HIT = 1;
constexpr std::uint32_t EXPLOSION_BUILDING = 4;
constexpr std::uint32_t EXPLODING_DAMAGE_TYPE = 5;
constexpr float SPARK_BOX_START = 1e7f;

// A missing or wrongly sized payload counts as no time passed, so the update still runs but moves
// nothing on.
float DtOf(void* p, std::uint32_t size) {
    auto* update = PayloadAs<kxUpdatePayload>(p, size);
    return update != nullptr ? update->dt : 0.0f;
}

float Length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float LengthSquared(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

Vec3 Rotate(const Quat& q, const Vec3& v) {
    return Matrix44TransformNormal(QuatToMatrix44(q), v);
}

void SpawnAndEnter(Scene* scene, const Vec3& position, std::uint32_t owner, std::uint32_t source,
                   std::uint32_t kind) {
    // The hook may be empty; the object then breaks without an explosion.
    SpawnExplosionHook& hook = SpawnExplosion();
    if (!hook) {
        return;
    }
    MessageHandler* explosion = hook(position, owner, source, kind);
    if (explosion != nullptr && scene != nullptr) {
        scene->Add(explosion);
    }
}

} // namespace

Matrix44 PoseMatrix(const Vec3& position, const Quat& rotation) {
    return Matrix44Transpose(Matrix::FromRotationPosition(QuatToMatrix34(rotation), position));
}

// Properties come from files, so NaN, infinity, zero and negative masses are all replaced by 100
// before they reach the physics.
float UsableMass(float mass) {
    return std::isfinite(mass) && mass > 0.0f ? mass : DEFAULT_MASS;
}

// ---- DebrisPiece ----

DebrisPiece::DebrisPiece(WorldGame& game, kxDamageObjectBase& owningObject)
    : owner(owningObject), geom(std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f})) {
    ResetSparks();
    // Without a physics space there is no body. The piece still exists, and its methods test for
    // the null body.
    if (game.physics != nullptr) {
        body = std::make_unique<OffsetBody>(*game.physics);
    }
    // Names the damage object as the geometry's owner, so that a contact can be led back to it.
    geom->owner = &owningObject;
}

DebrisPiece::~DebrisPiece() {
    Freeze();
}

// Ends the simulation and leaves the piece where it lies. The order matters: the body lets go of
// the geometry before either is freed, and the geometry leaves its space before it is deleted. The
// destructor calls this again, when there may be nothing left to drop.
void DebrisPiece::Freeze() {
    if (body != nullptr) {
        body->SetGeom(nullptr);
    }
    body.reset();
    if (geom != nullptr && geom->space != nullptr) {
        geom->RemoveFromSpace(geom->space);
    }
    geom.reset();
}

void DebrisPiece::ResetSparks() {
    // The box starts inside out, so the first contact sets both ends: one contact at x = 2 gives
    // minimum 2, maximum 2 and size 0.
    sparkMin = {SPARK_BOX_START, SPARK_BOX_START, SPARK_BOX_START};
    sparkMax = {-SPARK_BOX_START, -SPARK_BOX_START, -SPARK_BOX_START};
    sparkNormalSum = VEC3_ZERO;
    sparkContacts = 0;
}

void DebrisPiece::RecordSpark(const Vec3& position, const Vec3& normal) {
    if (body == nullptr) {
        return;
    }
    Matrix44 transform;
    body->GetTransform(transform);
    // Contacts are kept in the body's own space, so the box still fits when the body has moved
    // before Update emits the sparks.
    const Vec3 local = Matrix44TransformPoint(InvertRigidTransform(transform), position);
    sparkMin = {std::min(sparkMin.x, local.x), std::min(sparkMin.y, local.y), std::min(sparkMin.z, local.z)};
    sparkMax = {std::max(sparkMax.x, local.x), std::max(sparkMax.y, local.y), std::max(sparkMax.z, local.z)};
    sparkNormalSum = Vec3Add(sparkNormalSum, normal);
    ++sparkContacts;
}

// Takes off a share of the velocity that grows with the time step: with factor 0.1 and dt 0.05 a
// speed of 20 becomes 19.9.
void DebrisPiece::DampLinear(float factor, float dt) {
    if (body == nullptr) {
        return;
    }
    const float* v = body->GetLinearVelocity();
    const Vec3 velocity{v[0], v[1], v[2]};
    body->SetLinearVelocity(Vec3Lerp(velocity, VEC3_ZERO, factor * dt));
}

// Turns all contacts since the last update into one burst, however many there were. Points are
// drawn at random inside the contact box and thrown along the average contact normal. The record
// is cleared even when no spark sink is published, so old contacts do not pile up.
void DebrisPiece::Update(float) {
    if (sparkContacts == 0 || body == nullptr) {
        return;
    }
    const Vec3 size = Vec3Sub(sparkMax, sparkMin);
    const Vec3 normal = Vec3Divide(sparkNormalSum, static_cast<float>(sparkContacts));
    Matrix44 transform;
    body->GetTransform(transform);
    SparkSink* sparks = PublishedSparks();
    if (sparks != nullptr) {
        // The room reserved equals the number of Emit calls in the loop, and the lock must be
        // given back after it.
        sparks->LockVertices(SPARK_COUNT);
        for (std::uint32_t i = 0; i < SPARK_COUNT; ++i) {
            Vec3 local;
            local.x = sparkMin.x + RandomRange(0.0f, 1.0f) * size.x;
            local.y = sparkMin.y + RandomRange(0.0f, 1.0f) * size.y;
            local.z = sparkMin.z + RandomRange(0.0f, 1.0f) * size.z;
            const Vec3 world = Matrix44TransformPoint(transform, local);
            Vec3 direction;
            direction.x = RandomRange(-1.0f, 1.0f);
            direction.y = RandomRange(0.0f, 1.0f);
            direction.z = RandomRange(-1.0f, 1.0f);
            Vec3Normalize(direction);
            Vec3 pointVelocity;
            body->GetPointVelocity(pointVelocity, world);
            // With a unit normal this is 60 along the normal and 18 in a random upward half-sphere
            // direction, plus the speed of the body at that point.
            const Vec3 velocity =
                Vec3Add(Vec3Scale(Vec3Add(Vec3Scale(direction, 6.0f), Vec3Scale(normal, 20.0f)), 3.0f),
                        pointVelocity);
            const float sparkSize = RandomRange(0.01f, 0.25f) * 0.25f;
            // Each spark starts up to 0.1 s along its path, so the burst is already spread out
            // when it appears.
            const Vec3 start = Vec3Add(world, Vec3Scale(velocity, RandomRange(0.0f, 0.1f)));
            sparks->Emit(start, sparkSize, 1.0f, velocity);
        }
        sparks->UnlockVertices();
    }
    ResetSparks();
}

// ---- ObjectDebris ----

ObjectDebris::ObjectDebris(WorldGame& game, kxDamageObject& carried)
    : DebrisPiece(game, carried), object(carried) {
    // The mass comes from the object's own copy of its properties; without one, or with an
    // unusable value, it is 100.
    const float mass =
        UsableMass(carried.properties != nullptr ? carried.properties->Get(u"Mass").GetFloat(DEFAULT_MASS)
                                                 : DEFAULT_MASS);
    const Box meshBox = carried.mesh != nullptr ? carried.mesh->box : Box{};
    geom->SetCategoryBits(CATEGORY);
    geom->SetCollideBits(COLLIDES);
    // The collision box is one percent smaller than the mesh box: a half extent of 10 becomes 9.9.
    geom->SetHalfExtents(Vec3Scale(meshBox.halfExtents, 0.99f));
    if (body == nullptr) {
        return;
    }
    geom->AddToSpace(body->space);
    body->SetGeom(geom.get());
    body->SetMass(mass);
    // The mesh box need not be centred on the object's origin; the offset carries the difference,
    // so position can stay the object's origin.
    body->offset = meshBox.centre;
    body->SetRotation(carried.rotation);
    body->SetPosition(carried.position);
    body->SetSphereInertia(Length(meshBox.halfExtents));
    body->Enable();
    lifetime = LIFETIME;
    // A step of no length: it fills in the box, matrix and bounds at once without using up
    // lifetime.
    Update(0.0f);
}

// Moves the whole object with its body, so drawing and visibility tests follow the debris. This
// overwrites the object's own position and rotation, which is why Destroy saves them before it
// makes this piece.
void ObjectDebris::Update(float dt) {
    if (body == nullptr) {
        return;
    }
    DebrisPiece::Update(dt);
    DampLinear(0.1f, dt);
    const float* p = body->GetPosition();
    object.position = {p[0], p[1], p[2]};
    body->GetRotation(object.rotation);
    object.SetWorldMatrix(PoseMatrix(object.position, object.rotation));
    float bounds[6];
    geom->GetBounds(bounds);
    box = Box{{bounds[0], bounds[1], bounds[2]}, {bounds[3], bounds[4], bounds[5]}};
    object.bounds = box;
    lifetime -= dt;
    // Must stay behind the bounds query, because Freeze deletes the geometry.
    if (lifetime < 0.0f) {
        Freeze();
    }
}

// ---- PartDebris ----

PartDebris::PartDebris(WorldGame& game, kxDamageObjectBase& owningObject, ModelNode& carried,
                       bool withCollision)
    : DebrisPiece(game, owningObject), part(carried) {
    geom->SetCategoryBits(CATEGORY);
    geom->SetCollideBits(COLLIDES);
    geom->SetHalfExtents(part.nodeBox.halfExtents);
    if (body == nullptr) {
        return;
    }
    geom->AddToSpace(body->space);
    if (!withCollision) {
        // Without collision the geometry stays attached for its bounds but is switched off.
        geom->Disable();
    }
    body->SetGeom(geom.get());
    // Measured from the part's pivot, not from the model's origin: a box centre at 5 with a pivot
    // at 3 gives 2. It must be read now, since Update later overwrites the part's position.
    body->offset = Vec3Sub(part.nodeBox.centre, part.position);

    float mass = DEFAULT_MASS;
    float forceScale = 0.0f;
    float torqueScale = 0.0f;
    // Each part may have a property file of its own name. Without one it keeps mass 100 and gets
    // neither push nor spin.
    if (std::unique_ptr<VarTree> vars = LoadVarFile(part.name, u"Maps\\Properties\\")) {
        mass = vars->Get(u"Mass").GetFloat(DEFAULT_MASS);
        forceScale = vars->Get(u"ForceScale").GetFloat(0.0f);
        torqueScale = vars->Get(u"TorqueScale").GetFloat(0.0f);
    }
    body->SetMass(UsableMass(mass));
    body->SetSphereInertia(Length(part.nodeBox.halfExtents));

    // The push points from the model's origin through the middle of the part, so the parts fly
    // away from each other.
    Vec3 push = part.nodeBox.centre;
    Vec3Normalize(push);
    if (forceScale != 0.0f) {
        body->AddForce(Vec3Scale(push, forceScale));
    }
    // The part's position is relative to the model here; turned and moved by the owner's pose it
    // becomes the world position of the body.
    const Vec3 pivot = Vec3Add(owningObject.position, Rotate(owningObject.rotation, part.position));
    if (torqueScale != 0.0f) {
        // Seeded from the place and not from a clock: a pivot at (3, 4, 0) gives 25, and a part
        // breaking at the same spot gets the same torque direction again. Only the direction
        // counts, since the vector is normalized.
        std::uint32_t seed = static_cast<std::uint32_t>(static_cast<std::int64_t>(LengthSquared(pivot)));
        float components[3];
        for (float& component : components) {
            seed = seed * 1664525u + 1013904223u;
            const std::int64_t magnitude =
                std::llabs(static_cast<std::int64_t>(static_cast<std::int32_t>(seed)));
            component = static_cast<float>(
                -100 + static_cast<std::int64_t>(static_cast<double>(magnitude) * 100.0 / 4294967296.0));
        }
        Vec3 torque{components[0], components[1], components[2]};
        Vec3Normalize(torque);
        body->AddTorque(Vec3Scale(torque, torqueScale));
    }
    body->SetRotation(owningObject.rotation);
    body->SetPosition(pivot);
    body->Enable();
    // From here on the body moves the node, and Update writes world positions into it, so the
    // model must no longer place it.
    part.followsModel = false;
    lifetime = LIFETIME;
    Update(0.0f);
}

void PartDebris::Update(float dt) {
    if (body == nullptr) {
        return;
    }
    DebrisPiece::Update(dt);
    DampLinear(0.1f, dt);
    const float* p = body->GetPosition();
    part.position = {p[0], p[1], p[2]};
    body->GetRotation(part.rotation);
    float bounds[6];
    geom->GetBounds(bounds);
    box = Box{{bounds[0], bounds[1], bounds[2]}, {bounds[3], bounds[4], bounds[5]}};
    lifetime -= dt;
    if (lifetime < 0.0f) {
        Freeze();
    }
}

// ---- kxDamageObjectBase ----

kxDamageObjectBase::kxDamageObjectBase() {
    using Table = HandlerTable<kxDamageObjectBase>;
    using Self = kxDamageObjectBase;
    // The handler table belongs to the class, not to the object, so only the first object made
    // fills it.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxSceneAddName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxTriangleContactName.id, SizedHandler<Self, kxTriangleContact, &Self::OnTriangleContact>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
        table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
        table.Add(kxExtDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnExtDamage>);
        table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamage>);
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                self.OnAddEntityListener(*add);
            }
        });
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                self.OnDelEntityListener(*del);
            }
        });
    });
}

kxDamageObjectBase::~kxDamageObjectBase() {
    // The companion can outlive its owner in the scene. With this pointer cleared, its handlers
    // find no owner and do nothing.
    if (companion != nullptr) {
        companion->owner = nullptr;
    }
}

Scene* kxDamageObjectBase::OwnScene() const {
    // The scene the object is in comes first; the game's scene serves an object that is in none.
    if (owner != nullptr) {
        return owner;
    }
    return game != nullptr ? game->scene : nullptr;
}

bool kxDamageObjectBase::ContextTextSet() const {
    return game != nullptr && !game->contextText.empty();
}

void kxDamageObjectBase::LoadProperties(const VarTree& table) {
    // Without an HP entry the value is -1. That is not 0, so the object counts as whole, and the
    // first hit that passes the minimum destroys it.
    hitPoints = table.Get(u"HP").GetFloat(-1.0f);
    // Without a maximum the object comes back with its starting hit points.
    maxHitPoints = table.Has(u"MAXHP") ? table.Get(u"MAXHP").GetFloat(-1.0f) : hitPoints;
    protection = table.Get(u"PR").GetFloat(0.0f);
    type = table.Has(u"TYPE") ? ToInt(table.Get(u"TYPE").value) : -1;
    // Only the presence of the entry counts: EXPLOSIVE with the value 0 makes the object explosive
    // too.
    explosive = table.Has(u"EXPLOSIVE") ? 1 : 0;
    contactCfm = table.Get(u"CFM").GetFloat(0.0f);
    contactErp = table.Get(u"ERP").GetFloat(0.0f);
    friction = table.Get(u"Friction").GetFloat(10.0f);
    minDamage = table.Get(u"MinDamage").GetFloat(0.0f);
    maxDamage = table.Get(u"MaxDamage").GetFloat(1e15f);
    linearDamping = table.Get(u"LinearDamping").GetFloat(0.1f);
    angularDamping = table.Get(u"AngularDamping").GetFloat(1.0f);
    const float limit = table.Get(u"SparkVelLimit").GetFloat(10.0f);
    // Kept squared, because OnContact compares it with a squared speed and so needs no root: a
    // limit of 10 becomes 100.
    sparkSpeedLimit = limit * limit;
    oneSidedCarContacts = 1;
}

// The common end of each destruction; a derived class adds its debris first and then calls this.
// It returns whether the object exploded.
bool kxDamageObjectBase::Destroy(std::uint32_t killer) {
    // Set before the explosion and the listeners, so damage they cause in return finds the object
    // already destroyed and does not call Destroy again.
    hitPoints = 0.0f;
    if (!sounds.empty()) {
        const WString& sound = sounds[static_cast<std::size_t>(win32::rand()) % sounds.size()];
        Play3D(Engine.audio, sound, position, SOUND_MIN_DISTANCE, SOUND_MAX_DISTANCE,
               EntityVolumeGroup.GetValue(), nullptr);
    }
    Scene* scene = OwnScene();
    if (explosive != 0) {
        SpawnAndEnter(scene, position, 0, killer, EXPLOSION_BUILDING);
    }
    TellKilled(scene, listeners, id, killer);
    // At most one companion at a time. It brings the scene's updates to Update, without which the
    // debris would hang still.
    if (companion == nullptr) {
        companion = new kxDamageObjectVis(*this);
        if (scene != nullptr) {
            scene->Add(companion);
        }
    }
    return explosive != 0;
}

void kxDamageObjectBase::OnGameReset() {
    hitPoints = maxHitPoints;
    hidden = 0;
    // Destroying the pieces also takes their geometries out of the physics space.
    debris.clear();
    listeners.clear();
    settleTime = SETTLE_TIME;
    keep = 1;
    seen = 1;
}

void kxDamageObjectBase::Update(float dt) {
    for (std::unique_ptr<DebrisPiece>& piece : debris) {
        piece->Update(dt);
        // The piece may have frozen in its own Update just above, which leaves no body to damp.
        if (piece->body == nullptr) {
            continue;
        }
        const float* v = piece->body->GetLinearVelocity();
        piece->body->SetLinearVelocity(Vec3Lerp({v[0], v[1], v[2]}, VEC3_ZERO, linearDamping * dt));
        const float* w = piece->body->GetAngularVelocity();
        piece->body->SetAngularVelocity(Vec3Lerp({w[0], w[1], w[2]}, VEC3_ZERO, angularDamping * dt));
    }
    // The settle time runs only after destruction. When it is used up, DebrisVisTest may let the
    // companion go as soon as the main view misses the debris.
    if (hitPoints == 0.0f) {
        settleTime -= dt;
    }
}

DebrisPiece* kxDamageObjectBase::FindDebris(const PhysicsGeom* geometry) const {
    // A frozen piece has a null geometry, so a null query would match it by mistake.
    if (geometry == nullptr) {
        return nullptr;
    }
    for (const std::unique_ptr<DebrisPiece>& piece : debris) {
        if (piece->geom.get() == geometry) {
            return piece.get();
        }
    }
    return nullptr;
}

void kxDamageObjectBase::OnContact(kxContact& contact) {
    const std::uint32_t otherBits = contact.otherGeom != nullptr ? contact.otherGeom->GetCategoryBits() : 0;
    const bool otherIsCar = (otherBits & CAR_CATEGORY) != 0;
    // The world's collision mesh stands for the unbroken object here. Once destroyed, it must no
    // longer stop anything, so those contacts are refused.
    if (game != nullptr && contact.geom == game->collisionMesh) {
        if (hitPoints == 0.0f) {
            contact.accept = 0;
        } else if (otherIsCar && ContextTextSet()) {
            // With a context text set, the touch of a car is enough to destroy the object, with no
            // killer named, and the car drives through.
            Destroy(0);
            contact.accept = 0;
        }
    } else if (seen != 0 && !otherIsCar && contact.body != nullptr) {
        Vec3 velocity;
        contact.body->GetPointVelocity(velocity, contact.position);
        // Both sides are squared: with a limit of 10, a point moving at 12 gives 144 against 100
        // and records a spark. Only debris pieces collect them.
        if (LengthSquared(velocity) > sparkSpeedLimit) {
            if (DebrisPiece* piece = FindDebris(contact.geom)) {
                piece->RecordSpark(contact.position, contact.normal);
            }
        }
    }
    contact.softCfm = contactCfm;
    contact.softErp = contactErp;
    contact.frictionFactor = friction;
    // The contact becomes a sensor for cars when they are one-sided, and for everything while a
    // context text is set.
    if ((oneSidedCarContacts != 0 && otherIsCar) || ContextTextSet()) {
        contact.sensor = 1;
    }
}

// Decides triangle by triangle whether a contact is kept. The standing object is refused once
// destroyed; a debris piece is checked against its ignore list.
void kxDamageObjectBase::OnTriangleContact(kxTriangleContact& contact) {
    const std::uint32_t otherBits = contact.other != nullptr ? contact.other->GetCategoryBits() : 0;
    if (otherBits == 0 || (otherBits & 16u) != 0) {
        contact.accept = 0;
    }
    if (game != nullptr && contact.geom == game->collisionMesh) {
        if (hitPoints == 0.0f) {
            contact.accept = 0;
        }
        return;
    }
    DebrisPiece* piece = FindDebris(contact.geom);
    if (piece == nullptr) {
        return;
    }
    const std::uint32_t other = contact.otherOwner != nullptr ? contact.otherOwner->id : 0;
    // While hasDebris is 0, whatever touches the piece goes on its ignore list and is refused.
    // Once it is 1, listed entities stay refused and others collide as usual.
    if (hasDebris == 0) {
        piece->ignoreList.push_back({other, 0});
        contact.accept = 0;
        return;
    }
    for (DebrisPiece::IgnoreEntry& entry : piece->ignoreList) {
        if (entry.entity == other) {
            entry.time = win32::GetTickCount();
            contact.accept = 0;
            return;
        }
    }
}

void kxDamageObjectBase::OnOrientation(kxOrientation& orientation) {
    GetPosition(orientation.position);
    GetRotation(orientation.rotation);
}

void kxDamageObjectBase::OnGetGeometry(kxGetGeometry& query) {
    query.geometry = game != nullptr ? game->collisionMesh : nullptr;
}

void kxDamageObjectBase::OnTargetMessage(kxTargetMessage& target) {
    // The record's target word holds the world geometry's scene id.
    auto* geometry = game != nullptr ? dynamic_cast<MessageHandler*>(game->collisionMesh) : nullptr;
    target.target = geometry != nullptr ? geometry->id : 0;
    GetPosition(target.position);
    GetRotation(target.rotation);
    // Half the diagonal of the mesh box: half extents of 3, 4 and 12 give a radius of 13.
    const float radius = mesh != nullptr ? Length(mesh->box.halfExtents) : 0.0f;
    target.value = Vec4{hitPoints, maxHitPoints, radius, hitPoints == 0.0f ? 0.0f : protection};
}

void kxDamageObjectBase::OnExtDamage(kxDamageMessage& damage) {
    OnDamage(damage);
}

// Scales the damage by its kind, drops it below the minimum and caps it at the maximum. With 60
// hit points and limits of 5 and 50, a hit of 3 does nothing and a hit of 80 leaves 10. flag2
// tells the sender that the target is destroyed.
void kxDamageObjectBase::OnDamage(kxDamageMessage& damage) {
    if (hitPoints == 0.0f) {
        damage.flag2 = 1;
        return;
    }
    float amount = DamageFactor(damage.value, damage.kind, TARGET_TYPE);
    if (amount < minDamage) {
        return;
    }
    amount = std::min(amount, maxDamage);
    hitPoints -= amount;
    if (hitPoints <= 0.0f) {
        // Brought to exactly 0, because the other methods test for destruction with an equality.
        hitPoints = 0.0f;
        Destroy(damage.source);
        damage.flag2 = 1;
    } else if (damage.kind == EXPLODING_DAMAGE_TYPE) {
        SpawnAndEnter(OwnScene(), position, id, damage.source, EXPLOSION_HIT);
    }
}

void kxDamageObjectBase::OnAddEntityListener(const kxAddEntityListener& add) {
    listeners.push_back(add.listener);
}

// Removes one entry only, so a listener added twice must be removed twice.
void kxDamageObjectBase::OnDelEntityListener(const kxDelEntityListener& del) {
    auto found = std::find(listeners.begin(), listeners.end(), del.listener);
    if (found != listeners.end()) {
        listeners.erase(found);
    }
}

// ---- kxDamageObjectVis ----

kxDamageObjectVis::kxDamageObjectVis(kxDamageObjectBase& owningObject) : owner(&owningObject) {
    using Table = HandlerTable<kxDamageObjectVis>;
    using Self = kxDamageObjectVis;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(DtOf(p, size));
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    });
}

// The owner's pointer is cleared only if it still names this companion, since the owner may have a
// newer one.
kxDamageObjectVis::~kxDamageObjectVis() {
    if (owner != nullptr && owner->companion == this) {
        owner->companion = nullptr;
    }
}

void kxDamageObjectVis::OnGameReset() {
    if (owner != nullptr && owner->companion == this) {
        owner->companion = nullptr;
    }
    owner = nullptr;
    // Comes last, after the links are cut, because it may delete this object.
    Release();
}

void kxDamageObjectVis::OnUpdate(float dt) {
    if (owner == nullptr) {
        return;
    }
    owner->Update(dt);
    // Tested after the update; from then on the owner is no longer moved or drawn through this
    // companion.
    if (owner->keep == 0) {
        OnGameReset();
    }
}

void kxDamageObjectVis::OnVisTest(kxVisTest& test) {
    if (owner != nullptr) {
        owner->DebrisVisTest(test);
    }
}

void kxDamageObjectVis::OnRender(RenderPassContext& context) {
    if (owner != nullptr) {
        owner->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
}

// ---- kxDamageObject ----

kxDamageObject::kxDamageObject() {
    FillHandlers();
}

kxDamageObject::kxDamageObject(WorldGame& owningGame, const WString& soundPattern) {
    FillHandlers();
    game = &owningGame;
    if (!soundPattern.empty()) {
        FindFiles(sounds, soundPattern, true, true);
    }
}

void kxDamageObject::FillHandlers() {
    using Table = HandlerTable<kxDamageObject>;
    using Self = kxDamageObject;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    });
}

void kxDamageObject::LoadProperties(const VarTree& table) {
    // A copy is kept because ObjectDebris reads the mass from it much later, when the object
    // breaks.
    properties = std::make_unique<VarTree>(table);
    kxDamageObjectBase::LoadProperties(table);
}

bool kxDamageObject::Destroy(std::uint32_t killer) {
    // Saved before the debris is made, whose constructor already writes the body's pose back into
    // the object.
    savedPosition = position;
    savedRotation = rotation;
    hasDebris = 0;
    if (game != nullptr) {
        debris.push_back(std::make_unique<ObjectDebris>(*game, *this));
    }
    hasDebris = 1;
    // The base comes last, so the piece exists when the sound, the explosion and the listeners
    // follow.
    return kxDamageObjectBase::Destroy(killer);
}

void kxDamageObject::OnGameReset() {
    // Runs first to remove the debris, so no body can write over the pose restored below.
    kxDamageObjectBase::OnGameReset();
    // The object has not been broken yet, so there is no saved pose to go back to.
    if (hasDebris == 0) {
        return;
    }
    position = savedPosition;
    rotation = savedRotation;
    // Needed in both forms: as it is for the bounds, transposed for the world matrix.
    const Matrix44 pose = Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
    SetWorldMatrix(Matrix44Transpose(pose));
    bounds = TransformBox(mesh != nullptr ? mesh->box : Box{}, pose);
}

void kxDamageObject::OnVisTest(kxVisTest& test) {
    if (hitPoints == 0.0f) {
        return; // the companion answers for the debris
    }
    kxWorldObject::OnVisTest(test);
}

void kxDamageObject::DebrisVisTest(kxVisTest& test) {
    kxCamera* camera = test.camera;
    // Other cameras may test the debris as well, but only the main view may change seen and keep.
    const bool mainView = camera != nullptr && game != nullptr && camera == game->MainCamera();
    bool visible = false;
    if (camera != nullptr && camera->BoxVisible(bounds)) {
        kxRacingScene* scene = game != nullptr ? game->racingScene : nullptr;
        // The nearest node is looked up again only after the debris has moved far enough from the
        // last one, which saves a search in each test.
        if (scene != nullptr &&
            (visNode == nullptr ||
             LengthSquared(Vec3Sub(bounds.centre, visNode->position)) > NEAR_NODE_RANGE_SQUARED)) {
            visNode = FindNearestVisNode(*scene, bounds.centre, true);
        }
        visible = kxVisTest::IsVisibleFrom(test, kxVisTest::GetOcclusionData(test), visNode);
    }
    if (visible) {
        QueueParts(BEFORE_FADE);
        test.visible = 1;
        test.render = 0;
        if (mainView) {
            seen = 1;
        }
        return;
    }
    test.visible = 0;
    if (mainView) {
        seen = 0;
        // Debris is given up only when it has settled and the main view does not see it, so it
        // does not vanish before the player's eyes.
        if (settleTime <= 0.0f) {
            keep = 0;
        }
    }
}

// Draws only in debug mode: lines from the world origin to the object and its bounds, and the box
// of each piece.
void kxDamageObject::OnRender(RenderPassContext&) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (!Application.debugMode || device == nullptr) {
        return;
    }
    device->DrawLine(VEC3_ZERO, position, Colour4{1.0f, 1.0f, 1.0f, 1.0f});
    device->DrawLine(VEC3_ZERO, bounds.centre, Colour4{1.0f, 0.0f, 0.0f, 1.0f});
    for (const std::unique_ptr<DebrisPiece>& piece : debris) {
        // Frozen pieces stay in the list without a geometry.
        if (piece->geom == nullptr) {
            continue;
        }
        Vec3 corners[8];
        std::uint32_t edges[24];
        piece->geom->GetCorners(corners, edges);
        // A box has 12 edges, each given as two corner indices, hence the 24 entries.
        for (int e = 0; e < 12; ++e) {
            device->DrawLine(corners[edges[2 * e]], corners[edges[2 * e + 1]],
                             Colour4{1.0f, 1.0f, 1.0f, 1.0f});
        }
    }
}

void TellKilled(Scene* scene, const std::vector<std::uint32_t>& listeners, std::uint32_t killed,
                std::uint32_t killer) {
    // A copy: a listener may register or leave while it hears.
    const std::vector<std::uint32_t> told = listeners;
    for (std::uint32_t listener : told) {
        // Listeners are held by id and looked up now, so one that has left the scene is passed
        // over.
        MessageHandler* entity = scene != nullptr ? scene->Find(listener) : nullptr;
        if (entity == nullptr) {
            continue;
        }
        kxEntityKilled message;
        message.killer = killer;
        message.killed = killed;
        entity->HandleMessage(kxEntityKilledName.id, &message, sizeof message, 0);
    }
}
