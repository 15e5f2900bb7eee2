/*
 * Builds an airplane and a ship out of boxes and turret parts, then saves both models with four
 * camera presets each and an engine sound for the airplane. Each model function fills its own
 * maker and hands out the result, which the writer saves. The folders come first, and the saves
 * run in a chain that stops at the first failure and leaves the earlier files in place.
 */
#include "data/builder/PlaneShipContent.h"

#include "core/tests/SoundFiles.h"
#include "data/builder/ChopperContent.h"
#include "data/builder/ModelMaker.h"
#include "data/builder/TextureFile.h"

#include <system_error>

MeshBuildResult MakeDemoAirplaneModel() {
    ModelMaker maker(u"Planes\\Demo\\Body.KXM");
    const std::uint32_t hull = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "DemoChopper.KXT");
    const std::uint32_t dark = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT");
    // The nose points along -z.
    maker.Box(u"HULL_FUSELAGE", hull, {0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 24.0f});
    maker.Box(u"HULL_WINGS", hull, {0.0f, 0.0f, -2.0f}, {30.0f, 0.8f, 6.0f});
    maker.Box(u"TAILPLANE", hull, {0.0f, 1.0f, 21.0f}, {11.0f, 0.5f, 3.0f});
    maker.Box(u"FIN", hull, {0.0f, 6.0f, 21.0f}, {0.5f, 5.0f, 3.0f});
    maker.Box(u"CANOPY", dark, {0.0f, 4.5f, -9.0f}, {2.5f, 1.5f, 5.0f});
    // The adjacent literals join into one text, so a literal that is continued ends in \n; without
    // it "kxChaingun" and "WEAPONLOOP" would run together into one word.
    maker.Turret(u"NOSE_GUN", dark, {0.0f, 0.0f, -26.0f}, {0.6f, 0.6f, 2.5f},
                 u"ENTITY kxTurret\nLIMITX 10\nLIMITY 10\nWEAPONID 1\nWEAPON kxChaingun\n"
                 u"WEAPONLOOP Audio\\Chaingun_Fire*.WAV\nBASEDAMAGE 4");
    maker.Turret(u"ROCKET_POD", dark, {0.0f, -5.0f, -4.0f}, {1.0f, 1.0f, 4.0f},
                 u"ENTITY kxTurret\nLIMITX 15\nLIMITY 15\nWEAPONID 4\nWEAPON kxRocket");
    // A plain return would copy the member of a local object, so the move is written out.
    return std::move(maker.result);
}

MeshBuildResult MakeDemoShipModel() {
    ModelMaker maker(u"Ships\\Demo\\Body.KXM");
    const std::uint32_t hull = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "DemoChopper.KXT");
    const std::uint32_t dark = maker.TextureMaterial(u"Cars\\kxCarBody.KXS", u"BodyTex", "CarTrim.KXT");
    // The numbers meet when the last vector is read as half sizes: the deck is then at y = 6, and
    // the bridge, centred at 14 with half height 8, stands on it.
    maker.Box(u"HULL_MAIN", hull, {0.0f, 0.0f, 0.0f}, {14.0f, 6.0f, 60.0f});
    maker.Box(u"HULL_BOW", hull, {0.0f, 1.0f, -66.0f}, {8.0f, 5.0f, 8.0f});
    maker.Box(u"BRIDGE", dark, {0.0f, 14.0f, 20.0f}, {9.0f, 8.0f, 10.0f});
    maker.Turret(u"TURRET_BASE", dark, {0.0f, 9.0f, -30.0f}, {6.0f, 3.0f, 6.0f},
                 u"ENTITY kxTurret\nLIMITX 170\nLIMITY 0\nVELLIMITX 90\nWEAPONID 3");
    // PARENT repeats the name of the base part, so the two names change together. The limits
    // divide the motion: the base has 170 in X and 0 in Y, the barrel 0 and 40.
    maker.Turret(u"TURRET_BARREL", dark, {0.0f, 11.0f, -38.0f}, {0.8f, 0.8f, 8.0f},
                 u"ENTITY kxTurret\nPARENT TURRET_BASE\nLIMITX 0\nLIMITY 40\nVELLIMITY 60\nWEAPONID 3\n"
                 u"WEAPON kxTankCannon");
    return std::move(maker.result);
}

bool WritePlaneShipContent(const std::filesystem::path& output) {
    std::error_code ignored;
    for (const char* folder : {"Planes/Demo", "Ships/Demo"}) {
        std::filesystem::create_directories(output / folder, ignored);
    }
    // The airplane's frame is its own (the nose along -z): behind is +z.
    const CameraPlacement plane[4] = {
        {{0.0f, 30.0f, 120.0f}, {0.0f, 10.0f, 0.0f}},
        {{0.0f, 50.0f, 200.0f}, {0.0f, 10.0f, 0.0f}},
        {{0.0f, 15.0f, 70.0f}, {0.0f, 8.0f, 0.0f}},
        {{0.0f, 120.0f, 300.0f}, {0.0f, 0.0f, 0.0f}},
    };
    // The bow is on -z too, so +z is astern; the hull is longer than the airplane's and the
    // cameras stand farther off.
    const CameraPlacement ship[4] = {
        {{0.0f, 60.0f, 200.0f}, {0.0f, 15.0f, 0.0f}},
        {{0.0f, 100.0f, 320.0f}, {0.0f, 10.0f, 0.0f}},
        {{0.0f, 30.0f, 120.0f}, {0.0f, 15.0f, 0.0f}},
        {{0.0f, 200.0f, 450.0f}, {0.0f, 0.0f, 0.0f}},
    };
    return MakeDemoAirplaneModel().Save() && MakeDemoShipModel().Save() &&
           WriteCameraPresets(u"Planes\\Demo", plane) && WriteCameraPresets(u"Ships\\Demo", ship) &&
           WriteDataFile(u"Planes\\Demo\\Engine.WAV", soundfiles::Wav16(1, ENGINE_SOUND_RATE, EngineLoop()));
}
