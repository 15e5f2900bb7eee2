/*
 * Pins the name hash to known values, so that ids already stored elsewhere stay valid.
 * HashNameWithSeed runs a table-driven CRC over the bytes and mixes in the length; HashName gives
 * the first result, counting seeds up from 0, that is positive as a signed number. The tests
 * compare HashName with fixed ids and with a plain search over the seeds, then check the registry
 * that maps ids to wide names. NameRegistry() is shared by the whole process, so the test that
 * writes to it uses names of its own.
 */
#include "core/NameId.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>

namespace {

TEST(NameIdTest, CrcTable) {
    EXPECT_EQ(NAME_CRC_TABLE[0], 0u);
    EXPECT_EQ(NAME_CRC_TABLE[1], 0x04C11DB7u);
    EXPECT_EQ(NAME_CRC_TABLE[2], 0x09823B6Eu);
    // The table must be usable in constant expressions: if it were filled at run time, this line
    // would fail the build.
    static_assert(NAME_CRC_TABLE[1] == 0x04C11DB7u);
}

TEST(NameIdTest, HashName) {
    struct Case {
        const char* name;
        NameId expected;
    };
    // Ids that menus, saved data and class tables hold: they never change.
    const Case cases[] = {
        {"abc", 0x2C17398Fu}, // seed 0
        {"", 1u},             // seed 0 gives 0, seed 1 gives 1
        {"a", 0x2864DB21u},   // seed 8388608
        {"A", 0x30476DC1u},
        {"z", 0x4F3ECB30u},
        {"0", 0x54326D91u},
        {" ", 0x1823B6E1u},
        {"_", 0x40D816BBu},
        {"x", 0x46BCF05Eu},
        {"y", 0x427DEDE9u},
        {"\xFF", 0x31F740B5u},
        {"kx", 0x5FFAB6B6u},
        {"ab", 0x16DB664Du},
        {"Zz", 0x3493E131u},
        {"..", 0x6B90DC3Au},
        {"\x80\x01", 0x064DC52Du},
        {"\xE9t\xE9", 0x7D850CBAu},
        {"Pos", 0x5A34B5CFu},
        {"File", 0x4636187Fu},
        {"Size", 0x7C1E713Bu},
        {"Text", 0x193AB75Cu},
        {"MENU", 0x21590786u},
        {"Image", 0x1F13AE5Bu},
        {"kxCar", 0x56C466C2u},
        {"kxPanel", 0x637C6B2Fu},
        {"Clicked", 0x167BA9E3u},
        {"kxDialog", 0x6CF95708u},
        {"kxSlider", 0x74D8CA2Du},
        {"kxOffset", 0x43E53210u},
        {"kxRender", 0x7B9659B5u},
        {"kxListBox", 0x736F0BEDu},
        {"kxTextKey", 0x311C15E3u},
        {"kxTrigger", 0x5B80ED95u},
        {"kxMenuText", 0x0B43247Bu},
        {"kxMultiList", 0x4896A03Eu},
        {"kxScrollBar", 0x52020B3Cu},
        {"kxTextButton", 0x36BBF824u},
        {"GenLighting0", 0x29384BB9u},
        {"kxImageButton", 0x011AB074u},
        {"kxPopLinkFunc", 0x2500C12Au},
        {"kxPushLinkFunc", 0x7390FD3Cu},
        {"kxGameMenuInput", 0x73725312u},
        {"Menu\\Main.kxMenu", 0x467CF1BEu},
        {"kxGameMenuRender", 0x56BAA001u},
        {"kxMenuBeginRender", 0x38DCFD82u},
        {"a somewhat longer function name with spaces 0123456789", 0x658B1D5Cu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashName(c.name), c.expected) << c.name;
    }
    // With seed 0 the result for "a" has its top bit set, so it is negative as a signed number.
    // Seed 8388608 (2^23) clears just that bit, turning 0xA864DB21 into 0x2864DB21, the id in the
    // table above. "abc" is positive at seed 0 already.
    EXPECT_EQ(HashNameWithSeed(0, "a", 1), 0xA864DB21u);
    EXPECT_EQ(HashNameWithSeed(8388608, "a", 1), 0x2864DB21u);
    EXPECT_EQ(HashNameWithSeed(0, "abc", 3), 0x2C17398Fu);
}

// The defining search: the first seed from 0 up whose result is positive. Cheap from three bytes on.
NameId HashNameBySeedSearch(const std::string& name) {
    const auto length = static_cast<std::int32_t>(name.size());
    // The loop has no bound and ends only at a positive result. For an empty name seed 0 gives 0,
    // which is refused, and seed 1 gives 1.
    for (std::uint32_t seed = 0;; ++seed) {
        const std::uint32_t r = HashNameWithSeed(seed, name.data(), length);
        // The signed view refuses zero and every value with the top bit set, so ids lie between 1
        // and 0x7FFFFFFF.
        if (static_cast<std::int32_t>(r) >= 1) {
            return r;
        }
    }
}

TEST(NameIdTest, HashNameOfEveryOneAndTwoByteName) {
    // Folds of the ids over all names of one and of two bytes, taken from the seed search (one-byte
    // names need seeds up to 2^23, two-byte ones up to 2^15).
    std::uint32_t one = 0;
    for (std::uint32_t a = 0; a < 256; ++a) {
        const char name[2] = {static_cast<char>(a), 0};
        // Multiplying before the XOR makes the fold depend on the order of the ids as well as on
        // their values. Byte 0 cannot go through HashName, which would see an empty name, so the
        // search takes it with an explicit length of 1.
        one = one * 31u ^ (a != 0 ? HashName(name) : HashNameBySeedSearch(std::string(1, '\0')));
    }
    EXPECT_EQ(one, 0xE6D23E80u);
    std::uint32_t two = 0;
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const char name[3] = {static_cast<char>(a), static_cast<char>(b), 0};
            // A NUL byte ends a name: those few come from the search itself.
            const bool whole = a != 0 && b != 0;
            two = two * 31u ^ (whole ? HashName(name) : HashNameBySeedSearch(std::string(name, 2)));
        }
    }
    EXPECT_EQ(two, 0x70DD3000u);
}

