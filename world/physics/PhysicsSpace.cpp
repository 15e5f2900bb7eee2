/*
 * Finds contacts between geometries, lets their owners edit or refuse them, and steps the dynamics
 * world with the result. A pass sends each candidate pair through NearCallback to ProcessContacts,
 * which turns accepted points into joints of contactGroup; Step solves them, reports their forces
 * and empties the group, so a contact joint lasts for one step. While lockCount is above 0,
 * adding, removing and destroying geometries is queued, and ApplyPending carries it out when the
 * count is back at 0. passDepth counts collision passes alone and drives the refusals.
 */
#include "world/physics/PhysicsSpace.h"

#include "core/Logger.h"
#include "core/objects/MessageHandler.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsLibrary.h"
#include "world/physics/PhysicsLocal.h"
#include "world/physics/PhysicsPayloads.h"

#include <cstddef>
#include <memory>
#include <ode/ode.h>
#include <vector>

// Transform geometries are the library's older interface, still the one that wraps a shape.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr int MAX_UNSPACED_CONTACTS = 4096;

// The contact buffers of the pair tests outside a space, kept for the thread's next test: one for each
// nesting depth, as a contact handler may test a pair of its own. Room for 4096 contacts is too big for
// the stack, and made anew for every ray it cost more than the test.
class UnspacedContacts {
public:
    // The outermost test takes buffers[0] and raises depth to 1; a test made by one of its
    // handlers then takes buffers[1]. Growing the vector moves the owning pointers but not the
    // arrays, so the outer test's buffer stays valid. Objects must be destroyed in reverse order
    // of construction, as locals are.
    UnspacedContacts() {
        if (depth == buffers.size()) {
            buffers.push_back(std::make_unique<dContact[]>(MAX_UNSPACED_CONTACTS));
        }
        buffer = buffers[depth].get();
        ++depth;
    }
    ~UnspacedContacts() { --depth; }
    UnspacedContacts(const UnspacedContacts&) = delete;
    UnspacedContacts& operator=(const UnspacedContacts&) = delete;

    dContact* buffer = nullptr;

private:
    static thread_local std::vector<std::unique_ptr<dContact[]>> buffers;
    static thread_local std::size_t depth;
};

thread_local std::vector<std::unique_ptr<dContact[]>> UnspacedContacts::buffers;
thread_local std::size_t UnspacedContacts::depth = 0;

// Both library geometries of a pair still lead to their wrappers (a handler may have destroyed one;
// its library geometry then lives on without user data until ApplyPending).
bool PairAlive(dGeomID ga, PhysicsGeom* a, dGeomID gb, PhysicsGeom* b) {
    // The handles must be saved before the message goes out. The wrappers may be gone by now, so a
    // and b are compared as addresses and not dereferenced.
    return dGeomGetData(ga) == a && dGeomGetData(gb) == b;
}

// A mesh that was never built collides with nothing (the library would abort).
bool Collidable(dGeomID geometry, PhysicsGeom* geom) {
    if (dGeomGetClass(geometry) != dTriMeshClass) {
        return true;
    }
    // A mesh whose wrapper is gone or has no data counts as not collidable. The acquire load makes
    // the data published with the flag visible before the library reads it.
    auto* mesh = dynamic_cast<TriMeshGeom*>(geom);
    return mesh != nullptr && mesh->meshData != nullptr &&
           mesh->meshData->built.load(std::memory_order_acquire);
}

enum class ContactAnswer {
    USE,
    SKIP, // this contact point is dropped
    END,  // the rest of the pair is dropped
};

// Sends one contact point's two kxContact messages, updating the contact from handled answers.
ContactAnswer SendContactMessages(PhysicsGeom* a, PhysicsGeom* b, dContact& contact, kxContact& pa,
                                  kxContact& pb) {
    // Kept for PairAlive, since a handler may delete a or b and their geometry members could then
    // no longer be read.
    const dGeomID ga = a->geometry;
    const dGeomID gb = b->geometry;
    dContactGeom& cg = contact.geom;
    pa.geom = a;
    pa.otherGeom = b;
    pa.body = a->GetBody();
    pa.otherBody = b->GetBody();
    // The library puts the triangle index in side1 or side2 when that side is a mesh, so the owner
    // can depend on the triangle that was hit.
    pa.owner = a->GetOwner(cg.side1);
    pa.otherOwner = b->GetOwner(cg.side2);
    pa.position = ToVec3(cg.pos);
    pa.normal = ToVec3(cg.normal);
    pa.depth = static_cast<float>(cg.depth);
    if (pa.owner != nullptr) {
        const bool handled = pa.owner->HandleMessage(kxContactName.id, &pa, sizeof(pa), 0) != 0;
        if (!PairAlive(ga, a, gb, b)) {
            return ContactAnswer::END;
        }
        // Edits to place, normal and depth count only when the handler returned non-zero. They are
        // written back before pb is filled, so the second owner sees what the first one changed.
        if (handled) {
            cg.pos[0] = pa.position.x;
            cg.pos[1] = pa.position.y;
            cg.pos[2] = pa.position.z;
            cg.normal[0] = pa.normal.x;
            cg.normal[1] = pa.normal.y;
            cg.normal[2] = pa.normal.z;
            cg.depth = pa.depth;
        }
        // accept is read even when the handler returned 0, while continueContacts matters only for
        // a refused point: 1 drops this point, 0 drops the remaining ones too.
        if (pa.accept == 0) {
            return pa.continueContacts != 0 ? ContactAnswer::SKIP : ContactAnswer::END;
        }
    }
    pb.geom = b;
    pb.otherGeom = a;
    // b starts from the bodies that a's answer left, so a can replace either of them.
    // ProcessContacts later reads pa.body and pb.body, so a change b makes to its otherBody has no
    // effect.
    pb.body = pa.otherBody;
    pb.otherBody = pa.body;
    pb.owner = b->GetOwner(cg.side2);
    pb.otherOwner = a->GetOwner(cg.side1);
    pb.position = ToVec3(cg.pos);
    // The library's normal points towards a, so b gets it reversed, and its answer is reversed
    // again on the way back. A normal of (0, 1, 0) reaches b as (0, -1, 0); if b answers (0, 0,
    // -1), the contact stores (0, 0, 1).
    pb.normal = Vec3Negate(ToVec3(cg.normal));
    pb.depth = static_cast<float>(cg.depth);
    if (pb.owner != nullptr) {
        const bool handled = pb.owner->HandleMessage(kxContactName.id, &pb, sizeof(pb), 0) != 0;
        if (!PairAlive(ga, a, gb, b)) {
            return ContactAnswer::END;
        }
        if (handled) {
            cg.pos[0] = pb.position.x;
            cg.pos[1] = pb.position.y;
            cg.pos[2] = pb.position.z;
            cg.normal[0] = -pb.normal.x;
            cg.normal[1] = -pb.normal.y;
            cg.normal[2] = -pb.normal.z;
            cg.depth = pb.depth;
        }
        if (pb.accept == 0) {
            return pb.continueContacts != 0 ? ContactAnswer::SKIP : ContactAnswer::END;
        }
    }
    return ContactAnswer::USE;
}

