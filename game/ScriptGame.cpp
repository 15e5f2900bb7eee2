/*
 * Holds the running game's rules that sit between the world and the screen: timed messages with
 * their voice, lookup of named places, the projection of world points onto the map, and placing
 * cars on the road net. Free functions do the geometry on whatever world, net or camera they are
 * given; the methods first check that the game module has these and then call them. Messages reach
 * the objects through handler tables filled in the constructors. kxScriptGame also passes geometry
 * on to the physics space and loads the map's shader.
 */
#include "game/ScriptGame.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/MarkerSearch.h"
#include "world/WorldBase.h"
#include "world/WorldCar.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsSpace.h"

#include <limits>

const RegistryName kxGameName("kxGame");
const RegistryName kxScriptGameName("kxScriptGame");

namespace {

// kxGeometryAdd and kxGeometryDel carry the geometry's address.
template <void (kxScriptGame::*Operation)(PhysicsGeom*)>
void GeometryHandler(kxScriptGame& self, void* payload, std::uint32_t size, std::uint32_t) {
    // The payload holds a pointer, so there are two things to test: the payload itself and the
    // address inside it.
    if (auto* geometry = PayloadAs<PhysicsGeom*>(payload, size);
        geometry != nullptr && *geometry != nullptr) {
        (self.*Operation)(*geometry);
    }
}

} // namespace

// Looks for a marker matching the prefix from the given start and returns FindMarker's result,
// negative when there is none. A failed search from 0 still fills the outputs with fallbacks,
// whereas one from a later start leaves them untouched, so a caller stepping through matches keeps
// the last one.
std::int32_t FindWorldLocation(const WorldBase* world, const WString& prefix, WString& outName,
                               Vec3& outPosition, Vec3& outTarget, Vec3& outDirection, std::uint32_t start) {
    MarkerMatch match;
    std::int32_t next = -1;
    // FindMarker takes a signed start, so a value above 2147483647 would turn negative in the
    // cast; it counts as no match instead.
    if (world != nullptr && start <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        next = FindMarker(*world, prefix, static_cast<std::int32_t>(start), match);
    }
    if (next >= 0) {
        outName = match.name;
        outPosition = match.first;
        outTarget = match.second;
        // Points from the second marker position towards the first: with first (4,0,0) and second
        // (1,0,0) the difference (3,0,0) becomes (1,0,0).
        outDirection = Vec3Sub(match.first, match.second);
        Vec3Normalize(outDirection);
    } else if (start == 0) {
        outName = prefix;
        outPosition = VEC3_ZERO;
        outTarget = VEC3_ZERO;
        outDirection = VEC3_FALLBACK_DIRECTION;
    }
    return next;
}

// Maps a world point to screen coordinates around the map's position, turned with the camera. The
// camera's own position gives zero offsets and so lands exactly on posX, posY. Points beyond the
// map's edge are not clipped and still return true; on false the output is unchanged.
bool ProjectToMap(const GameMapRecord& map, const kxCarNet& net, const kxCamera& camera, const Vec3& point,
                  Vec2& outScreen) {
    // Written as a negated comparison so that NaN extents are refused along with zero and negative
    // ones, before the divisions below.
    if (!map.drawn || !(net.halfExtent.x > 0.0f) || !(net.halfExtent.z > 0.0f)) {
        return false;
    }
    // Offsets from the net's centre in half extents; the centre cancels out of the difference.
    const float dX = (point.x - camera.Position.x) / net.halfExtent.x;
    const float dZ = (point.z - camera.Position.z) / net.halfExtent.z;
    // With a half extent of 200, a point 50 units from the camera in x gives 0.25, which on a map
    // 160 wide is an offset of 20.
    const float x1 = dX * map.width / 2.0f;
    const float y1 = -dZ * map.height / 2.0f;

    const Matrix34 view = QuatToMatrix34(QuatConjugate(camera.Rotation));
    // Dropping y keeps only the horizontal part of the axis, so it has to be brought back to unit
    // length before the rotation is built.
    Vec3 heading{view.At(2, 0), 0.0f, view.At(2, 2)};
    Vec3Normalize(heading);
    Matrix44 turn = MATRIX44_IDENTITY;
    LookRotationWorldUp(heading, turn);
    const float x2 = -(turn.At(0, 0) * x1 + turn.At(2, 0) * y1);
    const float y2 = -(turn.At(0, 2) * x1 + turn.At(2, 2) * y1);
    outScreen = {map.posX + x2, map.posY + y2};
    return true;
}

void PlaceCarOnNet(const kxCarNet& net, WorldCar& car) {
    // The search starts from the car's current position; a negative result means there is no node,
    // and the car stays where it is.
    const std::int32_t node = net.FindNearestNode(car.CarPosition());
    if (node < 0) {
        return;
    }
    // An owner that is not a RoadPositionTarget, or no owner at all, makes the cast null and the
    // car is not moved. The rotation passed is the same for any node.
    if (auto* target = dynamic_cast<RoadPositionTarget*>(car.GetOwner())) {
        target->SetRoadPosition(net.nodes[static_cast<std::size_t>(node)], Quat{0.0f, 0.0f, 0.0f, 1.0f});
    }
}

