#pragma once
// TextureStageSet: the fixed-function pixel shader. Instead of compiled code it programs the Direct3D 9
// texture-stage cascade from a small XML file of Stage elements (operations, arguments and the shader
// variable whose texture each stage samples). The shader compiler makes one for a pixel shader file
// whose name ends in "KXLS" and keeps it only when FitsDevice holds. Main thread only.

#include "render/shaders/ShaderProgram.h"

#include <array>
#include <cstdint>
#include <vector>

// An operation word of a stage file (the D3DTEXTUREOP number); 0x7FFFFFFF, logged "BlendOp %s is
// invalid", for any other text.
std::uint32_t ParseBlendOp(const WString& text);
// An argument text (a D3DTA_ value with the .Alpha and .Complement modifiers); 0x7FFFFFFF, logged
// "BlendArg %s is invalid", when it names no argument.
std::uint32_t ParseBlendArg(const WString& text);

class TextureStageSet : public PixelShader {
public:
    // One texture stage; each value goes to SetTextureStageState as it stands.
    struct StageRecord {
        std::uint32_t texture = 0xFFFFFFFFu; // shader-variable id; none
        std::uint32_t resultArg = 1;         // current
        std::uint32_t colorOp = 4;           // modulate
        std::uint32_t colorArg0 = 1;
        std::uint32_t colorArg1 = 2; // texture
        std::uint32_t colorArg2 = 0; // diffuse
        std::uint32_t alphaOp = 4;
        std::uint32_t alphaArg0 = 1;
        std::uint32_t alphaArg1 = 2;
        std::uint32_t alphaArg2 = 0;
    };

    // Reads the file through the file layer; a file that does not parse (a missing one included) logs
    // "%s contains errors" and keeps the stages read before the error.
    TextureStageSet(D3D9Video* device, const WString& fileName);

    // Fewer stages than the device's MaxTextureBlendStages, and the last stage with a texture below its
    // MaxSimultaneousTextures.
    bool FitsDevice() const;
    // No pixel shader, texture factor white, each stage's states and texture; stages after the last
    // one up to 7 are disabled without texture.
    void Apply(ShaderVarSet* set, ShaderBindingCache& cache) override;
    // Preloads the textures of the stages whose variables are found.
    void Prepare(ShaderVarSet* set, ShaderBindingCache& cache) override;
    void Describe(ShaderVarSet*, ShaderBindingCache&) override {}

    std::array<float, 4> colour = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<StageRecord> stages;
};
