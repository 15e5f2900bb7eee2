/*
 * Decides what happens when something touches a wall or surface triangle of the level mesh. Both
 * classes handle a single message, the triangle contact, through a wrapper that checks the
 * payload. The wall answers by overwriting the contact's accept flag, while the surface leaves
 * that flag alone and writes to the car instead.
 */
#include "world/objects/WallSurface.h"

#include "core/VarTree.h"
#include "world/WorldCar.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"

const RegistryName kxCollisionWallName("kxCollisionWall");
const RegistryName kxContactSurfaceName("kxContactSurface");

namespace {

// The method is a template argument, so each use yields a plain function for the handler table. A
// null or too small payload is ignored.
template <typename T, void (T::*Method)(kxTriangleContact&)>
void OnTriangle(T& self, void* p, std::uint32_t size, std::uint32_t) {
    if (p != nullptr && size >= sizeof(kxTriangleContact)) {
        (self.*Method)(*static_cast<kxTriangleContact*>(p));
    }
}

} // namespace

kxCollisionWall::kxCollisionWall(WorldGame& owningGame) : game(owningGame) {
    using Table = HandlerTable<kxCollisionWall>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxTriangleContactName.id, OnTriangle<kxCollisionWall, &kxCollisionWall::OnTriangleContact>);
    });
}

void kxCollisionWall::OnTriangleContact(kxTriangleContact& contact) {
    const std::uint32_t category = contact.other != nullptr ? contact.other->GetCategoryBits() : 0;
    // The car bit is tested first, so a passing car gets through even if its geom also has the
    // 0x10 bit. A geom with the car bit whose owner is no WorldCar is stopped.
    if ((category & CAR_CATEGORY) != 0) {
        auto* car = dynamic_cast<WorldCar*>(contact.otherOwner);
        contact.accept = car != nullptr && car->passesWalls != 0 ? 0 : 1;
        return;
    }
    contact.accept = (category & STOPPED_CATEGORY) != 0 ? 1 : 0;
}

kxContactSurface::kxContactSurface(WorldGame& owningGame) : game(owningGame) {
    using Table = HandlerTable<kxContactSurface>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxTriangleContactName.id,
                  OnTriangle<kxContactSurface, &kxContactSurface::OnTriangleContact>);
    });
}

void kxContactSurface::LoadProperties(const VarTree& properties) {
    sticky = properties.Get(u"SurfSticky").GetFloat(0.25f);
    slip = properties.Get(u"SurfSlip").GetFloat(0.5f);
    slippery = properties.Get(u"SurfSlippery").GetFloat(1.5f);
    steerScale = properties.Get(u"SurfSteerScale").GetFloat(1.5f);
    rumble = properties.Get(u"RumbleMult").GetFloat(1.5f);
}

void kxContactSurface::OnTriangleContact(kxTriangleContact& contact) {
    auto* car = dynamic_cast<WorldCar*>(contact.otherOwner);
    if (car == nullptr) {
        return;
    }
    for (int wheel = 0; wheel < WorldCar::WHEEL_COUNT; ++wheel) {
        // The null check keeps a missing wheel from matching a contact without a geom.
        if (car->wheelGeoms[wheel] != nullptr && car->wheelGeoms[wheel] == contact.other) {
            car->wheelOnSurface[wheel] = 1;
            break;
        }
    }
    // The marks live on the car and are only set here, never cleared, so they add up over several
    // contacts. With wheels 0 and 1 marked, a touch by wheel 3 makes three and the values are
    // taken. Marks from different surfaces count together, and the last one touched wins.
    int marked = 0;
    for (std::uint8_t flag : car->wheelOnSurface) {
        marked += flag != 0 ? 1 : 0;
    }
    if (marked >= WHEELS_NEEDED) {
        car->surfaceSticky = sticky;
        car->surfaceSlip = slip;
        car->surfaceSlippery = slippery;
        car->surfaceSteerScale = steerScale;
        car->surfaceRumble = rumble;
    }
}
