#pragma once
// D3DX 9 meshes: a mesh of vertex, index and attribute buffers with adjacency, in-place optimisation
// and its attribute table; cleaning and simplification to a vertex or face count. The buffers live in
// memory for whichever pool the options name; the device is only kept.

#include "platform/d3dx9/D3DX9Core.h"

namespace d3dx {

using d3d9::D3DVERTEXELEMENT9;
using d3d9::IDirect3DDevice9;

// Mesh options.
constexpr DWORD D3DXMESH_32BIT = 0x001; // 32-bit indices, else 16-bit
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;

// OptimizeInplace flags.
constexpr DWORD D3DXMESHOPT_DEVICEINDEPENDENT = 0x00400000;
constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;      // drops vertices no face uses
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;     // sorts faces by attribute, builds the table
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;  // attribute sort, then faces in cache order
constexpr DWORD D3DXMESHOPT_STRIPREORDER = 0x08000000; // taken as VERTEXCACHE
constexpr DWORD D3DXMESHOPT_IGNOREVERTS = 0x10000000;  // leaves the vertices as they are

enum D3DXCLEANTYPE : DWORD {
    D3DXCLEAN_BACKFACING = 0x1, // faces that share all three corners with another face get their own vertices
    D3DXCLEAN_BOWTIES = 0x2,    // a vertex shared by separate fans of faces is split, one per fan
    D3DXCLEAN_SKINNING = D3DXCLEAN_BACKFACING,
    D3DXCLEAN_OPTIMIZATION = D3DXCLEAN_BACKFACING,
    D3DXCLEAN_SIMPLIFICATION = D3DXCLEAN_BACKFACING | D3DXCLEAN_BOWTIES,
};

enum D3DXMESHSIMP : DWORD {
    D3DXMESHSIMP_VERTEX = 0x1, // the target is a vertex count
    D3DXMESHSIMP_FACE = 0x2,   // the target is a face count
};

// Declarations hold at most this many elements with the end marker.
constexpr UINT MAX_FVF_DECL_SIZE = d3d9::MAXD3DDECLLENGTH + 1;

// Faces [FaceStart, FaceStart + FaceCount) have attribute AttribId and use the vertices
// [VertexStart, VertexStart + VertexCount).
struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

// Weights of vertex components for simplification (accepted, not used).
struct D3DXATTRIBUTEWEIGHTS {
    FLOAT Position;
    FLOAT Boundary;
    FLOAT Normal;
    FLOAT Diffuse;
    FLOAT Specular;
    FLOAT Texcoord[8];
    FLOAT Tangent;
    FLOAT Binormal;
};

class ID3DXMesh : public IUnknown {
public:
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    // The declaration with its end marker; room for MAX_FVF_DECL_SIZE elements.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* declaration) = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    // The buffers stay valid until the mesh goes; flags are accepted and not needed.
    virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // One attribute id per face.
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // table null: *size receives the number of ranges. Else up to *size ranges are copied and *size is
    // set to the number copied. The table is made by OptimizeInplace with an attribute sort and by
    // D3DXSimplifyMesh; it is empty before.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;
    // Three entries per face: the face across each edge (corners 0-1, 1-2, 2-0), 0xFFFFFFFF for none.
    // Corners are the same point when their positions differ by at most epsilon in each axis.
    virtual HRESULT GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) = 0;
    // Reorders in place. adjacencyIn may be null; adjacencyOut, faceRemap (new face -> old face) and
    // vertexRemap (a buffer of DWORDs, new vertex -> old vertex) are filled when not null.
    virtual HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                    DWORD* faceRemap, LPD3DXBUFFER* vertexRemap) = 0;
};
using LPD3DXMESH = ID3DXMesh*;

// A mesh of numFaces faces and numVertices vertices of the declaration (stream 0, with a FLOAT3
// POSITION element), its buffers zero-filled. D3DERR_INVALIDCALL for a missing argument, no faces or
// vertices, a declaration without position or more than 65536 vertices with 16-bit indices.
HRESULT D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       IDirect3DDevice9* device, LPD3DXMESH* mesh);

// A cleaned copy of the mesh (see D3DXCLEANTYPE) and its adjacency (three entries per face of the new
// mesh). errorsAndWarnings, when not null, receives null.
HRESULT D3DXCleanMesh(D3DXCLEANTYPE cleanType, LPD3DXMESH meshIn, const DWORD* adjacencyIn,
                      LPD3DXMESH* meshOut, DWORD* adjacencyOut, LPD3DXBUFFER* errorsAndWarnings);

// A simplified copy of the mesh with about minValue vertices (D3DXMESHSIMP_VERTEX) or faces
// (D3DXMESHSIMP_FACE), never more than it had. Faces keep their attributes; borders between
// attributes stay as they are. The copy has an attribute table.
HRESULT D3DXSimplifyMesh(LPD3DXMESH mesh, const DWORD* adjacency,
                         const D3DXATTRIBUTEWEIGHTS* vertexAttributeWeights, const FLOAT* vertexWeights,
                         DWORD minValue, DWORD options, LPD3DXMESH* meshOut);

} // namespace d3dx