// BuildSurface sets the mode bits with the Surface constants and WriteSurface copies them
// unchanged, so they must equal the library's. The unary plus turns both enumerators into
// integers, which makes two different enum types comparable.
static_assert(+SurfaceFDir1 == +dContactFDir1 && +SurfaceSoftErp == +dContactSoftERP &&
              +SurfaceSoftCfm == +dContactSoftCFM && +SurfaceBounce == +dContactBounce &&
              +SurfaceSlip1 == +dContactSlip1 && +SurfaceSlip2 == +dContactSlip2);

// dContactMu2 is never set: the second friction direction uses mu.
void WriteSurface(dContact& contact, const ContactSurface& s) {
    dSurfaceParameters& out = contact.surface;
    // The library reads slip, soft and bounce values and the friction direction only where mode
    // has their bit; mu counts in any case.
    out.mode = s.mode;
    out.mu = s.mu;
    out.slip1 = s.slip1;
    out.slip2 = s.slip2;
    out.soft_erp = s.softErp;
    out.soft_cfm = s.softCfm;
    out.bounce = s.bounce;
    out.bounce_vel = s.bounceVelocity;
    contact.fdir1[0] = s.frictionDirection.x;
    contact.fdir1[1] = s.frictionDirection.y;
    contact.fdir1[2] = s.frictionDirection.z;
}

bool IsFiniteArray(const dReal* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            return false;
        }
    }
    return true;
}

bool IsFiniteContactGeom(const dContactGeom& g) {
    return IsFiniteArray(g.pos, 3) && IsFiniteArray(g.normal, 3) && std::isfinite(g.depth);
}

// No NaN in the surface (an infinite friction is the library's own value) and a finite place.
bool IsFiniteContact(const dContact& c) {
    const dSurfaceParameters& f = c.surface;
    for (const dReal v : {f.mu, f.mu2, f.rho, f.rho2, f.rhoN, f.bounce, f.bounce_vel, f.soft_erp, f.soft_cfm,
                          f.motion1, f.motion2, f.motionN, f.slip1, f.slip2}) {
        if (std::isnan(v)) {
            return false;
        }
    }
    return IsFiniteContactGeom(c.geom) && IsFiniteArray(c.fdir1, 3);
}

} // namespace

PhysicsSpace::PhysicsSpace() {
    PhysicsScope scope;
    dynamicsWorld = dWorldCreate();
    dWorldSetCFM(dynamicsWorld, 1e-8);
    // Makes the library correct nearly all of a joint's position error within one step.
    dWorldSetERP(dynamicsWorld, 0.99);
    contactGroup = dJointGroupCreate(0);
    // The contact buffer and records (some 2 MB) wait for the first collision.
}

PhysicsSpace::~PhysicsSpace() {
    PhysicsScope scope;
    // Destructions still waiting belong to no one else.
    for (PendingOp& op : pending) {
        // Waiting adds and removes are simply dropped, because their geometries belong to their
        // entities and outlive this space.
        if ((op.operations & PendingDestroy) != 0) {
            dGeomDestroy(op.geometry);
            if (op.meshData != nullptr) {
                op.meshData->Release();
            }
        }
    }
    pending.clear();
    // These must go before dWorldDestroy, which itself destroys the bodies left in the world.
    for (dxBody* body : pendingBodies) {
        dBodyDestroy(body);
    }
    pendingBodies.clear();
    delete[] contactBuffer;
    contactBuffer = nullptr;
    // The contact group owns the records' library joints.
    for (std::uint32_t i = 0; contactJoints != nullptr && i < MAX_CONTACT_JOINTS; ++i) {
        // With a joint still set, the record's destructor would pass it to dJointDestroy although
        // the group is about to free it. contactJoints is null when no pair ever got as far as the
        // contact buffer.
        contactJoints[i].joint = nullptr;
    }
    contactJoints.reset();
    dJointGroupDestroy(contactGroup);
    if (collisionSpace != nullptr) {
        // With cleanup off, members still inside are released from the space and not destroyed.
        dSpaceDestroy(collisionSpace);
    }
    dWorldDestroy(dynamicsWorld);
}

