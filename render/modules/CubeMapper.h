#pragma once
// kxCubeMapper: the tool module that renders a model from the origin into the six faces of a cube map,
// saves them as "CubeFace_0.TGA" to "CubeFace_5.TGA" and ends the program, all in its construction
// ("PUSHMLP kxCubeMapper <model file>"; CUBESIZE sets the edge, 128 when unset). As a module it does
// nothing. Main thread only.

#include "core/MLP.h"
#include "render/ShaderVarSet.h"

#include <cstdint>

class DepthStencilSurface;
class Model;
class VideoResource;

class kxCubeMapper : public MLP {
public:
    // Captures and clears the engine's running flag. Without a video device, with a CUBESIZE of 0 or
    // less or above the device's largest texture, or when the target or the depth buffer cannot be
    // made, it logs "kxCubeMapper: cannot capture", writes nothing and still ends the program.
    explicit kxCubeMapper(const WString& arguments);
    ~kxCubeMapper() override;

    Model* model = nullptr;
    VideoResource* cubeTarget = nullptr;
    DepthStencilSurface* depthBuffer = nullptr;
    std::uint32_t viewVariable = NO_VARIABLE_ID;
    std::uint32_t projectionVariable = NO_VARIABLE_ID;
    std::uint32_t cubeSize = 128;

private:
    void Capture(const WString& modelFile);
};

// The factory "kxCubeMapper" (PUSHMLP releases the command queue after pushing it).
MLPFactory& CubeMapperFactory();
