#pragma once
// kxCheckpoint: a gate of a race course. Told which entities to watch (kxTriggerMessage), it tests each
// of them every frame and, when one passes behind the gate inside its sphere, takes it off the list,
// tells it, logs the crossing and fires its alternate links and then its targets with the entity's id.
// Only the host detects crossings; it forwards each add and removal to the clients. The checkpoint also
// collects the race-net nodes behind the gate for the standings and the race drivers, and draws a
// spinning marker while it waits. Owns its model and textures. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <vector>

class GameMLP;
class Model;
class VideoResource;
struct RenderPassContext;
struct kxTriggerRender;
struct kxVisTest;

extern const RegistryName kxCheckpointName;

// The gate's geometry: a sphere and the plane through its centre. A point is behind the gate when
// normal . (point - centre) > 0 (strictly), and inside when its squared distance to the centre is not
// above the squared radius.
struct CheckpointGate {
    Vec3 centre;
    float radius = 0.0f;
    // The negated third row of the rotation's matrix.
    Vec3 normal;

    bool Behind(const Vec3& point) const;
    bool Inside(const Vec3& point) const;
    bool Crossed(const Vec3& point) const { return Inside(point) && Behind(point); }
};

class kxCheckpoint : public EngineObject<kxCheckpoint, kxTrigger, kxCheckpointName> {
public:
    static constexpr float AUTO_RADIUS = -1.0f;
    static constexpr float DEFAULT_RADIUS = 100.0f;
    // The language text of the HUD message shown when the local player passes.
    static constexpr std::uint32_t CHECKPOINT_TEXT = 60050;
    // The first revision whose record holds the radius, and the visual texture name.
    static constexpr std::uint32_t RADIUS_REVISION = 42;
    static constexpr std::uint32_t VISUAL_REVISION = 46;

    kxCheckpoint();
    // Releases the model and both textures; a finish showing the icon forgets it.
    ~kxCheckpoint() override;
    // The saved fields; no model, no textures, nothing watched and no race-net nodes.
    kxCheckpoint(const kxCheckpoint& other);
    kxCheckpoint& operator=(const kxCheckpoint&) = delete;

    // The radius field unless it is -1; else 3 x the model's horizontal half-diagonal; else 100. A model
    // without nodes (its file was missing) counts as none, here and in the visibility test.
    float GetRadius() const;
    CheckpointGate Gate() const;

    // Appends the id to the watch list and tells the entity (kxAddCheckpoint) when it is in the scene.
    virtual void AddEntity(std::uint32_t entityId);
    // Removes the first occurrence, tells the entity (kxDelCheckpoint) and, for the local player's
    // entity, shows the crossing message in every finish and plays "Checkpoint.WAV".
    virtual void RemoveEntity(std::uint32_t entityId);
    // kxTriggerMessage: the sender, or each entity a sending trigger stands for, is watched (forwarded
    // to the clients). Nothing while disabled.
    virtual void Activate(std::uint32_t value);
    // kxTriggerAlternateMessage: the entities the sending trigger stands for are no longer watched.
    // Nothing while disabled.
    virtual void Deactivate(std::uint32_t value);
    // kxUpdate: the crossing test of every watched entity (on the host), then the marker's spin.
    virtual void OnCross(float dt);
    // kxTriggerPreCache: the model and textures with a video device; the race-net nodes behind the gate
    // with a video device or TESTBUILD.
    virtual void PreCache();
    virtual void VisTest(kxVisTest& test);
    // kxRender: the spinning marker while entities (or, unless AlwaysRender, the local player's) are
    // watched.
    virtual void Render(RenderPassContext& context);
    // kxTriggerRender: the marker at the placement and the unit sphere scaled to the gate.
    virtual void RenderEditor(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Owned; made by pre-cache or the first editor draw.
    Model* model = nullptr;
    // "Checkpoint.KXT", held until destruction; not drawn by the checkpoint.
    VideoResource* markerTexture = nullptr;
    // From the visual texture name; the finishes show it with the crossing message.
    VideoResource* iconTexture = nullptr;
    // The entities waited for, in activation order; an id may appear more than once.
    std::vector<std::uint32_t> watchList;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float radius = AUTO_RADIUS;
    WString modelName = u"Checkpoint.KXM";
    // Saved and edited; the sound played and the texture loaded are always the default names.
    WString soundName = u"Checkpoint.WAV";
    WString hudTextureName = u"Checkpoint.KXT";
    WString visualTextureName;
    // Fired with kxTriggerAlternateMessage on every crossing.
    std::vector<std::uint32_t> alternateTargets;
    std::uint8_t AlwaysRender = 0;
    // Seconds of update while entities are watched; the marker's angle in radians.
    float spinTime = 0.0f;
    // The race-net nodes within the radius behind the gate, and the nearest of them; never saved.
    std::vector<kxCarNet::Node*> nearNodes;
    kxCarNet::Node* closestNode = nullptr;

private:
    GameMLP* Game() const;
    // The scene id of the entity the local player drives; 0 without one.
    std::uint32_t LocalEntity() const;
    // Sends kxTriggerAddCheckpoint for the entity to itself, and to the clients' copies on a host.
    void Watch(std::uint32_t entityId);
    void ShowCrossing();
    // Deletes the icon; a finish showing it forgets it first.
    void ReleaseIcon();
    void CollectNodes();
    Matrix44 Placement() const;
    bool HasShape() const;
};

// The checkpoint for a scene id, or null when the object is missing or no checkpoint.
kxCheckpoint* FindCheckpoint(Scene* scene, std::uint32_t sceneId);
