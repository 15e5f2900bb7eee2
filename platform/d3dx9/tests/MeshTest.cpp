/*
 * Tests creating, optimising, cleaning and simplifying D3DX meshes on a device with the null
 * backend. Make fills a mesh from plain vectors and Grid builds regular test surfaces with it;
 * Indices and Table copy results out for comparison. Adjacency arrays, three entries per face,
 * link the steps: GenerateAdjacency fills one, and the optimising and simplifying calls can take
 * it as input. The fixture owns the device and the meshes handed to Keep, and releases them after
 * each test.
 */
#include "platform/d3dx9/D3DX9Mesh.h"
#include "platform/d3dx9/tests/D3DXTestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <tuple>
#include <vector>

using namespace d3dx;

namespace {

// The adjacency entry of an edge with no neighbouring face.
constexpr DWORD NONE = 0xFFFFFFFFu;

// The engine's mesh vertex: position and five more floats.
struct Vertex {
    // Together 32 bytes, laid out as DECLARATION says: rest[0] to rest[2] are the normal at offset
    // 12, rest[3] and rest[4] the texture coordinates at offset 24. Changing one means changing
    // the other, since Make copies these structs straight into the vertex buffer.
    float x, y, z;
    float rest[5];
};

const D3DVERTEXELEMENT9 DECLARATION[] = {
    {0, 0, d3d9::D3DDECLTYPE_FLOAT3, 0, d3d9::D3DDECLUSAGE_POSITION, 0},
    {0, 12, d3d9::D3DDECLTYPE_FLOAT3, 0, d3d9::D3DDECLUSAGE_NORMAL, 0},
    {0, 24, d3d9::D3DDECLTYPE_FLOAT2, 0, d3d9::D3DDECLUSAGE_TEXCOORD, 0},
    d3d9::D3DDECL_END(),
};

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = d3dxtest::MakeNullDevice();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        // Meshes go before the device they were created on. This also runs when an ASSERT has
        // ended the test early, which is why results are handed to Keep as soon as they exist.
        for (ID3DXMesh* m : meshes) {
            m->Release();
        }
        // Still null when SetUp could not make a device.
        if (device != nullptr) {
            device->Release();
        }
    }

    // Takes over the caller's reference: a kept mesh must not be null and must not be released by
    // the test as well.
    ID3DXMesh* Keep(ID3DXMesh* mesh) {
        meshes.push_back(mesh);
        return mesh;
    }

    // A 16-bit mesh of the vertices and triangles.
    ID3DXMesh* Make(const std::vector<Vertex>& vertices, const std::vector<WORD>& indices,
                    const std::vector<DWORD>& attributes) {
        // Needs one attribute per three indices, as the buffers are sized from the index and
        // vertex counts. Index values are not checked here, which BadInput uses to build a broken
        // mesh. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        ID3DXMesh* mesh = nullptr;
        EXPECT_EQ(D3DXCreateMesh(static_cast<DWORD>(indices.size() / 3), static_cast<DWORD>(vertices.size()),
                                 D3DXMESH_MANAGED, DECLARATION, device, &mesh),
                  d3d9::D3D_OK);
        if (mesh == nullptr) {
            return nullptr;
        }
        // The copy below relies on the mesh using the same stride as Vertex.
        EXPECT_EQ(mesh->GetNumBytesPerVertex(), sizeof(Vertex));
        void* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        std::copy(vertices.begin(), vertices.end(), static_cast<Vertex*>(data));
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &data);
        std::copy(indices.begin(), indices.end(), static_cast<WORD*>(data));
        mesh->UnlockIndexBuffer();
        DWORD* attr = nullptr;
        mesh->LockAttributeBuffer(0, &attr);
        std::copy(attributes.begin(), attributes.end(), attr);
        mesh->UnlockAttributeBuffer();
        return Keep(mesh);
    }

    // A flat n x n grid of quads, two triangles each; attribute 1 on the right half when split.
    ID3DXMesh* Grid(int n, bool split = false) {
        std::vector<Vertex> vertices;
        for (int y = 0; y <= n; ++y) {
            for (int x = 0; x <= n; ++x) {
                // The texture coordinates are the position divided by n, so a test can later tell
                // whether a vertex still carries the data of its own place.
                vertices.push_back({float(x), float(y), 0, {0, 0, 1, float(x) / n, float(y) / n}});
            }
        }
        std::vector<WORD> indices;
        std::vector<DWORD> attributes;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Vertices are numbered row by row, n + 1 to a row. With n = 2 the first quad has
                // v = 0 and below = 3, giving faces (0, 3, 1) and (1, 3, 4). The numbers fit a
                // WORD up to n = 255.
                auto v = static_cast<WORD>(y * (n + 1) + x);
                auto below = static_cast<WORD>(v + n + 1);
                for (WORD i : {v, below, static_cast<WORD>(v + 1), static_cast<WORD>(v + 1), below,
                               static_cast<WORD>(below + 1)}) {
                    indices.push_back(i);
                }
                // One entry for each of the quad's two triangles. With n = 20 the quads from x =
                // 10 on get attribute 1, so the seam runs along the vertices at x = 10.
                attributes.insert(attributes.end(), 2, split && x >= n / 2 ? 1 : 0);
            }
        }
        return Make(vertices, indices, attributes);
    }

    // Returns a copy, so the index buffer is unlocked again before the caller looks at it. It
    // reads WORDs and so suits 16-bit meshes only.
    static std::vector<WORD> Indices(ID3DXMesh* mesh) {
        void* data = nullptr;
        mesh->LockIndexBuffer(0, &data);
        const auto* p = static_cast<const WORD*>(data);
        std::vector<WORD> out(p, p + mesh->GetNumFaces() * 3);
        mesh->UnlockIndexBuffer();
        return out;
    }

    static std::vector<D3DXATTRIBUTERANGE> Table(ID3DXMesh* mesh) {
        // The first call, with a null table, just asks for the number of ranges; it is 0 for a
        // mesh that has not been sorted by attribute, and then there is nothing to fetch.
        DWORD size = 0;
        mesh->GetAttributeTable(nullptr, &size);
        std::vector<D3DXATTRIBUTERANGE> table(size);
        if (size != 0) {
            mesh->GetAttributeTable(table.data(), &size);
        }
        return table;
    }

    d3d9::IDirect3DDevice9* device = nullptr;
    std::vector<ID3DXMesh*> meshes;
};

