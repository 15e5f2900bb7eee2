/*
 * Holds the parts of the vehicle lists that do not depend on the record type: the folder search,
 * the folder's name, the id hashed from that name and the collision box measured from a model.
 */
#include "vehicles/definitions/DefinitionList.h"

#include "core/NameId.h"
#include "core/files/FileProvider.h"
#include "render/Model.h"

#include <algorithm>

namespace {

constexpr float FAR_BOUND = 1e8f;

} // namespace

std::uint32_t VehicleNameId(const WString& name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

WString VehicleFolderName(const WString& folder) {
    const int slash = FindNthCharFromEnd(folder, u'\\', 1);
    return slash >= 0 ? folder.substr(static_cast<std::size_t>(slash) + 1) : folder;
}

Box VehicleNodeBox(const Model& model, const char16_t* prefix) {
    // The box starts inside out, so the first matching node replaces all six bounds.
    Vec3 low{FAR_BOUND, FAR_BOUND, FAR_BOUND};
    Vec3 high{-FAR_BOUND, -FAR_BOUND, -FAR_BOUND};
    bool found = false;
    for (std::uint32_t i = 0; i < model.nodes.count; ++i) {
        const ModelNode& node = model.nodes.data[i];
        if (!StartsWithNoCase(node.name, prefix)) {
            continue;
        }
        found = true;
        const Vec3& c = node.nodeBox.centre;
        const Vec3& h = node.nodeBox.halfExtents;
        low = {std::min(low.x, c.x - h.x), std::min(low.y, c.y - h.y), std::min(low.z, c.z - h.z)};
        high = {std::max(high.x, c.x + h.x), std::max(high.y, c.y + h.y), std::max(high.z, c.z + h.z)};
    }
    if (found) {
        const Vec3 centre = Vec3Scale(Vec3Add(low, high), 0.5f);
        // The centre is the midpoint, so its distance to the high corner is half the size on each
        // axis.
        return {centre, Vec3Sub(high, centre)};
    }
    const Vec3& h = model.halfExtents;
    // A model whose own box has a negative half extent on any axis gets the unit box, as does one
    // without nodes.
    if (model.nodes.count > 0 && h.x >= 0.0f && h.y >= 0.0f && h.z >= 0.0f) {
        return {model.centre, h};
    }
    return {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
}

void ListVehicleFolders(std::vector<WString>& folders, const char16_t* pattern) {
    FindFiles(folders, pattern, true, true);
}
