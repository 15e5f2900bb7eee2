#pragma once
// Road nets for cars (the race net and the traffic net of a game) and the connection net along which
// decoration objects move, with the loading of their world-file sections, their queries and the car
// nets' debug drawing and painting.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <functional>
#include <vector>

class BoundedReader;
class MLP;

extern const RegistryName kxCarNetName;
extern const RegistryName ConnectionNetName;

class kxCarNet : public EngineObject<kxCarNet, MessageHandler, kxCarNetName> {
public:
    struct Node {
        Vec3 position;
        // Nodes of the same net.
        std::vector<Node*> links;
        std::uint32_t tag = 0;
        bool active = false;
    };

    // How a section is read: the game's form keeps the box of the active nodes and replaces an
    // empty net by two linked nodes; the server's form keeps neither and gives an empty net one node.
    enum class ReadForm {
        Game,
        Server
    };

    // With a module (the game's), registers SHOWNODES and PAINTNODES with it; the server gives none.
    explicit kxCarNet(const float bounds[6], MLP* module = nullptr);

    // Reads one net's section. `linkLimit` > 0 keeps only that many links of a node. False (reader
    // failed) on a count that cannot be in the file or a link index outside the net.
    bool Read(BoundedReader& in, ReadForm form, std::size_t linkLimit);

    // Nearest node by dx² + (3·dy)² + dz², the lower index on ties, none at 1e9 or more; -1 if none.
    std::int32_t FindNearestNode(const Vec3& position) const;
    // The nearest link (first on ties): its start, its end and the parameter of the nearest point.
    float FindNearestSegment(const Vec3& position, Node*& outNodeA, Node*& outNodeB) const;
    // Index of a node of this net, -1 for null.
    std::int32_t NodeIndex(const Node* node) const;

    // The links between active nodes in white on black, seen from above (x across, z down the rows),
    // the longer side 2047 pixels, as a 24-bit TGA below WritePath. False (logged) when the net has no
    // extent or the file cannot be written.
    bool PaintNodes(const WString& fileName) const;
    // kxRender: while the show-nodes switch is on, draws the nodes and links in pass 21.
    void OnRender(const void* payload, std::uint32_t size);

    float worldBounds[6] = {};
    Vec3 centre;
    Vec3 halfExtent;
    // Never resized after loading: links point into it.
    std::vector<Node> nodes;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// The show-nodes switch of every car net, off at start; SHOWNODES toggles it.
bool ShowNodes();
// Flips the switch; the new state.
bool ToggleShowNodes();

// Where PAINTNODES finds the current game's race net (null or empty: no game). Set by the game
// module; main thread.
using RaceNetSource = std::function<kxCarNet*()>;
void SetCurrentRaceNetSource(RaceNetSource source);

class ConnectionNet : public EngineObject<ConnectionNet, MessageHandler, ConnectionNetName> {
public:
    struct Node {
        Vec3 position;
        std::vector<Node*> links;
        // Low 30 bits: movers holding the node; bit 30: marked.
        std::uint32_t occupancy = 0;
        float speed = 0.0f;

        // A link whose node nobody holds (and, unless anyMark, that is unmarked), searched from a
        // random start; null when none qualifies.
        Node* PickRandomFreeLink(bool anyMark);
    };

    // Reads the section; false (reader failed) on a bad count or a link index outside the net.
    bool Read(BoundedReader& in);
    // Fills `steps` with every prime p with count / 100 <= p < count / 50, or 1 when there is none.
    void CollectPrimeSteps();

    std::vector<Node> nodes;
    std::vector<std::uint32_t> steps;
};

// Squared distance from `point` to the segment start .. start + direction, with the clamped
// parameter of its nearest point.
float SegmentDistanceSquared(const Vec3& point, const Vec3& start, const Vec3& direction, float& outT);
