/*
 * Prepares a sky, a flare and optional rain ahead of time, then hands the sky and flare to the
 * scene when the trigger fires. PreCache must run before Fire for there to be anything to add.
 * Until then the command owns sky and flare; each pointer is cleared on handover, so the
 * destructor deletes only what was never given away. Rain goes to the owner already in PreCache.
 */
#include "lighting/effects/LoadSky.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/effects/LensFlare.h"
#include "lighting/effects/Weather.h"
#include "lighting/lights/LightCommand.h"
#include "platform/win32/Random.h"
#include "render/VideoDevice.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"

const RegistryName kxLoadSkyName("kxLoadSky");

namespace {

constexpr std::int32_t RAIN_PIXEL_SHADER_LEVEL = 20;

// Uniform in [-1, 1].
float RandomSigned() {
    return static_cast<float>(win32::rand()) / static_cast<float>(win32::RAND_LIMIT) * 2.0f - 1.0f;
}

} // namespace

kxLoadSky::kxLoadSky() {
    HandlerTable<kxLoadSky>::Get().FillOnce([](HandlerTable<kxLoadSky>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxLoadSky, &kxLoadSky::PreCache>);
        table.Add(kxTriggerMessageName.id, SizedHandler<kxLoadSky, std::uint32_t, &kxLoadSky::Fire>);
    });
}

kxLoadSky::~kxLoadSky() {
    delete sky;
    delete flare;
}

void kxLoadSky::PreCache() {
    VideoDevice* device = LightDevice();
    GameWorld* world = GameWorldOf(header);
    if (device == nullptr || world == nullptr) {
        return;
    }
    // A repeated pre-cache replaces a sky and flare that were not handed over; deleting null does
    // nothing.
    delete sky;
    delete flare;
    sky = new kxSky(*world, Rotation, u"Skies\\" + skyName);
    flare = new kxLensFlare();
    // The flare's query box is a unit model, whose shader reads the debug colour from the world's
    // scope: white, as the shader's own default, so that the binder finds it.
    if (world->shaderScope.FindVariable(ShaderVarSet::GetVariableId(u"DebugColor")) == nullptr) {
        static constexpr float WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const std::uint32_t debugColour = world->shaderScope.AddVariable(u"DebugColor", 1, false, true);
        world->shaderScope.SetData(debugColour, WHITE, sizeof WHITE);
    }
    if (weather == 0) {
        return;
    }
    if (device->pixelShaderLevel < RAIN_PIXEL_SHADER_LEVEL) {
        if (owner != nullptr) {
            // The id the rain would have used is still taken, so later ids do not depend on this
            // device's shader level.
            owner->NewId();
        }
        return;
    }
    auto* made = new kxWeather(world->game, &world->shaderScope);
    Vec3 wind = {RandomSigned(), 0.0f, RandomSigned()};
    // Normalizing leaves only the random direction, so WindMag alone sets the strength: (0.3, 0,
    // -0.4) becomes (0.6, 0, -0.8), and at 500 the wind is (300, 0, -400).
    Vec3Normalize(wind);
    made->wind = Vec3Scale(wind, WindMag);
    made->fallSpeed = FallMag;
    made->dropRate = Density;
    made->streakWidth = Size[0];
    made->streakLength = Size[1];
    made->Init(Texture, Shader);
    rain = made;
    if (owner != nullptr) {
        owner->Add(made);
    } else {
        // Without an owner no scene would take the rain, so it is deleted and the pointer cleared.
        delete made;
        rain = nullptr;
    }
}

void kxLoadSky::Fire(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    if (LightDevice() != nullptr) {
        if (owner != nullptr && sky != nullptr) {
            // Decided before the sky is handed over, because its pointer is null afterwards. A
            // flare the sky does not want stays here and is deleted with the command.
            const bool withFlare = sky->hasFlare != 0 && flare != nullptr;
            owner->Add(sky);
            sky = nullptr;
            if (withFlare) {
                owner->Add(flare);
                flare = nullptr;
            }
        }
    } else if (owner != nullptr) {
        owner->NewId();
        owner->NewId();
    }
    // Targets fire on each enabled call, even when a second firing finds no sky left to add.
    FireTargets(0);
}

// The order of the fields is the file format: Load reads them in the same order, with the
// trigger's own data last.
void kxLoadSky::Save(SerialWriter& writer) {
    writer.WriteString(skyName);
    writer.PutSwappedFloat(Rotation);
    WriteByte(writer, weather);
    writer.WriteString(Texture);
    writer.WriteString(Shader);
    writer.PutSwappedFloat(Density);
    writer.PutSwappedFloat(FallMag);
    writer.PutSwappedFloat(WindMag);
    writer.PutSwappedFloat(Size[0]);
    writer.PutSwappedFloat(Size[1]);
    kxTrigger::Save(writer);
}

void kxLoadSky::Load(SerialReader& reader) {
    reader.ReadString(skyName);
    // Revision 40 and below hold no rotation, so nothing is read and the member keeps its value.
    if (reader.dataRevision > 40) {
        Rotation = reader.ReadF32();
    }
    // Revision 46 and below go straight from the rotation to the trigger data; reading rain fields
    // there would consume the trigger's bytes.
    if (reader.dataRevision < 47) {
        weather = 0;
        Texture = u"Rain";
        Shader = u"kxRain.KXS";
        Density = 15000.0f;
        FallMag = 1000.0f;
        WindMag = 500.0f;
        Size[0] = 1.0f;
        Size[1] = 40.0f;
    } else {
        weather = ReadByte(reader);
        reader.ReadString(Texture);
        reader.ReadString(Shader);
        Density = reader.ReadF32();
        FallMag = reader.ReadF32();
        WindMag = reader.ReadF32();
        Size[0] = reader.ReadF32();
        Size[1] = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}
