/*
 * Holds the records of a small valid world and serialises them in file order with the world file
 * writer. A test changes the fields it cares about, calls Bytes() and gets the complete file as a
 * string. Bytes() also notes where each section begins, so tests can cut or patch the file at a
 * known place; those offsets are valid only for the string from the latest call.
 */
#pragma once
// Test support: whole world files made with the writer, with the offset where each section starts.

#include "world/WorldFileWriter.h"

#include <string>
#include <vector>

struct WorldFixture {
    std::vector<Vec3> vertices = {{-100, 0, -100}, {100, 0, -100}, {100, 0, 100}, {-100, 0, 100}};
    // Three indices per triangle. The two triangles share the edge from vertex 0 to vertex 2 and
    // together cover a 200 by 200 square at height 0.
    std::vector<std::uint32_t> corners = {0, 2, 1, 0, 3, 2};
    float box[6] = {0, 0, 0, 100, 10, 100};
    std::vector<WorldRoadNodeRecord> race;
    std::vector<WorldRoadNodeRecord> traffic;
    std::vector<WorldPathNodeRecord> pathNodes = {{{0, 0, 0}, {1}}, {{5, 0, 0}, {0}}};
    std::vector<WorldConnectionNodeRecord> connections = {{{0, 0, 0}, 1.0f, {1}}, {{1, 0, 0}, 1.0f, {0}}};
    std::vector<WorldDecorouteRecord> routes = {{0, {0, 1, 0}}, {1, {1, 0, 1}}};
    std::uint32_t version = 5;

    // Section names in file order, with where each starts in `Bytes`.
    std::vector<std::pair<std::string, std::size_t>> sections;

    // Clears the old offsets first, so calling it again does not add a second set. Each mark
    // stores the size written so far, which is the offset of the next byte.
    std::string Bytes() {
        WorldFileWriter w;
        sections.clear();
        auto mark = [&](const char* name) { sections.emplace_back(name, w.bytes.size()); };
        mark("header");
        w.Header(version);
        mark("collision");
        w.Collision(vertices, corners, box);
        mark("roads");
        w.RoadNet(race);
        w.RoadNet(traffic);
        mark("path nodes");
        w.PathNodes(pathNodes);
        mark("connections");
        w.ConnectionNet(connections);
        w.Decoroutes(routes);
        mark("world models");
        w.U32(1); // one chunk
        w.U32(1); // one element
        w.U32(0); // its 8 bytes
        w.U32(0xFF);
        w.U32(12); // vertex size
        w.U32(1);  // one buffer
        w.U8(0);
        w.U32(2); // two vertices
        // Two vertices of 12 bytes are 24 bytes, or six floats.
        for (int i = 0; i < 6; ++i) {
            w.F32(0.0f);
        }
        w.U32(3); // three indices
        for (int i = 0; i < 3; ++i) {
            w.U32(0);
        }
        mark("materials");
        w.U32(1);
        w.String("World.KXS");
        w.String("Default");
        w.U32(2);
        w.String("Tex");
        w.U32(1);
        w.String(" Road.KXT ");
        w.String("Tint");
        w.U32(0);
        w.U32(4);
        w.F32(1.0f);
        mark("instance groups");
        w.U32(1);
        // Seven zero words come before the instance count.
        for (int i = 0; i < 7; ++i) {
            w.U32(0);
        }
        w.U32(1); // one 48-byte instance
        // Twelve words of 4 bytes make up the 48-byte instance.
        for (int i = 0; i < 12; ++i) {
            w.U32(0);
        }
        mark("entities");
        w.U32(0);
        w.U32(0); // markers
        w.U32(0); // poses
        w.U32(0); // lights
        return std::string(w.bytes.begin(), w.bytes.end());
    }
};

// Sets only the position and the links; the record's other fields keep their defaults.
inline WorldRoadNodeRecord RoadNodeAt(Vec3 position, std::vector<std::uint32_t> links) {
    WorldRoadNodeRecord node;
    node.position = position;
    node.links = std::move(links);
    return node;
}
