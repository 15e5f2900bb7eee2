#pragma once
// The ad service and the ad boards. kxLumo collects the ids of ads reported as updated (from any
// thread) and shows them to the boards for one frame's updates; it delivers no content of its own.
// kxLumoObject is a world object with an ad id and a texture; before each draw it measures its
// screen area and facing for the service's reports. Main thread, except NotifyAdUpdated.

#include "core/EngineString.h"
#include "world/objects/WorldObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class VarTree;
class VideoResource;
class WorldGame;
struct RenderPassContext;

extern const RegistryName kxLumoName;
extern const RegistryName kxLumoObjectName;

// On: the boards draw their clamped screen rectangles (SHOWZQ). Per thread, like the current game.
extern thread_local bool ShowAdRectangles;

class kxLumo : public EngineObject<kxLumo, MessageHandler, kxLumoName> {
public:
    explicit kxLumo(WorldGame& game);
    // Logs the report sends (and the shutdown when the engine has stopped).
    ~kxLumo() override;

    // Any thread: logs "Ad %d is updated" and queues the id.
    static void NotifyAdUpdated(std::uint32_t adId);
    bool IsAdUpdated(std::uint32_t adId) const;
    // The default: the service has no content of its own.
    WString AdFileName(std::uint32_t adId, const WString& defaultName) const;
    // Without effect.
    void ReportArea(std::uint32_t adId, float area);
    void ReportVisibleArea(std::uint32_t adId, float area);
    void ReportFacing(std::uint32_t adId, float facing);

    // The main camera's pass 0 with the default technique starts a frame; its first update takes over
    // the pending ids.
    void OnRender(const RenderPassContext& context);
    void OnUpdate(float dt);

    WorldGame& game;
    float timer = 0.0f;
    std::vector<std::uint32_t> updatedAds;
};

// The last service made; cleared when it goes.
extern kxLumo* CurrentLumo;

class kxLumoObject : public EngineObject<kxLumoObject, kxWorldObject, kxLumoObjectName> {
public:
    explicit kxLumoObject(WorldGame& game);
    ~kxLumoObject() override;

    // "AdID" (0 when absent) and a file among those the "Default" pattern matches (chosen with rand).
    void SetupFromProperties(const VarTree& properties);
    void Setup(std::uint32_t id, const WString& defaultPattern);
    // Logs "FileName for %d = %s" and loads the texture of that name in place of the current one.
    void SetFileName(const WString& name);
    // A new name from the service when the board's ad is updated.
    void OnUpdate();

    void SetupShader(ShaderInstance* shader) override;
    // Only for the main camera: the clamped screen rectangle's area and the facing, to the reports.
    void BeforeDraw() override;

    WorldGame& game;
    std::uint32_t adId = 0;
    std::unique_ptr<VideoResource> texture;
    WString fileName;
    std::uint32_t adTexId = 0;
};
