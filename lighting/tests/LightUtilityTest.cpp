// The light-utility receivers' handlers and identities.

#include "lighting/lights/LightUtility.h"

#include "core/NameId.h"

#include <gtest/gtest.h>

namespace {

// Registers the light-utility names, then compares the two receivers by the messages they handle,
// the classes they report and what they return. The partial one handles the test message alone,
// while the full one also handles rendering.
TEST(LightUtilityTest, HandlersAndIdentities) {
    RegisterLightUtilityNames();
    for (const RegistryName* name :
         {&kxLightTestName, &kxLightRenderName, &kxLightUtilityPartialName, &kxLightUtilityName}) {
        // Each id must be present in the registry once the names are registered.
        EXPECT_EQ(NameRegistry().count(name->id), 1u) << name->id;
    }
    kxLightUtilityPartial partial;
    kxLightUtility full;
    struct Case {
        const char* name;
        const MessageHandler& object;
        bool test, render, isPartial, isFull;
    };
    const Case cases[] = {{"partial", partial, true, false, true, false},
                          {"full", full, true, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.HasHandler(kxLightTestName.id), c.test);
        EXPECT_EQ(c.object.HasHandler(kxLightRenderName.id), c.render);
        // Neither class counts as the other, although their handlers overlap.
        EXPECT_EQ(c.object.IsA(kxLightUtilityPartialName.id), c.isPartial);
        EXPECT_EQ(c.object.IsA(kxLightUtilityName.id), c.isFull);
    }
    EXPECT_EQ(partial.GetClassName(), u"kxLightUtilityPartial");
    EXPECT_EQ(full.GetClassName(), u"kxLightUtility");
    EXPECT_EQ(full.HandleMessage(kxLightRenderName.id, nullptr, 0, 0), 1u);
    // A message without a handler returns 0, while the full receiver returns 1 even with a null
    // payload.
    EXPECT_EQ(partial.HandleMessage(kxLightRenderName.id, nullptr, 0, 0), 0u);
}

} // namespace
