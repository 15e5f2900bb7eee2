#pragma once
// kxCar: the one car class of the game, whoever drives it. It owns its body and collision geometry,
// its four wheels, its models, sounds, plate and lights, its turrets and its handler table; drivers
// talk to it by messages and the few queries below. Built off-stage, entered by SpawnAt, destroyed by
// its scene. Main thread.

#include "cars/CarData.h"
#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/GameCar.h"
#include "render/ShaderVarSet.h"
#include "world/WorldCar.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoostEffect;
class BoxGeom;
class GameMLP;
class Model;
class ModelInstance;
class ParticleSet;
class PhysicsBody;
class PhysicsGeom;
class ShaderInstance;
class SoundChannel;
class SphereGeom;
class VideoDevice;
class VideoResource;
class VisNode;
class kxCarSpecial;
class kxFastLight;
class kxSkidMarks;
class kxReplayRecorder;
class kxSpeedTrail;
struct CarDefinition;
struct FastParticle;
struct RenderPassContext;
struct kxCamMode;
struct kxCamModeOverride;
struct kxCamOrientation;
struct kxCollisionCull;
struct kxCarInput;
struct kxComputeShadow;
struct kxContact;
struct kxDamageMessage;
struct kxExtDamageMessage;
struct kxGetGeometry;
struct kxHumanInput;
struct kxOrientation;
struct kxPhysicsForce;
struct kxRespawnMessage;
struct kxTargetMessage;
struct kxTurretFire;
struct kxTurretTarget;
struct kxVisTest;

extern const RegistryName kxCarName;
extern const RegistryName kxCarDamageObjectName;
extern const RegistryName kxCarInitName;
extern const RegistryName kxServerCarInputName;
extern const RegistryName kxCarDataName;

// Values of one update that its sound and effect steps read.
struct CarFrameState {
    float dt = 0.0f;
    bool active = false;   // the body was enabled this frame
    bool onGround = false; // HasGroundContact at the start of the frame
    Vec3 position;         // the body position after the pose step, or at the frame's start when asleep
    Vec3 localVelocity;    // in the driving frame, after the surface damping
    Vec3 localAcceleration;
    float targetWheelAngle = 0.0f; // SteeringAngle x the effective steer
};

// Deletes a car's boost effect (null: nothing).
void DeleteBoostEffect(BoostEffect* effect);

class kxCar : public EngineObject<kxCar, MessageHandler, kxCarName>, public GameCar, public WorldCar {
public:
    static constexpr int WHEELS = 4;
    static constexpr std::uint32_t PLATE_WIDTH = 256;
    static constexpr std::uint32_t PLATE_HEIGHT = 64;
    // Light i of the car enters the scene under the car's id + LIGHT_ID_STEP x (i + 1).
    static constexpr std::uint32_t LIGHT_ID_STEP = 128000;
    static constexpr std::uint32_t BODY_CATEGORY = 0x204;
    static constexpr std::uint32_t BODY_COLLIDES = 7;
    static constexpr std::uint32_t CAR_BODY_BIT = 0x200;
    static constexpr std::uint32_t WHEEL_GEOM_FLAG = 0x20;

    struct Wheel {
        std::unique_ptr<SphereGeom> sphere; // not attached to the body
        Vec3 position;
        float groundHeight = -1.75f;
        float heightOffset = 0.0f;
        float compressionLimit = 0.25f;
        float spinAngle = 0.0f;
        Vec3 lastPosition;
        float spinRate = 0.0f;
        float airTime = 0.0f;             // since the wheel last touched the ground
        kxSkidMarks* skidStrip = nullptr; // the marks the wheel lays while it skids; pooled, not owned
        float skidTimer = 0.0f;
        Vec3 lastSkidPosition;
    };

    struct LightHalo {
        std::uint32_t index = 0;
        ParticleSet* set = nullptr; // from the game world's halo group while in the scene
    };

    // One lamp: its light entity and its placement in the car's frame.
    struct CarLight {
        WString name;
        kxFastLight* light = nullptr; // owned; a scene entity of its own while the car is in a scene
        Vec3 position;
        Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    };

