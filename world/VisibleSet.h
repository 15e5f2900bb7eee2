#pragma once
// The result of one view's visibility query: the entities that answered visible, those of them that
// draw themselves, and those that draw themselves with render data. Held by the world and by every
// other view owner. Main thread.

#include "core/DynArray.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class MessageHandler;
class ShaderInstance;
class VertexBuffer;
class WorldGame;
template <class Buffer>
struct DynamicBuffer;
struct WorldMeshPart;

struct kxVisibleExtra {
    MessageHandler* entity = nullptr;
    std::uint32_t renderValue = 0;
    std::vector<std::uint32_t> renderList;
};

// One world material's part of a view, filled by the world's objects and drawn by the world renderer.
struct VisGroup {
    struct Entry {
        MessageHandler* object = nullptr;
        std::uint32_t techniqueKey = 0;
    };
    struct PartNode {
        std::vector<Entry> entries;
        std::uint32_t instanceStart = 0;
    };

    ShaderInstance* shader = nullptr;
    ShaderInstance* instancedShader = nullptr;
    std::vector<std::array<std::uint32_t, 3>> list;
    std::map<WorldMeshPart*, PartNode> parts;
    std::uint32_t words[4] = {0, 0, 0, 0};
};

class kxVisibleSet {
public:
    std::vector<MessageHandler*> VisibleList;
    std::vector<MessageHandler*> RenderList;
    std::vector<kxVisibleExtra> ExtraList;
    // Owned and filled by the world renderer, one group per world material.
    DynArray<VisGroup> groups;
    std::uint32_t values[5] = {0, 0, 0, 0, 0};
    // Mesh-part entries over all groups, counted by the world objects' visibility test.
    std::uint32_t instanceTotal = 0;
    // The world renderer's instance buffer lent to this set, and how many acquisitions hold it.
    DynamicBuffer<VertexBuffer>* instanceBuffer = nullptr;
    std::uint32_t instanceUses = 0;
    // Set by the drawn world when it sizes the groups.
    WorldGame* game = nullptr;
};

// The set the renderer draws from; the world's material step makes its own set current.
extern kxVisibleSet* CurrentVisibleSet;
