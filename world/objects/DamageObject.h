#pragma once
// Destructible world objects. kxDamageObjectBase adds hit points, damage, destruction, the collision
// answers for the object's own triangles of the world mesh and for its debris, the queries and the
// death listeners. Destruction hands the debris to a companion entity, kxDamageObjectVis, which keeps
// it simulated and drawn until it has settled out of view. kxDamageObject falls as one rigid body.
// Debris pieces own a box geometry and a body in the game's physics space, throw sparks from fast
// scrapes and stop being simulated after their lifetime. Main thread.

#include "core/EngineString.h"
#include "world/objects/WorldObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoxGeom;
class OffsetBody;
class PhysicsGeom;
class VarTree;
class VisNode;
class Scene;

// Tells each listener that the scene still holds that `killed` died by `killer` (kxEntityKilled).
void TellKilled(Scene* scene, const std::vector<std::uint32_t>& listeners, std::uint32_t killed,
                std::uint32_t killer);
class WorldGame;
struct ModelNode;
struct RenderPassContext;
struct kxContact;
struct kxTriangleContact;
struct kxOrientation;
struct kxTargetMessage;
struct kxDamageMessage;
struct kxGetGeometry;
struct kxAddEntityListener;
struct kxDelEntityListener;

extern const RegistryName kxDamageObjectBaseName;
extern const RegistryName kxDamageObjectVisName;
extern const RegistryName kxDamageObjectName;

class kxDamageObject;
class kxDamageObjectBase;
class kxDamageObjectVis;

// One physical piece of a destroyed object.
class DebrisPiece {
public:
    static constexpr std::uint32_t CATEGORY = 4;
    static constexpr std::uint32_t COLLIDES = 1;
    static constexpr std::uint32_t SPARK_COUNT = 32;
    static constexpr float LIFETIME = 10.0f;

    struct IgnoreEntry {
        std::uint32_t entity = 0;
        std::uint32_t time = 0;
    };

    DebrisPiece(WorldGame& game, kxDamageObjectBase& owner);
    virtual ~DebrisPiece();
    DebrisPiece(const DebrisPiece&) = delete;
    DebrisPiece& operator=(const DebrisPiece&) = delete;

    // The spark burst of the contacts recorded since the last one.
    virtual void Update(float dt);

    // Records one contact point (world space) for the next burst.
    void RecordSpark(const Vec3& position, const Vec3& normal);
    void ResetSparks();
    // Body and geometry gone: the piece lies where it is.
    void Freeze();
    // The linear velocity pulled toward 0 by t = factor × dt clamped to [0, 1].
    void DampLinear(float factor, float dt);

    kxDamageObjectBase& owner;
    Box box;
    std::unique_ptr<BoxGeom> geom;
    std::unique_ptr<OffsetBody> body;
    float lifetime = 0.0f;
    std::vector<IgnoreEntry> ignoreList;
    Vec3 sparkMin;
    Vec3 sparkMax;
    Vec3 sparkNormalSum;
    std::uint32_t sparkContacts = 0;
};

// Carries a whole world object.
class ObjectDebris : public DebrisPiece {
public:
    // The mass is the object's "Mass" property.
    ObjectDebris(WorldGame& game, kxDamageObject& object);
    void Update(float dt) override;

    kxDamageObject& object;
};

// Carries one node of a ruin model.
class PartDebris : public DebrisPiece {
public:
    PartDebris(WorldGame& game, kxDamageObjectBase& owner, ModelNode& part, bool withCollision);
    void Update(float dt) override;

    ModelNode& part;
};

class kxDamageObjectBase : public EngineObject<kxDamageObjectBase, kxWorldObject, kxDamageObjectBaseName> {
public:
    static constexpr std::uint32_t CAR_CATEGORY = 512;
    static constexpr std::uint32_t TARGET_TYPE = 6;
    static constexpr float SETTLE_TIME = 10.0f;

    kxDamageObjectBase();
    // Frees the debris; a companion still alive forgets its owner.
    ~kxDamageObjectBase() override;

    void OnGameReset() override;
    virtual void LoadProperties(const VarTree& properties);
    // Returns the explosive flag.
    virtual bool Destroy(std::uint32_t killer);
    virtual void DebrisVisTest(kxVisTest& test) = 0;
    virtual void OnSceneAdd() {}
    virtual void OnSceneDel() {}
    virtual void Update(float dt);
    virtual void OnTriangleContact(kxTriangleContact& contact);
    virtual void OnContact(kxContact& contact);
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnExtDamage(kxDamageMessage& damage);
    virtual void OnDamage(kxDamageMessage& damage);
    virtual void OnAddEntityListener(const kxAddEntityListener& add);
    virtual void OnDelEntityListener(const kxDelEntityListener& del);

    // The debris piece whose geometry this is, or null.
    DebrisPiece* FindDebris(const PhysicsGeom* geometry) const;
    // The game context's text is set.
    bool ContextTextSet() const;
    Scene* OwnScene() const;

    WorldGame* game = nullptr;
    std::vector<std::unique_ptr<DebrisPiece>> debris;
    std::vector<std::uint32_t> listeners;
    VisNode* visNode = nullptr;
    std::uint8_t hasDebris = 0;
    std::uint8_t seen = 0;
    float hitPoints = -1.0f;
    float maxHitPoints = -1.0f;
    float protection = 0.0f;
    float settleTime = SETTLE_TIME;
    float minDamage = 0.0f;
    float maxDamage = 1e15f;
    std::uint8_t keep = 1;
    std::vector<WString> sounds;
    std::int32_t type = -1;
    std::uint8_t explosive = 0;
    std::uint8_t oneSidedCarContacts = 0;
    float contactCfm = 0.0f;
    float contactErp = 0.0f;
    float friction = 10.0f;
    float linearDamping = 0.1f;
    float angularDamping = 1.0f;
    float sparkSpeedLimit = 100.0f; // squared
    // The companion that holds the debris, while it lives.
    kxDamageObjectVis* companion = nullptr;
};

// Keeps a destroyed object's debris updated and drawn; leaves at a reset or once the owner's keep
// flag falls.
class kxDamageObjectVis : public EngineObject<kxDamageObjectVis, MessageHandler, kxDamageObjectVisName> {
public:
    explicit kxDamageObjectVis(kxDamageObjectBase& owner);
    ~kxDamageObjectVis() override;

    virtual void OnGameReset();
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);

    kxDamageObjectBase* owner;
};

class kxDamageObject : public EngineObject<kxDamageObject, kxDamageObjectBase, kxDamageObjectName> {
public:
    static constexpr float NEAR_NODE_RANGE_SQUARED = 10000.0f;

    kxDamageObject();
    // Every file the pattern matches becomes a destruction sound.
    kxDamageObject(WorldGame& game, const WString& soundPattern);

    void OnVisTest(kxVisTest& test) override;
    void OnGameReset() override;
    bool Destroy(std::uint32_t killer) override;
    void DebrisVisTest(kxVisTest& test) override;
    // Debug mode only: lines from the origin and the debris boxes.
    virtual void OnRender(RenderPassContext& context);
    void LoadProperties(const VarTree& table) override;

    Vec3 savedPosition;
    Quat savedRotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<VarTree> properties;

private:
    void FillHandlers();
};

// The world matrix of a pose: the transpose of rotation rows plus the position row.
Matrix44 PoseMatrix(const Vec3& position, const Quat& rotation);
// A "Mass" value the physics accepts: positive and finite, else 100.
float UsableMass(float mass);
