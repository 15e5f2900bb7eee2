#include "world/roads/CarNet.h"

#include "core/files/BoundedReader.h"
#include "platform/win32/Random.h"

#include <algorithm>
#include <cstring>

const RegistryName kxCarNetName("kxCarNet");
const RegistryName ConnectionNetName("ConnectionNet");

namespace {

constexpr float BOX_START = 1e13f;
constexpr float NEAREST_LIMIT = 1e9f;
constexpr float SEGMENT_LIMIT = 1e14f;
constexpr std::uint32_t MARK_BIT = 1u << 30;
constexpr std::uint32_t HOLD_MASK = MARK_BIT - 1;
// Smallest bytes of a node in the file.
constexpr std::uint64_t ROAD_NODE_BYTES = 4 + 12 + 4 + 1 + 4 + 4;
constexpr std::uint64_t CONNECTION_NODE_BYTES = 12 + 4 + 4;

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Reads `count` link indices of a node into pointers to `nodes`; an index outside fails the reader.
template <typename NodeT>
bool ReadLinks(BoundedReader& in, std::vector<NodeT>& nodes, std::vector<NodeT*>& links) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, 4)) {
        return false;
    }
    links.resize(count);
    for (NodeT*& link : links) {
        const std::uint32_t index = in.U32();
        if (in.Failed() || index >= nodes.size()) {
            in.Fail();
            return false;
        }
        link = &nodes[index];
    }
    return true;
}

bool IsPrime(std::uint32_t n) {
    if (n < 2) {
        return false;
    }
    for (std::uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

kxCarNet::kxCarNet(const float bounds[6]) {
    std::memcpy(worldBounds, bounds, sizeof worldBounds);
}

bool kxCarNet::Read(BoundedReader& in, ReadForm form, std::size_t linkLimit) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, ROAD_NODE_BYTES)) {
        return false;
    }
    nodes.assign(count, Node());
    Vec3 lo = {BOX_START, BOX_START, BOX_START};
    Vec3 hi = {-BOX_START, -BOX_START, -BOX_START};
    for (Node& node : nodes) {
        in.U32();
        node.position = in.Vec3();
        in.F32();
        node.active = in.U8() != 0;
        if (!ReadLinks(in, nodes, node.links)) {
            return false;
        }
        node.tag = in.U32();
        if (node.active) {
            lo = {std::min(lo.x, node.position.x), std::min(lo.y, node.position.y),
                  std::min(lo.z, node.position.z)};
            hi = {std::max(hi.x, node.position.x), std::max(hi.y, node.position.y),
                  std::max(hi.z, node.position.z)};
        }
    }
    if (in.Failed()) {
        return false;
    }
    if (form == ReadForm::Server) {
        if (nodes.empty()) {
            nodes.resize(1);
        }
        return true;
    }
    if (nodes.empty()) {
        nodes.resize(2);
        nodes[0].links.push_back(&nodes[1]);
        nodes[1].position = {0.0f, 0.0f, 1.0f};
    }
    centre = Vec3Scale(Vec3Add(lo, hi), 0.5f);
    halfExtent = Vec3Sub(hi, centre);
    if (linkLimit > 0) {
        for (Node& node : nodes) {
            if (node.links.size() > linkLimit) {
                node.links.resize(linkLimit);
            }
        }
    }
    return true;
}

std::int32_t kxCarNet::FindNearestNode(const Vec3& position) const {
    std::int32_t best = -1;
    float bestDistance = NEAREST_LIMIT;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const float dx = nodes[i].position.x - position.x;
        const float dy = 3.0f * (nodes[i].position.y - position.y);
        const float dz = nodes[i].position.z - position.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

float kxCarNet::FindNearestSegment(const Vec3& position, Node*& outNodeA, Node*& outNodeB) const {
    float best = SEGMENT_LIMIT;
    float bestT = 0.0f;
    for (const Node& node : nodes) {
        for (Node* link : node.links) {
            float t = 0.0f;
            const float d =
                SegmentDistanceSquared(position, node.position, Vec3Sub(link->position, node.position), t);
            if (d < best) {
                best = d;
                bestT = t;
                outNodeA = const_cast<Node*>(&node);
                outNodeB = link;
            }
        }
    }
    return bestT;
}

std::int32_t kxCarNet::NodeIndex(const Node* node) const {
    if (node == nullptr) {
        return -1;
    }
    return static_cast<std::int32_t>(node - nodes.data());
}

ConnectionNet::Node* ConnectionNet::Node::PickRandomFreeLink(bool anyMark) {
    const std::size_t count = links.size();
    if (count == 0) {
        return nullptr;
    }
    const std::size_t start = static_cast<std::size_t>(win32::rand()) % count;
    for (std::size_t k = 0; k < count; ++k) {
        Node* link = links[(start + k) % count];
        if ((link->occupancy & HOLD_MASK) == 0 && (anyMark || (link->occupancy & MARK_BIT) == 0)) {
            return link;
        }
    }
    return nullptr;
}

bool ConnectionNet::Read(BoundedReader& in) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, CONNECTION_NODE_BYTES)) {
        return false;
    }
    nodes.assign(count, Node());
    for (Node& node : nodes) {
        node.position = in.Vec3();
        node.speed = in.F32();
        if (!ReadLinks(in, nodes, node.links)) {
            return false;
        }
    }
    return !in.Failed();
}

void ConnectionNet::CollectPrimeSteps() {
    steps.clear();
    const std::size_t count = nodes.size();
    for (std::size_t p = count / 100; p < count / 50; ++p) {
        if (IsPrime(static_cast<std::uint32_t>(p))) {
            steps.push_back(static_cast<std::uint32_t>(p));
        }
    }
    if (steps.empty()) {
        steps.push_back(1);
    }
}

float SegmentDistanceSquared(const Vec3& point, const Vec3& start, const Vec3& direction, float& outT) {
    const Vec3 w = Vec3Sub(point, start);
    const float dot = Dot(w, direction);
    if (dot <= 0.0f) {
        outT = 0.0f;
        return Dot(w, w);
    }
    const float length2 = Dot(direction, direction);
    if (length2 <= dot) {
        outT = 1.0f;
        const Vec3 e = Vec3Sub(point, Vec3Add(start, direction));
        return Dot(e, e);
    }
    outT = dot / length2;
    const Vec3 e = Vec3Sub(w, Vec3Scale(direction, outT));
    return Dot(e, e);
}
