#pragma once
// The links of a mission document by where they run: a grid of cells, each listing the links whose
// line passes through it, so that a hit test looks only at the links near the point. Built at the
// first lookup after the document marks it stale.

#include "editor/GraphNode.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class EditNode;
class Scene;

class LinkIndex {
public:
    // The nodes or links changed: the next lookup builds the index again.
    void Stale() { built = false; }
    // The first link, in the nodes' order, then by kind and list order, whose line passes the point.
    bool FindAt(Scene* scene, const std::vector<EditNode*>& nodes, int x, int y, LinkRef& found);

private:
    struct Entry {
        GraphNode* source;
        std::uint32_t sourceId;
        std::uint32_t targetId;
        std::uint32_t kind;
    };
    void Build(Scene* scene, const std::vector<EditNode*>& nodes);
    void AddToCell(std::int64_t cx, std::int64_t cy, std::uint32_t entry);
    // The first entry of the ascending list that passes the point; UINT32_MAX when none.
    std::uint32_t FirstHit(Scene* scene, const std::vector<std::uint32_t>& list, int x, int y) const;

    std::vector<Entry> entries;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
    // Links too long to list cell by cell (a file's far-flung rectangles): tested at every lookup.
    std::vector<std::uint32_t> unplaced;
    bool built = false;
};
