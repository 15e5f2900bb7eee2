/*
 * Implements console commands that inspect or change the running game. They sit in one list built
 * on first use and shared by the modules: AddDebugCommands registers them with a module, and
 * FindDebugCommand finds one by name. A command captures no module; it looks up the current game,
 * camera, player or sky when it fires and does nothing if what it needs is missing. The menu
 * editor's command and the optional mission editor's live outside the list and are handled beside
 * it.
 */
#include "game/DebugCommands.h"

#include "core/Logger.h"
#include "core/MLP.h"
#include "core/Math.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileWriteStream.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Geometry.h"
#include "ui/MenuEditor.h"
#include "world/WorldBase.h"
#include "world/objects/Lumo.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/Sky.h"
#include "world/render/WorldRender.h"

#include <memory>
#include <vector>

thread_local std::uint8_t LensFlareEditFlag = 0;

namespace {

// The vehicles answer it by saving their camera presets.
const RegistryName camSaveName("kxCamSave");

constexpr std::uint32_t LIGHTING_VERSION = 6;
constexpr std::uint32_t FLARE_VERSION = 0x10000000u;

// Three bytes, without the literal's closing zero, so the version follows at offset 3.
void WriteTag(WriteStream& stream) {
    stream.WriteBytes("KX2", 3);
}

void WriteVec4(WriteStream& stream, const Vec4& value) {
    stream.WriteF32(value.x);
    stream.WriteF32(value.y);
    stream.WriteF32(value.z);
    stream.WriteF32(value.w);
}

// Writes nothing when the file cannot be created.
void SaveLighting(const kxSky& sky) {
    ReplacingFileWriteStream stream(Format("%s\\Lighting.KRS", sky.folder));
    if (!stream.IsOpen()) {
        return;
    }
    WriteTag(stream);
    stream.WriteU32(LIGHTING_VERSION);
    // The values are written without names or lengths, so their order and number are the format:
    // 14 floats here, 3 in SaveFlare.
    stream.WriteF32(sky.FogNear);
    stream.WriteF32(sky.FogFar);
    WriteVec4(stream, sky.FogColor);
    stream.WriteF32(sky.FogInt);
    WriteVec4(stream, sky.WaterColor);
    stream.WriteF32(sky.WaterInt0);
    stream.WriteF32(sky.WaterInt1);
    stream.WriteF32(sky.WaterAlpha);
    stream.Commit();
}

void SaveFlare(const kxSky& sky) {
    ReplacingFileWriteStream stream(Format("%s\\Flare.KRS", sky.folder));
    if (!stream.IsOpen()) {
        return;
    }
    WriteTag(stream);
    stream.WriteU32(FLARE_VERSION);
    stream.WriteF32(sky.flareVector.x);
    stream.WriteF32(sky.flareVector.y);
    stream.WriteF32(sky.flareVector.z);
    stream.Commit();
}

// The rotation turned about its view direction until its up axis is the one nearest the world's up.
Quat WithoutRoll(const Quat& rotation) {
    // Camera rotations are held inverted, so the conjugate is taken on the way in and again on the
    // way out. Row 2 of the matrix is the view direction; rebuilding the rotation from it and the
    // world's up keeps the direction and drops the roll.
    const Matrix34 view = QuatToMatrix34(QuatConjugate(rotation));
    const Vec3 direction{view.At(2, 0), view.At(2, 1), view.At(2, 2)};
    Matrix44 look = MATRIX44_IDENTITY;
    return QuatConjugate(MatrixToQuat(LookRotationWorldUp(direction, look)));
}

kxPlayer* CurrentPlayer(GameMLP& game) {
    return game.scriptGame != nullptr ? game.scriptGame->CurrentPlayer() : nullptr;
}

// A command on the current game's camera, or on its current player; nothing without them.
template <typename Action>
void WithCamera(Action action) {
    if (GameMLP* game = CurrentGame(); game != nullptr && game->camera != nullptr) {
        action(*game, *game->camera);
    }
}

template <typename Action>
void WithSky(Action action) {
    if (CurrentSky != nullptr) {
        action(*CurrentSky);
    }
}

// Works as a switch: a name already listed is taken out, another is appended, so Road followed by
// ROAD leaves neither. Returning right after the erase matters, as the iterator is no longer
// valid.
void FindTexture(const WString& name) {
    std::vector<WString>& list = FindTextureList();
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if (EqualsNoCase(*entry, name)) {
            list.erase(entry);
            return;
        }
    }
    list.push_back(name);
}

