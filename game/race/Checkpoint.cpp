/*
 * Watches a list of entities and detects when one passes a gate built from the checkpoint's
 * position, rotation and radius. Activation puts entities on the list and tells each about the
 * checkpoint; the update step tests their positions, takes a crossing entity off and fires the
 * links. Additions and crossings travel as messages that the host also sends to its connections,
 * so a pure client does no crossing test. PreCache loads the marker before collecting road net
 * nodes near the gate, because an automatic radius is measured from the model. Drawing depends on
 * the same list.
 */
#include "game/race/Checkpoint.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/race/Finish.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/TriggerRender.h"
#include "render/UnitModels.h"
#include "render/VideoDevice.h"
#include "world/WorldMessages.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>

const RegistryName kxCheckpointName("kxCheckpoint");

namespace {

constexpr const char16_t* MARKER_TEXTURE = u"Checkpoint.KXT";
constexpr const char16_t* CROSSING_SOUND = u"Checkpoint.WAV";
// The bound the closest node's search starts from.
constexpr float NO_NODE_DISTANCE = 999999995904.0f;

float SquaredDistance(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// Sends a four-byte id message to the object when it is in the scene.
void SendId(Scene* scene, std::uint32_t target, NameId messageId, std::uint32_t value) {
    // Id 0 means no target, so it is dropped without a lookup, as is an id the scene no longer
    // holds.
    MessageHandler* object = target != 0 && scene != nullptr ? scene->Find(target) : nullptr;
    if (object != nullptr) {
        object->HandleMessage(messageId, &value, sizeof value, 0);
    }
}

// Adapts a method taking one id to the handler signature. A longer payload is accepted and only
// its first four bytes are read.
template <typename T, void (T::*Operation)(std::uint32_t)>
void IdHandler(T& self, void* payload, std::uint32_t size, std::uint32_t) {
    if (payload != nullptr && size >= sizeof(std::uint32_t)) {
        (self.*Operation)(*static_cast<const std::uint32_t*>(payload));
    }
}

} // namespace

// The sign of the dot product tells the side; a point exactly in the plane gives 0 and does not
// count. With the centre at the origin and normal (0, 0, -1), the point (0, 0, -5) gives 5 and is
// behind, while (0, 0, 5) gives -5 and is not.
bool CheckpointGate::Behind(const Vec3& point) const {
    const Vec3 d = Vec3Sub(point, centre);
    return normal.x * d.x + normal.y * d.y + normal.z * d.z > 0.0f;
}

// Compares squares, which spares the root; a point exactly at the radius is inside.
bool CheckpointGate::Inside(const Vec3& point) const {
    return SquaredDistance(point, centre) <= radius * radius;
}

kxCheckpoint* FindCheckpoint(Scene* scene, std::uint32_t sceneId) {
    MessageHandler* object = scene != nullptr ? scene->Find(sceneId) : nullptr;
    // The type is checked by class id before the static cast, so an id of some other object gives
    // null as a missing one does.
    return object != nullptr && object->IsA(kxCheckpointName.id) ? static_cast<kxCheckpoint*>(object)
                                                                 : nullptr;
}

kxCheckpoint::kxCheckpoint() {
    // The payloads register the names they carry.
    kxAddCheckpoint add;
    kxDelCheckpoint del;
    kxTriggerAddCheckpoint triggerAdd;
    kxTriggerDelCheckpoint triggerDel;
    kxOrientation orientation;
    kxVisTest visTest;
    RenderPassContext render;
    kxTriggerRender editorRender;
    using Self = kxCheckpoint;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<Self, &Self::PreCache>);
        // Accepts the message but leaves the payload as the sender filled it.
        table.Add(kxGetTriggerTargetName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxOrientationName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* asked = PayloadAs<kxOrientation>(payload, size)) {
                asked->position = self.position;
                asked->rotation = self.rotation;
            }
        });
        table.Add(kxTriggerOrientationName.id,
                  [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* asked = PayloadAs<kxTriggerOrientation>(payload, size)) {
                          asked->position = self.position;
                          asked->rotation = self.rotation;
                      }
                  });
        table.Add(kxTriggerAlternateMessageName.id, IdHandler<Self, &Self::Deactivate>);
        table.Add(kxTriggerMessageName.id, IdHandler<Self, &Self::Activate>);
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.OnCross(update->dt);
            }
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::VisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::Render>);
        table.Add(kxTriggerRenderName.id, SizedHandler<Self, kxTriggerRender, &Self::RenderEditor>);
        // From the host as well: a short payload is dropped.
        table.Add(kxTriggerAddCheckpointName.id, IdHandler<Self, &Self::AddEntity>);
        table.Add(kxTriggerDelCheckpointName.id, IdHandler<Self, &Self::RemoveEntity>);
    });
}

