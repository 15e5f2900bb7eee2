#pragma once
// kxRenderUtils: the small lookup textures and constants that world and effect shaders sample,
// made once per game on a shader-variable set: a normalisation cube map, a fog ramp, square-root,
// coordinate and arc-cosine ramps (by pixel-shader version), the dirt-map matrix that follows the
// game camera in pass 0, and a unit box mesh. The last one made is the current one. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>

class IndexBuffer;
class ShaderVarSet;
class VertexBuffer;
class VertexFormat;
class VideoResource;
class WorldGame;
struct RenderPassContext;

extern const RegistryName kxRenderUtilsName;

// One cube face of size x size texels of `components` floats: the normalised direction of each
// texel centre (rows outer), each component as c x 0.5 + 0.5 when `unsignedEncoding` is set; with two
// components x and y, or z and 0 with `twoComponentZ`.
void FillCubeFace(std::uint32_t face, float* output, std::uint32_t size, std::uint32_t components,
                  bool unsignedEncoding, bool twoComponentZ);

class kxRenderUtils : public EngineObject<kxRenderUtils, MessageHandler, kxRenderUtilsName> {
public:
    static constexpr std::uint32_t NORMALIZE_EDGE = 256;
    static constexpr std::uint32_t NORMALIZE_LEVELS = 3;

    kxRenderUtils(WorldGame& game, ShaderVarSet& variables);
    ~kxRenderUtils() override;

    // Pass 0 with the default technique: the dirt-map matrix from the game camera's view.
    void OnRender(const RenderPassContext& context);

    WorldGame& game;
    ShaderVarSet& variables;
    std::unique_ptr<VideoResource> normalizeMap;
    std::unique_ptr<VideoResource> sqrtTexture;
    std::unique_ptr<VideoResource> projTexture;
    std::unique_ptr<VideoResource> acosTexture;
    std::uint32_t dirtMapId = 0;
    Matrix44 dirtMap = MATRIX44_IDENTITY;
    std::unique_ptr<VertexBuffer> boxVertices;
    std::unique_ptr<IndexBuffer> boxIndices;
    std::unique_ptr<VertexFormat> boxFormat;
    std::uint32_t boxIndexRange[2] = {0, 36};
    std::uint32_t boxVertexRange[2] = {0, 8};
};

// The last one made; never cleared.
extern kxRenderUtils* CurrentRenderUtils;
