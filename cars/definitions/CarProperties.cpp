// The car's "Properties.XML": skins, parts, decals, camera modes, fake steering, the menu image and the
// engine sound layers. Elements are handled as they open, wherever they stand; names ignore case.

#include "cars/definitions/CarDefinition.h"
#include "cars/definitions/CarDefinitionsLocal.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "platform/win32/CodePage.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <climits>
#include <expat.h>
#include <numbers>
#include <string>

namespace {

constexpr std::uint32_t ADDRESS_CLAMP = 3;
// Speeds inside the game are in world units per second, so a file value of 36 km/h becomes 36 /
// 0.36 = 100.
constexpr float KMH_PER_UNIT = 0.36f;
constexpr std::size_t MAX_CAMERA_PRESETS = 8;

// The camera keys without their set digit, in the order of the record's profile slots: the key ending
// in 0 sets slot k of set 0 (profile A), the one ending in 1 slot k of set 1 (profile B). The order is
// the record's own: field of view, rotation, local offset, world position and look-at target
// smoothing, the rumble (shake weight 1) position and rotation amounts and smoothing, the shock (shake
// weight 2) position and rotation amounts and smoothing, and the lean angle with its smoothing.
constexpr const char* CAMERA_PROFILE_KEYS[kxCamMode::PROFILE_SIZE] = {
    "FOV",        "RotLerp",  "LocalLerp", "WorldLerp", "TargetLerp",  "PosRumbleMult", "RotRumbleMult",
    "RumbleLerp", "PosShock", "RotShock",  "ShockLerp", "RotateAngle", "RotateLerp"};
// Ties the key table to the record's slot numbers: RotLerp stands at index 1, RumbleLerp at 7 and
// RotateLerp at 12. If those slots are renumbered, the build stops here instead of values going to
// the wrong fields.
static_assert(kxCamMode::P_ROTATION_SMOOTHING == 1 && kxCamMode::P_SHAKE_SMOOTHING == 7 &&
              kxCamMode::P_VIEW_SMOOTHING == 12);

// Both pointers belong to expat and are good only during the element callback, so a reader must
// convert or copy what it wants to keep.
struct Attribute {
    const char* name;
    const char* value;
};

// Expat hands over names and values as UTF-8 whatever the encoding of the document, so this one
// conversion serves all attributes.
WString Text(const char* value) {
    return win32::FromUtf8(value);
}
float Number(const char* value) {
    return ToFloat(Text(value));
}
std::int32_t Integer(const char* value) {
    return ToInt(Text(value));
}
bool Is(const char* name, const char* expected) {
    return EqualsNoCaseA(name, expected);
}

// Calls `apply` for each (name, value) pair of the expat list, in order.
template <typename Apply>
void ForEachAttribute(const char** attributes, Apply apply) {
    // The list is flat, name then value, and ends with a null name; a null list counts as empty.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
        apply(Attribute{a[0], a[1]});
    }
}

// Null when the engine has no video device; ReadDecalVariation tests for that before loading.
VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The entry is added before its attributes are read, so a Skin element without any still counts as
// a skin. Menu and shadow colours are written as 0 to 255 and stored as 0 to 1: 51 becomes 0.2.
void ReadSkin(CarDefinition& d, const char** attributes) {
    CarSkin& skin = d.Skins.emplace_back();
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            skin.Name = Text(a.value);
        } else if (Is(a.name, "MenuR")) {
            skin.MenuColour.x = Number(a.value) / 255.0f;
        } else if (Is(a.name, "MenuG")) {
            skin.MenuColour.y = Number(a.value) / 255.0f;
        } else if (Is(a.name, "MenuB")) {
            skin.MenuColour.z = Number(a.value) / 255.0f;
        } else if (Is(a.name, "MenuA")) {
            skin.MenuColour.w = Number(a.value) / 255.0f;
        } else if (Is(a.name, "ShadowShader")) {
            skin.ShadowShader = Text(a.value);
        } else if (Is(a.name, "ShadowTexture")) {
            skin.ShadowTexture = Text(a.value);
        } else if (Is(a.name, "ShadowR")) {
            skin.ShadowColour.x = Number(a.value) / 255.0f;
        } else if (Is(a.name, "ShadowG")) {
            skin.ShadowColour.y = Number(a.value) / 255.0f;
        } else if (Is(a.name, "ShadowB")) {
            skin.ShadowColour.z = Number(a.value) / 255.0f;
        } else if (Is(a.name, "ShadowA")) {
            skin.ShadowColour.w = Number(a.value); // as written: not divided
        }
    });
}