// Copies the settings only. The model and textures are left out because the destructor deletes
// them, and two owners would free them twice; the watch list and the collected nodes belong to the
// running race.
kxCheckpoint::kxCheckpoint(const kxCheckpoint& other)
    : EngineObject(other), position(other.position), rotation(other.rotation), radius(other.radius),
      modelName(other.modelName), soundName(other.soundName), hudTextureName(other.hudTextureName),
      visualTextureName(other.visualTextureName), alternateTargets(other.alternateTargets),
      AlwaysRender(other.AlwaysRender) {}

kxCheckpoint::~kxCheckpoint() {
    // Has to go through ReleaseIcon, since finishes may still hold the icon's pointer.
    ReleaseIcon();
    delete model;
    delete markerTexture;
}

void kxCheckpoint::ReleaseIcon() {
    if (iconTexture == nullptr) {
        return;
    }
    // ShowCrossing lends the icon to the finishes, so each one still showing it is cleared before
    // the texture is deleted. A finish showing another icon is left alone.
    for (kxFinish* finish : FinishList()) {
        if (finish->messageIcon == iconTexture) {
            finish->messageIcon = nullptr;
        }
    }
    delete iconTexture;
    iconTexture = nullptr;
}

GameMLP* kxCheckpoint::Game() const {
    return dynamic_cast<GameMLP*>(header.owner);
}

// Gives 0 when there is no script game or no current player, so callers must rule out 0 before
// comparing ids.
std::uint32_t kxCheckpoint::LocalEntity() const {
    GameMLP* game = Game();
    if (game == nullptr || game->scriptGame == nullptr || game->scriptGame->CurrentPlayer() == nullptr) {
        return 0;
    }
    return game->scriptGame->CurrentPlayer()->current;
}

// An explicit radius wins, then the model's size, then the default. The automatic one is three
// times the model's horizontal half diagonal, height ignored: half extents of 3 in x and 4 in z
// give 3 * 5 = 15. The result can therefore change once the model is loaded.
float kxCheckpoint::GetRadius() const {
    if (radius != AUTO_RADIUS) {
        return radius;
    }
    // A model whose file was missing has no nodes and no extent: it counts as none.
    if (HasShape()) {
        const Vec3& extent = model->halfExtents;
        return 3.0f * std::sqrt(extent.x * extent.x + extent.z * extent.z);
    }
    return DEFAULT_RADIUS;
}

CheckpointGate kxCheckpoint::Gate() const {
    // The normal is the negated third row of the rotation, so an unrotated checkpoint has normal
    // (0, 0, -1).
    const Matrix34 axes = QuatToMatrix34(rotation);
    return {position, GetRadius(), Vec3{-axes.At(2, 0), -axes.At(2, 1), -axes.At(2, 2)}};
}

bool kxCheckpoint::HasShape() const {
    return model != nullptr && model->nodes.count != 0;
}

Matrix44 kxCheckpoint::Placement() const {
    return Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
}

void kxCheckpoint::AddEntity(std::uint32_t entityId) {
    watchList.push_back(entityId);
    SendId(owner, entityId, kxAddCheckpointName.id, id);
}

