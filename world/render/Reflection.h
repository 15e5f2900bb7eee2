#pragma once
// kxReflection: the real-time environment cube around the player's car (or the viewer), drawn in
// pass 0 of each frame and published as "RealtimeReflectionTex"; below ReflectionQuality 3 the
// current sky's static reflection cube takes its place. It listens to ReflectionQuality and RefFSAA.
// Main thread.

#include "core/VarTree.h"
#include "core/objects/EngineObject.h"
#include "render/Camera.h"
#include "world/VisibleSet.h"

#include <cstdint>
#include <memory>

class CubeTexture;
class FrameRendererStack;
class GameWorld;
class ShaderVarSet;
class VideoResource;
class WorldCar;
struct RenderPassContext;

extern const RegistryName kxReflectionName;

class kxReflection : public EngineObject<kxReflection, MessageHandler, kxReflectionName>, public VarListener {
public:
    static constexpr std::uint32_t FACE_SIZE = 256;

    // world may be null (then the face passes go to the external receiver).
    kxReflection(GameWorld* world, ShaderVarSet& variables);
    ~kxReflection() override;

    bool OnChange(const WString& name, const WString& value) override;
    void OnSettingChanged(const WString& name, const WString& value);
    void OnRender(const RenderPassContext& context);

    GameWorld* world;
    std::unique_ptr<VideoResource> cube;
    kxCamera camera;
    kxVisibleSet visibleSet;
    std::uint32_t reflectionTechnique = 0;
    std::uint32_t reflectionTexId = 0;
    ShaderVarSet& variables;
    FrameRendererStack* frameRenderer = nullptr;
    MessageHandler* externalReceiver = nullptr;
    std::int32_t reflectionQuality = 0;
    std::int32_t reflectionFSAA = 0;

private:
    WorldCar* TrackedCar(MessageHandler*& entity) const;
    void DrawFace(std::uint32_t face, const Vec3& centre, float farPlane, std::uint32_t excluded);
};
