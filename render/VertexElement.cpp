#include "render/VertexElement.h"

namespace {

std::uint32_t TypeSize(std::uint8_t type) {
    switch (type) {
        case 0:
        case 4:
        case 5:
        case 6:
        case 8:
        case 9:
        case 11:
        case 13:
        case 14:
        case 15:
            return 4;
        case 1:
        case 7:
        case 10:
        case 12:
        case 16:
            return 8;
        case 2:
            return 12;
        case 3:
            return 16;
        default:
            return 0;
    }
}

} // namespace

std::uint32_t GetVertexStride(const std::vector<VertexElement>& elements) {
    if (elements.size() < 2) {
        return 0;
    }
    const VertexElement& last = elements[elements.size() - 2];
    return last.offset + TypeSize(last.type);
}
