#include "data/builder/CarContent.h"

#include "cars/definitions/CarDefinition.h"
#include "characters/Character.h"
#include "core/Format.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/GarageContent.h"
#include "data/builder/ModelMaker.h"
#include "data/builder/TextureFile.h"
#include "game/drivers/EntityCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint32_t SOUND_RATE = 22050;
constexpr float PI = std::numbers::pi_v<float>;

// Car dimensions in world units (0.1 m); the nose points along -z.
constexpr float BODY_HALF_WIDTH = 8.5f;
constexpr float BODY_HALF_LENGTH = 21.0f;
constexpr float WHEEL_RADIUS = 3.2f;
constexpr float WHEEL_X = 8.0f;
constexpr float WHEEL_Z = 13.0f;
constexpr float BODY_BOTTOM = 3.0f;
constexpr float BODY_TOP = 11.0f;
constexpr float CABIN_TOP = 17.0f;
// Where the driver figure sits, its head below the cabin's roof.
constexpr Vec3 DRIVER_SEAT{-3.5f, 5.5f, 3.0f};

const Quat IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

// Looking down the car's nose (-z): half a turn about y.
const Quat FORWARD{0.0f, 1.0f, 0.0f, 0.0f};

// A paint: the colour with a lighter stripe band across v, darker towards the edges of u.
bool WritePaint(const WString& path, float r, float g, float b) {
    constexpr int SIZE = 32;
    return WriteTexture(path, SIZE, SIZE, [=](int x, int y) {
        const float u = (static_cast<float>(x) + 0.5f) / SIZE;
        const float v = (static_cast<float>(y) + 0.5f) / SIZE;
        const float edge = 0.85f + 0.15f * std::sin(PI * u);
        const float band = std::fabs(v - 0.5f) < 0.08f ? 1.25f : 1.0f;
        return Argb(1.0f, r * edge * band, g * edge * band, b * edge * band);
    });
}

// A side view of a car in the paint's colour on a clear background.
bool WriteMenuImage(const WString& path, float r, float g, float b) {
    constexpr int WIDTH = 128;
    constexpr int HEIGHT = 64;
    return WriteTexture(path, WIDTH, HEIGHT, [=](int x, int y) {
        const float u = (static_cast<float>(x) + 0.5f) / WIDTH;
        const float v = (static_cast<float>(y) + 0.5f) / HEIGHT;
        const bool body = u > 0.08f && u < 0.92f && v > 0.45f && v < 0.75f;
        const bool cabin = u > 0.3f && u < 0.72f && v > 0.25f && v <= 0.45f;
        const float wheelFront = std::hypot(u - 0.25f, (v - 0.78f) * 0.5f);
        const float wheelRear = std::hypot(u - 0.75f, (v - 0.78f) * 0.5f);
        if (wheelFront < 0.07f || wheelRear < 0.07f) {
            return Argb(1.0f, 0.1f, 0.1f, 0.1f);
        }
        if (cabin) {
            return Argb(1.0f, 0.55f, 0.7f, 0.85f);
        }
        return body ? Argb(1.0f, r, g, b) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
    });
}

bool WriteSound(const WString& path, const std::vector<std::int16_t>& samples) {
    return WriteDataFile(path, soundfiles::Wav16(1, SOUND_RATE, samples));
}

// One second of an engine's hum at 90 Hz with its harmonics; it loops without a click.
std::vector<std::int16_t> EngineLayer(float roughness) {
    std::vector<std::int16_t> samples(SOUND_RATE);
    for (std::uint32_t i = 0; i < SOUND_RATE; ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        const float phase = 2.0f * PI * 90.0f * t;
        const float value = 0.6f * std::sin(phase) + 0.25f * std::sin(2.0f * phase) +
                            roughness * std::sin(3.0f * phase) + 0.08f * std::sin(5.0f * phase);
        samples[i] = static_cast<std::int16_t>(9000.0f * value);
    }
    return samples;
}

// Two seconds of rotor beats: noise bursts eleven times a second over a low drone; loops cleanly.
std::vector<std::int16_t> RotorSound() {
    std::vector<std::int16_t> samples(2 * SOUND_RATE);
    std::uint32_t noise = 4242;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>((noise >> 16) & 0x7FFF) / 16383.5f - 1.0f;
        const float beat = std::pow(0.5f + 0.5f * std::cos(2.0f * PI * 11.0f * t), 6.0f);
        const float drone = std::sin(2.0f * PI * 44.0f * t);
        samples[i] = static_cast<std::int16_t>(10000.0f * (0.7f * beat * white + 0.3f * drone));
    }
    return samples;
}

