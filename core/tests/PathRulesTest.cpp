// The path checks that keep names from outside inside their folders.

#include "core/files/PathRules.h"

#include <gtest/gtest.h>

namespace {

TEST(PathRulesTest, RootsDrivesAndParentComponents) {
    // A path climbs if its depth ever drops below the start. "Moves\..\x.xml" goes to 1 and back
    // to 0, so it has a parent component but does not climb; "a/../../b" goes 1, 0, -1 and does. A
    // "." leaves the depth alone, dots within a name do not count, and a colon anywhere makes a
    // path rooted.
    const struct {
        const char16_t* path;
        bool rooted;
        bool parent;
        bool climbs;
    } cases[] = {
        {u"", false, false, false},
        {u"Scripts\\Intro.kxScript", false, false, false},
        {u"\\etc\\x", true, false, false},
        {u"/etc/x", true, false, false},
        {u"C:x", true, false, false},
        {u"a\\b:c", true, false, false},
        {u"..", false, true, true},
        {u"..\\x.xml", false, true, true},
        {u"Moves\\..\\x.xml", false, true, false},
        {u"a/../../b", false, true, true},
        {u"a\\.\\..\\..", false, true, true},
        {u"Race..1\\x..y", false, false, false},
        {u"a\\\\..", false, true, false},
    };
    for (const auto& c : cases) {
        const WString path = c.path;
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(IsRootedPath(path), c.rooted);
        EXPECT_EQ(HasParentComponent(path), c.parent);
        EXPECT_EQ(ClimbsAboveStart(path), c.climbs);
    }
}

} // namespace