// The entity is told even when it was not on the list. Only the first occurrence goes, so an
// entity added twice stays watched once more.
void kxCheckpoint::RemoveEntity(std::uint32_t entityId) {
    auto found = std::find(watchList.begin(), watchList.end(), entityId);
    if (found != watchList.end()) {
        watchList.erase(found);
    }
    SendId(owner, entityId, kxDelCheckpointName.id, id);
    // The text and sound are for the player at this machine; crossings by others pass silently.
    if (entityId != 0 && entityId == LocalEntity()) {
        ShowCrossing();
    }
}

void kxCheckpoint::ShowCrossing() {
    for (kxFinish* finish : FinishList()) {
        finish->messageTimer = 1.0f;
        finish->messageText = Engine.language.GetText(CHECKPOINT_TEXT);
        // The finish only borrows this pointer, which may be null when no icon was loaded;
        // ownership stays with the checkpoint.
        finish->messageIcon = iconTexture;
    }
    PlayAsync(Engine.audio, CROSSING_SOUND, EntityVolumeGroup.GetValue(), nullptr);
}

void kxCheckpoint::Watch(std::uint32_t entityId) {
    // Goes through the message handler so that the host adds the entity by the same route as its
    // clients, which receive the identical message below.
    HandleMessage(kxTriggerAddCheckpointName.id, &entityId, sizeof entityId, 0);
    GameMLP* game = Game();
    if (game != nullptr && game->context->serverSpace != nullptr) {
        game->context->serverSpace->Send(id, kxTriggerAddCheckpointName.id, &entityId, sizeof entityId,
                                         ALL_CONNECTIONS);
    }
}

void kxCheckpoint::Activate(std::uint32_t value) {
    if (enabled == 0) {
        return;
    }
    // The value may name an entity itself or an object that stands for several. Something that
    // answers the orientation message has a place to test against the gate, so it is watched
    // directly; otherwise its linked ids are asked for and watched one by one.
    if (owner != nullptr && owner->HasHandlerById(value, kxOrientationName.id)) {
        Watch(value);
        return;
    }
    for (std::uint32_t entityId : AskLink(value != 0 ? owner : nullptr, value).ids) {
        Watch(entityId);
    }
}

// Takes the linked entities off without the crossing text and sound, which is why it does not call
// RemoveEntity.
void kxCheckpoint::Deactivate(std::uint32_t value) {
    if (enabled == 0) {
        return;
    }
    for (std::uint32_t entityId : AskLink(value != 0 ? owner : nullptr, value).ids) {
        SendId(owner, entityId, kxDelCheckpointName.id, id);
        auto found = std::find(watchList.begin(), watchList.end(), entityId);
        if (found != watchList.end()) {
            watchList.erase(found);
        }
    }
}

void kxCheckpoint::OnCross(float dt) {
    // With nothing watched the spin stands still as well, which goes unseen because Render draws
    // nothing then.
    if (watchList.empty()) {
        return;
    }
    GameMLP* game = Game();
    // A client without a server of its own only turns the marker; its crossings arrive as messages
    // from the host.
    if (game != nullptr && game->context->client != nullptr && game->context->server == nullptr) {
        spinTime += dt;
        return;
    }
    const CheckpointGate gate = Gate();
    // The length is read again for every element: a crossing shrinks the list, a firing may grow it.
    for (std::size_t i = 0; i < watchList.size(); ++i) {
        // The id is copied out because the removal below erases this element while the id is still
        // needed for firing the targets.
        const std::uint32_t entityId = watchList[i];
        MessageHandler* entity = entityId != 0 && owner != nullptr ? owner->Find(entityId) : nullptr;
        if (entity == nullptr) {
            continue;
        }
        kxOrientation placement;
        // An entity that gives no orientation cannot be tested, so it stays on the list and is
        // tried again at the next update.
        if (entity->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0) == 0 ||
            !gate.Crossed(placement.position)) {
            continue;
        }
        if (game != nullptr && game->context->log != nullptr) {
            const auto* car = dynamic_cast<const GameCar*>(entity);
            game->context->log->Printf("Entity %d owned by player %d crosses checkpoint %d",
                                       static_cast<int>(entityId),
                                       car != nullptr ? static_cast<int>(car->playerNumber) : 0,
                                       car != nullptr ? static_cast<int>(car->checkpointsPassed) : 0);
        }
        std::uint32_t crossed = entityId;
        // Removal comes before the links fire, so whatever they trigger already finds this
        // crossing taken off the list. If a link watches the entity again, that new entry is not
        // erased by this crossing.
        HandleMessage(kxTriggerDelCheckpointName.id, &crossed, sizeof crossed, 0);
        if (game != nullptr && game->context->serverSpace != nullptr) {
            game->context->serverSpace->Send(id, kxTriggerDelCheckpointName.id, &crossed, sizeof crossed,
                                             ALL_CONNECTIONS);
        }
        FireAlternateLinks(alternateTargets, 0);
        FireTargetsWith(entityId, 0);
    }
    spinTime += dt;
}

