/*
 * Reads the road and connection graphs from a bounded reader and answers queries on them: nearest
 * node, nearest link, a random free link. Links are plain pointers into the net's own node vector,
 * so that vector must not grow, shrink or be copied elsewhere once they are read. The road net can
 * also be shown, as lines in one render pass while a global flag is on, or as an image file. The
 * console commands are shared by all nets; painting finds its net through the source function set
 * last.
 */
#include "world/roads/CarNet.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/console/ConsoleCommand.h"
#include "core/console/EngineCommands.h"
#include "core/files/BoundedReader.h"
#include "platform/win32/Random.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

const RegistryName kxCarNetName("kxCarNet");
const RegistryName ConnectionNetName("ConnectionNet");

namespace {

constexpr float BOX_START = 1e13f;
// Compared with squared distances, so a node counts only within about 31623 units; SEGMENT_LIMIT
// likewise allows 10 million.
constexpr float NEAREST_LIMIT = 1e9f;
constexpr float SEGMENT_LIMIT = 1e14f;
// Bit 30 of an occupancy is the mark and the bits below it are the holds, so a marked link can
// still have no holds.
constexpr std::uint32_t MARK_BIT = 1u << 30;
constexpr std::uint32_t HOLD_MASK = MARK_BIT - 1;
// Smallest bytes of a node in the file.
constexpr std::uint64_t ROAD_NODE_BYTES = 4 + 12 + 4 + 1 + 4 + 4;
// Position, speed and link count: 20 bytes for a node without links.
constexpr std::uint64_t CONNECTION_NODE_BYTES = 12 + 4 + 4;
constexpr std::int32_t NODE_PASS = 21;
constexpr float NODE_MARK_HEIGHT = 10.0f;
constexpr float PAINT_SIZE = 2047.0f;
constexpr std::uint32_t PAINT_WHITE = 0xFFFFFFFFu;
const char16_t* const DEFAULT_PAINT_FILE = u"TrackImage.TGA";

// Relaxed access is enough, as the flag guards no other data.
std::atomic<bool> showNodes{false};
RaceNetSource currentRaceNet;

FunctionCommand showNodesCommand(u"SHOWNODES", [](const WString&) { ToggleShowNodes(); });
FunctionCommand paintNodesCommand(u"PAINTNODES", [](const WString& arguments) {
    // The net is looked up each time the command runs, so no pointer to it is kept here.
    kxCarNet* net = currentRaceNet ? currentRaceNet() : nullptr;
    if (net == nullptr) {
        LogPrintf("PAINTNODES: no game with a race net");
        return;
    }
    const WString name = TrimString(arguments);
    net->PaintNodes(name.empty() ? WString(DEFAULT_PAINT_FILE) : name);
});

// Alpha is scaled along with the colour.
Colour4 Halved(const float colour[4], bool half) {
    const float f = half ? 0.5f : 1.0f;
    return {colour[0] * f, colour[1] * f, colour[2] * f, colour[3] * f};
}

// Position along one image axis: 0 across an axis of no extent, where the plain ratio has none.
float ImageCoordinate(float value, float minimum, float extent, std::int32_t size) {
    return extent > 0.0f ? (value - minimum) / extent * static_cast<float>(size) : 0.0f;
}

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Reads `count` link indices of a node into pointers to `nodes`; an index outside fails the reader.
template <typename NodeT>
bool ReadLinks(BoundedReader& in, std::vector<NodeT>& nodes, std::vector<NodeT*>& links) {
    const std::uint32_t count = in.U32();
    // The count is checked against the remaining data before the resize, so a damaged count cannot
    // cause a huge allocation.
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
        // Links may point ahead to nodes not yet read, because the vector already has its full
        // length.
        link = &nodes[index];
    }
    return true;
}

