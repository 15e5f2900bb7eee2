// The mesh in memory: creation, locks, adjacency by corner positions, in-place optimisation and the
// attribute table.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <unordered_map>

namespace d3dx {

namespace detail {

namespace {

// Keeps a triangle mesh in ordinary memory as byte arrays of vertices and indices plus one
// attribute for each face. Creation checks the declaration and fixes the stride, the position
// offset and the index width, on which the later methods rely. Adjacency first merges vertices by
// position and then matches faces over the edges between merged corners. Optimisation works out
// new face and vertex orders, fills new arrays from the old ones and only then replaces the
// members. Indices must be checked before they serve as subscripts, because callers can write to
// the buffers through the lock pointers.
UINT DeclTypeSize(BYTE type) {
    switch (type) {
        case d3d9::D3DDECLTYPE_FLOAT1:
        case d3d9::D3DDECLTYPE_D3DCOLOR:
        case d3d9::D3DDECLTYPE_UBYTE4:
        case d3d9::D3DDECLTYPE_SHORT2:
        case d3d9::D3DDECLTYPE_UBYTE4N:
        case d3d9::D3DDECLTYPE_SHORT2N:
        case d3d9::D3DDECLTYPE_USHORT2N:
        case d3d9::D3DDECLTYPE_UDEC3:
        case d3d9::D3DDECLTYPE_DEC3N:
        case d3d9::D3DDECLTYPE_FLOAT16_2:
            return 4;
        case d3d9::D3DDECLTYPE_FLOAT2:
        case d3d9::D3DDECLTYPE_SHORT4:
        case d3d9::D3DDECLTYPE_SHORT4N:
        case d3d9::D3DDECLTYPE_USHORT4N:
        case d3d9::D3DDECLTYPE_FLOAT16_4:
            return 8;
        case d3d9::D3DDECLTYPE_FLOAT3:
            return 12;
        case d3d9::D3DDECLTYPE_FLOAT4:
            return 16;
        default:
            return 0;
    }
}

bool IsEnd(const D3DVERTEXELEMENT9& e) {
    return e.Stream == 0xFF && e.Type == d3d9::D3DDECLTYPE_UNUSED;
}

// Representative of each vertex: the lowest-numbered vertex at the same point (within epsilon).
std::vector<DWORD> PointRepresentatives(const MemoryMesh& mesh, float epsilon) {
    std::vector<DWORD> rep(mesh.vertexCount);
    std::iota(rep.begin(), rep.end(), 0u);
    if (epsilon <= 0.0f) {
        std::unordered_map<std::string, DWORD> first;
        for (DWORD v = 0; v < mesh.vertexCount; ++v) {
            float p[3];
            std::memcpy(p, mesh.Position(v), sizeof(p));
            for (float& c : p) {
                c = c == 0.0f ? 0.0f : c; // -0 and 0 are one point
            }
            // emplace keeps an entry that is already there, and v rises, so the first and lowest
            // vertex at a point stays its representative.
            auto [it, added] = first.emplace(std::string(reinterpret_cast<const char*>(p), sizeof(p)), v);
            rep[v] = it->second;
        }
        return rep;
    }
    std::vector<DWORD> order(mesh.vertexCount);
    std::iota(order.begin(), order.end(), 0u);
    // Sorted by x, the candidates for a vertex follow it in one run, so the inner loop can stop at
    // the first x more than epsilon away instead of comparing all pairs.
    std::sort(order.begin(), order.end(),
              [&](DWORD a, DWORD b) { return mesh.Position(a)[0] < mesh.Position(b)[0]; });
    // Follows the links to the root and shortens the path on the way. A link points to a lower
    // number or to the vertex itself, so the walk ends at the lowest vertex of the group.
    auto find = [&](DWORD v) {
        while (rep[v] != v) {
            v = rep[v] = rep[rep[v]];
        }
        return v;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        const float* a = mesh.Position(order[i]);
        for (std::size_t j = i + 1; j < order.size() && mesh.Position(order[j])[0] - a[0] <= epsilon; ++j) {
            const float* b = mesh.Position(order[j]);
            if (std::abs(b[1] - a[1]) <= epsilon && std::abs(b[2] - a[2]) <= epsilon) {
                DWORD ra = find(order[i]);
                DWORD rb = find(order[j]);
                // The lower root wins, which keeps the representative the lowest number. Groups
                // grow through chains: with epsilon 0.1, points at x 0, 0.08 and 0.16 end up
                // together although the outer two are 0.16 apart.
                rep[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    }
    for (DWORD v = 0; v < mesh.vertexCount; ++v) {
        rep[v] = find(v);
    }
    return rep;
}

} // namespace

MemoryMesh* MemoryMesh::Create(DWORD faces, DWORD vertexCount, DWORD options,
                               const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                               HRESULT& outError) {
    outError = d3d9::D3DERR_INVALIDCALL;
    // With 16-bit indices the highest vertex number is 65535, hence the limit of 65536 vertices.
    // The cap on faces keeps face * 3 + edge, which the adjacency code computes in a DWORD, below
    // 201,326,592.
    if (declaration == nullptr || faces == 0 || vertexCount == 0 || faces > (1u << 26) ||
        vertexCount > (1u << 26) || ((options & D3DXMESH_32BIT) == 0 && vertexCount > 65536)) {
        return nullptr;
    }
    std::vector<D3DVERTEXELEMENT9> elements;
    UINT stride = 0;
    int position = -1;
    for (UINT i = 0; i < MAX_FVF_DECL_SIZE; ++i) {
        const D3DVERTEXELEMENT9& e = declaration[i];
        elements.push_back(e);
        if (IsEnd(e)) {
            break;
        }
        UINT size = DeclTypeSize(e.Type);
        if (e.Stream != 0 || size == 0) {
            return nullptr;
        }
        // The stride is the furthest end of the elements, whatever their order: a FLOAT3 at 0, a
        // FLOAT3 at 12 and a FLOAT2 at 24 give 32.
        stride = std::max<UINT>(stride, e.Offset + size);
        // Only a FLOAT3 position on a 4-byte boundary counts, since the adjacency code reads it as
        // three floats in place.
        if (e.Usage == d3d9::D3DDECLUSAGE_POSITION && e.UsageIndex == 0 &&
            e.Type == d3d9::D3DDECLTYPE_FLOAT3 && e.Offset % 4 == 0) {
            position = e.Offset;
        }
    }
    if (elements.empty() || !IsEnd(elements.back()) || position < 0) {
        return nullptr;
    }
    try {
        auto* mesh = new MemoryMesh();
        mesh->options = options;
        mesh->declaration = std::move(elements);
        mesh->stride = stride;
        mesh->positionOffset = static_cast<UINT>(position);
        mesh->vertexCount = vertexCount;
        mesh->vertices.assign(std::size_t(vertexCount) * stride, 0);
        // Three indices for each face, of 4 or 2 bytes. Index and SetIndex test the same option,
        // so it must not change once the buffer exists.
        mesh->indices.assign(std::size_t(faces) * 3 * ((options & D3DXMESH_32BIT) != 0 ? 4 : 2), 0);
        mesh->attributes.assign(faces, 0);
        mesh->device_ = device;
        if (device != nullptr) {
            device->AddRef();
        }
        outError = d3d9::D3D_OK;
        return mesh;
    } catch (const std::bad_alloc&) {
        outError = d3d9::E_OUTOFMEMORY;
        return nullptr;
    }
}

MemoryMesh::~MemoryMesh() {
    if (device_ != nullptr) {
        device_->Release();
    }
}

// The stored declaration still ends with its marker, so Create can parse it again.
MemoryMesh* MemoryMesh::CreateLike(DWORD faces, DWORD count, HRESULT& outError) const {
    return Create(faces, count, options, declaration.data(), device_, outError);
}

HRESULT MemoryMesh::GetDeclaration(D3DVERTEXELEMENT9* out) {
    if (out == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    std::copy(declaration.begin(), declaration.end(), out);
    return d3d9::D3D_OK;
}

HRESULT MemoryMesh::GetDevice(IDirect3DDevice9** out) {
    if (out == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *out = device_;
    if (device_ == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    device_->AddRef();
    return d3d9::D3D_OK;
}

// Hands out the storage itself, not a copy. OptimizeInplace replaces the vertex and attribute
// arrays, so pointers to them taken before that call must not be used after it.
HRESULT MemoryMesh::LockVertexBuffer(DWORD, void** data) {
    if (data == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *data = vertices.data();
    return d3d9::D3D_OK;
}

HRESULT MemoryMesh::LockIndexBuffer(DWORD, void** data) {
    if (data == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *data = indices.data();
    return d3d9::D3D_OK;
}

HRESULT MemoryMesh::LockAttributeBuffer(DWORD, DWORD** data) {
    if (data == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *data = attributes.data();
    return d3d9::D3D_OK;
}

HRESULT MemoryMesh::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) {
    if (size == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    if (table == nullptr) {
        *size = static_cast<DWORD>(attributeTable.size());
        return d3d9::D3D_OK;
    }
    // Copies no more than the caller has room for and reports how many were written: with 5 ranges
    // and a size of 3, three are copied and the size stays 3.
    DWORD n = std::min<DWORD>(*size, static_cast<DWORD>(attributeTable.size()));
    std::copy_n(attributeTable.begin(), n, table);
    *size = n;
    return d3d9::D3D_OK;
}

DWORD MemoryMesh::Index(std::size_t i) const {
    if ((options & D3DXMESH_32BIT) != 0) {
        DWORD v;
        std::memcpy(&v, &indices[i * 4], 4);
        return v;
    }
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    return DWORD(indices[i * 2]) | (DWORD(indices[i * 2 + 1]) << 8);
}

void MemoryMesh::SetIndex(std::size_t i, DWORD value) {
    if ((options & D3DXMESH_32BIT) != 0) {
        std::memcpy(&indices[i * 4], &value, 4);
    } else {
        // Bits above the lower 16 are dropped, so the vertex count has to stay within 65536 here.
        indices[i * 2] = static_cast<std::uint8_t>(value);
        indices[i * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

// Has to hold before ComputeAdjacency or OptimizeInplace use the indices as subscripts, since the
// loops there do not check them again.
bool MemoryMesh::IndicesValid() const {
    for (std::size_t i = 0, n = attributes.size() * 3; i < n; ++i) {
        if (Index(i) >= vertexCount) {
            return false;
        }
    }
    return true;
}

// Makes one range for each run of equal attributes, so an id appears more than once if its faces
// are not together: attributes 0, 0, 1, 0 give three ranges.
void MemoryMesh::BuildAttributeTable() {
    attributeTable.clear();
    DWORD lowest = 0;
    DWORD highest = 0;
    for (DWORD f = 0; f < attributes.size(); ++f) {
        if (attributeTable.empty() || attributeTable.back().AttribId != attributes[f]) {
            attributeTable.push_back({attributes[f], f, 0, 0, 0});
            lowest = Index(std::size_t(f) * 3);
            highest = lowest;
        }
        D3DXATTRIBUTERANGE& range = attributeTable.back();
        ++range.FaceCount;
        for (int c = 0; c < 3; ++c) {
            DWORD v = Index(std::size_t(f) * 3 + c);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        range.VertexStart = lowest;
        // The span runs from the lowest to the highest vertex used, gaps included: indices 4, 7, 5
        // give start 4 and count 4.
        range.VertexCount = highest - lowest + 1;
    }
}

// Edges are matched by the representatives of their corners, so faces meet even where each has its
// own vertices at the same point. The result has three entries for each face, with NO_FACE at a
// border.
void MemoryMesh::ComputeAdjacency(float epsilon, std::vector<DWORD>& out) const {
    std::vector<DWORD> rep = PointRepresentatives(*this, epsilon);
    auto faces = static_cast<DWORD>(attributes.size());
    out.assign(std::size_t(faces) * 3, NO_FACE);
    std::map<std::pair<DWORD, DWORD>, std::vector<DWORD>> edges; // corner pair -> face * 3 + edge
    for (DWORD f = 0; f < faces; ++f) {
        for (DWORD e = 0; e < 3; ++e) {
            DWORD a = rep[Index(std::size_t(f) * 3 + e)];
            DWORD b = rep[Index(std::size_t(f) * 3 + (e + 1) % 3)];
            if (a != b) {
                // The smaller corner goes first, so both directions of an edge share one key. The
                // value packs face and edge: 7 is edge 1 of face 2.
                edges[{std::min(a, b), std::max(a, b)}].push_back(f * 3 + e);
            }
        }
    }
    for (const auto& [key, sides] : edges) {
        for (DWORD side : sides) {
            for (DWORD other : sides) {
                // Takes the lowest-numbered other face, as the lists were filled in face order. If
                // faces 2, 5 and 9 share an edge, 2 gets 5 while 5 and 9 get 2.
                if (other / 3 != side / 3) {
                    out[side] = other / 3;
                    break;
                }
            }
        }
    }
}

HRESULT MemoryMesh::GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) {
    // Written as a negation so that a NaN epsilon is refused too.
    if (adjacency == nullptr || !(epsilon >= 0.0f)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    if (!IndicesValid()) {
        return D3DXERR_INVALIDMESH;
    }
    try {
        std::vector<DWORD> adj;
        ComputeAdjacency(epsilon, adj);
        std::copy(adj.begin(), adj.end(), adjacency);
        return d3d9::D3D_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

HRESULT MemoryMesh::OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                    DWORD* faceRemap, LPD3DXBUFFER* vertexRemap) {
    if (vertexRemap != nullptr) {
        *vertexRemap = nullptr;
    }
    if (!IndicesValid()) {
        return D3DXERR_INVALIDMESH;
    }
    try {
        DWORD faces = GetNumFaces();
        bool sort =
            (flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) != 0;
        bool keepVertices = (flags & D3DXMESHOPT_IGNOREVERTS) != 0;
        std::vector<DWORD> newToOldFace(faces);
        std::iota(newToOldFace.begin(), newToOldFace.end(), 0u);
        if (sort) {
            // Stable, so faces of one attribute keep their order. Attributes 1, 0, 1, 0 give
            // newToOldFace 1, 3, 0, 2 and then oldToNewFace 2, 0, 3, 1.
            std::stable_sort(newToOldFace.begin(), newToOldFace.end(),
                             [&](DWORD a, DWORD b) { return attributes[a] < attributes[b]; });
        }
        std::vector<DWORD> oldToNewFace(faces);
        for (DWORD f = 0; f < faces; ++f) {
            oldToNewFace[newToOldFace[f]] = f;
        }

        // Vertices: all in their order; with COMPACT only those the faces use; with a sort in the order the
        // sorted faces first use them.
        std::vector<DWORD> newToOldVertex;
        std::vector<DWORD> oldToNewVertex(vertexCount, NO_FACE);
        // IGNOREVERTS wins over both COMPACT and a sort.
        if (keepVertices || (!sort && (flags & D3DXMESHOPT_COMPACT) == 0)) {
            newToOldVertex.resize(vertexCount);
            std::iota(newToOldVertex.begin(), newToOldVertex.end(), 0u);
        } else if (sort) {
            for (DWORD f : newToOldFace) {
                for (int c = 0; c < 3; ++c) {
                    DWORD v = Index(std::size_t(f) * 3 + c);
                    if (oldToNewVertex[v] == NO_FACE) {
                        oldToNewVertex[v] = static_cast<DWORD>(newToOldVertex.size());
                        newToOldVertex.push_back(v);
                    }
                }
            }
            // Without COMPACT no vertex may be lost, so the unused ones follow at the end.
            if ((flags & D3DXMESHOPT_COMPACT) == 0) {
                for (DWORD v = 0; v < vertexCount; ++v) {
                    if (oldToNewVertex[v] == NO_FACE) {
                        newToOldVertex.push_back(v);
                    }
                }
            }
        } else {
            std::vector<bool> used(vertexCount, false);
            for (std::size_t i = 0; i < std::size_t(faces) * 3; ++i) {
                used[Index(i)] = true;
            }
            for (DWORD v = 0; v < vertexCount; ++v) {
                if (used[v]) {
                    newToOldVertex.push_back(v);
                }
            }
        }
        // The branches fill this table to different degrees, so it is rebuilt as the inverse of
        // newToOldVertex. A dropped vertex stays NO_FACE, which no index picks up because no face
        // uses it.
        std::fill(oldToNewVertex.begin(), oldToNewVertex.end(), NO_FACE);
        for (DWORD v = 0; v < newToOldVertex.size(); ++v) {
            oldToNewVertex[newToOldVertex[v]] = v;
        }

        std::vector<std::uint8_t> newVertices(newToOldVertex.size() * stride);
        for (std::size_t v = 0; v < newToOldVertex.size(); ++v) {
            std::memcpy(&newVertices[v * stride], &vertices[std::size_t(newToOldVertex[v]) * stride], stride);
        }
        std::vector<DWORD> newIndices(std::size_t(faces) * 3);
        std::vector<DWORD> newAttributes(faces);
        for (DWORD f = 0; f < faces; ++f) {
            DWORD old = newToOldFace[f];
            newAttributes[f] = attributes[old];
            for (int c = 0; c < 3; ++c) {
                // Goes to a separate array because the old indices are still being read; writing
                // in place would overwrite faces yet to be moved.
                newIndices[std::size_t(f) * 3 + c] = oldToNewVertex[Index(std::size_t(old) * 3 + c)];
            }
        }
        std::vector<DWORD> adjacency;
        if (adjacencyOut != nullptr && adjacencyIn != nullptr) {
            adjacency.resize(std::size_t(faces) * 3);
            for (DWORD f = 0; f < faces; ++f) {
                for (int e = 0; e < 3; ++e) {
                    DWORD neighbour = adjacencyIn[std::size_t(newToOldFace[f]) * 3 + e];
                    // Both the row and the neighbour's number move to the new face order, and a
                    // value that is no face becomes NO_FACE. The local copy also lets both
                    // adjacency pointers be the same array.
                    adjacency[std::size_t(f) * 3 + e] = neighbour < faces ? oldToNewFace[neighbour] : NO_FACE;
                }
            }
        }
        LPD3DXBUFFER remap = nullptr;
        if (vertexRemap != nullptr) {
            remap = CreateBufferFrom(newToOldVertex.data(), newToOldVertex.size() * sizeof(DWORD));
            if (remap == nullptr) {
                return d3d9::E_OUTOFMEMORY;
            }
        }

        // The members change from here on. A failed allocation above returns with the mesh as it
        // was.
        vertices = std::move(newVertices);
        vertexCount = static_cast<DWORD>(newToOldVertex.size());
        attributes = std::move(newAttributes);
        for (std::size_t i = 0; i < newIndices.size(); ++i) {
            SetIndex(i, newIndices[i]);
        }
        if (sort) {
            BuildAttributeTable();
        }
        if (adjacencyOut != nullptr) {
            // Has to wait until the new arrays are in place, since ComputeAdjacency reads the
            // members; its result is then already in the new face order.
            if (adjacencyIn == nullptr) {
                ComputeAdjacency(0.0f, adjacency);
            }
            std::copy(adjacency.begin(), adjacency.end(), adjacencyOut);
        }
        if (faceRemap != nullptr) {
            std::copy(newToOldFace.begin(), newToOldFace.end(), faceRemap);
        }
        if (vertexRemap != nullptr) {
            *vertexRemap = remap;
        }
        return d3d9::D3D_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace detail

HRESULT D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       IDirect3DDevice9* device, LPD3DXMESH* mesh) {
    // Create itself accepts a null device, but a mesh made through this function must have one.
    if (mesh == nullptr || device == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    HRESULT hr = d3d9::D3D_OK;
    *mesh = detail::MemoryMesh::Create(numFaces, numVertices, options, declaration, device, hr);
    return hr;
}

} // namespace d3dx
