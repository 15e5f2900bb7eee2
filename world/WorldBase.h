#pragma once
// The common base of the client and server worlds: the physics space, the world file's header,
// collision and road-net steps, the fixed-step update and the damage scaling. A world belongs to its
// game, which calls Init at once, then the eight load steps (slots 9 to 16) in order, then StepFixed
// every frame. Used on the game's own thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "world/VisibleSet.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class BoundedReader;
class MessageHandler;
class PhysicsSpace;
class ReadStream;
class WorldGame;
class kxCamera;
class kxWorldGeometry;

// damage × the factor of the 8 × 8 table for (source kind, target kind); a kind of 8 or more (the
// kinds come in damage messages, also from peers) gives 0.
float DamageFactor(float damage, std::uint32_t source, std::uint32_t target);

// {first, count}.
using PassRange = std::array<std::int32_t, 2>;

struct WorldMarker {
    WString name;
    Vec3 a;
    Vec3 b;
};

// The physics step frequency setting, steps per second (SETSTEPSIZE). The fixed step length was taken
// from the default at start; nothing reads the setting afterwards.
extern std::atomic<float> PhysicsStepFrequency;

class WorldBase {
public:
    static constexpr float STEP_RATE = 75.0f;
    static constexpr float STEP = 1.0f / STEP_RATE;
    static constexpr int LOAD_STEP_COUNT = 8;

    // Gravity (0, WorldGravity or -196.2, 0) on a new physics space, which the game's physics
    // pointer then names.
    explicit WorldBase(WorldGame& game);
    // The game destroys its scene's entities first: their geometries leave the world's space.
    virtual ~WorldBase();
    WorldBase(const WorldBase&) = delete;
    WorldBase& operator=(const WorldBase&) = delete;

    // Slot 0: takes the context's scene into the game, sets its next id to 1000 and registers the
    // game's six groups with it.
    virtual void Init();
    // Slots 1 to 8: the drawn world's visibility and drawing hooks; the base does nothing.
    virtual void CollectVisibleOfList(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                                      const std::vector<MessageHandler*>& list, bool collect);
    virtual void CollectVisible(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                                kxVisibleSet& set);
    virtual void CollectVisibleFiltered(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                                        const std::vector<MessageHandler*>& list,
                                        std::vector<std::uint32_t>* marks, std::uint32_t markValue,
                                        std::uint32_t initialMark, bool marking, bool collect);
    virtual void RenderFrame(kxCamera* camera, const PassRange& passes, kxVisibleSet& set);
    virtual void ComputeMainVisibility();
    virtual void RenderPasses(kxCamera* camera, const PassRange& passes, kxVisibleSet& set);
    virtual void EndFrame();
    virtual void PrepareVisGroups(kxVisibleSet& set);

    // Slots 9 to 16, the load steps. Each takes the caller's sub-step counter (0 when the step
    // begins), may advance it, and returns the fraction done; 1.0 or more ends the step. A step that
    // finds no open world file reads nothing.
    // The header; a bad file logs and leaves no stream.
    virtual float OpenWorldFile(std::int32_t& subStep);
    // The collision mesh and the world box into the world geometry, the collision space, and the
    // geometry into the space and the scene (also without a file).
    virtual float LoadCollision(std::int32_t& subStep);
    // The two car nets, the path nodes; the connection net and the decoroutes are skipped.
    virtual float LoadRoadGraph(std::int32_t& subStep);
    // The world models, materials and instance groups: skipped.
    virtual float LoadStreamSets(std::int32_t& subStep);
    virtual float LoadMaterials(std::int32_t& subStep);
    virtual float LoadWorldMeshes(std::int32_t& subStep);
    // Reads nothing.
    virtual float LoadPlacedEntities(std::int32_t& subStep);
    // Closes the world file and applies the space's pending changes.
    virtual float LoadMarkersAndLights(std::int32_t& subStep);

    // A placed object leaves the scene: the collision triangles it owned go back to the mesh.
    virtual void ForgetPlacedObject(MessageHandler& object);

    // Runs StepFixed's loop over Update: the steps of 1/75 s while the accumulated time is above 0;
    // the number of steps run. A step that is not finite, is negative or is too large for a step to
    // lower the accumulated time runs nothing (logged once); StepFixedServer likewise.
    std::int32_t StepFixed(float dt);
    // One step: input, network receive and poll; unless INTPause is a non-zero integer the scene's
    // pending adds, the replay, kxPreUpdate, kxUpdate, the recorder's time, collision and the physics
    // step; always kxFinalUpdate and the network send.
    void Update(float dt);
    // The dedicated server's forms: no input, pause, kxPreUpdate or kxFinalUpdate; the physics step
    // is scaled by the time scale.
    void StepFixedServer(float dt);
    void UpdateServer(float dt);
    // Whether StepFixed refuses the step (logged once).
    bool RefuseStep(float dt);

    WorldGame& game;
    float worldBox[6] = {};
    float timeScale = 1.0f;
    std::unique_ptr<PhysicsSpace> physics;
    float stepAccumulator = 0.0f;
    bool stepRefusalLogged = false;
    kxVisibleSet visibleSet;
    // The set a drawing pass runs with; null outside the drawn world's passes.
    kxVisibleSet* currentVisibleSet = nullptr;
    // Made by the collision step; the scene owns it once added.
    kxWorldGeometry* geometry = nullptr;
    bool geometryInScene = false;
    // Open from the header step to the last step; null when the file is missing or bad.
    std::unique_ptr<ReadStream> worldStream;
    std::unique_ptr<BoundedReader> reader;
    std::vector<WorldMarker> markers;

protected:
    // After a failed check: "%s is not a valid world" with the file and the section; closes the file,
    // so the later steps run as for a world without one.
    void RejectWorldFile(const char* section);
    void CloseWorldFile();
};