TEST_F(MeshTest, AdjacencyFollowsSharedEdges) {
    ID3DXMesh* grid = Grid(2);
    ASSERT_NE(grid, nullptr);
    // Entry face * 3 + e belongs to the edge from corner e to the next corner, with the last edge
    // going back to corner 0.
    std::vector<DWORD> adjacency(grid->GetNumFaces() * 3);
    ASSERT_EQ(grid->GenerateAdjacency(0.0f, adjacency.data()), d3d9::D3D_OK);
    // Face 0 (0, 3, 1): edge 0-3 is the grid's border, 3-1 the quad's diagonal to face 1, 1-0 border.
    EXPECT_EQ(adjacency[0], NONE);
    // A neighbour is noted on both sides: face 0 names face 1 here, and face 1 names face 0 in
    // entry 3.
    EXPECT_EQ(adjacency[1], 1u);
    EXPECT_EQ(adjacency[2], NONE);
    // Face 1 (1, 3, 4) reaches face 4 (3, 6, 4) of the next row across 3-4 and face 2 (1, 4, 2) across 4-1.
    EXPECT_EQ(adjacency[3], 0u);
    EXPECT_EQ(adjacency[4], 4u);
    EXPECT_EQ(adjacency[5], 2u);

    // Two triangles meeting at points given twice: adjacent by position.
    ID3DXMesh* pair =
        Make({{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}, {1, 1, 0, {}}},
             {0, 1, 2, 4, 3, 5}, {0, 0});
    // The shared edge is 1-2 in the first face and 4-3 in the second. An epsilon of 0 is enough,
    // since the doubled points have exactly equal coordinates.
    ASSERT_EQ(pair->GenerateAdjacency(0.0f, adjacency.data()), d3d9::D3D_OK);
    EXPECT_EQ(adjacency[1], 1u);
    EXPECT_EQ(adjacency[3], 0u);
}

