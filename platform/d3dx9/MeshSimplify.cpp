// D3DXCleanMesh and D3DXSimplifyMesh (edge collapses by meshoptimizer, per attribute).

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Mesh.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <meshoptimizer.h>
#include <new>
#include <numeric>

namespace d3dx {

namespace {

using detail::MemoryMesh;
using detail::NO_FACE;

// The mesh with these vertices (each a copy of a vertex of `from`), indices and attributes.
HRESULT MakeMesh(const MemoryMesh& from, const std::vector<DWORD>& sources, const std::vector<DWORD>& indices,
                 const std::vector<DWORD>& attributes, bool attributeTable, MemoryMesh*& out) {
    HRESULT hr = d3d9::D3D_OK;
    // Tested ahead of Create, which would report the same case as an invalid call. With 16-bit
    // indices a mesh of 65536 vertices has no room for even one split vertex.
    if ((from.options & D3DXMESH_32BIT) == 0 && sources.size() > 65536) {
        return D3DXERR_INVALIDMESH;
    }
    MemoryMesh* mesh =
        from.CreateLike(static_cast<DWORD>(attributes.size()), static_cast<DWORD>(sources.size()), hr);
    if (mesh == nullptr) {
        return hr;
    }
    for (std::size_t v = 0; v < sources.size(); ++v) {
        std::memcpy(&mesh->vertices[v * from.stride], &from.vertices[std::size_t(sources[v]) * from.stride],
                    from.stride);
    }
    // The index buffer was sized from attributes, so indices must hold exactly three entries for
    // each of them.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        mesh->SetIndex(i, indices[i]);
    }
    mesh->attributes = attributes;
    if (attributeTable) {
        mesh->BuildAttributeTable();
    }
    out = mesh;
    return d3d9::D3D_OK;
}

MemoryMesh* AsMemoryMesh(ID3DXMesh* mesh) {
    return dynamic_cast<MemoryMesh*>(mesh);
}

// Faces grouped by attribute, in the order of the attribute ids: the indices of each group.
std::map<DWORD, std::vector<unsigned int>> GroupByAttribute(const MemoryMesh& mesh) {
    std::map<DWORD, std::vector<unsigned int>> groups;
    for (DWORD f = 0; f < mesh.attributes.size(); ++f) {
        std::vector<unsigned int>& group = groups[mesh.attributes[f]];
        for (int c = 0; c < 3; ++c) {
            group.push_back(mesh.Index(std::size_t(f) * 3 + c));
        }
    }
    return groups;
}

// One trial result. The groups follow the ascending attribute ids of GroupByAttribute and carry no
// id of their own; vertices counts a vertex once even when groups share it.
struct Simplified {
    std::vector<std::vector<unsigned int>> groups;
    std::size_t vertices = 0;
    std::size_t faces = 0;
};

} // namespace

