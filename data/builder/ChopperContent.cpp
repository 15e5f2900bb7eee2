/*
 * Builds the demo chopper's data files: the model, the hull paint, four camera presets, a looping
 * engine sound and the HUD textures. WriteChopperContent makes the folders first and then runs the
 * writers in one chain that stops at the first failure. A texture is given to WriteTexture as a
 * size and a function from texel to colour, and the round shapes measure their distance with
 * Radius. EngineLoop, WriteCameraPresets and MakeDemoChopperModel stand outside the unnamed
 * namespace, so other code can call them too.
 */
#include "data/builder/ChopperContent.h"

#include "core/Format.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/ModelMaker.h"
#include "data/builder/TextureFile.h"
#include "game/drivers/EntityCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint32_t CHOPPER_SOUND_RATE = ENGINE_SOUND_RATE;
constexpr float CHOPPER_PI = std::numbers::pi_v<float>;

// The hull's olive paint with a lighter band and darker edges.
bool WriteHullPaint() {
    constexpr int SIZE = 32;
    return WriteTexture(u"Textures\\DemoChopper.KXT", SIZE, SIZE, [](int x, int y) {
        const float u = (static_cast<float>(x) + 0.5f) / SIZE;
        const float v = (static_cast<float>(y) + 0.5f) / SIZE;
        // The sine is near 0 at the left and right edges and 1 in the middle, so the shade runs
        // from about 0.8 to 1.
        const float edge = 0.8f + 0.2f * std::sin(CHOPPER_PI * u);
        // Covers rows 9 to 12 of the 32. The strongest channel there reaches 0.4 * 1.6 = 0.64, so
        // the band does not clip.
        const float band = std::fabs(v - 0.35f) < 0.06f ? 1.6f : 1.0f;
        return Argb(1.0f, 0.32f * edge * band, 0.4f * edge * band, 0.24f * edge * band);
    });
}

// Behind and above, farther and higher with each preset: the camera's frame looks down the nose.
bool WriteChopperPresets() {
    // The order sets the file number: the first entry becomes 1.CAM. The third is the closest
    // view, 90 back, and the fourth looks at the origin from 300 back.
    const CameraPlacement presets[4] = {
        {{0.0f, 45.0f, -140.0f}, {0.0f, 15.0f, 0.0f}},
        {{0.0f, 70.0f, -220.0f}, {0.0f, 20.0f, 0.0f}},
        {{0.0f, 30.0f, -90.0f}, {0.0f, 12.0f, 0.0f}},
        {{0.0f, 120.0f, -300.0f}, {0.0f, 0.0f, 0.0f}},
    };
    return WriteCameraPresets(u"Choppers\\Demo", presets);
}

// A disc test about a texture's middle, in [0, 1] of its half size.
float Radius(int x, int y, int size) {
    const float half = static_cast<float>(size) / 2.0f;
    // The half texel measures from texel centres, so the result is symmetric. Corners lie beyond
    // 1: texel (0, 0) of a 32 wide texture gives 15.5 * 1.414 / 16 = 1.37, so a shape that must
    // stay inside the circle needs its own upper bound.
    return std::hypot(static_cast<float>(x) + 0.5f - half, static_cast<float>(y) + 0.5f - half) / half;
}

// A horizontal bar: a thin light frame round a fill of the colour.
Texel Bar(int width, int height, float r, float g, float b, float alpha) {
    // Captures by copy, because the returned function is used after these parameters are gone.
    return [=](int x, int y) {
        const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
        return frame ? Argb(1.0f, 0.85f, 0.85f, 0.85f) : Argb(alpha, r, g, b);
    };
}