TEST(NameIdTest, HashNameMatchesTheSeedSearch) {
    std::mt19937 random(73);
    for (int n = 0; n < 4000; ++n) {
        // Lengths run from 3 to 64 and bytes from 1 to 255. With no NUL inside, c_str() and size()
        // describe the same name to both functions.
        std::string name(3 + random() % 62, ' ');
        for (char& c : name) {
            c = static_cast<char>(1 + random() % 255);
        }
        ASSERT_EQ(HashName(name.c_str()), HashNameBySeedSearch(name)) << name;
    }
}

TEST(NameIdTest, LengthZeroOrNegativeReadsNothing) {
    EXPECT_EQ(HashNameWithSeed(0x12345678u, "abc", 0), 0x12345678u);
    // The length is XORed into the result even when it is negative and no byte is read: -1 turns
    // 0x12345678 into 0xEDCBA987, and -2 turns 5 into 0xFFFFFFFB.
    EXPECT_EQ(HashNameWithSeed(0x12345678u, nullptr, -1), 0x12345678u ^ 0xFFFFFFFFu);
    EXPECT_EQ(HashNameWithSeed(5, nullptr, -2), 5u ^ static_cast<std::uint32_t>(-2));
}

TEST(NameIdTest, HashBytesMatchesHashNameWithSeed) {
    // The leading NUL must be hashed like any other byte, and the values from 0x80 up must not
    // depend on whether char is signed.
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
    // A second name under a known id is dropped without replacing the first.
    RegisterName(registry, id, u"other");
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.at(id), u"kxTrigger");
}

TEST(NameIdTest, RegisterOnceRegistersOnlyWhileTheFlagIsClear) {
    const RegistryName skipped("kxNameIdTestSkipped");
    bool flag = true;
    // A set flag means the name was registered before, so nothing happens. The zero count also
    // shows that building a RegistryName does not register it.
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
    // The set drops duplicates, so a smaller size means that two of these names share an id.
    EXPECT_EQ(ids.size(), std::size(cases));
}

TEST(NameIdTest, RegistryLockIsReentrant) {
    CriticalSection& lock = RegistryLock();
    EXPECT_TRUE(lock.IsInitialized());
    CriticalSectionLock outer(lock);
    // The same thread enters twice. A lock that is not recursive would hang here instead of
    // failing an expectation.
    CriticalSectionLock inner(lock);
}

} // namespace
