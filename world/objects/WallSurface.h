#pragma once
// Two meanings for triangles of the level's collision mesh. A kxCollisionWall is an invisible barrier:
// its triangles stop cars (unless the car's flag lets it pass) and geoms of category 0x10, and let
// everything else through. A kxContactSurface hands its grip, slip, steering and rumble values to a
// car that stands on it with at least three wheels. Main thread.

#include "world/objects/WorldObject.h"

class VarTree;
class WorldGame;
struct kxTriangleContact;

extern const RegistryName kxCollisionWallName;
extern const RegistryName kxContactSurfaceName;

class kxCollisionWall : public EngineObject<kxCollisionWall, kxWorldObject, kxCollisionWallName> {
public:
    static constexpr std::uint32_t CAR_CATEGORY = 0x200;
    static constexpr std::uint32_t STOPPED_CATEGORY = 0x10;

    explicit kxCollisionWall(WorldGame& game);

    // Overwrites the contact flag: solid for a car without its pass flag and for category 0x10.
    virtual void OnTriangleContact(kxTriangleContact& contact);

    WorldGame& game;
};

class kxContactSurface : public EngineObject<kxContactSurface, kxWorldObject, kxContactSurfaceName> {
public:
    static constexpr int WHEELS_NEEDED = 3;

    explicit kxContactSurface(WorldGame& game);

    // SurfSticky, SurfSlip, SurfSlippery, SurfSteerScale and RumbleMult, each 0.25, 0.5, 1.5, 1.5 and
    // 1.5 when missing.
    void LoadProperties(const VarTree& properties);
    // Marks the car's wheel whose geom touched; from the third marked wheel on the car takes the values.
    virtual void OnTriangleContact(kxTriangleContact& contact);

    WorldGame& game;
    float sticky = 0.25f;
    float slip = 0.5f;
    float slippery = 1.5f;
    float steerScale = 1.5f;
    float rumble = 0.0f;
};