void kxCheckpoint::PreCache() {
    GameMLP* game = Game();
    if (VideoDevice* device = Device()) {
        // Deleting first lets PreCache run again without leaking the earlier model; the marker
        // texture is handled alike.
        delete model;
        model = new Model(modelName);
        if (ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr) {
            model->SetParent(variables);
        }
        delete markerTexture;
        markerTexture = device->LoadTexture(MARKER_TEXTURE);
        if (!visualTextureName.empty()) {
            // The old icon is released before the pointer is overwritten, so no finish keeps
            // showing a deleted texture.
            ReleaseIcon();
            iconTexture = device->LoadTexture(visualTextureName);
        }
    }
    const VarEntry* testBuild = ConsoleVariables.Find(u"TESTBUILD");
    // Without a video device the nodes are collected only when TESTBUILD is set to a nonzero
    // value.
    if (Device() != nullptr || (testBuild != nullptr && testBuild->isSet && ToInt(testBuild->value) != 0)) {
        CollectNodes();
    }
}

void kxCheckpoint::CollectNodes() {
    GameMLP* game = Game();
    kxCarNet* net = game != nullptr ? game->carNets.race : nullptr;
    const CheckpointGate gate = Gate();
    // Distances are compared squared: with radius 10 the limit is 100, so a node 8 away (64)
    // qualifies and one 12 away (144) does not.
    const float limit = gate.radius * gate.radius;
    kxCarNet::Node* closest = nullptr;
    float closestDistance = NO_NODE_DISTANCE;
    if (net != nullptr) {
        for (kxCarNet::Node& node : net->nodes) {
            const float squared = SquaredDistance(node.position, position);
            // Nodes must lie on the side the normal points to as well as within the radius, and
            // the closest one is chosen among these only. A nearer node on the other side is
            // passed over.
            if (squared < limit && gate.Behind(node.position)) {
                nearNodes.push_back(&node);
                if (squared < closestDistance) {
                    closestDistance = squared;
                    closest = &node;
                }
            }
        }
    }
    if (closest != nullptr) {
        closestNode = closest;
        return;
    }
    LogPrintf("Checkpoint has no closest node! AI will fail here");
    // As a fallback the nearest node of the whole net is taken, whatever its side or distance, and
    // becomes the only candidate added here. Without a net the index is -1 and nothing is set.
    const std::int32_t nearest = net != nullptr ? net->FindNearestNode(position) : -1;
    if (nearest >= 0) {
        closestNode = &net->nodes[static_cast<std::size_t>(nearest)];
        nearNodes.push_back(closestNode);
    }
}

void kxCheckpoint::VisTest(kxVisTest& test) {
    // Cleared first, so a checkpoint without a shape or a test without a camera reports invisible.
    test.visible = 0;
    if (!HasShape() || test.camera == nullptr) {
        return;
    }
    // The box is moved from model space to the world with the unspun placement; the marker's
    // turning is not part of the test.
    const Box box = TransformBox(Box{model->centre, model->halfExtents}, Placement());
    test.visible = test.camera->BoxVisible(box) ? 1 : 0;
}