TEST_F(MeshTest, OptimizeCompactsAndSortsByAttribute) {
    // Vertex 4 is used by no face.
    ID3DXMesh* mesh = Make({{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}, {1, 1, 0, {}}, {9, 9, 9, {}}},
                           {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3}, {1, 0, 1, 0});
    std::vector<DWORD> adjacency(12);
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), d3d9::D3D_OK);
    std::vector<DWORD> after(12);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_DEVICEINDEPENDENT, adjacency.data(),
                                    after.data(), nullptr, nullptr),
              d3d9::D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 4u);
    EXPECT_EQ(mesh->GetNumFaces(), 4u);
    // Compacting drops the unused vertex but does not sort by attribute, so there are no ranges
    // yet.
    EXPECT_TRUE(Table(mesh).empty());

    std::vector<DWORD> faceRemap(4);
    ID3DXBuffer* vertexRemap = nullptr;
    // The two arrays change roles: the adjacency that came out of the first call describes the
    // mesh as it is now and goes in, and the older array receives the new one.
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, after.data(), adjacency.data(), faceRemap.data(),
                                    &vertexRemap),
              d3d9::D3D_OK);
    // Entry i is the old number of the face now at place i. The old attributes were 1, 0, 1, 0, so
    // faces 1 and 3 move to the front, and faces with equal attributes keep their order.
    EXPECT_EQ(faceRemap, (std::vector<DWORD>{1, 3, 0, 2}));
    ASSERT_NE(vertexRemap, nullptr);
    EXPECT_EQ(vertexRemap->GetBufferSize(), 4 * sizeof(DWORD));
    // The remap buffer belongs to the caller and is not covered by Keep.
    vertexRemap->Release();
    DWORD* attributes = nullptr;
    mesh->LockAttributeBuffer(0, &attributes);
    EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 4), (std::vector<DWORD>{0, 0, 1, 1}));
    mesh->UnlockAttributeBuffer();
    auto table = Table(mesh);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 2u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 2u);
    // The adjacency follows the faces: old face 0 (now 2) and old face 1 (now 0) share an edge.
    bool found = false;
    // Which of the three edges holds the neighbour depends on the corner order after optimising,
    // so any of them will do.
    for (int e = 0; e < 3; ++e) {
        found = found || adjacency[2 * 3 + e] == 0;
    }
    EXPECT_TRUE(found);
}

TEST_F(MeshTest, CleanSplitsBowtiesAndBackToBackFaces) {
    // Two triangles touching at vertex 0 only.
    ID3DXMesh* bowtie = Make({{0, 0, 0, {}}, {1, 0, 0, {}}, {1, 1, 0, {}}, {-1, 0, 0, {}}, {-1, -1, 0, {}}},
                             {0, 1, 2, 0, 3, 4}, {0, 0});
    ID3DXMesh* cleaned = nullptr;
    std::vector<DWORD> adjacency(6);
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, bowtie, nullptr, &cleaned, adjacency.data(), nullptr),
              d3d9::D3D_OK);
    Keep(cleaned);
    // One face gets its own copy of the shared vertex: 5 become 6, and the two corners that were
    // both vertex 0 now have different indices.
    EXPECT_EQ(cleaned->GetNumVertices(), 6u);
    EXPECT_EQ(cleaned->GetNumFaces(), 2u);
    std::vector<WORD> indices = Indices(cleaned);
    EXPECT_NE(indices[0], indices[3]);

    // Both faces use the same three vertices in opposite order. Cleaning gives one of them
    // vertices of its own, so 3 become 6.
    ID3DXMesh* backToBack = Make({{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}}, {0, 1, 2, 0, 2, 1}, {0, 0});
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_BACKFACING, backToBack, nullptr, &cleaned, nullptr, nullptr),
              d3d9::D3D_OK);
    Keep(cleaned);
    EXPECT_EQ(cleaned->GetNumVertices(), 6u);

    // A plain grid has neither fault, so cleaning must not add vertices to it.
    ID3DXMesh* grid = Grid(4);
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, grid, nullptr, &cleaned, nullptr, nullptr),
              d3d9::D3D_OK);
    Keep(cleaned);
    EXPECT_EQ(cleaned->GetNumVertices(), grid->GetNumVertices());
}