// Until this has run, geometry requests pile up in pending; the next ApplyPending after it puts
// them into the new space. A second call changes nothing.
void PhysicsSpace::CreateCollisionSpace() {
    if (collisionSpace != nullptr) {
        return;
    }
    PhysicsScope scope;
    collisionSpace = dSimpleSpaceCreate(nullptr);
    // Leads from a member's space back to this object.
    dGeomSetData(reinterpret_cast<dGeomID>(collisionSpace), this);
    // The geometries belong to their entities: the space never destroys them.
    dSpaceSetCleanup(collisionSpace, 0);
}

// The result points into the pending vector, so it holds only until the next insertion or swap.
PendingOp* PhysicsSpace::FindPending(dxGeom* geometry) {
    for (PendingOp& op : pending) {
        if (op.geometry == geometry) {
            return &op;
        }
    }
    return nullptr;
}

// Keeps one entry for each geometry. Of add and remove the later request wins, while destroy is
// added to the bits and overrides both when applied. A remove followed by an add leaves only the
// add bit; if the geometry is still in the space, ApplyPending then finds nothing to do.
void PhysicsSpace::Request(dxGeom* geometry, std::uint32_t operation, TriMeshData* meshData) {
    PendingOp* op = FindPending(geometry);
    if (op == nullptr) {
        pending.push_back(PendingOp{0, geometry, nullptr});
        op = &pending.back();
    }
    if (operation == PendingAdd) {
        op->operations = (op->operations & ~PendingRemove) | PendingAdd;
    } else if (operation == PendingRemove) {
        op->operations = (op->operations & ~PendingAdd) | PendingRemove;
    } else {
        op->operations |= PendingDestroy;
        op->meshData = meshData;
    }
}

void PhysicsSpace::AddGeom(PhysicsGeom* geom) {
    if (geom->geometry == nullptr) {
        return; // a shape whose size was refused
    }
    geom->flags |= GeomInSpace;
    geom->space = this;
    // A geometry with a waiting entry must queue as well, even when nothing is locked. Added
    // directly, it would be taken out again by an older remove still in the queue.
    if (collisionSpace == nullptr || lockCount != 0 || FindPending(geom->geometry) != nullptr) {
        Request(geom->geometry, PendingAdd);
        return;
    }
    PhysicsScope scope;
    dSpaceID current = dGeomGetSpace(geom->geometry);
    if (current == nullptr) {
        dSpaceAdd(collisionSpace, geom->geometry);
    } else if (current != collisionSpace) {
        LogError("Physics geometry: already in another space, not added");
    }
}

void PhysicsSpace::RemoveGeom(PhysicsGeom* geom) {
    geom->flags &= ~GeomInSpace;
    if (geom->geometry == nullptr) {
        return;
    }
    // The same rule as in AddGeom: an older add in the queue would otherwise undo a direct
    // removal.
    if (collisionSpace == nullptr || lockCount != 0 || FindPending(geom->geometry) != nullptr) {
        Request(geom->geometry, PendingRemove);
        return;
    }
    PhysicsScope scope;
    if (dGeomGetSpace(geom->geometry) == collisionSpace) {
        dSpaceRemove(collisionSpace, geom->geometry);
    }
}

void PhysicsSpace::DestroyGeom(PhysicsGeom* geom) {
    if (geom->geometry == nullptr) {
        return;
    }
    DestroyHandle(geom->geometry, nullptr);
    // The handle now belongs to DestroyHandle, which may keep it until the pass ends. Null makes a
    // second call do nothing.
    geom->geometry = nullptr;
}

void PhysicsSpace::DestroyHandle(dxGeom* geometry, TriMeshData* meshData) {
    PhysicsScope scope;
    // A direct destroy needs an empty queue for this geometry, as a leftover entry would hold a
    // dangling handle. Without a collision space the request waits too. The mesh data is released
    // after the geometry that refers to it, here and in ApplyPending.
    if (collisionSpace != nullptr && lockCount == 0 && FindPending(geometry) == nullptr) {
        dGeomDestroy(geometry);
        if (meshData != nullptr) {
            meshData->Release();
        }
        return;
    }
    // Until then no callback may reach the wrapper that is going away.
    dGeomSetData(geometry, nullptr);
    // A transform geometry holds an inner shape with user data of its own, so both links to the
    // wrapper have to be cut.
    if (dGeomGetClass(geometry) == dGeomTransformClass && dGeomTransformGetGeom(geometry) != nullptr) {
        dGeomSetData(dGeomTransformGetGeom(geometry), nullptr);
    }
    // The library's space collision passes over disabled geometries, so the rest of this pass
    // ignores it.
    dGeomDisable(geometry);
    Request(geometry, PendingDestroy, meshData);
}

