/*
 * Builds a car, takes it down again and binds its messages to its handlers. The constructor makes
 * the collision shapes and, given a physics space, the body, copies the control block, then runs a
 * fixed sequence that reads the copy for skin, parts and plate. Pictures, models and lights need a
 * video device and sounds need an audio device, while the physics shapes are set up without
 * either. Models hang below the car's shader variables, which hang below the game's, so the
 * destructor frees the models before it cuts that link.
 */
#include "cars/Car.h"

#include "cars/definitions/CarDefinition.h"
#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/Font.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "ui/FontTable.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <atomic>
#include <bit>
#include <cstring>

const RegistryName kxCarName("kxCar");
const RegistryName kxCarDamageObjectName("kxCar::DamageObject");
const RegistryName kxCarInitName("kxCarInit");
const RegistryName kxCarDataName("kxCarData");

namespace {

// Names the car registers that nothing sends.
const RegistryName damageSparkName("kxDamageSpark");
const RegistryName carSetWeaponName("kxCarSetWeapon");
const RegistryName carSetSpecialName("kxCarSetSpecial");

} // namespace

namespace {

// The flags are shared by all cars, so a name registered by the first car built is not registered
// again by the next.
std::atomic<bool> carInitRegistered{false};
std::atomic<bool> carInputRegistered{false};
std::atomic<bool> serverCarInputRegistered{false};
std::atomic<bool> carDataRegistered{false};

// Reads a one-word payload; a shorter one is dropped.
template <typename Word>
Word* WordPayload(void* payload, std::uint32_t size) {
    return PayloadAs<Word>(payload, size);
}

// Binds message ids to kxCar methods, once for the class rather than per car. SizedHandler serves
// handlers that take one typed payload; the lambdas serve those that take nothing, a single word
// or the raw bytes. The lambdas call virtual methods through the reference, so an override in a
// derived class is still reached.
void FillCarTable(HandlerTable<kxCar>& table) {
    using Self = kxCar;
    table.Add(kxHumanInputName.id, SizedHandler<Self, kxHumanInput, &Self::OnHumanInput>);
    table.Add(kxHumanRenderName.id,
              [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnHumanRender(); });
    table.Add(kxGameResetName.id,
              [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
    table.Add(kxSceneAddName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
    table.Add(kxSceneDelName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
    table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
    table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
    table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
    table.Add(kxRespawnMessageName.id, SizedHandler<Self, kxRespawnMessage, &Self::OnRespawn>);
    table.Add(kxTurretTargetName.id, SizedHandler<Self, kxTurretTarget, &Self::OnTurretTarget>);
    table.Add(kxTurretFireName.id, SizedHandler<Self, kxTurretFire, &Self::OnTurretFire>);
    table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        // A short payload carries no frame time: the update then changes nothing.
        const auto* update = PayloadAs<kxUpdatePayload>(payload, size);
        self.OnUpdate(update != nullptr ? update->dt : 0.0f);
    });
    table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
    table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
    table.Add(kxCamModeOverrideName.id, SizedHandler<Self, kxCamModeOverride, &Self::OnCamModeOverride>);
    table.Add(kxCamModeName.id, SizedHandler<Self, kxCamMode, &Self::OnCamMode>);
    // The handler gets the bytes and their size as they came, so checking them against the
    // expected type is left to it.
    table.Add(kxCamEditName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        self.OnCamEdit(payload, size);
    });
    table.Add(kxCamSaveName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
    table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamageMessage>);
    table.Add(kxExtDamageMessageName.id, SizedHandler<Self, kxExtDamageMessage, &Self::OnExtDamageMessage>);
    table.Add(kxCollisionCullName.id, SizedHandler<Self, kxCollisionCull, &Self::OnCollisionCull>);
    table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
    table.Add(kxPhysicsForceName.id, SizedHandler<Self, kxPhysicsForce, &Self::OnPhysicsForce>);
    table.Add(kxBodyStepName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnBodyStep(); });
    table.Add(kxAddEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* add = PayloadAs<kxAddEntityListener>(payload, size)) {
            self.OnAddEntityListener(add->listener);
        }
    });
    table.Add(kxDelEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* del = PayloadAs<kxDelEntityListener>(payload, size)) {
            self.OnDelEntityListener(del->listener);
        }
    });
    table.Add(kxAddCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* checkpoint = WordPayload<std::uint32_t>(payload, size)) {
            self.OnAddCheckpoint(*checkpoint);
        }
    });
    table.Add(kxDelCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* checkpoint = WordPayload<std::uint32_t>(payload, size)) {
            self.OnDelCheckpoint(*checkpoint);
        }
    });
    // The word is handed on by reference, so a count the handler stores lands in the sender's own
    // payload; this message is a question answered in place.
    table.Add(kxGetCheckpointName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* passed = WordPayload<std::int32_t>(payload, size)) {
            self.OnGetCheckpoint(*passed);
        }
    });
    table.Add(kxCarInitName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* sceneId = WordPayload<std::uint32_t>(payload, size)) {
            self.OnCarInit(*sceneId);
        }
    });
    // Input has no fixed length, so it goes on as bytes and a size. A null payload is given size
    // 0, so the handler never sees a length without data. The message flags are passed on here,
    // unlike in the other lambdas.
    table.Add(kxCarInputName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t flags) {
        self.OnCarInput(static_cast<const std::uint8_t*>(payload), payload != nullptr ? size : 0, flags);
    });
    table.Add(kxServerCarInputName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        self.OnServerCarInput(payload, payload != nullptr ? size : 0);
    });
    table.Add(kxCarDataName.id, SizedHandler<Self, kxCarData, &Self::OnCarData>);
    table.Add(kxComputeShadowName.id, SizedHandler<Self, kxComputeShadow, &Self::OnComputeShadow>);
}

} // namespace

