/*
 * Appends world records to one growing byte buffer and never goes back to patch it. Larger values
 * are broken down into U32 and U8 calls or raw byte runs, and each list goes out as a u32 count
 * followed by its elements, so a reader knows how much to take before it starts. The sections
 * carry no tag or length of their own: the order in which the caller invokes the section methods
 * is the only thing that places them in the file.
 */
#include "world/WorldFileWriter.h"

#include <cstring>

void WorldFileWriter::U32(std::uint32_t v) {
    // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

void WorldFileWriter::F32(float v) {
    std::uint32_t bits;
    // Copies the bit pattern, where a pointer cast would break the aliasing rules. 1.0f becomes
    // 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
}

void WorldFileWriter::Vec(const Vec3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
}

void WorldFileWriter::String(const std::string& text) {
    // The length counts bytes and no terminator follows, so an empty string is just four zero
    // bytes.
    U32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void WorldFileWriter::Header(std::uint32_t version) {
    // Three characters without a terminator: the header takes 3 + 12 = 15 bytes, so the data
    // behind it is not aligned to four bytes.
    bytes.insert(bytes.end(), {'K', 'X', '2'});
    U32(0);
    U32(version);
    U32(0);
}

void WorldFileWriter::Collision(const std::vector<Vec3>& vertices,
                                const std::vector<std::uint32_t>& triangleCorners, const float worldBox[6]) {
    U32(static_cast<std::uint32_t>(vertices.size()));
    for (const Vec3& v : vertices) {
        Vec(v);
    }
    // Counts triangles, not corners. With 7 corners the count is 2, and the loop below also stops
    // after two triangles, so an incomplete last triangle is left out of both.
    U32(static_cast<std::uint32_t>(triangleCorners.size() / 3));
    for (std::size_t i = 0; i + 2 < triangleCorners.size(); i += 3) {
        U32(triangleCorners[i]);
        U32(triangleCorners[i + 1]);
        U32(triangleCorners[i + 2]);
    }
    // The array parameter is really a pointer, so the caller must supply six floats; the compiler
    // does not check it.
    for (int i = 0; i < 6; ++i) {
        F32(worldBox[i]);
    }
}

void WorldFileWriter::RoadNet(const std::vector<WorldRoadNodeRecord>& nodes) {
    U32(static_cast<std::uint32_t>(nodes.size()));
    for (const WorldRoadNodeRecord& node : nodes) {
        U32(node.id);
        Vec(node.position);
        // The record has no field for this float, but its four bytes are part of the node's
        // layout. A node with two links takes 4 + 12 + 4 + 1 + 4 + 8 + 4 = 37 bytes.
        F32(0.0f);
        U8(node.bounded ? 1 : 0);
        U32(static_cast<std::uint32_t>(node.links.size()));
        for (std::uint32_t link : node.links) {
            U32(link);
        }
        U32(node.tag);
    }
}

void WorldFileWriter::PathNodes(const std::vector<WorldPathNodeRecord>& nodes) {
    U32(static_cast<std::uint32_t>(nodes.size()));
    for (const WorldPathNodeRecord& node : nodes) {
        Vec(node.position);
        U32(static_cast<std::uint32_t>(node.links.size()));
        for (std::uint32_t link : node.links) {
            U32(link);
        }
    }
}

void WorldFileWriter::ConnectionNet(const std::vector<WorldConnectionNodeRecord>& nodes) {
    U32(static_cast<std::uint32_t>(nodes.size()));
    for (const WorldConnectionNodeRecord& node : nodes) {
        Vec(node.position);
        F32(node.value);
        U32(static_cast<std::uint32_t>(node.links.size()));
        for (std::uint32_t link : node.links) {
            U32(link);
        }
    }
}

void WorldFileWriter::Decoroutes(const std::vector<WorldDecorouteRecord>& routes) {
    U32(static_cast<std::uint32_t>(routes.size()));
    for (const WorldDecorouteRecord& route : routes) {
        U32(route.model);
        U32(static_cast<std::uint32_t>(route.points.size()));
        for (std::uint32_t p : route.points) {
            U32(p);
        }
    }
}

void WorldFileWriter::Quaternion(const Quat& q) {
    // The scalar part goes last, so the identity rotation is written as 0, 0, 0, 1.
    F32(q.x);
    F32(q.y);
    F32(q.z);
    F32(q.w);
}

void WorldFileWriter::PlacedObjects(const std::vector<WorldPlacedRecord>& objects) {
    U32(static_cast<std::uint32_t>(objects.size()));
    for (const WorldPlacedRecord& object : objects) {
        String(object.name);
        String(object.properties);
        Vec(object.position);
        Quaternion(object.rotation);
        // A constant that the record does not carry; its twelve bytes keep the mesh number at its
        // place in the layout.
        Vec({1.0f, 1.0f, 1.0f});
        U32(object.mesh);
        U32(object.firstTriangle);
        U32(object.triangleCount);
    }
}

void WorldFileWriter::Markers(const std::vector<WorldMarkerRecord>& markers) {
    U32(static_cast<std::uint32_t>(markers.size()));
    for (const WorldMarkerRecord& marker : markers) {
        String(marker.name);
        Vec(marker.a);
        Vec(marker.b);
    }
}

void WorldFileWriter::Points(const std::vector<WorldPointRecord>& points) {
    U32(static_cast<std::uint32_t>(points.size()));
    for (const WorldPointRecord& point : points) {
        String(point.name);
        Vec(point.position);
        Quaternion(point.rotation);
    }
}

void WorldFileWriter::Lights(const std::vector<WorldLightRecord>& lights) {
    U32(static_cast<std::uint32_t>(lights.size()));
    for (const WorldLightRecord& light : lights) {
        String(light.name);
        U32(light.type);
        Vec(light.position);
        Quaternion(light.rotation);
        Vec({1.0f, 1.0f, 1.0f});
        // Goes through pointers to avoid copying the colours; all four diffuse floats precede the
        // specular ones.
        for (const Vec4* colour : {&light.diffuse, &light.specular}) {
            F32(colour->x);
            F32(colour->y);
            F32(colour->z);
            F32(colour->w);
        }
        F32(light.innerAngle);
        F32(light.outerAngle);
        F32(light.zNear);
        F32(light.zFar);
        // The cast keeps the signed value's bits, so -1 is stored as 0xFF.
        U8(static_cast<std::uint8_t>(light.shadowMode));
        U32(light.shadowWidth);
        U32(light.shadowHeight);
    }
}

void WorldFileWriter::StreamSets(const std::vector<WorldStreamSetRecord>& sets) {
    U32(static_cast<std::uint32_t>(sets.size()));
    for (const WorldStreamSetRecord& set : sets) {
        U32(static_cast<std::uint32_t>(set.elements.size()));
        for (const WorldVertexElementRecord& e : set.elements) {
            // Packs two 16-bit fields, stream in the low half: stream 1 with offset 12 gives
            // 0x000C0001, stored as 01 00 0C 00. Widening before the shift keeps large offsets
            // from overflowing a signed int.
            U32(e.stream | (static_cast<std::uint32_t>(e.offset) << 16));
            U8(e.type);
            U8(e.method);
            U8(e.usage);
            U8(e.usageIndex);
        }
        U32(set.stride);
        U32(static_cast<std::uint32_t>(set.buffers.size()));
        for (const std::string& buffer : set.buffers) {
            U8(0);
            // Counts vertices, not bytes: 120 bytes at stride 12 give 10. A reader gets the byte
            // length back as count times stride, which is why a buffer must hold whole vertices.
            // The test avoids dividing by zero.
            U32(set.stride > 0 ? static_cast<std::uint32_t>(buffer.size() / set.stride) : 0);
            bytes.insert(bytes.end(), buffer.begin(), buffer.end());
        }
        U32(static_cast<std::uint32_t>(set.indices.size()));
        for (std::uint32_t index : set.indices) {
            U32(index);
        }
    }
}

void WorldFileWriter::Materials(const std::vector<WorldMaterialRecord>& materials) {
    U32(static_cast<std::uint32_t>(materials.size()));
    for (const WorldMaterialRecord& material : materials) {
        String(material.shader);
        String(material.technique);
        U32(static_cast<std::uint32_t>(material.parameters.size()));
        for (const WorldMaterialParamRecord& parameter : material.parameters) {
            String(parameter.name);
            U32(parameter.kind);
            // Both branches produce a u32 byte length and then the bytes, so a reader can step
            // over a value without knowing its kind.
            if (parameter.kind == 1) {
                String(parameter.value);
            } else {
                U32(static_cast<std::uint32_t>(parameter.value.size()));
                bytes.insert(bytes.end(), parameter.value.begin(), parameter.value.end());
            }
        }
    }
}

void WorldFileWriter::Meshes(const std::vector<WorldMeshRecord>& meshes) {
    U32(static_cast<std::uint32_t>(meshes.size()));
    for (const WorldMeshRecord& mesh : meshes) {
        Vec(mesh.box.centre);
        Vec(mesh.box.halfExtents);
        U32(mesh.value);
        U32(static_cast<std::uint32_t>(mesh.parts.size()));
        for (const WorldMeshPartRecord& part : mesh.parts) {
            // A part has no box of its own, so the mesh's box is repeated for each one.
            Vec(mesh.box.centre);
            Vec(mesh.box.halfExtents);
            U32(part.streamSet);
            U32(part.material);
            U32(part.minVertex);
            U32(part.vertexCount);
            U32(part.indexStart);
            U32(part.indexCount);
        }
    }
}
