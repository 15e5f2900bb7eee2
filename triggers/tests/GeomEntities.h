#pragma once
// Test support: an entity with a collision geometry (a sphere or a box, with a body when asked) that
// answers kxGetGeometry and kxOrientation, and a test scene with a physics space.

#include "core/objects/EngineObject.h"
#include "core/objects/Payloads.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <memory>

inline const RegistryName geomEntityName("kxTestGeomEntity");

class GeomEntity : public EngineObject<GeomEntity, MessageHandler, geomEntityName> {
public:
    // A sphere of radius 1, or a box of half extent 1.
    GeomEntity(PhysicsSpace& space, bool box, bool withBody = false) {
        HandlerTable<GeomEntity>::Get().FillOnce([](HandlerTable<GeomEntity>& table) {
            table.Add(kxGetGeometryName.id,
                      SizedHandler<GeomEntity, kxGetGeometry, &GeomEntity::OnGetGeometry>);
            table.Add(kxOrientationName.id,
                      SizedHandler<GeomEntity, kxOrientation, &GeomEntity::OnOrientation>);
        });
        if (box) {
            geometry = std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f});
        } else {
            geometry = std::make_unique<SphereGeom>(1.0f);
        }
        geometry->owner = this;
        if (withBody) {
            body = std::make_unique<PhysicsBody>(space);
            body->SetGeom(geometry.get());
            body->Enable();
        }
        geometry->AddToSpace(&space);
    }
    ~GeomEntity() override {
        body.reset();
        geometry.reset();
    }

    void Place(const Vec3& p) {
        position = p;
        if (body) {
            body->SetPosition(p);
        } else {
            geometry->SetPosition(p);
        }
    }
    void OnGetGeometry(kxGetGeometry& query) { query.geometry = geometry.get(); }
    void OnOrientation(kxOrientation& placement) {
        placement.position = position;
        placement.rotation = rotation;
    }

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<PhysicsGeom> geometry;
    std::unique_ptr<PhysicsBody> body;
};

// A space with its collision space and no gravity.
struct TestSpace {
    TestSpace() {
        space.CreateCollisionSpace();
        space.SetGravity(VEC3_ZERO);
    }
    PhysicsSpace space;
};