    // A hinged damage part (door, bonnet, boot) of the drawn model; its table answers kxContact only.
    // Owned by the car; a door owns its box in the game's physics space.
    class DamageObject : public EngineObject<DamageObject, MessageHandler, kxCarDamageObjectName> {
    public:
        explicit DamageObject(kxCar* car = nullptr);
        ~DamageObject() override;
        DamageObject(const DamageObject&) = delete;
        DamageObject& operator=(const DamageObject&) = delete;
        // A hit swings the part away from the side it came from.
        virtual void OnContact(kxContact& contact);

        kxCar* car = nullptr;
        std::uint32_t partIndex = 0; // the model node the part moves
        Vec3 worldPosition;
        Quat worldRotation{0.0f, 0.0f, 0.0f, 1.0f};
        Vec3 velocity;
        Matrix34 baseRotation = MATRIX34_IDENTITY; // the node's rotation in the model
        Vec3 hingeAxis;
        float hingeAngle = 0.0f;
        float hingeSpeed = 0.0f;
        float hingeMin = 0.0f;
        float hingeMax = 0.0f;
        float restAngle = 0.0f;
        std::uint8_t isDoor = 0;
        float partHitpoints = 0.0f;    // loose at 0 or below
        std::unique_ptr<BoxGeom> geom; // doors only
    };

    // `controls` supplies the skin (word 0), the part choices and the plate text; copied, not kept.
    kxCar(GameMLP* game, CarDefinition* definition, const ControlBlock* controls);
    ~kxCar() override;
    kxCar(const kxCar&) = delete;
    kxCar& operator=(const kxCar&) = delete;

    // Hands the car to a driver entity (null: none); the driver is only stored.
    virtual void SetDriver(MessageHandler* newDriver);

