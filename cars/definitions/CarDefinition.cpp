#include "cars/definitions/CarDefinition.h"

#include "core/NameId.h"

#include <vector>

std::uint32_t CarNameId(const WString& name) {
    if (name.empty()) {
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}