// A rocket leaving its tube: a short rise of noise that falls away over a second.
std::vector<std::int16_t> RocketStart() {
    std::vector<std::int16_t> samples(SOUND_RATE);
    std::uint32_t noise = 777;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>((noise >> 16) & 0x7FFF) / 16383.5f - 1.0f;
        const float envelope = std::min(1.0f, t * 40.0f) * std::exp(-3.5f * t);
        samples[i] = static_cast<std::int16_t>(14000.0f * envelope * white);
    }
    return samples;
}

// A gun's report: a crack of noise that dies away over `seconds`, faster for a larger `decay`.
std::vector<std::int16_t> Shot(std::uint32_t seed, float decay, float seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * SOUND_RATE));
    std::uint32_t noise = seed;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>((noise >> 16) & 0x7FFF) / 16383.5f - 1.0f;
        const float thump = std::sin(2.0f * PI * 70.0f * t);
        samples[i] =
            static_cast<std::int16_t>(16000.0f * std::exp(-decay * t) * (0.8f * white + 0.2f * thump));
    }
    return samples;
}

// A rocket's motor: a second of rumbling noise that loops.
std::vector<std::int16_t> RocketLoop() {
    std::vector<std::int16_t> samples(SOUND_RATE);
    std::uint32_t noise = 99;
    float low = 0.0f;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>((noise >> 16) & 0x7FFF) / 16383.5f - 1.0f;
        low += 0.2f * (white - low);
        samples[i] = static_cast<std::int16_t>(9000.0f * low);
    }
    return samples;
}

// White noise from a seeded state, -1 to 1.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state(seed) {}
    float Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>((state >> 16) & 0x7FFF) / 16383.5f - 1.0f;
    }

private:
    std::uint32_t state;
};

// A one-pole low-pass: follows its input by `k` per sample.
class LowPass {
public:
    explicit LowPass(float k) : k(k) {}
    float Next(float input) {
        value += k * (input - value);
        return value;
    }

private:
    float k;
    float value = 0.0f;
};

std::vector<std::int16_t> ToSamples(const std::vector<float>& values, float gain) {
    std::vector<std::int16_t> samples(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(std::clamp(gain * values[i], -32000.0f, 32000.0f));
    }
    return samples;
}

// `count` samples of `wave` that loop without a click: the generator runs `fade` samples further and
// its tail is blended into the head.
std::vector<std::int16_t> Loop(std::uint32_t count, std::uint32_t fade, float gain,
                               const std::function<float(float t)>& wave) {
    std::vector<float> raw(count + fade);
    for (std::uint32_t i = 0; i < raw.size(); ++i) {
        raw[i] = wave(static_cast<float>(i) / SOUND_RATE);
    }
    std::vector<float> looped(raw.begin(), raw.begin() + count);
    for (std::uint32_t i = 0; i < fade; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(fade);
        looped[i] = w * raw[i] + (1.0f - w) * raw[count + i];
    }
    return ToSamples(looped, gain);
}

// The idling engine (pitched up by the engine's speed): firing pulses at 40 Hz with their harmonics.
std::vector<std::int16_t> EngineIdle(bool police) {
    const float base = police ? 36.0f : 40.0f;
    return Loop(SOUND_RATE, 0, 9000.0f, [=](float t) {
        const float phase = 2.0f * PI * base * t;
        const float pulse = 0.55f * std::sin(phase) + 0.3f * std::sin(2.0f * phase + 0.4f) +
                            0.18f * std::sin(3.0f * phase + 1.1f) + 0.1f * std::sin(4.0f * phase);
        return pulse * (0.85f + 0.15f * std::sin(2.0f * PI * 4.0f * t));
    });
}

// The engine under load: a harder note at 60 Hz, rich in upper harmonics.
std::vector<std::int16_t> EngineLoad(bool police) {
    const float base = police ? 55.0f : 60.0f;
    return Loop(SOUND_RATE, 0, 8000.0f, [=](float t) {
        const float phase = 2.0f * PI * base * t;
        float value = 0.0f;
        for (int h = 1; h <= 8; ++h) {
            value += std::sin(static_cast<float>(h) * phase) / static_cast<float>(h);
        }
        return 0.7f * value * (0.9f + 0.1f * std::sin(2.0f * PI * 6.0f * t));
    });
}

// Tyres spinning on asphalt: rumbling noise under a wavering squeal.
std::vector<std::int16_t> Burnout() {
    Noise noise(1201);
    LowPass rumble(0.08f);
    return Loop(SOUND_RATE, SOUND_RATE / 10, 9000.0f, [&](float t) {
        const float squeal = std::sin(2.0f * PI * (1100.0f * t + 6.0f * std::sin(2.0f * PI * 3.0f * t)));
        return 0.8f * rumble.Next(noise.Next()) * 3.0f + 0.35f * squeal;
    });
}