// Splits vertices but never removes or reorders faces, so the attributes of the input fit the
// result as they are. The work is done on a copy of the indices and on sources, which names the
// input vertex behind each output vertex; the input mesh stays unchanged.
HRESULT D3DXCleanMesh(D3DXCLEANTYPE cleanType, LPD3DXMESH meshIn, const DWORD* adjacencyIn,
                      LPD3DXMESH* meshOut, DWORD* adjacencyOut, LPD3DXBUFFER* errorsAndWarnings) {
    if (errorsAndWarnings != nullptr) {
        *errorsAndWarnings = nullptr;
    }
    if (meshOut == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *meshOut = nullptr;
    MemoryMesh* in = AsMemoryMesh(meshIn);
    if (in == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    if (!in->IndicesValid()) {
        return D3DXERR_INVALIDMESH;
    }
    try {
        DWORD faces = in->GetNumFaces();
        std::vector<DWORD> indices(std::size_t(faces) * 3);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            indices[i] = in->Index(i);
        }
        std::vector<DWORD> sources(in->vertexCount);
        std::iota(sources.begin(), sources.end(), 0u);
        // Adds a vertex and returns its number. Storing sources[v] instead of v ties even a copy
        // of a copy to an input vertex: with 100 vertices, duplicate(4) returns 100, and
        // duplicate(100) then returns 101, also made from vertex 4.
        auto duplicate = [&](DWORD v) {
            sources.push_back(sources[v]);
            return static_cast<DWORD>(sources.size() - 1);
        };
        std::vector<DWORD> adjacency;
        if (adjacencyIn != nullptr) {
            adjacency.assign(adjacencyIn, adjacencyIn + std::size_t(faces) * 3);
        } else {
            in->ComputeAdjacency(0.0f, adjacency);
        }

        if ((cleanType & D3DXCLEAN_BACKFACING) != 0) {
            // A face over the same three vertices as an earlier one, wound the other way round.
            std::map<std::array<DWORD, 3>, DWORD> seen;
            for (DWORD f = 0; f < faces; ++f) {
                std::array<DWORD, 3> key{indices[f * 3], indices[f * 3 + 1], indices[f * 3 + 2]};
                std::sort(key.begin(), key.end());
                // The sorted key is the same for either winding. The first face with it stays in
                // the map as the reference and keeps its vertices.
                auto [it, added] = seen.emplace(key, f);
                if (added) {
                    continue;
                }
                const DWORD* a = &indices[std::size_t(it->second) * 3];
                const DWORD* b = &indices[std::size_t(f) * 3];
                bool sameWinding = false;
                // The winding is the same if one of the three rotations matches: for 1, 2, 3 the
                // face 2, 3, 1 does, while 3, 2, 1 matches none.
                for (int r = 0; r < 3; ++r) {
                    sameWinding =
                        sameWinding || (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]);
                }
                if (!sameWinding) {
                    for (int c = 0; c < 3; ++c) {
                        indices[std::size_t(f) * 3 + c] = duplicate(indices[std::size_t(f) * 3 + c]);
                    }
                }
            }
        }
        if ((cleanType & D3DXCLEAN_BOWTIES) != 0) {
            // Faces around a vertex that do not reach each other across edges at that vertex.
            std::vector<std::vector<DWORD>> incident(sources.size());
            for (DWORD f = 0; f < faces; ++f) {
                for (int c = 0; c < 3; ++c) {
                    std::vector<DWORD>& list = incident[indices[std::size_t(f) * 3 + c]];
                    // A face can name a vertex at two corners. Faces come in order, so looking at
                    // the last entry is enough to list it once.
                    if (list.empty() || list.back() != f) {
                        list.push_back(f);
                    }
                }
            }
            // incident does not grow with the vertices added in this loop; a copy serves one fan
            // only and needs no visit.
            for (DWORD v = 0; v < incident.size(); ++v) {
                const std::vector<DWORD>& around = incident[v];
                if (around.size() < 2) {
                    continue;
                }
                std::map<DWORD, DWORD> parent;
                for (DWORD f : around) {
                    parent[f] = f;
                }
                auto find = [&](DWORD f) {
                    while (parent[f] != f) {
                        f = parent[f] = parent[parent[f]];
                    }
                    return f;
                };
                for (DWORD f : around) {
                    for (int e = 0; e < 3; ++e) {
                        DWORD a = indices[std::size_t(f) * 3 + e];
                        DWORD b = indices[std::size_t(f) * 3 + (e + 1) % 3];
                        DWORD g = adjacency[std::size_t(f) * 3 + e];
                        // A neighbour counts only if it uses this very vertex. The adjacency may
                        // name a face that meets this one just by position, or one that got its
                        // own vertices in the step above.
                        if ((a == v || b == v) && g < faces && parent.count(g) != 0) {
                            DWORD rf = find(f);
                            DWORD rg = find(g);
                            parent[std::max(rf, rg)] = std::min(rf, rg);
                        }
                    }
                }
                std::map<DWORD, DWORD> copies; // fan root -> its vertex
                // The fan of the lowest face keeps v, and each further fan gets one copy. If faces
                // 0 and 1 join at an edge, and so do 6 and 7, in a mesh of 9 vertices, then 6 and
                // 7 move to vertex 9.
                DWORD firstRoot = find(around.front());
                for (DWORD f : around) {
                    DWORD root = find(f);
                    if (root == firstRoot) {
                        continue;
                    }
                    auto [it, added] = copies.emplace(root, 0);
                    if (added) {
                        it->second = duplicate(v);
                    }
                    for (int c = 0; c < 3; ++c) {
                        if (indices[std::size_t(f) * 3 + c] == v) {
                            indices[std::size_t(f) * 3 + c] = it->second;
                        }
                    }
                }
            }
        }
        MemoryMesh* out = nullptr;
        HRESULT hr = MakeMesh(*in, sources, indices, in->attributes, !in->attributeTable.empty(), out);
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        if (adjacencyOut != nullptr) {
            std::vector<DWORD> adj;
            // Positions decide here, so the copies made above still count as the same point and
            // splitting opens no border.
            out->ComputeAdjacency(0.0f, adj);
            std::copy(adj.begin(), adj.end(), adjacencyOut);
        }
        *meshOut = out;
        return d3d9::D3D_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

// Reduces each attribute group on its own and searches for the share of faces at which the whole
// mesh has at most minValue vertices or faces. If even the strongest reduction stays above that,
// its result is used as it is.
HRESULT D3DXSimplifyMesh(LPD3DXMESH mesh, const DWORD* adjacency,
                         const D3DXATTRIBUTEWEIGHTS* vertexAttributeWeights, const FLOAT* vertexWeights,
                         DWORD minValue, DWORD options, LPD3DXMESH* meshOut) {
    (void)adjacency;
    (void)vertexAttributeWeights;
    (void)vertexWeights;
    if (meshOut == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *meshOut = nullptr;
    MemoryMesh* in = AsMemoryMesh(mesh);
    bool byVertex = (options & D3DXMESHSIMP_VERTEX) != 0;
    // Exactly one of the two options must be set; the comparison holds for both and for neither.
    if (in == nullptr || byVertex == ((options & D3DXMESHSIMP_FACE) != 0)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    if (!in->IndicesValid()) {
        return D3DXERR_INVALIDMESH;
    }
    try {
        std::vector<float> positions(std::size_t(in->vertexCount) * 3);
        for (DWORD v = 0; v < in->vertexCount; ++v) {
            std::memcpy(&positions[std::size_t(v) * 3], in->Position(v), 12);
        }
        std::map<DWORD, std::vector<unsigned int>> groups = GroupByAttribute(*in);
        // Borders between attributes stay where they are, so that no cracks open between them.
        unsigned int lockBorder = groups.size() > 1 ? meshopt_SimplifyLockBorder : 0;

        // Every group simplified to `scale` of its faces.
        auto run = [&](double scale) {
            Simplified result;
            std::vector<bool> used(in->vertexCount, false);
            for (const auto& [attribute, group] : groups) {
                // Counts indices in whole triangles: 300 indices at scale 0.255 are 25.5 faces,
                // cut to 25, so the target is 75. Even scale 0 asks for one triangle in each
                // group.
                std::size_t target =
                    std::max<std::size_t>(3, static_cast<std::size_t>(group.size() / 3 * scale) * 3);
                std::vector<unsigned int> kept(group.size());
                // At scale 1 each group passes through unchanged, so the first run measures the
                // input itself.
                if (target >= group.size()) {
                    kept = group;
                } else {
                    // kept starts at full size because meshopt_simplify may write as many indices
                    // as it is given; its return value then cuts the list to length. The target is
                    // not guaranteed, as locked borders and topology can stop collapses, so the
                    // real counts are measured afterwards.
                    kept.resize(meshopt_simplify(kept.data(), group.data(), group.size(), positions.data(),
                                                 in->vertexCount, 12, target, 1.0f, lockBorder, nullptr));
                }
                for (unsigned int v : kept) {
                    result.vertices += used[v] ? 0 : 1;
                    used[v] = true;
                }
                result.faces += kept.size() / 3;
                result.groups.push_back(std::move(kept));
            }
            return result;
        };
        auto measure = [&](const Simplified& s) { return byVertex ? s.vertices : s.faces; };

        Simplified best = run(1.0);
        if (measure(best) > minValue) {
            // The largest scale that reaches the target, or the smallest result there is.
            Simplified low = run(0.0);
            best = low;
            if (measure(low) <= minValue) {
                double lo = 0.0;
                double hi = 1.0;
                // lo is a scale that meets the target, hi one that does not, and best belongs to
                // lo. If 0.5 meets it, 0.75 is tried next. Twelve halvings narrow the gap to
                // 1/4096. The search takes the count to rise with the scale.
                for (int step = 0; step < 12; ++step) {
                    double mid = (lo + hi) / 2;
                    Simplified s = run(mid);
                    if (measure(s) <= minValue) {
                        lo = mid;
                        best = std::move(s);
                    } else {
                        hi = mid;
                    }
                }
            }
        }
        // Create refuses a mesh without faces.
        if (best.faces == 0) {
            return D3DXERR_INVALIDMESH;
        }

        std::vector<DWORD> sources;
        std::vector<DWORD> newIndex(in->vertexCount, NO_FACE);
        std::vector<DWORD> indices;
        std::vector<DWORD> attributes;
        auto attribute = groups.begin();
        for (const std::vector<unsigned int>& kept : best.groups) {
            for (unsigned int v : kept) {
                // Vertices are numbered at first use and unused ones are left behind: 7, 2, 9, 2,
                // 7, 4 becomes 0, 1, 2, 1, 0, 3 with sources 7, 2, 9, 4. The groups share
                // newIndex, so a vertex on their common border stays one.
                if (newIndex[v] == NO_FACE) {
                    newIndex[v] = static_cast<DWORD>(sources.size());
                    sources.push_back(v);
                }
                indices.push_back(newIndex[v]);
            }
            attributes.insert(attributes.end(), kept.size() / 3, attribute->first);
            // run adds one entry for each group, even an empty one, so the iterator has to advance
            // every time to stay on the matching id.
            ++attribute;
        }
        MemoryMesh* out = nullptr;
        HRESULT hr = MakeMesh(*in, sources, indices, attributes, true, out);
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        *meshOut = out;
        return d3d9::D3D_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace d3dx
