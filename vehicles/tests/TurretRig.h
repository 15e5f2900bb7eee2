#pragma once
// Test support for turrets: in-memory carrier models whose nodes carry turret property texts, and a
// carrier in a real game that reads and links its turrets from such a model.

#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Turret.h"
#include "vehicles/weapons/TurretConfig.h"

#include <memory>
#include <vector>

struct NodeSpec {
    WString name;
    WString text; // NAME=value lines
    Vec3 position;
};

inline std::unique_ptr<Model> ModelOf(const std::vector<NodeSpec>& specs) {
    MeshBuildResult built(u"Test.KXM");
    for (const NodeSpec& spec : specs) {
        MeshNode node;
        node.name = spec.name;
        node.secondName = spec.text;
        node.position = spec.position;
        built.nodes.push_back(node);
    }
    return std::make_unique<Model>(built, WString());
}

// A carrier box at the origin with the turrets of a model.
class TurretRig {
public:
    explicit TurretRig(VehicleTestGame& game, const std::vector<NodeSpec>& specs) : t(game) {
        model = ModelOf(specs);
        carrier = t.Add(new TestBox(nullptr, {}));
        ReadTurretConfig(*t.game, *model, turrets, *carrier, u"");
        LinkTurrets(*t.game, turrets, *carrier);
    }

    kxTurret* Turret(std::size_t index) const { return static_cast<kxTurret*>(turrets.at(index)); }

    VehicleTestGame& t;
    std::unique_ptr<Model> model;
    TestBox* carrier = nullptr;
    std::vector<MessageHandler*> turrets;
};
