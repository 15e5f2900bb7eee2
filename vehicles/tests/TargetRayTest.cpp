// The target ray: the nearest point along it, or its far end.

#include "vehicles/TargetRay.h"

#include "characters/CharacterMessages.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "world/physics/PhysicsPayloads.h"

namespace {

kxContact ContactAt(const Vec3& position) {
    kxContact contact;
    contact.position = position;
    return contact;
}

TEST(TargetRayTest, NearestContactOrTheFarEnd) {
    VehicleTestGame t;
    auto* ray = t.Add(new kxTargetRay(t.space));
    EXPECT_EQ(ray->ray.space, t.space);

    // Nothing in the way: the far end.
    ray->Cast({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 500.0f);
    EXPECT_EQ(ray->hitPoint.z, -500.0f);

    // Two boxes on the line: the nearer face, whatever the order of the contacts.
    t.Add(new TestBox(t.space, {0.0f, 0.0f, -300.0f}));
    t.Add(new TestBox(t.space, {0.0f, 0.0f, -150.0f}));
    ray->Cast({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 500.0f);
    EXPECT_NEAR(ray->hitPoint.z, -140.0f, 1e-3f);

    // Contacts as the space reports them: ties keep the first; the far end itself does not replace it.
    ray->origin = {};
    ray->hitPoint = {0.0f, 0.0f, -100.0f};
    kxContact farEnd = ContactAt({100.0f, 0.0f, 0.0f});
    ray->HandleMessage(kxContactName.id, &farEnd, sizeof farEnd, 0);
    EXPECT_EQ(ray->hitPoint.z, -100.0f);
    kxContact first = ContactAt({0.0f, 50.0f, 0.0f});
    kxContact second = ContactAt({50.0f, 0.0f, 0.0f});
    ray->HandleMessage(kxContactName.id, &first, sizeof first, 0);
    ray->HandleMessage(kxContactName.id, &second, sizeof second, 0);
    EXPECT_EQ(ray->hitPoint.y, 50.0f);
    EXPECT_EQ(first.accept, 0);
    EXPECT_EQ(first.continueContacts, 1) << "every contact along the ray is offered";
}

TEST(TargetRayTest, TheCharactersHookMakesOneInTheGamesSpace) {
    RegisterVehiclesSubsystem();
    VehicleTestGame t;
    MessageHandler* made = TargetRayCreator()(*t.game);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->IsA(kxTargetRayName.id));
    EXPECT_EQ(static_cast<kxTargetRay*>(made)->ray.space, t.space);
    t.Add(made);
}

} // namespace
