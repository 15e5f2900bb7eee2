// The game module's input: the menu, the entities' input, the start hold, Escape to the menu, the
// camera editing, and with debug mode the lens-flare keys, the mission editor's placement keys and the
// free camera.

#include "core/Application.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/input/InputSystem.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "game/DebugCommands.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "ui/GameMenu.h"
#include "world/ViewRay.h"
#include "world/render/Sky.h"

#include <cmath>
#include <numbers>

namespace {

// Key codes of the input device.
constexpr std::uint32_t KEY_BACKSPACE = 0x0E;
constexpr std::uint32_t KEY_W = 0x11;
constexpr std::uint32_t KEY_ENTER = 0x1C;
constexpr std::uint32_t KEY_A = 0x1E;
constexpr std::uint32_t KEY_S = 0x1F;
constexpr std::uint32_t KEY_D = 0x20;
constexpr std::uint32_t KEY_LEFT_SHIFT = 0x2A;
constexpr std::uint32_t KEY_RIGHT_SHIFT = 0x36;
constexpr std::uint32_t KEY_F1 = 0x3B;
constexpr std::uint32_t KEY_NUMPAD_8 = 0x48;
constexpr std::uint32_t KEY_NUMPAD_MINUS = 0x4A;
constexpr std::uint32_t KEY_NUMPAD_4 = 0x4B;
constexpr std::uint32_t KEY_NUMPAD_6 = 0x4D;
constexpr std::uint32_t KEY_NUMPAD_PLUS = 0x4E;
constexpr std::uint32_t KEY_NUMPAD_1 = 0x4F;
constexpr std::uint32_t KEY_NUMPAD_2 = 0x50;
constexpr std::uint32_t KEY_NUMPAD_0 = 0x52;
constexpr std::uint32_t KEY_HOME = 0xC7;
constexpr std::uint32_t KEY_PAGE_UP = 0xC9;
constexpr std::uint32_t KEY_PAGE_DOWN = 0xD1;
constexpr std::uint32_t KEY_INSERT = 0xD2;
constexpr std::uint32_t KEY_CODES = 256;

constexpr std::uint32_t CAMERA_FREE = 16;
constexpr std::uint32_t CAMERA_FOLLOW = 0;
constexpr std::uint32_t CAMERA_SCRIPTED = 13;
// Reach of the downward ray in EditorInput; ground farther below counts as a miss and the
// placement keeps the camera's own pose.
constexpr float EDITOR_RAY_LENGTH = 50000.0f;
// Radians per unit of mouse movement, about one degree.
constexpr float MOUSE_TURN = 0.0175f;
// The mouse's turn of an edited camera record while the camera-edit flag is set.
constexpr float EDIT_MOUSE_TURN = 0.00175f;
constexpr float EDIT_OFFSET_SPEED = 10.0f;
// In the mouse-look modes the record's view axis stays above this height.
constexpr float LOWEST_VIEW = -0.1f;
// Radians per second, about 19 degrees.
constexpr float FLARE_TURN_SPEED = 1.0f / 3.0f;
constexpr float FOV_SPEED = 0.5f;

// A variable that is not set reads as an empty string, so unset and empty both give the default.
float VarFloat(const WString& name, float defaultValue) {
    const WString value = ConsoleVariables.GetString(name, WString());
    return value.empty() ? defaultValue : ToFloat(value);
}

float Degrees(float radians) {
    return radians * 180.0f / std::numbers::pi_v<float>;
}

// The rotation that turns the up axis onto the normal.
Quat RotationToNormal(const Vec3& normal) {
    // For a unit normal the length of the cross product is the sine of the angle between it and
    // up, and normal.y is the cosine. A normal of (1, 0, 0) gives the axis (0, 0, -1), sine 1 and
    // cosine 0: a quarter turn.
    const Vec3 axis = Vec3Cross(VEC3_UP, normal);
    const float sine = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // A normal along the up axis leaves no axis to normalise, and the division below would blow
    // up. The sign of y tells the two cases apart: no turn for up, a half turn about x for down.
    if (sine < 1e-6f) {
        return normal.y >= 0.0f ? Quat{0.0f, 0.0f, 0.0f, 1.0f}
                                : Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, std::numbers::pi_v<float>);
    }
    return Quat::FromAxisAngle(Vec3Scale(axis, 1.0f / sine), std::atan2(sine, normal.y));
}

