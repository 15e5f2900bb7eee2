/*
 * Judges paths by their text alone, without asking the file system, so links and missing folders
 * play no part. One walker splits a path at either separator and passes the parts to a visitor
 * that can stop it early; both ".." checks are such visitors.
 */
#include "core/files/PathRules.h"

#include <string_view>

namespace {

bool PathRulesIsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Calls `visit` with each component, empty ones included; stops when it returns false.
template <typename Visit>
void ForEachComponent(const WString& path, Visit visit) {
    const std::u16string_view view(path);
    std::size_t start = 0;
    // The <= lets the empty part after a final separator be visited: "a\" gives "a" and "".
    while (start <= view.size()) {
        std::size_t end = start;
        while (end < view.size() && !PathRulesIsSeparator(view[end])) {
            ++end;
        }
        if (!visit(view.substr(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

} // namespace

bool IsRootedPath(const WString& path) {
    return (!path.empty() && PathRulesIsSeparator(path.front())) || path.find(u':') != WString::npos;
}

bool HasParentComponent(const WString& path) {
    bool found = false;
    ForEachComponent(path, [&found](std::u16string_view part) {
        found = part == u"..";
        return !found;
    });
    return found;
}

bool ClimbsAboveStart(const WString& path) {
    int depth = 0;
    ForEachComponent(path, [&depth](std::u16string_view part) {
        if (part == u"..") {
            --depth;
        } else if (!part.empty() && part != u".") {
            ++depth;
        }
        // Stops at the first step below the start, so that a later name cannot make up for it:
        // "..\a" ends at -1, not 0.
        return depth >= 0;
    });
    return depth < 0;
}

bool LeavesItsFolder(const WString& name) {
    return IsRootedPath(name) || ClimbsAboveStart(name);
}
