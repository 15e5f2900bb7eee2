/*
 * Ties the first three entity groups to their update messages and makes the view ray on first use.
 */
#include "world/WorldGame.h"

#include "world/ViewRay.h"

WorldGame::WorldGame() {
    groups[0].AddMessageFilter(kxPreUpdateName.id);
    groups[1].AddMessageFilter(kxUpdateName.id);
    groups[2].AddMessageFilter(kxFinalUpdateName.id);
}

// Defined where kxViewRay is a complete type, which the unique_ptr member needs to delete it.
WorldGame::~WorldGame() = default;

kxViewRay& WorldGame::ViewRay() {
    if (viewRay == nullptr) {
        // The lambda reads collisionMesh on each call, so the ray follows a change of world.
        viewRay = std::make_unique<kxViewRay>(physics, [this] { return collisionMesh; });
    }
    // Each world has its own space.
    viewRay->gameSpace = physics;
    return *viewRay;
}
