#pragma once
// FixedVertexShader: a vertex shader made from a fixed-function description (an XML file whose name ends
// in "KXLS") instead of compiled code. Bound like any vertex shader, it switches the device to the
// fixed-function pipeline and feeds it from shader variables: the World, View and Proj matrices, a
// texture-coordinate source and texture matrix per stage, and the material colours. What it last sent
// is shared by all of them (one copy for the program), so unchanged values cost no call. Lives in the
// vertex shader cache; main thread only.

#include "render/shaders/ShaderProgram.h"

#include <array>
#include <cstdint>
#include <vector>

// The integer at the start of the text, ORed with the texture-coordinate generation mode it names
// (".CamSpaceNormal", ".CamSpacePosition", ".CamSpaceReflection", ".SphereMap"; the first one found).
std::uint32_t ParseTexCoordSource(const WString& text);
// "Directional" 3, "Positional" 1, "Spot" 2 (ignoring case); 0x7FFFFFFF otherwise.
std::uint32_t ParseLightType(const WString& text);
// Forgets what was sent last: the next binding sends every transform and the material again. The device
// calls it whenever its state caches are invalidated (creation and reset).
void ResetFixedFunctionCache();

class FixedVertexShader : public VertexShader {
public:
    // The device's texture stages: a file's Stage elements beyond these are ignored (logged).
    static constexpr std::size_t MAX_STAGES = 8;
    // The parameter list is grown to at least this many entries (n + 9 for n stages when more).
    static constexpr std::size_t PARAMETER_LIST_SIZE = 64;

    struct Light {
        std::uint32_t type = 0x7FFFFFFFu;
        std::uint32_t ambient = 0xFFFFFFFFu; // shader-variable ids; none
        std::uint32_t diffuse = 0xFFFFFFFFu;
        std::uint32_t specular = 0xFFFFFFFFu;
        std::uint32_t direction = 0xFFFFFFFFu;
        std::uint32_t position = 0xFFFFFFFFu;
    };
    struct Stage {
        std::uint32_t texCoordSource = 0;      // a D3DTSS_TEXCOORDINDEX value
        std::uint32_t transform = 0xFFFFFFFFu; // shader-variable id of the texture matrix; none
    };
    enum MaterialColour {
        MATERIAL_EMISSIVE,
        MATERIAL_AMBIENT,
        MATERIAL_DIFFUSE,
        MATERIAL_SPECULAR,
        MATERIAL_SHININESS
    };

    // Reads the file (a path the shader factory found); a file expat rejects logs "%s contains errors"
    // and keeps what was read.
    FixedVertexShader(D3D9Video* device, const WString& path);

    // Fixed-function vertex processing with the transforms, stage coordinates and material from the
    // scope; lighting off. The list is the caller's cache of resolved variables.
    void Apply(ShaderVarSet* set, ShaderBindingCache& cache) override;

    std::vector<Light> lights;
    std::uint8_t lighting = 0;
    std::uint8_t fogging = 0;
    std::uint8_t specular = 0;
    std::array<std::uint32_t, 5> material = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::vector<Stage> stages;
    std::vector<std::uint32_t> clipPlanes;

private:
    bool stagesCut = false; // the file gave more stages than the device has
    void OnStartElement(const WString& element, const std::vector<struct XmlAttribute>& attributes);
};
