#pragma once
// Model instances: what the game holds and draws. ModelInstance is the base of every drawable model;
// Model is the instance of a static mesh shared through the model cache. Each instance has its own
// copy of the nodes (the game moves, hides or detaches them one instance at a time) while geometry,
// materials and effects stay shared. An instance is the shader-variable scope of its effects while it
// draws them, and owns their "World" matrix. Main thread only.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "render/MeshData.h"
#include "render/ShaderVarSet.h"

#include <cstdint>

class ShaderInstance;

struct ModelPart {
    std::uint32_t bufferSet = 0;
    ShaderInstance* effect = nullptr; // the part's material's effect; null without a device
    std::uint32_t startIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t minVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t passMask = 0; // for the last technique asked
};

struct ModelNode {
    Box meshBox; // in mesh space
    DynArray<ModelPart> parts;
    std::uint32_t passMask = 0; // the union of the parts' masks
    WString name;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 thirdVector;
    WString propertyText;
    Box nodeBox; // in model space
    bool hidden = false;
    // Set: the node's transform goes on top of the draw's world matrix; clear: it is the world matrix.
    bool followsModel = true;
    // Set by the model's owner (the car gives its wheel and damage nodes kinds); 0 by default.
    std::uint32_t kind = 0;
};

class ModelInstance : public ShaderVarSet {
public:
    // The technique of a pass mask that must be computed again.
    static constexpr std::uint32_t NO_TECHNIQUE = 0xFFFFFFFDu; // -3

    ModelInstance() = default;

    // A new parent makes every part's effect forget its resolved variables first.
    void SetParent(ShaderVarSet* set) override;
    // Techniques are style hashes, 0 meaning each effect's current style; passes are 0 to 31.
    virtual void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) = 0;
    // With an override effect every visible node's parts draw with it, whatever their masks say.
    virtual void DrawPass(const Matrix44& world, std::uint32_t pass, std::uint32_t technique,
                          ShaderInstance* overrideEffect) = 0;
    // The union of the parts' pass masks for the technique.
    virtual std::uint32_t GetPassMask(std::uint32_t technique) = 0;

    MeshData* data = nullptr; // one reference while attached
    std::uint32_t worldVariable = NO_VARIABLE_ID;
    DynArray<ShaderInstance*> effects; // one per material, not owned
    DynArray<ModelNode> nodes;
    DynArray<MeshHelper> helpers;
    std::uint32_t passMask = 0;
    std::uint32_t lastTechnique = NO_TECHNIQUE;
    Vec3 centre;      // of the box of the nodes, in model space
    Vec3 halfExtents; // -1e8 each for a model without nodes
    std::uint8_t SoftSkinning = 0;
    // Set once the owner has given this instance's nodes their kinds.
    std::uint8_t nodeKindsSet = 0;
};

class Model : public ModelInstance {
public:
    // From the models factory's file with a texture suffix (the model cache shares the data).
    explicit Model(const WString& file);
    Model(const WString& file, const WString& suffix);
    // From a build result, on fresh data of its own (never cached).
    Model(const MeshBuildResult& built, const WString& suffix);
    // Shares the source's data; the nodes start from the node definitions.
    explicit Model(const Model& source);
    // Gives the data back: the last instance deletes it.
    ~Model() override;
    Model& operator=(const Model&) = delete;

    // Finds or loads the data of file + suffix and attaches it.
    static void Load(Model& model, const WString& file, const WString& suffix);
    // Attaches fresh data built from the result (LoadBuiltMesh); every call builds its own.
    static void LoadBuilt(Model& model, const MeshBuildResult& built, const WString& suffix);

    // A new model on this one's data; the caller owns it.
    Model* NewModel() const;
    // Attaches the data (one more reference) and returns the pass mask of technique 0.
    std::uint32_t SetMesh(StaticMeshData* meshData);
    // The first node of that name, ignoring case; null when none.
    ModelNode* FindNode(const WString& name);

    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) override;
    void DrawPass(const Matrix44& world, std::uint32_t pass, std::uint32_t technique,
                  ShaderInstance* overrideEffect) override;
    std::uint32_t GetPassMask(std::uint32_t technique) override;

private:
    void Release();
};

// Each component RandomRange(low, high), then normalised and scaled to the length high.
Vec3 RandomVector(float low, float high);
