#pragma once
// kxAnimatedDriver: the skinned figure that rides a vehicle and steers it. Each frame it takes the car's
// seat and holds its steering poses, chosen by the car's steering angle and throttle and by whether the
// car is in the air. Thrown off (the car clears riderOnBoard), it falls as a ragdoll, the game camera
// follows it, and once it has lain still for 3 seconds it is put back and the car reset onto the track.
// Camera and damage messages go on to its car. It keeps its car's scene id and releases itself once the
// car has left the scene; it owns the definition it was built from. Thread of its game.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/Skeleton.h"

#include <cstdint>
#include <memory>
#include <vector>

class Animation;
class BoxGeom;
class GameMLP;
class ModelInstance;
class PhysicsBody;
class PhysicsJoint;
class kxCar;
struct CharacterDefinition;
struct RenderPassContext;
struct kxCamOrientation;
struct kxContact;
struct kxVisTest;

extern const RegistryName kxAnimatedDriverName;

// One bone's body of the figure, depth first from the root.
struct DriverPart {
    Bone* bone = nullptr;
    std::unique_ptr<BoxGeom> geom; // null for a bone without a box
    std::unique_ptr<PhysicsBody> body;
    std::unique_ptr<PhysicsJoint> joint; // to the parent's body; null for the root part
    std::vector<std::int32_t> children;
    // The body's pose followed smoothly while fallen.
    Vec3 smoothPosition;
    Quat smoothRotation{0.0f, 0.0f, 0.0f, 1.0f};
};

class kxAnimatedDriver : public EngineObject<kxAnimatedDriver, MessageHandler, kxAnimatedDriverName> {
public:
    static constexpr float REST_TIME = 3.0f;
    static constexpr float REST_SPEED = 70.0f;
    static constexpr float SEAT_HOLD = 1.0f;
    static constexpr std::uint32_t PART_CATEGORY = 0x400;
    static constexpr std::uint32_t CAR_BODY_CATEGORY = 0x200;

    // The game must have a physics space; the figure takes the definition.
    kxAnimatedDriver(GameMLP* gameModule, std::unique_ptr<CharacterDefinition> characterDefinition,
                     kxCar& car);
    ~kxAnimatedDriver() override;
    kxAnimatedDriver(const kxAnimatedDriver&) = delete;
    kxAnimatedDriver& operator=(const kxAnimatedDriver&) = delete;

    // The pose time of an animation of that length for the steering value s (-1 to 1).
    static float SteerPoseTime(float length, float s);
    // The sine ease of a blend value: (sin(pi x + 1.5 pi) + 1) / 2, x clamped to 0..1.
    static float EaseWeight(float x);

    // The car while it is in the scene; null once it has left.
    kxCar* Car() const;

    virtual void OnSceneAdd();
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);
    virtual void OnContact(kxContact& contact);
    virtual void OnCamOrientation(kxCamOrientation& orientation);
    // Back on the vehicle, which is reset onto the track.
    virtual void Respawn();

    float steerBlend = 0.0f;
    float airBlend = 0.0f;
    std::vector<WString> fallSounds;
    float restTimer = 0.0f;
    GameMLP* game = nullptr;
    float seatTimer = 0.0f;
    std::unique_ptr<CharacterDefinition> definition;
    std::unique_ptr<ModelInstance> body;
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<Animation> slowSteer;
    std::unique_ptr<Animation> steer;
    std::unique_ptr<Animation> jumpSteer;
    std::uint32_t carId = 0;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 viewPosition;
    Quat viewRotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<DriverPart> parts;
    bool fallen = false;
    // This frame's steering tracks, as started.
    std::vector<AnimationTrack> frameList;

    // The part of the bone named "HEAD"; the part count when there is none.
    std::size_t HeadPart() const { return headIndex < parts.size() ? headIndex : parts.size(); }

private:
    std::int32_t BuildPart(Bone& bone);
    void JoinParts();
    // The seat from the car's drawn matrix pre-translated by the driver position divided by `scale`.
    void TakeSeat(kxCar& car, float scale);
    void ExchangePose(float dt);
    // The car's player drives this car now (true without a player when `noPlayer`).
    bool PlayerDrives(const kxCar& car, bool noPlayer) const;
    void PassToCar(NameId messageId, void* payload, std::uint32_t size);

    DynArray<AnimationTrack> playing;
    std::uint32_t headIndex = 0xFFFFFFFFu;
};

// The driver-figure hook of the car spawn: the character "Characters\<name>.KXC" loaded for the car, the
// figure added to the car's scene; its id, 0 without a game with physics or a scene.
std::uint32_t CreateDriverFigure(const WString& driverName, kxCar& car);
