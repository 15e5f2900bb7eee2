#pragma once
// A model that wanders the connection net on its own: it starts at its route's first node heading for
// the second, turns smoothly towards each node it heads for and takes on the node's value as its
// speed. It has no collision; it is drawn, tested for visibility and, for the visibility computation,
// drawn along its whole path. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <memory>
#include <vector>

class ModelInstance;
class ShaderVarSet;
class WorldGame;
struct kxVisRender;
struct kxVisTest;

extern const RegistryName kxDecoObjectName;

// Set only while a path trace runs: objects then turn five times as fast.
extern std::uint8_t DecoFastTurn;

class kxDecoObject : public EngineObject<kxDecoObject, MessageHandler, kxDecoObjectName> {
public:
    // With a video device, loads the model and gives it `shaderVars` (the game world's) as parent.
    kxDecoObject(WorldGame& game, const WString& modelFile, ShaderVarSet* shaderVars = nullptr);
    ~kxDecoObject() override;

    // Back to route[0], heading for route[1], speed 0. A route that names no two nodes of the net
    // leaves the object without a target.
    void Reset();
    // Turns towards the target, moves, picks the next node on arrival and adapts the speed. Only
    // with a model.
    void Update(float dt);
    void VisTest(kxVisTest& test) const;
    void Render(const void* payload, std::uint32_t size);
    // Drives the route from its start in steps of 0.5 s until it heads for route[1] again, drawing
    // the unit box wherever the model would be seen; at most 10 steps per node of the net. Ends at
    // the route start.
    void TraceVisibility(const kxVisRender& render);

    // The rotation and position, after a half turn about the vertical axis in model space.
    Matrix44 ModelMatrix() const;
    // The model's box transformed by the model matrix.
    Box WorldBox() const;

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float speed = 0.0f;
    ConnectionNet::Node* target = nullptr;
    std::unique_ptr<ModelInstance> model;
    ConnectionNet* network = nullptr;
    std::vector<std::uint32_t> route;

private:
    ConnectionNet::Node* RouteNode(std::size_t i) const;
    Quat FacingTarget() const;
};