// Registers the payload's name when the first instance is made. A car holds one as lastCarData, so
// building a car is enough to register it, which is why the car's constructor does not do so
// itself.
kxCarData::kxCarData() {
    RegisterNameOnce(carDataRegistered, kxCarDataName);
}

// Damage parts have a handler table of their own, filled when the first part is made and then
// shared. The owning car is kept as a plain pointer, so a part must not outlive it; the car clears
// its parts in its destructor.
kxCar::DamageObject::DamageObject(kxCar* ownerCar) : car(ownerCar) {
    using Table = HandlerTable<DamageObject>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxContactName.id, SizedHandler<DamageObject, kxContact, &DamageObject::OnContact>);
    });
}

namespace {

constexpr float PI = 3.1415927f;
// Counted in 32-bit words, each holding two UTF-16 units. Words 38 to 78 are 41 words, so the
// longest text is 41 * 2 = 82 units.
constexpr std::size_t PLATE_FIRST_WORD = 38;
// The plate text may run up to the block's last plain word.
constexpr std::size_t PLATE_MAX_LENGTH = (79 - PLATE_FIRST_WORD) * 2;
constexpr int CRASH_GROUPS = 6;

// Gives null when there is no video device or it is of another kind; BuildCar then skips the
// models, textures and lights.
VideoDevice* CarDevice() {
    return dynamic_cast<VideoDevice*>(Engine.video);
}

// Takes the word's bits as they are, with no numeric conversion, because some words carry
// integers.
std::uint32_t ControlWord(const ControlBlock& block, std::size_t word) {
    return std::bit_cast<std::uint32_t>(block.parameters[word]);
}

// The zero-terminated text that starts at word 38, never read past the block's plain words.
WString PlateText(const ControlBlock& block) {
    // Copies 82 units, or 164 bytes, in one go and then cuts at the first zero. A text that fills
    // the whole space without a zero still ends after 82 units, as the loop is bound by the array.
    char16_t units[PLATE_MAX_LENGTH] = {};
    std::memcpy(units, &block.parameters[PLATE_FIRST_WORD], sizeof units);
    WString text;
    for (char16_t unit : units) {
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

// Word 0 wraps around the skin list: with 3 skins, 7 gives skin 7 % 3 = 1 and 0xFFFFFFFF gives
// skin 0. An empty list has to be caught first, since a remainder by zero is undefined. The
// fallback is static so that the returned reference stays valid after the call.
const CarSkin& ChosenSkin(const CarDefinition& definition, const ControlBlock& block) {
    static const CarSkin fallback;
    if (definition.Skins.empty()) {
        return fallback;
    }
    // The word may come from a peer: read unsigned so that any value picks a skin.
    return definition.Skins[ControlWord(block, 0) % definition.Skins.size()];
}

// Returns null when no channel could be had, and callers store that null as it is. A channel that
// is returned belongs to the car and has to go back through ReleaseCarSound.
SoundChannel* PlayCarSound(const WString& name, float maxDistance) {
    SoundChannel* channel = Play(Engine.audio, name, true, false, false);
    if (channel != nullptr) {
        channel->SetDistances(100.0f, maxDistance);
        EntityVolumeGroup.AddChild(channel);
    }
    return channel;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// Engine.audio is used without a test, so the caller has to make sure it is set.
void ReleaseCarSound(SoundChannel*& channel) {
    if (channel != nullptr) {
        channel->Stop();
        Engine.audio->ReleaseChannel(channel);
        channel = nullptr;
    }
}

std::unique_ptr<ShaderInstance> LoadSprite(VideoDevice& device, const WString& name) {
    std::unique_ptr<ShaderInstance> shader(device.LoadShader(name, VarTree()));
    if (shader != nullptr && TheSpriteRenderer != nullptr) {
        shader->SetParent(TheSpriteRenderer);
    }
    return shader;
}

} // namespace

// The definition must not be null, because BuildCar reads it at once. The game may be null: the
// car then has no body, and the later steps test for that.
kxCar::kxCar(GameMLP* gameModule, CarDefinition* carDefinition, const ControlBlock* controlBlock) {
    // Members: the geometry wrappers, the body, the table and the names.
    chassisGeom = std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f});
    // The unit sizes are placeholders; BuildBody gives the box, probes and wheels their real sizes
    // from the definition.
    for (auto& probe : probeGeoms) {
        probe = std::make_unique<SphereGeom>(1.0f);
    }
    for (Wheel& wheel : wheels) {
        wheel.sphere = std::make_unique<SphereGeom>(1.0f);
    }
    PhysicsSpace* space = gameModule != nullptr ? gameModule->Physics() : nullptr;
    if (space != nullptr) {
        body = std::make_unique<PhysicsBody>(*space);
    }
    HandlerTable<kxCar>::Get().FillOnce(FillCarTable);
    RegisterNameOnce(carInitRegistered, kxCarInitName);
    RegisterNameOnce(carInputRegistered, kxCarInputName);
    RegisterNameOnce(serverCarInputRegistered, kxServerCarInputName);
    // The copy must be made before BuildCar, which reads the skin, the part choices and the plate
    // text from the member. A null block leaves the member at its defaults.
    if (controlBlock != nullptr) {
        control = *controlBlock;
    }
    BuildCar(gameModule, carDefinition);
}

// The order matters: the plate and the parent link come before the models that use them, the
// models before their tags, decals and turret links, and the skin before whatever is loaded by its
// name.
void kxCar::BuildCar(GameMLP* gameModule, CarDefinition* carDefinition) {
    VideoDevice* device = CarDevice();
    ShaderVarSet* gameVars = gameModule != nullptr ? gameModule->RenderVariables() : nullptr;
    shaderVars.SetParent(gameVars);
    if (device != nullptr && gameVars != nullptr) {
        // These three are added to the game's variable set, not the car's, and the car keeps the
        // handles. Without a device or a game the handles stay 0.
        decalMatrixVar = gameVars->AddVariable(u"DecalMatrix", 3, true, false);
        decalDirVar = gameVars->AddVariable(u"DecalDir", 1, true, false);
        decalTextureVar = gameVars->AddVariable(u"DecalTexture", 4, true, true);
    }

    game = gameModule;
    definition = carDefinition;
    // Named in the car's own recording and wherever the game flow asks which car it is.
    definitionName = definition->Name;
    // Compares only the start of the name and ignores case, so a definition called "Scooter_2"
    // counts too.
    isScooter = StartsWithNoCase(definition->Name, u"SCOOTER") ? 1 : 0;
    canEjectRider = isScooter;
    // The numbered CarX lines are progress marks, not failures. They are logged on each build, so
    // the last one in the log shows how far construction came; CarX4 to CarX7 repeat for each
    // chassis file, and 15 and 16 come from BuildBody.
    LogError("CarX1");

    // A reference into the definition's list, or to the static fallback, so the list must not
    // change while the car is being built.
    const CarSkin& skin = ChosenSkin(*definition, control);
    std::vector<WString> found;
    if (device != nullptr) {
        BuildPlate(*device);
        LogError("CarX2");

        shadowShader.reset(device->LoadShader(skin.ShadowShader, VarTree()));
        shadowTexture.reset(device->LoadTexture(skin.ShadowTexture));
        shadowColour = skin.ShadowColour;
        LogError("CarX3");

        chassisModels.resize(definition->ChassisFiles.size());
        for (std::size_t i = 0; i < chassisModels.size(); ++i) {
            chassisModels[i] = std::make_unique<Model>(definition->ChassisFiles[i], skin.Name);
            Model& chassis = *chassisModels[i];
            LogError("CarX4");
            // With the car's set as parent, the model can reach LicensePlateTex there and, one
            // level up, the game's variables.
            chassis.SetParent(&shaderVars);
            LogError("CarX5");
            // Added to the model's own set rather than the car's, so each chassis model has its
            // own fader.
            chassis.AddVariable(u"BoostFader", 0, true, false);
            LogError("CarX6");
            // The hook is optional. It is handed the same turrets list for each chassis model;
            // linking waits until after the loop, when all of them have been read.
            if (auto& read = VehicleTurretHooks().ReadTurretConfig; read && game != nullptr) {
                read(*game, chassis, turrets, *this, u"");
            }
            ApplyCarPartChoices(*definition, chassis, control);
            LogError("CarX7");
        }
        LogError("CarX8");
        model = chassisModels.empty() ? nullptr : chassisModels[0].get();
        LogError("CarX9");
        // The mark sits in the shared definition, so the message is logged once per definition
        // rather than for each car built from it.
        if (model == nullptr && definition->NoChassisLogged == 0) {
            definition->NoChassisLogged = 1;
            LogError("Car %s has no chassis model", definition->Name);
        }

        FindFiles(found, u"Models\\Damage*.KXM", true, false);
        LogError("CarX10");
        // Drops the first character of the skin name: definition "Van" with skin "_Red" gives
        // "\Van\Red". The test for an empty name is needed because substr(1) on an empty string
        // throws.
        const WString suffix =
            Format("\\%s\\%s", definition->Name, skin.Name.empty() ? WString() : skin.Name.substr(1));
        for (const WString& file : found) {
            damageModels.push_back(std::make_unique<Model>(file, suffix));
            damageModels.back()->SetParent(&shaderVars);
        }

        LogError("CarX11");
        if (model != nullptr) {
            CollectCarModelTags(*definition, *model);
        }
        LogError("CarX12");
        // BuildDecalProjectors reads the model's nodes without a test, so it must not run without
        // a model.
        if (model != nullptr) {
            BuildDecalProjectors();
        }
        found.clear();
    }

    LogError("CarX13");
    // Runs once, after the chassis models have been read, and also without a video device, when
    // this function has added no turrets to the list.
    if (auto& link = VehicleTurretHooks().LinkTurrets; link && game != nullptr) {
        link(*game, turrets, *this);
    }
    turretGroupMask = 0;
    LogError("CarX14");

    controls = CarControls();
    inputEnabled = 1;
    lightsOn = 1;

    // Outside the device test, so a car without pictures still gets its collision shapes and mass.
    BuildBody();

    // A HitpointScale of 1.5 gives 750 points; the car starts at its maximum.
    hitpoints = maxHitpoints = 500.0f * definition->HitpointScale;
    // One slot per trail point of the definition, at the same index; null means that no trail is
    // being drawn there.
    trailStates.assign(definition->TrailPoints.size(), nullptr);
    checkpointsPassed = 0;
    pendingCheckpoints.clear();
    LogError("CarX17");

    if (Engine.audio != nullptr) {
        const WString& name = definition->Name;
        engineSound1 = PlayCarSound(Format("Vehicles\\%s\\Engine_1.WAV", name), 2500.0f);
        engineSound2 = PlayCarSound(Format("Vehicles\\%s\\Engine_2.WAV", name), 2500.0f);
        burnoutSound = PlayCarSound(Format("Vehicles\\%s\\Burnout.WAV", name), 2500.0f);
        skidSound = PlayCarSound(Format("Vehicles\\%s\\Skid.WAV", name), 500.0f);
        gearSound = PlayCarSound(Format("Vehicles\\%s\\Gear.WAV", name), 250.0f);
        // A layer whose sound failed to play is still stored, as null, so the index here keeps
        // matching the definition's list.
        for (const CarEngineSound& layer : definition->EngineSounds) {
            engineLayerSounds.push_back(PlayCarSound(layer.FileName, 2500.0f));
        }
    }
    LogError("CarX18");
    // Sized before the audio test, so the six groups exist, though empty, on a machine without
    // sound.
    crashSounds.resize(CRASH_GROUPS);
    if (Engine.audio != nullptr) {
        for (int group = 0; group < CRASH_GROUPS; ++group) {
            std::vector<WString> files;
            FindFiles(files, Format("Audio\\Crash%d*.WAV", group), true, false);
            for (const WString& file : files) {
                crashSounds[group].push_back(PlayCarSound(file, 500.0f));
            }
        }
    }
    LogError("CarX19");

    if (device != nullptr) {
        // When there is no game the reference binds to a temporary, which the language keeps alive
        // to the end of the block.
        const WString& world = game != nullptr ? game->WorldFileName() : WString();
        // Cuts a four-character ending, so a nine-character file name keeps its first five. The
        // size test keeps the unsigned subtraction from wrapping on shorter names, which give an
        // empty map name.
        const WString mapName = world.size() >= 4 ? world.substr(0, world.size() - 4) : WString();
        mapTexture.reset(device->LoadTexture(Format("%s.KXT", mapName)));
        mapMaskTexture.reset(device->LoadTexture(u"HUD_MapMask.KXT"));
        mapBorderTexture.reset(device->LoadTexture(u"HUD_MapBorder.KXT"));
        mapMaskSprite = LoadSprite(*device, u"kxSprite_MapMask.KXS");
        mapSprite = LoadSprite(*device, u"kxSprite_Map.KXS");
    }

    if (device != nullptr) {
        // This lamp model is gone at the end of the block, so the records made from it must hold
        // copies of what they need.
        Model carLights(u"CarLights.KXM", u"");
        AddLights(carLights);
        if (model != nullptr) {
            AddLights(*model);
        }
    }
}

// Draws the text into a pooled render target, reads the pixels back to memory and writes them to a
// texture of the car's own. The detour lets the pooled buffers be returned at the end, while the
// car keeps its picture.
void kxCar::BuildPlate(VideoDevice& device) {
    VideoResource* target = AcquireRenderTargetBuffer(
        &device, RenderTargetDescription(PIXEL_A8R8G8B8, PLATE_WIDTH, PLATE_HEIGHT), 0, 0);
    VideoResource* depth = AcquireDepthStencilBuffer(
        &device, {static_cast<std::int32_t>(PLATE_WIDTH), static_cast<std::int32_t>(PLATE_HEIGHT)},
        PIXEL_D24S8, false, 0, 0);
    // 256 * 64 pixels of 4 bytes make 65536 bytes, which start as zero.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(PLATE_WIDTH) * PLATE_HEIGHT * 4);
    // Stays false when a buffer is missing or the read fails. The texture is then still created
    // and bound, but nothing is written to it.
    bool read = false;
    if (target != nullptr && depth != nullptr) {
        device.BeginScene();
        device.PushRenderTarget(target, 0);
        device.PushDepthStencil(depth, 0);
        // Cleared to zero alpha as well as black, so the plate is transparent wherever no letter
        // is drawn. With no font or sprite renderer it stays that way.
        device.Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, Colour4{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0);
        Font* font = FindFont(u"LicensePlateFont");
        const WString text = PlateText(control);
        if (TheSpriteRenderer != nullptr && font != nullptr) {
            // Starting half the text's width to the left centres it on x = 0: a text 120 wide
            // starts at -60.
            const Vec2 at{-0.5f * font->GetTextWidth(text), -5.0f};
            TheSpriteRenderer->DrawText(text, font, 18, at, 17, Colour4{1.0f, 1.0f, 1.0f, 1.0f}, nullptr,
                                        false);
        }
        // The pops mirror the pushes in reverse order, and the pixels are read only once the
        // target is no longer bound.
        device.PopDepthStencil();
        device.PopRenderTarget();
        device.EndScene();
        read = device.ReadPixels(target, pixels.data(), static_cast<std::uint32_t>(pixels.size()));
    }
    TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, PLATE_WIDTH, PLATE_HEIGHT);
    // Reuses the target's format and size but clears the render target mark, as this texture is
    // filled from memory.
    description.renderTarget = 0;
    plateTexture = device.CreateTexture(description);
    if (plateTexture != nullptr && read) {
        const IntRect whole = {0, 0, static_cast<std::int32_t>(PLATE_WIDTH),
                               static_cast<std::int32_t>(PLATE_HEIGHT)};
        plateTexture->WritePixels(whole, 0, {pixels.data(), static_cast<std::int32_t>(PLATE_WIDTH * 4)},
                                  PIXEL_A8R8G8B8);
    }
    const std::uint32_t plateVar = shaderVars.AddVariable(u"LicensePlateTex", 4, true, false);
    // The variable owns the texture from here on, so plateTexture is a plain view of it and the
    // destructor must not delete it.
    shaderVars.SetPointer(plateVar, plateTexture);
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(target);
}

