#pragma once
// One vertex component in the layout of Direct3D 9's D3DVERTEXELEMENT9, and the vertex size of an
// element list. Lists end with VERTEX_ELEMENT_END.

#include <cstdint>
#include <vector>

struct VertexElement {
    std::uint16_t stream = 0;
    std::uint16_t offset = 0;
    std::uint8_t type = 0; // D3DDECLTYPE: 0 FLOAT1, 1 FLOAT2, 2 FLOAT3, 3 FLOAT4, 4 D3DCOLOR ... 17 UNUSED
    std::uint8_t method = 0;
    std::uint8_t usage = 0;
    std::uint8_t usageIndex = 0;

    bool operator==(const VertexElement& other) const = default;
};
static_assert(sizeof(VertexElement) == 8);

inline constexpr VertexElement VERTEX_ELEMENT_END = {0xFF, 0, 17, 0, 0, 0};

// Bytes of an element type (D3DDECLTYPE); 0 for UNUSED and for numbers past it.
std::uint32_t GetVertexTypeSize(std::uint8_t type);

// Whether every element before the end marker names a known type in one of the streams, inside that
// stream's stride.
bool VertexElementsFit(const std::vector<VertexElement>& elements, const std::vector<std::uint32_t>& strides);

// Bytes per vertex: the offset of the element before the end marker plus the size of its type (0 for a
// type without one); 0 for a list of fewer than two entries. The list is expected in ascending offsets.
std::uint32_t GetVertexStride(const std::vector<VertexElement>& elements);
