#pragma once
// Car definitions: the read-only description of one car model, one per "Vehicles\*.KXC" file plus the
// car's "Properties.XML" and the tags of its body model. All of them sit in one global list, filled by
// the first lookup and kept to the end of the program; an index into it names a car model to every
// caller. The fill runs once under CarDefinitionsLock, whichever thread comes first; afterwards the list
// is read without the lock, and only CARREFRESH, the editor and the one-time tag and bounds steps change
// a definition, each under the lock.

#include "core/CriticalSection.h"
#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "game/drivers/EntityCamera.h"

#include <cstdint>
#include <memory>
#include <vector>

class ConsoleCommand;
class Model;
class ModelInstance;
class ShaderInstance;
class VideoResource;
class kxCamera;
struct ControlBlock;

// One paint of the body: the body model is loaded with `Name` as its second name.
struct CarSkin {
    WString Name;
    Vec4 MenuColour{1.0f, 1.0f, 1.0f, 1.0f};   // RGBA
    Vec4 ShadowColour{0.0f, 0.0f, 0.0f, 1.0f}; // RGBA of the blob shadow
    WString ShadowTexture = u"CarShadow.KXT";
    WString ShadowShader = u"kxCarShadow.KXS";
};

// One choice of an exchangeable part: the model node it shows.
struct CarPartVariation {
    std::int32_t Id = 0;
    WString Ref;
};

// An exchangeable part: the car shows the node of the chosen variation and hides the others.
struct CarPart {
    std::int32_t Id = 0;
    std::vector<CarPartVariation> Variations;
};

// Texture and shader exist only with a video device; both are shared with whoever draws them.
struct CarDecalVariation {
    std::int32_t Id = 0;
    std::shared_ptr<VideoResource> Texture;
    std::shared_ptr<ShaderInstance> Shader;
};

struct CarDecal {
    std::int32_t Id = 0;
    WString Reference;
    float Aspect = 0.0f;
    std::vector<CarDecalVariation> Variations;
    // Made by the first car built from the definition, from its main model's camera nodes.
    std::vector<std::shared_ptr<kxCamera>> Projectors;
};

// One layer of the engine sound.
struct CarEngineSound {
    WString FileName;
    float RPMStart0 = 0.0f;
    float RPMStart1 = 0.0f;
    float RPMEnd0 = 0.0f;
    float RPMEnd1 = 0.0f;
    float RPMVolume = 0.0f;
    float PitchStart = 0.0f;
    float PitchEnd = 0.0f;
    float VolumeWeight = 0.0f;
    float VolumeScale = 0.0f;
    float AccelScale = 0.0f;
};

// Kept from the properties file; nothing the car does depends on it.
struct CarFakeSteer {
    float Mult0 = 0.0f;
    float Mult1 = 0.0f;
    float LerpF0 = 0.0f;
    float LerpF1 = 0.0f;
    float LerpR0 = 0.0f;
    float LerpR1 = 0.0f;
    float Vel0 = 0.0f;
    float Vel1 = 0.0f;
    float Pow0 = 0.0f;
    float Pow1 = 0.0f;
    float FinalLerp = 0.0f;
};

// A lamp point of the body model, in model space.
struct CarLightPoint {
    Vec3 Position;
    Vec4 Colour{1.0f, 1.0f, 1.0f, 1.0f};
};

struct CopLightPoint {
    static constexpr std::uint32_t COLOUR_RED = 0;
    static constexpr std::uint32_t COLOUR_BLUE = 1;

    Vec3 Position;
    float Radius = 0.0f;
    std::uint32_t ColourIndex = COLOUR_RED;
};

// Lengths in world units of 0.1 m, speeds in world units per second (x 0.36 gives km/h). The fields the
// car file gives start at the value an older file gets for them, or 0, so a definition whose file is
// missing or short is still defined.
struct CarDefinition {
    CarDefinition();

    // Drivetrain formulas (single precision). A gear reads GearRatios[gear + 1]; a gear outside the
    // table has ratio 0.
    float GearRatio(std::int32_t gear) const;
    // The torque curve at rpm, linear between its samples and held at its ends, times TorqueScale; 0
    // without samples.
    float TorqueAt(float rpm) const;
    // The engine speed the wheels give at a forward speed in a gear; never below 1000.
    float WheelSpeedToRpm(float speed, std::int32_t gear, float gearing) const;
    // The force at the wheels of an engine torque in a gear.
    float WheelDriveForce(float torque, std::int32_t gear, float gearing) const;
    // The force on the body: WheelDriveForce x throttle / 4.392 x 35 x 4.
    float BodyDriveForce(float torque, std::int32_t gear, float throttle, float gearing) const;
    // rpm moved toward target by clamp(3 dt, 0, 1) of the way.
    float FollowRpm(float rpm, float target, float dt) const;
    // The engine revving with the wheels free: up or down by 2000 rpm/s per unit of (2 throttle - 1) in a
    // gear, (5 throttle - 2) in neutral; kept between 1000 and 500 rpm per curve sample (1000 without
    // samples).
    float FreeRevRpm(float rpm, std::int32_t gear, float throttle, float dt) const;
    // The drag on a local velocity, as a local force: rolling friction along z on the ground plus the
    // air's v x |v| x -(AeroFriction + extraAero). Writes and returns out.
    Vec3& DragForce(Vec3& out, const Vec3& velocity, float extraAero, bool onGround) const;
    // The launch simulation's gear (LaunchSimulation.cpp): of gears 1 to GearCount that have a ratio the one
    // whose wheel force at the speed is largest, a later gear winning a tie and each taken gear raising the
    // bar by the factor (hysteresis + 1); 1 without gears.
    std::int32_t ChooseGear(float hysteresis, float speed, float gearing) const;