bool PhysicsSpace::InPass(dxGeom* geometry) {
    dSpaceID owner = dGeomGetSpace(geometry);
    if (owner == nullptr) {
        return false;
    }
    auto* space = static_cast<PhysicsSpace*>(dGeomGetData(reinterpret_cast<dGeomID>(owner)));
    // CreateCollisionSpace stored the owner in the space's user data. passDepth is tested rather
    // than lockCount, because CollidePair raises just lockCount, and its handlers are not refused
    // on its account.
    return space != nullptr && space->passDepth > 0;
}

// True tells the caller to give up its change, which is then lost, not queued. A null geometry is
// not refused.
bool PhysicsSpace::RefuseDuringPass(dxGeom* geometry, const char* what) {
    if (geometry == nullptr || !InPass(geometry)) {
        return false;
    }
    LogError("Physics geometry: %S during a collision pass refused", what);
    return true;
}

bool PhysicsSpace::RefuseBodyDuringPass(dxBody* body, const char* what) {
    // One geometry in a running pass is enough, since a change to the body reaches all geometries
    // attached to it.
    for (dGeomID g = dBodyGetFirstGeom(body); g != nullptr; g = dBodyGetNextGeom(g)) {
        if (InPass(g)) {
            LogError("Physics body: %S during a collision pass refused", what);
            return true;
        }
    }
    return false;
}

// Does nothing inside a pass or pair test; the outermost one calls it again once lockCount is back
// at 0. Each queue is swapped into a local before it is worked through, so requests made meanwhile
// go into the member and do not disturb the loop.
void PhysicsSpace::ApplyPending() {
    if (lockCount != 0) {
        return;
    }
    if (!pendingBodies.empty()) {
        PhysicsScope scope;
        std::vector<dxBody*> doomed;
        doomed.swap(pendingBodies);
        for (dxBody* body : doomed) {
            dBodyDestroy(body);
        }
    }
    // Must come before the queued destructions below: a geometry waiting for destruction still
    // exists here with null user data, so the loop can recognise it by its handle. After them the
    // handle would dangle.
    if (!pendingTransforms.empty()) {
        PhysicsScope scope;
        std::vector<PendingTransform> transforms;
        transforms.swap(pendingTransforms);
        for (const PendingTransform& t : transforms) {
            auto* geom = static_cast<PhysicsGeom*>(dGeomGetData(t.geometry));
            // Also skips a transform whose wrapper has meanwhile taken another library geometry.
            if (geom == nullptr || geom->geometry != t.geometry) {
                continue; // destroyed meanwhile
            }
            if (t.hasOffset) {
                geom->SetOffsetPosition(t.offset);
            } else {
                geom->MakeTransformed();
            }
        }
    }
    // Without a collision space the entries stay queued, destructions included.
    if (collisionSpace == nullptr || pending.empty()) {
        return;
    }
    PhysicsScope scope;
    std::vector<PendingOp> ops;
    ops.swap(pending);
    for (const PendingOp& op : ops) {
        if ((op.operations & PendingDestroy) != 0) {
            dGeomDestroy(op.geometry);
            if (op.meshData != nullptr) {
                op.meshData->Release();
            }
            continue;
        }
        dSpaceID current = dGeomGetSpace(op.geometry);
        // The geometry's real place decides, not just the bits: an add for a geometry already in a
        // space, or a remove for one outside this space, is skipped.
        if ((op.operations & PendingAdd) != 0 && current == nullptr) {
            dSpaceAdd(collisionSpace, op.geometry);
        } else if ((op.operations & PendingRemove) != 0 && current == collisionSpace) {
            dSpaceRemove(collisionSpace, op.geometry);
        }
    }
    ops.clear();
    if (pending.empty()) {
        pending.swap(ops); // keeps the capacity
    }
}

void PhysicsSpace::FinishLoading() {
    ApplyPending();
    if (collisionSpace != nullptr) {
        PhysicsScope scope;
        // Computes the bounding boxes of all changed geometries now, which would otherwise fall to
        // the first pass.
        dSpaceClean(collisionSpace);
    }
}

void PhysicsSpace::CollideAll() {
    if (collisionSpace != nullptr) {
        PhysicsScope scope;
        // Raised before the library walks the space, because handlers may add, remove or destroy
        // geometries and the member list must not change under the walk. Both are counters, so
        // passes can nest.
        ++lockCount;
        ++passDepth;
        dSpaceCollide(collisionSpace, this, &PhysicsSpace::NearCallback);
        --passDepth;
        --lockCount;
    }
    ApplyPending();
}

void PhysicsSpace::CollideGeom(PhysicsGeom* geom) {
    if (collisionSpace != nullptr && geom->geometry != nullptr) {
        PhysicsScope scope;
        ++lockCount;
        ++passDepth;
        // Pairs the one geometry with the members of the space; members are not tested against
        // each other.
        dSpaceCollide2(reinterpret_cast<dGeomID>(collisionSpace), geom->geometry, this,
                       &PhysicsSpace::NearCallback);
        --passDepth;
        --lockCount;
    }
    ApplyPending();
}