bool IsPrime(std::uint32_t n) {
    if (n < 2) {
        return false;
    }
    // Trial division up to the square root: 91 is rejected at 7, and 97 passes once 10 x 10
    // exceeds it.
    for (std::uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// `bounds` must hold six floats, which are copied. Without a module the net works but adds no
// commands.
kxCarNet::kxCarNet(const float bounds[6], MLP* module) {
    HandlerTable<kxCarNet>::Get().FillOnce([](HandlerTable<kxCarNet>& table) {
        table.Add(kxRenderName.id,
                  [](kxCarNet& self, void* p, std::uint32_t size, std::uint32_t) { self.OnRender(p, size); });
    });
    std::memcpy(worldBounds, bounds, sizeof worldBounds);
    if (module != nullptr) {
        module->AddCommand(&showNodesCommand);
        module->AddCommand(&paintNodesCommand);
    }
}

bool kxCarNet::Read(BoundedReader& in, ReadForm form, std::size_t linkLimit) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, ROAD_NODE_BYTES)) {
        return false;
    }
    // All nodes are created before any link is read; growing the vector later would leave the link
    // pointers dangling.
    nodes.assign(count, Node());
    Vec3 lo = {BOX_START, BOX_START, BOX_START};
    Vec3 hi = {-BOX_START, -BOX_START, -BOX_START};
    for (Node& node : nodes) {
        // Read and dropped to keep the reader in step, like the float after the position.
        in.U32();
        node.position = in.Vec3();
        in.F32();
        node.active = in.U8() != 0;
        if (!ReadLinks(in, nodes, node.links)) {
            return false;
        }
        node.tag = in.U32();
        // Inactive nodes stay in the net but do not widen the box that PaintNodes scales by.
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
    // The server form ends here: centre and halfExtent are not set, linkLimit is not applied, and
    // an empty net gets a single node.
    if (form == ReadForm::Server) {
        if (nodes.empty()) {
            nodes.resize(1);
        }
        return true;
    }
    // An empty net gets two nodes one unit apart with a link from the first to the second, so
    // FindNearestSegment has a segment to find.
    if (nodes.empty()) {
        nodes.resize(2);
        nodes[0].links.push_back(&nodes[1]);
        nodes[1].position = {0.0f, 0.0f, 1.0f};
    }
    // Active nodes from x 10 to 30 give a centre of 20 and a half extent of 10.
    centre = Vec3Scale(Vec3Add(lo, hi), 0.5f);
    halfExtent = Vec3Sub(hi, centre);
    // A limit of 0 keeps all links; otherwise those first in the file survive.
    if (linkLimit > 0) {
        for (Node& node : nodes) {
            if (node.links.size() > linkLimit) {
                node.links.resize(linkLimit);
            }
        }
    }
    return true;
}

// Inactive nodes take part too. On a tie the lower index wins, and -1 means an empty net or
// nothing within the limit.
std::int32_t kxCarNet::FindNearestNode(const Vec3& position) const {
    std::int32_t best = -1;
    float bestDistance = NEAREST_LIMIT;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const float dx = nodes[i].position.x - position.x;
        // Height counts threefold before squaring, so a node 2 units above is as far as one 6
        // units away on the level (36). This favours nodes on the same level where roads cross
        // over each other.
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

// Returns the position along the link, 0 at outNodeA and 1 at outNodeB, not the distance. If no
// link is found it returns 0 and leaves both pointers as they were, so the caller should set them
// beforehand.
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

// The pointer must come from this net's own vector, since the index is plain pointer subtraction;
// null gives -1.
std::int32_t kxCarNet::NodeIndex(const Node* node) const {
    if (node == nullptr) {
        return -1;
    }
    return static_cast<std::int32_t>(node - nodes.data());
}

bool kxCarNet::PaintNodes(const WString& fileName) const {
    const float width = 2.0f * halfExtent.x;
    const float height = 2.0f * halfExtent.z;
    const float minX = centre.x - halfExtent.x;
    const float minZ = centre.z - halfExtent.z;
    // The longer side gets 2047 pixels and the other keeps the proportion: a box of 200 by 100
    // becomes 2047 by 1023. A side of no extent comes out as 0 and is refused below.
    const float longer = height > width ? height : width;
    // A net whose nodes all stand on one spot (or whose box is not finite) has no ratio.
    const float ratioX = width / longer;
    const float ratioZ = height / longer;
    const auto w = static_cast<std::int32_t>(std::isfinite(ratioX) ? PAINT_SIZE * ratioX : 0.0f);
    const auto h = static_cast<std::int32_t>(std::isfinite(ratioZ) ? PAINT_SIZE * ratioZ : 0.0f);
    if (w <= 0 || h <= 0) {
        LogPrintf("PAINTNODES: the race net has no extent to paint");
        return false;
    }
    // The clamps below allow x = w and y = h, so the largest index is h * w + w; the extra row and
    // column keep it inside the buffer.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w + 1) * static_cast<std::size_t>(h + 1), 0);
    const auto toImage = [&](const Vec3& p) {
        return Vec2{ImageCoordinate(p.x, minX, width, w), ImageCoordinate(p.z, minZ, height, h)};
    };
    for (const Node& node : nodes) {
        if (!node.active) {
            continue;
        }
        for (const Node* link : node.links) {
            if (!link->active) {
                continue;
            }
            const Vec2 p0 = toImage(node.position);
            const Vec2 p1 = toImage(link->position);
            const float dx = p1.x - p0.x;
            const float dy = p1.y - p0.y;
            // A value that is not finite must not reach the integer conversions below.
            if (!std::isfinite(dx) || !std::isfinite(dy)) {
                continue;
            }
            // About one step per pixel of length: dx 3 and dy 4 give five steps with t from 0 to
            // 0.8. The minimum of 1 lets a link shorter than a pixel still mark its start.
            const float n = std::max(1.0f, std::sqrt(dx * dx + dy * dy));
            for (std::int32_t i = 0; static_cast<float>(i) < n; ++i) {
                const float t = std::min(std::max(static_cast<float>(i) / n, 0.0f), 1.0f);
                const auto x = static_cast<std::int32_t>(Clamp(p0.x + dx * t, 0.0f, static_cast<float>(w)));
                const auto y = static_cast<std::int32_t>(Clamp(p0.y + dy * t, 0.0f, static_cast<float>(h)));
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x)] = PAINT_WHITE;
            }
        }
    }
    // The file holds rows 0 to h - 1 in buffer order; the writer takes its rows last to first.
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) {
        const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(y) * w;
        std::copy(from, from + w, rows.begin() + static_cast<std::ptrdiff_t>(h - 1 - y) * w);
    }
    if (!WriteScreenshotFile(fileName, rows, w, h)) {
        LogError("PAINTNODES: cannot write %s", fileName);
        return false;
    }
    return true;
}