TEST_F(MeshTest, SubdividedQuadSimplifiesToAboutTheTargetVertexCount) {
    ID3DXMesh* grid = Grid(20); // 441 vertices, 800 faces
    std::vector<DWORD> adjacency(grid->GetNumFaces() * 3);
    grid->GenerateAdjacency(0.0f, adjacency.data());
    ID3DXMesh* simple = nullptr;
    ASSERT_EQ(D3DXSimplifyMesh(grid, adjacency.data(), nullptr, nullptr, 100, D3DXMESHSIMP_VERTEX, &simple),
              d3d9::D3D_OK);
    Keep(simple);
    EXPECT_LE(simple->GetNumVertices(), 100u);
    // The lower bound catches a simplifier that goes far past the target.
    EXPECT_GE(simple->GetNumVertices(), 80u);
    EXPECT_LT(simple->GetNumFaces(), grid->GetNumFaces());
    // Every vertex is one of the grid's, every index within the mesh.
    void* data = nullptr;
    simple->LockVertexBuffer(0, &data);
    const auto* vertices = static_cast<const Vertex*>(data);
    for (DWORD v = 0; v < simple->GetNumVertices(); ++v) {
        // Grid positions are whole numbers, so a fraction would mean a vertex had been moved or
        // blended. The texture coordinate must still match x / 20 as Grid set it.
        EXPECT_EQ(vertices[v].x, float(int(vertices[v].x)));
        EXPECT_FLOAT_EQ(vertices[v].rest[3], vertices[v].x / 20);
    }
    simple->UnlockVertexBuffer();
    for (WORD i : Indices(simple)) {
        EXPECT_LT(i, simple->GetNumVertices());
    }
    auto table = Table(simple);
    // The result comes sorted into ranges; with a single attribute, one range covers the faces and
    // reaches to the last vertex.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].FaceCount, simple->GetNumFaces());
    EXPECT_EQ(table[0].VertexStart + table[0].VertexCount, simple->GetNumVertices());

    // A target above the vertex count keeps the mesh; a face target counts faces.
    ASSERT_EQ(D3DXSimplifyMesh(grid, nullptr, nullptr, nullptr, 1000, D3DXMESHSIMP_VERTEX, &simple),
              d3d9::D3D_OK);
    // Each result is kept before the pointer is used for the next one, otherwise its reference
    // would be lost.
    Keep(simple);
    EXPECT_EQ(simple->GetNumFaces(), 800u);
    ASSERT_EQ(D3DXSimplifyMesh(grid, nullptr, nullptr, nullptr, 400, D3DXMESHSIMP_FACE, &simple),
              d3d9::D3D_OK);
    Keep(simple);
    EXPECT_LE(simple->GetNumFaces(), 400u);
    EXPECT_GE(simple->GetNumFaces(), 300u);
}