    // Handlers, in table slot order.
    virtual void OnHumanInput(kxHumanInput& input);
    virtual void OnHumanRender();
    virtual void OnGameReset();
    virtual void OnSceneAdd();
    virtual void OnSceneDel();
    virtual void OnCamOrientation(kxCamOrientation& orientation);
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnTurretTarget(kxTurretTarget& target);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnRespawn(kxRespawnMessage& respawn);
    virtual void OnTurretFire(kxTurretFire& fire);
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);
    virtual void OnCamModeOverride(kxCamModeOverride& mode);
    virtual void OnCamMode(kxCamMode& mode);
    virtual void OnCamEdit(void* payload, std::uint32_t size); // a kxCamEdit
    virtual void OnCamSave();
    virtual void OnExtDamageMessage(kxExtDamageMessage& damage);
    virtual void OnDamageMessage(kxDamageMessage& damage);
    virtual void OnCollisionCull(kxCollisionCull& cull);
    virtual void OnContact(kxContact& contact);
    virtual void OnPhysicsForce(kxPhysicsForce& force);
    virtual void OnBodyStep();
    virtual void OnAddEntityListener(std::uint32_t listener);
    virtual void OnDelEntityListener(std::uint32_t listener);
    virtual void OnGetCheckpoint(std::int32_t& passed);
    virtual void OnDelCheckpoint(std::uint32_t checkpoint);
    virtual void OnAddCheckpoint(std::uint32_t checkpoint);
    virtual void OnCarInit(std::uint32_t sceneId);
    virtual void OnServerCarInput(void* payload, std::uint32_t size);
    virtual void OnCarInput(const std::uint8_t* input, std::uint32_t size, std::uint32_t flags);
    // Engages a gear, with the gear sound.
    void EngageGear(std::int32_t gear);
    virtual void OnCarData(kxCarData& data);
    virtual void OnComputeShadow(kxComputeShadow& shadow);

    // Lights from a model's light nodes, one record each.
    void AddLights(Model& lightModel);

    // Scene entry: into the game's scene under `sceneId` (0: a new id), then placed by kxRespawnMessage
    // with the velocity in the car's own frame.
    void SpawnAt(const Vec3& position, const Quat& rotation, const Vec3& velocity, std::uint32_t sceneId);
    // Out of the game's scene (kxSceneDel follows).
    void RemoveFromScene();

    float EngineTorque(float rpm);
    float WheelDrivenRpm(std::int32_t forGear);

    // Puts the car back on its wheels where it is (0) or back onto the track (1).
    void ResetToTrack(std::uint8_t mode);
    // kxCarData to every player but the car's own (0), else to the car's own player only.
    void SendCarState(std::uint32_t mode);
    // The update's stuck timer and reset countdown.
    void UpdateRecovery(float dt);
    // The update's game hooks, network state, turret aim and visibility node; `active`: the body moved
    // this frame.
    void UpdateFrameHooks(float dt, bool active);

    // The matrix the body is drawn with; `align` and `tilt` add the drawing offsets and the tilts.
    void GetRenderMatrix(Matrix44& out, bool align, bool tilt);
    // One wheel's matrix (0 and 1 the front wheels), under `parent` (null: the body) or `local` to the car.
    void GetWheelMatrix(Matrix44& out, const Matrix44* parent, int wheel, bool local);
    // The hinged damage parts of `drawn`, the model about to be drawn.
    void RebuildDamageObjects(Model* drawn);
    // The kinds the drawing gives a chassis model's nodes, once per model instance: wheels 1 to 4 (names
    // starting "WHEEL_1" to "WHEEL_4", the last match winning), doors ("DAMAGE_DOOR") and the other
    // hinged parts ("DAMAGE_"); a damage kind wins over a wheel kind; 0 for every other node.
    static constexpr std::uint32_t NODE_WHEEL_1 = 1;
    static constexpr std::uint32_t NODE_WHEEL_4 = 4;
    static constexpr std::uint32_t NODE_DOOR = 5;
    static constexpr std::uint32_t NODE_DAMAGE_PART = 6;
    // Sets them when the instance has none yet.
    static void SetNodeKinds(ModelInstance& chassis);
    // The decals of the definition projected onto `chosen` in the game's decal pass.
    void DrawDecals(Model& chosen, RenderPassContext& context);

    // Appends the record to the replay as this car's kxCarInput at the recorder's time.
    void RecordInput(kxReplayRecorder& recorder, const kxCarInput& record);

    // The update's sound and effect steps, in frame order: hinges, speed trails and skid smoke on
    // active frames; lamp fades, sounds, parts and lights placed and scrape sparks on every frame.
    void UpdateDamageHinges(const CarFrameState& frame);
    void UpdateSpeedTrails(const CarFrameState& frame);
    void UpdateSkidSmoke(const CarFrameState& frame);
    void UpdateLightFades(const CarFrameState& frame);
    void UpdateEngineSounds(const CarFrameState& frame);
    void PlaceDamagePartsAndLights(const CarFrameState& frame);
    void UpdateScrapeSparks(const CarFrameState& frame);
    // Drops the speed-trail states (kxGameReset pools the trails).
    void ForgetSpeedTrails();

    bool IsGhost() const { return recording != nullptr; }

    // GameCar
    Vec3 GetPosition() const override;
    Quat GetRotation() const override;
    Vec3 GetLinearVelocity() const override;
    bool HasGroundContact() const override;
    float SteerTowards(const Vec3& direction) override;
    float SteerAngleTo(const Vec3& direction) override;
    std::int32_t GetOptimalGear(float bias) override;
    void ResetControls() override;
    void SetTransform(const Vec3& position, const Quat& rotation) override;
    Matrix44 GetBodyTransform() const override;
    bool IsTraffic() const override { return traffic != 0; }
    float HalfWidth() const override;
    float MaxSteerAngle() const override;
    float GetBoostLevel() const override;
    // The race driver's catch-up.
    void SetBodyRotation(const Quat& rotation) override;
    void SetLinearVelocity(const Vec3& velocity) override;

    // WorldCar
    void RequestReset() override;
    MessageHandler* GetOwner() override;
    void SetBoostSound(bool on) override;
    void SwitchSpecial(std::uint8_t on, std::uint8_t apply) override;
    void RemoveSpecial() override;
    void SetBoostLevel(float level) override;
    Vec3 CarPosition() const override;
    MessageHandler* OwningPlayer() const override;
    void SetOwningPlayer(MessageHandler* player) override;
    float CarPriority() const override { return priority; }
    void SetCarPriority(float value) override { priority = value; }
    std::uint8_t LightsSwitch() const override { return lightsOn; }
    void SetLightsSwitch(std::uint8_t on) override { lightsOn = on; }
    WString PlayerName() const override { return playerName; }
    void SetPlayerName(const WString& name) override { playerName = name; }
    float HitPoints() const override { return hitpoints; }
    void SetHitPoints(float value) override { hitpoints = value; }
    float MaxHitPoints() const override { return maxHitpoints; }
    void SetMaxHitPoints(float value) override { maxHitpoints = value; }
    Model* DriverModel() const override { return driverModel; }
    void SetDriverModel(std::unique_ptr<Model> model) override;
    void SendSpecial(std::uint8_t on) override;
    Vec3 CarVelocity() const override { return GetLinearVelocity(); }
    float DestroyedTime() const override { return destroyedTime; }
    void SetDestroyedTime(float seconds) override { destroyedTime = seconds; }

    // Fields in the car's order. Those the game flow and the world read live in GameCar and WorldCar:
    // the player is `owningPlayer`; throttle, brake, steer, handbrake and gear are `controls`; the
    // control block is `control`; the ghost flag is `recording` (set: a ghost); hitpoints and
    // maxHitpoints, computerDriven, aiSkill, inputEnabled, inputReceived, lastInput, priority,
    // checkpointsPassed, pendingCheckpoints, routeNodes, driveForceScale, contactThreshold are GameCar's;
    // the driver's name is `playerName` (and `displayName`); the traffic flag is WorldCar's `traffic`.
    ShaderVarSet shaderVars;
    // The plate's picture, owned by shaderVars' "LicensePlateTex"; null without a video device.
    VideoResource* plateTexture = nullptr;
    std::uint32_t lastShadowFrame = 0;
    GameMLP* game = nullptr;
    CarDefinition* definition = nullptr; // not owned
    Model* driverModel = nullptr;        // owned; set by the spawn command, not used by the car
    std::unique_ptr<VideoResource> mapTexture;
    std::unique_ptr<VideoResource> mapMaskTexture;
    std::unique_ptr<VideoResource> mapBorderTexture;
    std::unique_ptr<ShaderInstance> mapSprite;
    std::unique_ptr<ShaderInstance> mapMaskSprite;
    std::vector<std::unique_ptr<Model>> chassisModels;
    Model* model = nullptr; // the chassis model in use; null without chassis models
    std::vector<std::unique_ptr<Model>> damageModels;
    std::unique_ptr<ShaderInstance> shadowShader;
    std::unique_ptr<VideoResource> shadowTexture;
    Vec4 shadowColour;
    std::uint32_t decalTextureVar = 0;
    std::uint32_t decalMatrixVar = 0;
    std::uint32_t decalDirVar = 0;
    std::uint8_t analogInput = 1;
    std::uint8_t lightsOn = 1;
    // A gear a record asked for while the owner was held at the start: engaged once the owner is
    // enabled. A peer sends its record only when it changes, so the request would be lost otherwise.
    std::uint8_t gearHeld = 0;
    std::int32_t heldGear = 0;
    float lampLevel = 0.0f;
    float engineRpm = 0.0f;
    float wheelRpm = 0.0f;
    float pedal = 0.0f;
    float steerAngle = 0.0f;
    float visualSteerAngle = 0.0f;
    float driftAngle = 0.0f;
    float steerFactor = 0.0f;
    float handbrakeLevel = 0.0f;
    float driftAmount = 0.0f;
    Vec3 lastLocalVelocity;
    float pitchTilt = 0.0f;
    float rollTilt = 0.0f;
    std::unique_ptr<BoxGeom> chassisGeom;
    std::unique_ptr<SphereGeom> probeGeoms[2];
    Wheel wheels[WHEELS];
    float chassisAirTime = 0.0f;
    std::unique_ptr<PhysicsBody> body;
    DynArray<LightHalo> headLightHalos;
    DynArray<LightHalo> brakeLightHalos;
    DynArray<LightHalo> rearLightHalos;
    DynArray<LightHalo> thirdBrakeLightHalos;
    std::vector<CarLight> lights;
    float brakeLampLevel = 0.0f;
    Vec3 laggedVelocity;
    std::uint8_t inWater = 0;
    Vec3 externalForce;
    float damageShake = 0.0f;
    float smokeTime = 0.0f;
    std::uint8_t visibleInMainView = 0;
    float topSpeed = 0.0f;
    std::vector<std::uint32_t> entityListeners;
    kxCarSpecial* special = nullptr; // made on scene entry
    MessageHandler* driver = nullptr;
    BoostEffect* boostEffect = nullptr;     // owned; made on scene entry
    std::vector<kxSpeedTrail*> trailStates; // null while a point draws no trail
    std::vector<std::unique_ptr<DamageObject>> damageObjects;
    std::vector<MessageHandler*> turrets;
    std::uint32_t turretGroupMask = 0;
    Quat turretAim{0.0f, 0.0f, 0.0f, 1.0f};
    SoundChannel* engineSound1 = nullptr;
    SoundChannel* engineSound2 = nullptr;
    SoundChannel* burnoutSound = nullptr;
    SoundChannel* skidSound = nullptr;
    SoundChannel* gearSound = nullptr;
    std::vector<std::vector<SoundChannel*>> crashSounds; // six groups
    std::vector<SoundChannel*> engineLayerSounds;
    float stuckTimer = 0.0f;
    float resetCountdown = 0.0f;
    std::uint32_t ownerNetId = 0;
    float netSendTimer = 0.0f;
    float ownerSendTimer = 0.0f;
    float netStateAge = 0.0f;
    Vec3 netPositionError;
    Quat netRotationError{0.0f, 0.0f, 0.0f, 1.0f};
    VisNode* visNode = nullptr; // nearest to the car
    Vec3 lastGroundPosition;
    Quat lastGroundRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float impactBlur = 0.0f;
    // Set once a hit has reported the car killed at its damage floor; cleared while it is above it.
    std::uint8_t floorReported = 0;
    float wrongWayTime = 0.0f;
    float wrongWayLevel = 0.0f;
    std::uint8_t wheelZoneFlags[WHEELS] = {};
    float zoneDamping = 0.0f;
    float zoneYawResponse = 100000.0f;
    float zoneDriftScale = 0.0f;
    float zoneYawScale = 1.0f;
    float yawRate = 0.0f;
    Vec3 boundsMin{1e7f, 1e7f, 1e7f};
    Vec3 boundsMax{-1e7f, -1e7f, -1e7f};
    Vec3 scrapeNormalSum;
    std::int32_t scrapeCount = 0;
    std::uint8_t isScooter = 0;
    std::uint8_t riderOnBoard = 1;
    float scooterLean = 0.0f;
    float scooterWheelie = 0.0f;
    Vec3 lastVelocity;
    std::uint8_t canEjectRider = 0;
    std::uint32_t driverFigureId = 0;
    kxCarData lastCarData;

    // Recovery step with the update's own frame values: near the ground, and the body's world speed as
    // the frame began. UpdateRecovery(dt) takes both from the car as it stands.
    void UpdateRecovery(float dt, bool nearGround, float frameSpeed);