    std::uint32_t Id = 0; // CarNameId of Name
    WString Name;         // the file name without ".KXC"; also the car's folder below "Vehicles"
    std::int32_t DisplayNameTextId = 0;
    float HitpointScale = 1.0f;
    std::int32_t GearCount = 0;
    std::vector<float> GearRatios; // [0] reverse, [1] neutral, [g + 1] forward gear g
    float DifferentialRatio = 0.0f;
    float TransmissionEfficiency = 0.0f;
    std::vector<float> TorqueCurve; // sample k at k x 500 RPM
    float TorqueScale = 1.0f;
    float RollFriction = 0.0f;
    float AeroFriction = 0.0f;
    float RotationalFriction = 0.0f;
    float ReservedValue = 0.0f; // only the file uses it: read and written back unchanged
    float Mass = 0.0f;
    float BrakePower = 1.0f;
    float SuspensionErp = 0.0f;
    float SuspensionCfm = 0.0f;
    float SteeringAngle = 0.66f;
    float CollisionErp = 0.0f;
    float CollisionCfm = 0.001f;
    std::int32_t TrafficMult = 0;
    std::int32_t ParkedMult = 0;
    std::vector<WString> ChassisFiles; // "Vehicles\<Name>\Chassis*.KXM", [0] the main one
    std::vector<WString> LodFiles;     // "Vehicles\<Name>\LOD*.KXM"
    WString WreckFile;                 // "Vehicles\<Name>\Stuk.KXM", whether or not it exists
    std::vector<CarSkin> Skins;
    std::vector<CarPart> Parts;
    std::vector<CarDecal> Decals;
    Vec3 BoxCentre;
    Vec3 BoxHalfSize;
    Vec3 WheelPositions[4];
    float WheelRadii[4] = {};
    Vec3 WheelPairCentre12; // x is 0
    Vec3 WheelPairCentre34; // x is 0; the car turns about it
    Vec3 WheelBaseCentre;   // x is 0
    float Accel1PitchRpm = 6000.0f;
    float Accel2PitchRpm = 6000.0f;
    float Accel2MinRpm = 3000.0f;
    float Accel2MaxRpm = 6000.0f;
    float Accel2MinVolume = 0.0f;
    float Accel2MaxVolume = 1.0f;
    float BurnoutSpeed1 = 100.0f; // km/h
    float BurnoutSpeed2 = 200.0f;
    float BurnoutVolume1 = 1.0f;
    float BurnoutVolume2 = 0.3f;
    // The settings dialog's figures, as entered.
    float Time0To100 = 3.2f;
    float Time0To160 = 7.8f;
    float TopSpeed = 322.0f;
    float Weight = 0.0f;
    std::int32_t CarClass = 1;
    std::vector<CarLightPoint> HeadLights;
    std::vector<CarLightPoint> BrakeLights;
    std::vector<CarLightPoint> RearLights;
    std::vector<CarLightPoint> ThirdBrakeLights;
    std::vector<CopLightPoint> CopLights;
    std::vector<Vec3> TrailPoints;
    std::vector<kxCamMode> CameraModes;
    float BlurSpeed1 = 50.0f;
    float BlurSpeed2 = 150.0f;
    float BlurAmount1 = 0.0f;
    float BlurAmount2 = 0.5f;
    float BoostBlurAdd = 0.25f;
    float BoostBlurScale = 2.0f;
    std::uint8_t ModelTagsDone = 0;
    // Set once a car has logged that the definition gives it no chassis model.
    std::uint8_t NoChassisLogged = 0;
    std::uint8_t BoundsDone = 0;
    float DriftStartVelocity = 30.0f;
    float DriftVelocityRange = 275.0f;
    float DriftDamper = 0.0f;
    Vec3 DriverPosition;
    CarFakeSteer FakeSteer;
    WString MenuImage = u"Missing.KXT";
    std::vector<CarEngineSound> EngineSounds;
};

// HashBytes with seed 0 over the name's UTF-16 units as little-endian bytes; 0 for an empty name. Two
// names with one id are one car.
std::uint32_t CarNameId(const WString& name);

