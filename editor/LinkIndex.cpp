/*
 * Finds the link under a point without testing every link of the document. Build numbers the links
 * in node, kind and list order and enters each number in the grid cells its line runs through, or
 * in a separate list when the line is very long. FindAt builds first if the index is stale, then
 * runs the exact hit test on the point's cell and on the long links; the lowest number that passes
 * wins.
 */
#include "editor/LinkIndex.h"

#include "editor/EditNode.h"

#include <algorithm>
#include <cstdlib>

using namespace mfc;

namespace {

constexpr std::int64_t CELL = 128;
// Pieces of a line shorter than a cell touch at most 2 x 2 cells.
constexpr std::int64_t PIECE = CELL / 2;
// Beyond the hit test's 2 units across the line and its rounding.
constexpr std::int64_t MARGIN = 4;
constexpr std::int64_t MOST_PIECES = 4096;

// Rounds down rather than toward zero, so cells on the negative side are as wide as the others: -1
// and -128 both give -1, and -129 gives -2.
std::int64_t CellOf(std::int64_t value) {
    return value >= 0 ? value / CELL : -((-value + CELL - 1) / CELL);
}

std::uint64_t Key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
           static_cast<std::uint32_t>(cy);
}

} // namespace

void LinkIndex::AddToCell(std::int64_t cx, std::int64_t cy, std::uint32_t entry) {
    std::vector<std::uint32_t>& list = cells[Key(cx, cy)];
    // Entries arrive in rising order, so a repeat from a neighbouring piece of the same link can
    // only be the last one. The check keeps each list ascending and without duplicates.
    if (list.empty() || list.back() != entry) {
        list.push_back(entry);
    }
}

void LinkIndex::Build(Scene* scene, const std::vector<EditNode*>& nodes) {
    entries.clear();
    cells.clear();
    unplaced.clear();
    for (EditNode* node : nodes) {
        const POINT from = node->GetCenter();
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            for (std::uint32_t id : node->LinkIds(kind)) {
                const GraphNode* target = ResolveLinkNode(scene, id);
                if (target == nullptr) {
                    continue;
                }
                const auto entry = static_cast<std::uint32_t>(entries.size());
                // The source is held as a pointer, so the index must be marked stale before the
                // next lookup once a node is deleted. The target is resolved again by its id at
                // each test.
                entries.push_back(Entry{node, node->NodeId(), id, kind});
                const POINT to = target->GetCenter();
                const std::int64_t dx = static_cast<std::int64_t>(to.x) - from.x;
                const std::int64_t dy = static_cast<std::int64_t>(to.y) - from.y;
                // Keeps a piece within 64 units on either axis: dx 300 and dy 40 give 300 / 64 + 1
                // = 5 pieces of 60 by 8. A distance of 262144 gives 4097 pieces and goes to the
                // unplaced list.
                const std::int64_t pieces = std::max(std::llabs(dx), std::llabs(dy)) / PIECE + 1;
                if (pieces > MOST_PIECES) {
                    unplaced.push_back(entry);
                    continue;
                }
                // Each piece's box, widened by the margin, in the cells it touches.
                for (std::int64_t i = 0; i < pieces; ++i) {
                    const std::int64_t x0 = from.x + dx * i / pieces;
                    const std::int64_t y0 = from.y + dy * i / pieces;
                    const std::int64_t x1 = from.x + dx * (i + 1) / pieces;
                    const std::int64_t y1 = from.y + dy * (i + 1) / pieces;
                    for (std::int64_t cx = CellOf(std::min(x0, x1) - MARGIN);
                         cx <= CellOf(std::max(x0, x1) + MARGIN); ++cx) {
                        for (std::int64_t cy = CellOf(std::min(y0, y1) - MARGIN);
                             cy <= CellOf(std::max(y0, y1) + MARGIN); ++cy) {
                            AddToCell(cx, cy, entry);
                        }
                    }
                }
            }
        }
    }
    built = true;
}

std::uint32_t LinkIndex::FirstHit(Scene* scene, const std::vector<std::uint32_t>& list, int x, int y) const {
    for (std::uint32_t entry : list) {
        const Entry& e = entries[entry];
        const GraphNode* target = ResolveLinkNode(scene, e.targetId);
        if (target != nullptr && LinkHitTest(*e.source, *target, x, y)) {
            return entry;
        }
    }
    return UINT32_MAX;
}

bool LinkIndex::FindAt(Scene* scene, const std::vector<EditNode*>& nodes, int x, int y, LinkRef& found) {
    if (!built) {
        Build(scene, nodes);
    }
    std::uint32_t first = FirstHit(scene, unplaced, x, y);
    if (const auto cell = cells.find(Key(CellOf(x), CellOf(y))); cell != cells.end()) {
        // Both lists ascend, so the smaller of their first hits is the first link overall: 12 from
        // unplaced and 5 from the cell give 5. UINT32_MAX, for no hit, loses to any entry.
        first = std::min(first, FirstHit(scene, cell->second, x, y));
    }
    if (first == UINT32_MAX) {
        return false;
    }
    found = LinkRef{entries[first].sourceId, entries[first].targetId, entries[first].kind};
    return true;
}