private:
    // The update's steps (Car_Driving.cpp): the frame values they share, the steps of a frame whose
    // body is awake, and the handling model's parts.
    struct DrivingFrame;
    void DriveActiveFrame(DrivingFrame& frame);
    float SpeedSteerFactor(float speed) const;
    void SteerFrontWheels(float target, float dt);
    void UpdateDriftAngle(float dt);
    void YawAboutRearAxle(DrivingFrame& frame);
    void SpinWheels(DrivingFrame& frame);
    void UpdateScooter(DrivingFrame& frame);
    void UpdateWrongWay(float dt);
    // The contact surface's marks and values (written on the world's side) taken for the frame, and
    // all of them reset at its end.
    void TakeSurfaceValues();
    void ClearSurfaceValues();

    // Construction after the members, in its fixed order.
    void BuildCar(GameMLP* gameModule, CarDefinition* carDefinition);
    void BuildPlate(VideoDevice& device);
    void BuildDecalProjectors();
    void BuildBody();
    // The contact steps of a skidding or rolling wheel, and of a chassis point that may throw sparks.
    void LaySkidMarks(int wheelIndex, const kxContact& contact, const Vec3& velocity, float speed);
    void CollectScrapePoint(const kxContact& contact, std::uint32_t otherCategory, const Vec3& velocity);
};

// False for a wreck (0 hit points); else whether at least 3 of the 4 wheels have been off the ground no
// longer than the threshold.
bool CarWheelContact(const kxCar& car, float threshold);

// Fast-particle records for the effects: the defaults (white, unit sprite size, lifetime and value 23
// at 1, the rest 0), and the defaults with a random lifetime scale, spin and start angle (win32::rand).
FastParticle FastParticleDefaults();
FastParticle RandomSpinParticle();