// Projectors are kept in the definition and shared by its cars, hence the lock. The first car
// whose model has matching nodes fills a decal's list and later cars skip it; a decal without a
// match is searched again for the next car.
void kxCar::BuildDecalProjectors() {
    CriticalSectionLock hold(CarDefinitionsLock());
    for (CarDecal& decal : definition->Decals) {
        if (!decal.Projectors.empty()) {
            continue;
        }
        for (std::uint32_t i = 0; i < model->nodes.count; ++i) {
            const ModelNode& node = model->nodes.data[i];
            // A match on the start of the name, so several nodes can belong to one decal and each
            // adds a projector.
            if (!StartsWithNoCase(node.name, decal.Reference)) {
                continue;
            }
            // A node's third vector holds its near and far planes and its field of view in degrees.
            const float nearPlane = node.thirdVector.x;
            const float farPlane = node.thirdVector.y;
            const float fovDegrees = node.thirdVector.z;
            auto camera = std::make_shared<kxCamera>();
            camera->flags = static_cast<std::uint8_t>(camera->flags & ~1u);
            Quat turned = node.rotation;
            // Three quarter turns take the node's axes to the camera's. Rotations do not commute,
            // so their order must be kept. The conjugate that follows is the inverse of a unit
            // quaternion, so the camera stores the inverse of the turned rotation.
            Quat::Roll(turned, PI / 2.0f);
            Quat::Pitch(turned, -PI / 2.0f);
            Quat::Yaw(turned, PI / 2.0f);
            camera->Rotation = QuatConjugate(turned);
            camera->Position = node.position;
            // Degrees become radians and are then divided by 4/3: 60 degrees is 1.047 radians and
            // ends as 0.785, or 45 degrees.
            camera->SetFov(fovDegrees * PI / 180.0f / 1.3333333f);
            camera->SetNear(nearPlane);
            camera->SetFar(farPlane);
            // The same node value serves as the orthographic width, taken as a plain length: 60
            // with an aspect of 0.5 gives 60 by 30.
            camera->OrthoWidth = fovDegrees;
            camera->OrthoHeight = decal.Aspect * fovDegrees;
            decal.Projectors.push_back(std::move(camera));
        }
    }
}