// Tests one pair at once, without ShouldTest or the cull messages. With a space, accepted points
// become joints for its next step; without one, the owners just get kxContact messages and no
// joint is made. True means that points were found and, with a space, that no owner refused the
// pair, though each single point may still have been dropped.
bool PhysicsSpace::CollidePair(PhysicsSpace* space, PhysicsGeom* a, PhysicsGeom* b) {
    if (a == nullptr || b == nullptr || a->geometry == nullptr || b->geometry == nullptr) {
        return false;
    }
    PhysicsScope scope;
    if (space != nullptr) {
        // Brings the space up to date before the test; inside a running pass it does nothing and
        // the changes keep waiting.
        space->ApplyPending();
        // Changes made by the handlers wait for the end, as in a pass.
        ++space->lockCount;
        const int n = space->ProcessContacts(a, b);
        --space->lockCount;
        space->ApplyPending();
        return n > 0;
    }
    if (!Collidable(a->geometry, a) || !Collidable(b->geometry, b)) {
        return false;
    }
    const UnspacedContacts contacts;
    dContact* buffer = contacts.buffer;
    // The stride of sizeof(dContact) makes the library write each point into the geom member of
    // the next dContact.
    const int n =
        dCollide(a->geometry, b->geometry, MAX_UNSPACED_CONTACTS, &buffer[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        kxContact pa;
        kxContact pb;
        if (SendContactMessages(a, b, buffer[i], pa, pb) == ContactAnswer::END) {
            break;
        }
    }
    return n > 0;
}

// Decides from flags and bodies alone, before any message is sent. GeomAlwaysTest on either side
// settles it, as do two active sides or an active one against a non-sensor. Two inactive sensors
// are not tested. What remains is an active side against an inactive sensor, or two inactive sides
// with at most one sensor.
bool PhysicsSpace::ShouldTest(PhysicsGeom* a, PhysicsGeom* b) {
    const std::uint32_t fa = a->flags;
    const std::uint32_t fb = b->flags;
    if (((fa | fb) & GeomAlwaysTest) != 0) {
        return true;
    }
    const bool activeA = (fa & GeomActive) != 0;
    const bool activeB = (fb & GeomActive) != 0;
    const bool sensorA = (fa & GeomSensor) != 0;
    const bool sensorB = (fb & GeomSensor) != 0;
    if (activeA && activeB) {
        return true;
    }
    if ((activeA && !sensorB) || (activeB && !sensorA)) {
        return true;
    }
    if (!activeA && !activeB && sensorA && sensorB) {
        return false;
    }
    PhysicsBody* bodyA = a->GetBody();
    PhysicsBody* bodyB = b->GetBody();
    // A sleeping body counts when the other side is active. An active geometry without a body
    // against an inactive sensor is therefore tested if the sensor has a body, even a sleeping
    // one, and left out if it has none. Two inactive sides need at least one enabled body.
    const bool countsA = bodyA != nullptr && (bodyA->IsEnabled() || activeB);
    const bool countsB = bodyB != nullptr && (bodyB->IsEnabled() || activeA);
    return countsA || countsB;
}

void PhysicsSpace::NearCallback(void* data, dxGeom* o1, dxGeom* o2) {
    auto* space = static_cast<PhysicsSpace*>(data);
    auto* a = static_cast<PhysicsGeom*>(dGeomGetData(o1));
    auto* b = static_cast<PhysicsGeom*>(dGeomGetData(o2));
    // User data is null for a geometry whose destruction is still waiting.
    if (a == nullptr || b == nullptr || !ShouldTest(a, b)) {
        return;
    }
    // A side without an owner has no objection. Each owner gets its own geometry first, and b's
    // owner is asked only after a's has allowed the pair. Either handler may destroy a geometry,
    // hence the check after each message.
    if (a->owner != nullptr) {
        kxCollisionCull cull(a, b);
        a->owner->HandleMessage(kxCollisionCullName.id, &cull, sizeof(cull), 0);
        if (cull.allow == 0 || !PairAlive(o1, a, o2, b)) {
            return;
        }
    }
    if (b->owner != nullptr) {
        kxCollisionCull cull(b, a);
        b->owner->HandleMessage(kxCollisionCullName.id, &cull, sizeof(cull), 0);
        if (cull.allow == 0 || !PairAlive(o1, a, o2, b)) {
            return;
        }
    }
    space->ProcessContacts(a, b);
}

// Collides one pair and makes the contact joints. The order is fixed: library test, one
// kxCollision for each owner, then for each point its messages, the choice of bodies, the surface
// and the joint. Returns the number of points the library found, or 0 when the pair cannot collide
// or an owner refuses it.
int PhysicsSpace::ProcessContacts(PhysicsGeom* a, PhysicsGeom* b) {
    const dGeomID ga = a->geometry;
    const dGeomID gb = b->geometry;
    if (dGeomIsSpace(ga) || dGeomIsSpace(gb)) {
        // A nested space is spread out into pairs, which come back through NearCallback; their
        // contacts are not part of the result.
        dSpaceCollide2(ga, gb, this, &PhysicsSpace::NearCallback);
        return 0;
    }
    if (!Collidable(ga, a) || !Collidable(gb, b)) {
        return 0;
    }
    if (contactBuffer == nullptr) {
        // The parentheses zero the buffer. WriteSurface leaves fields such as mu2 and rho alone,
        // yet IsFiniteContact reads them, so they need a defined value.
        contactBuffer = new dContact[MAX_CONTACT_JOINTS]();
        contactJoints = std::make_unique<ContactJoint[]>(MAX_CONTACT_JOINTS);
    }
    const int n = dCollide(ga, gb, MAX_PAIR_CONTACTS, &contactBuffer[0].geom, sizeof(dContact));
    // TriangleCallback can run handlers inside dCollide, so the pair may already be gone here.
    if (n <= 0 || !PairAlive(ga, a, gb, b)) {
        return n > 0 ? n : 0;
    }
    forceOwners.clear();
    // Asks self's owner (unless other is a sensor and self not active); false when the pair ends.
    const auto ask = [&](PhysicsGeom* self, PhysicsGeom* other) {
        if (((other->flags & GeomSensor) != 0 && (self->flags & GeomActive) == 0) || self->owner == nullptr) {
            return true;
        }
        MessageHandler* owner = self->owner;
        kxCollision collision(self, other);
        owner->HandleMessage(kxCollisionName.id, &collision, sizeof(collision), 0);
        if (!PairAlive(ga, a, gb, b)) {
            return false;
        }
        // The list belongs to the current pair and starts empty for each one. An owner is noted
        // only if it handles kxPhysicsForce, so pairs nobody listens to need no feedback.
        if (owner->HasHandler(kxPhysicsForceName.id)) {
            forceOwners.push_back(owner);
        }
        return collision.accept != 0;
    };
    if (!ask(a, b) || !ask(b, a)) {
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        dContact& contact = contactBuffer[i];
        if (!IsFiniteContactGeom(contact.geom)) {
            // The collider's own degenerate answer (a sphere centred on a triangle): no owner hears it.
            LogError("Physics contact with non-finite values skipped");
            continue;
        }
        kxContact pa;
        kxContact pb;
        const ContactAnswer answer = SendContactMessages(a, b, contact, pa, pb);
        if (answer == ContactAnswer::END) {
            return n;
        }
        if (answer == ContactAnswer::SKIP) {
            continue;
        }
        PhysicsBody* b1 = pa.body;
        PhysicsBody* b2 = pb.body;
        std::uint32_t immovableA = pa.immovable;
        std::uint32_t immovableB = pb.immovable;
        // Two immovable sides would leave no body to push and the contact would vanish, so the two
        // requests cancel out and both bodies are pushed.
        if (immovableA == 1 && immovableB == 1) {
            immovableA = 0;
            immovableB = 0;
        }
        // A sensor does not push the other side, so that side's body is dropped. With a as the
        // sensor, b1 stays and b2 becomes null. If b is a sensor too, b1 is dropped next, both are
        // null and the point ends at the comparison below.
        if ((a->flags & GeomSensor) != 0 || pa.sensor != 0) {
            if (b1 != nullptr) {
                b1->Enable();
            }
            b2 = nullptr;
        }
        if ((b->flags & GeomSensor) != 0 || pb.sensor != 0) {
            if (b2 != nullptr) {
                b2->Enable();
            }
            b1 = nullptr;
        }
        // Dropping b1 also cuts the joint through which the library would wake b2 when b1 moves,
        // so b2 is enabled by hand. Its own body stays unmoved because the joint sees the static
        // world in its place.
        if (immovableA == 1 && b1 != nullptr) {
            if (b2 != nullptr) {
                b2->Enable();
            }
            b1 = nullptr;
        }
        if (immovableB == 1 && b2 != nullptr) {
            if (b1 != nullptr) {
                b1->Enable();
            }
            b2 = nullptr;
        }
        if (b1 == b2) {
            continue; // both null, or the same body
        }
        WriteSurface(contact, BuildSurface(pa, pb));
        // When all records are taken, points get no joint but the loop goes on, so owners still
        // hear of the remaining ones.
        if (contactJointsInUse >= MAX_CONTACT_JOINTS) {
            continue;
        }
        if (!IsFiniteContact(contact)) {
            // A handler's non-finite value would break both bodies in the step.
            LogError("Physics contact with non-finite values skipped");
            continue;
        }
        ContactJoint& record = contactJoints[contactJointsInUse];
        dJointID joint = dJointCreateContact(dynamicsWorld, contactGroup, &contact);
        record.joint = joint;
        dJointSetData(joint, static_cast<PhysicsJointBase*>(&record));
        dJointAttach(joint, b1 != nullptr ? b1->body : nullptr, b2 != nullptr ? b2->body : nullptr);
        // The library puts the only body of a joint first, so force1 of the feedback belongs to b2
        // when b1 is null. Bodies and geometries are swapped to match, which lets a receiver of
        // kxPhysicsForce pair force1 with Body1 and Geom1.
        if (b1 != nullptr) {
            record.body1 = b1;
            record.body2 = b2;
            record.geom1 = a;
            record.geom2 = b;
        } else {
            record.body1 = b2;
            record.body2 = nullptr;
            record.geom1 = b;
            record.geom2 = a;
        }
        record.flags |= 1;
        // The step writes the feedback only of joints it solves: one whose bodies sleep reports no
        // force, not what an earlier contact left in this record.
        record.feedback = {};
        if (!forceOwners.empty()) {
            // Copied, because forceOwners is cleared for the next pair. The library keeps the
            // address of record.feedback until the group is emptied, so the record array must not
            // move before then.
            record.forceOwners = forceOwners;
            dJointSetFeedback(joint, reinterpret_cast<dJointFeedback*>(&record.feedback));
        } else {
            record.forceOwners.clear();
            dJointSetFeedback(joint, nullptr);
        }
        ++contactJointsInUse;
    }
    return n;
}

ContactSurface PhysicsSpace::BuildSurface(const kxContact& pa, const kxContact& pb) {
    ContactSurface s;
    // Friction is a product: two untouched defaults give 100 * 100 = 10000, and one side answering
    // 0.5 brings it to 0.5 * 100 = 50. A 0 from either side removes friction.
    s.mu = pa.frictionFactor * pb.frictionFactor;
    auto nonZero = [](const Vec3& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; };
    // The first side with a direction wins and the other one's is ignored. If neither has one, the
    // library chooses the direction itself.
    if (nonZero(pa.frictionDirection)) {
        s.mode = SurfaceFDir1;
        s.frictionDirection = pa.frictionDirection;
    } else if (nonZero(pb.frictionDirection)) {
        s.mode = SurfaceFDir1;
        s.frictionDirection = pb.frictionDirection;
    }
    // These values add up, so one side is enough to switch an effect on: slip1 of 0.25 against 0
    // gives 0.25 and sets SurfaceSlip1. A sum of 0 or less, or a NaN, fails the test and leaves
    // both bit and value unset.
    const struct {
        float sum;
        int bit;
        float* out;
    } sums[] = {{pa.slip1 + pb.slip1, SurfaceSlip1, &s.slip1},
                {pa.slip2 + pb.slip2, SurfaceSlip2, &s.slip2},
                {pa.softErp + pb.softErp, SurfaceSoftErp, &s.softErp},
                {pa.softCfm + pb.softCfm, SurfaceSoftCfm, &s.softCfm}};
    for (const auto& entry : sums) {
        if (entry.sum > 0.0f) {
            s.mode |= entry.bit;
            *entry.out = entry.sum;
        }
    }
    const float bounce = pa.bounce + pb.bounce;
    if (bounce > 0.0f) {
        s.mode |= SurfaceBounce;
        s.bounce = bounce;
        // The threshold speed for a bounce is a product, unlike the bounce itself. Factors 2 and
        // 0.5 give 1; if one side keeps its default 0, the threshold is 0.
        s.bounceVelocity = pa.bounceVelocityFactor * pb.bounceVelocityFactor;
    }
    return s;
}

// Returns 1 to keep the triangle for the contact test and 0 to drop it. Both owners are asked even
// if the first refuses, and both must accept; an absent owner counts as accepting. If a handler
// destroys either geometry, the triangle is dropped.
int PhysicsSpace::TriangleCallback(dxGeom* mesh, dxGeom* other, int triangle) {
    auto* a = static_cast<PhysicsGeom*>(dGeomGetData(mesh));
    auto* b = static_cast<PhysicsGeom*>(dGeomGetData(other));
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    MessageHandler* ownerA = a->GetOwner(triangle);
    MessageHandler* ownerB = b->GetOwner(triangle);
    kxTriangleContact first(a, b, ownerA, ownerB, triangle);
    if (ownerA != nullptr) {
        ownerA->HandleMessage(kxTriangleContactName.id, &first, sizeof(first), 0);
        if (!PairAlive(mesh, a, other, b)) {
            return 0;
        }
    }
    kxTriangleContact second(b, a, ownerB, ownerA, triangle);
    if (ownerB != nullptr) {
        ownerB->HandleMessage(kxTriangleContactName.id, &second, sizeof(second), 0);
        if (!PairAlive(mesh, a, other, b)) {
            return 0;
        }
    }
    return first.accept != 0 && second.accept != 0 ? 1 : 0;
}

void PhysicsSpace::SetGravity(const Vec3& gravity) {
    dWorldSetGravity(dynamicsWorld, gravity.x, gravity.y, gravity.z);
}

Vec3 PhysicsSpace::GetGravity() const {
    dVector3 gravity;
    dWorldGetGravity(dynamicsWorld, gravity);
    return Vec3{static_cast<float>(gravity[0]), static_cast<float>(gravity[1]),
                static_cast<float>(gravity[2])};
}

void PhysicsSpace::StopBrokenBodies() {
    for (BodyEntry& entry : bodies) {
        dBodyID body = entry.body->body;
        // A sleeping body is not moved by the step, so it is left alone.
        if (!dBodyIsEnabled(body)) {
            continue;
        }
        const dReal* q = dBodyGetQuaternion(body);
        // A quaternion of all zeros is finite but has no length to normalise, so it counts as
        // broken as well.
        const bool rotationBroken =
            !IsFiniteArray(q, 4) || (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0);
        const bool speedBroken =
            !IsFiniteArray(dBodyGetLinearVel(body), 3) || !IsFiniteArray(dBodyGetAngularVel(body), 3);
        if (!rotationBroken && !speedBroken) {
            continue;
        }
        LogError("Physics body with non-finite motion stopped before the step");
        if (rotationBroken) {
            // The library stores w first, so this is no rotation.
            const dQuaternion identity = {1, 0, 0, 0};
            dBodySetQuaternion(body, identity);
        }
        dBodySetLinearVel(body, 0, 0, 0);
        dBodySetAngularVel(body, 0, 0, 0);
        // Force and torque gathered since the last step go too, as a non-finite one would spoil
        // the new speeds at once.
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
    }
}

// Solves the world with the contact joints made since the last step, then watches over the guarded
// bodies and last reports contact forces. The records must stay intact until those reports are
// out, which is why the joint group is emptied at the very end.
void PhysicsSpace::Step(float dt) {
    PhysicsScope scope;
    stepSize = dt;
    StopBrokenBodies();
    // Three rounds of the iterative solver trade accuracy for speed.
    dWorldSetQuickStepNumIterations(dynamicsWorld, 3);
    dWorldQuickStep(dynamicsWorld, dt);

    for (BodyEntry& entry : bodies) {
        PhysicsBody* body = entry.body;
        // Bodies without this flag get neither the reset to an earlier state nor the rest timer.
        if ((body->flags & BodyGuarded) == 0) {
            continue;
        }
        if (body->IsEnabled()) {
            const float* p = body->GetPosition();
            BodySample state;
            state.position = {p[0], p[1], p[2]};
            body->GetRotation(state.rotation);
            const float* lv = body->GetLinearVelocity();
            const float* av = body->GetAngularVelocity();
            const float values[13] = {p[0],
                                      p[1],
                                      p[2],
                                      state.rotation.x,
                                      state.rotation.y,
                                      state.rotation.z,
                                      state.rotation.w,
                                      lv[0],
                                      lv[1],
                                      lv[2],
                                      av[0],
                                      av[1],
                                      av[2]};
            bool broken = false;
            for (float v : values) {
                // One limit serves position, rotation and speeds: an x of 2000000 is broken even
                // though it is finite. The finiteness test is needed because a NaN passes both
                // comparisons.
                if (!std::isfinite(v) || v > 1e6f || v < -1e6f) {
                    broken = true;
                }
            }
            if (broken && !entry.samples.empty()) {
                // Finds the newest sample. Once the ring is full, ringIndex marks the oldest, so
                // the newest lies one before it, and 0 wraps to the last place. While the ring
                // fills, ringIndex stays 0: with 3 samples, -1 + 3 = 2 is the one added last.
                int index = entry.ringIndex - 1;
                if (index < 0) {
                    index += static_cast<int>(entry.samples.size());
                }
                const BodySample sample = entry.samples[index];
                body->SetRotation(sample.rotation);
                body->SetPosition(sample.position);
                body->SetLinearVelocity(VEC3_ZERO);
                body->SetAngularVelocity(VEC3_ZERO);
                dBodySetForce(body->body, 0, 0, 0);
                dBodySetTorque(body->body, 0, 0, 0);
                LogPrintf("Fixing body. Resetting to:");
                LogPrintf("Pos = %.2f, %.2f, %.2f", sample.position.x, sample.position.y, sample.position.z);
                LogPrintf("Rot = %.2f, %.2f, %.2f", sample.rotation.x, sample.rotation.y, sample.rotation.z);
            } else if (entry.samples.size() < MAX_BODY_SAMPLES) {
                entry.samples.push_back(state);
            } else {
                entry.samples[entry.ringIndex] = state;
                entry.ringIndex = (entry.ringIndex + 1) % static_cast<std::int32_t>(MAX_BODY_SAMPLES);
            }
        }
        bool resting = false;
        if (body->IsEnabled()) {
            const float* lv = body->GetLinearVelocity();
            const float* av = body->GetAngularVelocity();
            // Squared lengths are compared with 1, which needs no square root.
            resting = lv[0] * lv[0] + lv[1] * lv[1] + lv[2] * lv[2] < 1.0f &&
                      av[0] * av[0] + av[1] * av[1] + av[2] * av[2] < 1.0f;
        }
        if (resting) {
            // The body must rest for more than one second without a break. With dt = 0.25 four
            // steps reach exactly 1.0, which is not enough, and the fifth disables it. A single
            // faster step sets the time back to 0.
            entry.restTime += dt;
            if (entry.restTime > 1.0f) {
                body->Disable();
                entry.restTime = 0.0f;
            }
        } else {
            entry.restTime = 0.0f;
        }
    }

    // A handler may unlink bodies, which empties force lists: indices, not iterators.
    for (std::uint32_t i = 0; i < contactJointsInUse; ++i) {
        ContactJoint& record = contactJoints[i];
        // The size is read again on each turn, because UnlinkBody may clear this very list while a
        // handler runs.
        for (std::size_t k = 0; k < record.forceOwners.size(); ++k) {
            kxPhysicsForce force;
            force.joint = &record;
            force.step = dt;
            force.force1 = ToVec3(record.feedback.force1);
            force.torque1 = ToVec3(record.feedback.torque1);
            force.force2 = ToVec3(record.feedback.force2);
            force.torque2 = ToVec3(record.feedback.torque2);
            record.forceOwners[k]->HandleMessage(kxPhysicsForceName.id, &force, sizeof(force), 0);
        }
    }
    for (std::uint32_t i = 0; i < contactJointsInUse; ++i) {
        contactJoints[i].joint = nullptr; // the group's joints go now
    }
    // The records are kept and filled again from the first one after the next collision.
    contactJointsInUse = 0;
    dJointGroupEmpty(contactGroup);
}

// Forgets a body that is going away. Records that touch it lose their force owners, so no later
// kxPhysicsForce leads a receiver to it. This may be called from a force handler, since Step has
// finished its walk over bodies by then.
void PhysicsSpace::UnlinkBody(PhysicsBody* body) {
    for (auto it = bodies.begin(); it != bodies.end(); ++it) {
        if (it->body == body) {
            bodies.erase(it);
            break;
        }
    }
    for (std::uint32_t i = 0; i < contactJointsInUse; ++i) {
        ContactJoint& record = contactJoints[i];
        if (!record.forceOwners.empty() && (record.Body1() == body || record.Body2() == body)) {
            record.forceOwners.clear();
        }
    }
}
