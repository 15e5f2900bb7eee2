/*
 * Builds the night scene in memory and writes it as a script, along with two grey textures
 * computed texel by texel. The textures go first, and a failure there returns before the scene is
 * begun. The commands are then filled in, added to one host space and listed by id in `roots`,
 * whose order is both the column in the editor and the order handed to the writer.
 */
#include "data/builder/NightScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/EditorScript.h"
#include "data/builder/TextureFile.h"
#include "lighting/effects/LoadSky.h"
#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/GlobalLighting.h"
#include "lighting/lights/LightingSettings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int SPOT_SIZE = 64;
// The editor's node sizes: 150 wide, the title band, one line per caption line and a margin.
constexpr int NODE_WIDTH = 150;
constexpr int LINE_HEIGHT = 16;
constexpr int NODE_MARGIN = 5;
constexpr int ROW_GAP = 20;

// Opaque grey, the level clamped to 0..1 so that callers may overshoot. The added 0.5 rounds to
// nearest: level 0.5 gives 127.5 + 0.5 = 128, or 0xFF808080.
std::uint32_t Grey(float level) {
    const auto v = static_cast<std::uint32_t>(std::clamp(level, 0.0f, 1.0f) * 255.0f + 0.5f);
    return 0xFF000000u | v << 16 | v << 8 | v;
}

// Bright in the middle, dark at the rim of the cone.
std::uint32_t SpotXYTexel(int x, int y) {
    const float half = SPOT_SIZE / 2.0f;
    const float dx = (static_cast<float>(x) + 0.5f - half) / half;
    const float dy = (static_cast<float>(y) + 0.5f - half) / half;
    // Nearly 1 at the middle, 0 at half the texture's width. Doubling the square lets Grey's clamp
    // hold a white core out to about 0.29 of that radius; halfway out the level is 2 * 0.25 = 0.5.
    const float falloff = 1.0f - std::sqrt(dx * dx + dy * dy);
    return Grey(falloff * falloff * 2.0f);
}

// Full near the light, fading out towards its range.
std::uint32_t SpotZTexel(int x, int) {
    // Sampled at texel centres, so the last t is 63.5 / 64 and its grey is 4, not 0. The row is
    // ignored: all rows are alike.
    const float t = (static_cast<float>(x) + 0.5f) / SPOT_SIZE;
    return Grey(1.0f - t * t);
}

// Only creates the command; WriteNightScript adds it to the scene and lists its id.
kxCreateFastLight* StreetGlow(const Vec3& position, float r, float g, float b) {
    auto* command = new kxCreateFastLight();
    command->light.SetType(kxFastLight::TYPE_OMNI);
    command->light.position = position;
    command->light.diffuse = {r, g, b, 3.0f};
    command->light.specular = {r, g, b, 1.0f};
    command->light.zFar = 350.0f;
    // Not the clock's stamp: the same sources give the same file.
    command->light.creationTime = 0;
    return command;
}

} // namespace

bool WriteNightScript(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Lights", ignored);
    std::filesystem::create_directories(output / "Scripts" / "Atmosphere", ignored);
    if (!WriteTexture(u"Lights\\Spot_XY.KXT", SPOT_SIZE, SPOT_SIZE, SpotXYTexel) ||
        !WriteTexture(u"Lights\\Spot_Z.KXT", SPOT_SIZE, 4, SpotZTexel)) {
        return false;
    }
    PlainHostSpace scene;
    auto* sky = new kxLoadSky();
    sky->skyName = u"Demo";
    sky->weather = 1;
    sky->Texture = u"Rain.KXT";
    sky->Shader = u"kxRain.KXS";
    sky->Density = 400.0f;
    sky->FallMag = 1000.0f;
    sky->WindMag = 150.0f;
    sky->Size[0] = 1.0f;
    sky->Size[1] = 40.0f;

    auto* settings = new kxLightingSettings();
    settings->ambient = {0.25f, 0.3f, 0.5f, 0.4f};
    settings->fogColour = {0.06f, 0.07f, 0.12f, 1.0f};
    settings->fogNear = 200.0f;
    settings->fogFar = 2500.0f;
    settings->bloomStart = 0.5f;
    settings->bloomEnd = 1.2f;
    settings->bloomColour = {1.0f, 0.95f, 0.85f, 0.5f};
    settings->reflectionColour = {0.3f, 0.35f, 0.5f, 0.6f};

    auto* global = new kxGlobalLighting();
    global->ambient = {0.25f, 0.3f, 0.5f, 0.4f};
    global->lights[0].position = {0.0f, 1500.0f, 0.0f};
    // -60 degrees about X, in radians.
    global->lights[0].rotation = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -1.0471976f);
    global->lights[0].colour = {0.5f, 0.55f, 0.8f, 0.5f};
    global->lights[0].direction = {0.0f, -1.0f, 0.0f};

    auto* warm = StreetGlow({-150.0f, 40.0f, 250.0f}, 1.0f, 0.6f, 0.3f);
    auto* cool = StreetGlow({150.0f, 40.0f, -150.0f}, 0.4f, 0.6f, 1.0f);

    // Laid out for the editor: one column, the sky's node of one caption line, the others of three.
    std::vector<std::uint32_t> roots;
    int top = 20;
    for (kxTrigger* trigger : std::initializer_list<kxTrigger*>{sky, settings, global, warm, cool}) {
        scene.Add(trigger);
        roots.push_back(trigger->id);
        const int lines = trigger == sky ? 1 : 3;
        // 16 + 16 + 5 = 37 for the sky, 16 + 48 + 5 = 69 for the others; with the gap the tops run
        // 20, 77, 166, 255, 344.
        const int height = LINE_HEIGHT + lines * LINE_HEIGHT + NODE_MARGIN;
        std::int32_t* r = trigger->header.rect;
        r[0] = 20;
        r[1] = top;
        r[2] = 20 + NODE_WIDTH;
        r[3] = top + height;
        top += height + ROW_GAP;
    }
    LayOutEditorRects(scene, roots);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.Write(u"Scripts\\Atmosphere\\Night.kxScript", roots);
}