TEST_F(MeshTest, SimplifyKeepsEachAttributeInItsOwnRange) {
    ID3DXMesh* grid = Grid(20, true);
    ID3DXMesh* simple = nullptr;
    ASSERT_EQ(D3DXSimplifyMesh(grid, nullptr, nullptr, nullptr, 250, D3DXMESHSIMP_VERTEX, &simple),
              d3d9::D3D_OK);
    Keep(simple);
    EXPECT_LE(simple->GetNumVertices(), 250u);
    auto table = Table(simple);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[1].AttribId, 1u);
    // The second range starts where the first ends, and together they account for each face
    // without a gap.
    EXPECT_EQ(table[1].FaceStart, table[0].FaceCount);
    EXPECT_EQ(table[0].FaceCount + table[1].FaceCount, simple->GetNumFaces());
    // The faces of each range lie on their side of x = 10, which stays intact.
    void* data = nullptr;
    simple->LockVertexBuffer(0, &data);
    const auto* vertices = static_cast<const Vertex*>(data);
    std::vector<WORD> indices = Indices(simple);
    for (const D3DXATTRIBUTERANGE& range : table) {
        for (DWORD f = range.FaceStart; f < range.FaceStart + range.FaceCount; ++f) {
            for (int c = 0; c < 3; ++c) {
                WORD v = indices[f * 3 + c];
                // The vertex span of a range has to enclose the indices its faces use, since a
                // draw call for that range is given the span.
                EXPECT_GE(v, range.VertexStart);
                EXPECT_LT(v, range.VertexStart + range.VertexCount);
                // Vertices at exactly x = 10 belong to the seam and are allowed on either side.
                EXPECT_TRUE(range.AttribId == 0 ? vertices[v].x <= 10 : vertices[v].x >= 10);
            }
        }
    }
    int onSeam = 0;
    for (DWORD v = 0; v < simple->GetNumVertices(); ++v) {
        onSeam += vertices[v].x == 10 ? 1 : 0;
    }
    // The seam has one vertex for each y from 0 to 20. Fewer would mean that some were collapsed,
    // more that they were doubled for the two attributes.
    EXPECT_EQ(onSeam, 21);
    simple->UnlockVertexBuffer();
}

TEST_F(MeshTest, BadInput) {
    ID3DXMesh* mesh = nullptr;
    // Without a flag for 32-bit indices the mesh uses 16-bit ones, which cannot address 70000
    // vertices.
    EXPECT_EQ(D3DXCreateMesh(1, 70000, D3DXMESH_MANAGED, DECLARATION, device, &mesh),
              d3d9::D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMesh(0, 3, D3DXMESH_MANAGED, DECLARATION, device, &mesh), d3d9::D3DERR_INVALIDCALL);
    const D3DVERTEXELEMENT9 noPosition[] = {
        {0, 0, d3d9::D3DDECLTYPE_FLOAT2, 0, d3d9::D3DDECLUSAGE_TEXCOORD, 0}, d3d9::D3DDECL_END()};
    EXPECT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, noPosition, device, &mesh), d3d9::D3DERR_INVALIDCALL);
    // An index past the vertices.
    ID3DXMesh* broken = Make({{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}}, {0, 1, 7}, {0});
    std::vector<DWORD> adjacency(3);
    EXPECT_EQ(broken->GenerateAdjacency(0.0f, adjacency.data()), D3DXERR_INVALIDMESH);
    EXPECT_EQ(broken->OptimizeInplace(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, nullptr),
              D3DXERR_INVALIDMESH);
    ID3DXMesh* out = nullptr;
    EXPECT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, broken, nullptr, &out, nullptr, nullptr),
              D3DXERR_INVALIDMESH);
    EXPECT_EQ(D3DXSimplifyMesh(broken, nullptr, nullptr, nullptr, 2, D3DXMESHSIMP_VERTEX, &out),
              D3DXERR_INVALIDMESH);
    // Neither failed call may leave a mesh behind in the output pointer, as nobody would release
    // it.
    EXPECT_EQ(out, nullptr);
}

} // namespace
