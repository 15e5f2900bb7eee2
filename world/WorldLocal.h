#pragma once
// Shared by the world's file readers only.

#include <algorithm>
#include <vector>

// After a read that failed inside a node's link list: the links not yet read are null; they go.
template <typename NodeT>
void DropNullLinks(std::vector<NodeT>& nodes) {
    for (NodeT& node : nodes) {
        std::erase(node.links, nullptr);
    }
}