// Tyres sliding: a squeal whose pitch and loudness waver, over a little hiss.
std::vector<std::int16_t> Skid() {
    Noise noise(3301);
    LowPass hiss(0.3f);
    return Loop(SOUND_RATE, SOUND_RATE / 10, 9000.0f, [&](float t) {
        const float wobble = 0.75f + 0.25f * std::sin(2.0f * PI * 5.0f * t);
        const float squeal = std::sin(2.0f * PI * (850.0f * t + 10.0f * std::sin(2.0f * PI * 7.0f * t)));
        return wobble * 0.7f * squeal + 0.25f * hiss.Next(noise.Next());
    });
}

// A gear change: a short knock with a metallic click on top.
std::vector<std::int16_t> Gear() {
    Noise noise(57);
    std::vector<float> values(SOUND_RATE / 6);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        const float knock = std::sin(2.0f * PI * 110.0f * t) * std::exp(-30.0f * t);
        const float click = noise.Next() * std::exp(-120.0f * t);
        values[i] = 0.8f * knock + 0.4f * click;
    }
    return ToSamples(values, 16000.0f);
}

// The horn held down: two notes a third apart; a second of it loops cleanly.
std::vector<std::int16_t> Horn() {
    return Loop(SOUND_RATE, 0, 7000.0f, [](float t) {
        float value = 0.0f;
        for (float note : {400.0f, 500.0f}) {
            const float phase = 2.0f * PI * note * t;
            value += 0.5f * std::sin(phase) + 0.2f * std::sin(3.0f * phase) + 0.1f * std::sin(5.0f * phase);
        }
        return value;
    });
}

// The police siren: a wail between 600 and 1200 Hz over two seconds; its phase comes round whole.
std::vector<std::int16_t> Siren() {
    constexpr float PERIOD = 2.0f;
    return Loop(2 * SOUND_RATE, 0, 10000.0f, [=](float t) {
        // The phase of 900 Hz swept by +-300 Hz: 1800 whole cycles a period.
        const float cycles = 900.0f * t - 300.0f * PERIOD / (2.0f * PI) * std::cos(2.0f * PI * t / PERIOD);
        const float phase = 2.0f * PI * (cycles - std::floor(cycles));
        return 0.7f * std::sin(phase) + 0.2f * std::sin(2.0f * phase);
    });
}

// The boost: a roar that swells in and fades over three seconds.
std::vector<std::int16_t> Boost() {
    Noise noise(911);
    LowPass roar(0.05f);
    LowPass hiss(0.4f);
    std::vector<float> values(3 * SOUND_RATE);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        const float envelope = std::min(1.0f, t * 8.0f) * std::min(1.0f, (3.0f - t) * 2.0f);
        const float white = noise.Next();
        values[i] = envelope * (3.0f * roar.Next(white) + 0.3f * hiss.Next(white) +
                                0.2f * std::sin(2.0f * PI * 70.0f * t));
    }
    return ToSamples(values, 9000.0f);
}

// Crash group g (0 a scrape, 5 the hardest blow): a noise burst with ringing metal, longer and louder
// with each group.
std::vector<std::int16_t> Crash(int group) {
    Noise noise(4000u + static_cast<std::uint32_t>(group));
    LowPass body(0.15f + 0.03f * static_cast<float>(group));
    const float length = 0.3f + 0.15f * static_cast<float>(group);
    const float decay = 9.0f - static_cast<float>(group);
    std::vector<float> values(static_cast<std::size_t>(length * SOUND_RATE));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float t = static_cast<float>(i) / SOUND_RATE;
        const float ring = std::sin(2.0f * PI * (320.0f + 45.0f * static_cast<float>(group)) * t) +
                           0.6f * std::sin(2.0f * PI * 1270.0f * t);
        // The last 20 ms fade out, so that the sound ends without a click.
        const float tail = std::min(1.0f, (length - t) * 50.0f);
        values[i] = tail * std::exp(-decay * t) * (body.Next(noise.Next()) * 2.5f + 0.3f * ring);
    }
    return ToSamples(values, 6000.0f + 1700.0f * static_cast<float>(group));
}

// The car's sounds in its folder: the two engine notes, burnout, skid, gear change and the horn (the
// police car's is its siren).
bool WriteCarSounds(const WString& car, bool police) {
    const WString folder = u"Vehicles\\" + car + u"\\";
    return WriteSound(folder + u"Engine_1.WAV", EngineIdle(police)) &&
           WriteSound(folder + u"Engine_2.WAV", EngineLoad(police)) &&
           WriteSound(folder + u"Burnout.WAV", Burnout()) && WriteSound(folder + u"Skid.WAV", Skid()) &&
           WriteSound(folder + u"Gear.WAV", Gear()) &&
           WriteSound(folder + u"Horn.wav", police ? Siren() : Horn());
}

