/*
 * Loads one sky from its folder (dome model, reflection texture, flare and lighting settings) and
 * publishes it to the world's shader variables. A new sky takes over as the current one during
 * construction and drops the dome of its predecessor, which then no longer draws. OnRender
 * refreshes the water values in pass 0 and draws the dome around the camera in the passes its
 * model takes part in. The destructor withdraws only what still belongs to this sky, since a newer
 * one may have replaced it.
 */
#include "world/render/Sky.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "world/WorldMessages.h"
#include "world/game/GameWorld.h"

#include <algorithm>
#include <cstring>

const RegistryName kxSkyName("kxSky");

kxSky* CurrentSky = nullptr;

namespace {

constexpr std::uint32_t NEWEST_LIGHTING_VERSION = 6;
constexpr std::uint64_t LEGACY_LIGHTS_BYTES = 3 * 68;
// Three bytes of tag, a 4-byte number and three 4-byte floats.
constexpr std::int64_t FLARE_FILE_BYTES = 19;

// The file's reader when it is at least 10 bytes long and starts with "KX2", its tag read.
struct SettingsFile {
    // The reader is built on the stream, so the stream must stay declared first: members are
    // initialised in the order of their declaration.
    explicit SettingsFile(const WString& name) : stream(OpenFile(name)), reader(*stream) {
        char tag[3] = {};
        valid = reader.Remaining() >= 10 && reader.Bytes(tag, 3) && std::memcmp(tag, "KX2", 3) == 0;
    }
    std::unique_ptr<ReadStream> stream;
    BoundedReader reader;
    bool valid = false;
};

Vec4 ReadVec4(BoundedReader& reader) {
    Vec4 v;
    v.x = reader.F32();
    v.y = reader.F32();
    v.z = reader.F32();
    v.w = reader.F32();
    return v;
}

Vec4 Scaled(const Vec4& v, float s) {
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}

} // namespace

// The scale follows the camera's far distance, so the dome keeps the same proportion to the far
// plane. A far distance equal to SKY_DOME_FAR gives 0.8, and twice that gives 1.6.
Matrix44 SkyDomeMatrix(const kxCamera& camera, float rotation) {
    Matrix44 m = MATRIX44_IDENTITY;
    const float scale = 0.8f * camera.Far / SKY_DOME_FAR;
    Matrix44Scale(m, {scale, scale, scale});
    // Turned before it moves, so the dome stays centred on the camera.
    Matrix::PostRotateAxis(m, VEC3_UP, rotation);
    Matrix44Translate(m, camera.Position);
    return m;
}

kxSky::kxSky(GameWorld& owner, float angle, const WString& skyFolder) : world(owner) {
    using Table = HandlerTable<kxSky>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxSky& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
        table.Add(kxGameResetName.id,
                  [](kxSky& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
    });
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device != nullptr) {
        device->AddListener(this);
    }
    if (CurrentSky != nullptr) {
        CurrentSky->dome.reset();
    }
    rotation = angle;
    CurrentSky = this;
    refresh = 1;
    folder = skyFolder;

    ShaderVarSet& variables = world.shaderScope;
    // The folder is registered only while the dome model loads, so later texture loads do not
    // search it on this sky's account.
    TextureFactory().AddFolder(folder);
    dome = std::make_unique<Model>(u"Models\\Sky.KXM", u"");
    // Only this sky's own entry leaves: the list may have grown meanwhile.
    TextureFactory().RemoveLastFolder(folder);
    dome->SetParent(&variables);

    if (device != nullptr) {
        reflection.reset(device->LoadTexture(folder + u"\\Reflection.KXT"));
    }
    reflectionTexId = variables.AddVariable(u"ReflectionTex", SHADER_VAR_TEXTURE, false, true);
    variables.SetPointer(reflectionTexId, reflection.get());

    ReadFlare();
    // Lighting depends on the flare file: without a valid Flare.KRS the lighting file is not
    // opened and fog and water keep their defaults.
    if (hasFlare != 0) {
        ReadLighting();
    }
    carLights = FileExists(folder + u"\\CarLights.KRS") ? 1 : 0;

    domeReady = 1;
    skySizeId = dome->AddVariable(u"SkySize", SHADER_VAR_INLINE, false, false);
    waterColorId = variables.AddVariable(u"WaterColor", SHADER_VAR_BLOCK, false, true);
    waterStartId = variables.AddVariable(u"WaterStart", SHADER_VAR_INLINE, false, false);
    waterAlphaId = variables.AddVariable(u"WaterAlpha", SHADER_VAR_INLINE, false, false);
    invSkyRotId = variables.AddVariable(u"InvSkyRotMatrix", 3, false, true);
    Matrix44 turn = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(turn, VEC3_UP, rotation);
    // Computed once from the angle given at construction. OnRender reads the rotation each time,
    // so changing it later would turn the dome without this matrix.
    invSkyRotation = InvertRigidTransform(turn);
    variables.SetMatrix(invSkyRotId, &invSkyRotation);
}