void kxCarNet::OnRender(const void* payload, std::uint32_t size) {
    // The order matters: the payload is tested for null and size before its pass is read.
    if (!showNodes.load(std::memory_order_relaxed) || payload == nullptr ||
        size < sizeof(RenderPassContext) ||
        static_cast<const RenderPassContext*>(payload)->pass != NODE_PASS) {
        return;
    }
    auto* video = static_cast<VideoDevice*>(Engine.video);
    if (video == nullptr) {
        return;
    }
    for (const Node& node : nodes) {
        video->DrawLine(node.position, Vec3Add(node.position, Vec3{0.0f, NODE_MARK_HEIGHT, 0.0f}),
                        Halved(colour, !node.active));
        for (const Node* link : node.links) {
            // A link is dimmed by the state of the node it leads to, the upright mark by the
            // node's own.
            video->DrawLine(node.position, link->position, Halved(colour, !link->active));
        }
    }
}

bool ShowNodes() {
    return showNodes.load(std::memory_order_relaxed);
}

bool ToggleShowNodes() {
    const bool on = !showNodes.load(std::memory_order_relaxed);
    showNodes.store(on, std::memory_order_relaxed);
    return on;
}

// An empty function is allowed; PAINTNODES then reports that there is no net.
void SetCurrentRaceNetSource(RaceNetSource source) {
    currentRaceNet = std::move(source);
}

// Starts at a random link and goes round once, so each is tried: with four links and start 3 the
// order is 3, 0, 1, 2. A held link is never returned, a marked one only with anyMark. The caller
// has to take the hold itself.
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

// On failure the nodes read so far remain, so a false result means the net should not be used.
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

// Collects the primes from 1% up to, but not including, 2% of the node count: 1000 nodes give 11,
// 13, 17 and 19. Small nets may have none, and the step 1 then keeps the list from being empty.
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

// `direction` is the whole way from start to end, not a unit vector. For a point (4, 3, 0) and a
// segment from the origin along (10, 0, 0), dot is 40 and length2 100, so outT is 0.4 and the
// result 9.
float SegmentDistanceSquared(const Vec3& point, const Vec3& start, const Vec3& direction, float& outT) {
    const Vec3 w = Vec3Sub(point, start);
    const float dot = Dot(w, direction);
    // Also catches a segment of no length, whose dot is 0, so the division below never sees a zero
    // length.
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
