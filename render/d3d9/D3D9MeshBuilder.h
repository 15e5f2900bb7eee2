#pragma once
// D3D9MeshBuilder: the mesh builder on the D3DX mesh functions. Build loads the mesh source file and
// makes a D3DX mesh of its first buffer (one attribute per sub-part), optimised and cleaned for
// simplification with its adjacency; Simplify reduces that mesh to a share of its vertices and makes a
// model from a copy of the source data carrying the reduced buffer. Main thread only.

#include "platform/d3d9/D3D9.h"
#include "platform/d3dx9/D3DX9Mesh.h"
#include "render/MeshBuilder.h"

#include <cstdint>
#include <memory>
#include <vector>

class D3D9Video;
class MeshBuildResult;

class D3D9MeshBuilder : public MeshBuilder {
public:
    explicit D3D9MeshBuilder(D3D9Video* owner);
    ~D3D9MeshBuilder() override;
    D3D9MeshBuilder(const D3D9MeshBuilder&) = delete;
    D3D9MeshBuilder& operator=(const D3D9MeshBuilder&) = delete;

    bool Build(const WString& fileName) override;
    Model* Simplify(float ratio) override;

    // The vertex count Simplify asks for: ratio x count cut to a whole number, within [0, count].
    static std::uint32_t TargetVertexCount(float ratio, std::uint32_t vertexCount);

    D3D9Video* device;
    std::vector<d3d9::D3DVERTEXELEMENT9> declaration; // with its end marker
    d3dx::ID3DXMesh* mesh = nullptr;
    std::vector<d3d9::DWORD> adjacency; // three per face
    std::unique_ptr<MeshBuildResult> data;

private:
    void ReleaseMesh();
};