void SaveCamera() {
    GameMLP* game = CurrentGame();
    kxPlayer* player = game != nullptr ? CurrentPlayer(*game) : nullptr;
    if (player == nullptr || player->current == 0 || game->scene == nullptr) {
        return;
    }
    if (MessageHandler* entity = game->scene->Find(player->current); entity != nullptr) {
        std::uint8_t unused = 0;
        // The message id alone carries the request; the payload is one zero byte.
        entity->HandleMessage(camSaveName.id, &unused, sizeof unused, 0);
    }
}

void Teleport() {
    WithCamera([](GameMLP& game, kxEntityCamera& camera) {
        kxPlayer* player = CurrentPlayer(game);
        if (player == nullptr) {
            return;
        }
        // The camera's rotation is the inverse of the orientation a placed object takes, hence the
        // conjugate.
        kxRespawnMessage placement(camera.Position, QuatConjugate(camera.Rotation), Vec3{0.0f, 0.0f, 0.0f});
        player->HandleMessage(kxRespawnMessageName.id, &placement, sizeof placement, 0);
    });
}

void GameScreenshot() {
    GameMLP* game = CurrentGame();
    if (game == nullptr || game->scene == nullptr) {
        return;
    }
    // A null from the lookup stays null through the cast, so a scene without this renderer is left
    // alone.
    if (auto* renderer = dynamic_cast<kxFastLighting*>(game->scene->FindByClass(kxFastLightingName.id))) {
        renderer->Screenshot();
    }
}