void ReadPart(CarDefinition& d, const char** attributes) {
    CarPart& part = d.Parts.emplace_back();
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            part.Id = Integer(a.value);
        }
    });
}

void ReadPartVariation(CarDefinition& d, const char** attributes) {
    // Nesting is not tracked: a variation joins the part opened last, even if that part has
    // already closed. One that comes before any part is dropped.
    if (d.Parts.empty()) {
        return;
    }
    CarPartVariation& variation = d.Parts.back().Variations.emplace_back();
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            variation.Id = Integer(a.value);
        } else if (Is(a.name, "Ref")) {
            variation.Ref = Text(a.value);
        }
    });
}

void ReadDecal(CarDefinition& d, const char** attributes) {
    CarDecal& decal = d.Decals.emplace_back();
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            decal.Id = Integer(a.value);
        } else if (Is(a.name, "Reference")) {
            decal.Reference = Text(a.value);
        } else if (Is(a.name, "Aspect")) {
            decal.Aspect = Number(a.value);
        }
    });
}

// Textures and shaders are loaded while the file is being parsed. Without a video device both stay
// unset, but the variation is still added with its Id, so the positions in the list do not depend
// on the device.
void ReadDecalVariation(CarDefinition& d, const char** attributes) {
    if (d.Decals.empty()) {
        return;
    }
    CarDecalVariation& variation = d.Decals.back().Variations.emplace_back();
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            variation.Id = Integer(a.value);
        } else if (Is(a.name, "Texture")) {
            if (VideoDevice* device = Device()) {
                variation.Texture.reset(device->LoadTexture(Text(a.value)));
                if (variation.Texture != nullptr) {
                    // Clamping on both axes keeps the opposite edge of the picture from showing at
                    // the decal's border.
                    variation.Texture->SetAddressU(ADDRESS_CLAMP);
                    variation.Texture->SetAddressV(ADDRESS_CLAMP);
                }
            }
        } else if (Is(a.name, "Shader")) {
            if (VideoDevice* device = Device()) {
                variation.Shader.reset(device->LoadShader(Text(a.value), VarTree()));
            }
        }
    });
}

// Sets the camera field that the key names; false for a key that is none.
bool SetCameraValue(kxCamMode& mode, const Attribute& a) {
    // Each slot is tried with the digits 0 and 1: FOV0 goes to slot 0 of profileA, RotateLerp1 to
    // slot 12 of profileB.
    for (int k = 0; k < kxCamMode::PROFILE_SIZE; ++k) {
        for (int set = 0; set < 2; ++set) {
            const std::string key = std::string(CAMERA_PROFILE_KEYS[k]) + static_cast<char>('0' + set);
            if (!Is(a.name, key.c_str())) {
                continue;
            }
            float value = Number(a.value);
            // Only the field of view is turned into radians, 90 becoming about 1.5708. The lean
            // angle is stored as the file gives it.
            if (k == kxCamMode::P_FOV) {
                value = value * std::numbers::pi_v<float> / 180.0f; // degrees in the file
            }
            (set == 0 ? mode.profileA : mode.profileB)[k] = value;
            return true;
        }
    }
    return false;
}