void kxCar::BuildBody() {
    const Vec3 h = definition->BoxHalfSize;
    const Vec3 c = definition->BoxCentre;
    // The box is made slightly smaller than the definition's and moved up by 0.001 in z. With h.z
    // = 0.5 and c.z = 0 it spans -0.498 to 0.5, so its upper face stays put and the lower one
    // leaves 0.002 for the probes set below.
    chassisGeom->SetHalfExtents({h.x - 0.0005f, h.y, h.z - 0.001f});
    chassisGeom->SetCategoryBits(BODY_CATEGORY);
    chassisGeom->SetCollideBits(BODY_COLLIDES);
    chassisGeom->owner = this;
    chassisGeom->MakeTransformed();
    chassisGeom->SetOffsetPosition({c.x, c.y, c.z + 0.001f});
    // Without a physics space there is no body and the shapes stay unattached. The inertia is
    // taken from the box's extents, so the box must already have its size.
    if (body != nullptr) {
        body->flags |= BodyGuarded;
        body->SetGeom(chassisGeom.get());
        body->SetMass(definition->Mass);
        body->owner = this;
        body->SetBoxInertia(chassisGeom->GetExtents());
    }
    LogError("CarX15");
    for (int i = 0; i < WHEELS; ++i) {
        Wheel& wheel = wheels[i];
        // The contact sphere is a fifth larger than the wheel: a radius of 0.35 gives 0.42.
        wheel.sphere->SetRadius(definition->WheelRadii[i] * 1.2f);
        wheel.sphere->flags |= WHEEL_GEOM_FLAG;
        wheel.sphere->owner = this;
        // With no category bit set, no other shape's collide mask can match the wheel; just the
        // wheel's own mask, bit 0, can pick a partner.
        wheel.sphere->SetCategoryBits(0);
        wheel.sphere->SetCollideBits(1);
        wheel.position = definition->WheelPositions[i];
        // Starts the four wheels at 0, 1, 2 and 3, so they do not all stand at the same angle.
        wheel.spinAngle = static_cast<float>(i);
        wheel.groundHeight = -1.75f;
        wheel.heightOffset = 0.0f;
        wheel.compressionLimit = 0.25f;
        // A second, plain pointer to the same sphere; the destructor clears it before the sphere
        // is freed.
        wheelGeoms[i] = wheel.sphere.get();
    }
    // The probes sit at the two low edges in x. With h.z = 0.5 and c.z = 0, a centre at -0.499 and
    // a radius of 0.001 reach from -0.5 to -0.498, just filling the gap under the box. Sideways
    // they stand out 0.0005 beyond it, so they touch first.
    const Vec3 offsets[2] = {{c.x - (h.x - 0.001f), c.y, c.z - (h.z - 0.001f)},
                             {c.x + (h.x - 0.001f), c.y, c.z - (h.z - 0.001f)}};
    for (int i = 0; i < 2; ++i) {
        SphereGeom& probe = *probeGeoms[i];
        probe.SetRadius(0.001f);
        probe.flags |= WHEEL_GEOM_FLAG;
        probe.owner = this;
        probe.SetCategoryBits(BODY_CATEGORY);
        probe.SetCollideBits(BODY_COLLIDES);
        probe.MakeTransformed();
        probe.SetOffsetPosition(offsets[i]);
        if (body != nullptr) {
            probe.SetBody(body.get());
        }
    }
    LogError("CarX16");
}

