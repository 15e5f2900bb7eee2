#include "core/NameId.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>

namespace {

TEST(NameIdTest, CrcTable) {
    EXPECT_EQ(NAME_CRC_TABLE[0], 0u);
    EXPECT_EQ(NAME_CRC_TABLE[1], 0x04C11DB7u);
    EXPECT_EQ(NAME_CRC_TABLE[2], 0x09823B6Eu);
    static_assert(NAME_CRC_TABLE[1] == 0x04C11DB7u);
}

TEST(NameIdTest, HashName) {
    struct Case {
        const char* name;
        NameId expected;
    };
    const Case cases[] = {
        {"abc", 0x2C17398Fu}, // seed 0
        {"", 1u},             // seed 0 gives 0, seed 1 gives 1
        {"a", 0x2864DB21u},   // seed 8388608
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashName(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(HashNameWithSeed(0, "a", 1), 0xA864DB21u);
    EXPECT_EQ(HashNameWithSeed(8388608, "a", 1), 0x2864DB21u);
    EXPECT_EQ(HashNameWithSeed(0, "abc", 3), 0x2C17398Fu);
}

TEST(NameIdTest, LengthZeroOrNegativeReadsNothing) {
    EXPECT_EQ(HashNameWithSeed(0x12345678u, "abc", 0), 0x12345678u);
    EXPECT_EQ(HashNameWithSeed(0x12345678u, nullptr, -1), 0x12345678u ^ 0xFFFFFFFFu);
    EXPECT_EQ(HashNameWithSeed(5, nullptr, -2), 5u ^ static_cast<std::uint32_t>(-2));
}

TEST(NameIdTest, HashBytesMatchesHashNameWithSeed) {
    const std::uint8_t bytes[] = {0x00, 0xFF, 0x80, 0x7F, 'k', 'x'};
    for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
        for (std::int32_t n = 0; n <= 6; ++n) {
            EXPECT_EQ(HashBytes(seed, bytes, n), HashNameWithSeed(seed, bytes, n));
        }
    }
}

TEST(NameIdTest, RegisterNameKeepsTheFirstName) {
    NameRegistryMap registry;
    const NameId id = HashName("kxTrigger");
    RegisterName(registry, id, u"kxTrigger");
    RegisterName(registry, id, u"other");
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.at(id), u"kxTrigger");
}

TEST(NameIdTest, RegisterOnceRegistersOnlyWhileTheFlagIsClear) {
    const RegistryName skipped("kxNameIdTestSkipped");
    bool flag = true;
    RegisterOnce(flag, skipped);
    EXPECT_EQ(NameRegistry().count(skipped.id), 0u);

    const RegistryName first("kxNameIdTestFirst");
    flag = false;
    RegisterOnce(flag, first);
    EXPECT_TRUE(flag);
    EXPECT_EQ(NameRegistry().at(first.id), u"kxNameIdTestFirst");
}

TEST(NameIdTest, StartUpNames) {
    struct Case {
        const RegistryName* name;
        const char* literal;
    };
    const Case cases[] = {
        {&kxGeometryAddName, "kxGeometryAdd"},
        {&kxGeometryDelName, "kxGeometryDel"},
        {&kxCollisionCullName, "kxCollisionCull"},
        {&kxCollisionName, "kxCollision"},
        {&kxContactName, "kxContact"},
        {&kxTriangleContactName, "kxTriangleContact"},
        {&kxBodyStepName, "kxBodyStep"},
        {&kxPhysicsForceName, "kxPhysicsForce"},
        {&kxSceneAddName, "kxSceneAdd"},
        {&kxSceneDelName, "kxSceneDel"},
        {&kxUserInputName, "kxUserInput"},
        {&kxPreUpdateName, "kxPreUpdate"},
        {&kxUpdateName, "kxUpdate"},
        {&kxFinalUpdateName, "kxFinalUpdate"},
        {&kxRenderName, "kxRender"},
    };
    std::set<NameId> ids;
    for (const Case& c : cases) {
        EXPECT_GE(static_cast<std::int32_t>(c.name->id), 1) << c.literal;
        EXPECT_EQ(c.name->id, HashName(c.literal)) << c.literal;
        EXPECT_EQ(c.name->name, WidenString(c.literal)) << c.literal;
        ids.insert(c.name->id);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
}

TEST(NameIdTest, RegistryLockIsReentrant) {
    CriticalSection& lock = RegistryLock();
    EXPECT_TRUE(lock.IsInitialized());
    CriticalSectionLock outer(lock);
    CriticalSectionLock inner(lock);
}

} // namespace