bool WriteHudImages() {
    const auto cross = [](float r, float g, float b) {
        return [=](int x, int y) {
            const float d = Radius(x, y, 32);
            const bool ring = d > 0.7f && d < 0.85f;
            // An even size has no middle texel, so the lines are two texels wide. They start at
            // 0.3 of the half size, about 5 texels out, which leaves the aiming point open.
            const bool tick = (x == 15 || x == 16 || y == 15 || y == 16) && d > 0.3f && d < 1.0f;
            return ring || tick ? Argb(1.0f, r, g, b) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
        };
    };
    const auto radar = [](int x, int y) {
        const float d = Radius(x, y, 128);
        if (d > 0.92f && d < 1.0f) {
            return Argb(1.0f, 0.2f, 0.8f, 0.3f);
        }
        const bool grid = (x == 63 || x == 64 || y == 63 || y == 64) && d < 0.92f;
        const bool ring = std::fabs(d - 0.5f) < 0.012f;
        return grid || ring ? Argb(0.8f, 0.2f, 0.7f, 0.3f) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
    };
    const auto sweep = [](int x, int y) {
        const float d = Radius(x, y, 128);
        // 63.5 is the middle of 128 texels, the same centre that Radius uses.
        const float angle = std::atan2(static_cast<float>(y) - 63.5f, static_cast<float>(x) - 63.5f);
        // Moves atan2's range of -pi to pi into 0 to 2 pi, so angles just below zero count as
        // almost a full turn and stay dark.
        const float behind = std::fmod(angle + 2.0f * CHOPPER_PI, 2.0f * CHOPPER_PI);
        // A wedge one radian wide: alpha is 0.5 along +x and fades to 0, so an angle of 0.5 gives
        // 0.25.
        const float glow = behind < 1.0f && d < 0.92f ? 0.5f * (1.0f - behind) : 0.0f;
        return Argb(glow, 0.3f, 1.0f, 0.4f);
    };
    // The weapons panel: two slots for the counters of channels 2 and 4.
    const auto panel = [](int x, int y) {
        // The limits are written for the 136 by 112 size passed to WriteTexture below, giving a
        // frame two texels thick; change both together.
        const bool frame = x < 2 || y < 2 || x > 133 || y > 109;
        const bool slot = x > 6 && x < 48 && ((y > 14 && y < 50) || (y > 64 && y < 104));
        if (frame) {
            return Argb(1.0f, 0.8f, 0.8f, 0.8f);
        }
        return slot ? Argb(0.8f, 0.15f, 0.2f, 0.15f) : Argb(0.45f, 0.05f, 0.07f, 0.05f);
    };
    const auto life = [](int x, int y) {
        const float d = Radius(x, y, 16);
        const bool blade = std::abs(y - 4) <= 0 && x > 0 && x < 15;
        return d < 0.55f || blade ? Argb(1.0f, 0.9f, 0.85f, 0.3f) : Argb(0.0f, 0.0f, 0.0f, 0.0f);
    };
    // What the mask keeps of the game under the radar: a darkened disc.
    const auto mask = [](int x, int y) {
        // The colour is white throughout and the shape is in the alpha alone; the corners, where
        // Radius exceeds 1, get the full alpha.
        return Radius(x, y, 128) < 0.95f ? Argb(0.35f, 1.0f, 1.0f, 1.0f) : Argb(1.0f, 1.0f, 1.0f, 1.0f);
    };
    const auto plain = [](float a, float r, float g, float b) {
        return [=](int, int) { return Argb(a, r, g, b); };
    };
    return WriteTexture(u"Textures\\Cross.KXT", 32, 32, cross(0.3f, 1.0f, 0.4f)) &&
           WriteTexture(u"Textures\\CrossLock.KXT", 32, 32, cross(1.0f, 0.25f, 0.2f)) &&
           WriteTexture(u"Textures\\HUD_Radar.KXT", 128, 128, radar) &&
           WriteTexture(u"Textures\\HUD_RadarSearch.KXT", 128, 128, sweep) &&
           WriteTexture(u"Textures\\HUD_Score.KXT", 128, 32, plain(0.5f, 0.05f, 0.07f, 0.05f)) &&
           WriteTexture(u"Textures\\HUD_Weapons.KXT", 136, 112, panel) &&
           WriteTexture(u"Textures\\HUD_Cam.KXT", 32, 32, plain(0.5f, 0.3f, 0.3f, 0.3f)) &&
           WriteTexture(u"Textures\\HUD_EnergyHeat.KXT", 56, 14, Bar(56, 14, 0.08f, 0.08f, 0.08f, 0.7f)) &&
           WriteTexture(u"Textures\\HUD_Health.KXT", 56, 14, Bar(56, 14, 0.15f, 0.85f, 0.2f, 1.0f)) &&
           WriteTexture(u"Textures\\HUD_GunHeat.KXT", 56, 14, Bar(56, 14, 0.95f, 0.55f, 0.1f, 1.0f)) &&
           WriteTexture(u"Textures\\HUD_Life.KXT", 16, 16, life) &&
           WriteTexture(u"Textures\\MapMask.KXT", 128, 128, mask);
}

} // namespace

std::vector<std::int16_t> EngineLoop() {
    // Two seconds of sound. The 9, 55 and 660 Hz parts complete 18, 110 and 1320 whole cycles in
    // it, so they join without a jump when the sound repeats; a new length or frequency must keep
    // whole cycles.
    std::vector<std::int16_t> samples(2 * CHOPPER_SOUND_RATE);
    std::uint32_t noise = 9191;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / CHOPPER_SOUND_RATE;
        // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>((noise >> 16) & 0x7FFF) / 16383.5f - 1.0f;
        // The fourth power narrows the cosine into short thumps: 1 at the peak, but already 0.06 a
        // quarter cycle later.
        const float beat = std::pow(0.5f + 0.5f * std::cos(2.0f * CHOPPER_PI * 9.0f * t), 4.0f);
        const float whine = std::sin(2.0f * CHOPPER_PI * 660.0f * t);
        const float drone = std::sin(2.0f * CHOPPER_PI * 55.0f * t);
        // The weights add up to 1, so a sample stays within 9000 and fits 16 bits.
        samples[i] =
            static_cast<std::int16_t>(9000.0f * (0.5f * beat * white + 0.15f * whine + 0.35f * drone));
    }
    return samples;
}

