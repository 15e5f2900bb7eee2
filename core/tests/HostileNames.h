#pragma once
// Test support: file names that a mission or a command could give to leave the folder the name is
// meant for: climbing out with "..", rooted, on a drive, on a share, each in its '\' and '/' forms.
// The stems carry no extension; callers append what their format adds. An absolute path of the test's
// own folder belongs in each table too (it is known only at run time).

#include "core/EngineString.h"

#include <vector>

inline std::vector<WString> HostileNames() {
    return {
        u"..\\Outside",
        u"../Outside",
        u"Sub\\..\\..\\Outside",
        u"Sub/../../Outside",
        u"\\Outside",
        u"/Outside",
        u"\\..\\Outside",
        u"C:\\Outside",
        u"C:/Outside",
        u"C:Outside",
        u"\\\\server\\share\\Outside",
        u"//server/share/Outside",
        u"/tmp/Outside",
        u"\\tmp\\Outside",
    };
}