// Frees things in order of dependence: users go before what they point to, and raw pointers are
// cleared along with their targets.
kxCar::~kxCar() {
    if (Engine.audio != nullptr) {
        // Goes through the addresses of the fields, so that ReleaseCarSound clears the members
        // themselves and not copies.
        for (SoundChannel** channel : {&engineSound1, &engineSound2, &burnoutSound, &skidSound, &gearSound}) {
            ReleaseCarSound(*channel);
        }
        for (auto& group : crashSounds) {
            for (SoundChannel*& channel : group) {
                ReleaseCarSound(channel);
            }
        }
        for (SoundChannel*& channel : engineLayerSounds) {
            ReleaseCarSound(channel);
        }
    }
    // Cleared while the body, the chassis models and the game link are still in place, since a
    // part points back to the car and refers to a model node by index.
    damageObjects.clear();
    DeleteBoostEffect(boostEffect);
    boostEffect = nullptr;
    pendingCheckpoints.clear();
    entityListeners.clear();
    trailStates.clear();
    turrets.clear();
    for (CarLight& lamp : lights) {
        // The lights go with the car: at once when out of any scene, else through their scene.
        if (lamp.light != nullptr) {
            lamp.light->Release();
        }
    }
    lights.clear();
    playerName.clear();
    headLightHalos.Free();
    brakeLightHalos.Free();
    rearLightHalos.Free();
    thirdBrakeLightHalos.Free();

    // The body holds a plain pointer to the chassis box, so it lets go of it first; the body is
    // then deleted before the box and the probes attached to it.
    if (body != nullptr) {
        body->SetGeom(nullptr);
    }
    body.reset();
    // wheelGeoms is inherited and outlives this destructor's body, so its pointers must not be
    // left aimed at freed spheres.
    for (int i = 0; i < WHEELS; ++i) {
        wheelGeoms[i] = nullptr;
        wheels[i].sphere.reset();
    }
    for (auto& probe : probeGeoms) {
        probe.reset();
    }
    chassisGeom.reset();

    shadowTexture.reset();
    shadowShader.reset();
    damageModels.clear();
    delete driverModel;
    driverModel = nullptr;
    // Points into chassisModels, so it is cleared before the list frees its target.
    model = nullptr;
    chassisModels.clear();
    mapMaskSprite.reset();
    mapSprite.reset();
    mapBorderTexture.reset();
    mapMaskTexture.reset();
    mapTexture.reset();
    // Done after the chassis and damage models are gone, as they have this set as their parent.
    shaderVars.SetParent(nullptr);
}

// kxHumanRender has no effect on a car.
void kxCar::OnHumanRender() {}

// Without a body the result is a default-constructed matrix.
Matrix44 kxCar::GetBodyTransform() const {
    Matrix44 transform;
    if (body != nullptr) {
        body->GetTransform(transform);
    }
    return transform;
}

// Uses the definition's box, which is 0.0005 wider on each side than the collision box BuildBody
// makes. It gives 0 without a definition.
float kxCar::HalfWidth() const {
    return definition != nullptr ? definition->BoxHalfSize.x : 0.0f;
}

float kxCar::MaxSteerAngle() const {
    return definition != nullptr ? definition->SteeringAngle : 0.0f;
}

// Answers WorldCar's query through GameCar's, so both interfaces report the same position.
Vec3 kxCar::CarPosition() const {
    return GetPosition();
}