// The map view's mask (opaque inside its circle, with a soft edge) and its border ring.
bool WriteMapViewTextures() {
    constexpr int SIZE = 128;
    auto radius = [](int x, int y) {
        return std::hypot(static_cast<float>(x) + 0.5f - SIZE / 2.0f,
                          static_cast<float>(y) + 0.5f - SIZE / 2.0f);
    };
    const bool mask = WriteTexture(u"Menu\\Images\\HUD_MapMask.KXT", SIZE, SIZE, [&](int x, int y) {
        return Argb(std::clamp(60.0f - radius(x, y), 0.0f, 1.0f), 1.0f, 1.0f, 1.0f);
    });
    return mask && WriteTexture(u"Menu\\Images\\HUD_MapBorder.KXT", SIZE, SIZE, [&](int x, int y) {
               const float r = radius(x, y);
               const float alpha = std::clamp(std::min(r - 58.0f, 64.0f - r), 0.0f, 1.0f);
               const float light = r < 60.0f ? 0.85f : 0.35f;
               return Argb(alpha, light, light, light * 1.05f);
           });
}

// Presets 1 to 3: chase, close chase and bonnet.
bool WriteCameraPresets(const WString& car) {
    const struct {
        Vec3 offset;
        Vec3 lookAt;
    } presets[] = {
        {{0.0f, 26.0f, 70.0f}, {0.0f, 10.0f, 0.0f}},
        {{0.0f, 20.0f, 48.0f}, {0.0f, 10.0f, 0.0f}},
        {{0.0f, 13.0f, -6.0f}, {0.0f, 12.0f, -60.0f}},
    };
    for (int i = 0; i < 3; ++i) {
        kxCamMode record;
        record.mode = static_cast<std::uint32_t>(i);
        record.offset = presets[i].offset;
        record.lookAt = presets[i].lookAt;
        if (!SaveCameraPreset(Format("Vehicles\\%s\\%d.CAM", car, i + 1), record)) {
            return false;
        }
    }
    return true;
}

// The handling figures of a quick street coupe; the police car is heavier and tops out higher.
CarDefinition DemoDefinition(const WString& name, bool police) {
    CarDefinition definition;
    definition.Name = name;
    definition.Id = CarNameId(name);
    definition.DisplayNameTextId = police ? 301 : (name == u"DemoGun" ? 302 : 300);
    definition.HitpointScale = police ? 1.5f : 1.0f;
    definition.GearCount = 5;
    definition.GearRatios = {-3.2f, 0.0f, 3.4f, 2.2f, 1.6f, 1.2f, 0.95f};
    definition.DifferentialRatio = 3.7f;
    definition.TransmissionEfficiency = 0.85f;
    // The torque falls to nothing at 7500 rpm: past it a higher gear always pulls more.
    definition.TorqueCurve = {140.0f, 190.0f, 240.0f, 280.0f, 305.0f, 320.0f, 330.0f, 335.0f,
                              330.0f, 320.0f, 300.0f, 275.0f, 240.0f, 200.0f, 150.0f, 0.0f};
    definition.TorqueScale = police ? 1.15f : 1.0f;
    definition.RollFriction = 0.3f;
    definition.AeroFriction = 0.0012f;
    definition.RotationalFriction = 0.5f;
    definition.Mass = police ? 1550.0f : 1300.0f;
    // The gun car is for the firing range only: no traffic or parked copies of it.
    const bool gun = name == u"DemoGun";
    definition.TrafficMult = gun ? 0 : (police ? 1 : 3);
    definition.ParkedMult = gun ? 0 : (police ? 1 : 2);
    definition.BrakePower = 1.2f;
    definition.SuspensionErp = 0.3f;
    // Stiff enough that the wheel contacts carry the car at the game's gravity.
    definition.SuspensionCfm = 0.0001f;
    definition.SteeringAngle = 0.6f;
    definition.CollisionErp = 0.2f;
    definition.CollisionCfm = 0.001f;
    definition.Accel1PitchRpm = 6000.0f;
    definition.Accel2PitchRpm = 7000.0f;
    definition.Accel2MinRpm = 3000.0f;
    definition.Accel2MaxRpm = 6500.0f;
    definition.Accel2MinVolume = 0.0f;
    definition.Accel2MaxVolume = 1.0f;
    definition.Time0To100 = police ? 5.8f : 5.2f;
    definition.Time0To160 = police ? 12.5f : 11.0f;
    definition.TopSpeed = police ? 245.0f : 235.0f;
    definition.Weight = definition.Mass;
    definition.CarClass = police ? 2 : 1;
    // The bounds of the chassis model: the "CAR" nodes' box, its bottom raised to the wheel centres.
    const float low = std::max(BODY_BOTTOM, WHEEL_RADIUS);
    definition.BoxCentre = {0.0f, (low + CABIN_TOP) / 2.0f, 0.0f};
    definition.BoxHalfSize = {BODY_HALF_WIDTH, (CABIN_TOP - low) / 2.0f, BODY_HALF_LENGTH};
    const Vec3 wheels[4] = {{-WHEEL_X, WHEEL_RADIUS, -WHEEL_Z},
                            {WHEEL_X, WHEEL_RADIUS, -WHEEL_Z},
                            {-WHEEL_X, WHEEL_RADIUS, WHEEL_Z},
                            {WHEEL_X, WHEEL_RADIUS, WHEEL_Z}};
    for (int i = 0; i < 4; ++i) {
        definition.WheelPositions[i] = wheels[i];
        definition.WheelRadii[i] = WHEEL_RADIUS;
    }
    definition.WheelPairCentre12 = {0.0f, WHEEL_RADIUS, -WHEEL_Z};
    definition.WheelPairCentre34 = {0.0f, WHEEL_RADIUS, WHEEL_Z};
    definition.WheelBaseCentre = {0.0f, WHEEL_RADIUS, 0.0f};
    definition.DriftDamper = 0.1f;
    return definition;
}

} // namespace

