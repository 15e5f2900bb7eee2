/*
 * Builds ".KXM" model files from plain structs that a test fills in, and serves them from memory.
 * File::Write walks its lists in a fixed order, from buffer sets to cameras, and appends each
 * field to a Bytes buffer with a count in front of each list. It does not check that indices,
 * ranges or versions fit together, so a test can also write files that contradict themselves.
 * BoxFile gives a small complete model to change before Write. MemoryFiles joins the global
 * FileProviders list while it lives, so code that opens files by name through that list reaches
 * the bytes given to Add.
 */
#pragma once
// Test support: ".KXM" model files written field by field, and a file provider that serves them from
// memory and notes any read that asks for bytes past a file's end.

#include "core/Math.h"
#include "core/files/FileProvider.h"
#include "render/Geometry.h"
#include "render/VertexElement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kxm {

// Grows `text` one field at a time, with no padding between fields. Numbers go in lowest byte
// first on any host; Raw copies memory as it lies.
struct Bytes {
    void U8(std::uint8_t v) { text.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        // The low byte goes first: 0x11223344 becomes 44 33 22 11.
        for (int i = 0; i < 4; ++i) {
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void F32(float v) {
        std::uint32_t bits = 0;
        // Copies the bit pattern; a conversion would turn 1.0f into the integer 1 instead of
        // 0x3F800000.
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Floats(std::initializer_list<float> values) {
        for (float v : values) {
            F32(v);
        }
    }
    void Str(const std::string& s) {
        // The length in bytes, then the text without a terminating zero: "Box" takes 7 bytes, and
        // an empty string still takes the 4 of its length.
        U32(static_cast<std::uint32_t>(s.size()));
        text += s;
    }
    void Raw(const void* data, std::size_t size) { text.append(static_cast<const char*>(data), size); }

    std::string text;
};

struct Stream {
    std::uint8_t dynamic = 0;
    std::uint32_t stride = 0;
    std::string vertexBytes; // vertexCount x stride bytes; zeros when empty
};
struct BufferSet {
    // Given without the end mark, which Write adds.
    std::vector<VertexElement> elements;
    std::uint32_t vertexCount = 0;
    std::vector<Stream> streams;
    std::vector<std::uint32_t> indices;
};
struct Param {
    std::string name;
    std::uint32_t type = 0;
    // Written with its length in front, so it may hold any bytes, zeros included.
    std::string value;
};
struct Material {
    std::string shader;
    std::vector<Param> params;
};
// The first two fields are positions in File's `sets` and `materials`; the rest are ranges within
// that set's vertices and indices.
struct Part {
    std::uint32_t bufferSet = 0;
    std::uint32_t material = 0;
    std::uint32_t minVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t startIndex = 0;
    std::uint32_t indexCount = 0;
};
struct Mesh {
    Box box;
    std::vector<Part> parts;
};
struct Node {
    std::string name;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::string properties;
    // Position in File's `meshes`. The default places the first mesh.
    std::uint32_t mesh = 0;
};
struct Helper {
    std::string name;
    Vec3 first;
    Vec3 second;
};
struct Light {
    std::string name;
    std::uint32_t type = 0;
};
struct Camera {
    std::string name;
    bool flag = false;
    float fov = 1.0f;
};

struct File {
    std::string tag = "KX2";
    std::uint32_t version = 3;
    std::uint32_t revision = 4;
    std::vector<BufferSet> sets;
    std::vector<Material> materials;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<Helper> helpers;
    // Each group is written as a single zero, so only their number can be chosen.
    std::uint32_t helperGroups = 0;
    // False ends the file right after the helper groups, which leaves out the cameras too,
    // whatever `writeCameras` says.
    bool writeLights = true;
    std::vector<Light> lights;
    bool writeCameras = true;
    std::vector<Camera> cameras;

    std::string Write() const {
        Bytes b;
        b.text = tag;
        b.U32(0);
        b.U32(version);
        b.U32(revision);
        b.U32(0);
        b.Str("");
        b.U32(static_cast<std::uint32_t>(sets.size()));
        for (const BufferSet& set : sets) {
            std::vector<VertexElement> elements = set.elements;
            // The end mark goes onto a copy, so Write can be called again with the same result.
            // The count written next includes it: PositionColour's two elements are stored as
            // three.
            elements.push_back(VERTEX_ELEMENT_END);
            b.U32(static_cast<std::uint32_t>(elements.size()));
            b.Raw(elements.data(), elements.size() * sizeof(VertexElement));
            b.U32(set.vertexCount);
            b.U32(static_cast<std::uint32_t>(set.streams.size()));
            for (const Stream& stream : set.streams) {
                b.U8(stream.dynamic);
                b.U32(stream.stride);
                std::string data = stream.vertexBytes;
                // Fits the data to the size the fields promise: 8 vertices of stride 16 give 128
                // bytes. Shorter data is filled with zeros and longer data is cut, so
                // `vertexBytes` alone cannot make a stream of the wrong length.
                data.resize(static_cast<std::size_t>(set.vertexCount) * stream.stride, '\0');
                b.text += data;
            }
            b.U32(static_cast<std::uint32_t>(set.indices.size()));
            for (std::uint32_t index : set.indices) {
                b.U32(index);
            }
        }
        b.U32(static_cast<std::uint32_t>(materials.size()));
        for (const Material& material : materials) {
            b.Str(material.shader);
            b.U32(static_cast<std::uint32_t>(material.params.size()));
            for (const Param& param : material.params) {
                b.Str(param.name);
                b.U32(param.type);
                b.Str(param.value);
            }
        }
        b.U32(static_cast<std::uint32_t>(meshes.size()));
        for (const Mesh& mesh : meshes) {
            // The layout of a mesh depends on the revision: 4 and up has box and name, 3 the name
            // alone, and lower ones start at the part count. Lowering `revision` therefore moves
            // everything that follows.
            if (revision >= 4) {
                b.Floats({mesh.box.centre.x, mesh.box.centre.y, mesh.box.centre.z, mesh.box.halfExtents.x,
                          mesh.box.halfExtents.y, mesh.box.halfExtents.z});
            }
            if (revision >= 3) {
                b.Str("Mesh");
            }
            b.U32(static_cast<std::uint32_t>(mesh.parts.size()));
            for (const Part& part : mesh.parts) {
                // The order in the list is the order in the file.
                for (std::uint32_t v : {part.bufferSet, part.material, part.minVertex, part.vertexCount,
                                        part.startIndex, part.indexCount}) {
                    b.U32(v);
                }
            }
        }
        b.U32(static_cast<std::uint32_t>(nodes.size()));
        for (const Node& node : nodes) {
            b.Str(node.name);
            b.Floats({node.position.x, node.position.y, node.position.z});
            b.Floats({node.rotation.x, node.rotation.y, node.rotation.z, node.rotation.w});
            b.Floats({0.0f, 0.0f, 0.0f});
            b.U32(0);
            b.Str(node.properties);
            b.U32(node.mesh);
            b.U32(0);
        }
        b.U32(static_cast<std::uint32_t>(helpers.size()));
        for (const Helper& helper : helpers) {
            b.Str(helper.name);
            b.Floats({helper.first.x, helper.first.y, helper.first.z, helper.second.x, helper.second.y,
                      helper.second.z});
        }
        b.U32(helperGroups);
        for (std::uint32_t g = 0; g < helperGroups; ++g) {
            b.U32(0);
        }
        if (!writeLights) {
            return b.text;
        }
        b.U32(0);
        b.U32(static_cast<std::uint32_t>(lights.size()));
        for (const Light& light : lights) {
            b.Str(light.name);
            b.U32(light.type);
            // 22 floats, all 1: in groups of 3, 4, 3, 4, 4 and 4. A light's name and type are the
            // only values a test can set.
            for (int i = 0; i < 3 + 4 + 3 + 4 + 4 + 4; ++i) {
                b.F32(1.0f);
            }
            b.U8(1);
            b.U32(0);
            b.U32(0);
        }
        if (!writeCameras) {
            return b.text;
        }
        b.U32(static_cast<std::uint32_t>(cameras.size()));
        for (const Camera& camera : cameras) {
            b.Str(camera.name);
            b.U8(camera.flag ? 1 : 0);
            // Ten floats in groups of 3, 4 and 3; the 1 is the last of the four, which makes them
            // the identity rotation.
            b.Floats({0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
            b.Floats({camera.fov, 0.0f, 0.0f, 0.0f});
        }
        return b.text;
    }
};

// Position (float3) and colour (D3DCOLOR): 16 bytes a vertex.
inline std::vector<VertexElement> PositionColour() {
    // The colour starts at byte 12, right after the three floats, and ends at 16, the stride that
    // BoxSet gives its stream.
    return {{0, 0, 2, 0, 0, 0}, {0, 12, 4, 0, 10, 0}};
}

// A box of the given half size in one colour, its 36 indices from BoxTriangleIndices.
inline BufferSet BoxSet(float half, std::uint32_t colour) {
    BufferSet set;
    set.elements = PositionColour();
    set.vertexCount = 8;
    Vec3 corners[8];
    BoxCorners({{0.0f, 0.0f, 0.0f}, {half, half, half}}, corners);
    // Laid out as PositionColour describes, 16 bytes for each of the 8 corners; a change to one
    // needs the same change to the other.
    Bytes vertices;
    for (const Vec3& c : corners) {
        vertices.Floats({c.x, c.y, c.z});
        vertices.U32(colour);
    }
    set.streams.push_back({0, 16, vertices.text});
    std::uint16_t indices[36];
    BoxTriangleIndices(indices);
    // Widened from 16 to 32 bits, the size Write stores.
    set.indices.assign(indices, indices + 36);
    return set;
}

// One box mesh of one material and one node placing it.
inline File BoxFile(const std::string& shader, float half = 1.0f, std::uint32_t colour = 0xFFFFFFFFu) {
    File file;
    file.sets.push_back(BoxSet(half, colour));
    file.materials.push_back({shader, {}});
    // The box matches the corners from BoxSet, and the part covers the whole set: vertices 0 to 7
    // and indices 0 to 35.
    file.meshes.push_back({{{0.0f, 0.0f, 0.0f}, {half, half, half}}, {{0, 0, 0, 8, 0, 36}}});
    file.nodes.push_back({"Box", {}, {0.0f, 0.0f, 0.0f, 1.0f}, "", 0});
    return file;
}

// Files in memory, in front of every other provider while the object lives. `readPastEnd` is set
// when a read asks for more bytes than the file has left.
class MemoryFiles : public FileProvider {
public:
    // The list holds a bare pointer to this object, so the destructor has to take it out again.
    MemoryFiles() { FileProviders.insert(FileProviders.begin(), this); }
    ~MemoryFiles() override {
        // Searches for itself, since a provider added later may stand in front by now. The object
        // must still be in the list.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), this));
    }

    bool Exists(const WString& name) override { return files.count(Key(name)) > 0; }
    bool IsReadable(const WString& name) override { return Exists(name); }
    bool IsWritable(const WString&) override { return false; }
    ReadStream* Open(const WString& name) override {
        const auto found = files.find(Key(name));
        // Each call makes a new stream, which Close deletes. The stream refers to `readPastEnd`,
        // so it must be closed before this object goes.
        return found == files.end() ? nullptr : new GuardedStream(name, found->second, readPastEnd);
    }
    void Close(ReadStream* stream) override { delete stream; }
    // Files held here do not turn up in searches; they can only be opened by name.
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    void Add(const std::string& name, const std::string& bytes) {
        // A second Add under an equal key replaces the bytes.
        files[Key(WidenString(name.c_str()))] = bytes;
    }

    // Stays set once a read has raised it; a test that goes on to another file clears it itself.
    bool readPastEnd = false;

private:
    class GuardedStream : public MemoryReadStream {
    public:
        GuardedStream(const WString& streamName, const std::string& bytes, bool& flag)
            : MemoryReadStream(streamName, bytes.data(), static_cast<std::int32_t>(bytes.size())),
              pastEnd(flag) {}
        std::int32_t Read(void* buffer, std::int32_t count) override {
            // Compares with what is left, not with the file's size: at position 6 of 10 bytes a
            // read of 4 is within bounds and a read of 5 sets the flag. The read then goes on as
            // usual.
            if (count > byteCount - position) {
                pastEnd = true;
            }
            return MemoryReadStream::Read(buffer, count);
        }
        bool& pastEnd;
    };

    // Makes names compare without regard to case or kind of slash: "models/a.kxm" and
    // "Models\A.KXM" share one key. Only the letters a to z are folded; other characters must
    // match exactly.
    static std::u16string Key(const WString& name) {
        std::u16string key = name;
        for (char16_t& c : key) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - u'a' + u'A');
            }
            if (c == u'/') {
                c = u'\\';
            }
        }
        return key;
    }

    std::map<std::u16string, std::string> files;
};

} // namespace kxm
