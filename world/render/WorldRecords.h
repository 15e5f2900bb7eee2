#pragma once
// The static world's tables as the load steps fill them and the world renderer draws them: stream
// sets (vertex layouts and buffers), materials (a plain and an instanced shader with their
// parameters) and meshes made of parts. The world renderer owns them. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VideoResource;
using Texture = VideoResource;
class VertexBuffer;
class VertexFormat;

constexpr std::uint32_t NO_MATERIAL = 0xFFFFFFFFu;
constexpr std::uint32_t NO_STREAM_SET = 0xFFFFFFFFu;

struct WorldStreamSet {
    WorldStreamSet();
    ~WorldStreamSet();
    WorldStreamSet(WorldStreamSet&&) noexcept;
    WorldStreamSet& operator=(WorldStreamSet&&) noexcept;

    std::unique_ptr<VertexFormat> vertexFormat;
    // The same elements, then a 4 x 4 float matrix per instance in stream 1 (texture coordinates 1 to 4).
    std::unique_ptr<VertexFormat> instancedFormat;
    std::vector<std::unique_ptr<VertexBuffer>> vertexBuffers;
    std::unique_ptr<IndexBuffer> indexBuffer;
    // The smallest vertex count of the buffers (indices must stay below it).
    std::uint32_t vertexLimit = 0;
    // The indices read for the set.
    std::uint32_t indexTotal = 0;
};

struct MaterialParam {
    WString name;
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> bytes;
};

struct WorldMaterial {
    WorldMaterial();
    ~WorldMaterial();
    WorldMaterial(WorldMaterial&&) noexcept;
    WorldMaterial& operator=(WorldMaterial&&) noexcept;

    WString name;
    std::vector<MaterialParam> parameters;
    std::vector<WString> textureNames;
    // Two per texture parameter: the plain shader's, then the instanced shader's.
    std::vector<std::unique_ptr<Texture>> textures;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<ShaderInstance> instancedShader;
};

struct WorldMeshPart {
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t minVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t material = NO_MATERIAL;
    std::uint32_t streamSet = NO_STREAM_SET;
    // The material's plain shader; null for none.
    ShaderInstance* shader = nullptr;
};

struct WorldMesh {
    Box box;
    std::vector<WorldMeshPart> parts;
    std::uint32_t value = 0;
    std::uint32_t runtimeA = 0;
    std::uint32_t runtimeB = 0xFFFFFFFFu;
    std::uint8_t flag = 0;
};