kxSky::~kxSky() {
    if (DeviceListener::owner != nullptr) {
        DeviceListener::owner->RemoveListener(this);
    }
    if (CurrentSky == this) {
        CurrentSky = nullptr;
    }
    dome.reset();
    // The world's variable must not keep pointing at the texture that goes with this sky.
    if (WorldShaderScope == &world.shaderScope) {
        // The pointer is compared first because a newer sky publishes its own texture under the
        // same name, and that one must stay.
        if (ShaderVariable* variable = world.shaderScope.FindVariable(reflectionTexId);
            variable != nullptr && variable->pointer == reflection.get()) {
            world.shaderScope.SetPointer(reflectionTexId, nullptr);
        }
    }
}

void kxSky::ReadFlare() {
    SettingsFile file(folder + u"\\Flare.KRS");
    BoundedReader& reader = file.reader;
    // The tag is already read, so its 3 bytes are added back. An 18-byte file has 15 left, and 15
    // + 3 is below 19, so it is refused.
    if (file.valid && reader.Remaining() + 3 < FLARE_FILE_BYTES) {
        LogPrintf("%s\\Flare.KRS is too short", folder);
        file.valid = false;
    }
    if (!file.valid) {
        hasFlare = 0;
        flareVector = {0.0f, 0.0f, -1.0f};
        return;
    }
    hasFlare = 1;
    // Read only to step over the number that precedes the vector.
    reader.U32();
    flareVector = reader.Vec3();
}

void kxSky::ReadLighting() {
    SettingsFile file(folder + u"\\Lighting.KRS");
    if (!file.valid) {
        return;
    }
    BoundedReader& reader = file.reader;
    // A file with a higher version number is read as version 6.
    const std::uint32_t version = std::min(reader.U32(), NEWEST_LIGHTING_VERSION);
    bool whole = true;
    if (version < 6) {
        // Versions before 6 carry a block of 204 bytes ahead of the fog values; it must be skipped
        // or every later field would be read from the wrong place.
        whole = reader.Skip(LEGACY_LIGHTS_BYTES);
    }
    // Each part is taken only when all its fields are there.
    if (whole && version >= 1) {
        // Version 1 has no near value in the file, so 0 is used and reading starts with the far
        // value.
        const float nearValue = version >= 2 ? reader.F32() : 0.0f;
        const float farValue = reader.F32();
        const Vec4 colour = ReadVec4(reader);
        const float intensity = reader.F32();
        whole = !reader.Failed();
        if (whole) {
            FogNear = nearValue;
            FogFar = farValue;
            FogColor = colour;
            FogInt = intensity;
        }
    }
    if (whole && version >= 3) {
        const Vec4 colour = ReadVec4(reader);
        const float start = reader.F32();
        const float intensity = reader.F32();
        // Once a part is cut short, the later ones are not tried. A version 4 file that ends after
        // the water part keeps its fog and water values, and only WaterAlpha stays at its default.
        whole = !reader.Failed();
        if (whole) {
            WaterColor = colour;
            WaterInt0 = start;
            WaterInt1 = intensity;
        }
    }
    if (whole && version >= 4) {
        const float alpha = reader.F32();
        whole = !reader.Failed();
        if (whole) {
            WaterAlpha = alpha;
        }
    }
    if (!whole) {
        LogPrintf("%s\\Lighting.KRS is too short for version %d; the rest keeps its defaults", folder,
                  static_cast<int>(version));
    }
    // Logged after a short file too, so the lines show the values actually in force. Colours
    // appear on a 0 to 255 scale: 0.5 is printed as 127.50.
    LogPrintf("FogNear = %.2f", FogNear);
    LogPrintf("FogFar = %.2f", FogFar);
    LogPrintf("FogColor = %.2f, %.2f, %.2f, %.2f", FogColor.x * 255.0f, FogColor.y * 255.0f,
              FogColor.z * 255.0f, FogColor.w * 255.0f);
    LogPrintf("FogInt = %.2f", FogInt);
}

void kxSky::OnRender(const RenderPassContext& context) {
    ShaderVarSet& variables = world.shaderScope;
    if (context.pass == 0 && context.techniqueKey == 0) {
        scaledFogColor = Scaled(FogColor, FogInt);
        scaledWaterColor = Scaled(WaterColor, WaterInt1);
        variables.SetFloat(waterAlphaId, WaterAlpha);
        variables.SetData(waterColorId, &scaledWaterColor, sizeof(Vec4));
        // The start is divided by the same intensity that multiplies the water colour: 0.5 with an
        // intensity of 2 gives 0.25. An intensity of zero gives 0 instead of a division by zero.
        variables.SetFloat(waterStartId, WaterInt1 != 0.0f ? WaterInt0 / WaterInt1 : 0.0f);
    }
    if (domeReady == 0 || dome == nullptr || context.camera == nullptr) {
        return;
    }
    // The mask has one bit per pass the dome draws in under this technique; other passes end here
    // before a matrix is built.
    if ((dome->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
        return;
    }
    dome->DrawPass(SkyDomeMatrix(*context.camera, rotation), static_cast<std::uint32_t>(context.pass),
                   context.techniqueKey, nullptr);
}

void kxSky::OnGameReset() {
    // No member is touched after this call, so the handler stays valid should the call destroy the
    // sky.
    Release();
}

void kxSky::OnDeviceChange() {
    // Only raises the flag, as the constructor does; nothing is reloaded here.
    refresh = 1;
}