MeshBuildResult MakeDemoChassis(const WString& car, bool damaged) {
    const bool police = car == u"DemoCop";
    ModelMaker maker(Format("Vehicles\\%s\\%s", car, damaged ? u"Chassis_Damaged.KXM" : u"Chassis.KXM"));
    const std::string paint = police ? "DemoCopBody.KXT" : "DemoBody.KXT";
    const std::uint32_t body = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", paint);
    const std::uint32_t dark = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT");
    const float bodyHalfHeight = (BODY_TOP - BODY_BOTTOM) / 2.0f;
    // A damaged body sits lower at the nose and its hood and doors hang loose.
    const float sag = damaged ? 0.8f : 0.0f;
    maker.Box(u"CAR", body, {0.0f, BODY_BOTTOM + bodyHalfHeight, 0.0f},
              {BODY_HALF_WIDTH, bodyHalfHeight, BODY_HALF_LENGTH});
    maker.Box(u"CAR_CABIN", body, {0.0f, (BODY_TOP + CABIN_TOP) / 2.0f, 3.0f},
              {7.5f, (CABIN_TOP - BODY_TOP) / 2.0f, 10.0f});
    for (int i = 0; i < 4; ++i) {
        const float x = (i % 2 == 0) ? -WHEEL_X : WHEEL_X;
        const float z = i < 2 ? -WHEEL_Z : WHEEL_Z;
        maker.Box(Format("WHEEL_%d", i + 1), dark, {x, WHEEL_RADIUS, z}, {1.2f, WHEEL_RADIUS, WHEEL_RADIUS});
    }
    maker.Box(u"DAMAGE_DOOR_L", body, {-BODY_HALF_WIDTH - 0.2f, 8.0f - sag, 2.0f}, {0.2f, 3.0f, 5.5f});
    maker.Box(u"DAMAGE_DOOR_R", body, {BODY_HALF_WIDTH + 0.2f, 8.0f - sag, 2.0f}, {0.2f, 3.0f, 5.5f});
    maker.Box(u"DAMAGE_HOOD", body, {0.0f, BODY_TOP + 0.2f + sag, -15.0f}, {7.5f, 0.2f, 5.5f});
    if (police) {
        maker.Box(u"ROOFBAR_FLAT", dark, {0.0f, CABIN_TOP + 0.4f, 3.0f}, {6.0f, 0.4f, 1.2f});
        maker.Box(u"ROOFBAR_TALL", dark, {0.0f, CABIN_TOP + 0.9f, 3.0f}, {6.0f, 0.9f, 1.5f});
    } else {
        maker.Box(u"SPOILER_LOW", dark, {0.0f, BODY_TOP + 0.6f, 19.5f}, {7.0f, 0.3f, 1.2f});
        maker.Box(u"SPOILER_HIGH", dark, {0.0f, BODY_TOP + 2.0f, 19.5f}, {7.5f, 0.3f, 1.5f});
    }
    if (car == u"DemoGun") {
        // The roof turret: a yawing base and three pitching barrels on it, one weapon each, fired by the
        // car's three mouse buttons (channels 1, 2 and 16).
        maker.Turret(u"TURRET", dark, {0.0f, CABIN_TOP + 1.2f, 3.0f}, {3.5f, 1.2f, 3.5f},
                     u"ENTITY kxTurret\nLIMITX 180\nVELLIMITX 270");
        const WString barrel = u"ENTITY kxTurret\nPARENT TURRET\nLIMITY 35\nVELLIMITY 120\n";
        maker.Turret(
            u"GUN", dark, {0.0f, CABIN_TOP + 3.0f, 1.0f}, {0.6f, 0.6f, 6.0f},
            barrel + u"WEAPONID 1\nWEAPON kxChaingun\nWEAPONLOOP Audio\\Chaingun_Fire*.WAV\nBASEDAMAGE 4");
        maker.Turret(u"ROCKETS", dark, {2.6f, CABIN_TOP + 3.0f, 2.0f}, {0.9f, 0.9f, 3.5f},
                     barrel + u"WEAPONID 2\nWEAPON kxRocketLauncher");
        maker.Turret(u"CANNON", dark, {-2.6f, CABIN_TOP + 3.0f, 1.0f}, {0.8f, 0.8f, 5.0f},
                     barrel + u"WEAPONID 16\nWEAPON kxTankCannon");
    }
    maker.Box(u"BOOST", dark, {0.0f, 4.5f, BODY_HALF_LENGTH + 1.5f}, {1.0f, 1.0f, 1.5f});
    // The plate: texture coordinates v from 2 to 3 show the car's plate texture.
    maker.Box(u"PLATE", body, {0.0f, 6.0f, BODY_HALF_LENGTH + 0.1f}, {2.6f, 0.7f, 0.1f}, 2.0f);
    const WString decal = police ? u"DECAL_DOOR" : u"DECAL_SIDE";
    // The projectors look at the body's sides from outside.
    const Quat facingLeft{0.0f, std::sin(-PI / 4.0f), 0.0f, std::cos(-PI / 4.0f)};
    const Quat facingRight{0.0f, std::sin(PI / 4.0f), 0.0f, std::cos(PI / 4.0f)};
    maker.Marker(decal + u"_L", {-BODY_HALF_WIDTH - 6.0f, 8.0f, 0.0f}, facingRight);
    maker.Marker(decal + u"_R", {BODY_HALF_WIDTH + 6.0f, 8.0f, 0.0f}, facingLeft);
    // The same projectors as camera records, for car models drawn without a car (the garage).
    maker.result.cameras.push_back(ProjectorRecord(decal + u"_L", {-BODY_HALF_WIDTH - 6.0f, 8.0f, 0.0f},
                                                   {0.0f, 8.0f, 0.0f}, 14.0f, 0.5f, 20.0f));
    maker.result.cameras.push_back(ProjectorRecord(decal + u"_R", {BODY_HALF_WIDTH + 6.0f, 8.0f, 0.0f},
                                                   {0.0f, 8.0f, 0.0f}, 14.0f, 0.5f, 20.0f));

    const float front = -BODY_HALF_LENGTH - 0.1f;
    const float rear = BODY_HALF_LENGTH + 0.1f;
    maker.Tag(u"HEADLIGHT_L", {-6.0f, 8.0f, front});
    maker.Tag(u"HEADLIGHT_R", {6.0f, 8.0f, front});
    maker.Tag(u"BRAKELIGHT_L", {-6.5f, 8.5f, rear});
    maker.Tag(u"BRAKELIGHT_R", {6.5f, 8.5f, rear});
    maker.Tag(u"3RDBRAKELIGHT", {0.0f, CABIN_TOP - 1.0f, 13.2f});
    maker.Tag(u"REARLIGHT_L", {-4.5f, 7.5f, rear});
    maker.Tag(u"REARLIGHT_R", {4.5f, 7.5f, rear});
    maker.Tag(u"TRAIL_L", {-BODY_HALF_WIDTH, 12.0f, 18.0f});
    maker.Tag(u"TRAIL_R", {BODY_HALF_WIDTH, 12.0f, 18.0f});
    // The driver figure's hip on the left seat: the figure reads the tag divided by its scale.
    maker.Tag(u"DRIVER", Vec3Scale(DRIVER_SEAT, CharacterScale));
    maker.Light(u"BrakeLight", 0, {0.0f, 8.5f, rear + 2.0f}, IDENTITY, {1.0f, 0.1f, 0.05f, 1.0f}, 40.0f,
                false);
    if (police) {
        // The second point of a police tag sets the lamp's radius.
        maker.Tag(u"COP_RED", {-3.0f, CABIN_TOP + 1.0f, 3.0f}, {-3.0f, CABIN_TOP + 2.5f, 3.0f});
        maker.Tag(u"COP_BLUE", {3.0f, CABIN_TOP + 1.0f, 3.0f}, {3.0f, CABIN_TOP + 2.5f, 3.0f});
        maker.Light(u"CopLight1", 0, {-3.0f, CABIN_TOP + 2.0f, 3.0f}, IDENTITY, {1.0f, 0.05f, 0.05f, 1.0f},
                    120.0f, false);
        maker.Light(u"CopLight2", 0, {3.0f, CABIN_TOP + 2.0f, 3.0f}, IDENTITY, {0.1f, 0.2f, 1.0f, 1.0f},
                    120.0f, false);
    }
    return std::move(maker.result);
}