void ReadCamera(CarDefinition& d, const char** attributes) {
    // The new mode is added first so that the list's size is its number, counted from 1: the first
    // Camera element loads 1.CAM, the second 2.CAM.
    d.CameraModes.emplace_back();
    const WString preset =
        Format("Vehicles\\%s\\%d.CAM", d.Name, static_cast<std::int32_t>(d.CameraModes.size()));
    kxCamMode& mode = d.CameraModes.back();
    // The preset replaces the whole mode, so it has to be loaded before the attributes, which then
    // override single fields.
    mode = LoadCameraPreset(preset, true);
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "EntityVisible")) {
            mode.drawTarget = Integer(a.value) != 0 ? 1 : 0;
        } else if (Is(a.name, "Attached")) {
            mode.rigid = Integer(a.value) != 0 ? 1 : 0;
        } else if (Is(a.name, "Vel0")) {
            mode.rampLow = Number(a.value) / KMH_PER_UNIT; // km/h in the file
        } else if (Is(a.name, "Vel1")) {
            mode.rampHigh = Number(a.value) / KMH_PER_UNIT;
        } else {
            // A key that names no camera field is ignored, since the result is not looked at.
            SetCameraValue(mode, a);
        }
    });
}

// There is one such record per car, not a list: a second element writes over the same fields, and
// a field that is not named keeps its value. Vel0 and Vel1 are stored as written, without the km/h
// conversion ReadCamera makes.
void ReadFakeSteer(CarDefinition& d, const char** attributes) {
    CarFakeSteer& f = d.FakeSteer;
    const std::pair<const char*, float*> fields[] = {
        {"Mult0", &f.Mult0},   {"Mult1", &f.Mult1},   {"LerpF0", &f.LerpF0},      {"LerpF1", &f.LerpF1},
        {"LerpR0", &f.LerpR0}, {"LerpR1", &f.LerpR1}, {"Vel0", &f.Vel0},          {"Vel1", &f.Vel1},
        {"Pow0", &f.Pow0},     {"Pow1", &f.Pow1},     {"FinalLerp", &f.FinalLerp}};
    ForEachAttribute(attributes, [&](const Attribute& a) {
        for (const auto& [name, field] : fields) {
            if (Is(a.name, name)) {
                *field = Number(a.value);
            }
        }
    });
}

void ReadImage(CarDefinition& d, const char** attributes) {
    ForEachAttribute(attributes, [&](const Attribute& a) {
        if (Is(a.name, "Name")) {
            d.MenuImage = Text(a.value);
        }
    });
}

void ReadEngineSound(CarDefinition& d, const char** attributes) {
    CarEngineSound& s = d.EngineSounds.emplace_back();
    const std::pair<const char*, float*> fields[] = {
        {"RPMStart0", &s.RPMStart0},  {"RPMStart1", &s.RPMStart1},       {"RPMEnd0", &s.RPMEnd0},
        {"RPMEnd1", &s.RPMEnd1},      {"RPMVolume", &s.RPMVolume},       {"PitchStart", &s.PitchStart},
        {"PitchEnd", &s.PitchEnd},    {"VolumeWeight", &s.VolumeWeight}, {"VolumeScale", &s.VolumeScale},
        {"AccelScale", &s.AccelScale}};
    ForEachAttribute(attributes, [&](const Attribute& a) {
        // The file name is the only text attribute; it returns early so that only the numeric keys
        // go through the table.
        if (Is(a.name, "FileName")) {
            s.FileName = Text(a.value);
            return;
        }
        for (const auto& [name, field] : fields) {
            if (Is(a.name, name)) {
                *field = Number(a.value);
            }
        }
    });
}

// The bridge from expat's C callback: userData is the definition that ReadCarProperties registered
// on the parser.
void StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    HandleCarPropertiesElement(*static_cast<CarDefinition*>(userData), name, attributes);
}

// Nothing happens when an element closes, because variations look for the last part or decal
// rather than for an open one.
void EndElement(void*, const XML_Char*) {}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

void RefreshAllCars(const WString&) {
    // ReadCarProperties takes no lock itself, so it is held here across the whole reload. Skins,
    // parts and camera modes are rebuilt, so pointers or references into those lists do not
    // outlive this command.
    CriticalSectionLock hold(CarDefinitionsLock());
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        ReadCarProperties(*definitions.data[i]);
    }
}

} // namespace