// The list, in the order the file providers list the car files. Filled by LoadCarDefinitions.
DynArray<CarDefinition*>& CarDefinitions();
// Created at program start; held across the one-time fill, CARREFRESH and the one-time tag and bounds
// steps.
CriticalSection& CarDefinitionsLock();

// Fills the list from "Vehicles\*.KXC" when it is empty; returns at once when it is not. The argument is
// not used. Any thread: callers that come while another fills wait for it. The first call also enters
// CARREFRESH into the engine's commands.
void LoadCarDefinitions(int unused = 0);
// Whether a car can be built from it: the box's three half sizes and the mass are finite and above 0,
// the four wheel radii finite and not negative (a wheel of radius 0 does not turn). A car file that is
// missing, cut, untagged or older than version 8 gives none; the car spawns, the traffic pool and the random
// picks skip such a definition.
bool IsUsableCarDefinition(const CarDefinition& definition);
// Of the usable definitions in list order, the one at pick modulo their number; -1 when none is usable.
// With every definition usable that is the definition at pick modulo the count.
std::int32_t PickUsableCarIndex(std::uint32_t pick);
// The index of the first definition with that id. Without one: -1, or with `random` the usable
// definition PickUsableCarIndex gives for win32::rand(); -1 also then when none is usable.
std::int32_t FindCarIndexById(std::uint32_t id, bool random);
// FindCarIndexById of CarNameId(name): a name that is no car's ("Random") picks one when `random`.
std::int32_t FindCarIndexByName(const WString& name, bool random);
// Deletes every definition and empties the list, so the next lookup fills it again from the files.
// Only while nothing holds a definition (between test cases); main thread.
void ReleaseCarDefinitions();

// Reads "Vehicles\<fileName>" into a constructed definition: Name and Id always; without the file (or
// with fewer than 10 bytes, or without the tag) nothing more but the default skin and camera mode.
// Versions 0 to 13 (above 13 read as 13); the fields an older version lacks keep their defaults, and
// below 8 "%s is old format" is logged. A list count past the end or a short file logs "%s is not a
// valid car file", keeping what was read. A non-finite number is refused, the field keeping what it had
// (one line a file). Then the model lists and the properties; a definition that IsUsableCarDefinition
// refuses is logged once here.
void LoadCarFile(CarDefinition& definition, const WString& fileName);
// Writes "Vehicles\<Name>.KXC" below WritePath as version 13, replacing the old file only once the new
// one is complete. False (logged) when it cannot be written.
bool WriteCarFile(const CarDefinition& definition);

// Properties ("Vehicles\<Name>\Properties.XML", read with expat): empties the skins, parts, decals,
// engine sounds and camera modes and reads them again; FakeSteer and MenuImage keep what the file does
// not set. A missing file is not reported; one that does not parse logs "Car reading error in %s",
// keeping what was read. Without a skin or a camera mode afterwards, a default one is added.
void ReadCarProperties(CarDefinition& definition);
// The parser's start-element handler: one element with its expat attribute list (name, value pairs
// ending in null). Names ignore case; unknown ones are skipped.
void HandleCarPropertiesElement(CarDefinition& definition, const char* elementName, const char** attributes);
// Writes camera modes 1 to 8 (those that exist) to "Vehicles\<Name>\<n>.CAM" through SaveCameraPreset.
// False when one of them could not be written.
bool SaveCarCameraPresets(CarDefinition& definition);
// CARREFRESH: reads the properties of every definition again, in list order, under the lock.
ConsoleCommand& CarRefreshCommand();

// Model tags, once per definition under the lock (cars may be built on several threads): the lamp,
// police-light, trail and driver points from the model's helper points, matched by name prefix ignoring
// case; then, when the console variable AUTOCOMPUTE_CARS reads as a non-zero integer, RecomputeCarBounds.
// The car calls it with its main body model.
void CollectCarModelTags(CarDefinition& definition, const ModelInstance& model);
// Once per definition under the lock: the chassis box from the nodes whose names begin with "CAR" in
// ChassisFiles[0] (with the first skin), its bottom raised to the highest wheel centre, and the wheels
// from the nodes "WHEEL_1" to "WHEEL_4" (position and half height); wheels without a node keep theirs.
// Without a "CAR" node the box stays as it was, logged.
void RecomputeCarBounds(CarDefinition& definition);
// Hides every node whose name begins with "BOOST", then draws the model with the matrix, pass and
// technique. Nothing for a null model. For car models drawn without a car.
void MarkBoostNodes(const Matrix44& matrix, std::uint32_t pass, std::uint32_t technique, Model* model);
// Shows, for part i, the node of the variation the control block chooses (word 2 + i) and hides the
// other variations' nodes; nodes the model lacks are skipped. Parts past the 32nd take choice 0.
void ApplyCarPartChoices(const CarDefinition& definition, Model& model, const ControlBlock& controls);
// The same with choice i from element i of the list; parts past its end take choice 0.
void ApplyCarPartChoiceList(const CarDefinition& definition, Model& model,
                            const std::vector<std::int32_t>& choices);
