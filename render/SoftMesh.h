#pragma once
// SoftMesh: the skinned figure as a model instance that keeps its vertices in system memory, one bone
// per vertex, beside dynamic output buffers for skinned vertices. The game uses it in place of a Model
// on devices without hardware vertex shaders; it animates with its skeleton like any owner, but its
// draws do nothing. Its data (SoftMeshData, read from a ".KXM" file whose streams hold 36-byte
// figure vertices) is shared through SoftMeshCache, which is locked with the data's reference counts:
// server games make and free figures on their worker threads.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/SpriteRenderer.h"

#include <cstdint>
#include <vector>

class IndexBuffer;
class VertexBuffer;
class VertexFormat;

struct SoftVertex {
    Vec3 position;
    Vec3 normal;
    std::int32_t bone = 0;
    float uv[2] = {};
};
static_assert(sizeof(SoftVertex) == 36);

struct SoftStream {
    std::vector<std::uint8_t> vertices; // vertexCount SoftVertex records
    std::uint32_t vertexCount = 0;
    DynamicBuffer<VertexBuffer> output; // dynamic, stride 32, 65536 vertices, "SoftMesh"
};

// Owns its objects; moving hands them over.
struct SoftBufferSet {
    SoftBufferSet() = default;
    SoftBufferSet(SoftBufferSet&& other) noexcept;
    SoftBufferSet& operator=(SoftBufferSet&& other) noexcept;
    SoftBufferSet(const SoftBufferSet&) = delete;
    SoftBufferSet& operator=(const SoftBufferSet&) = delete;
    // Deletes the index buffer, the streams and the declaration.
    ~SoftBufferSet();

    VertexFormat* declaration = nullptr; // always the output layout
    DynArray<SoftStream> streams;
    IndexBuffer* indexBuffer = nullptr;
};

// The output layout: position, normal (three floats each) and one texture coordinate, 32 bytes.
std::vector<VertexElement> SoftMeshOutputLayout();

class SoftMeshData : public MeshData {
public:
    // Empty, device = the global video device.
    SoftMeshData();
    // Reads the file: its materials, meshes, node definitions and helpers (no helper groups, lights or
    // cameras). Errors as LoadMeshFile; a stream whose stride is not 36 makes the file "not a valid
    // mesh". The data is empty after any of them.
    explicit SoftMeshData(const WString& path);
    ~SoftMeshData() override;

    DynArray<SoftBufferSet> softBufferSets;
};

// The data of every loaded SoftMesh file, found by path ignoring case; a failed load stays cached.
std::vector<SoftMeshData*>& SoftMeshCache();

class SoftMesh : public ModelInstance {
public:
    // Finds the file through SkinnedMeshFactory (a miss logs and gives empty, uncached data).
    explicit SoftMesh(const WString& file);
    // The last one of its data removes it from the cache and deletes it.
    ~SoftMesh() override;
    SoftMesh(const SoftMesh&) = delete;
    SoftMesh& operator=(const SoftMesh&) = delete;

    void Load(const WString& file);
    // Attaches the data (one more reference): SoftSkinning 1, the helpers, no nodes.
    void SetMesh(SoftMeshData* meshData);

    // Draws nothing.
    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) override;
    void DrawPass(const Matrix44& world, std::uint32_t pass, std::uint32_t technique,
                  ShaderInstance* overrideEffect) override;
    // The stored pass mask (0 unless set).
    std::uint32_t GetPassMask(std::uint32_t technique) override;
};