// After this call index 0 exists in both lists. Calling it again adds nothing.
void AddDefaultLooks(CarDefinition& definition) {
    if (definition.Skins.empty()) {
        definition.Skins.emplace_back();
    }
    if (definition.CameraModes.empty()) {
        definition.CameraModes.emplace_back();
    }
}

void HandleCarPropertiesElement(CarDefinition& definition, const char* elementName, const char** attributes) {
    if (elementName == nullptr) {
        return;
    }
    using Reader = void (*)(CarDefinition&, const char**);
    // Whole names are compared, so Part does not catch PartVariation. Elements not in the table,
    // the root among them, are passed over, while their children still arrive here as calls of
    // their own.
    const std::pair<const char*, Reader> elements[] = {{"Skin", ReadSkin},
                                                       {"Part", ReadPart},
                                                       {"PartVariation", ReadPartVariation},
                                                       {"Decal", ReadDecal},
                                                       {"DecalVariation", ReadDecalVariation},
                                                       {"Camera", ReadCamera},
                                                       {"FakeSteer", ReadFakeSteer},
                                                       {"Image", ReadImage},
                                                       {"EngineSound", ReadEngineSound}};
    for (const auto& [name, read] : elements) {
        if (Is(elementName, name)) {
            read(definition, attributes);
            return;
        }
    }
}

void ReadCarProperties(CarDefinition& definition) {
    // The readers append, so without this clearing each reload would add a second copy of every
    // entry.
    definition.EngineSounds.clear();
    definition.Skins.clear();
    definition.CameraModes.clear();
    definition.Parts.clear();
    definition.Decals.clear();

    const WString path = Format("Vehicles\\%s\\Properties.XML", definition.Name);
    std::string bytes;
    bool present = false;
    {
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        // A negative size stands for a file that could not be opened; the car then gets only the
        // default looks. An empty file does count as present, but fails the parse for want of a
        // root element and is logged.
        if (stream->size >= 0) {
            present = true;
            bytes.resize(static_cast<std::size_t>(stream->size));
            const std::int32_t read = stream->Read(bytes.data(), stream->size);
            // Cuts the buffer to what was really read, so the parser never sees the zero padding
            // after a short read; a negative result leaves it empty.
            bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
        }
    }
    if (present) {
        std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
        if (parser != nullptr) {
            XML_SetUserData(parser.get(), &definition);
            XML_SetElementHandler(parser.get(), StartElement, EndElement);
            // Expat takes the length as an int, so a larger file is reported as an error without
            // being parsed. The whole text goes in one call marked as final. After an error
            // halfway, the elements read before it stay in the definition.
            const bool ok = bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
                            XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) ==
                                XML_STATUS_OK;
            if (!ok) {
                LogPrintf("Car reading error in %s", path);
            }
        }
    }
    // Runs whether the file was missing, broken or complete, so there is a skin and a camera mode
    // in each case.
    AddDefaultLooks(definition);
}

bool SaveCarCameraPresets(CarDefinition& definition) {
    bool saved = true;
    // Modes beyond the eighth are not written, though ReadCamera sets no such limit when loading.
    const std::size_t count = std::min(definition.CameraModes.size(), MAX_CAMERA_PRESETS);
    for (std::size_t i = 0; i < count; ++i) {
        const WString path =
            Format("Vehicles\\%s\\%d.CAM", definition.Name, static_cast<std::int32_t>(i + 1));
        // The save stands before the && so that it runs even after an earlier one has failed; the
        // other way round, the first failure would skip the rest. The file numbers match those
        // ReadCamera loads.
        saved = SaveCameraPreset(path, definition.CameraModes[i]) && saved;
    }
    return saved;
}

ConsoleCommand& CarRefreshCommand() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good and each call gives the same command.
    static FunctionCommand command(u"CARREFRESH", RefreshAllCars);
    return command;
}