MeshBuildResult MakeChopperBossModel() {
    ModelMaker maker(u"Models\\ChopperBoss.KXM");
    const std::uint32_t hull = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "ChopperBoss.KXT");
    const std::uint32_t dark = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT");
    maker.Box(u"BODY", hull, {0.0f, 0.0f, 0.0f}, {9.0f, 8.0f, 22.0f});
    maker.Box(u"TAIL", hull, {0.0f, 3.0f, 38.0f}, {1.8f, 1.8f, 18.0f});
    maker.Box(u"FIN", hull, {0.0f, 8.0f, 54.0f}, {0.5f, 6.0f, 3.0f});
    maker.Box(u"ROTOR", dark, {0.0f, 11.0f, 0.0f}, {48.0f, 0.3f, 2.0f});
    maker.Box(u"ROTOR_CROSS", dark, {0.0f, 11.2f, 0.0f}, {2.0f, 0.3f, 48.0f});
    maker.Box(u"SKID_L", dark, {-7.0f, -10.0f, 0.0f}, {0.6f, 0.6f, 18.0f});
    maker.Box(u"SKID_R", dark, {7.0f, -10.0f, 0.0f}, {0.6f, 0.6f, 18.0f});
    maker.Marker(u"ROCKET_L", {-12.0f, -3.0f, -8.0f}, FORWARD);
    maker.Marker(u"ROCKET_R", {12.0f, -3.0f, -8.0f}, FORWARD);
    return std::move(maker.result);
}