// The array reference accepts exactly four presets, matching the loop. File names count from 1
// while the stored mode counts from 0.
bool WriteCameraPresets(const WString& folder, const CameraPlacement (&presets)[4]) {
    for (int i = 0; i < 4; ++i) {
        kxCamMode record;
        record.mode = static_cast<std::uint32_t>(i);
        record.offset = presets[i].offset;
        record.lookAt = presets[i].lookAt;
        if (!SaveCameraPreset(FormatW(u"%s\\%d.CAM", folder, i + 1), record)) {
            return false;
        }
    }
    return true;
}

MeshBuildResult MakeDemoChopperModel() {
    ModelMaker maker(u"Choppers\\Demo\\Body.KXM");
    // WriteHullPaint makes this paint; CarTrim.KXT is not among the textures written here and has
    // to come from other content.
    const std::uint32_t hull = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "DemoChopper.KXT");
    const std::uint32_t dark = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT");
    // The nose points along -z.
    maker.Box(u"CHOPPER_HULL", hull, {0.0f, 0.0f, -2.0f}, {8.0f, 7.0f, 16.0f});
    maker.Box(u"CHOPPER_TAIL", hull, {0.0f, 3.0f, 28.0f}, {1.6f, 1.6f, 15.0f});
    maker.Box(u"FIN", hull, {0.0f, 8.0f, 42.0f}, {0.4f, 5.0f, 2.5f});
    maker.Box(u"COCKPIT", dark, {0.0f, 2.0f, -17.0f}, {6.0f, 4.0f, 2.0f});
    // Two bars with one name and one centre, long along x and then along z, form the crossed main
    // rotor.
    maker.Box(u"Heli blades [main]", dark, {0.0f, 10.0f, 0.0f}, {44.0f, 0.3f, 1.8f});
    maker.Box(u"Heli blades [main]", dark, {0.0f, 10.0f, 0.0f}, {1.8f, 0.3f, 44.0f});
    maker.Box(u"Heli blades [back]", dark, {2.2f, 5.0f, 42.0f}, {0.2f, 7.0f, 0.9f});
    maker.Box(u"SKID_L", dark, {-6.5f, -10.0f, -2.0f}, {0.6f, 0.6f, 14.0f});
    maker.Box(u"SKID_R", dark, {6.5f, -10.0f, -2.0f}, {0.6f, 0.6f, 14.0f});
    maker.Turret(u"GUN", dark, {0.0f, -6.0f, -18.0f}, {0.7f, 0.7f, 4.0f},
                 u"ENTITY kxTurret\nLIMITX 90\nLIMITY 60\nVELLIMITX 240\nVELLIMITY 240\nWEAPONID 1\n"
                 u"WEAPON kxChaingun\nWEAPONLOOP Audio\\Chaingun_Fire*.WAV\nBASEDAMAGE 4");
    // Both pods share this text and so weapon id 2; the bomb launcher has id 4, and these are the
    // two channels the weapons panel has slots for.
    const WString pod = u"ENTITY kxTurret\nLIMITX 15\nLIMITY 20\nVELLIMITX 90\nVELLIMITY 90\nWEAPONID 2\n"
                        u"WEAPON kxRocket";
    maker.Turret(u"POD_L", dark, {-9.5f, -3.0f, -4.0f}, {1.0f, 1.0f, 4.0f}, pod);
    maker.Turret(u"POD_R", dark, {9.5f, -3.0f, -4.0f}, {1.0f, 1.0f, 4.0f}, pod);
    maker.Turret(u"BOMBS", dark, {0.0f, -8.5f, 2.0f}, {1.2f, 1.2f, 2.5f},
                 u"ENTITY kxTurret\nLIMITY 90\nVELLIMITY 180\nWEAPONID 4\nWEAPON kxBombLauncher");
    // A member is not moved implicitly on return, so without the move the whole mesh would be
    // copied.
    return std::move(maker.result);
}

bool WriteChopperContent(const std::filesystem::path& output) {
    std::error_code ignored;
    for (const char* folder : {"Choppers/Demo", "Textures"}) {
        // Errors are ignored here, so the result depends on the writers alone. They are not passed
        // `output`, which therefore has to be the folder they write below.
        std::filesystem::create_directories(output / folder, ignored);
    }
    return MakeDemoChopperModel().Save() && WriteHullPaint() && WriteChopperPresets() &&
           WriteDataFile(u"Choppers\\Demo\\EngineBase.WAV",
                         soundfiles::Wav16(1, CHOPPER_SOUND_RATE, EngineLoop())) &&
           WriteHudImages();
}
