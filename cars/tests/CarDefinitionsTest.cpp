// Car definitions: name ids, the global list and its lookups.

#include "cars/definitions/CarDefinition.h"
#include "core/NameId.h"

#include <gtest/gtest.h>

namespace {

TEST(CarNameIdTest, HashesTheUtf16UnitsAsLittleEndianBytes) {
    EXPECT_EQ(CarNameId(u""), 0u);
    const std::uint8_t bytes[] = {0x44, 0x00, 0xFC, 0x00, 0x00, 0x04}; // "D", u-umlaut, Cyrillic A
    EXPECT_EQ(CarNameId(u"D\u00FC\u0400"), HashBytes(0, bytes, sizeof bytes));
    EXPECT_NE(CarNameId(u"Demo"), CarNameId(u"DEMO")); // ids see the case
}

} // namespace