static bool WriteWeaponContent() {
    ModelMaker bomb(u"Models\\Bomb.KXM");
    bomb.Box(u"Bomb", bomb.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT"), {},
             {1.5f, 1.5f, 3.0f});
    // A bullet flies some 290 units a frame: a long, light tracer behind it (its model's +z is the
    // flight direction) shows its path against the night.
    ModelMaker bullet(u"Models\\Bullet.KXM");
    bullet.Box(u"Bullet", bullet.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "Tracer.KXT"),
               {0.0f, 0.0f, -40.0f}, {0.5f, 0.5f, 40.0f});
    ModelMaker rocket(u"Models\\Rocket.KXM");
    rocket.Box(u"Rocket", rocket.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "RocketBody.KXT"), {},
               {0.6f, 0.6f, 3.0f});
    const auto round = [](int size, float r, float g, float b) {
        return [=](int x, int y) {
            const float half = static_cast<float>(size) / 2.0f;
            const float d =
                std::hypot(static_cast<float>(x) + 0.5f - half, static_cast<float>(y) + 0.5f - half) / half;
            return Argb(std::clamp(1.0f - d, 0.0f, 1.0f), r, g, b);
        };
    };
    return bomb.result.Save() && bullet.result.Save() && rocket.result.Save() &&
           WritePaint(u"Textures\\Tracer.KXT", 1.0f, 0.9f, 0.5f) &&
           WritePaint(u"Textures\\RocketBody.KXT", 0.85f, 0.85f, 0.8f) &&
           WriteTexture(u"Textures\\Bullethole.KXT", 16, 16, round(16, 0.05f, 0.05f, 0.05f)) &&
           WriteTexture(u"Textures\\ExplosionDecal.KXT", 64, 64, round(64, 0.1f, 0.08f, 0.06f)) &&
           WriteSound(u"Audio\\Chaingun_Fire1.WAV", Shot(11, 40.0f, 0.12f)) &&
           WriteSound(u"Audio\\Chaingun_Fire2.WAV", Shot(23, 45.0f, 0.12f)) &&
           WriteSound(u"Audio\\Cannon.WAV", Shot(5, 4.0f, 1.2f)) &&
           WriteSound(u"Audio\\Bomb_Fire.WAV", RocketStart()) &&
           WriteSound(u"Audio\\Rocket_Fire.WAV", RocketStart()) &&
           WriteSound(u"Audio\\Rocket_Loop.WAV", RocketLoop());
}