// One instance of each command for every game module, in their order.
const std::vector<std::unique_ptr<FunctionCommand>>& Commands() {
    // Built once, at the first call. Each command has its own allocation and the list is not
    // changed afterwards, so the plain pointers handed to modules stay valid until the program's
    // static objects are destroyed.
    static const std::vector<std::unique_ptr<FunctionCommand>> commands = [] {
        using Arg = const WString&;
        std::vector<std::unique_ptr<FunctionCommand>> made;
        auto add = [&made](const char16_t* name, FunctionCommand::Function function) {
            made.push_back(std::make_unique<FunctionCommand>(name, std::move(function)));
        };
        add(u"SHOWZQ", [](Arg) { ShowAdRectangles = !ShowAdRectangles; });
        add(u"ENTITYDUMP", [](Arg) {
            if (GameMLP* game = CurrentGame(); game != nullptr && game->scene != nullptr) {
                game->scene->EntityDump();
            }
        });
        // Colour channels are typed as 0 to 255 and stored as 0 to 1: 51 becomes 0.2. Nothing
        // clamps them, so 510 gives 2. The intensities and alpha below are stored as typed.
        add(u"WATERR",
            [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterColor.x = ToFloat(text) / 255.0f; }); });
        add(u"WATERG",
            [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterColor.y = ToFloat(text) / 255.0f; }); });
        add(u"WATERB",
            [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterColor.z = ToFloat(text) / 255.0f; }); });
        add(u"WATERINT0", [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterInt0 = ToFloat(text); }); });
        add(u"WATERINT1", [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterInt1 = ToFloat(text); }); });
        add(u"WATERALPHA", [](Arg text) { WithSky([&](kxSky& sky) { sky.WaterAlpha = ToFloat(text); }); });
        add(u"FINDTEXTURE", [](Arg text) { FindTexture(text); });
        // Only the setting: the world's step length was fixed at start.
        add(u"SETSTEPSIZE", [](Arg text) { PhysicsStepFrequency = static_cast<float>(ToInt(text)); });
        add(u"LENSFLARE", [](Arg) {
            WithSky([](kxSky& sky) {
                LensFlareEditFlag = 1;
                sky.hasFlare = 1;
            });
        });
        add(u"FLARESAVE", [](Arg) { WithSky([](kxSky& sky) { SaveFlare(sky); }); });
        // Without an argument the world has no gravity.
        add(u"SETGRAVITY", [](Arg text) {
            if (GameMLP* game = CurrentGame(); game != nullptr && game->physicsSpace != nullptr) {
                // The sign is turned, so 9.81 pulls down with y = -9.81 and a negative argument
                // pulls up.
                game->physicsSpace->SetGravity(Vec3{0.0f, -ToFloat(text), 0.0f});
            }
        });
        add(u"CAMEDIT", [](Arg) { CameraEditFlag = CameraEditFlag != 0 ? 0 : 1; });
        add(u"SAVECAM", [](Arg) { SaveCamera(); });
        add(u"SAVELIGHT", [](Arg) { WithSky([](kxSky& sky) { SaveLighting(sky); }); });
        add(u"TELEPORT", [](Arg) { Teleport(); });
        add(u"CAMLOC", [](Arg) {
            WithCamera([](GameMLP&, kxEntityCamera& camera) {
                const Vec3& p = camera.Position;
                const Quat& q = camera.Rotation;
                // This logs the rotation as the camera holds it, not the conjugate that TELEPORT
                // gives the player.
                LogPrintf("Pos = %.2f, %.2f, %.2f", p.x, p.y, p.z);
                LogPrintf("Rot = %.2f, %.2f, %.2f, %.2f", q.x, q.y, q.z, q.w);
            });
        });
        add(u"CAMFIX", [](Arg) {
            WithCamera([](GameMLP&, kxEntityCamera& camera) {
                camera.Rotation = WithoutRoll(camera.Rotation);
                // The stored rotation is levelled as well; otherwise it would keep its roll.
                camera.storedRotation = WithoutRoll(camera.storedRotation);
            });
        });
        // What a game screenshot captures is not settled: the renderer's operation does nothing.
        add(u"GAMESCREENSHOT", [](Arg) { GameScreenshot(); });
        return made;
    }();
    return commands;
}

} // namespace

// Returns a reference so that the editor can fill the slot. It must do so before AddDebugCommands
// runs for a module, which reads the slot just once; FindDebugCommand reads it at each call. The
// slot is shared by all threads, unlike LensFlareEditFlag.
ConsoleCommand*& MissionEditorCommandSlot() {
    static ConsoleCommand* command = nullptr;
    return command;
}

// The order is menu editor, SHOWZQ, mission editor, ENTITYDUMP and onward; with an empty slot
// ENTITYDUMP moves up to third. SHOWZQ must therefore stay first in Commands(). The modules get
// plain pointers, and the list keeps ownership.
void AddDebugCommands(MLP& module) {
    module.AddCommand(&MenuEditorCommand());
    const auto& commands = Commands();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        module.AddCommand(commands[i].get());
        // The mission editor's command comes third, after SHOWZQ.
        if (i == 0 && MissionEditorCommandSlot() != nullptr) {
            module.AddCommand(MissionEditorCommandSlot());
        }
    }
}

// Searches the same commands that AddDebugCommands registers, but needs neither a module nor a
// running game. The first match wins, so an editor command would hide a list command of the same
// name.
ConsoleCommand* FindDebugCommand(const WString& name) {
    if (EqualsNoCase(name, MenuEditorCommand().name)) {
        return &MenuEditorCommand();
    }
    if (ConsoleCommand* editor = MissionEditorCommandSlot();
        editor != nullptr && EqualsNoCase(editor->name, name)) {
        return editor;
    }
    for (const auto& command : Commands()) {
        if (EqualsNoCase(command->name, name)) {
            return command.get();
        }
    }
    return nullptr;
}