// ---- kxGame ----

kxGame::kxGame() {
    HandlerTable<kxGame>::Get().FillOnce([](HandlerTable<kxGame>& table) {
        table.Add(kxGameResetName.id,
                  [](kxGame& self, void*, std::uint32_t, std::uint32_t) { self.Reset(); });
        table.Add(kxUpdateName.id, [](kxGame& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Update(update->dt);
            }
        });
    });
}

kxGame::~kxGame() {
    // The voice's channel is the game's: left alone it would stay with the device after the game.
    if (voice != nullptr && Engine.audio != nullptr) {
        Engine.audio->ReleaseChannel(voice);
    }
}

// Does nothing here; kxScriptGame's version puts the car on the race net.
void kxGame::PlaceOnRoad(WorldCar&) {}

// The message timer needs no reset: Update ignores it while the list is empty, and ShowMessage
// sets it anew.
void kxGame::Reset() {
    messages.clear();
    trafficSpots.clear();
    currentPlayer = &defaultPlayer;
}

void kxGame::Update(float dt) {
    if (messages.empty()) {
        return;
    }
    messageTimer -= dt;
    // At most one message goes per call, however large dt is, and the next one gets its full time
    // because the overshoot is not carried over.
    if (messageTimer <= 0.0f) {
        messages.erase(messages.begin());
        messageTimer = NEXT_MESSAGE_TIME;
    }
}

// Replaces whatever is on show instead of queueing behind it. The text id also names the voice
// file: 1200 looks for Audio\1200.WAV. Without an audio device or that file the text appears
// alone.
void kxGame::ShowMessage(std::uint32_t value, std::int32_t textId) {
    const WString text = Engine.language.GetText(static_cast<std::uint32_t>(textId));
    messageTimer = MESSAGE_TIME;
    messages.clear();
    messages.push_back(GameMessage{value, text});

    const WString voiceFile = Format("Audio\\%d.WAV", textId);
    AudioDevice* device = Engine.audio;
    if (device == nullptr || !FileExists(voiceFile)) {
        return;
    }
    // This pointer is the game's hold on the channel, so the old one is stopped and released
    // before the pointer is overwritten.
    if (voice != nullptr) {
        voice->Stop();
        device->ReleaseChannel(voice);
        voice = nullptr;
    }
    voice = Play(device, voiceFile, false, false, false);
    if (voice != nullptr) {
        // The group's value is set before voice->Play, so playback does not begin at another
        // level.
        voice->SetValue(EntityVolumeGroup.GetValue());
        voice->Play(false);
    }
}

std::int32_t kxGame::FindLocation(const WString& prefix, WString& outName, Vec3& outPosition, Vec3& outTarget,
                                  Vec3& outDirection, std::uint32_t start) {
    const WorldBase* world = game != nullptr ? game->world.get() : nullptr;
    return FindWorldLocation(world, prefix, outName, outPosition, outTarget, outDirection, start);
}

bool kxGame::GetMapPosition(const Vec3& point, Vec2& outScreen) const {
    // The map is centred on the camera and scaled by the race net, so without either there is
    // nothing to project against.
    if (game == nullptr || game->carNets.race == nullptr || game->camera == nullptr) {
        return false;
    }
    return ProjectToMap(map, *game->carNets.race, *game->camera, point, outScreen);
}

// ---- kxScriptGame ----

kxScriptGame::kxScriptGame(GameMLP& gameModule) {
    HandlerTable<kxScriptGame>::Get().FillOnce([](HandlerTable<kxScriptGame>& table) {
        table.Add(kxGeometryAddName.id, GeometryHandler<&kxScriptGame::OnGeometryAdd>);
        table.Add(kxGeometryDelName.id, GeometryHandler<&kxScriptGame::OnGeometryDel>);
    });
    game = &gameModule;
    if (auto* device = dynamic_cast<VideoDevice*>(Engine.video)) {
        mapShader.reset(device->LoadShader(u"kxSprite_Map.KXS", VarTree()));
        // The sprite renderer has to exist by now for the shader to get it as parent; the
        // constructor does not try again later. Without a video device there is no map shader.
        if (mapShader != nullptr && TheSpriteRenderer != nullptr) {
            mapShader->SetParent(TheSpriteRenderer);
        }
    }
}

kxScriptGame::~kxScriptGame() = default;

void kxScriptGame::PlaceOnRoad(WorldCar& car) {
    if (game != nullptr && game->carNets.race != nullptr) {
        PlaceCarOnNet(*game->carNets.race, car);
    }
}

// Geometry announced while there is no physics space is not remembered, so this handler will not
// add it once a space exists.
void kxScriptGame::OnGeometryAdd(PhysicsGeom* geometry) {
    if (game != nullptr && game->physics != nullptr) {
        game->physics->AddGeom(geometry);
    }
}

void kxScriptGame::OnGeometryDel(PhysicsGeom* geometry) {
    if (game != nullptr && game->physics != nullptr) {
        game->physics->RemoveGeom(geometry);
    }
}