void kxCheckpoint::Render(RenderPassContext& context) {
    if (watchList.empty() || model == nullptr) {
        return;
    }
    // Unless AlwaysRender is set, the marker shows only while the local player's entity is still
    // on the list, so it vanishes for that player at the crossing even if others have yet to pass.
    if (AlwaysRender == 0) {
        const std::uint32_t local = LocalEntity();
        if (local == 0 || std::find(watchList.begin(), watchList.end(), local) == watchList.end()) {
            return;
        }
    }
    if ((model->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
        return;
    }
    Matrix44 world = Placement();
    // The turn is applied ahead of the placement, so the marker spins about its own up axis where
    // it stands. The accumulated time serves directly as the angle.
    Matrix::PreRotateAxis(world, VEC3_UP, spinTime);
    model->Draw(world, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}

void kxCheckpoint::RenderEditor(kxTriggerRender& render) {
    GameMLP* game = Game();
    ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr;
    // The editor may draw before PreCache has run, so the model is made on demand. This must
    // precede GetRadius below, which may measure the model.
    if (model == nullptr) {
        model = new Model(modelName);
        if (variables != nullptr) {
            model->SetParent(variables);
        }
    }
    const Matrix44 placement = Placement();
    model->Draw(placement, render.passIndex, 0);
    if (Model* sphere = UnitSphereModel) {
        if (variables != nullptr) {
            // The unit sphere is shared, so its parent variables are set again before each draw
            // here.
            sphere->SetParent(variables);
        }
        const float r = GetRadius();
        Matrix44 scaled = MATRIX44_IDENTITY;
        Matrix44Scale(scaled, Vec3{r, r, r});
        // The scale goes first, so the sphere grows about its own centre and its position is left
        // unscaled. It shows the radius the gate really uses, automatic or not.
        sphere->Draw(Matrix44Multiply(scaled, placement), render.passIndex, 0);
    }
}

// Field order is the file format and must match Load step by step. The newest layout is written,
// radius and visual texture included, and the base trigger's data comes last.
void kxCheckpoint::Save(SerialWriter& writer) {
    writer.WriteVec3(position);
    writer.PutSwappedFloat(rotation.x);
    writer.PutSwappedFloat(rotation.y);
    writer.PutSwappedFloat(rotation.z);
    writer.PutSwappedFloat(rotation.w);
    writer.PutSwappedFloat(radius);
    writer.WriteString(modelName);
    writer.WriteString(soundName);
    writer.WriteString(hudTextureName);
    writer.WriteString(visualTextureName);
    WriteByte(writer, AlwaysRender);
    writer.PutSwapped(static_cast<std::uint32_t>(alternateTargets.size()));
    for (std::uint32_t link : alternateTargets) {
        writer.WriteObject(link);
    }
    kxTrigger::Save(writer);
}

void kxCheckpoint::Load(SerialReader& reader) {
    const std::uint32_t revision = reader.dataRevision;
    reader.ReadVec3(position);
    rotation.x = reader.ReadF32();
    rotation.y = reader.ReadF32();
    rotation.z = reader.ReadF32();
    rotation.w = reader.ReadF32();
    // Data from before this revision carries no radius, so the field keeps the value it had.
    if (revision >= RADIUS_REVISION) {
        radius = reader.ReadF32();
    }
    reader.ReadString(modelName);
    reader.ReadString(soundName);
    reader.ReadString(hudTextureName);
    if (revision >= VISUAL_REVISION) {
        reader.ReadString(visualTextureName);
    }
    AlwaysRender = ReadByte(reader);
    if (revision < RADIUS_REVISION) {
        // The older layout's two bytes and a word.
        ReadByte(reader);
        ReadByte(reader);
        reader.ReadU32();
    }
    // The list gets its full size before the loop, so the references passed to ReadObject are not
    // moved by growth.
    alternateTargets.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& link : alternateTargets) {
        reader.ReadObject(link);
    }
    kxTrigger::Load(reader);
}