bool WriteCarContent(const std::filesystem::path& output) {
    std::error_code ignored;
    for (const char* folder : {"Vehicles/Demo", "Vehicles/DemoCop", "Vehicles/DemoGun", "Models", "Textures",
                               "Audio", "Menu/Images"}) {
        std::filesystem::create_directories(output / folder, ignored);
    }
    bool written = true;
    for (const WString car : {u"Demo", u"DemoCop", u"DemoGun"}) {
        const bool police = car == u"DemoCop";
        written =
            written && WriteCarFile(DemoDefinition(car, police)) && MakeDemoChassis(car, false).Save() &&
            MakeDemoChassis(car, true).Save() && WriteCameraPresets(car) &&
            WriteSound(Format("Vehicles\\%s\\EngineLayer.WAV", car), EngineLayer(police ? 0.18f : 0.1f)) &&
            WriteCarSounds(car, police);
    }
    // The paints: the body textures as they are and in each skin's variant.
    written = written && WritePaint(u"Textures\\DemoBody.KXT", 0.6f, 0.6f, 0.6f) &&
              WritePaint(u"Textures\\DemoBody_Red.KXT", 0.78f, 0.12f, 0.1f) &&
              WritePaint(u"Textures\\DemoBody_Blue.KXT", 0.12f, 0.25f, 0.78f) &&
              WritePaint(u"Textures\\DemoCopBody.KXT", 0.9f, 0.9f, 0.9f) &&
              WritePaint(u"Textures\\DemoCopBody_Patrol.KXT", 0.92f, 0.92f, 0.95f) &&
              WritePaint(u"Textures\\DemoCopBody_Night.KXT", 0.1f, 0.1f, 0.16f) &&
              WritePaint(u"Textures\\CarTrim.KXT", 0.12f, 0.12f, 0.12f) &&
              WritePaint(u"Textures\\ChopperBoss.KXT", 0.25f, 0.3f, 0.2f) &&
              WritePaint(u"Textures\\Damage1.KXT", 0.35f, 0.3f, 0.28f);
    // The decals: a flame-coloured stripe and a round badge.
    written =
        written && WriteTexture(u"Textures\\CarDecal_Stripe.KXT", 64, 16, [](int, int y) {
            const float v = (static_cast<float>(y) + 0.5f) / 16.0f;
            return std::fabs(v - 0.5f) < 0.3f ? Argb(1.0f, 1.0f, 0.6f, 0.1f) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
        });
    written = written && WriteTexture(u"Textures\\CarDecal_Badge.KXT", 32, 32, [](int x, int y) {
                  const float d = std::hypot(static_cast<float>(x) - 15.5f, static_cast<float>(y) - 15.5f);
                  if (d < 10.0f) {
                      return Argb(1.0f, 0.95f, 0.8f, 0.2f);
                  }
                  return d < 14.0f ? Argb(1.0f, 0.1f, 0.15f, 0.5f) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
              });
    written = written && WriteMenuImage(u"Menu\\Images\\Car_Demo.KXT", 0.78f, 0.12f, 0.1f) &&
              WriteMenuImage(u"Menu\\Images\\Car_DemoCop.KXT", 0.92f, 0.92f, 0.95f) &&
              WriteMenuImage(u"Menu\\Images\\Car_DemoGun.KXT", 0.3f, 0.36f, 0.28f);

    // The lights every car carries: its two head lamps.
    ModelMaker lights(u"Models\\CarLights.KXM");
    for (float x : {-6.0f, 6.0f}) {
        lights.Light(x < 0.0f ? u"HeadLight_L" : u"HeadLight_R", 3, {x, 8.0f, -BODY_HALF_LENGTH - 0.5f},
                     FORWARD, {1.0f, 0.95f, 0.85f, 1.0f}, 600.0f, true);
    }
    ModelMaker damage(u"Models\\Damage1.KXM");
    const std::uint32_t dent = damage.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "Damage1.KXT");
    damage.Box(u"Damage1", dent, {0.0f, 9.0f, -18.0f}, {6.0f, 1.5f, 3.0f});
    written = written && lights.result.Save() && damage.result.Save() && MakeChopperBossModel().Save();
    for (int group = 0; group < 6; ++group) {
        written = written && WriteSound(Format("Audio\\Crash%da.WAV", group), Crash(group));
    }
    written = written && WriteWeaponContent();
    return written && WriteMapViewTextures() && WriteSound(u"Audio\\Boost.WAV", Boost()) &&
           WriteSound(u"Audio\\Heli.WAV", RotorSound()) &&
           WriteSound(u"Audio\\Rocket_Start.WAV", RocketStart());
}
