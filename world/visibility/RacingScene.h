#pragma once
// The racing scene of a client game: it owns the loaded world's vis nodes, sorts the game's entities
// into the lists the view queries use, holds the world's static objects, reads and writes the vis file
// and, in debug mode, draws its nodes. OcclusionGroup is how the world and the scene reach it.
// Main thread.

#include "core/EngineString.h"
#include "core/objects/EngineObject.h"
#include "core/objects/Scene.h"
#include "world/visibility/VisTest.h"

#include <cstdint>
#include <memory>
#include <vector>

class FunctionCommand;
class MLP;
class VisNode;
class WorldGame;
class kxCamera;
class kxVisibleSet;

extern const RegistryName kxRacingSceneName;

class OcclusionGroup : public EntityGroup {
public:
    virtual void RegisterCommands() = 0;
    // The base reads nothing.
    virtual void LoadVisFile(const WString& path);
    virtual void AddStaticObject(MessageHandler* object) = 0;
    virtual void RemoveStaticObject(MessageHandler* object) = 0;
    virtual void TestList(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                          const std::vector<MessageHandler*>& candidates, bool collect) = 0;
    virtual void QueryFromNode(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                               kxVisibleSet& set, VisNode* node) = 0;
    virtual void QueryNearest(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                              kxVisibleSet& set) = 0;
    virtual void TestListMarked(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                                const std::vector<MessageHandler*>& list, std::vector<std::uint32_t>* marks,
                                std::uint32_t markValue, std::uint32_t initialMark, bool marking,
                                bool collect) = 0;

    std::vector<MessageHandler*> RenderOnlyEntities;
    // The scene id of the first entity the world's entity step created.
    std::uint32_t FirstEntityId = 0;
};

class kxRacingScene : public EngineObject<kxRacingScene, MessageHandler, kxRacingSceneName>,
                      public OcclusionGroup {
public:
    explicit kxRacingScene(WorldGame& game);
    // Deletes the nodes.
    ~kxRacingScene() override;

    // Entities that handle kxOcclusionData are in no list, except those of the exact class
    // kxFlitsPaal; else kxVisTest handlers go to VisTestedEntities, kxRender handlers to
    // RenderOnlyEntities.
    void Add(MessageHandler* object) override;
    // A placed object that leaves the scene or is destroyed also leaves the static objects, the
    // nodes' views (its entries become empty) and, through the world, the renderer's list and the
    // collision owners.
    void Remove(MessageHandler* object) override;
    void Forget(MessageHandler* object) override;

    // In debug mode, the eleven vis commands into the game's command map (once; the destructor takes
    // them out again). Else nothing.
    void RegisterCommands() override;
    // Reads a vis file of any version. A missing, short, wrongly tagged or cut file changes nothing.
    void LoadVisFile(const WString& path) override;
    void AddStaticObject(MessageHandler* object) override;
    void RemoveStaticObject(MessageHandler* object) override;

    void TestList(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                  const std::vector<MessageHandler*>& candidates, bool collect) override;
    void QueryFromNode(kxCamera* camera, const PassRange& passes, std::uint32_t refId, kxVisibleSet& set,
                       VisNode* node) override;
    void QueryNearest(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                      kxVisibleSet& set) override;
    void TestListMarked(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                        const std::vector<MessageHandler*>& list, std::vector<std::uint32_t>* marks,
                        std::uint32_t markValue, std::uint32_t initialMark, bool marking,
                        bool collect) override;

    // Asks each entity of the list with one payload and collects the answers into the set.
    void PostVisTest(kxCamera* camera, const PassRange& passes, std::uint32_t refId, kxVisibleSet& set,
                     const std::vector<MessageHandler*>& list, bool collect);
    // The same, with the payload's mark set to `initialMark` before each entity; with marking on, a
    // visible entity that left the mark non-zero gets `markValue` at its place in `marks`.
    void PostVisTestMarked(kxCamera* camera, const PassRange& passes, std::uint32_t refId, kxVisibleSet& set,
                           const std::vector<MessageHandler*>& list, std::vector<std::uint32_t>* marks,
                           std::uint32_t markValue, std::uint32_t initialMark, bool marking, bool collect);

    // Each node's index becomes its place in the list.
    void NumberNodes();
    // Deletes every node; the compute index goes back to 0.
    void ClearNodes();
    // kxRender: with show nodes on, in pass 20, a line up from every node and the nearest node's view.
    void DrawVisNodes(const void* payload, std::uint32_t size);

    // Node placement (the callers renumber). A point within the radius of the nearest node (plain 3D
    // distance) is refused; a usable point first makes an unusable nearest node usable when a view ray
    // of 100 towards it hits nothing. With `needGround` a point without ground within 100 below is
    // refused. True when a node was appended.
    bool AddVisNode(float x, float y, float z, float radius, bool needGround, bool usable);
    // Replaces the nodes by one per node of both car nets and one per "VIS" marker, each halfway up to
    // the ceiling above (VisHeight, 10 when unset, plus 50 at most).
    void GenerateRoadNodes(float radius);
    // Adds a node 10 above the ground under every grid point of the world box.
    void GenerateGrid(float spacing);
    // Adds a node at the main camera and computes it at once.
    void AddCameraNode();
    // Splits every usable node of the split range; the new nodes become the split range.
    void SplitNodes(float radius);
    // Ten nodes around the node, each at the first hit of a ray of length 2r (moved 4 off the wall) or
    // at its end.
    void SplitNode(VisNode& node, float radius);
    // Each node takes the views of the nodes closer than 2.1 times the larger radius (at least
    // `minimumRadius`), as they were before the merge.
    void MergeNodes(float minimumRadius);

    WorldGame& game;
    std::vector<VisNode*> nodes;
    std::vector<MessageHandler*> VisTestedEntities;
    std::vector<MessageHandler*> StaticOccludees;
    std::uint8_t showNodes = 0;
    std::uint8_t visEnabled = 1;
    std::uint32_t splitBegin = 0;
    std::uint32_t splitEnd = 0;
    std::uint32_t computeIndex = 0;
    std::vector<VisNode*> CurrentNodeStack;

private:
    // The ray's hit (point, normal, distance) or false.
    bool CastRay(const Vec3& from, const Vec3& direction, float length, Vec3* outPoint = nullptr,
                 Vec3* outNormal = nullptr, float* outDistance = nullptr);

    std::vector<std::unique_ptr<FunctionCommand>> visCommands;
    MLP* commandMap = nullptr;
    std::vector<MessageHandler*>* ListFor(MessageHandler* object);
    void ForgetPlaced(MessageHandler* object);
};
