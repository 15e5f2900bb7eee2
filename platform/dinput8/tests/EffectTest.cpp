/*
 * Tests force feedback effects from the text of an effect file to the controller that plays them.
 * The fixture adds a scripted wheel and a temporary folder; tests write files there, enumerate
 * them through the wheel and let a callback copy or create each effect. Effects made this way are
 * started and changed through their interface, and the scripted source shows what reached the
 * device. Playing needs an exclusively acquired wheel, and the fixture leaves acquiring to each
 * test.
 */
#include "platform/dinput8/tests/DInputTestSupport.h"
#include "platform/win32/CodePage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace dinput;

namespace {

// Gathers what an enumeration reports. With device set, the callback also creates each effect on
// it, and the test must release the pointers in created.
struct Enumerated {
    std::vector<std::string> names;
    std::vector<GUID> types;
    std::vector<DIEFFECT> effects;
    std::vector<std::vector<BYTE>> typeSpecific;
    IDirectInputDevice8* device = nullptr;
    std::vector<IDirectInputEffect*> created;
};

BOOL Collect(const DIFILEEFFECT* effect, void* context) {
    auto* e = static_cast<Enumerated*>(context);
    e->names.push_back(effect->szFriendlyName);
    e->types.push_back(effect->GuidEffect);
    e->effects.push_back(*effect->lpDiEffect);
    // Copying DIEFFECT copies only its pointers, so the type-specific bytes are saved separately
    // for use after the callback returns.
    const auto* bytes = static_cast<const BYTE*>(effect->lpDiEffect->lpvTypeSpecificParams);
    e->typeSpecific.emplace_back(bytes, bytes + effect->lpDiEffect->cbTypeSpecificParams);
    if (e->device != nullptr) {
        IDirectInputEffect* made = nullptr;
        // An effect that cannot be created is left out, so the size of created shows how many
        // succeeded.
        if (SUCCEEDED(e->device->CreateEffect(effect->GuidEffect, effect->lpDiEffect, &made, nullptr))) {
            e->created.push_back(made);
        }
    }
    return DIENUM_CONTINUE;
}

// The first effect asks for two axes, more than the wheel can drive. The second varies case and
// spacing, has a comment after its name and a magnitude beyond the limit of 10000. The third names
// its type by a GUID that is not a standard effect.
const char* const EFFECTS = "; engine effects\r\n"
                            "[Effect]\r\n"
                            "Name=Rumble\r\n"
                            "Type=Sine\r\n"
                            "Magnitude=6000\r\n"
                            "Period=50000\r\n"
                            "Axes=2\r\n"
                            "\r\n"
                            "[effect]\r\n"
                            "name = Push ; to the right\r\n"
                            "type = ConstantForce\r\n"
                            "magnitude = -20000\r\n"
                            "Duration = 250000\r\n"
                            "AttackTime = 1000\r\n"
                            "[Effect]\r\n"
                            "Name=Special\r\n"
                            "Type={12345678-9ABC-DEF0-1234-56789ABCDEF0}\r\n";

class EffectTest : public DInputTest {
protected:
    void SetUp() override {
        DInputTest::SetUp();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/kx-dinput-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        index = source.AddController(Wheel());
        ASSERT_EQ(input->CreateDevice(Wheel().instance, &wheel, nullptr), DI_OK);
        ASSERT_EQ(wheel->SetDataFormat(&c_dfDIJoystick2), DI_OK);
        ASSERT_EQ(wheel->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    }
    void TearDown() override {
        // The wheel is released before the base class releases the DirectInput object and removes
        // the source.
        wheel->Release();
        std::system(("rm -rf '" + folder + "'").c_str());
        DInputTest::TearDown();
    }
    // Writes in binary mode so that line endings reach the parser unchanged, replaces any earlier
    // file of that name, and returns the path in the UTF-16 form that EnumEffectsInFile takes.
    std::u16string Write(const std::string& name, const std::string& text) {
        std::string path = folder + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::u16string wide;
        for (char c : path) {
            wide += char16_t(c);
        }
        return wide;
    }

    std::string folder;
    int index = -1;
    IDirectInputDevice8* wheel = nullptr;
};

} // namespace

TEST_F(EffectTest, EffectFilesEnumerateTheirEffects) {
    const std::u16string path = Write("Effects.ffe", EFFECTS);
    Enumerated standard;
    ASSERT_EQ(wheel->EnumEffectsInFile(path.c_str(), Collect, &standard, DIFEF_DEFAULT), DI_OK);
    // By default the effect with a nonstandard type is skipped, and the name Push ends before the
    // comment that follows it.
    ASSERT_EQ(standard.names, (std::vector<std::string>{"Rumble", "Push"}));
    EXPECT_TRUE(standard.types[0] == GUID_Sine);
    EXPECT_EQ(standard.effects[0].cAxes, 2u);
    DIPERIODIC periodic{};
    ASSERT_EQ(standard.typeSpecific[0].size(), sizeof(periodic));
    // The saved block is a plain byte vector, so it is copied into a real structure before its
    // fields are read.
    std::memcpy(&periodic, standard.typeSpecific[0].data(), sizeof(periodic));
    EXPECT_EQ(periodic.dwMagnitude, 6000u);
    EXPECT_EQ(periodic.dwPeriod, 50000u);
    // The file gives this effect no duration, and the default is endless.
    EXPECT_EQ(standard.effects[0].dwDuration, INFINITE);
    DICONSTANTFORCE constant{};
    std::memcpy(&constant, standard.typeSpecific[1].data(), sizeof(constant));
    EXPECT_EQ(constant.lMagnitude, -10000); // clamped
    EXPECT_EQ(standard.effects[1].dwDuration, 250000u);

    Enumerated all;
    ASSERT_EQ(wheel->EnumEffectsInFile(path.c_str(), Collect, &all,
                                       DIFEF_INCLUDENONSTANDARD | DIFEF_MODIFYIFNEEDED),
              DI_OK);
    ASSERT_EQ(all.names.size(), 3u);
    EXPECT_EQ(all.types[2].Data1, 0x12345678u);
    // The last byte of the GUID text, F0, lands in the last element of Data4.
    EXPECT_EQ(all.types[2].Data4[7], 0xF0);
    EXPECT_EQ(all.effects[0].cAxes, 1u); // cut to the wheel's one axis
}

TEST_F(EffectTest, BadEffectFilesEnumerateNothing) {
    struct Case {
        const char* text;
        HRESULT result;
    };
    // Each text but the last breaks one rule. The sixth has a complete effect before the broken
    // line and still must report nothing, so the file is checked in full before the first
    // callback. Three samples cannot be shared evenly between two channels. An empty file is valid
    // and has no effects.
    const Case cases[] = {
        {"Type=Sine\n", DIERR_INVALIDPARAM},             // a key outside a section
        {"[Effect]\nType=Wobble\n", DIERR_INVALIDPARAM}, // an unknown type
        {"[Effect]\nName=x\n", DIERR_INVALIDPARAM},      // no type
        {"[Effect]\nType=Sine\nPeriod=fast\n", DIERR_INVALIDPARAM},
        {"[Effect]\nType=Sine\nColour=red\n", DIERR_INVALIDPARAM},
        {"[Effect]\nType=Sine\n[Effect]\nbroken line\n", DIERR_INVALIDPARAM},
        {"[Effect]\nType=CustomForce\nChannels=2\nSamples=1,2,3\n", DIERR_INVALIDPARAM},
        {"", DI_OK},
    };
    for (const Case& c : cases) {
        const std::u16string path = Write("Bad.ffe", c.text);
        Enumerated found;
        EXPECT_EQ(wheel->EnumEffectsInFile(path.c_str(), Collect, &found, DIFEF_INCLUDENONSTANDARD), c.result)
            << c.text;
        EXPECT_TRUE(found.names.empty()) << c.text;
    }
    Enumerated found;
    EXPECT_EQ(wheel->EnumEffectsInFile(u"/no/such/folder/x.ffe", Collect, &found, 0), DIERR_NOTFOUND);
    // The file is one byte over 1 MiB and holds only semicolons, which would read as a comment, so
    // its size is what gets it refused.
    EXPECT_EQ(wheel->EnumEffectsInFile(Write("Big.ffe", std::string((1 << 20) + 1, ';')).c_str(), Collect,
                                       &found, 0),
              DIERR_INVALIDPARAM);
}

TEST_F(EffectTest, EffectsDownloadPlayAndChangeThroughTheSource) {
    const std::u16string path = Write("Effects.ffe", EFFECTS);
    Enumerated made;
    made.device = wheel;
    // DIFEF_MODIFYIFNEEDED cuts the two-axis effect to the wheel's single axis before the callback
    // creates it.
    ASSERT_EQ(wheel->EnumEffectsInFile(path.c_str(), Collect, &made, DIFEF_MODIFYIFNEEDED), DI_OK);
    ASSERT_EQ(made.created.size(), 2u);
    IDirectInputEffect* rumble = made.created[0];
    // Not acquired yet: stored, not downloaded.
    EXPECT_EQ(rumble->Start(INFINITE, 0), DIERR_NOTEXCLUSIVEACQUIRED);
    EXPECT_TRUE(source.controllers[index].effects.empty());

    ASSERT_EQ(wheel->Acquire(), DI_OK);
    ASSERT_EQ(rumble->Start(INFINITE, 0), DI_OK);
    // Starting the effect also downloaded it, under the first id, 0. The pointer leads into the
    // controller's effects vector, so adding another effect could invalidate it.
    ScriptedEventSource::PlayedEffect* played = source.Effect(index, 0);
    ASSERT_NE(played, nullptr);
    EXPECT_TRUE(played->running);
    EXPECT_EQ(played->iterations, INFINITE);
    EXPECT_EQ(played->effect.type, HapticEffect::SINE);
    EXPECT_EQ(played->effect.magnitude, 6000u);

    // The magnitude through the type-specific block, without downloading, then with.
    DIEFFECT effect{};
    effect.dwSize = sizeof(effect);
    BYTE block[64];
    // Four bytes are too few for DIPERIODIC; the call fails but writes back the size needed.
    effect.cbTypeSpecificParams = 4;
    effect.lpvTypeSpecificParams = block;
    EXPECT_EQ(rumble->GetParameters(&effect, DIEP_TYPESPECIFICPARAMS), DIERR_MOREDATA);
    EXPECT_EQ(effect.cbTypeSpecificParams, sizeof(DIPERIODIC));
    effect.cbTypeSpecificParams = sizeof(block);
    ASSERT_EQ(rumble->GetParameters(&effect, DIEP_TYPESPECIFICPARAMS), DI_OK);
    const DWORD magnitude = 2500;
    // The magnitude is the first DWORD of DIPERIODIC, so only that changes and the rest of the
    // block keeps the values just read.
    std::memcpy(block, &magnitude, 4);
    // The new value is stored in the effect but not sent, so the device still plays 6000 until the
    // next call downloads 2500.
    EXPECT_EQ(rumble->SetParameters(&effect, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD), DI_DOWNLOADSKIPPED);
    EXPECT_EQ(played->effect.magnitude, 6000u);
    EXPECT_EQ(rumble->SetParameters(&effect, DIEP_TYPESPECIFICPARAMS), DI_OK);
    EXPECT_EQ(played->effect.magnitude, 2500u);
    effect.dwGain = 4000;
    EXPECT_EQ(rumble->SetParameters(&effect, DIEP_GAIN), DI_OK);
    EXPECT_EQ(played->effect.gain, 4000u);
    // One above the limit of 10000. The refused call must leave the device's gain at 4000.
    effect.dwGain = 10001;
    EXPECT_EQ(rumble->SetParameters(&effect, DIEP_GAIN), DIERR_INVALIDPARAM);
    effect.cbTypeSpecificParams = sizeof(DICONSTANTFORCE); // the wrong block for a periodic effect
    EXPECT_EQ(rumble->SetParameters(&effect, DIEP_TYPESPECIFICPARAMS), DIERR_INVALIDPARAM);
    EXPECT_EQ(played->effect.gain, 4000u);

    EXPECT_EQ(rumble->Stop(), DI_OK);
    EXPECT_FALSE(played->running);
    // Noted before the release to show that unloading the effect uploads nothing more.
    const int uploads = played->uploads;
    for (IDirectInputEffect* e : made.created) {
        e->Release();
    }
    EXPECT_EQ(source.Effect(index, 0), nullptr); // unloaded
    // Effect() returns null for a destroyed effect, but its record stays in the vector and can be
    // read directly.
    EXPECT_EQ(source.controllers[index].effects[0].uploads, uploads);
}

TEST_F(EffectTest, CreateEffectChecksTypeAndDevice) {
    IDirectInputEffect* effect = nullptr;
    GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(wheel->CreateEffect(unknown, nullptr, &effect, nullptr), DIERR_DEVICENOTREG);
    IDirectInputDevice8* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    EXPECT_EQ(keyboard->CreateEffect(GUID_Sine, nullptr, &effect, nullptr), DIERR_UNSUPPORTED);
    keyboard->Release();
    // A null parameter block is allowed at creation; the effect exists but cannot be downloaded
    // until it is filled in.
    ASSERT_EQ(wheel->CreateEffect(GUID_Spring, nullptr, &effect, nullptr), DI_OK);
    // The wheel is acquired first so that the missing parameters, not the missing acquisition,
    // decide the result of Download.
    ASSERT_EQ(wheel->Acquire(), DI_OK);
    EXPECT_EQ(effect->Download(), DIERR_INCOMPLETEEFFECT); // no parameters yet
    effect->Release();
}
