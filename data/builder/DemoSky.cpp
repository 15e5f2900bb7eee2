/*
 * Builds the demo sky's mesh, textures and parameter files in memory and writes them one after
 * another, stopping at the first that fails. The dome's gradient and the reflection cube both take
 * their colours from DemoSkyColour, so a change there keeps the two in step. The gradient gets the
 * height from the texture row, the cube works it out from each texel's direction.
 */
#include "data/builder/DemoSky.h"

#include "core/Math.h"
#include "data/builder/TextureFile.h"
#include "render/MeshBuildResult.h"
#include "render/UnitModels.h"
#include "render/tests/CubeRoomModel.h"
#include "render/tests/KxmTestFile.h"
#include "world/render/Sky.h"

#include <cmath>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint32_t GRADIENT_WIDTH = 4;
constexpr std::uint32_t GRADIENT_HEIGHT = 64;
constexpr std::uint32_t CUBE_SIZE = 32;

// The unit sphere at the size the sky draws at 0.8 of the far distance, its texture coordinate's v
// running from the top (0) to the bottom (1), drawn with "kxSky.KXS" and the folder's "Sky.KXT".
MeshBuildResult MakeSkyDome() {
    MeshBuildResult dome = MakeUnitSphere();
    dome.name = u"Models\\Sky.KXM";
    for (MeshBuffer& buffer : dome.buffers) {
        for (MeshStream& stream : buffer.streams) {
            for (MeshVertex& vertex : stream.vertices) {
                for (int i = 0; i < 3; ++i) {
                    // Only the first three values, the position, are scaled; the texture
                    // coordinate has to keep its range from 0 to 1 for the gradient.
                    vertex.values[i] *= SKY_DOME_FAR;
                }
            }
        }
    }
    MeshBuildResult::Material& material = dome.materials[0];
    material.name = u"kxSky.KXS";
    NamedBlob texture;
    texture.name = u"SkyTex";
    texture.value = 1;
    const std::string file = "Sky.KXT";
    // The name goes in as its 7 characters, without a closing zero.
    texture.data.SetCount(static_cast<std::uint32_t>(file.size()),
                          reinterpret_cast<const std::uint8_t*>(file.data()));
    material.parameters.push_back(std::move(texture));
    dome.parts[0].name = u"Sky";
    dome.nodes[0].name = u"Sky";
    return dome;
}

std::uint32_t Opaque(std::uint32_t rgb) {
    return 0xFF000000u | rgb;
}

// Each face shows the dome's colour in the direction of its texel.
std::vector<Texel> ReflectionFaces() {
    std::vector<Texel> faces;
    for (const CubeRoomWall& wall : CUBE_ROOM_WALLS) {
        faces.push_back([wall](int x, int y) {
            // Texel centres on a face reaching from -1 to 1: x = 0 gives -0.96875 and x = 31 gives
            // 0.96875. For y the sign is turned, row 0 being the top.
            const float right = 2.0f * (static_cast<float>(x) + 0.5f) / CUBE_SIZE - 1.0f;
            const float up = 1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / CUBE_SIZE;
            Vec3 direction =
                Vec3Add(wall.forward, Vec3Add(Vec3Scale(wall.right, right), Vec3Scale(wall.up, up)));
            Vec3Normalize(direction);
            // The angle from straight up as a share of a half turn: y = 1 gives 0, y = 0 gives 0.5
            // and y = -1 gives 1. It needs the unit length made above, since acos takes only -1 to
            // 1.
            const float height = std::acos(direction.y) / std::numbers::pi_v<float>;
            return Opaque(DemoSkyColour(height));
        });
    }
    return faces;
}

// "KX2", a skipped u32 and the flare direction.
std::string FlareFile() {
    kxm::Bytes bytes;
    bytes.text = "KX2";
    bytes.U32(0x10000000);
    Vec3 flare{0.5f, -0.5f, -0.7f};
    Vec3Normalize(flare);
    bytes.Floats({flare.x, flare.y, flare.z});
    return bytes.text;
}

// Version 6: FogNear, FogFar, FogColor (the horizon's), FogInt, WaterColor, WaterInt0, WaterInt1,
// WaterAlpha.
std::string LightingFile() {
    kxm::Bytes bytes;
    bytes.text = "KX2";
    bytes.U32(6);
    // The fog colour 176, 208, 240 is DemoSkyColour(0.5) written out, so it has to be changed
    // together with that function's middle stop.
    bytes.Floats({500.0f, 6000.0f, 176.0f / 255.0f, 208.0f / 255.0f, 240.0f / 255.0f, 1.0f, 1.0f});
    bytes.Floats({0.1f, 0.3f, 0.4f, 1.0f, 0.0f, 1.0f, 0.8f});
    return bytes.text;
}

} // namespace

bool WriteDemoSky(const std::filesystem::path& output) {
    std::error_code failed;
    std::filesystem::create_directories(output / "Models", failed);
    std::filesystem::create_directories(output / "Skies" / "Demo", failed);
    return !failed && MakeSkyDome().Save() &&
           WriteTexture(u"Skies\\Demo\\Sky.KXT", GRADIENT_WIDTH, GRADIENT_HEIGHT,
                        [](int, int y) {
                            return Opaque(DemoSkyColour((static_cast<float>(y) + 0.5f) / GRADIENT_HEIGHT));
                        }) &&
           WriteCubeTexture(u"Skies\\Demo\\Reflection.KXT", CUBE_SIZE, ReflectionFaces()) &&
           WriteDataFile(u"Skies\\Demo\\Flare.KRS", FlareFile()) &&
           WriteDataFile(u"Skies\\Demo\\Lighting.KRS", LightingFile());
}