// -1, 0 or +1 from a pair of held keys.
float KeyAxis(InputSystem& input, std::uint32_t minus, std::uint32_t plus) {
    // Both keys held cancel to 0, which callers treat like no key.
    return (input.KeyState(plus) != 0 ? 1.0f : 0.0f) - (input.KeyState(minus) != 0 ? 1.0f : 0.0f);
}

Vec3 Turned(const Vec3& v, const Vec3& axis, float angle) {
    return Vec3::TransformNormal(v, QuatToMatrix44(Quat::FromAxisAngle(axis, angle)));
}

// A mouse-look turn that leaves the record's up axis pointing down or its view axis too far below the
// horizontal.
bool TurnedTooFar(const Quat& rotation) {
    // The rows are the turned axes and their second component is the height: row 1 is up, row 2
    // the view axis. The limit of -0.1 lies about 5.7 degrees below the horizontal.
    const Matrix34 axes = QuatToMatrix34(rotation);
    return axes.At(1, 1) < 0.0f || axes.At(2, 1) < LOWEST_VIEW;
}

} // namespace

bool GameMLP::CameraEditing() const {
    if (camera == nullptr) {
        return false;
    }
    // Mode 4 counts only with the flag set, mode 10 counts without it, and the free mode 16 never
    // does, so Input does not find both kinds of camera control in the same mode.
    const std::uint32_t mode = camera->GetMode();
    return (CameraEditFlag != 0 && mode < kxEntityCamera::MODE_OWN_RECORD) ||
           mode == kxEntityCamera::MODE_OWN_RECORD || mode == kxEntityCamera::MODE_OWN_RECORD2;
}

kxCamMode* GameMLP::EditedCameraRecord() {
    kxPlayer* player = scriptGame != nullptr ? scriptGame->CurrentPlayer() : nullptr;
    if (player == nullptr || camera == nullptr) {
        return nullptr;
    }
    // The mode goes out in the message and the record's pointer comes back in the same struct.
    // Callers therefore edit the record itself, not a copy.
    kxCamEdit edit;
    edit.mode = camera->GetMode();
    player->Forward(kxCamEditName.id, &edit, sizeof edit);
    return edit.record;
}

