// Car definitions: name ids, the global list and its lookups.

#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarFileFixtures.h"
#include "core/Engine.h"
#include "core/NameId.h"
#include "core/tests/FolderFixture.h"
#include "platform/win32/Random.h"

#include <gtest/gtest.h>

namespace {

// The expected bytes spell each 16-bit unit low byte first, so U+0400 becomes 00 04. All six bytes
// count, including the zero ones, and the hash starts from 0, which is also what an empty name
// gives.
TEST(CarNameIdTest, HashesTheUtf16UnitsAsLittleEndianBytes) {
    EXPECT_EQ(CarNameId(u""), 0u);
    const std::uint8_t bytes[] = {0x44, 0x00, 0xFC, 0x00, 0x00, 0x04}; // "D", u-umlaut, Cyrillic A
    EXPECT_EQ(CarNameId(u"D\u00FC\u0400"), HashBytes(0, bytes, sizeof bytes));
    EXPECT_NE(CarNameId(u"Demo"), CarNameId(u"DEMO")); // ids see the case
}

class CarListTest : public FolderFixture {
protected:
    void TearDown() override {
        // The list is global and outlives a test, so without this release the cars of one test
        // would still be there for the next, and the case that expects a count of 0 would depend
        // on the test order.
        ReleaseCarDefinitions();
        FolderFixture::TearDown();
    }
    // Three cars: two good files and one of 9 bytes.
    void WriteCars() {
        folder.Write("Vehicles/Alpha.KXC", carfile::CarFileBytes(13));
        folder.Write("Vehicles/Broken.KXC", carfile::CarFileBytes(13).substr(0, 9));
        // The literal is split because a hex escape takes every hex digit after it, and the b and
        // e of "ber" are hex digits.
        folder.Write("Vehicles/\xC3\x9C"
                     "ber.KXC",
                     carfile::CarFileBytes(13)); // "Über"
    }
};

TEST_F(CarListTest, WithoutAnyCarEveryLookupGivesMinusOne) {
    EXPECT_EQ(FindCarIndexByName(u"Random", false), -1);
    // Even with the random fallback asked for, an empty list has no index to pick.
    EXPECT_EQ(FindCarIndexByName(u"Random", true), -1);
    EXPECT_EQ(FindCarIndexById(0, true), -1);
    EXPECT_EQ(CarDefinitions().count, 0u);
}

TEST_F(CarListTest, TheListIsFilledOnceAndEveryCarIsFoundByName) {
    WriteCars();
    LoadCarDefinitions();
    const DynArray<CarDefinition*>& list = CarDefinitions();
    ASSERT_EQ(list.count, 3u);
    // The count alone would not show a refill that replaced the cars, so the pointer is compared
    // as well.
    CarDefinition* first = list.data[0];
    LoadCarDefinitions(); // a second fill adds nothing
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.data[0], first);
    EXPECT_TRUE(Engine.commands.count(u"CARREFRESH") == 1);

    for (const WString name : {u"Alpha", u"Broken", u"\u00DCber"}) {
        const std::int32_t index = FindCarIndexByName(name, false);
        // Stops the test before a -1 is used as an index into the list.
        ASSERT_GE(index, 0);
        EXPECT_EQ(list.data[index]->Name, name);
        EXPECT_EQ(list.data[index]->Id, CarNameId(name));
        EXPECT_EQ(FindCarIndexById(CarNameId(name), true), index);
    }
    // The unreadable file's car is there with its default looks.
    const CarDefinition& broken = *list.data[FindCarIndexByName(u"Broken", false)];
    EXPECT_EQ(broken.Skins.size(), 1u);
    EXPECT_EQ(broken.CameraModes.size(), 1u);
    EXPECT_EQ(broken.DisplayNameTextId, 0);
}

TEST_F(CarListTest, UnknownAndEmptyNamesGiveMinusOneOrARandomCar) {
    WriteCars();
    // "alpha" differs from a real car only in its case, so the match has to be exact. No load is
    // called here: the lookup itself must fill the list.
    for (const WString name : {u"Random", u"", u"alpha"}) {
        EXPECT_EQ(FindCarIndexByName(name, false), -1);
        // Seeding twice with 1 lets the test draw the number first and the lookup draw the same
        // one again. This holds as long as the lookup takes a single rand() modulo the three cars.
        win32::srand(1);
        const int pick = win32::rand() % 3;
        win32::srand(1);
        EXPECT_EQ(FindCarIndexByName(name, true), pick);
    }
}

} // namespace
