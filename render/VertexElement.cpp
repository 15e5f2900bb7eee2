/*
 * Answers size questions about vertex layouts from a table of bytes per element type, which both
 * the fit check and the stride calculation use.
 */
#include "render/VertexElement.h"

std::uint32_t GetVertexTypeSize(std::uint8_t type) {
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

bool VertexElementsFit(const std::vector<VertexElement>& elements,
                       const std::vector<std::uint32_t>& strides) {
    constexpr std::uint8_t UNUSED_TYPE = 17;
    for (const VertexElement& e : elements) {
        // The stream number alone marks the end; entries after it are not checked.
        if (e.stream == VERTEX_ELEMENT_END.stream) {
            break;
        }
        // The stream is tested before it indexes strides. An 8-byte type at offset 24 just fits a
        // stride of 32.
        if (e.type > UNUSED_TYPE || e.stream >= strides.size() ||
            std::uint32_t{e.offset} + GetVertexTypeSize(e.type) > strides[e.stream]) {
            return false;
        }
    }
    return true;
}

std::uint32_t GetVertexStride(const std::vector<VertexElement>& elements) {
    if (elements.size() < 2) {
        return 0;
    }
    // Skips the end marker: 8 bytes at offset 24 give 32.
    const VertexElement& last = elements[elements.size() - 2];
    return last.offset + GetVertexTypeSize(last.type);
}
