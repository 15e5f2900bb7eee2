#pragma once
// GameWorld: the world of a game that is drawn. Beside the base's physics and file steps it holds the
// world shader scope (the camera matrices every world, effect and model shader reads, and "Tex1"),
// the racing scene and the world renderer; Init creates the game's effect and support objects in a
// fixed order; it answers the view queries and draws each pass of a view (RenderScene); and its load
// steps read the road graph, stream sets, materials and meshes into the world renderer. Main thread.

#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "world/WorldBase.h"
#include "world/objects/Tram.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class OcclusionGroup;
class VideoResource;
class kxRacingScene;
class kxWorldRender;

// The visibility file beside a world file: its name without the four-character extension + ".KXV".
WString VisFileName(const WString& worldFile);
// A world light's rotation from the file's axis convention: three quarter turns about z, x and y
// applied in that order, then the conjugate.
Quat ConvertWorldLightRotation(const Quat& fileRotation);

// The drawn world's scope; null while there is none.
extern ShaderVarSet* WorldShaderScope;
// The ids of the camera variables.
extern std::uint32_t WorldVarId;
extern std::uint32_t ViewVarId;
extern std::uint32_t ProjVarId;
extern std::uint32_t ViewProjVarId;
extern std::uint32_t CamPosVarId;

class GameWorld : public WorldBase {
public:
    static constexpr std::uint32_t MATERIALS_PER_CALL = 10;
    static constexpr std::uint32_t MESHES_PER_CALL = 1000;
    static constexpr std::uint32_t DECOROUTE_INDEX_LIMIT = 10000;
    static constexpr std::uint32_t PLACED_PER_CALL = 1000;
    static constexpr std::int32_t TRAM_CARS = 5;
    static constexpr float TRAM_LINK_RANGE_SQUARED = 10.0f;

    // The scope with the camera variables and "Tex1" = "Shiny.KXT", published in the game.
    explicit GameWorld(WorldGame& game);
    // The racing scene, renderer and effects are the scene's; they go with it.
    ~GameWorld() override;

    // The racing scene, the base's Init, then the renderer and the effects in their order.
    void Init() override;
    // Init's first steps: the racing scene, the base's Init and the world renderer. False without a
    // scene (the racing scene is freed then).
    bool InitSceneAndRenderer();
    void CollectVisibleOfList(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                              const std::vector<MessageHandler*>& list, bool collect) override;
    void CollectVisible(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                        kxVisibleSet& set) override;
    void CollectVisibleFiltered(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                                const std::vector<MessageHandler*>& list, std::vector<std::uint32_t>* marks,
                                std::uint32_t markValue, std::uint32_t initialMark, bool marking,
                                bool collect) override;
    void RenderFrame(kxCamera* camera, const PassRange& passes, kxVisibleSet& set) override;
    void ComputeMainVisibility() override;
    void RenderPasses(kxCamera* camera, const PassRange& passes, kxVisibleSet& set) override;
    void EndFrame() override;
    void PrepareVisGroups(kxVisibleSet& set) override;
    // The base's, and the object's entry of the renderer's list emptied.
    void ForgetPlacedObject(MessageHandler& object) override;

    float LoadRoadGraph(std::int32_t& subStep) override;
    float LoadStreamSets(std::int32_t& subStep) override;
    float LoadMaterials(std::int32_t& subStep) override;
    float LoadWorldMeshes(std::int32_t& subStep) override;
    // Up to PLACED_PER_CALL placed objects a call, each made from its properties file and entered
    // into the scene.
    float LoadPlacedEntities(std::int32_t& subStep) override;
    // Markers (ambient sounds, the tram track, named markers), the trams, the points, the world
    // lights; then the file closed, the space finished, the placed objects to the racing scene and the
    // visibility file when there is one. One call.
    float LoadMarkersAndLights(std::int32_t& subStep) override;

    // One pass of a view: the camera variables pushed, the world renderer, then kxRender to the
    // set's entities and the racing scene's render-only ones; everything restored after.
    void RenderScene(RenderPassContext& payload, kxVisibleSet& set);
    void DispatchRender(OcclusionGroup* group, RenderPassContext& payload, kxVisibleSet& set);

    ShaderVarSet shaderScope;
    std::unique_ptr<VideoResource> shinyTexture;
    OcclusionGroup* racingGroup = nullptr;
    kxRacingScene* racingScene = nullptr;
    kxWorldRender* worldRender = nullptr;
    // The tram track from the "TRAM" markers; the trams point into it.
    std::deque<TramTrackRecord> tramTrack;

private:
    // Runs a creation step's hook and enters what it made into the scene.
    void RunInitSlot(std::uint32_t step);
    // Restores the current visible set on scope exit.
    struct GroupScope;
    bool ReadStreamSet(std::uint32_t index);
    bool ReadMaterial(std::uint32_t index);
    bool ReadMesh(std::uint32_t index);
    bool PlaceObject(std::uint32_t index);
    bool ReadMarkers();
    void MakeTrams();
    bool ReadPoints();
    bool ReadWorldLights();
};
