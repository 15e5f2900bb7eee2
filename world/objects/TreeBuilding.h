#pragma once
// Destructible scenery. A tree stands as part of the static world until its damage fells it: a
// randomly chosen damage model then shows, broken apart by its shader over the fall timer, for ten
// seconds while cars drive through. A building is a damage object that becomes a ruin model chosen by
// its seed: parts named "RUIN..." stay in place, the others fly off as debris ("NOCOL..." without
// collision). Main thread.

#include "world/objects/DamageObject.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class MeshData;
class Model;

extern const RegistryName kxTreeName;
extern const RegistryName kxBuildingName;

// One Model per file that "Models\Damage\" + pattern finds, parented to the world's shader scope; none
// without a video device.
std::vector<std::unique_ptr<Model>> LoadDamageModels(WorldGame& game, const WString& pattern);

class kxTree : public EngineObject<kxTree, kxWorldObject, kxTreeName> {
public:
    static constexpr float VISIBLE_TIME = 10.0f;
    static constexpr float SOUND_MIN_DISTANCE = 1000.0f;
    static constexpr float SOUND_MAX_DISTANCE = 10000.0f;

    kxTree(WorldGame& game, const WString& damagePattern, const WString& soundPattern);
    ~kxTree() override;

    void OnGameReset() override;
    void OnVisTest(kxVisTest& test) override;
    virtual void OnUpdate(float dt);
    virtual void OnRender(RenderPassContext& context);
    virtual void OnTriangleContact(kxTriangleContact& contact);
    virtual void OnDamage(kxDamageMessage& damage);
    virtual void Fall(std::uint32_t killer);
    // "HP" (-1 when absent): the maximum and the starting hit points.
    void LoadProperties(const VarTree& properties);

    WorldGame& game;
    float hitPoints = -1.0f;
    float maxHitPoints = -1.0f;
    std::vector<std::unique_ptr<Model>> damageModels;
    std::vector<WString> fallSounds;
    std::unique_ptr<Model> fallen;
    float fallTimer = 0.0f;
    std::uint32_t fallTimerId = 0;
    std::vector<std::uint32_t> listeners;
    // The damage models whose meshes carry the "Tree" stream.
    std::set<const MeshData*> prepared;

private:
    // The second stream: one random pair per triangle, on every vertex of the triangle.
    void PrepareMeshes(Model& model);
};

class kxBuilding : public EngineObject<kxBuilding, kxDamageObjectBase, kxBuildingName> {
public:
    static constexpr float NODE_RANGE_SQUARED = 10000.0f;

    kxBuilding(WorldGame& game, const WString& damagePattern, const WString& soundPattern);
    ~kxBuilding() override;

    void OnGameReset() override;
    void OnVisTest(kxVisTest& test) override;
    bool Destroy(std::uint32_t killer) override;
    void DebrisVisTest(kxVisTest& test) override;
    virtual void OnRender(RenderPassContext& context);

    std::vector<std::unique_ptr<Model>> ruinModels;
    std::unique_ptr<Model> ruin;
    std::vector<ModelNode*> ruinParts;
    // One cached vis node per debris piece, in order.
    std::vector<VisNode*> debrisNodes;
    std::uint32_t seed = 0;
    std::uint8_t destroyed = 0;
};
