#pragma once
// The renderer's own shared pieces of the model-file readers: the header, the sections that the static
// mesh, the skinned mesh and the mesh source readers read alike, and the failure lines. Only render/'s
// .cpp files include it.

#include "render/ModelRecords.h"

#include <cstdint>
#include <vector>

class IndexBuffer;
class MeshData;
class VideoDevice;
struct MeshDef;
struct NodeDef;

enum LoadResult {
    LOAD_DONE,
    LOAD_NOT_VALID,
    LOAD_NOT_A_MESH
};

// What the range checks of the mesh parts need of a buffer set.
struct SetSize {
    std::uint32_t vertices = 0;
    std::uint32_t indices = 0;
};

// The "KX2" tag, version 3 and the revision; the reader stands after the header's string.
LoadResult ReadMeshHeader(ModelReader& in, std::uint32_t& outRevision);
// "%s is not a mesh" or "%s is not a valid mesh" at error level; nothing for LOAD_DONE.
void LogMeshLoadFailure(LoadResult result, const WString& path);
// indexCount u32 indices, each below vertexCount, into a new index buffer named `name` (none without a
// device). The reader fails on an index that names no vertex.
IndexBuffer* ReadIndices(ModelReader& in, VideoDevice* device, const WString& name, std::uint32_t indexCount,
                         std::uint32_t vertexCount);
// The materials with their effects (made by the data's device) and parameters; a texture name takes
// the suffix when the textures factory has that file.
void ReadMaterials(ModelReader& in, MeshData& data, const WString& suffix);
// The meshes of that revision; each part's buffer set, material and ranges must fit.
void ReadMeshes(ModelReader& in, MeshData& data, const WString& path, std::uint32_t revision,
                const std::vector<SetSize>& sizes);
void ReadMeshParts(ModelReader& in, const MeshData& data, MeshDef& mesh, const std::vector<SetSize>& sizes);
// A node's name, position, rotation, third vector, unread word and property text.
void ReadNodeDef(ModelReader& in, NodeDef& node);
// A light record: name, type, position, rotation, third vector, two colours, four further values, flag
// and two extra words (at least MESH_LIGHT_BYTES).
constexpr std::uint64_t MESH_LIGHT_BYTES = 105;
void ReadMeshLight(ModelReader& in, MeshLight& light);
// A camera record: name, flag, position, rotation, third vector and four values, the first the field
// of view (stored inverted when the flag is set); at least MESH_CAMERA_BYTES.
constexpr std::uint64_t MESH_CAMERA_BYTES = 61;
void ReadMeshCamera(ModelReader& in, MeshCamera& camera);
// The node definitions with their boxes; without the final word each node logs "Please re-export %s".
void ReadNodes(ModelReader& in, MeshData& data, bool finalWord, const WString& path);
void ReadHelpers(ModelReader& in, MeshData& data);
// Deletes the effects and empties every record list of MeshData.
void ClearMeshData(MeshData& data);