void GameMLP::Input(float dt) {
    if (MainMenu != nullptr && MainMenu->Visible != 0) {
        MainMenu->Input();
        // A shown menu keeps the input to itself, except during a replay, when the game below
        // still gets its share.
        if (context->replay == nullptr) {
            return;
        }
    }
    float payload = dt;
    // Sent before the hold, pause and device checks, so the input group hears it even while the
    // game is held or paused.
    groups[0].Broadcast(kxUserInputName.id, &payload, sizeof payload, 0);
    InputSystem* input = Engine.input;
    // Update does not step the world during the start hold, so the listed entities get their
    // update message from here. They are looked up by id on each call, and an id without an entity
    // is skipped.
    if (hold != 0) {
        for (std::uint32_t id : heldEntities) {
            if (MessageHandler* entity = scene != nullptr ? scene->Find(id) : nullptr) {
                kxUpdatePayload update{dt};
                entity->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        }
        // The first key to go down ends the hold. The return below keeps that same press from
        // acting further, so an Escape that ends the hold does not also open the menu.
        if (input != nullptr) {
            for (std::uint32_t code = 0; code < KEY_CODES; ++code) {
                if (input->KeyWentDown(code)) {
                    hold = 0;
                    heldEntities.clear();
                    break;
                }
            }
        }
        return;
    }
    // The input helpers called below use Engine.input without a test of their own and rely on this
    // one.
    if (paused != 0 || input == nullptr) {
        return;
    }
    // MENUACCESS counts as 1 when unset; any other value keeps Escape from opening the menu, as
    // does an empty dialog stack.
    if (input->KeyWentDown(KEY_ESCAPE) && VarFloat(u"MENUACCESS", 1.0f) == 1.0f && MainMenu != nullptr &&
        !MainMenu->Stack.empty()) {
        MainMenu->Visible = 1;
        return;
    }
    const bool debug = Application.debugMode;
    if (debug) {
        if (LensFlareEditFlag != 0) {
            LensFlareInput(dt);
        }
        const MissionEditorHooks& editor = MissionEditor();
        if (editor.isOpen && editor.isOpen()) {
            EditorInput();
        }
        // Done before the camera checks below, so they already see the new mode in this call and
        // the free camera no longer moves.
        if (camera != nullptr && camera->GetMode() == CAMERA_FREE && input->KeyState(KEY_F1) != 0) {
            // The free mode refuses SetMode: it is left by a direct write.
            camera->mode = CameraTarget() != nullptr ? CAMERA_FOLLOW : CAMERA_SCRIPTED;
        }
    }
    // Runs without debug mode too, since the mouse may turn the record then; CameraEditInput holds
    // back its keys itself.
    if (CameraEditing()) {
        CameraEditInput(dt);
    }
    if (debug && camera != nullptr && camera->GetMode() == CAMERA_FREE) {
        FreeCameraInput(dt);
    }
}

void GameMLP::LensFlareInput(float dt) {
    if (CurrentSky == nullptr) {
        return;
    }
    InputSystem& input = *Engine.input;
    const float turn = FLARE_TURN_SPEED * dt;
    // A reference, so each turn is written back into the sky and adds to the last.
    Vec3& flare = CurrentSky->flareVector;
    if (const float about = KeyAxis(input, KEY_NUMPAD_4, KEY_NUMPAD_6); about != 0.0f) {
        flare = Turned(flare, VEC3_UP, about * turn);
    }
    if (const float about = KeyAxis(input, KEY_NUMPAD_2, KEY_NUMPAD_8); about != 0.0f) {
        flare = Turned(flare, {0.0f, 0.0f, 1.0f}, about * turn);
    }
}

void GameMLP::CameraEditInput(float dt) {
    kxCamMode* record = EditedCameraRecord();
    if (record == nullptr) {
        return;
    }
    InputSystem& input = *Engine.input;
    const std::uint32_t mode = camera->GetMode();
    if (const float* move = input.GetMouseMove(); move != nullptr && (move[0] != 0.0f || move[1] != 0.0f)) {
        // Ten units of mouse movement turn the record by about 1 degree with the flag set and by
        // about 10 without it.
        const float turn = CameraEditFlag != 0 ? EDIT_MOUSE_TURN : MOUSE_TURN;
        const Quat before = record->rotation;
        const Quat yaw = Quat::FromAxisAngle(VEC3_UP, move[0] * turn);
        const Quat pitch = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, move[1] * turn);
        // Yaw and pitch stand on opposite sides of the old rotation: yaw turns about the fixed up
        // axis, pitch about the view's own side axis. With both on one side, repeated moves would
        // build up a roll.
        record->rotation = QuatMultiply(pitch, QuatMultiply(record->rotation, yaw));
        const bool mouseLook =
            mode == kxEntityCamera::MODE_OWN_RECORD || mode == kxEntityCamera::MODE_OWN_RECORD2;
        // The whole move is dropped, its yaw included, when the limit is passed. The modes edited
        // through the flag have no such limit.
        if (mouseLook && TurnedTooFar(record->rotation)) {
            record->rotation = before;
        }
    }
    if (!Application.debugMode) {
        return;
    }
    const bool second = input.KeyState(KEY_LEFT_SHIFT) != 0 || input.KeyState(KEY_RIGHT_SHIFT) != 0;
    // Either Shift key switches the movement keys from the record's offset to its look-at point.
    Vec3& moved = second ? record->lookAt : record->offset;
    const float step = EDIT_OFFSET_SPEED * dt;
    moved.x += KeyAxis(input, KEY_NUMPAD_4, KEY_NUMPAD_6) * step;
    moved.y += KeyAxis(input, KEY_PAGE_DOWN, KEY_PAGE_UP) * step;
    moved.z += KeyAxis(input, KEY_NUMPAD_2, KEY_NUMPAD_8) * step;
    if (const float wider = KeyAxis(input, KEY_NUMPAD_MINUS, KEY_NUMPAD_PLUS); wider != 0.0f) {
        // This changes the camera, not the record. At a frame time of 0.02 s the step is 0.01
        // radians, about 0.6 degrees.
        camera->SetFov(camera->Fov + wider * FOV_SPEED * dt);
        LogPrintf("FOV = %.2f", Degrees(camera->Fov));
    }
}

