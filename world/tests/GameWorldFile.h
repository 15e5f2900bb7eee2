/*
 * Turns plain records into the bytes of a world file, so that a test can change one number and
 * load the result. The defaults of the records describe one triangle with one material and one
 * mesh, and a test spoils or multiplies them from there. The writer takes the fixture world's
 * bytes, cuts them where the model sections begin and appends its own sections in the order the
 * load steps read them. It checks nothing, so bad indices and ranges reach the loader as given.
 */
#pragma once
// Test support: world files for the drawn world, the fixture world's sections up to the road graph
// followed by stream sets, materials and meshes made from plain records.

#include "world/WorldFileWriter.h"
#include "world/render/WorldRecords.h"
#include "world/tests/WorldFixtures.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

struct Element {
    std::uint16_t stream = 0;
    std::uint16_t offset = 0;
    std::uint8_t type = 2; // three floats
    std::uint8_t usage = 0;
};

struct StreamSetRecord {
    std::vector<Element> elements = {Element{}};
    // Twelve bytes just hold the default element's three floats, so any offset above 0 runs past
    // the stride unless this grows too.
    std::uint32_t stride = 12;
    std::vector<std::uint32_t> vertexCounts = {3};
    std::vector<std::uint32_t> indices = {0, 1, 2};
};

struct MaterialRecord {
    std::string shader = "World.KXS";
    std::string technique = "Default";
    // {name, kind, text or bytes}
    std::vector<std::tuple<std::string, std::uint32_t, std::string>> parameters;
};

struct PartRecord {
    std::uint32_t streamSet = 0;
    std::uint32_t material = 0;
    std::uint32_t vertexRange[2] = {0, 3};
    std::uint32_t indexRange[2] = {0, 3};
};

struct WorldSections {
    std::vector<StreamSetRecord> streamSets = {StreamSetRecord{}};
    std::vector<MaterialRecord> materials = {MaterialRecord{}};
    std::vector<std::vector<PartRecord>> meshes = {{PartRecord{}}};
};

// The fixture world's file up to the road graph, then these sections and empty placement ones.
inline std::string WorldBytes(WorldFixture& fixture, const WorldSections& sections) {
    std::string bytes = fixture.Bytes();
    for (const auto& [name, offset] : fixture.sections) {
        // Everything from this section to the end of the fixture's file is dropped and written
        // anew below.
        if (name == "world models") {
            bytes.resize(offset);
        }
    }
    WorldFileWriter w;
    w.U32(static_cast<std::uint32_t>(sections.streamSets.size()));
    for (const StreamSetRecord& set : sections.streamSets) {
        w.U32(static_cast<std::uint32_t>(set.elements.size()));
        for (const Element& e : set.elements) {
            // The stream goes in the low half and the offset in the high half: stream 0 at offset
            // 12 gives 0x000C0000.
            w.U32(e.stream | (static_cast<std::uint32_t>(e.offset) << 16));
            w.U8(e.type);
            w.U8(0);
            w.U8(e.usage);
            w.U8(0);
        }
        w.U32(set.stride);
        w.U32(static_cast<std::uint32_t>(set.vertexCounts.size()));
        for (std::uint32_t count : set.vertexCounts) {
            w.U8(0);
            w.U32(count);
            // The vertices are zero bytes, since the load tests look at counts and ranges, not at
            // positions.
            w.bytes.insert(w.bytes.end(), static_cast<std::size_t>(count) * set.stride, 0);
        }
        w.U32(static_cast<std::uint32_t>(set.indices.size()));
        for (std::uint32_t index : set.indices) {
            w.U32(index);
        }
    }
    w.U32(static_cast<std::uint32_t>(sections.materials.size()));
    for (const MaterialRecord& material : sections.materials) {
        w.String(material.shader);
        w.String(material.technique);
        w.U32(static_cast<std::uint32_t>(material.parameters.size()));
        for (const auto& [name, kind, value] : material.parameters) {
            w.String(name);
            w.U32(kind);
            if (kind == 1) {
                w.String(value);
            } else {
                w.U32(static_cast<std::uint32_t>(value.size()));
                w.bytes.insert(w.bytes.end(), value.begin(), value.end());
            }
        }
    }
    w.U32(static_cast<std::uint32_t>(sections.meshes.size()));
    for (const auto& parts : sections.meshes) {
        // The mesh's box, centre and then half extents, so it reaches from 0 to 2 on each axis.
        for (int i = 0; i < 6; ++i) {
            w.F32(1.0f);
        }
        // A marker value that the load test finds again in the mesh.
        w.U32(42);
        w.U32(static_cast<std::uint32_t>(parts.size()));
        for (const PartRecord& part : parts) {
            for (int i = 0; i < 6; ++i) {
                w.F32(0.0f);
            }
            w.U32(part.streamSet);
            w.U32(part.material);
            w.U32(part.vertexRange[0]);
            w.U32(part.vertexRange[1]);
            w.U32(part.indexRange[0]);
            w.U32(part.indexRange[1]);
        }
    }
    // Zero counts for placed objects, markers, points and lights, 16 bytes that the placement
    // tests cut off again.
    for (int i = 0; i < 4; ++i) {
        w.U32(0);
    }
    return bytes + std::string(w.bytes.begin(), w.bytes.end());
}