void GameMLP::EditorInput() {
    InputSystem* input = Engine.input;
    const MissionEditorHooks& editor = MissionEditor();
    if (camera == nullptr || !editor.selection) {
        return;
    }
    const bool toGround = input->KeyState(KEY_BACKSPACE) != 0;
    // The keys act in every call while held, not once per press, so the selected objects keep
    // following the camera. Backspace wins over Enter when both are down.
    if (toGround || input->KeyState(KEY_ENTER) != 0) {
        kxTriggerSendOrientation placement;
        placement.position = camera->Position;
        placement.rotation = camera->Rotation;
        placement.fov = camera->Fov;
        placement.insertHeld = input->KeyState(KEY_INSERT) != 0 ? 1 : 0;
        if (toGround) {
            kxViewRay& ray = ViewRay();
            ray.Set(camera->Position, {0.0f, -1.0f, 0.0f});
            // A hit replaces position and rotation only; the field of view stays the camera's.
            if (ray.Cast(EDITOR_RAY_LENGTH)) {
                placement.position = ray.hitPoint;
                placement.rotation = RotationToNormal(ray.hitNormal);
            }
        }
        for (MessageHandler* object : editor.selection()) {
            object->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
        }
    }
    if (input->KeyState(KEY_HOME) != 0) {
        // The reverse way: each object writes its pose into the payload and the camera takes it.
        // With several selected, the camera ends at the last one.
        for (MessageHandler* object : editor.selection()) {
            kxTriggerOrientation placement;
            object->HandleMessage(kxTriggerOrientationName.id, &placement, sizeof placement, 0);
            camera->Position = placement.position;
            camera->Rotation = placement.rotation;
        }
    }
}

void GameMLP::FreeCameraInput(float dt) {
    InputSystem* input = Engine.input;
    if (VarFloat(u"MOUSELOCK", 0.0f) == 0.0f) {
        if (const float* move = input->GetMouseMove()) {
            // The turn shrinks with the field of view, so a zoomed view stays steerable: full at
            // 75 degrees, a third at 25.
            const float turn = MOUSE_TURN * Degrees(camera->Fov) / 75.0f;
            const Quat yaw = Quat::FromAxisAngle(VEC3_UP, -move[0] * turn);
            const Quat pitch = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -move[1] * turn);
            camera->Rotation = QuatMultiply(pitch, QuatMultiply(camera->Rotation, yaw));
        }
    }
    // Units per second. Without CAMERA_SPEED2 the fast speed is 25 times the slow one, so the
    // default 75 gives 1875 and a CAMERA_SPEED1 of 10 gives 250.
    const float slow = VarFloat(u"CAMERA_SPEED1", 75.0f);
    const float speed =
        input->KeyState(KEY_LEFT_SHIFT) != 0 ? VarFloat(u"CAMERA_SPEED2", 25.0f * slow) : slow;
    const Matrix34 axes = QuatToMatrix34(camera->Rotation);
    // The camera looks along its negative z axis, hence the negated row.
    const Vec3 forward = {-axes.At(2, 0), -axes.At(2, 1), -axes.At(2, 2)};
    const Vec3 right = {axes.At(0, 0), axes.At(0, 1), axes.At(0, 2)};
    // One key's distance for this frame: 1.5 units at speed 75 and 0.02 s. Opposite keys cancel,
    // and two directions at once add up to a faster diagonal.
    auto held = [&](std::uint32_t key) { return input->KeyState(key) != 0 ? speed * dt : 0.0f; };
    Vec3 position = camera->Position;
    position = Vec3Add(position, Vec3Scale(forward, held(KEY_W) - held(KEY_S)));
    position = Vec3Add(position, Vec3Scale(right, held(KEY_D) - held(KEY_A)));
    // Along the fixed up axis, whatever the camera's pitch.
    position = Vec3Add(position, Vec3Scale(VEC3_UP, held(KEY_NUMPAD_1) - held(KEY_NUMPAD_0)));
    camera->Position = position;
    // With both keys held the view widens; unlike KeyAxis, they do not cancel.
    const bool wider = input->KeyState(KEY_NUMPAD_PLUS) != 0;
    if (wider || input->KeyState(KEY_NUMPAD_MINUS) != 0) {
        camera->SetFov(camera->Fov + (wider ? FOV_SPEED : -FOV_SPEED) * dt);
        LogPrintf("FOV = %.2f", Degrees(camera->Fov));
    }
    // Comes last so that it works from this frame's rotation, position and field of view.
    camera->ApplyFreePose();
}
